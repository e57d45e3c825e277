// What the workbench shows and decides without a window: numbers, paths and totals as shown;
// for extract and pack back, the members and folders chosen, the questions, the jobs' work
// and the texts their ends show.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "extract/Extraction.h"
#include "pack/ManifestRecorder.h"
#include "platform/ErrorLine.h"
#include "platform/FileSystem.h"
#include "platform/StatusSink.h"
#include "support/TestSupport.h"
#include "workbench/JobSteps.h"

namespace {

// The table sits on the limits where the text changes. Up to 1,023 the size is the grouped count
// with "byte" or "bytes"; from 1,024 it becomes one decimal in the largest unit that fits: 70,000
// / 1,024 = 68.36, shown as "68.4 KB".
TEST(NumberText, CountsAndSizesWithTheUsersSeparator) {
    struct Case {
        const char* separator;
        uint64_t value;
        const char* count;
        const char* size;
    };
    // The separator goes between groups of three digits in counts and in sizes given in bytes.
    // Scaled sizes stay out of it: the decimal mark is a point whatever the separator, and
    // "16777216.0 TB" is not grouped. That last figure is 2^64 / 2^40 = 2^24, so the largest value
    // must neither overflow nor round to something odd.
    const Case cases[] = {
        {",", 0, "0", "0 bytes"},
        {",", 1, "1", "1 byte"},
        {",", 999, "999", "999 bytes"},
        {",", 1000, "1,000", "1,000 bytes"},
        {",", 1023, "1,023", "1,023 bytes"},
        {",", 1024, "1,024", "1.0 KB"},
        {",", 70000, "70,000", "68.4 KB"},
        {",", 65536, "65,536", "64.0 KB"},
        {".", 1234567, "1.234.567", "1.2 MB"},
        {"\xC2\xA0", 1000, "1\xC2\xA0" "000", "1\xC2\xA0" "000 bytes"},  // a no-break space, two bytes in UTF-8
        {"", 123456, "123456", "120.6 KB"},
        {",", uint64_t(1) << 40, "1,099,511,627,776", "1.0 TB"},
        {",", uint64_t(1) << 50, "1,125,899,906,842,624", "1024.0 TB"},  // no unit above TB
        {",", UINT64_MAX, "18,446,744,073,709,551,615", "16777216.0 TB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TNumberText numbers;
        numbers.separator = c.separator;
        EXPECT_EQ(numbers.Count(c.value), c.count);
        EXPECT_EQ(numbers.Size(c.value), c.size);
    }
    // A TNumberText left as constructed groups with a comma, which the tests below rely on.
    // Counted picks the first noun for exactly 1 and the second for other counts shown here, with
    // the number grouped as in Count.
    EXPECT_EQ(TNumberText().Counted(1, "file", "files"), "1 file");
    EXPECT_EQ(TNumberText().Counted(1000, "file", "files"), "1,000 files");
}

TEST(NumberText, TotalsAsTheStatusBarShowsThem) {
    TTotals totals;
    // The sizes are chosen to give exact decimals: 12 << 20 is 12 MB, and 29 << 19 is 29 halves of
    // a MB, thus "14.5 MB".
    totals.members = 65536;
    totals.stored = 12 << 20;
    totals.unpacked = 29 << 19;
    TTotals one;
    one.members = 1;
    one.stored = one.unpacked = 3;
    const TNumberText numbers;
    // With a null label the count carries its noun, "member" or "members". With a label the noun
    // goes and the bare number follows the colon, so "Shown: 1" needs no singular form.
    EXPECT_EQ(TotalsText(nullptr, totals, false, numbers), "65,536 members, 12.0 MB (14.5 MB unpacked)");
    EXPECT_EQ(TotalsText(nullptr, one, false, numbers), "1 member, 3 bytes (3 bytes unpacked)");
    EXPECT_EQ(TotalsText("Shown", one, false, numbers), "Shown: 1, 3 bytes (3 bytes unpacked)");
    EXPECT_EQ(TotalsText("Selected", TTotals(), true, numbers), "Selected: 0, 0 bytes");  // short: no unpacked size
}

TEST(Paths, NamesFoldersAndTheFolderOffered) {
    struct Case {
        const char* path;
        const char* name;
        const char* folder;
    };
    // The folder comes back without its closing separator, even for a file in the root of a drive,
    // where "C:" is left. A bare name gives ".", so the result can be joined with a name again
    // without pointing at the root.
    const Case cases[] = {
        {"C:\\games\\set1.paq", "set1.paq", "C:\\games"},
        {"C:\\set1.paq", "set1.paq", "C:"},
        {"/home/me/set 1.paq", "set 1.paq", "/home/me"},
        {"a\\b/c", "c", "a\\b"},  // either separator
        {"set1.paq", "set1.paq", "."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileNameOf(c.path), c.name) << c.path;
        EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
    }
    // The folder given last wins; else the open archive's; with neither, none.
    EXPECT_EQ(FolderToOffer("D:\\out", "C:\\games\\set1.paq"), "D:\\out");
    // The second argument is the path of an archive, not a folder, so FolderToOffer has to strip
    // the name itself. Two empty arguments must give an empty text and not the "." that FolderOf
    // gives for a bare name.
    EXPECT_EQ(FolderToOffer("", "C:\\games\\set1.paq"), "C:\\games");
    EXPECT_EQ(FolderToOffer("", ""), "");
}

TEST(CurrentErrorMessage, OneWordingForEveryKindOfFailure) {
    // Raises whatever the given function throws and words it from inside the catch block.
    // CurrentErrorMessage takes no argument, so the exception being handled is its one source;
    // called after the block has ended it would have nothing to look at.
    auto messageOf = [](auto raise) {
        try {
            raise();
        } catch (...) {
            return CurrentErrorMessage();
        }
        return std::string("(nothing raised)");
    };
    // The three parts are joined in the order member, message, reason, with ": " between them.
    // Parts that were not set leave no stray colon, as the next case shows with a message alone.
    EXPECT_EQ(messageOf([] {
                  Exception e("Cannot create file out\\a.txt");
                  e.SetMember("a.txt");
                  e.SetReason("Access is denied");
                  throw e;
              }),
              "a.txt: Cannot create file out\\a.txt: Access is denied");
    EXPECT_EQ(messageOf([] { throw Exception("The archive ends inside member \"x\""); }),
              "The archive ends inside member \"x\"");
    // std::bad_alloc derives from std::exception, and the text of its what() is up to the library.
    // It therefore needs a case of its own ahead of the general one, which passes what() on as it
    // does for "odd".
    EXPECT_EQ(messageOf([] { throw std::bad_alloc(); }), "out of memory");  // as the command line says it
    EXPECT_EQ(messageOf([] { throw std::runtime_error("odd"); }), "odd");
    // An int has no what() to ask, so a thrown value outside std::exception ends in a fixed text
    // instead of escaping from the function that reports errors.
    EXPECT_EQ(messageOf([] { throw 7; }), "unknown error");
}

TEST(ProgressText, WhatTheJobDoesAndHowFar) {
    TJobProgress progress;
    progress.members = 1234;
    progress.bytes = 2048;
    progress.totalMembers = 65536;
    progress.totalBytes = 1 << 20;
    const TNumberText numbers;
    // The same progress is worded by kind. Extracting shows members and bytes with their totals
    // (2,048 of 1 << 20 bytes is "2.0 KB of 1.0 MB"), planning shows the members gone by without a
    // total even though one is set here, and saving calls its steps changes. A cancel puts
    // "Cancelling... " in front and leaves the rest as it was.
    EXPECT_EQ(ProgressText(TJobKind::kExtract, progress, false, numbers),
              "Extracting: 1,234 of 65,536 members, 2.0 KB of 1.0 MB");
    EXPECT_EQ(ProgressText(TJobKind::kPlan, progress, false, numbers), "Checking the files: 1,234 members");
    EXPECT_EQ(ProgressText(TJobKind::kPack, progress, true, numbers), "Cancelling... Packing: 1,234 of 65,536 members");
    EXPECT_EQ(ProgressText(TJobKind::kTest, progress, false, numbers), "Testing: 1,234 of 65,536 members");
    EXPECT_EQ(ProgressText(TJobKind::kSave, progress, false, numbers), "Saving: 1,234 of 65,536 changes");
    // Extracting and testing read the archive, so they can run while it stays open for others.
    EXPECT_TRUE(SharesTheArchive(TJobKind::kExtract) && SharesTheArchive(TJobKind::kTest));
    // They may write over it.
    EXPECT_FALSE(SharesTheArchive(TJobKind::kPlan) || SharesTheArchive(TJobKind::kPack) || SharesTheArchive(TJobKind::kSave));
}

// ---- extract ----------------------------------------------------------------------------------

TEST(Extract, MembersChosenAndThePrompt) {
    // The result holds indexes into the archive's member list, counted from 0. With the first
    // argument true, the count alone decides: 3 members give 0, 1, 2 although just 2 is selected.
    // Otherwise the selection is sorted, since the order of a selection says nothing about where
    // members lie in the archive.
    EXPECT_EQ(MembersToExtract(true, 3, {2}), (std::vector<size_t>{0, 1, 2}));  // all: the selection aside
    EXPECT_EQ(MembersToExtract(false, 9, {7, 1, 4}), (std::vector<size_t>{1, 4, 7}));  // in archive order
    EXPECT_TRUE(MembersToExtract(false, 9, {}).empty());
    EXPECT_TRUE(MembersToExtract(true, 0, {}).empty());

    struct Case {
        bool all;
        size_t members;
        const char* prompt;
    };
    const Case cases[] = {
        {true, 1, "Extract all 1 member of set1.paq into this folder:"},
        {true, 65536, "Extract all 65,536 members of set1.paq into this folder:"},
        {false, 1, "Extract the 1 selected member of set1.paq into this folder:"},
        {false, 2, "Extract the 2 selected members of set1.paq into this folder:"},
    };
    // The count is the number of members that will be extracted, not the size of the archive, and
    // it governs the noun in both wordings. The word "selected" appears just when the user chose
    // some of them.
    for (const Case& c : cases) EXPECT_EQ(ExtractPrompt(c.all, c.members, "set1.paq", TNumberText()), c.prompt);
}

// The texts an extraction ends with, from its end.
TEST(Extract, EndTexts) {
    // Builds the end of a run that neither failed nor was cancelled; the cases below set those
    // flags on copies. Here "members" counts files written whole, and skipped ones are kept apart
    // from them.
    auto end = [](uint64_t written, uint64_t skipped) {
        TJobEnd e;
        e.extracted.members = written;
        e.extracted.skipped = skipped;
        return e;
    };
    // A run can fail and still have written files: the one counted here must turn up in the text
    // as staying. The member is given beside the error because the text names it again, to say
    // that no file of it was left.
    TJobEnd failed = end(1, 0);
    failed.failed = true;
    failed.error = "p.jaz: the picture's data is damaged";
    failed.member = "p.jaz";
    TJobEnd failedOutside = end(0, 0);
    failedOutside.failed = true;
    // The closing stop must not be doubled here, while the error of the case above has none and
    // gets one. With no member set, the sentence about that member's file is dropped as well.
    failedOutside.error = "Cannot open file D:\\set1.paq: Access is denied.";  // ends in a full stop already
    TJobEnd cancelled = end(2, 0);
    cancelled.cancelled = true;
    // Runs that went on past members that failed.
    auto failure = [](const char* member, const char* message) {
        // The name is stored both in the failure and in its exception. Each line of the list
        // begins with the member, so an exception without it would leave the reader not knowing
        // what the message is about.
        Exception error(message);
        error.SetMember(member);
        return TMemberFailure{member, error};
    };
    TJobEnd wentOn = end(3, 1);
    wentOn.extracted.failures = {failure("gfx\\a.jaz", "the picture's data is damaged: it is cut short"),
                                 failure("b.txt", "Cannot create file D:\\out\\b.txt")};
    TJobEnd wentOnOne = end(1, 0);
    wentOnOne.extracted.failures = {failure("b.txt", "Cannot create file D:\\out\\b.txt")};
    // Tells the two sorts of failure apart in one end: p.jaz stopped the run and is told in the
    // text, while b.txt was passed by earlier and belongs in the list. Mixing them up would report
    // the same member twice or lose one.
    TJobEnd failedAfter = failed;
    failedAfter.extracted.failures = {failure("b.txt", "Cannot create file D:\\out\\b.txt")};
    TJobEnd cancelledAfter = cancelled;
    cancelledAfter.extracted.failures = wentOn.extracted.failures;
    // The list keeps the order of the failures and closes each line with CR LF, the last one too,
    // so lines can be joined without a separator between them.
    const std::string bothLines =
        "gfx\\a.jaz: the picture's data is damaged: it is cut short\r\nb.txt: Cannot create file D:\\out\\b.txt\r\n";

    struct Case {
        const char* what;
        TJobEnd end;
        // This is the flag of the text shown, which is not a copy of the one in the end. A run
        // that went on past bad members has failed == false in its TJobEnd and still has to be
        // shown as a failure; a cancelled one is not shown as a failure, even with failures
        // listed.
        bool failed;
        std::string text;
        std::string list = "";
    };
    const Case cases[] = {
        {"done", end(1, 0), false, "Extracted 1 file into D:\\out."},
        {"one skipped", end(2, 1), false,
         "Extracted 2 files into D:\\out.\r\n\r\n1 member was skipped: its file was there."},
        {"two skipped", end(0, 2), false,
         "Extracted 0 files into D:\\out.\r\n\r\n2 members were skipped: their files were there."},
        {"failed in a member", failed, true,
         "Extracting from set1.paq into D:\\out failed:\r\n\r\np.jaz: the picture's data is damaged.\r\n\r\n"
         "No file of p.jaz was left. The 1 file written before it stay."},
        {"failed outside a member", failedOutside, true,
         "Extracting from set1.paq into D:\\out failed:\r\n\r\nCannot open file D:\\set1.paq: Access is denied."
         "\r\n\r\nThe 0 files written before it stay."},
        {"cancelled", cancelled, false,
         "Extracting cancelled: the 2 files written into D:\\out stay, each whole; the member under way was removed."},
        {"went on past two", wentOn, true,
         "Extracted 3 files into D:\\out.\r\n\r\n2 members failed and left no file; they are listed below with what "
         "went wrong. The 3 files written are whole.\r\n\r\n1 member was skipped: its file was there.",
         bothLines},
        {"went on past one", wentOnOne, true,
         "Extracted 1 file into D:\\out.\r\n\r\n1 member failed and left no file; it is listed below with what "
         "went wrong. The 1 file written is whole.",
         "b.txt: Cannot create file D:\\out\\b.txt\r\n"},
        {"failed after one went by", failedAfter, true,
         "Extracting from set1.paq into D:\\out failed:\r\n\r\np.jaz: the picture's data is damaged.\r\n\r\n"
         "No file of p.jaz was left. The 1 file written before it stay. 1 member failed before it; it is listed below.",
         "b.txt: Cannot create file D:\\out\\b.txt\r\n"},
        {"cancelled after two went by", cancelledAfter, false,
         "Extracting cancelled: the 2 files written into D:\\out stay, each whole; the member under way was removed. "
         "2 members failed before it; they are listed below.",
         bothLines},
    };
    // The three results are compared separately because they can go wrong separately: a run may
    // have the right sentence and yet lose its list or its failed flag.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TEndText shown = ExtractEndText(c.end, "set1.paq", "D:\\out", TNumberText());
        EXPECT_EQ(shown.text, c.text);
        EXPECT_EQ(shown.failed, c.failed);
        EXPECT_EQ(shown.list, c.list);
    }
}

// An archive of two plain members and a picture, in a folder of its own.
class Steps : public ::testing::Test {
protected:
    void SetUp() override {
        PaqWriter().Add("a.txt", "alpha").Add("maps\\b.txt", "bravo!").AddImage("gfx\\c.jaz", PatternBytes(40, 3)).Save(
            archive);
        TStopFlag stop{0};
        list.Assign(ReadMembers(archive, stop));
    }

    // Starts the work and waits for its end. The job lives in this function alone, so a test that
    // wants to read the progress afterwards or to cancel from a callback has to make its own
    // TWriteJob.
    std::unique_ptr<TJobEnd> Run(TWriteJob::TWork work, uint64_t members = 0) {
        TWriteJob job;
        job.Start(members, 0, std::move(work), {});
        return job.Finish();
    }

    // The folder must be declared before the archive's path: members are initialised in the order
    // of declaration, and the path is built from dir.
    TempDir dir;
    const std::string archive = dir / "set1.paq";
    TMemberList list;
};

// The request asks about each chosen member's output file (a picture's with ".jpg"); the job
// it sets up writes those members, and what its end says counts what it wrote.
TEST_F(Steps, ExtractRequestAndItsJob) {
    std::vector<std::string> asked;
    const std::string out = dir / "out";
    // The plan does not look at the disk itself but asks this function about each chosen member's
    // file. The answer is "yes" for a.txt alone, although the output folder has not been made yet,
    // and that yes becomes the 1 in request.existing.
    TExtractRequest request = PlanExtract(list, {0, 2}, archive, out, [&](const std::string& name) {
        asked.push_back(name);
        return name == "a.txt";
    });
    // The question is put in terms of output files: the archive's backslash has become the
    // platform's delimiter, and the picture has its added ending. Asking with the member's own
    // name would miss a picture that is already there.
    EXPECT_EQ(asked, (std::vector<std::string>{"a.txt", "gfx" + std::string(1, kPathDelim) + "c.jaz.jpg"}));
    // One flag for each member of the archive, by index, not a list of the chosen indexes: {0, 2}
    // out of three members becomes 1, 0, 1. The byte total adds the lengths in the archive of the
    // two chosen rows.
    EXPECT_EQ(request.wanted, (std::vector<char>{1, 0, 1}));
    EXPECT_EQ(request.members, 2u);
    EXPECT_EQ(request.bytes, list.Row(0).info.length + list.Row(2).info.length);
    EXPECT_EQ(request.existing, 1u);

    // The folder is made with those above it; one under a file cannot be.
    EXPECT_EQ(MakeFolder(out), "");
    EXPECT_TRUE(DirectoryExists(out));
    // Written after the plan and before the job, with a content the archive does not hold. If the
    // job replaced it, the file would read "alpha" and the check below would notice.
    WriteFileBytes(out + "/a.txt", "old");
    WriteFileBytes(dir / "file", "x");
    // The parent is a plain file, so the system has to refuse. MakeFolder reports that as text,
    // where an empty text means success, and does not throw.
    const std::string refused = MakeFolder(dir / "file/below");
    EXPECT_EQ(refused.rfind("Cannot create the folder: ", 0), 0u) << refused;
    // The fixed beginning is 26 characters long, so anything longer proves that a reason follows
    // it. The reason itself depends on the system and its language and is not compared.
    EXPECT_GT(refused.size(), 26u) << "the system's reason is missing";

    // How to treat files in the way is set on the request after planning, since the user's answer
    // depends on the count the plan found. It has to be in place before ExtractWork takes the
    // request.
    request.existingFiles = TExisting::kSkip;
    std::unique_ptr<TJobEnd> end = Run(ExtractWork(request, {}), request.members);
    ASSERT_NE(end, nullptr);
    EXPECT_FALSE(end->failed) << end->error;
    // Three outcomes are told apart: the file in the way kept its old content, the member that was
    // not chosen left nothing, and the picture was written under its longer name. Thus one file is
    // extracted and one skipped, as the text below says.
    EXPECT_EQ(ReadFileBytes(out + "/a.txt"), "old");
    EXPECT_FALSE(FileExists(out + "/maps/b.txt"));
    EXPECT_TRUE(FileExists(out + "/gfx/c.jaz.jpg"));
    EXPECT_EQ(ExtractEndText(*end, "set1.paq", out, TNumberText()).text,
              "Extracted 1 file into " + out + ".\r\n\r\n1 member was skipped: its file was there.");
}

// A job goes on past a member that fails: the members after it are written, the failure is
// listed with the unpack's own message. One that ends early (an archive cut short inside a
// member, a Cancel) counts the files it wrote whole and keeps the failures before it.
TEST_F(Steps, ExtractJobGoesOnPastAFailureAndCountsWhatItWrote) {
    // The damaged picture lies between two sound members, so the run has something to write both
    // before and after the failure. A job that stopped at p.jaz would leave ok.txt alone.
    PaqWriter()
        .Add("ok.txt", "fine")
        .Add("p.jaz", JazMemberOf("hhhhh", 14, "zz"))
        .Add("z.txt", "last")
        .Save(dir / "bad.paq");
    std::string expected;  // what the unpack says of the damaged picture
    // The plain unpack gives up at the damaged picture by throwing, and its message is kept as the
    // wording the job must repeat. It works in a folder of its own so that the ok.txt it may write
    // cannot pass for the job's output.
    try {
        TSilentSink sink;
        CreateDir(dir / "expected");
        ExtractArchive(dir / "bad.paq", dir / "expected", sink);
        // Reached when nothing was thrown; without it "expected" would stay empty and the
        // comparisons further down would fail for a reason hard to see.
        ADD_FAILURE() << "the damaged picture was extracted";
    } catch (const Exception& e) {
        expected = ErrorLine("", e);
    }
    TStopFlag stop{0};
    TMemberList bad;
    bad.Assign(ReadMembers(dir / "bad.paq", stop));
    CreateDir(dir / "bad");
    TExtractRequest request = PlanExtract(bad, MembersToExtract(true, bad.Count(), {}), dir / "bad.paq", dir / "bad", {});
    // A job of this test's own, since its progress is read after it has finished.
    TWriteJob job;
    job.Start(request.members, request.bytes, ExtractWork(request, {}), {});
    std::unique_ptr<TJobEnd> end = job.Finish();
    ASSERT_NE(end, nullptr);
    // A member that failed does not make the run a failed one: failed is for runs that could not
    // reach the end. The failure is found in extracted.failures and turns the shown text into a
    // failure below.
    EXPECT_FALSE(end->failed) << end->error;
    EXPECT_EQ(end->extracted.members, 2u);
    // The two counts differ on purpose. Progress counts members gone by, 3 of 3, so the bar
    // reaches its end; extracted.members counts files written, which is 2.
    EXPECT_EQ(job.Progress().members.load(), 3u) << "the member that failed is counted as gone by";
    EXPECT_EQ(ListTree(dir / "bad"), (std::vector<std::string>{"ok.txt", "z.txt"}));
    TEndText shown = ExtractEndText(*end, "bad.paq", dir / "bad", TNumberText());
    EXPECT_TRUE(shown.failed);
    EXPECT_EQ(shown.list, expected + "\r\n");
    EXPECT_NE(expected.find("p.jaz"), std::string::npos) << expected;

    // Cut short inside its last member, after the damaged picture: the run ends there.
    Bytes cut = ReadFileBytes(dir / "bad.paq");
    // Two bytes fewer leave z.txt, whose content is four bytes long, incomplete at the end of the
    // file. The members before it are untouched, so the run still meets the damaged picture first.
    WriteFileBytes(dir / "cut.paq", cut.substr(0, cut.size() - 2));
    CreateDir(dir / "cutout");
    // The member list is the one read from the whole archive; only the path points to the
    // shortened copy. The plan therefore still asks for z.txt, and the missing bytes come to light
    // while the job is at work.
    request = PlanExtract(bad, MembersToExtract(true, bad.Count(), {}), dir / "cut.paq", dir / "cutout", {});
    end = Run(ExtractWork(request, {}), request.members);
    ASSERT_NE(end, nullptr);
    ASSERT_TRUE(end->failed);
    // ok.txt is the one file written whole. The picture was passed by and is in the failures, and
    // z.txt ended the run, so it is in end->error and not among them.
    EXPECT_EQ(end->extracted.members, 1u);
    ASSERT_EQ(end->extracted.failures.size(), 1u);
    shown = ExtractEndText(*end, "cut.paq", dir / "cutout", TNumberText());
    EXPECT_TRUE(shown.failed);
    EXPECT_NE(shown.text.find("The 1 file written before it stay. 1 member failed before it"), std::string::npos)
        << shown.text;
    EXPECT_EQ(shown.list, expected + "\r\n");

    // Cancelled after its second member.
    CreateDir(dir / "cut");
    request = PlanExtract(list, {0, 1, 2}, archive, dir / "cut", {});
    TWriteJob cancelled;
    // The callback runs after each member as part of the job's work and counts there. At the
    // second call the count is 2 and the job is told to stop, so the picture, third in the
    // request, is not written and two files stay.
    std::atomic<int> done{0};
    cancelled.Start(3, 0, ExtractWork(request, [&] {
                        if (++done == 2) cancelled.Cancel();
                    }),
                    {});
    end = cancelled.Finish();
    ASSERT_NE(end, nullptr);
    EXPECT_TRUE(end->cancelled);
    EXPECT_EQ(end->extracted.members, 2u);
    EXPECT_EQ(ExtractEndText(*end, "set1.paq", dir / "cut", TNumberText()).text.rfind("Extracting cancelled: the 2 files ", 0),
              0u);
}

// ---- pack back ------------------------------------------------------------------------------

TEST(PackBack, PlanText) {
    using TOutcome = TPackedMember::TOutcome;
    // The outcomes are mixed so that grouping shows: the text gathers names under headings in a
    // fixed order with the unchanged last, and keeps the given order inside a group. The note of a
    // member follows its name in brackets when there is one.
    const std::vector<TPackedMember> members = {
        {TOutcome::Unchanged, "readme.txt", ""},    {TOutcome::Changed, "maps\\town.txt", ""},
        {TOutcome::LeftOut, "maps\\cave.txt", "its file is gone"},
        {TOutcome::New, "new.txt", ""},             {TOutcome::Uncompared, "old.txt", ""},
        {TOutcome::Packed, "plain.txt", ""},        {TOutcome::Unchanged, "gfx\\title.jaz", ""},
    };
    TPackTotals totals;
    totals.members = 6;
    totals.unchanged = 2;
    totals.changed = 1;
    totals.added = 1;
    totals.leftOut = 1;
    // Uncompared and Packed are two outcomes under one heading: old.txt and plain.txt make the 2.
    // The archive's 6 members are the 2 + 1 + 1 + 2 that go in; the one left out is not among
    // them.
    totals.uncompared = 2;
    const TPackPlanText plan = PlanText(members, totals);
    EXPECT_EQ(plan.summary,
              "2 unchanged, 1 changed, 1 new, 1 left out, 2 not compared: the archive will hold 6 members.");
    EXPECT_EQ(plan.list,
              "Changed (1):\r\n    maps\\town.txt\r\n\r\nNew (1):\r\n    new.txt\r\n\r\n"
              "Left out (1):\r\n    maps\\cave.txt (its file is gone)\r\n\r\n"
              "Not compared (2):\r\n    old.txt\r\n    plain.txt\r\n\r\n"
              "Unchanged (2):\r\n    readme.txt\r\n    gfx\\title.jaz\r\n");
    // This counts the entries given, 7 with the one left out, and not the 6 members the archive
    // will hold. Whoever takes it as a total for progress should know the difference.
    EXPECT_EQ(plan.members, members.size());

    // Headings without names are left out; "not compared" only when there are any.
    TPackTotals one;
    one.members = 1;
    one.added = 1;
    const TPackPlanText single = PlanText({{TOutcome::New, "a.txt", ""}}, one);
    // The summary keeps its zeros for unchanged, changed, new and left out, while the list drops a
    // heading that has no names. "Not compared" is the one part of the summary that goes when it
    // is zero.
    EXPECT_EQ(single.summary, "0 unchanged, 0 changed, 1 new, 0 left out: the archive will hold 1 member.");
    EXPECT_EQ(single.list, "New (1):\r\n    a.txt\r\n");
}

TEST(PackBack, FailureAndEndTexts) {
    TJobEnd refusedOne;
    refusedOne.failed = true;
    refusedOne.refused = {"x.JAZ: a plain file cannot have a picture's name"};
    // With a single refused file this line would just repeat what its own line says, so the text
    // leaves it out. With two it follows their lines as the sum, and gets its full stop there.
    refusedOne.error = "1 file cannot be packed";
    TJobEnd refusedTwo = refusedOne;
    refusedTwo.refused.push_back("y.JAZ: a plain file cannot have a picture's name");
    refusedTwo.error = "2 files cannot be packed";
    TJobEnd manifest;
    manifest.failed = true;
    manifest.error = "D:\\set1.manifest: the manifest is damaged";

    struct Case {
        const char* what;
        TJobEnd end;
        std::string middle;  // between the heading and the closing line
    };
    const Case cases[] = {
        {"one file refused: its line is the whole failure", refusedOne, refusedOne.refused[0] + "\r\n"},
        {"two refused, then the line that counts them", refusedTwo,
         refusedTwo.refused[0] + "\r\n" + refusedTwo.refused[1] + "\r\n2 files cannot be packed.\r\n"},
        {"no file named", manifest, "D:\\set1.manifest: the manifest is damaged.\r\n"},
    };
    // What differs between the cases is the middle alone; the heading and the closing "Nothing was
    // written." hold for each failure. An end without refused files falls back on its error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PackFailureText(c.end, "D:\\set1"),
                  "Packing back D:\\set1 failed:\r\n\r\n" + c.middle + "\r\nNothing was written.");
    }

    TJobEnd cancelled;
    cancelled.cancelled = true;
    // The flag says whether the target was there before. If so, a cancel has to tell the user that
    // this very archive is unharmed; for a new one there is no archive to name.
    EXPECT_EQ(PackEndText(cancelled, "D:\\set1.paq", true, TNumberText()),
              "Packing cancelled: nothing was written, and this archive is as it was:\r\nD:\\set1.paq");
    EXPECT_EQ(PackEndText(cancelled, "D:\\set1.paq", false, TNumberText()), "Packing cancelled: nothing was written.");
    // Done: the count, the archive on a line of its own, and what became of the members (what
    // did not happen left out); no status lines.
    TJobEnd done;
    done.lines = {"Packing: a.txt", "Packed 2 members"};
    // The numbers add up as a pack would give them: 1,688 + 2 + 1 = 1,691, with the one left out
    // not counted in. The lines set above must not appear in the text.
    done.packed.members = 1691;
    done.packed.unchanged = 1688;
    done.packed.changed = 2;
    done.packed.added = 1;
    done.packed.leftOut = 1;
    EXPECT_EQ(PackEndText(done, "D:\\new.paq", true, TNumberText()),
              "Packed 1,691 members into\r\nD:\\new.paq\r\n\r\n1,688 unchanged, 2 changed, 1 new, 1 left out.");
    // With the four counts at zero the closing sentence vanishes together with the blank line
    // before it, instead of reading "0 unchanged, 0 changed".
    TJobEnd plain;
    plain.packed.members = 1;
    EXPECT_EQ(PackEndText(plain, "D:\\new.paq", false, TNumberText()), "Packed 1 member into\r\nD:\\new.paq");
}

// An archive unpacked with its manifest, a file changed and one added: the plan's job finds
// the archive it was made from beside the folder (none open) and says what the pack will do;
// the pack's job writes over that very archive, its unchanged members read from a copy.
TEST_F(Steps, PlanThenPackOverTheOriginal) {
    const std::string folder = dir / "set1", manifest = ManifestBeside(folder);
    EXPECT_EQ(manifest, folder + ".manifest");
    CreateDir(folder);
    {
        // The recorder watches the unpack through run.observer, a plain pointer, so it has to
        // outlive the call. Finish comes after the last member and names the archive and folder;
        // the plan below then has a manifest to compare with.
        TManifestRecorder recorder(manifest);
        TRunOptions run;
        run.observer = &recorder;
        TSilentSink sink;
        ExtractArchive(archive, folder, sink, run);
        recorder.Finish(archive, folder);
    }
    // Changes come after the manifest is finished, or they would be recorded as the original
    // state. One file gets new content and one is not known to the manifest; the other two stay as
    // unpacked.
    WriteFileBytes(folder + "/a.txt", "alpha, changed");
    WriteFileBytes(folder + "/new.txt", "new");

    // The open archive comes first and the one beside the folder second. With none open, as in the
    // next call, the plan must find the original at the second place.
    EXPECT_EQ(OriginalCandidates(dir / "open.paq", folder), (std::vector<std::string>{dir / "open.paq", folder + ".paq"}));
    std::unique_ptr<TJobEnd> end = Run(PlanWork(folder, manifest, OriginalCandidates("", folder), {}));
    ASSERT_NE(end, nullptr);
    ASSERT_FALSE(end->failed) << end->error;
    EXPECT_EQ(end->original, archive);
    const TPackPlanText plan = PlanText(end->members, end->packed);
    EXPECT_EQ(plan.summary, "2 unchanged, 1 changed, 1 new, 0 left out: the archive will hold 4 members.");
    EXPECT_EQ(plan.members, 4u);
    // Comparing with freshly built bytes shows that planning left the archive alone. This matters
    // more than usual because the next step writes over the same path.
    EXPECT_EQ(ReadFileBytes(archive), PaqWriter()
                                          .Add("a.txt", "alpha")
                                          .Add("maps\\b.txt", "bravo!")
                                          .AddImage("gfx\\c.jaz", PatternBytes(40, 3))
                                          .bytes());  // a dry run

    const std::string target = PackTargetToOffer(end->original, folder);
    EXPECT_EQ(target, archive);
    EXPECT_EQ(PackTargetToOffer("", folder), folder + ".paq");
    // Target and original are the same path here, the hard case: the members taken over come from
    // the archive that is being replaced. The plan's 4 members serve as the total for progress.
    end = Run(PackWork(target, folder, manifest, end->original, {}), plan.members);
    ASSERT_NE(end, nullptr);
    ASSERT_FALSE(end->failed) << end->error;
    EXPECT_EQ(PackEndText(*end, target, true, TNumberText()),
              "Packed 4 members into\r\n" + target + "\r\n\r\n2 unchanged, 1 changed, 1 new.");

    TStopFlag stop{0};
    TMemberList packed;
    // The archive is read again, since the rows made in SetUp describe the one that has just been
    // replaced; their lengths no longer fit.
    packed.Assign(ReadMembers(archive, stop));
    ASSERT_EQ(packed.Count(), 4u);
    const TMemberBytes read = ReadForPreview(archive, packed.Row(0).info, stop);
    EXPECT_EQ(read.bytes, "alpha, changed");
    // Row 0 holds the changed text and row 3 the added file: members keep their places in the
    // archive and a new one goes after them.
    EXPECT_EQ(ReadForPreview(archive, packed.Row(3).info, stop).bytes, "new");
}

}  // namespace
