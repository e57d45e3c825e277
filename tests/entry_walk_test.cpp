// The entry walk over archives built by hand: where each entry lies, a picture's header read
// with its entry header, what the walk passes over, and archives cut or shrunk.
#include <gtest/gtest.h>

#include <vector>

#include "paq/EntryWalk.h"
#include "platform/Errors.h"
#include "platform/Streams.h"
#include "support/TestSupport.h"

namespace {

// A stream over bytes that counts its reads, and may say it is larger than it is (as an
// archive that shrank after its size was taken).
class CountingStream final : public TStream {
public:
    explicit CountingStream(const Bytes& bytes, int64_t missing = 0) : missing_(missing) {
        bytes_.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        bytes_.SetPosition(0);
    }
    int64_t Read(void* buffer, int64_t count) override {
        ++reads;
        return bytes_.Read(buffer, count);
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return bytes_.Seek(offset, origin); }
    int64_t Size() override { return bytes_.Size() + missing_; }
    int reads = 0;

private:
    TMemoryStream bytes_;
    int64_t missing_;
};

struct Walked {
    std::vector<TPaqEntry> entries;
    std::string error;
    int64_t unframed = 0, firstUnframed = -1;
    uint64_t found = 0;
    int reads = 0;
};

Walked Walk(const Bytes& archive, int64_t missing = 0) {
    CountingStream stream(archive, missing);
    TEntryWalk walk(stream);
    Walked w;
    try {
        TPaqEntry entry;
        while (walk.Next(entry)) w.entries.push_back(entry);
    } catch (const EReadError& e) {
        w.error = e.Message();
    }
    w.unframed = walk.UnframedBytes();
    w.firstUnframed = walk.FirstUnframed();
    w.found = walk.Entries();
    w.reads = stream.reads;
    return w;
}

TEST(EntryWalk, EntriesWithWhereTheyLie) {
    const Bytes picture = JazMemberOf("12345", 77, "zlib");
    const Walked w = Walk(PaqWriter().Add("a.txt", "AAA").Add("", "").Add("p.JAZ", picture).bytes());
    ASSERT_EQ(w.error, "");
    ASSERT_EQ(w.entries.size(), 3u);
    const TPaqEntry& a = w.entries[0];
    EXPECT_EQ(a.name, "a.txt");
    EXPECT_EQ(a.length, 3u);
    EXPECT_EQ(a.entryStart, 4);
    EXPECT_EQ(a.dataStart, 4 + 5 + 5);
    EXPECT_TRUE(a.whole);
    EXPECT_FALSE(a.image);
    EXPECT_FALSE(a.hasImageHeader);
    const TPaqEntry& empty = w.entries[1];
    EXPECT_EQ(empty.name, "");
    EXPECT_EQ(empty.entryStart, a.DataEnd());
    EXPECT_EQ(empty.dataStart, empty.entryStart + 5);
    const TPaqEntry& p = w.entries[2];
    EXPECT_TRUE(p.image);
    ASSERT_TRUE(p.hasImageHeader);
    EXPECT_EQ(p.ignored, "12345");
    EXPECT_EQ(p.statedSize, 77u);
    EXPECT_EQ(p.PayloadStart(), p.dataStart + 9);
    EXPECT_EQ(p.PayloadSize(), 4);
    EXPECT_EQ(w.found, 3u);
    EXPECT_EQ(w.unframed, 0);
    EXPECT_EQ(w.firstUnframed, -1);
    // One read per entry: the picture's header came with its entry header.
    EXPECT_EQ(w.reads, 3);
}

// A picture's header after a name of any length, read with its entry header; a picture too
// short to hold one, or cut short by the archive's end, has none.
TEST(EntryWalk, PictureHeaders) {
    for (const size_t n : {5u, 27u, 28u, 31u}) {
        const Bytes name = Bytes(n - 4, 'x') + ".jaz";
        const Walked w = Walk(PaqWriter().Add(name, JazMemberOf("hhhhh", 1234, "payload")).bytes());
        ASSERT_EQ(w.entries.size(), 1u) << n;
        EXPECT_TRUE(w.entries[0].hasImageHeader) << n;
        EXPECT_EQ(w.entries[0].statedSize, 1234u) << n;
        EXPECT_EQ(w.entries[0].ignored, "hhhhh") << n;
        EXPECT_EQ(w.reads, 1) << n;  // the header came with its entry's
    }
    const Walked shortOne = Walk(PaqWriter().Add("s.jaz", "abc").Add("b.txt", Bytes(20, 'b')).bytes());
    ASSERT_EQ(shortOne.entries.size(), 2u);
    EXPECT_TRUE(shortOne.entries[0].image);
    EXPECT_FALSE(shortOne.entries[0].hasImageHeader);
    const Walked cut = Walk(PaqWriter().AddWithLength("c.jaz", 100, "hhhhh").bytes());
    ASSERT_EQ(cut.entries.size(), 1u);
    EXPECT_FALSE(cut.entries[0].whole);
    EXPECT_FALSE(cut.entries[0].hasImageHeader);
}

// Header windows without a terminator are passed over 32 bytes at a time and counted.
TEST(EntryWalk, WindowsWithoutATerminatorArePassedOver) {
    const Walked w = Walk(PaqWriter().Raw(Bytes(70, 'z')).Add("a.txt", "A").bytes());
    ASSERT_EQ(w.error, "");
    ASSERT_EQ(w.entries.size(), 1u);
    // Two whole windows, then the third finds a name of 6 bytes.
    EXPECT_EQ(w.unframed, 64);
    EXPECT_EQ(w.firstUnframed, 4);
    EXPECT_EQ(w.entries[0].entryStart, 68);
    EXPECT_EQ(w.entries[0].name, Bytes(6, 'z') + "a.txt");
    const Walked tail = Walk(PaqWriter().Add("a.txt", "A").Raw("trailer").bytes());
    EXPECT_EQ(tail.entries.size(), 1u);
    EXPECT_EQ(tail.unframed, 7);
    EXPECT_EQ(tail.found, 1u);
}

TEST(EntryWalk, CutAndShrunkArchives) {
    struct Case {
        const char* label;
        Bytes archive;
        int64_t missing;
        std::string error;
        size_t entries;
    };
    const Case cases[] = {
        {"ends inside the entry length", PaqWriter().Add("a.txt", "A").Raw(Bytes("b.txt\0\x01\0", 8)).bytes(), 0,
         "The archive ends inside member \"b.txt\"", 1},
        {"ends after the terminator", PaqWriter().Raw(Bytes("b.txt\0", 6)).bytes(), 0,
         "The archive ends inside member \"b.txt\"", 0},
        {"data cut short", PaqWriter().AddWithLength("a.txt", 10, "AB").bytes(), 0, "", 1},
        {"shrank before a header", PaqWriter().Add("a.txt", "A").bytes(), 1000,
         "The archive changed while it was being read", 0},
        {"shrank inside the preamble", Bytes("PAQ\x01", 4), 1000, "The archive changed while it was being read", 0},
        {"shrank inside a window", Bytes("PAQ\x01xyz", 7), 1000, "The archive changed while it was being read", 0},
    };
    for (const Case& c : cases) {
        const Walked w = Walk(c.archive, c.missing);
        EXPECT_EQ(w.error, c.error) << c.label;
        EXPECT_EQ(w.entries.size(), c.entries) << c.label;
    }
    EXPECT_FALSE(Walk(PaqWriter().AddWithLength("a.txt", 10, "AB").bytes()).entries[0].whole);
}

// An entry read where a listing found it, and a payload read whole or found missing.
TEST(EntryWalk, EntryAtAndPayload) {
    const Bytes archive = PaqWriter().Add("a.txt", "A").Add("p.jaz", JazMemberOf("hhhhh", 9, "stream")).bytes();
    CountingStream stream(archive);
    TEntryWalk walk(stream);
    TPaqEntry entry;
    ASSERT_TRUE(walk.EntryAt(4 + 10 + 1, entry));
    EXPECT_EQ(entry.name, "p.jaz");
    EXPECT_EQ(entry.statedSize, 9u);
    TMemoryStream payload;
    walk.ReadPayload(entry, payload);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(payload.Memory()), static_cast<size_t>(payload.Size())), "stream");
    EXPECT_EQ(payload.Position(), 0);
    EXPECT_FALSE(walk.EntryAt(5, entry) && entry.name == "p.jaz");

    // A picture whose bytes stop short of the size taken at the start: the archive changed.
    CountingStream shrunk(PaqWriter().AddWithLength("p.jaz", 79, JazMemberOf("hhhhh", 9, Bytes(60, 's'))).bytes(), 10);
    TEntryWalk cut(shrunk);
    ASSERT_TRUE(cut.EntryAt(4, entry));
    EXPECT_TRUE(entry.whole);
    try {
        cut.ReadPayload(entry, payload);
        ADD_FAILURE() << "read a payload that is not there";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "The archive changed while it was being read");
    }
}

}  // namespace
