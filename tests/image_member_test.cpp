// Image members: .jaz members inflated and written as .jpg files.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <ostream>

#include "extract/Extraction.h"
#include "extract/ImageMember.h"
#include "extract/MemberCopier.h"
#include "inflate/DecompressionStream.h"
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
class PictureSizes : public Threading {};
INSTANTIATE_TEST_SUITE_P(, PictureSizes, ::testing::Bool(), ThreadingName);

TEST_P(PictureSizes, EachFileHoldsItsOwnPictureOnly) {
    ImageRun r;
    r.options.oneThread = OneThread();
    const Bytes large = PatternBytes(300000, 1), small = PatternBytes(1000, 2), tiny = "x";
    r.Run(PaqWriter().AddImage("a.jaz", large).AddImage("b.jaz", small).AddImage("c.jaz", tiny).AddImage("d.jaz", large));
    EXPECT_TRUE(ReadFileBytes(r.dir / "a.jaz.jpg") == large);
    EXPECT_TRUE(ReadFileBytes(r.dir / "b.jaz.jpg") == small);
    EXPECT_TRUE(ReadFileBytes(r.dir / "c.jaz.jpg") == tiny);
    EXPECT_TRUE(ReadFileBytes(r.dir / "d.jaz.jpg") == large);
}

// (A full disk and read-only files: the fault tests.)
TEST(ImageMembers, PictureThatCannotBeCreated) {
    ImageRun r;
    std::filesystem::create_directory(r.dir / "x.jaz.jpg");
    EXPECT_EQ(r.Fail<EFCreateError>(PaqWriter().AddImage("x.jaz", "pic")), "Cannot create file " + (r.dir / "x.jaz.jpg"));
}

// ---------------------------------------------------------------------------------------
// Pictures too large to hold are inflated in pieces by the writer, straight from the archive
// to their file. The same hostile pictures go through both routes (the limit set to 0 sends
// every picture the streamed way) and must give the same lines, errors, reasons and files.

struct PictureRoute {
    const char* name;
    int64_t limit;
    bool oneThread;
};
void PrintTo(const PictureRoute& r, std::ostream* os) { *os << r.name; }
const PictureRoute kPictureRoutes[] = {
    {"Whole_OneThread", kWholePictureLimit, true},
    {"Whole_Pipeline", kWholePictureLimit, false},
    {"Streamed_OneThread", 0, true},
    {"Streamed_Pipeline", 0, false},
};

class LargePictures : public ::testing::TestWithParam<PictureRoute> {
protected:
    void SetUp() override {
        r.options.wholePictureLimit = GetParam().limit;
        r.options.oneThread = GetParam().oneThread;
    }
    ImageRun r;
};

INSTANTIATE_TEST_SUITE_P(, LargePictures, ::testing::ValuesIn(kPictureRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

// A picture spanning many pieces of both the archive reads and the writes.
const Bytes& SeveralPieces() {
    static const Bytes picture = PatternBytes(300000, 4) + Bytes(900000, '\0') + PatternBytes(5000, 6);
    return picture;
}

TEST_P(LargePictures, HostilePicturesGiveTheSameLinesErrorsAndFiles) {
    const Bytes stored = JazMember(SeveralPieces(), 0);
    Bytes wrongChecksum = stored;
    wrongChecksum.back() = static_cast<char>(wrongChecksum.back() ^ 0x21);
    Bytes damagedData = stored;
    damagedData[400000] = static_cast<char>(damagedData[400000] ^ 0x44);
    const Bytes overLong = Bytes("LEAD", 4) + "0123456789" + Bytes(500000, 't');
    Bytes overLongWrongChecksum = ZlibCompress(overLong, 1);
    overLongWrongChecksum.back() = static_cast<char>(overLongWrongChecksum.back() ^ 0x10);
    const Bytes tiny("abc", 3);
    struct Case {
        const char* label;
        Bytes member;
        bool last;  // the archive ends with this member
        std::string message;  // "" for a picture written
        std::string reason;
        Bytes picture;  // the file written
    };
    const Case cases[] = {
        {"Good", JazMember(SeveralPieces(), 9), false, "", "", SeveralPieces()},
        {"TrailingBytes", JazMember(SeveralPieces(), 9) + "after the stream", false, "", "", SeveralPieces()},
        {"StatedSmallerThanTheStream", JazMemberOf("hhhhh", 14, ZlibCompress(overLong, 1)), false, "", "", "0123456789"},
        // Only the stated bytes are kept, but the stream is checked to its end.
        {"StatedSmallerChecksumWrong", JazMemberOf("hhhhh", 14, overLongWrongChecksum), false, "error", kChecksumMismatch, {}},
        {"StatedLargerThanTheStream", JazMemberOf("hhhhh", int32_t(SeveralPieces().size()) + 5, JazPayload(SeveralPieces())),
         false, kInflatedDataEndsEarly, "", {}},
        {"ChecksumWrong", wrongChecksum, false, "error", kChecksumMismatch, {}},
        {"DamagedData", damagedData, false, "error", kChecksumMismatch, {}},
        {"InvalidBlock", JazMemberOf("hhhhh", 5000, Bytes("\x78\x01\x07\0\0\0\0", 7)), false, "error", kDataDamaged, {}},
        {"CutByTheArchivesEnd", stored.substr(0, stored.size() - 3000), true, "error", kDataCutShort, {}},
        {"EmptyStream", Bytes(5, 'h') + Le32(20), false, "error", kDataCutShort, {}},
        {"LeadInShorterThan4", JazMemberOf("hhhhh", 5000, ZlibCompress(tiny)), false, kInflatedDataEndsEarly, "", {}},
        {"StatedSize4", JazMemberOf("hhhhh", 4, JazPayload("x")), false, "Invalid stream operation", "", {}},
        {"StatedSize0", JazMemberOf("hhhhh", 0, JazPayload("x")), false, "Stream write error", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ImageRun run;
        run.options = r.options;
        PaqWriter paq;
        paq.Add("ok.txt", "1").Add("big.jaz", c.member);
        if (!c.last) paq.Add("after.txt", "2");
        paq.Save(run.archive);
        std::string message = "(none)", reason, member;
        try {
            ExtractArchive(run.archive, run.dir.Path(), run.sink, run.options);
        } catch (const Exception& e) {
            message = e.Message();
            reason = e.Reason();
            member = e.Member();
        }
        if (c.message.empty()) {
            EXPECT_EQ(message, "(none)");
            EXPECT_EQ(run.sink.lines, run.Expect({"ok.txt", "big.jaz", "after.txt"}, "Done! 3 files inflated",
                                                 "1 jaz files converted"));
            EXPECT_TRUE(ReadFileBytes(run.dir / "big.jaz.jpg") == c.picture);
            EXPECT_EQ(ListTree(run.dir.Path()), (Lines{"after.txt", "big.jaz.jpg", "ok.txt", "set1.paq"}));
        } else {
            EXPECT_EQ(message, c.message);
            EXPECT_EQ(reason, c.reason);
            EXPECT_EQ(member, "big.jaz");
            EXPECT_EQ(run.sink.lines, run.Expect({"ok.txt", "big.jaz"}));
            EXPECT_EQ(ListTree(run.dir.Path()), (Lines{"ok.txt", "set1.paq"}));
        }
    }
}

// A picture whose entry claims more bytes than the archive has fails before anything of it
// is made, on either route.
TEST_P(LargePictures, PictureTheArchiveEndsInside) {
    const std::string message = r.Fail<Exception>(
        PaqWriter().Add("ok.txt", "1").AddWithLength("big.jaz", 5000000, JazMember(SeveralPieces(), 9)));
    EXPECT_EQ(message, "The archive ends inside member \"big.jaz\"");
    EXPECT_EQ(ListTree(r.dir.Path()), (Lines{"ok.txt", "set1.paq"}));
}

// A stop asked for before the picture's turn: the run ends there, with no picture file.
TEST_P(LargePictures, StopBeforeThePicture) {
    std::atomic<int> stop{0};
    r.options.stop = &stop;
    r.options.done = [&](const TMemberInfo&) { stop = 130; };
    r.Fail<EInterrupted>(PaqWriter().Add("ok.txt", "1").AddImage("big.jaz", SeveralPieces(), 9));
    EXPECT_EQ(r.sink.lines, r.Expect({"ok.txt"}));
    EXPECT_EQ(ListTree(r.dir.Path()), (Lines{"ok.txt", "set1.paq"}));
}

// A run into a target stream (a test run) gets every picture's bytes in order, either route.
TEST_P(LargePictures, TargetGetsThePictures) {
    TMemoryStream target;
    r.options.target = &target;
    const auto totals = r.Run(PaqWriter().AddImage("a.jaz", SeveralPieces(), 9).Add("b.txt", "B").AddImage("c.jaz", "tiny"));
    EXPECT_EQ(totals.images, 2u);
    EXPECT_TRUE(Bytes(reinterpret_cast<const char*>(target.Memory()), size_t(target.Size())) ==
                SeveralPieces() + "B" + "tiny");
    EXPECT_EQ(ListTree(r.dir.Path()), (Lines{"set1.paq"}));
}

// Stops the run once the picture's data is under way: the progress it reports comes from
// inside the picture only when it is streamed.
class StopInsidePicture : public RecordingSink {
public:
    std::atomic<int> stop{0};
    void Progress(int64_t done, int64_t total) override {
        RecordingSink::Progress(done, total);
        if (!lines.empty() && lines.back() == "Inflating: big.jaz") stop = 130;
    }
};

// The stop is looked at between the pieces of a streamed picture: the run ends inside it and
// its partial file goes. Held whole, the picture is written in one go and the stop ends the
// run at the next member.
TEST_P(LargePictures, StopInsideThePicture) {
    StopInsidePicture sink;
    r.options.stop = &sink.stop;
    PaqWriter().AddImage("big.jaz", SeveralPieces(), 9).Add("after.txt", "2").Save(r.archive);
    const bool streamed = GetParam().limit == 0;
    EXPECT_THROW(ExtractArchive(r.archive, r.dir.Path(), sink, r.options), EInterrupted);
    const Lines expected = streamed ? Lines{"set1.paq"} : Lines{"big.jaz.jpg", "set1.paq"};
    EXPECT_EQ(ListTree(r.dir.Path()), expected);
}

// Cuts the archive short when the picture's line comes, as another program might.
class CutAtPicture : public RecordingSink {
public:
    std::string archive;
    int64_t cutTo = 0;
    void Add(const std::string& line) override {
        RecordingSink::Add(line);
        if (line == "Inflating: big.jaz") std::filesystem::resize_file(archive, static_cast<uintmax_t>(cutTo));
    }
};

// A streamed picture is read in its turn: an archive cut short under the run by then fails it,
// as a whole picture fails when it is read, and no part of it stays.
class StreamedPicture : public Threading {};
INSTANTIATE_TEST_SUITE_P(, StreamedPicture, ::testing::Bool(), ThreadingName);

TEST_P(StreamedPicture, ArchiveCutUnderTheRunFailsThePicture) {
#ifdef _WIN32
    GTEST_SKIP() << "a run holds its archive without sharing: nothing else can cut it";
#endif
    ImageRun r;
    r.options.wholePictureLimit = 0;
    r.options.oneThread = OneThread();
    const PaqWriter paq = PaqWriter().Add("ok.txt", "1").AddImage("big.jaz", SeveralPieces(), 1);
    paq.Save(r.archive);
    CutAtPicture sink;
    sink.archive = r.archive;
    sink.cutTo = static_cast<int64_t>(paq.bytes().size()) / 2;
    try {
        ExtractArchive(r.archive, r.dir.Path(), sink, r.options);
        ADD_FAILURE() << "no error";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "The archive changed while it was being read");
        EXPECT_EQ(e.Member(), "big.jaz");
    }
    EXPECT_EQ(ListTree(r.dir.Path()), (Lines{"ok.txt", "set1.paq"}));
}

// An observer is handed every picture whole, so it keeps the whole route whatever the limit.
class PictureObserver : public TRunObserver {
public:
    void MemberWritten(const TMemberWritten& m) override {
        if (m.picture) pictures.emplace_back(reinterpret_cast<const char*>(m.picture->Memory()), size_t(m.picture->Size()));
    }
    std::vector<Bytes> pictures;
};

TEST_P(LargePictures, AnObserverIsHandedThePictureWhole) {
    PictureObserver observer;
    r.options.observer = &observer;
    r.Run(PaqWriter().AddImage("big.jaz", SeveralPieces(), 9));
    ASSERT_EQ(observer.pictures.size(), 1u);
    EXPECT_TRUE(observer.pictures[0] == SeveralPieces());
    EXPECT_TRUE(ReadFileBytes(r.dir / "big.jaz.jpg") == SeveralPieces());
}

// An observer that does without whole pictures: a picture too large to hold reaches it in
// pieces, as it is written (or inflated and dropped, for one passed over), and is then told
// as streamed, with no payload or picture; one held whole is handed over whole as before.
class StreamTakingObserver : public TRunObserver {
public:
    bool TakesStreamedPictures() const override { return true; }
    void PictureBytes(const uint8_t* data, size_t size) override {
        pieces.append(reinterpret_cast<const char*>(data), size);
    }
    void MemberWritten(const TMemberWritten& m) override {
        told.push_back({m.name, m.streamed, m.passedOver, m.payload != nullptr,
                        m.picture ? Bytes(reinterpret_cast<const char*>(m.picture->Memory()), size_t(m.picture->Size()))
                                  : pieces,
                        m.imageIgnored ? *m.imageIgnored : Bytes("(none)")});
        pieces.clear();
    }
    struct Told {
        std::string name;
        bool streamed, passedOver, payload;
        Bytes picture, ignored;
    };
    std::vector<Told> told;
    Bytes pieces;
};

TEST_P(LargePictures, AnObserverThatTakesStreamedPicturesSeesTheirBytes) {
    for (const bool passOver : {false, true}) {
        SCOPED_TRACE(passOver ? "passed over" : "written");
        ImageRun run;
        run.options = r.options;
        StreamTakingObserver observer;
        run.options.observer = &observer;
        if (passOver) {
            run.options.existing = TExisting::kSkip;
            WriteFileBytes(run.dir / "big.jaz.jpg", "there before");
        }
        run.Run(PaqWriter().Add("a.txt", "A").AddImage("big.jaz", SeveralPieces(), 9));
        const bool streamed = GetParam().limit == 0;
        ASSERT_EQ(observer.told.size(), 2u);
        EXPECT_FALSE(observer.told[0].streamed);
        const auto& big = observer.told[1];
        EXPECT_EQ(big.streamed, streamed);
        EXPECT_EQ(big.payload, !streamed);
        EXPECT_EQ(big.passedOver, passOver);
        EXPECT_TRUE(big.picture == SeveralPieces());
        EXPECT_EQ(big.ignored.size(), 5u);
        EXPECT_TRUE(ReadFileBytes(run.dir / "big.jaz.jpg") == (passOver ? Bytes("there before") : SeveralPieces()));
    }
}

// A damaged picture passed over still fails the run of an observer that takes streamed
// pictures: it is inflated all the same, on either route.
TEST_P(LargePictures, ADamagedPicturePassedOverFailsAnObserversRun) {
    Bytes damaged = JazMember(SeveralPieces(), 0);
    damaged[400000] = static_cast<char>(damaged[400000] ^ 0x44);
    StreamTakingObserver observer;
    r.options.observer = &observer;
    r.options.existing = TExisting::kSkip;
    WriteFileBytes(r.dir / "big.jaz.jpg", "there before");
    PaqWriter().Add("a.txt", "A").Add("big.jaz", damaged).Save(r.archive);
    try {
        ExtractArchive(r.archive, r.dir.Path(), r.sink, r.options);
        ADD_FAILURE() << "no error";
    } catch (const EDecompressionError& e) {
        EXPECT_EQ(e.Reason(), kChecksumMismatch);
        EXPECT_EQ(e.Member(), "big.jaz");
    }
    ASSERT_EQ(observer.told.size(), 1u);
    EXPECT_EQ(ReadFileBytes(r.dir / "big.jaz.jpg"), "there before");
}

}  // namespace
