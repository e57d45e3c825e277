/*
 * Holds the decisions and wording around extract and pack back, apart from any window. For an
 * extraction the chosen indices become a request, ExtractWork wraps it as a job, and
 * ExtractEndText words the TJobEnd that the job filled. A pack runs twice: PlanWork makes a dry
 * run and leaves the archive it found in end.original, PlanText words its outcome, and PackWork
 * then writes with that original. The work functions only build closures that own copies of their
 * arguments; nothing is read or written until the job calls them.
 */
#include "workbench/JobSteps.h"

#include <algorithm>
#include <memory>

#include "paq/MemberNames.h"
#include "platform/ErrorLine.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "ui/AppRules.h"

// ---- the folder offered ----------------------------------------------------------------------

std::string FolderToOffer(const std::string& lastFolder, const std::string& archive) {
    // When archive is empty, lastFolder is returned even if empty too, so "" means there is
    // nothing to offer.
    if (!lastFolder.empty() || archive.empty()) return lastFolder;
    return FolderOf(archive);
}

// ---- the job under way --------------------------------------------------------------------

bool SharesTheArchive(TJobKind kind) { return kind == TJobKind::kExtract || kind == TJobKind::kTest; }

// Only an extraction shows bytes, and the plan shows a count without a total. For kNone the text
// stays empty. Cancelling puts a word in front and keeps the counts, so the user still sees how
// far the job came.
std::string ProgressText(TJobKind kind, const TJobProgress& progress, bool cancelling, const TNumberText& numbers) {
    const uint64_t done = progress.members, bytes = progress.bytes;
    std::string text;
    switch (kind) {
        case TJobKind::kExtract:
            text = "Extracting: " + numbers.Count(done) + " of " + numbers.Count(progress.totalMembers) + " members, " +
                   numbers.Size(bytes) + " of " + numbers.Size(progress.totalBytes);
            break;
        case TJobKind::kPlan: text = "Checking the files: " + numbers.Count(done) + " members"; break;
        case TJobKind::kPack:
            text = "Packing: " + numbers.Count(done) + " of " + numbers.Count(progress.totalMembers) + " members";
            break;
        case TJobKind::kTest:
            text = "Testing: " + numbers.Count(done) + " of " + numbers.Count(progress.totalMembers) + " members";
            break;
        case TJobKind::kSave:
            text = "Saving: " + numbers.Count(done) + " of " + numbers.Count(progress.totalMembers) + " changes";
            break;
        case TJobKind::kNone: break;
    }
    return cancelling ? "Cancelling... " + text : text;
}

// A test writes no files, so its question leaves out the promise about them. A plan is called
// "Packing", like the pack it prepares, since every kind not named here falls to that word.
std::string CloseQuestion(TJobKind kind) {
    if (kind == TJobKind::kTest) return "Testing is under way. Cancel it and close the window?";
    return std::string(kind == TJobKind::kExtract ? "Extracting" : kind == TJobKind::kSave ? "Saving" : "Packing") +
           " is under way. Cancel it and close the window?\r\n\r\n"
           "Files done stay whole; nothing half-written is left.";
}

// ---- extract ----------------------------------------------------------------------------------

std::vector<size_t> MembersToExtract(bool all, size_t count, std::vector<size_t> selected) {
    if (all) {
        // The vector passed in only serves as storage here: each of its count places is
        // overwritten, whatever was selected.
        selected.resize(count);
        for (size_t index = 0; index < count; ++index) selected[index] = index;
        return selected;
    }
    std::sort(selected.begin(), selected.end());
    return selected;
}

// The number alone decides between "member" and "members"; all decides whether the word "selected"
// appears.
std::string ExtractPrompt(bool all, size_t members, const std::string& archiveName, const TNumberText& numbers) {
    return std::string(all ? "Extract all " : "Extract the ") + numbers.Count(members) + (all ? "" : " selected") +
           (members == 1 ? " member" : " members") + " of " + archiveName + " into this folder:";
}

TExtractRequest PlanExtract(const TMemberList& list, const std::vector<size_t>& chosen, const std::string& archive,
                            const std::string& folder, const TFileThere& there) {
    TExtractRequest request;
    request.archive = archive;
    request.folder = folder;
    // One flag for each member of the archive, not for each chosen one: with 4 members and {1, 3}
    // chosen, wanted becomes {0, 1, 0, 1} and members 2. Each chosen index must therefore be below
    // list.Count().
    request.wanted.assign(list.Count(), 0);
    for (size_t index : chosen) {
        const TMemberInfo& info = list.Row(index).info;
        request.wanted[index] = 1;
        ++request.members;
        request.bytes += info.length;
        // An empty there is allowed and leaves existing at 0. The test is made for each member, so
        // two members with the same output name count twice when that file is there.
        if (there && there(MemberOutputName(info))) ++request.existing;
    }
    return request;
}

// Only EInOutError becomes text; other exceptions pass on to the caller. The empty string means
// success, so callers test for empty.
std::string MakeFolder(const std::string& folder) {
    try {
        CreateDirs(folder);
    } catch (const EInOutError& error) {
        return "Cannot create the folder: " + SystemErrorText(error.ErrorCode());
    }
    return "";
}

TWriteJob::TWork ExtractWork(TExtractRequest request, TAfterMember after) {
    // The request and the callback move into the closure, because the job may run after the
    // caller's variables are gone. The counts in the request are not handed to RunExtract; it gets
    // the paths, the flags and the choice for existing files.
    return [request = std::move(request), after = std::move(after)](TJobEnd& end, const TStopFlag& stop,
                                                                     TJobProgress& progress) {
        RunExtract(request.archive, request.folder, request.wanted, request.existingFiles, stop, end, progress, after);
    };
}

// Failure is tested before cancelling, so an end with both set reads as failed. The list of failed
// members is filled for all three ends. A cancelled run is not marked failed even when members
// failed in it, whereas a completed run with such members is.
TEndText ExtractEndText(const TJobEnd& end, const std::string& archiveName, const std::string& folder,
                        const TNumberText& numbers) {
    const std::string written = numbers.Counted(end.extracted.members, "file", "files");
    const uint64_t failures = end.extracted.failures.size();
    TEndText shown;
    for (const TMemberFailure& failure : end.extracted.failures) shown.list += ErrorLine("", failure.error) + "\r\n";
    // Built in advance for the two early ends, and used only when failures is not 0.
    const std::string failedBefore = numbers.Counted(failures, "member", "members") +
                                     (failures == 1 ? " failed before it; it is" : " failed before it; they are") +
                                     " listed below.";
    if (end.failed) {
        shown.failed = true;
        shown.text = "Extracting from " + archiveName + " into " + folder + " failed:\r\n\r\n" +
                     ErrorBoxText(end.error) + "\r\n\r\n";
        // Names the member only when the error came with one; an error outside any member leaves
        // this sentence out.
        if (!end.member.empty()) shown.text += "No file of " + end.member + " was left. ";
        shown.text += "The " + written + " written before it stay.";
        if (failures) shown.text += " " + failedBefore;
    } else if (end.cancelled) {
        shown.text = "Extracting cancelled: the " + written + " written into " + folder +
                     " stay, each whole; the member under way was removed.";
        if (failures) shown.text += " " + failedBefore;
    } else {
        shown.text = "Extracted " + written + " into " + folder + ".";
        if (failures) {
            // The run went on past them: each left no file, and every file written is whole.
            shown.failed = true;
            // For 3 files written and 1 failure this adds "1 member failed and left no file; it is
            // listed below with what went wrong. The 3 files written are whole."
            shown.text += "\r\n\r\n" + numbers.Counted(failures, "member", "members") +
                          (failures == 1 ? " failed and left no file; it is" : " failed and left no file; they are") +
                          " listed below with what went wrong. The " + written + " written " +
                          (end.extracted.members == 1 ? "is" : "are") + " whole.";
        }
        // Skipped members are told of only after a completed run, and do not make it a failure.
        if (end.extracted.skipped) {
            shown.text += "\r\n\r\n" + numbers.Count(end.extracted.skipped) +
                          (end.extracted.skipped == 1 ? " member was skipped: its file was there."
                                                      : " members were skipped: their files were there.");
        }
    }
    return shown;
}

// ---- pack back ------------------------------------------------------------------------------

std::string ManifestBeside(const std::string& folder) { return folder + ".manifest"; }

std::vector<std::string> OriginalCandidates(const std::string& archive, const std::string& folder) {
    // The order is the preference, so the open archive comes before the one named after the
    // folder. An empty archive is kept as an empty first entry.
    return {archive, folder + ".paq"};
}

TWriteJob::TWork PlanWork(const std::string& folder, const std::string& manifest,
                          const std::vector<std::string>& candidates, TAfterMember after) {
    return [folder, manifest, candidates, after = std::move(after)](TJobEnd& end, const TStopFlag& stop,
                                                                    TJobProgress& progress) {
        // Found inside the job, as part of its work, and stored in end before the dry run starts.
        // The target offered and the real pack can then use the same archive.
        end.original = manifest.empty() ? ArchiveToPackAgainst(candidates) : OriginalOf(manifest, candidates, stop);
        // The empty target makes this the dry run; PackWork makes the same call with a real one.
        RunPack("", folder, manifest, end.original, stop, end, progress, after);
    };
}

// The headings and their numbers come from members, while the summary line comes from totals. Only
// summary, list and members are filled here; source and target stay empty for the caller to set.
TPackPlanText PlanText(const std::vector<TPackedMember>& members, const TPackTotals& totals) {
    // The members by what becomes of each; the headings in this order.
    using TOutcome = TPackedMember::TOutcome;
    struct THeading {
        const char* title;
        std::vector<std::string> names;
    };
    THeading changed{"Changed", {}}, added{"New", {}}, leftOut{"Left out", {}}, uncompared{"Not compared", {}},
        unchanged{"Unchanged", {}};
    TPackPlanText plan;
    for (const TPackedMember& member : members) {
        std::string name = DisplayName(member.stored);
        switch (member.outcome) {
            case TOutcome::Changed: changed.names.push_back(name); break;
            case TOutcome::New: added.names.push_back(name); break;
            // The reason a file was left out follows its name in brackets.
            case TOutcome::LeftOut: leftOut.names.push_back(name + " (" + member.leftOut + ")"); break;
            // A member packed without a comparison is listed with those that could not be
            // compared, as neither is known to be changed or unchanged.
            case TOutcome::Packed:
            case TOutcome::Uncompared: uncompared.names.push_back(name); break;
            case TOutcome::Unchanged: unchanged.names.push_back(name); break;
        }
        ++plan.members;
    }
    // This array sets the order of the headings in the text; a heading missing from it would never
    // be shown.
    const THeading* const headings[] = {&changed, &added, &leftOut, &uncompared, &unchanged};
    for (const THeading* heading : headings) {
        if (heading->names.empty()) continue;
        // A blank line goes between headings but not before the first. Headings without names were
        // passed over above, so they leave no gap.
        if (!plan.list.empty()) plan.list += "\r\n";
        plan.list += std::string(heading->title) + " (" + std::to_string(heading->names.size()) + "):\r\n";
        for (const std::string& name : heading->names) plan.list += "    " + name + "\r\n";
    }
    // These four counts appear even when 0, and "not compared" only when there are some. For
    // example: "10 unchanged, 2 changed, 1 new, 0 left out: the archive will hold 13 members."
    plan.summary = std::to_string(totals.unchanged) + " unchanged, " + std::to_string(totals.changed) + " changed, " +
                   std::to_string(totals.added) + " new, " + std::to_string(totals.leftOut) + " left out";
    if (totals.uncompared) plan.summary += ", " + std::to_string(totals.uncompared) + " not compared";
    plan.summary += ": the archive will hold " + std::to_string(totals.members) +
                    (totals.members == 1 ? " member." : " members.");
    return plan;
}

// With an original the offer is that same path, so accepting it means replacing that archive.
std::string PackTargetToOffer(const std::string& original, const std::string& folder) {
    return original.empty() ? folder + ".paq" : original;
}

TWriteJob::TWork PackWork(const std::string& target, const std::string& folder, const std::string& manifest,
                          const std::string& original, TAfterMember after) {
    // Everything is captured by copy, since the job may start after the arguments are gone. The
    // original should be the one the plan found, or the result may differ from the plan shown.
    return [=](TJobEnd& end, const TStopFlag& stop, TJobProgress& progress) {
        RunPack(target, folder, manifest, original, stop, end, progress, after);
    };
}

// With no refused file the loop adds nothing and the error text alone gives the reason. With one,
// its line stands alone; with two or more, the lines come first and the error text after them.
std::string PackFailureText(const TJobEnd& end, const std::string& folder) {
    std::string text = "Packing back " + folder + " failed:\r\n\r\n";
    for (const std::string& line : end.refused) text += line + "\r\n";
    // One refused file is the whole failure; for more, the line that counts them follows.
    if (end.refused.size() != 1) text += ErrorBoxText(end.error) + "\r\n";
    return text + "\r\nNothing was written.";
}

// Does not look at end.failed, so the caller sends a failed end to PackFailureText first.
std::string PackEndText(const TJobEnd& end, const std::string& target, bool targetExisted, const TNumberText& numbers) {
    if (end.cancelled) {
        return targetExisted ? "Packing cancelled: nothing was written, and this archive is as it was:\r\n" + target
                             : "Packing cancelled: nothing was written.";
    }
    // The archive on a line of its own, then what became of the members, as the plan counted them.
    std::string text = "Packed " + numbers.Counted(end.packed.members, "member", "members") + " into\r\n" + target;
    const TPackTotals& t = end.packed;
    // The order here is the order in the text. Counts of 0 are dropped: 10 unchanged and 2 changed
    // give "10 unchanged, 2 changed.", and when all are 0 the whole paragraph is left out.
    const std::pair<uint64_t, const char*> parts[] = {
        {t.unchanged, "unchanged"}, {t.changed, "changed"}, {t.added, "new"}, {t.leftOut, "left out"},
        {t.uncompared, "not compared"}};
    std::string counts;
    for (const auto& [count, what] : parts) {
        if (count == 0) continue;
        counts += (counts.empty() ? "" : ", ") + numbers.Count(count) + " " + what;
    }
    if (!counts.empty()) text += "\r\n\r\n" + counts + ".";
    return text;
}
