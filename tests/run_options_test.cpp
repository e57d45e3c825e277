// A run's options: members passed over unread, member bytes to a stream instead of files.
#include <gtest/gtest.h>

#include "extract/Extraction.h"
#include "platform/Errors.h"
#include "platform/Streams.h"
#include "support/ExtractionRun.h"
#include "support/TestSupport.h"

namespace {

using Lines = std::vector<std::string>;

// A write-only stream that keeps what it is given.
class StringStream : public TStream {
public:
    Bytes data;
    int64_t Read(void*, int64_t) override { return 0; }
    // A count of zero or less appends nothing and returns 0; without the check, a negative count
    // would turn into a huge size_t in the append.
    int64_t Write(const void* buffer, int64_t count) override {
        if (count > 0) data.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
        return count > 0 ? count : 0;
    }
    // Offset and origin are ignored: writes only append, so the position is the end of the data
    // wherever a caller asks to go.
    int64_t Seek(int64_t, TSeekOrigin) override { return static_cast<int64_t>(data.size()); }
};

// Damaged image data: any run that reads it fails.
const Bytes kDamaged = Bytes(5, 'h') + Le32(100) + "not zlib";

TEST(RunOptions, MembersNotTakenArePassedOverUnread) {
    ExtractionRun f;
    std::vector<std::string> asked, done;
    // Records the name before deciding, so asked also holds the refused members. Names arrive as
    // stored, with the backslash.
    f.options.take = [&](const TMemberInfo& m) {
        asked.push_back(m.name);
        return m.name != "bad.jaz" && m.name != "skip\\x.txt";
    };
    f.options.done = [&](const TMemberInfo& m) { done.push_back(m.name); };
    const TRunTotals totals = f.Run(PaqWriter()
                                        .Add("a.txt", "A")
                                        .Add("bad.jaz", kDamaged)
                                        .Add("skip\\x.txt", PatternBytes(70000))
                                        .Add("p.jaz", JazMember("PIC")));
    // Refused members get no status line and count in neither summary: four in the archive, two
    // inflated, and one of the two images converted.
    EXPECT_EQ(f.sink.lines, f.Expect({"a.txt", "p.jaz"}, "Done! 2 files inflated", "1 jaz files converted"));
    EXPECT_EQ(totals.members, 2u);
    EXPECT_EQ(asked, (Lines{"a.txt", "bad.jaz", "skip\\x.txt", "p.jaz"}));
    EXPECT_EQ(done, (Lines{"a.txt", "p.jaz"}));
    EXPECT_EQ(ListTree(f.dir.Path()), (Lines{"a.txt", "p.jaz.jpg", "set1.paq"}));  // no folder "skip"
}

TEST(RunOptions, AMemberPassedOverMustStillLieInTheArchive) {
    ExtractionRun f;
    f.options.take = [](const TMemberInfo& m) { return m.name == "a.txt"; };
    // b.txt claims 10 bytes but only 1 follows. Its content is not wanted, yet the run must still
    // notice that the archive is too short.
    EXPECT_EQ(f.Fail<EReadError>(PaqWriter().Add("a.txt", "A").AddWithLength("b.txt", 10, "B")),
              "The archive ends inside member \"b.txt\"");
    EXPECT_EQ(f.sink.lines, f.Expect({"a.txt"}));
}

TEST(RunOptions, ATargetStreamGetsEveryMembersBytesAndNothingIsMade) {
    ExtractionRun f;
    StringStream target;
    // The options hold only a pointer, so the stream has to outlive the run.
    f.options.target = &target;
    const Bytes big = PatternBytes(100000);
    // a\b\c.txt would need a folder a that does not exist: with a target no folder is made.
    const TRunTotals totals = f.Run(
        PaqWriter().Add("a\\b\\c.txt", "C").Add("pics\\p.jaz", JazMember("PICTURE")).Add("big", big).Add("e", ""));
    // Contents follow each other in archive order with nothing between them, the image in its
    // converted form: 1 + 7 + 100000 bytes, and none from the empty e, which still counts as a
    // member.
    EXPECT_EQ(target.data, "CPICTURE" + big);
    EXPECT_EQ(totals.members, 4u);
    EXPECT_EQ(totals.images, 1u);
    EXPECT_EQ(f.sink.lines, f.Expect({"a\\b\\c.txt", "pics\\p.jaz", "big", "e"}, "Done! 4 files inflated",
                                     "1 jaz files converted"));
    EXPECT_EQ(ListTree(f.dir.Path()), Lines{"set1.paq"});
}

TEST(RunOptions, ATargetStreamStillRefusesNamesAndFaults) {
    struct Case {
        PaqWriter paq;
        const char* message;
    };
    // Each archive starts with a good member, so the K in the target shows that the run got as far
    // as the bad one. Nothing of the bad member may follow it, not even the two bytes that "cut"
    // does have.
    const Case cases[] = {
        {PaqWriter().Add("ok", "K").Add("..\\x", "X"), "Refused to extract member \"..\\x\": its name leads outside the output folder"},
        {PaqWriter().Add("ok", "K").Add("p.jaz", kDamaged), "error"},
        {PaqWriter().Add("ok", "K").AddWithLength("cut", 5, "CU"), "The archive ends inside member \"cut\""},
    };
    for (const Case& c : cases) {
        ExtractionRun f;
        StringStream target;
        f.options.target = &target;
        EXPECT_EQ(f.Fail<Exception>(c.paq), c.message);
        EXPECT_EQ(target.data, "K");
        EXPECT_EQ(ListTree(f.dir.Path()), Lines{"set1.paq"});
    }
}

TEST(ListArchive, ImageMembersStateTheirSize) {
    TempDir dir;
    PaqWriter()
        .Add("a.txt", "A")
        .Add("p.jaz", JazMember("PICTURE"))
        .Add("short.jaz", "12345678")
        .Save(dir / "set.paq");
    std::vector<int64_t> stated;
    ListArchive(dir / "set.paq", [&](const TMemberInfo& m) { stated.push_back(m.statedSize); });
    // Results are in archive order. -1 means no stated size: a.txt is no image, and the 8 bytes of
    // short.jaz are too few to state one despite its name.
    EXPECT_EQ(stated, (std::vector<int64_t>{-1, 11, -1}));
}

}  // namespace
