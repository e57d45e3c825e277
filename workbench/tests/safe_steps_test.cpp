// What the workbench decides to keep files safe, without a window: the folder an extraction
// offers, where a pack back goes, the question about files in the way, and the Test command's
// work and end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/Extraction.h"
#include "platform/ErrorLine.h"
#include "platform/FileSystem.h"
#include "platform/StatusSink.h"
#include "support/TestSupport.h"
#include "ui/AppRules.h"
#include "workbench/SafeSteps.h"

namespace {

TEST(SafeFolders, ExtractOffersAFolderNamedAfterTheArchiveBesideIt) {
    struct Case {
        const char* archive;
        const char* folder;
    };
    // The extension is cut from the name alone, and a name without one gets " files" added,
    // because a folder cannot bear the name of a file beside it. Case does not matter for the
    // extension, and ".bin" goes as ".paq" does: the rule is about the last dot, not about a known
    // ending.
    const Case cases[] = {
        {"D:\\games\\set1.paq", "D:\\games\\set1"},
        {"D:\\games\\Set 1.PAQ", "D:\\games\\Set 1"},
        {"D:\\games\\data.v2.bin", "D:\\games\\data.v2"},          // only the last extension goes
        {"D:\\games\\set1", "D:\\games\\set1 files"},              // never the archive's own name
        {"D:\\games.old\\set1", "D:\\games.old\\set1 files"},      // a dot in a folder is no extension
        {"D:\\games\\.paq", "D:\\games\\.paq files"},              // nor one that starts the name
        {"/home/me/set1.paq", "/home/me/set1"},
        {"set1.paq", "set1"},
        {"", ""},                                                  // no archive open: none
    };
    for (const Case& c : cases) EXPECT_EQ(ExtractFolderToOffer(c.archive), c.folder) << c.archive;
}

TEST(SafeFolders, PackBackGoesWhereTheSameFolderWentLast) {
    struct Case {
        const char* what;
        const char* folder;
        const char* lastFolder;
        const char* lastTarget;
        const char* original;
        const char* target;
    };
    // The last target counts only for the folder it belongs to: set1 goes back to E:\mods, while
    // set2 ignores it and takes its original. With no original the archive goes beside the folder,
    // under the folder's name.
    const Case cases[] = {
        {"first time, against the open archive", "D:\\w\\set1", "", "", "D:\\game\\set1.paq", "D:\\game\\set1.paq"},
        {"first time, against nothing", "D:\\w\\set1", "", "", "", "D:\\w\\set1.paq"},
        {"again: the last target", "D:\\w\\set1", "D:\\w\\set1", "E:\\mods\\set1.paq", "D:\\game\\set1.paq",
         "E:\\mods\\set1.paq"},
        {"another folder: not its target", "D:\\w\\set2", "D:\\w\\set1", "E:\\mods\\set1.paq", "D:\\game\\set2.paq",
         "D:\\game\\set2.paq"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PackTargetDefault(c.folder, c.lastFolder, c.lastTarget, c.original), c.target) << c.what;
    }
    // The flag tells whether the target is there already, and the text must say so before the pack
    // starts, since then an archive will be lost once the new one is whole.
    EXPECT_EQ(PackTargetLine("D:\\game\\set1.paq", true),
              "Into D:\\game\\set1.paq, which it replaces once the pack is whole.");
    EXPECT_EQ(PackTargetLine("D:\\w\\set1.paq", false), "Into a new archive, D:\\w\\set1.paq.");
}

// The question names how many files are in the way and where, says what each answer does,
// and lists the files written after the archive, the newest first.
TEST(SafeQuestion, CountsTheFilesAndListsTheNewerOnes) {
    // Stands in for the real time text: 300 becomes "t300", so the expected lists do not depend on
    // the time zone or the user's format.
    const TWhenText when = [](int64_t modified) { return "t" + std::to_string(modified); };
    const std::string answers =
        "\r\n\r\nSkip keeps every file that is there as it is and extracts only the members whose files are "
        "missing. Replace writes the members over the files. Cancel extracts nothing.";
    // The times are out of order and 300 occurs twice, so the test can tell sorting by time from
    // the archive's order and sees whether equal times keep it: maps\b.txt stays before e.txt.
    const std::vector<TFileInTheWay> files = {
        {"a.txt", 50}, {"maps\\b.txt", 300}, {"gfx\\c.jaz.jpg", 100}, {"d.txt", 200}, {"e.txt", 300}};
    struct Case {
        const char* what;
        std::vector<TFileInTheWay> files;
        // The archive's own time, against which newer is strict. At 100 the files of 300, 300 and
        // 200 count, which makes 3, and the picture of exactly 100 does not; at 300 none does and
        // the list is empty.
        int64_t archive;
        bool edited;
        std::string text, heading, list;
    };
    const Case cases[] = {
        {"some newer, the newest first (ties in archive order)", files, 100, false,
         "5 of the files to extract are in D:\\out already." + answers,
         "3 of them are newer than set1.paq, the newest first:",
         "t300   maps\\b.txt\r\nt300   e.txt\r\nt200   d.txt\r\n"},
        {"none newer, in the folder packed back", files, 300, true,
         "5 of the files to extract are in D:\\out already.\r\nIt is the folder packed back this session: its files "
         "hold your edits." + answers,
         "None of them is newer than set1.paq.", ""},
        {"all newer", files, 10, false, "5 of the files to extract are in D:\\out already." + answers,
         "All of them are newer than set1.paq, the newest first:",
         "t300   maps\\b.txt\r\nt300   e.txt\r\nt200   d.txt\r\nt100   gfx\\c.jaz.jpg\r\nt50   a.txt\r\n"},
        {"one, newer", {{"a.txt", 50}}, 10, false, "1 of the files to extract is in D:\\out already." + answers,
         "It is newer than set1.paq:", "t50   a.txt\r\n"},
        {"one, older", {{"a.txt", 50}}, 50, false, "1 of the files to extract is in D:\\out already." + answers,
         "It is not newer than set1.paq.", ""},
        {"one of two newer", {{"a.txt", 50}, {"b.txt", 5}}, 10, false,
         "2 of the files to extract are in D:\\out already." + answers, "1 of them is newer than set1.paq:",
         "t50   a.txt\r\n"},
    };
    // The heading has separate wordings for none, one, some and all, and for a single file in the
    // way. "The newest first" is said just when the list has more than one line, as "1 of them is
    // newer" shows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TExistingQuestion question = ExistingQuestion(c.files, "D:\\out", "set1.paq", c.archive, c.edited,
                                                            TNumberText(), when);
        EXPECT_EQ(question.text, c.text);
        EXPECT_EQ(question.newerHeading, c.heading);
        EXPECT_EQ(question.newerList, c.list);
    }
    // Thousands grouped; Enter keeps the files.
    std::vector<TFileInTheWay> many(1200, TFileInTheWay{"x", 0});
    // Looks at the beginning alone, as the rest is checked above. The count is of files in the
    // way, whether or not they are newer.
    EXPECT_EQ(ExistingQuestion(many, "D:\\out", "set1.paq", 0, false, TNumberText(), when).text.rfind(
                  "1,200 of the files to extract are in D:\\out already.", 0),
              0u);
    // The answer a hasty key press gives has to be the one that overwrites nothing.
    EXPECT_EQ(kExistingDefault, TExistingAnswer::kSkip);
    // A real time, as the list shows it.
    const std::string shown = LocalTimeText(int64_t{1800000000} * 1000000000);
    // The value is in nanoseconds since 1970 and falls in the middle of January 2027, so the year
    // comes out the same in each time zone. Day and hour may differ by zone; that is why just the
    // length and the year are compared.
    EXPECT_EQ(shown.size(), 16u) << shown;
    EXPECT_EQ(shown.substr(0, 4), "2027");
}

// ---- the Test command ---------------------------------------------------------------------------

class SafeTest : public ::testing::Test {
protected:
    // Uses the fixture's job, so that a test can read its progress after the end and a callback
    // can cancel it while it runs. The same job is started several times in a test, each time
    // after Finish has returned.
    std::unique_ptr<TJobEnd> Test(const std::string& path, TAfterMember after = {}) {
        job.Start(0, 0, TestWork(path, std::move(after)), {});
        return job.Finish();
    }
    // What the unpack says of the archive's first failing member.
    static std::string UnpackError(const std::string& path, const std::string& folder) {
        // Unpacks for real and returns the text of the exception that stops it. It makes the
        // folder and may leave files there, so a test that compares the tree has to call it before
        // taking the listing.
        try {
            TSilentSink sink;
            CreateDir(folder);
            ExtractArchive(path, folder, sink);
        } catch (const Exception& e) {
            return ErrorLine("", e);
        }
        return "(no error)";
    }

    TempDir dir;
    TWriteJob job;
};

// Every member read and checked, nothing written anywhere; the faults each as the unpack
// words them, the rest said to be whole.
TEST_F(SafeTest, ReadsEveryMemberWritesNothingAndListsEveryFault) {
    // The lengths are given because these are raw bytes and not text. FF D8 and FF D9 are the
    // marks a JPEG begins and ends with, so the content passes for a picture; the pattern between
    // them makes it long enough to be more than a trifle.
    const Bytes picture = Bytes("\xFF\xD8", 2) + PatternBytes(3000, 7) + Bytes("\xFF\xD9", 2);
    PaqWriter().Add("a.txt", "alpha").AddImage("gfx\\b.jaz", picture).Add("c.txt", "charlie").Save(dir / "good.paq");
    // Taken after the archive is saved and compared after the test: a file written and left
    // anywhere below the folder would show up as a difference.
    const std::vector<std::string> before = ListTree(dir.Path());

    std::unique_ptr<TJobEnd> end = Test(dir / "good.paq");
    ASSERT_NE(end, nullptr);
    EXPECT_FALSE(end->failed) << end->error;
    EXPECT_EQ(end->extracted.members, 3u);
    EXPECT_EQ(job.Progress().members.load(), 3u);
    EXPECT_EQ(ListTree(dir.Path()), before) << "a test wrote something";
    TEndText shown = TestEndText(*end, "good.paq", TNumberText());
    EXPECT_EQ(shown.text, "All 3 members of good.paq are whole. Nothing was written.");
    EXPECT_FALSE(shown.failed);
    EXPECT_EQ(shown.list, "");

    // A damaged picture (the second of two) and a name that would leave the folder.
    const Bytes damaged = JazMemberOf(Bytes(5, '\0'), 100, "this is no zlib stream at all");
    // Two faults of different kinds with a sound member before and after them. If the test stopped
    // at the first, z.txt would go unread and the second fault would be missing from the list.
    PaqWriter().Add("a.txt", "alpha").Add("bad1.jaz", damaged).Add("..\\out.txt", "x").Add("z.txt", "zulu").Save(
        dir / "bad.paq");
    PaqWriter().Add("bad1.jaz", damaged).Save(dir / "one.paq");
    PaqWriter().Add("..\\out.txt", "x").Save(dir / "unsafe.paq");
    // Each fault gets an archive of its own, because the unpack stops at the first and would not
    // reach the name in bad.paq. These two texts then give the expected list, in the order of the
    // members.
    const std::string pictureError = UnpackError(dir / "one.paq", dir / "u1");
    const std::string nameError = UnpackError(dir / "unsafe.paq", dir / "u2");
    // A second listing is needed: the archives and the folders u1 and u2 have been added since the
    // first.
    const std::vector<std::string> beforeBad = ListTree(dir.Path());
    end = Test(dir / "bad.paq");
    ASSERT_NE(end, nullptr);
    EXPECT_FALSE(end->failed) << end->error;
    // The faulty members are counted as gone by, 4 in all, and the count starts afresh with each
    // Start: it is not 3 + 4 after the run before.
    EXPECT_EQ(job.Progress().members.load(), 4u);
    EXPECT_EQ(ListTree(dir.Path()), beforeBad) << "a test wrote something";
    shown = TestEndText(*end, "bad.paq", TNumberText());
    EXPECT_TRUE(shown.failed);
    // 4 members less 2 faults leave "the other 2". The shown text is a failure although
    // end->failed is false, the same split as for an extraction that went on.
    EXPECT_EQ(shown.text, "2 members of bad.paq have faults, listed below with what is wrong.\r\n\r\n"
                          "The other 2 members are whole. Nothing was written.");
    EXPECT_EQ(shown.list, pictureError + "\r\n" + nameError + "\r\n");
    EXPECT_NE(pictureError.find("bad1.jaz"), std::string::npos) << pictureError;

    // Bytes between members that belong to none: a fault of the archive, as the unpack's test has it.
    PaqWriter().Add("a.txt", "alpha").Raw(Bytes(32, 'x')).Add("b.txt", "bravo").Save(dir / "stray.paq");
    end = Test(dir / "stray.paq");
    ASSERT_NE(end, nullptr);
    shown = TestEndText(*end, "stray.paq", TNumberText());
    EXPECT_TRUE(shown.failed);
    // No member is at fault here, so both stay whole in the text, yet the archive as such fails
    // the test. The 32 bytes come from the Raw call between the two members.
    EXPECT_EQ(shown.text, "stray.paq holds bytes that belong to no member, as listed below.\r\n\r\n"
                          "The 2 members are whole. Nothing was written.");
    EXPECT_EQ(shown.list, PassedOverWarning(end->extracted, true) + "\r\n");
    EXPECT_NE(shown.list.find("32 bytes passed over"), std::string::npos) << shown.list;
}

// An archive cut short inside a member stops the test there; a Cancel stops it at once. Either
// way the faults found before are kept.
TEST_F(SafeTest, StopsWhereTheArchiveEndsOrWhenCancelled) {
    const Bytes damaged = JazMemberOf(Bytes(5, '\0'), 100, "no zlib");
    // The last member claims 1,000 bytes but 5 follow, so the archive ends inside it. The damaged
    // picture before it checks that a fault found earlier survives the stop.
    PaqWriter().Add("a.txt", "alpha").Add("bad.jaz", damaged).AddWithLength("cut.bin", 1000, "short").Save(
        dir / "cut.paq");
    std::unique_ptr<TJobEnd> end = Test(dir / "cut.paq");
    ASSERT_NE(end, nullptr);
    ASSERT_TRUE(end->failed);
    TEndText shown = TestEndText(*end, "cut.paq", TNumberText());
    EXPECT_TRUE(shown.failed);
    // Three members and three fates: a.txt is the one whole, bad.jaz goes to the list, and cut.bin
    // is in the error that stopped the run, which the next check confirms by its name.
    EXPECT_EQ(shown.text, "Testing cut.paq stopped:\r\n\r\n" + ErrorBoxText(end->error) +
                              "\r\n\r\nThe 1 member before it is whole; the member with a fault is listed below. "
                              "Nothing was written.");
    EXPECT_NE(end->error.find("cut.bin"), std::string::npos) << end->error;
    ASSERT_EQ(end->extracted.failures.size(), 1u);
    EXPECT_EQ(shown.list, ErrorLine("", end->extracted.failures[0].error) + "\r\n");

    PaqWriter writer;
    for (int i = 0; i < 10; ++i) writer.Add("m" + std::to_string(i) + ".txt", "member");
    writer.Save(dir / "ten.paq");
    int seen = 0;
    // The callback comes after a member has been tested. At the third call it cancels, so m0 to m2
    // are done and the other seven are not claimed to be whole.
    end = Test(dir / "ten.paq", [&] {
        if (++seen == 3) job.Cancel();
    });
    ASSERT_NE(end, nullptr);
    EXPECT_TRUE(end->cancelled);
    EXPECT_EQ(TestEndText(*end, "ten.paq", TNumberText()).text, "Testing cancelled: the 3 members tested are whole.");
}

TEST(SafeTestText, AnArchiveOfOneOrNoMember) {
    TJobEnd one;
    one.extracted.members = 1;
    // "All" would read oddly before a single member, so the wording changes at 1. At 0 there must
    // be no claim of wholeness at all, since an end without members proves nothing.
    EXPECT_EQ(TestEndText(one, "a.paq", TNumberText()).text, "The 1 member of a.paq is whole. Nothing was written.");
    EXPECT_EQ(TestEndText(TJobEnd(), "a.paq", TNumberText()).text, "a.paq holds no member: nothing to test.");
    TJobEnd big;
    big.extracted.members = 65536;
    EXPECT_EQ(TestEndText(big, "a.paq", TNumberText()).text,
              "All 65,536 members of a.paq are whole. Nothing was written.");
}

}  // namespace
