// The mount's tree and reads, without FUSE: what it shows for each stored name, and the bytes
// it serves, against what an unpack writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>

#include "mount/MountIndex.h"
#include "mount/MountReader.h"
#include "paq/PaqReader.h"
#include "platform/Streams.h"
#include "support/TestSupport.h"

namespace {

// An archive saved to a file, its tree built and a reader over it.
struct Mounted {
    // Members are destroyed in reverse order of declaration, so the reader goes before the index
    // and the stream it was built over, and the folder goes after all three.
    TempDir dir;
    std::string path;
    std::unique_ptr<TFileStream> archive;
    TMountIndex index;
    std::unique_ptr<TMountReader> reader;
    std::vector<std::string> warnings, reports;

    // Saves, opens, indexes and then builds the reader, in that order, as each step needs the one
    // before. Both callbacks hold the address of this object, so it has to stay where it was made.
    explicit Mounted(const PaqWriter& paq, int64_t cacheBytes = TMountReader::kDefaultCacheBytes) {
        path = dir / "a.paq";
        paq.Save(path);
        archive = std::make_unique<TFileStream>(path, TFileMode::fmOpenRead);
        index.Build(*archive, [this](const std::string& line) { warnings.push_back(line); });
        reader = std::make_unique<TMountReader>(*archive, index, cacheBytes,
                                                [this](const std::string& line) { reports.push_back(line); });
    }

    // Every file of the tree as "/path" to its file index.
    std::vector<std::pair<std::string, int32_t>> Files() const {
        // Node 0 is the root. Its path is the empty string, so a file directly in it comes out as
        // "/name".
        std::vector<std::pair<std::string, int32_t>> out;
        Walk(0, "", out);
        return out;
    }
    // Goes depth first and keeps the order of each folder's children, so the result also shows the
    // order in which the index holds them.
    void Walk(uint32_t node, const std::string& path, std::vector<std::pair<std::string, int32_t>>& out) const {
        for (const uint32_t child : index.Nodes()[node].children) {
            const TMountNode& n = index.Nodes()[child];
            if (n.folder) {
                Walk(child, path + "/" + n.name, out);
            } else {
                out.emplace_back(path + "/" + n.name, n.file);
            }
        }
    }

    // Uses EXPECT because ASSERT cannot stand in a function that returns a value. A missing path
    // is therefore recorded as a failure and gives -1.
    int32_t FileAt(const std::string& p) const {
        const int64_t node = index.Find(p);
        EXPECT_GE(node, 0) << p;
        return node < 0 ? -1 : index.Nodes()[size_t(node)].file;
    }

    // The file read whole in pieces of `piece` bytes; "" with ok false on a failure.
    Bytes ReadAll(int32_t file, int64_t piece, bool* ok = nullptr) {
        Bytes out;
        std::vector<char> buffer(static_cast<size_t>(piece));
        for (;;) {
            // The bytes gathered so far are also the next offset. A file of 8 bytes read in pieces
            // of 3 gives 3, 3, 2 and then 0, which ends the loop.
            const int64_t n = reader->Read(file, buffer.data(), piece, int64_t(out.size()));
            if (n < 0) {
                // What was read before the failure is dropped, so a caller sees either the whole
                // file or nothing. ok is set on both ways out, and one variable can serve several
                // calls.
                if (ok) *ok = false;
                return Bytes();
            }
            if (n == 0) break;
            out.append(buffer.data(), size_t(n));
        }
        if (ok) *ok = true;
        return out;
    }
};

TEST(MountIndex, TreeIsWhatTheUnpackWrites) {
    PaqWriter paq;
    // The second argument is the member's content. The names try both separators, a dot element, a
    // leading separator, a byte outside ASCII, a repeated name and a picture.
    paq.Add("readme.txt", "top")
        .Add("maps\\town.txt", "town")
        .Add("maps\\deep\\cave.txt", "cave")
        .Add("maps/fwd.txt", "forward slash")
        .Add("a\\.\\b.txt", "dot element")
        .Add("\\lead.txt", "leading separator")
        .Add("caf\xe9.txt", "windows-1252")
        .Add("readme.txt", "later wins")
        .AddImage("gfx\\title.JAZ", "JPEGDATA");
    Mounted m(paq);
    const std::vector<std::pair<std::string, int32_t>> files = m.Files();
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.first);
    // The paths come in the order in which they first appeared, not sorted: readme.txt keeps its
    // first place although the later member supplies its bytes. The byte e9 becomes the UTF-8 pair
    // c3 a9, and a picture gets .jpg after its own ending.
    const std::vector<std::string> expected = {"/readme.txt", "/maps/town.txt", "/maps/deep/cave.txt",
                                               "/maps/fwd.txt", "/a/b.txt", "/lead.txt", "/caf\xc3\xa9.txt",
                                               "/gfx/title.JAZ.jpg"};
    EXPECT_EQ(paths, expected);
    // A repeated name is no reason for a warning; the later member simply takes the place of the
    // earlier one.
    EXPECT_TRUE(m.warnings.empty());
    EXPECT_EQ(m.ReadAll(m.FileAt("/readme.txt"), 7), "later wins");
    EXPECT_EQ(m.ReadAll(m.FileAt("/maps/deep/cave.txt"), 100), "cave");
    EXPECT_EQ(m.ReadAll(m.FileAt("/gfx/title.JAZ.jpg"), 3), "JPEGDATA");
    // The size shown is that of the picture as it is read, 8 bytes for JPEGDATA, and not the
    // length of the stored member.
    EXPECT_EQ(m.index.Files()[size_t(m.FileAt("/gfx/title.JAZ.jpg"))].size, 8);
    const TMountNode& maps = m.index.Nodes()[size_t(m.index.Find("/maps"))];
    EXPECT_TRUE(maps.folder);
    // Counts the folders directly inside, here only deep; town.txt and fwd.txt are not counted.
    EXPECT_EQ(maps.folders, 1u);
    EXPECT_EQ(m.index.Find("/missing"), -1);
    // Names looked up in their folder, as the kernel asks for them.
    const uint32_t mapsNode = uint32_t(m.index.Find("/maps"));
    EXPECT_EQ(m.index.Child(0, "maps"), int64_t(mapsNode));
    EXPECT_EQ(m.index.Child(0, "readme.txt"), m.index.Find("/readme.txt"));
    EXPECT_EQ(m.index.Child(mapsNode, "deep"), m.index.Find("/maps/deep"));
    EXPECT_EQ(m.index.Child(uint32_t(m.index.Find("/maps/deep")), "cave.txt"), m.index.Find("/maps/deep/cave.txt"));
    EXPECT_EQ(m.index.Child(mapsNode, "cave.txt"), -1);  // one level down only
    EXPECT_EQ(m.index.Child(0, "missing"), -1);
    EXPECT_EQ(m.index.Child(uint32_t(m.index.Find("/readme.txt")), "x"), -1);  // a file has no entries
}

TEST(MountIndex, LeavesOutWhatTheUnpackRefusesWithAWarning) {
    struct Case {
        Bytes name;
        const char* why;
    } const cases[] = {
        {"..\\up.txt", "leads outside the output folder"},
        {"a\\..\\..\\x", "leads outside the output folder"},
        {"", "its name is empty"},
        {"folder\\", "ends in a folder"},
        {"folder\\.", "ends in a folder"},
        {".", "ends in a folder"},
        {"ok.txt\\inner", "is a file"},   // ok.txt is a file already
        {"dir", "holds other members"},   // dir is a folder already
    };
    for (const Case& c : cases) {
        PaqWriter paq;
        // ok.txt and dir\x come first because the last two cases clash with them. after.txt comes
        // last to show that the index goes on past a refused name.
        paq.Add("ok.txt", "1").Add("dir\\x", "2").Add(c.name, "refused").Add("after.txt", "3");
        Mounted m(paq);
        // An ASSERT, as the next line reads the first warning.
        ASSERT_EQ(m.warnings.size(), 1u) << c.name;
        EXPECT_NE(m.warnings[0].find(c.why), std::string::npos) << m.warnings[0];
        // The three good members: ok.txt, dir/x and after.txt.
        EXPECT_EQ(m.Files().size(), 3u) << c.name;
        EXPECT_EQ(m.ReadAll(m.FileAt("/after.txt"), 10), "3");
    }
}

TEST(MountIndex, RefusesWhatIsNoArchiveAndKeepsWhatACutWalkFound) {
    {
        // A hundred bytes with no zero byte among them, so no name ends anywhere. Build is called
        // directly here, because the constructor of Mounted would throw before anything could be
        // checked.
        PaqWriter paq;
        paq.Raw(Bytes(100, 'x'));
        TempDir dir;
        paq.Save(dir / "x.paq");
        TFileStream archive(dir / "x.paq", TFileMode::fmOpenRead);
        TMountIndex index;
        EXPECT_THROW(index.Build(archive, [](const std::string&) {}), ENotPaqArchive);
    }
    // Cut inside the second entry's header: the first stays, with a warning.
    PaqWriter paq;
    // The 9 bytes are the name with its zero byte, which is 8, and one of the 4 length bytes. The
    // name is complete, so the warning can quote it.
    paq.Add("one.txt", "1").Raw(Bytes("two.txt\0\x05", 9));
    Mounted m(paq);
    EXPECT_EQ(m.Files().size(), 1u);
    ASSERT_EQ(m.warnings.size(), 1u);
    EXPECT_NE(m.warnings[0].find("two.txt"), std::string::npos);
}

TEST(MountReader, MembersThatCannotBeReadFailOnceEach) {
    const Bytes picture = PatternBytes(5000, 3);
    Bytes damaged = JazMember(picture);
    damaged[damaged.size() - 2] ^= 0x55;  // the checksum fails
    PaqWriter paq;
    // short.jaz states 9000 bytes but its stream gives only 4+5000. nolead.jaz states just the 4
    // of its lead-in, and tiny.jaz is smaller than an image header. cut.bin claims 1000 bytes and
    // has 9, so it has to come last: anything after it would count as its data.
    paq.Add("damaged.jaz", damaged)
        .Add("short.jaz", JazMemberOf(Bytes(5, 'h'), 9000, ZlibCompress(Bytes("LEAD", 4) + picture)))
        .Add("nolead.jaz", JazMemberOf(Bytes(5, 'h'), 4, ZlibCompress("LEAD")))
        .Add("tiny.jaz", "abc")
        .AddWithLength("cut.bin", 1000, "only this");
    Mounted m(paq);
    // These two can be found out only by inflating them, so they fail in Read. The three in the
    // next loop already fail in CanOpen.
    for (const char* name : {"/damaged.jaz.jpg", "/short.jaz.jpg"}) {
        const int32_t file = m.FileAt(name);
        bool ok = true;
        m.ReadAll(file, 4096, &ok);
        EXPECT_FALSE(ok) << name;
        m.ReadAll(file, 4096, &ok);  // again: no second report
    }
    for (const char* name : {"/nolead.jaz.jpg", "/tiny.jaz.jpg", "/cut.bin"}) {
        EXPECT_FALSE(m.reader->CanOpen(m.FileAt(name))) << name;
        EXPECT_FALSE(m.reader->CanOpen(m.FileAt(name))) << name;
    }
    // Five members and five reports, although each was tried twice. They stand in the order of the
    // calls above, which the indexes below rely on.
    ASSERT_EQ(m.reports.size(), 5u);
    EXPECT_NE(m.reports[0].find("damaged.jaz"), std::string::npos) << m.reports[0];
    EXPECT_NE(m.reports[1].find("short.jaz"), std::string::npos) << m.reports[1];
    EXPECT_NE(m.reports[1].find("before its stated size"), std::string::npos) << m.reports[1];
    EXPECT_NE(m.reports[4].find("ends inside member cut.bin"), std::string::npos) << m.reports[4];
}

TEST(MountReader, ReadersAtOnceGetOneReportPerFailingMember) {
    // A whole picture and a streamed one that fail, a member cut short, beside good ones.
    const Bytes picture = PatternBytes(40000, 4);
    Bytes damaged = JazMember(picture);
    damaged[damaged.size() - 2] ^= 0x55;
    PaqWriter paq;
    paq.Add("damaged.jaz", damaged)
        .Add("short.jaz", JazMemberOf(Bytes(5, 'h'), 90000, ZlibCompress(Bytes("LEAD", 4) + picture)))
        .AddImage("good.jaz", picture)
        .AddWithLength("cut.bin", 1000, "only this");
    // Set up by hand instead of with Mounted, whose callback adds to its list without a lock.
    TempDir dir;
    const std::string path = dir / "a.paq";
    paq.Save(path);
    TFileStream archive(path, TFileMode::fmOpenRead);
    TMountIndex index;
    index.Build(archive, [](const std::string&) {});
    // Guards reports, since the reader calls back on whichever thread met the failure.
    std::mutex lock;
    std::vector<std::string> reports;
    // 64 KiB of cache: short.jaz states more than a quarter of it and is streamed.
    TMountReader reader(archive, index, 64 << 10, [&](const std::string& line) {
        const std::lock_guard<std::mutex> held(lock);
        reports.push_back(line);
    });
    // Find gives -1 for a missing path, and that is used as an index unchecked here, so the names
    // must exist in the archive above.
    const auto fileOf = [&](const char* p) { return index.Nodes()[size_t(index.Find(p))].file; };
    const int32_t files[] = {fileOf("/damaged.jaz.jpg"), fileOf("/short.jaz.jpg"), fileOf("/cut.bin"),
                             fileOf("/good.jaz.jpg")};
    std::vector<std::thread> readers;
    // One counter for each thread, so the threads write to separate elements and need no lock.
    std::vector<int> goodReads(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it. Everything else is shared
        // by reference and outlives the threads, which are joined below.
        readers.emplace_back([&, t] {
            // Larger than the picture's 40000 bytes, so that one read can return it whole.
            std::vector<char> buffer(50000);
            for (int round = 0; round < 20; ++round) {
                for (const int32_t file : files) {
                    // cut.bin is opened in even rounds and read in odd ones, so both ways of
                    // failing compete for its single report.
                    if (file == files[2] && round % 2 == 0) {
                        reader.CanOpen(file);
                        continue;
                    }
                    const int64_t n = reader.Read(file, buffer.data(), int64_t(buffer.size()), 0);
                    if (file == files[3] && n == int64_t(picture.size()) &&
                        Bytes(buffer.data(), size_t(n)) == picture) {
                        ++goodReads[size_t(t)];
                    }
                }
            }
        });
    }
    // Joined before the checks, which then read goodReads and reports without the lock.
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(goodReads, std::vector<int>(8, 20));
    ASSERT_EQ(reports.size(), 3u);
    for (const char* name : {"damaged.jaz", "short.jaz", "cut.bin"}) {
        // Three reports in all could still be two for one member and none for another, so each
        // name is counted by itself.
        EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                                [&](const std::string& r) { return r.find(name) != std::string::npos; }),
                  1)
            << name;
    }
}

TEST(MountReader, LargePicturesAreServedInBoundedPiecesAtAnyOffset) {
    // A cache of 64 KiB: pictures above 16 KiB are inflated in pieces.
    const int64_t cache = 64 << 10;
    const Bytes big = PatternBytes(300000, 7), small = PatternBytes(9000, 8);
    Bytes damagedBig = JazMember(big);
    damagedBig[damagedBig.size() - 1] ^= 1;
    PaqWriter paq;
    paq.AddImage("big.jaz", big).AddImage("small.jaz", small).Add("bad.jaz", damagedBig);
    Mounted m(paq, cache);
    const int32_t bigFile = m.FileAt("/big.jaz.jpg"), smallFile = m.FileAt("/small.jaz.jpg");
    EXPECT_EQ(m.ReadAll(bigFile, 65536), big);
    EXPECT_LE(m.reader->CachedBytes(), cache);
    // A fixed seed gives the same offsets and counts on each run, so a failure can be repeated.
    std::mt19937 random(1);
    std::vector<char> buffer(70000);
    for (int i = 0; i < 200; ++i) {
        const bool isBig = random() % 2;
        const Bytes& want = isBig ? big : small;
        const int64_t offset = random() % want.size();
        // From 1 to 70000 bytes, so some reads ask for more than the whole cache holds or run past
        // the end of the picture.
        const int64_t count = 1 + random() % buffer.size();
        const int64_t n = m.reader->Read(isBig ? bigFile : smallFile, buffer.data(), count, offset);
        // A read may fall short only at the end of the picture: 5000 bytes asked of small at
        // offset 8000 give 1000.
        ASSERT_EQ(n, std::min<int64_t>(count, int64_t(want.size()) - offset));
        ASSERT_EQ(Bytes(buffer.data(), size_t(n)), want.substr(size_t(offset), size_t(n))) << offset;
        ASSERT_LE(m.reader->CachedBytes(), cache);
    }
    // Its last bytes only after the checksum: the damaged stream's first pieces come, its end fails.
    const int32_t bad = m.FileAt("/bad.jaz.jpg");
    EXPECT_GT(m.reader->Read(bad, buffer.data(), 1000, 0), 0);
    // The range holds the last byte, so the answer is -1 for all of it, not a shorter read.
    EXPECT_EQ(m.reader->Read(bad, buffer.data(), 1000, int64_t(big.size()) - 1000), -1);
    EXPECT_TRUE(m.reports.size() == 1 && m.reports[0].find("bad.jaz") != std::string::npos);
}

TEST(MountReader, APictureReadInOrderToItsEndGoesFromTheCache) {
    const Bytes one = PatternBytes(30000, 1), two = PatternBytes(30000, 2);
    PaqWriter paq;
    paq.AddImage("one.jaz", one).AddImage("two.jaz", two);
    Mounted m(paq);
    const int32_t a = m.FileAt("/one.jaz.jpg"), b = m.FileAt("/two.jaz.jpg");
    // In order from the start, as a copy reads: held until its last byte has been served.
    std::vector<char> buffer(30000);
    // Only 20000 bytes are asked for, yet the next line expects the whole picture of 30000 to be
    // held.
    ASSERT_EQ(m.reader->Read(a, buffer.data(), 20000, 0), 20000);
    EXPECT_GE(m.reader->CachedBytes(), 30000);
    // Asks for 20000 where 10000 are left. The answer stops at the picture's end, which is also
    // the end of the buffer.
    ASSERT_EQ(m.reader->Read(a, buffer.data() + 20000, 20000, 20000), 10000);
    EXPECT_EQ(Bytes(buffer.data(), buffer.size()), one);
    EXPECT_EQ(m.reader->CachedBytes(), 0);
    // Out of order, or only in part: kept for the reads to come.
    ASSERT_EQ(m.reader->Read(b, buffer.data(), 10000, 20000), 10000);
    // With this read each byte of two.jaz has been served, but the end came first, so the picture
    // stays in the cache.
    ASSERT_EQ(m.reader->Read(b, buffer.data(), 20000, 0), 20000);
    EXPECT_GE(m.reader->CachedBytes(), 30000);
    // Read whole again, it comes back the same.
    EXPECT_EQ(m.ReadAll(a, 7000), one);
    EXPECT_EQ(m.ReadAll(b, 4096), two);
    EXPECT_TRUE(m.reports.empty());
}

TEST(MountReader, AnArchiveThatShrinksUnderTheMountFailsItsReads) {
    PaqWriter paq;
    paq.Add("a.bin", PatternBytes(10000, 1)).AddImage("p.jaz", PatternBytes(10000, 2));
    Mounted m(paq);
    // Done after the index is built, so its sizes still describe the longer file. 100 bytes end
    // inside the data of a.bin, and p.jaz lies wholly past the new end.
    ASSERT_EQ(::truncate(m.path.c_str(), 100), 0);
    bool ok = true;
    m.ReadAll(m.FileAt("/a.bin"), 4096, &ok);
    EXPECT_FALSE(ok);
    m.ReadAll(m.FileAt("/p.jaz.jpg"), 4096, &ok);
    EXPECT_FALSE(ok);
    // One for each member, though both fail for the same reason.
    ASSERT_EQ(m.reports.size(), 2u);
    EXPECT_NE(m.reports[0].find("changed"), std::string::npos) << m.reports[0];
}

}  // namespace
