// Image members: .jaz members inflated and written as .jpg files.
#include <gtest/gtest.h>

#include <filesystem>

#include "extract/Extraction.h"
#include "extract/ImageMember.h"
#include "extract/MemberCopier.h"
#include "paq/PaqReader.h"
#include "platform/Errors.h"
#include "support/ExtractionRun.h"
#include "support/TestSupport.h"

namespace {

using Lines = std::vector<std::string>;

using ImageRun = ExtractionRun;

TEST(ImageMembers, ExtensionTest) {
    struct Case {
        const char* name;
        bool image;
    };
    const Case cases[] = {{"title.jaz", true},      {"TITLE.JAZ", true},       {"title.Jaz", true},
                          {"pics\\title.jaz", true}, {"a.b\\c.jaz", true},      {".jaz", true},
                          {"title.jaz.txt", false},  {"title.jazz", false},     {"title.ja", false},
                          {"jaz", false},            {"title.jaz\\x", false},   {"a.jaz\\b", false},
                          {"x:title.jaz", true},     {"title.j\xc1z", false}};
    for (const Case& c : cases) EXPECT_EQ(IsImageMember(c.name), c.image) << c.name;
}

TEST(ImageMembers, PicturesAreWrittenAsJpgBesidePlainMembers) {
    ImageRun r;
    const Bytes pic1 = PatternBytes(70000, 3) + Bytes(50000, 'a');  // payload over several chunks
    const Bytes pic2 = "\xff\xd8 small picture";
    auto totals = r.Run(PaqWriter()
                            .Add("a.txt", "A")
                            .AddImage("pics\\title.JAZ", pic1, 9)
                            .Add("title.jaz.txt", "plain")
                            .AddImage("second.jaz", pic2, 1));
    EXPECT_EQ(r.sink.lines, r.Expect({"a.txt", "pics\\title.JAZ", "title.jaz.txt", "second.jaz"},
                                     "Done! 4 files inflated", "2 jaz files converted"));
    EXPECT_EQ(totals.images, 2u);
    EXPECT_EQ(ReadFileBytes(r.dir / "pics/title.JAZ.jpg"), pic1);
    EXPECT_EQ(ReadFileBytes(r.dir / "second.jaz.jpg"), pic2);  // the second picture only
    EXPECT_EQ(ReadFileBytes(r.dir / "title.jaz.txt"), "plain");
    EXPECT_EQ(ListTree(r.dir.Path()), (Lines{"a.txt", "pics/", "pics/title.JAZ.jpg", "second.jaz.jpg", "set1.paq",
                                             "title.jaz.txt"}));
}

TEST(ImageMembers, EveryCompressionKindInflates) {
    const Bytes picture = PatternBytes(200000, 9);
    for (int level : {0, 1, 9}) {
        ImageRun r;
        r.Run(PaqWriter().AddImage("p.jaz", picture, level));
        EXPECT_EQ(ReadFileBytes(r.dir / "p.jaz.jpg"), picture) << level;
    }
}

TEST(ImageMembers, PictureHoldsExactlyTheStatedSize) {
    ImageRun r;
    // The stream inflates to more than the stated size; only inflated size - 4 bytes are kept.
    const Bytes inflated = Bytes("LEAD", 4) + "0123456789" + "tail that is never written";
    const Bytes member = Bytes(5, 'h') + Le32(14) + ZlibCompress(inflated);
    r.Run(PaqWriter().Add("x.jaz", member));
    EXPECT_EQ(ReadFileBytes(r.dir / "x.jaz.jpg"), "0123456789");
}

TEST(ImageMembers, ExistingPictureIsReplaced) {
    ImageRun r;
    WriteFileBytes(r.dir / "x.jaz.jpg", Bytes(5000, 'o'));
    r.Run(PaqWriter().AddImage("x.jaz", "new"));
    EXPECT_EQ(ReadFileBytes(r.dir / "x.jaz.jpg"), "new");
}

TEST(ImageMembers, FailuresLeaveNoPicture) {
    struct Case {
        const char* label;
        Bytes member;
        std::string message;
    };
    const Bytes good = JazMember("picture bytes");
    Bytes damaged = good;
    damaged[12] ^= 0x55;
    const Case cases[] = {
        {"length 9, empty payload", Bytes(5, 'h') + Le32(20), "error"},
        {"length below 9", Bytes("abc", 3), "error"},
        {"length 0", Bytes(), "error"},
        {"damaged data", damaged, "error"},
        {"stated size 4", Bytes(5, 'h') + Le32(4) + JazPayload("x"), "Invalid stream operation"},
        {"stated size 0", Bytes(5, 'h') + Le32(0) + JazPayload("x"), "Stream write error"},
    };
    for (const Case& c : cases) {
        ImageRun r;
        // A member follows, so that a short member's header reads into it.
        EXPECT_EQ(r.Fail<Exception>(PaqWriter().Add("ok.txt", "1").Add("bad.jaz", c.member).Add("after.txt", "2")),
                  c.message)
            << c.label;
        EXPECT_EQ(r.sink.lines.back(), "Inflating: bad.jaz") << c.label;
        EXPECT_EQ(ListTree(r.dir.Path()), (Lines{"ok.txt", "set1.paq"})) << c.label;
    }
}

// Pictures of every size one after the other, a smaller one after a larger one among them:
// each file holds its own picture only, never bytes left over from another.
TEST(ImageMembers, EachFileHoldsItsOwnPictureOnly) {
    for (const bool oneThread : {true, false}) {
        SCOPED_TRACE(oneThread ? "on one thread" : "in the pipeline");
        ImageRun r;
        r.options.oneThread = oneThread;
        const Bytes large = PatternBytes(300000, 1), small = PatternBytes(1000, 2), tiny = "x";
        r.Run(PaqWriter().AddImage("a.jaz", large).AddImage("b.jaz", small).AddImage("c.jaz", tiny).AddImage("d.jaz", large));
        EXPECT_TRUE(ReadFileBytes(r.dir / "a.jaz.jpg") == large);
        EXPECT_TRUE(ReadFileBytes(r.dir / "b.jaz.jpg") == small);
        EXPECT_TRUE(ReadFileBytes(r.dir / "c.jaz.jpg") == tiny);
        EXPECT_TRUE(ReadFileBytes(r.dir / "d.jaz.jpg") == large);
    }
}

// (A full disk and read-only files: the fault tests.)
TEST(ImageMembers, PictureThatCannotBeCreated) {
    ImageRun r;
    std::filesystem::create_directory(r.dir / "x.jaz.jpg");
    EXPECT_EQ(r.Fail<EFCreateError>(PaqWriter().AddImage("x.jaz", "pic")), "Cannot create file " + (r.dir / "x.jaz.jpg"));
}

}  // namespace
