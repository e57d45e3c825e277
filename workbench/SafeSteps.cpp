/*
 * Works out paths and wording from what the caller passes in, and builds the work of an archive
 * test. The path functions and ExistingQuestion keep no state, so the caller supplies the last
 * pack, the file times and the number and time formats. A test takes two steps: TestWork returns a
 * closure that fills a TJobEnd as it runs, and TestEndText turns that same TJobEnd into the
 * closing text once the work has ended.
 */
#include "workbench/SafeSteps.h"

#include <algorithm>
#include <ctime>

#include "extract/Extraction.h"
#include "platform/ErrorLine.h"
#include "platform/StatusSink.h"
#include "platform/Streams.h"
#include "ui/AppRules.h"

// ---- the folders offered ----------------------------------------------------------------------

std::string ExtractFolderToOffer(const std::string& archive) {
    if (archive.empty()) return "";
    const size_t slash = archive.find_last_of("\\/");
    // The last dot counts only inside the file name. In "D:\a.b\set1" the dot is at 4 and the
    // slash at 6, so the folder's dot is passed over and the result is "D:\a.b\set1 files".
    const size_t dot = archive.find_last_of('.');
    // A dot that starts the name (".paq") makes no extension.
    if (dot != std::string::npos && (slash == std::string::npos ? dot > 0 : dot > slash + 1)) {
        return archive.substr(0, dot);
    }
    return archive + " files";
}

std::string PackTargetDefault(const std::string& folder, const std::string& lastFolder, const std::string& lastTarget,
                              const std::string& original) {
    // Folders are compared as exact text, so the same folder spelled another way falls through to
    // the general offer. An empty lastTarget means there is no earlier pack to repeat.
    if (!lastTarget.empty() && folder == lastFolder) return lastTarget;
    return PackTargetToOffer(original, folder);
}

std::string PackTargetLine(const std::string& target, bool targetExists) {
    return (targetExists ? "Into " : "Into a new archive, ") + target +
           (targetExists ? ", which it replaces once the pack is whole." : ".");
}

// ---- files there already ----------------------------------------------------------------------

std::string LocalTimeText(int64_t modified) {
    // Whole seconds are enough for a text that shows minutes; the division drops the rest, so
    // 1,500,000,000 ns gives 1.
    const std::time_t seconds = static_cast<std::time_t>(modified / 1000000000);
    std::tm local{};
#ifdef _WIN32
    // The two platform calls take their arguments in opposite order and report failure in opposite
    // ways: nonzero here, null below. Both fill the caller's own tm rather than a shared one.
    if (localtime_s(&local, &seconds) != 0) return "?";
#else
    if (!localtime_r(&seconds, &local)) return "?";
#endif
    char text[32];
    // A return of 0 means the text did not fit, and the buffer's contents are then not to be used.
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) return "?";
    return text;
}

TExistingQuestion ExistingQuestion(const std::vector<TFileInTheWay>& files, const std::string& folder,
                                   const std::string& archiveName, int64_t archiveModified, bool edited,
                                   const TNumberText& numbers, const TWhenText& when) {
    TExistingQuestion question;
    const uint64_t count = files.size();
    question.text = numbers.Count(count) + (count == 1 ? " of the files to extract is in " : " of the files to extract are in ") +
                    folder + " already.";
    if (edited) question.text += "\r\nIt is the folder packed back this session: its files hold your edits.";
    question.text +=
        "\r\n\r\nSkip keeps every file that is there as it is and extracts only the members whose files are "
        "missing. Replace writes the members over the files. Cancel extracts nothing.";

    // The newer files are copied out, so the caller's list keeps its order. The comparison is
    // strict: a file with exactly the archive's time is not newer.
    std::vector<TFileInTheWay> newer;
    for (const TFileInTheWay& file : files) {
        if (file.modified > archiveModified) newer.push_back(file);
    }
    // The newest first: an edit made after an extraction comes before the files it wrote.
    std::stable_sort(newer.begin(), newer.end(),
                     [](const TFileInTheWay& a, const TFileInTheWay& b) { return a.modified > b.modified; });
    // Must come before the test for all of them: with no files at all, 0 == 0 would otherwise
    // claim that all are newer.
    if (newer.empty()) {
        question.newerHeading = count == 1 ? "It is not newer than " + archiveName + "."
                                           : "None of them is newer than " + archiveName + ".";
        return question;
    }
    if (newer.size() == count) {
        question.newerHeading = count == 1 ? "It is newer than " + archiveName + ":"
                                           : "All of them are newer than " + archiveName + ", the newest first:";
    } else {
        // Two newer files out of three give "2 of them are newer than", and one gives "1 of them
        // is newer than", without the words on order.
        question.newerHeading = numbers.Count(newer.size()) + (newer.size() == 1 ? " of them is" : " of them are") +
                                " newer than " + archiveName + (newer.size() == 1 ? ":" : ", the newest first:");
    }
    for (const TFileInTheWay& file : newer) question.newerList += when(file.modified) + "   " + file.name + "\r\n";
    return question;
}

// ---- test ---------------------------------------------------------------------------------------

namespace {

// Where a test writes the members it reads: nowhere; the bytes are counted and dropped.
class TNowhere final : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t count) override {
        if (count <= 0) return 0;
        written_ += count;
        return count;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return written_; }
    int64_t Size() override { return written_; }

private:
    int64_t written_ = 0;
};

}  // namespace

TWriteJob::TWork TestWork(const std::string& archive, TAfterMember after) {
    // The archive's path is copied and after is moved into the closure, because the work may run
    // when TestWork's own arguments are gone. The stream, sink and callbacks below are locals that
    // run points to, so they serve only until ExtractArchive returns.
    return [archive, after = std::move(after)](TJobEnd& end, const TStopFlag& stop, TJobProgress& progress) {
        TNowhere nowhere;
        TRunOptions run;
        run.target = &nowhere;
        run.stop = &stop;
        run.keepGoing = true;
        run.sharedRead = true;
        run.sofar = &end.extracted;  // what was tested before a failure or a Cancel stays told
        auto counted = [&progress, &after] {
            ++progress.members;
            // Calling an empty std::function throws, so a caller that wants no notice may pass
            // none.
            if (after) after();
        };
        run.done = [&counted](const TMemberInfo&) { counted(); };
        run.failed = [&counted](const TMemberFailure&) { counted(); };
        TSilentSink sink;
        // Names are checked as for an unpack beside the archive, as the command line's test does.
        ExtractArchive(archive, ArchiveFolder(archive), sink, run);
    };
}

TEndText TestEndText(const TJobEnd& end, const std::string& archiveName, const TNumberText& numbers) {
    const TRunTotals& totals = end.extracted;
    TEndText shown;
    for (const TMemberFailure& failure : totals.failures) shown.list += ErrorLine("", failure.error) + "\r\n";
    // Bytes that belong to no member are a fault of the archive, told after the members'.
    const std::string passedOver = PassedOverWarning(totals, !end.failed && !end.cancelled);
    if (!passedOver.empty()) shown.list += passedOver + "\r\n";
    // The member total is worded below as the whole ones only, with the faulty counted apart:
    // three whole and two faulty give tested 3 and faulty 2.
    const uint64_t tested = totals.members, faulty = totals.failures.size();
    const std::string counted = numbers.Counted(tested, "member", "members");
    const char* const be = tested == 1 ? " is" : " are";
    const std::string listed = faulty == 1 ? "the member with a fault is listed below" : "the members with faults are listed below";
    // A failure or a cancel is settled before the list is looked at, since an empty list proves
    // the archive whole only when the test ran to its end.
    if (end.failed) {
        shown.failed = true;
        shown.text = "Testing " + archiveName + " stopped:\r\n\r\n" + ErrorBoxText(end.error) + "\r\n\r\nThe " +
                     counted + " before it" + be + " whole" + (faulty ? "; " + listed : "") + ". Nothing was written.";
    } else if (end.cancelled) {
        shown.text = "Testing cancelled: the " + counted + " tested" + be + " whole" + (faulty ? "; " + listed : "") + ".";
    } else if (shown.list.empty()) {
        shown.text = tested == 0 ? archiveName + " holds no member: nothing to test."
                                 : (tested == 1 ? "The 1 member of " : "All " + numbers.Count(tested) + " members of ") +
                                       archiveName + be + " whole. Nothing was written.";
    } else {
        shown.failed = true;
        // With faulty at 0, only the passed-over bytes can have filled the list. With 2 faulty and
        // 3 whole, the text says that 2 members have faults and "The other 3 members are whole."
        shown.text = faulty == 0 ? archiveName + " holds bytes that belong to no member, as listed below."
                                 : numbers.Counted(faulty, "member", "members") + " of " + archiveName +
                                       (faulty == 1 ? " has a fault" : " have faults") + ", listed below with what is wrong.";
        shown.text += std::string("\r\n\r\nThe ") + (faulty ? "other " : "") + counted + be + " whole. Nothing was written.";
    }
    return shown;
}
