// Packing runs and round trips. Archives to rebuild come from the test writer
// (tests/support), never from the packer itself.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <atomic>
#include <cstdio>
#include <functional>
#include <new>
#include <thread>
#include <tuple>

#include "extract/Extraction.h"
#include "manifest/Manifest.h"
#include "pack/ManifestRecorder.h"
#include "paq/EntryWalk.h"
#include "pack/Packing.h"
#include "platform/BackgroundJob.h"
#include "platform/FileSystem.h"
#include "platform/OrderedWorkers.h"
#include "platform/FileTree.h"
#include "support/TestSupport.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// A picture-like blob: a JPEG start, then compressible and noisy stretches.
Bytes Picture(size_t size, uint32_t seed) {
    Bytes out("\xff\xd8\xff\xe0", 4);
    const Bytes noise = PatternBytes(size, seed);
    for (size_t i = 0; out.size() < size; i += 97) out += Bytes(40, char('A' + seed % 26)) + noise.substr(i % size, 57);
    out.resize(size);
    return out;
}

Bytes Stored(const Bytes& name) { return NativeName(name); }

// A manifest's text without the files' times (and the end line, whose checksum covers them).
Bytes WithoutTimes(Bytes text) {
    for (size_t at; (at = text.find(" mtime=")) != Bytes::npos;) text.erase(at, text.find_first_of(" \n", at + 1) - at);
    return text.substr(0, text.rfind("end crc="));
}

class Pack : public ::testing::Test {
public:
    TempDir dir;
    RecordingSink sink;
    std::string tree = dir / "tree/";
    std::string archive = dir / "out.paq";
    std::string manifest = dir / "m.txt";

    void SetUp() override { fs::create_directories(tree); }

    // A file under the tree; rel uses '/' and native names.
    void Put(const std::string& rel, const Bytes& bytes) {
        const std::string path = dir / ("tree/" + rel);
        fs::create_directories(fs::u8path(path).parent_path());  // paths are UTF-8
        WriteFileBytes(path, bytes);
    }

    // Options of later packs, beside what PackTree is given.
    std::string original;
    bool checksum = false;
    std::function<bool(const std::string&)> exclude;
    const std::atomic<int>* stop = nullptr;
    std::vector<std::string> warnings;  // "MEMBER: WHAT"
    std::vector<TPackedMember> told;    // what each pack told of its members, one after another

    TPackTotals PackTree(const std::vector<std::string>& paths = {}, const std::string& withManifest = "",
                         int level = -1) {
        TPackOptions o;
        o.archive = archive;
        o.folder = tree;
        o.paths = paths;
        o.manifest = withManifest;
        o.level = level;
        o.original = original;
        o.checksum = checksum;
        o.exclude = exclude;
        o.stop = stop;
        o.warn = [this](const std::string& member, const std::string& what) { warnings.push_back(member + ": " + what); };
        o.done = [this](const TPackedMember& member) { told.push_back(member); };
        return PackArchive(o, sink);
    }

    // The files a pack of the tree refuses, in the order it names them, and its message; a
    // pack that refuses nothing is a failure.
    std::vector<std::string> RefusedFiles(std::string* message = nullptr) {
        try {
            PackTree();
            ADD_FAILURE() << "no error";
        } catch (const ENamesRefused& e) {
            std::vector<std::string> files;
            for (const EPackError& each : e.Each()) files.push_back(each.Member());
            if (message) *message = e.Message();
            return files;
        }
        return {};
    }

    // Edits the manifest's text (without its end line) and seals it again with a checksum
    // that matches, as someone who knows the format would.
    void EditManifest(const std::function<void(Bytes&)>& edit) {
        Bytes text = ReadFileBytes(manifest);
        text.erase(text.rfind("end crc="));
        edit(text);
        char end[32];
        std::snprintf(end, sizeof end, "end crc=%08lx\n",
                      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
        WriteFileBytes(manifest, text + end);
    }
    // Renames a member in the manifest, keeping its archive size in step with the name (to as
    // the manifest writes it: %XX for a byte such as a space).
    void RenameInManifest(const Bytes& from, const Bytes& to) {
        EditManifest([&](Bytes& text) {
            text.replace(text.find("name=" + from + " "), from.size() + 6, "name=" + to + " ");
            const size_t at = text.find("archive size=") + 13;
            const size_t end = text.find(' ', at);
            const size_t stored = to.size() - 2 * size_t(std::count(to.begin(), to.end(), '%'));
            const uint64_t size = std::stoull(text.substr(at, end - at)) + stored - from.size();
            text.replace(at, end - at, std::to_string(size));
        });
    }

    // Unpacks bytes (saved as in.paq) into the tree, with a manifest.
    void UnpackWithManifest(const Bytes& paq, const TSearchOptions& options = {}) {
        WriteFileBytes(dir / "in.paq", paq);
        UnpackSaved(options);
    }
    // What unpacks with a manifest do with a member whose file exists.
    TExisting existing = TExisting::kReplace;
    // Called between an unpack's run and its manifest's writing.
    std::function<void()> afterRun;
    // The route of the unpacks' pictures (0: every picture streamed) and their threads.
    int64_t wholePictureLimit = kWholePictureLimit;
    bool oneThread = false;

    // Unpacks in.paq as it is; returns the most bytes the settings searches held at once.
    size_t UnpackSaved(const TSearchOptions& options = {}) {
        const std::string in = dir / "in.paq";
        TManifestRecorder recorder(manifest, options);
        TRunOptions run;
        run.observer = &recorder;
        run.existing = existing;
        run.wholePictureLimit = wholePictureLimit;
        run.oneThread = oneThread;
        ExtractArchive(in, tree, sink, run);
        if (afterRun) afterRun();
        recorder.Finish(in, tree);
        return recorder.PeakPendingBytes();
    }

    Bytes RoundTrip(const Bytes& paq) {
        UnpackWithManifest(paq);
        PackTree({}, manifest);
        return ReadFileBytes(archive);
    }

    // Only the expected files stay in the test's folder: nothing half-written, no temporaries.
    void ExpectTopLevel(const std::vector<std::string>& names) {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir.Path())) found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        std::vector<std::string> expected = names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected);
    }
};

// ---- packing without a manifest ----

TEST_F(Pack, SortedStoredNamesPreambleAndNewImages) {
    const Bytes picture = Picture(70000, 3);
    Put("b.txt", "bee");
    Put("a/c.txt", "sea");
    Put("Z.txt", "zed");
    Put("empty.txt", "");
    Put("gfx/T.JAZ.jpg", picture);
    const TPackTotals totals = PackTree();
    EXPECT_EQ(totals.members, 5u);
    EXPECT_EQ(totals.pictures, 1u);

    const Bytes image = Bytes(5, '\0') + Le32(uint32_t(picture.size() + 4)) + ZlibCompress(Bytes(4, '\0') + picture, 6);
    const Bytes expected = PaqWriter(Bytes("PAQ\x01", 4))
                               .Add("Z.txt", "zed")
                               .Add("a\\c.txt", "sea")
                               .Add("b.txt", "bee")
                               .Add("empty.txt", "")
                               .Add("gfx\\T.JAZ", image)
                               .bytes();
    EXPECT_EQ(ReadFileBytes(archive), expected);
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Creating paq file: out.paq", "Packing from: " + tree,
                                                    "Packing: Z.txt", "Packing: a\\c.txt", "Packing: b.txt",
                                                    "Packing: empty.txt", "Packing: gfx\\T.JAZ", "Done! 5 files packed",
                                                    "1 jaz files packed"}));
}

TEST_F(Pack, LevelOfNewPictures) {
    const Bytes picture = Picture(50000, 5);
    Put("p.jaz.jpg", picture);
    for (int level : {-1, 0, 1, 9}) {
        PackTree({}, "", level);
        const Bytes stream = ZlibCompress(Bytes(4, '\0') + picture, level < 0 ? 6 : level);
        EXPECT_EQ(ReadFileBytes(archive).substr(4 + 6 + 4 + 9), stream) << level;
    }
}

// Packing, then unpacking, gives back the same files, Windows-1252 names included.
TEST_F(Pack, UnpacksToTheSameFiles) {
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"readme.txt", "hello"},
        {Stored("M\xe4rchen.txt"), "once upon a time"},
        {Stored("caf\xe9/cr\xe8me \x80.txt"), PatternBytes(100000)},
        {"gfx/title.jaz.jpg", Picture(30000, 9)},
        {"gfx/big.txt", PatternBytes(300000, 4)}};
    for (const auto& [name, bytes] : files) Put(name, bytes);
    PackTree();
    TempDir out;
    ExtractArchive(archive, out.Path(), sink);
    EXPECT_EQ(ListTree(out.Path()), ListTree(tree));
    for (const auto& [name, bytes] : files) EXPECT_EQ(ReadFileBytes(out / name), bytes) << name;
}

TEST_F(Pack, OnlyTheGivenPathsAndNeverTheArchiveItself) {
    Put("keep/a.txt", "a");
    Put("keep/b.txt", "b");
    Put("skip/c.txt", "c");
    Put("one.txt", "1");
    archive = dir / "tree/out.paq";
    PackTree({"keep", "one.txt"});
    EXPECT_EQ(ReadFileBytes(archive),
              PaqWriter(Bytes("PAQ\x01", 4)).Add("keep\\a.txt", "a").Add("keep\\b.txt", "b").Add("one.txt", "1").bytes());
    // Packing the whole tree again skips the archive lying in it.
    PackTree();
    EXPECT_EQ(sink.lines.end()[-2], "Done! 4 files packed");
}

struct Refusal {
    const char* what;
    std::function<void(Pack&)> setUp;
    std::vector<std::string> paths;
    const char* message;  // part of the error's message
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.what; }

class PackRefusals : public Pack, public ::testing::WithParamInterface<Refusal> {};

// Each refusal names what is at fault and leaves the old archive as it was, with nothing
// else written.
TEST_P(PackRefusals, NameTheFileAndLeaveNothing) {
    const Refusal& r = GetParam();
    WriteFileBytes(archive, "OLD");
    Put("fine.txt", "fine");
    r.setUp(*this);
    try {
        PackTree(r.paths);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find(r.message), std::string::npos) << e.Message();
    }
    EXPECT_EQ(ReadFileBytes(archive), "OLD");
    DeleteFileAt(dir / "outside.txt");
    ExpectTopLevel({"out.paq", "tree"});
}

const Refusal kRefusals[] = {
    {"name of 32 bytes", [](Pack& p) { p.Put("abcdefghijklmnopqrstuvwxyz12.txt", "x"); }, {},
     "abcdefghijklmnopqrstuvwxyz12.txt"},
    {"picture name too long", [](Pack& p) { p.Put("abcdefghijklmnopqrstuvwxyz12.jaz.jpg", "x"); }, {}, "31"},
    {"a plain file read as an image", [](Pack& p) { p.Put("x.JAZ", "x"); }, {}, "x.JAZ"},
#ifndef _WIN32
    {"a character without a Windows-1252 byte", [](Pack& p) { p.Put("\xe6\x97\xa5.txt", "x"); }, {}, "\xe6\x97\xa5.txt"},
#endif
    {"a path outside the folder", [](Pack& p) { WriteFileBytes(p.dir / "outside.txt", "x"); }, {"../outside.txt"},
     "../outside.txt"},
    {"a path that is not there", [](Pack&) {}, {"missing.txt"}, "missing.txt"},
#ifndef _WIN32
    // A link is never followed: neither one met in the folder nor one on a path given.
    {"a link to a folder outside",
     [](Pack& p) { fs::create_directory_symlink(p.dir.Path(), p.dir / "tree/lnkdir"); }, {},
     "lnkdir: cannot be packed: it is a link to a folder"},
    {"a link to a file inside", [](Pack& p) { fs::create_symlink("fine.txt", p.dir / "tree/lnk.txt"); }, {},
     "lnk.txt: cannot be packed: it is a link,"},
    {"a link that leads nowhere", [](Pack& p) { fs::create_symlink("gone", p.dir / "tree/lnk.txt"); }, {},
     "lnk.txt: cannot be packed: it is a link,"},
    {"a link given as a path",
     [](Pack& p) { fs::create_directory_symlink(p.dir.Path(), p.dir / "tree/lnkdir"); }, {"lnkdir"},
     "lnkdir: cannot be packed: it is a link to a folder"},
    {"a path given through a link",
     [](Pack& p) {
         WriteFileBytes(p.dir / "outside.txt", "secret");
         fs::create_directory_symlink(p.dir.Path(), p.dir / "tree/lnkdir");
     },
     {"lnkdir/outside.txt"}, "lnkdir/outside.txt: cannot be packed: its path passes through a link in the folder"},
    {"a pipe", [](Pack& p) { ASSERT_EQ(mkfifo((p.dir / "tree/pipe").c_str(), 0600), 0); }, {},
     "pipe: cannot be packed: it is neither a file nor a folder"},
#endif
};
INSTANTIATE_TEST_SUITE_P(Cases, PackRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

#ifndef _WIN32
// Every link is reported at once, and an exclusion that names a link passes it over as asked:
// nothing it leads to is read.
TEST_F(Pack, LinksAreReportedAllOrExcluded) {
    Put("fine.txt", "fine");
    Put("sub/inner.txt", "inner");
    WriteFileBytes(dir / "outside.txt", "secret");
    fs::create_directory_symlink(dir.Path(), dir / "tree/lnkdir");
    fs::create_symlink(dir / "outside.txt", dir / "tree/sub/lnk.txt");
    EXPECT_EQ(RefusedFiles(), (std::vector<std::string>{"lnkdir", "sub/lnk.txt"}));
    EXPECT_FALSE(FileExists(archive));
    exclude = [](const std::string& stored) { return stored == "lnkdir" || stored == "sub\\lnk.txt"; };
    PackTree();
    EXPECT_EQ(ReadFileBytes(archive), PaqWriter().Add("fine.txt", "fine").Add("sub\\inner.txt", "inner").bytes());
}
#endif

// A hard link is one more name for the same bytes: every name is a member, whether the pack
// walks the folder, is given the names, or finds one beside a manifest member's file. A name
// given twice is still one member.
TEST_F(Pack, EveryHardLinkIsAMember) {
    Put("a.txt", "same bytes");
    Put("c.txt", "c");
    std::error_code linked;
    fs::create_hard_link(dir / "tree/a.txt", dir / "tree/b.txt", linked);
    if (linked) GTEST_SKIP() << "no hard links here: " << linked.message();
    const Bytes all = PaqWriter().Add("a.txt", "same bytes").Add("b.txt", "same bytes").Add("c.txt", "c").bytes();
    for (const std::vector<std::string>& paths : std::vector<std::vector<std::string>>{
             {}, {"a.txt", "b.txt", "c.txt"}, {"b.txt", ".", "a.txt"}}) {
        SCOPED_TRACE(paths.size());
        sink.lines.clear();
        EXPECT_EQ(PackTree(paths).members, 3u);
        EXPECT_EQ(ReadFileBytes(archive), all);
    }

    UnpackWithManifest(PaqWriter().Add("a.txt", "same bytes").Add("c.txt", "c").bytes());
    DeleteFileAt(dir / "tree/b.txt");
    fs::create_hard_link(dir / "tree/a.txt", dir / "tree/b.txt");
    sink.lines.clear();
    const TPackTotals totals = PackTree({}, manifest);
    EXPECT_EQ(ReadFileBytes(archive), PaqWriter().Add("a.txt", "same bytes").Add("c.txt", "c").Add("b.txt", "same bytes").bytes());
    EXPECT_EQ(std::vector<std::string>(sink.lines.begin() + 2, sink.lines.end()),
              (std::vector<std::string>{"Unchanged: a.txt", "Unchanged: c.txt", "New: b.txt", "Done! 3 files packed",
                                        "0 jaz files packed", "2 unchanged, 0 changed, 1 new, 0 left out"}));
    EXPECT_EQ(totals.added, 1u);
}

// A file that goes away while the archive is written.
class VanishingSink : public RecordingSink {
public:
    std::string when, path;
    void Add(const std::string& line) override {
        RecordingSink::Add(line);
        if (line == when) DeleteFileAt(path);
    }
};

TEST_F(Pack, FileGoneWhilePacking) {
    WriteFileBytes(archive, "OLD");
    Put("a.txt", "a");
    Put("b.txt", "b");
    VanishingSink vanishing;
    vanishing.when = "Packing: b.txt";
    vanishing.path = dir / "tree/b.txt";
    TPackOptions o;
    o.archive = archive;
    o.folder = tree;
    try {
        PackArchive(o, vanishing);
        ADD_FAILURE() << "no error";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), CannotOpenFileMessage(vanishing.path));
    }
    EXPECT_EQ(ReadFileBytes(archive), "OLD");
    ExpectTopLevel({"out.paq", "tree"});
}

TEST_F(Pack, FullDisk) {
    if (!FileSizeLimit::Supported()) GTEST_SKIP() << "file-size limits are set from outside on this system";
    WriteFileBytes(archive, "OLD");
    Put("big.txt", PatternBytes(400000));
    {
        FileSizeLimit limit(100000);
        EXPECT_THROW(PackTree(), EWriteError);
    }
    EXPECT_EQ(ReadFileBytes(archive), "OLD");
    ExpectTopLevel({"out.paq", "tree"});
}

TEST_F(Pack, RefusesToReachTwoGiB) {
    WriteFileBytes(archive, "OLD");
    Put("a.txt", "a");
    Put("huge.bin", "");
    // A sparse file: the refusal comes before any of it is read.
    fs::resize_file(dir / "tree/huge.bin", (uint64_t(1) << 31) - 4 - 6 - 13);
    try {
        PackTree();
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find("2 GiB"), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find("huge.bin"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(ReadFileBytes(archive), "OLD");
    ExpectTopLevel({"out.paq", "tree"});
}

// ---- round trips ----

struct RoundTripCase {
    const char* what;
    std::function<Bytes()> archive;
};
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.what; }

class RoundTrips : public Pack, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTrips, ByteIdentical) {
    const Bytes original = GetParam().archive();
    EXPECT_EQ(RoundTrip(original), original);
}

// The manifest holds what the run saw: the data of the members, changed in the archive after
// the run and before the manifest is written, is what it was. (The members kept whole, whose
// files later members replaced, are read when the manifest is written, as are the bytes
// between and after the entries: they stay.)
TEST_P(RoundTrips, SameManifestWhenTheMembersChangeAfterTheRun) {
    const Bytes original = GetParam().archive();
    UnpackWithManifest(original);
    const Bytes expected = WithoutTimes(ReadFileBytes(manifest));
    const Bytes companion = FileExists(CompanionFileName(manifest)) ? ReadFileBytes(CompanionFileName(manifest)) : Bytes();
    const TManifest read = ParseManifest(ReadFileBytes(manifest));
    Bytes changed = original;
    {
        TFileStream in(dir / "in.paq", TFileMode::fmOpenRead);
        TEntryWalk walk(in);
        TPaqEntry entry;
        for (const TManifestMember& m : read.members) {
            ASSERT_TRUE(walk.Next(entry));
            if (m.kind == TMemberKind::Kept) continue;
            for (int64_t at = entry.dataStart; at < entry.DataEnd(); ++at) changed[size_t(at)] ^= '\x5a';
        }
    }
    afterRun = [&] { WriteFileBytes(dir / "in.paq", changed); };
    UnpackSaved();
    EXPECT_EQ(WithoutTimes(ReadFileBytes(manifest)), expected);
    EXPECT_EQ(FileExists(CompanionFileName(manifest)) ? ReadFileBytes(CompanionFileName(manifest)) : Bytes(), companion);
}

Bytes Header5(uint32_t seed) { return PatternBytes(5, seed); }

// An image member from a picture: header, stated size, lead-in and stream as given.
Bytes Image(const Bytes& picture, const Bytes& stream, uint32_t seed, const Bytes& after = "") {
    return JazMemberOf(Header5(seed), uint32_t(picture.size() + 4), stream + after);
}
Bytes Lead(uint32_t seed) { return PatternBytes(4, seed + 100); }
Bytes Deflated(const Bytes& picture, uint32_t seed, int level, int strategy = Z_DEFAULT_STRATEGY, int mem = 8,
               int window = 15) {
    return ZlibCompress(Lead(seed) + picture, level, strategy, mem, window);
}

const RoundTripCase kRoundTrips[] = {
    {"plain members in archive order, any preamble",
     [] {
         return PaqWriter(Bytes("\xff\0\x10\x7f", 4))
             .Add("z.txt", "last first")
             .Add("a.txt", PatternBytes(100000))
             .Add("m\\n.txt", "in a folder")
             .Add("empty", "")
             .bytes();
     }},
    {"Windows-1252 names and bytes no file name carries as they are",
     [] {
         return PaqWriter()
             .Add("M\xe4rchen.txt", "1")
             .Add("\x80uro \x81\x8d.txt", "2")
             .Add("caf\xe9\\cr\xe8me.txt", "3")
             .Add("gfx\\b.txt", "4")
             .Add("gfx/a.txt", "5")
             .bytes();
     }},
    {"header windows without a 0 byte, a name of 40 bytes, bytes after the last entry",
     [] {
         return PaqWriter()
             .Raw(Bytes(32, '\x55'))
             .Add("a.txt", "a")
             .Raw(Bytes(64, 'w'))
             .Add("0123456789012345678901234567890123456789", "long")
             .Raw(Bytes(20, '\x01'))
             .bytes();
     }},
    {"pictures at several levels, strategies, memory levels and windows",
     [] {
         PaqWriter w;
         const struct { int level, strategy, mem, window; } s[] = {
             {0, 0, 8, 15}, {1, 0, 8, 15}, {6, 0, 8, 15}, {9, 0, 8, 15}, {6, Z_FILTERED, 8, 15},
             {6, Z_HUFFMAN_ONLY, 8, 15}, {6, Z_RLE, 8, 15}, {6, Z_FIXED, 8, 15}, {4, 0, 9, 15}, {7, 0, 3, 10}};
         uint32_t seed = 1;
         for (const auto& c : s) {
             const Bytes picture = Picture(20000 + seed * 3000, seed);
             w.Add("gfx\\p" + std::to_string(seed) + ".jaz", Image(picture, Deflated(picture, seed, c.level, c.strategy, c.mem, c.window), seed));
             ++seed;
         }
         return w.bytes();
     }},
    {"bytes after the end of the zlib stream, short and long",
     [] {
         const Bytes a = Picture(10000, 1), b = Picture(10000, 2);
         return PaqWriter()
             .Add("a.jaz", Image(a, Deflated(a, 1, 6), 1, "tail"))
             .Add("b.jaz", Image(b, Deflated(b, 2, 9), 2, PatternBytes(300, 5)))
             .bytes();
     }},
    {"a stream no setting reproduces",
     [] {
         const Bytes a = Picture(60000, 4);
         return PaqWriter().Add("flushed.jaz", Image(a, ZlibCompressFlushedAt(Lead(4) + a, 30000), 4)).bytes();
     }},
    {"a stream that inflates beyond its stated size",
     [] {
         const Bytes a = Picture(20000, 6);
         const Bytes member = JazMemberOf(Header5(6), 20000 + 4, ZlibCompress(Lead(6) + a + "more than stated", 6));
         return PaqWriter().Add("longer.jaz", member).bytes();
     }},
    {"the same stored name twice, plain and image",
     [] {
         const Bytes a = Picture(9000, 7), b = Picture(9000, 8);
         return PaqWriter()
             .Add("twice.txt", "first")
             .Add("p.jaz", Image(a, Deflated(a, 7, 6), 7))
             .Add("twice.txt", "second")
             .Add("p.jaz.jpg", PatternBytes(200, 2))
             .Add("p.jaz", Image(b, Deflated(b, 8, 1), 8))
             .bytes();
     }},
    {"names that are the same file",
     [] { return PaqWriter().Add("dir\\x.txt", "made").Add("dir\\a.txt", "one").Add("dir/a.txt", "two").bytes(); }},
#ifdef _WIN32
    {"names that differ only in case",
     [] { return PaqWriter().Add("README.TXT", "upper").Add("readme.txt", "lower").Add("Readme.Txt", "mixed").bytes(); }},
#endif
    // The unpack writes these under its folder (a leading separator adds nothing); the pack
    // reads them there.
    {"names that begin at a root or with a drive letter",
     [] {
         return PaqWriter()
             .Add("\\top.txt", "T")
             .Add("/abs", "A")
#ifndef _WIN32  // on Windows a colon ends a folder, and "x:" is no folder name there
             .Add("x:y.txt", "C")
             .Add("C:\\c.txt", "D")
#endif
             .bytes();
     }},
    {"an empty member last", [] { return PaqWriter().Add("a.txt", "a").Add("e.txt", "").bytes(); }},
    {"no entries", [] { return Bytes("PAQ\x01", 4); }},
    {"shorter than a preamble", [] { return Bytes("ab", 2); }},
    {"empty", [] { return Bytes(); }},
};
INSTANTIATE_TEST_SUITE_P(Cases, RoundTrips, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// For streams zlib made, the manifest keeps settings, not bytes: no companion at all here.
TEST_F(Pack, NoCompanionForStreamsZlibMade) {
    PaqWriter w;
    for (uint32_t i = 0; i < 12; ++i) {
        const Bytes p = Picture(40000, i);
        w.Add("gfx\\" + std::to_string(i) + ".jaz", Image(p, Deflated(p, i, i % 10), i));
        w.Add(std::to_string(i) + ".txt", PatternBytes(1000, i));
    }
    EXPECT_EQ(RoundTrip(w.bytes()), w.bytes());
    EXPECT_FALSE(FileExists(CompanionFileName(manifest)));
    EXPECT_LT(ReadFileBytes(manifest).size(), w.bytes().size() / 100);
}

// Edited files are encoded afresh; every other member keeps its bytes.
TEST_F(Pack, EditedTextAndPicture) {
    const Bytes a = Picture(30000, 1), b = Picture(30000, 2), edited = Picture(25000, 3);
    auto build = [&](const Bytes& text, const Bytes& image) {
        return PaqWriter(Bytes("\x01\x02\x03\x04", 4))
            .Add("a.jaz", Image(a, Deflated(a, 1, 9), 1, "tail"))
            .Add("text.txt", text)
            .Add("b.jaz", image)
            .Add("z.txt", "unchanged")
            .bytes();
    };
    UnpackWithManifest(build("original text", Image(b, Deflated(b, 2, 1), 2)));
    WriteFileBytes(dir / "tree/text.txt", "a translated text, longer than before");
    WriteFileBytes(dir / "tree/b.jaz.jpg", edited);
    PackTree({}, manifest);
    // The new picture keeps the member's header bytes and lead-in, at the default level.
    const Bytes newImage = JazMemberOf(Header5(2), uint32_t(edited.size() + 4), ZlibCompress(Lead(2) + edited, 6));
    EXPECT_EQ(ReadFileBytes(archive), build("a translated text, longer than before", newImage));
    TempDir out;
    ExtractArchive(archive, out.Path(), sink);
    EXPECT_EQ(ReadFileBytes(out / "b.jaz.jpg"), edited);
    EXPECT_EQ(ReadFileBytes(out / "text.txt"), "a translated text, longer than before");
}

// ---- members an unpack passed over because their file existed ----

struct PassedOverCase {
    const char* what;
    Bytes archive;
    std::vector<std::pair<std::string, Bytes>> there;  // files in the tree before the unpack
    std::vector<std::string> lines;                     // the pack's member lines
    Bytes packed;                                       // the archive the pack writes
};
void PrintTo(const PassedOverCase& c, std::ostream* os) { *os << c.what; }

class PassedOver : public Pack, public ::testing::WithParamInterface<PassedOverCase> {};

// A member passed over keeps its place: the file at its name is taken for it, unchanged when
// it holds the member's bytes (the round trip is byte-identical), changed when it does not. It
// gets no time in the manifest, as the unpack did not write it: only written files have one.
TEST_P(PassedOver, KeepsItsPlaceAndIsReadAsWhatItIs) {
    const PassedOverCase& c = GetParam();
    for (const auto& [name, bytes] : c.there) Put(name, bytes);
    existing = TExisting::kSkip;
    UnpackWithManifest(c.archive);
    const Bytes text = ReadFileBytes(manifest);
    size_t times = 0, written = 0;
    for (size_t at = 0; (at = text.find(" mtime=", at)) != Bytes::npos; ++at) ++times;
    for (const std::string& line : sink.lines) written += line.rfind("Inflating: ", 0) == 0;
    EXPECT_EQ(times, written) << text;
    for (const bool fromOriginal : {false, true}) {
        SCOPED_TRACE(fromOriginal ? "from the original" : "from the files");
        original = fromOriginal ? dir / "in.paq" : "";
        sink.lines.clear();
        PackTree({}, manifest);
        EXPECT_EQ(std::vector<std::string>(sink.lines.begin() + 2, sink.lines.end() - 3), c.lines);
        EXPECT_EQ(ReadFileBytes(archive), c.packed);
    }
}

Bytes AbcArchive(const Bytes& b) {
    return PaqWriter().Add("a.txt", "A").Raw(Bytes(32, 'w')).Add("b.txt", b).Add("c.txt", "C").bytes();
}
const Bytes kSkippedPicture = Picture(20000, 5), kOtherPicture = Picture(18000, 6);
Bytes PictureArchive(const Bytes& image) { return PaqWriter().Add("a.txt", "A").Add("p.jaz", image).bytes(); }

const PassedOverCase kPassedOver[] = {
    {"a file with the member's bytes", AbcArchive("B"), {{"b.txt", "B"}},
     {"Unchanged: a.txt", "Unchanged: b.txt", "Unchanged: c.txt"}, AbcArchive("B")},
    {"a file that differs", AbcArchive("B"), {{"b.txt", "edited"}},
     {"Unchanged: a.txt", "Changed: b.txt", "Unchanged: c.txt"}, AbcArchive("edited")},
    {"a picture with the member's picture", PictureArchive(Image(kSkippedPicture, Deflated(kSkippedPicture, 5, 9), 5)),
     {{"p.jaz.jpg", kSkippedPicture}}, {"Unchanged: a.txt", "Unchanged: p.jaz"},
     PictureArchive(Image(kSkippedPicture, Deflated(kSkippedPicture, 5, 9), 5))},
    {"a picture that differs", PictureArchive(Image(kSkippedPicture, Deflated(kSkippedPicture, 5, 9), 5)),
     {{"p.jaz.jpg", kOtherPicture}}, {"Unchanged: a.txt", "Changed: p.jaz"},
     PictureArchive(Image(kOtherPicture, Deflated(kOtherPicture, 5, 6), 5))},
    // The second is passed over for the file the first wrote: it is kept whole.
    {"the same name twice", PaqWriter().Add("t.txt", "first").Add("t.txt", "second").bytes(), {},
     {"Unchanged: t.txt", "Unchanged: t.txt"}, PaqWriter().Add("t.txt", "first").Add("t.txt", "second").bytes()},
};
INSTANTIATE_TEST_SUITE_P(Cases, PassedOver, ::testing::ValuesIn(kPassedOver),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// A picture passed over must still be recorded: one that cannot be inflated fails the run
// with a manifest (none is written), as it fails a run that writes it.
TEST_F(Pack, DamagedPicturePassedOverFailsTheManifest) {
    Put("bad.jaz.jpg", "there before");
    existing = TExisting::kSkip;
    EXPECT_THROW(UnpackWithManifest(PaqWriter().Add("a.txt", "A").Add("bad.jaz", "not an image at all").bytes()),
                 EDecompressionError);
    ExpectTopLevel({"in.paq", "tree"});
}

TEST_F(Pack, NewFilesComeAfterTheOthers) {
    UnpackWithManifest(PaqWriter().Add("z.txt", "z").Add("b.txt", "b").bytes());
    Put("new/a.txt", "new");
    PackTree({}, manifest);
    EXPECT_EQ(ReadFileBytes(archive), PaqWriter().Add("z.txt", "z").Add("b.txt", "b").Add("new\\a.txt", "new").bytes());
}

struct ManifestFault {
    const char* what;
    std::function<void(Pack&)> spoil;
    const char* message;
};
void PrintTo(const ManifestFault& f, std::ostream* os) { *os << f.what; }
class ManifestFaults : public Pack, public ::testing::WithParamInterface<ManifestFault> {};

TEST_P(ManifestFaults, RefusedAndNothingWritten) {
    const Bytes a = Picture(20000, 1);
    UnpackWithManifest(PaqWriter()
                           .Add("gfx\\f.jaz", Image(a, ZlibCompressFlushedAt(Lead(1) + a, 9000), 1))
                           .Add("keep.txt", "k")
                           .bytes());
    ASSERT_TRUE(FileExists(CompanionFileName(manifest)));
    GetParam().spoil(*this);
    try {
        PackTree({}, manifest);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find(GetParam().message), std::string::npos) << e.Message();
    }
    // Nothing written, and every file the pack read as it was.
    EXPECT_FALSE(FileExists(dir / "out.paq"));
    if (!archive.empty() && archive != dir / "out.paq") EXPECT_TRUE(FileExists(archive));
    for (const auto& e : fs::directory_iterator(dir.Path())) EXPECT_NE(e.path().extension(), ".tmp");
}

const ManifestFault kManifestFaults[] = {
    {"damaged manifest",
     [](Pack& p) {
         Bytes m = ReadFileBytes(p.manifest);
         m[m.size() / 2] ^= 1;
         WriteFileBytes(p.manifest, m);
     },
     "damaged"},
    {"cut manifest",
     [](Pack& p) { WriteFileBytes(p.manifest, ReadFileBytes(p.manifest).substr(0, 60)); }, "damaged"},
    {"companion missing", [](Pack& p) { DeleteFileAt(CompanionFileName(p.manifest)); },
     "is missing or cannot be read (line 3 of the manifest gives its size as "},
    {"companion of another manifest",
     [](Pack& p) {
         Bytes c = ReadFileBytes(CompanionFileName(p.manifest));
         c[0] ^= 1;
         WriteFileBytes(CompanionFileName(p.manifest), c);
     },
     "line 3 of the manifest gives its CRC-32 as "},
    {"companion of another size",
     [](Pack& p) { WriteFileBytes(CompanionFileName(p.manifest), ReadFileBytes(CompanionFileName(p.manifest)) + "x"); },
     "line 3 of the manifest gives its size as "},
    {"manifest missing", [](Pack& p) { DeleteFileAt(p.manifest); }, "m.txt"},
    {"a name that leads outside the folder", [](Pack& p) { p.RenameInManifest("keep.txt", "..\\keep.txt"); },
     "line 5: member \"..\\keep.txt\": its name leads outside the folder"},
    {"a name with a parent element inside the folder",
     [](Pack& p) { p.RenameInManifest("keep.txt", "gfx\\..\\keep.txt"); }, "its name leads outside the folder"},
    {"an empty name", [](Pack& p) { p.RenameInManifest("keep.txt", ""); },
     "line 5: member \"\": an empty name, which no file can have"},
#ifdef _WIN32
    // Names the Windows unpack refuses, in a manifest written elsewhere.
    {"an element ending in a space", [](Pack& p) { p.RenameInManifest("keep.txt", "a.%20\\c.txt"); },
     "line 5: member \"a. \\c.txt\": Windows drops the dots and spaces that end \"a. \""},
    {"an element ending in a dot", [](Pack& p) { p.RenameInManifest("keep.txt", "a.\\b"); },
     "line 5: member \"a.\\b\": Windows drops the dots and spaces that end \"a.\""},
    {"a wildcard in a folder", [](Pack& p) { p.RenameInManifest("keep.txt", "x\\y*\\z.txt"); },
     "line 5: member \"x\\y*\\z.txt\": Windows allows no '*' in a name (in \"y*\")"},
    {"a device name", [](Pack& p) { p.RenameInManifest("keep.txt", "CON"); },
     "line 5: member \"CON\": \"CON\" is a device name on Windows"},
#endif
#ifndef _WIN32
    {"a name through a link in the folder",
     [](Pack& p) {
         fs::create_directories(p.dir / "elsewhere");
         WriteFileBytes(p.dir / "elsewhere/keep.txt", "secret");
         fs::create_directory_symlink(p.dir / "elsewhere", p.dir / "tree/lnk");
         p.RenameInManifest("keep.txt", "lnk\\keep.txt");
     },
     "line 5: member \"lnk\\keep.txt\": its path passes through a link in the folder"},
    {"a link in place of a member's file",
     [](Pack& p) {
         WriteFileBytes(p.dir / "secret.txt", "secret");
         DeleteFileAt(p.dir / "tree/keep.txt");
         fs::create_symlink(p.dir / "secret.txt", p.dir / "tree/keep.txt");
     },
     "line 5: member \"keep.txt\": its path passes through a link in the folder"},
#endif
    {"a plain member with an image's name", [](Pack& p) { p.RenameInManifest("keep.txt", "keep.jaz"); },
     "line 5: member \"keep.jaz\": a plain member with the name of a .jaz image"},
    {"the archive is the manifest", [](Pack& p) { p.archive = p.manifest; }, "it is the manifest, which this pack reads"},
    {"the archive is the companion", [](Pack& p) { p.archive = CompanionFileName(p.manifest); },
     "it is the manifest's companion file"},
    {"the archive is a member's file", [](Pack& p) { p.archive = p.dir / "tree/keep.txt"; },
     "it is the file of member \"keep.txt\""},
    {"an emptied picture", [](Pack& p) { WriteFileBytes(p.dir / "tree/gfx/f.jaz.jpg", ""); },
     "the picture is empty, and an image member without a picture cannot be unpacked"},
    {"an original of another size",
     [](Pack& p) {
         p.original = p.dir / "other.paq";
         WriteFileBytes(p.original, ReadFileBytes(p.dir / "in.paq") + "x");
     },
     "is not the one the manifest"},
    {"an original whose member differs",
     [](Pack& p) {
         Bytes other = ReadFileBytes(p.dir / "in.paq");
         other[4 + 10 + 5 + 100] ^= 1;
         p.original = p.dir / "other.paq";
         WriteFileBytes(p.original, other);
     },
     "member \"gfx\\f.jaz\" differs"},
    {"an original with a manifest of version 1",
     [](Pack& p) {
         p.original = p.dir / "in.paq";
         p.EditManifest([](Bytes& text) {
             text.replace(text.find(" 2\n"), 3, " 1\n");
             for (size_t at; (at = text.find(" datacrc=")) != Bytes::npos;) text.erase(at, 17);
         });
     },
     "is of version 1"},
};
INSTANTIATE_TEST_SUITE_P(Cases, ManifestFaults, ::testing::ValuesIn(kManifestFaults),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// A run that fails writes no manifest and leaves no companion or temporary file.
TEST_F(Pack, FailedUnpackWritesNoManifest) {
    const Bytes a = Picture(20000, 1);
    const Bytes paq = PaqWriter()
                          .Add("f.jaz", Image(a, ZlibCompressFlushedAt(Lead(1) + a, 9000), 1))
                          .Add("bad.jaz", "not an image at all")
                          .bytes();
    EXPECT_THROW(UnpackWithManifest(paq), EDecompressionError);
    ExpectTopLevel({"in.paq", "tree"});
}

// A manifest that cannot be written: the error names it (or its companion), never the
// temporary file beside it, and gives the system's reason.
TEST_F(Pack, ManifestThatCannotBeWrittenIsNamed) {
    const Bytes a = Picture(20000, 1);
    const struct {
        const char* what;
        Bytes archive;
        bool companion;  // the companion is the first file made
    } cases[] = {
        {"plain members", PaqWriter().Add("a.txt", "a").bytes(), false},
        {"a stream no setting remakes", PaqWriter().Add("f.jaz", Image(a, ZlibCompressFlushedAt(Lead(1) + a, 9000), 1)).bytes(),
         true},
    };
    manifest = dir / "no/such/folder/m.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            UnpackWithManifest(c.archive);
            ADD_FAILURE() << "no error";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.Message(), c.companion ? "Cannot create the manifest's companion file " + manifest + ".data"
                                               : "Cannot create the manifest " + manifest);
            EXPECT_NE(e.Reason(), "");
        }
        ExpectTopLevel({"in.paq", "tree"});
    }
}

// ---- settings searches beside the unpack ----

// Many pictures made with assorted settings, some with tails, some that no setting
// reproduces, with plain members and long header windows between them, and one large
// picture. largest: the bytes a search of the largest picture holds (stream and tail,
// lead-in and picture).
Bytes ManyPictures(size_t& largest) {
    PaqWriter w;
    largest = 0;
    for (uint32_t i = 1; i <= 30; ++i) {
        const Bytes picture = Picture(i == 17 ? 300000 : 4000 + (i * 1237) % 20000, i);
        const Bytes stream = i % 7 == 3 ? ZlibCompressFlushedAt(Lead(i) + picture, picture.size() / 2)
                                        : Deflated(picture, i, int(i % 10), i % 4 == 2 ? Z_FILTERED : Z_DEFAULT_STRATEGY);
        const Bytes after = i % 5 == 0 ? PatternBytes(60 + i * 3, i) : Bytes();
        largest = std::max(largest, stream.size() + after.size() + 4 + picture.size());
        if (i % 6 == 2) w.Raw(Bytes(70 + i, 'g'));
        w.Add("gfx\\p" + std::to_string(i) + ".jaz", Image(picture, stream, i, after));
        if (i % 4 == 1) w.Add("t" + std::to_string(i) + ".txt", PatternBytes(i * 50, i));
    }
    return w.bytes();
}

struct SearchSetup {
    unsigned workers;
    size_t pendingBytes;
};
void PrintTo(const SearchSetup& s, std::ostream* os) { *os << s.workers << " workers, bound " << s.pendingBytes; }
class SearchSetups : public Pack, public ::testing::WithParamInterface<SearchSetup> {};

// However many workers search and however little they may hold, the manifest and companion
// are those of one worker with room for everything, the held bytes stay under the bound
// (a picture larger than the bound alone), and the round trip is exact.
TEST_P(SearchSetups, SameManifestAsOneWorkerAndTheBoundHolds) {
    size_t largest = 0;
    const Bytes original = ManyPictures(largest);
    UnpackWithManifest(original, {1, SIZE_MAX, nullptr});
    const Bytes oneManifest = WithoutTimes(ReadFileBytes(manifest));
    const Bytes oneCompanion = ReadFileBytes(CompanionFileName(manifest));
    DeleteFileAt(manifest);
    DeleteFileAt(CompanionFileName(manifest));

    const SearchSetup& setup = GetParam();
    const size_t peak = UnpackSaved({setup.workers, setup.pendingBytes, nullptr});
    // The files' times are those of each unpack.
    EXPECT_EQ(WithoutTimes(ReadFileBytes(manifest)), oneManifest);
    EXPECT_EQ(ReadFileBytes(CompanionFileName(manifest)), oneCompanion);
    EXPECT_GE(peak, largest);
    EXPECT_LE(peak, std::max(setup.pendingBytes ? setup.pendingBytes : SIZE_MAX, largest));
    PackTree({}, manifest);
    EXPECT_EQ(ReadFileBytes(archive), original);
    EXPECT_EQ(OrderedWorkerThreadCount(), 0);
}

const SearchSetup kSearchSetups[] = {
    {1, 1},            // every search alone
    {2, 64 * 1024},    // the large picture passes the bound
    {4, 200 * 1024},
    {8, size_t{64} << 20},
    {0, 0},            // one worker a core, the bound that follows
};
INSTANTIATE_TEST_SUITE_P(Cases, SearchSetups, ::testing::ValuesIn(kSearchSetups),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// ---- pictures too large to hold, streamed by the unpack ----

struct StreamedRoute {
    const char* what;
    bool oneThread;
};
void PrintTo(const StreamedRoute& r, std::ostream* os) { *os << r.what; }
class StreamedPictures : public Pack, public ::testing::WithParamInterface<StreamedRoute> {};

// Every picture streamed (none held whole, the settings searched for from the archive): the
// manifest and companion are those of the whole route, and the round trip is exact. The mix
// holds streams with tails, streams no setting reproduces and stored streams.
TEST_P(StreamedPictures, SameManifestAsTheWholeRoute) {
    size_t largest = 0;
    const Bytes original = ManyPictures(largest);
    UnpackWithManifest(original);
    const Bytes wholeManifest = WithoutTimes(ReadFileBytes(manifest));
    const Bytes wholeCompanion = ReadFileBytes(CompanionFileName(manifest));
    DeleteFileAt(manifest);
    DeleteFileAt(CompanionFileName(manifest));

    wholePictureLimit = 0;
    oneThread = GetParam().oneThread;
    const size_t peak = UnpackSaved();
    EXPECT_EQ(WithoutTimes(ReadFileBytes(manifest)), wholeManifest);
    EXPECT_EQ(ReadFileBytes(CompanionFileName(manifest)), wholeCompanion);
    EXPECT_EQ(peak, 0u);  // no picture went to a search held in memory
    PackTree({}, manifest);
    EXPECT_EQ(ReadFileBytes(archive), original);
}

// A streamed picture that fails (damaged, or passed over and damaged) fails the run: no
// manifest, no companion, no temporary file, no picture, no thread left.
TEST_P(StreamedPictures, DamagedPictureFailsTheManifest) {
    const Bytes picture = Picture(200000, 3);
    Bytes damaged = Image(picture, Deflated(picture, 3, 0), 3);
    damaged[100000] = static_cast<char>(damaged[100000] ^ 0x44);
    wholePictureLimit = 0;
    oneThread = GetParam().oneThread;
    for (const bool passOver : {false, true}) {
        SCOPED_TRACE(passOver ? "passed over" : "written");
        fs::remove_all(tree);
        fs::create_directories(tree);
        existing = passOver ? TExisting::kSkip : TExisting::kReplace;
        if (passOver) Put("bad.jaz.jpg", "there before");
        EXPECT_THROW(UnpackWithManifest(PaqWriter().Add("a.txt", "A").Add("bad.jaz", damaged).Add("z.txt", "Z").bytes()),
                     EDecompressionError);
        ExpectTopLevel({"in.paq", "tree"});
        EXPECT_FALSE(FileExists(tree + "z.txt"));
        EXPECT_EQ(FileExists(tree + "bad.jaz.jpg"), passOver);
        EXPECT_EQ(OrderedWorkerThreadCount(), 0);
    }
}

// A stop asked for once the run is over ends the settings search of a streamed picture:
// Finish raises EInterrupted and writes nothing.
TEST_P(StreamedPictures, StopWhileSearching) {
    const Bytes picture = Picture(300000, 5);
    WriteFileBytes(dir / "in.paq", PaqWriter().Add("big.jaz", Image(picture, Deflated(picture, 5, 9), 5)).bytes());
    wholePictureLimit = 0;
    oneThread = GetParam().oneThread;
    std::atomic<int> stop{0};
    afterRun = [&] { stop = 130; };
    TSearchOptions options;
    options.stop = &stop;
    EXPECT_THROW(UnpackSaved(options), EInterrupted);
    ExpectTopLevel({"in.paq", "tree"});
}

const StreamedRoute kStreamedRoutes[] = {{"OneThread", true}, {"Pipeline", false}};
INSTANTIATE_TEST_SUITE_P(, StreamedPictures, ::testing::ValuesIn(kStreamedRoutes),
                         [](const auto& info) { return std::string(info.param.what); });

template <class E>
bool Is(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A search that ends only when the run abandons it.
bool SearchUntilAbandoned(const uint8_t*, size_t, const uint8_t*, size_t, TDeflateSettings&, size_t&,
                          TDeflateWorkspace&, const TStopFlag* abandon) {
    while (!abandon->load()) PauseFor(std::chrono::milliseconds(1));
    return false;
}
bool SearchOutOfMemory(const uint8_t*, size_t, const uint8_t*, size_t, TDeflateSettings&, size_t&,
                       TDeflateWorkspace&, const TStopFlag*) {
    throw std::bad_alloc();
}

struct SearchFailure {
    const char* what;
    TSearchOptions options;
    bool damagedLast;                 // a member the unpack refuses ends the archive
    bool (*expected)(std::exception_ptr);
};
void PrintTo(const SearchFailure& f, std::ostream* os) { *os << f.what; }
class SearchFailures : public Pack, public ::testing::WithParamInterface<SearchFailure> {};

// A run that fails while searches are held or running, or whose search fails, throws that
// error, leaves no manifest, no companion and no temporary file, and no search thread.
TEST_P(SearchFailures, NothingWrittenAndNoThreadLeft) {
    const SearchFailure& f = GetParam();
    PaqWriter w;
    // A stream no setting reproduces: its bytes go to the companion once its search is taken.
    const Bytes first = Picture(30000, 40);
    w.Add("kept.jaz", Image(first, ZlibCompressFlushedAt(Lead(40) + first, 10000), 40));
    for (uint32_t i = 1; i <= 12; ++i) {
        const Bytes picture = Picture(30000, i);
        w.Add("p" + std::to_string(i) + ".jaz", Image(picture, Deflated(picture, i, 9), i));
    }
    if (f.damagedLast) w.Add("bad.jaz", "not an image at all");
    try {
        UnpackWithManifest(w.bytes(), f.options);
        ADD_FAILURE() << "no error";
    } catch (...) {
        EXPECT_TRUE(f.expected(std::current_exception()));
    }
    ExpectTopLevel({"in.paq", "tree"});
    EXPECT_EQ(OrderedWorkerThreadCount(), 0);
}

const SearchFailure kSearchFailures[] = {
    {"a damaged member with searches held and the companion begun", {2, 64 * 1024, nullptr}, true,
     Is<EDecompressionError>},
    {"a damaged member with every search still running", {2, SIZE_MAX, SearchUntilAbandoned}, true,
     Is<EDecompressionError>},
    {"a search out of memory", {2, SIZE_MAX, SearchOutOfMemory}, false, Is<std::bad_alloc>},
    {"a search out of memory, one worker, searches taken one by one", {1, 1, SearchOutOfMemory}, false,
     Is<std::bad_alloc>},
};
INSTANTIATE_TEST_SUITE_P(Cases, SearchFailures, ::testing::ValuesIn(kSearchFailures),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// An archive to unpack with a manifest, as for the round trips.
class ManifestDiskFull : public Pack, public ::testing::WithParamInterface<RoundTripCase> {};

// A disk that fills while the companion or the manifest is written: a write error, the
// manifest there before untouched, no companion and no temporary file.
TEST_P(ManifestDiskFull, WriteErrorAndTheOldManifestKept) {
    if (!FileSizeLimit::Supported()) GTEST_SKIP() << "file-size limits are set from outside on this system";
    constexpr uint64_t kLimit = 100000;
    WriteFileBytes(dir / "in.paq", GetParam().archive());
    // Unlimited, the file at fault grows past the limit.
    UnpackSaved();
    const uint64_t written = std::max(ReadFileBytes(manifest).size(), FileExists(CompanionFileName(manifest))
                                                                          ? ReadFileBytes(CompanionFileName(manifest)).size()
                                                                          : size_t(0));
    ASSERT_GT(written, kLimit);
    DeleteFileAt(CompanionFileName(manifest));
    WriteFileBytes(manifest, "OLD");
    {
        FileSizeLimit limit(kLimit);
        EXPECT_THROW(UnpackSaved(), EWriteError);
    }
    EXPECT_EQ(ReadFileBytes(manifest), "OLD");
    ExpectTopLevel({"in.paq", "m.txt", "tree"});
    EXPECT_EQ(OrderedWorkerThreadCount(), 0);
}

const RoundTripCase kManifestDiskFull[] = {
    {"the companion",
     [] {
         PaqWriter w;
         for (uint32_t i = 1; i <= 4; ++i) {
             const Bytes picture = PatternBytes(40000, i);
             w.Add("p" + std::to_string(i) + ".jaz", Image(picture, ZlibCompressFlushedAt(Lead(i) + picture, 100), i));
         }
         return w.bytes();
     }},
    {"the manifest",
     [] {
         PaqWriter w;
         for (int i = 0; i < 3000; ++i) w.Add("member-with-a-long-name-" + std::to_string(i), "x");
         return w.bytes();
     }},
};
INSTANTIATE_TEST_SUITE_P(Cases, ManifestDiskFull, ::testing::ValuesIn(kManifestDiskFull),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// ---- what modders do to an unpacked folder ----

// Change, delete, rename, add in a new folder, add a picture, leave a backup behind: every
// unchanged member keeps its original entry, every change comes through, and the status
// lines tell which is which.
TEST_F(Pack, EditsComeThrough) {
    const Bytes a = Picture(30000, 1), b = Picture(30000, 2), c = Picture(20000, 3);
    const Bytes edited = Picture(25000, 4), added = Picture(9000, 5);
    const Bytes pre("\x01\x02\x03\x04", 4);
    const Bytes imageA = Image(a, Deflated(a, 1, 9), 1, "tail");
    const Bytes imageC = Image(c, ZlibCompressFlushedAt(Lead(3) + c, 9000), 3);
    UnpackWithManifest(PaqWriter(pre)
                           .Add("readme.txt", "read me")
                           .Add("maps\\town.txt", "town")
                           .Add("maps\\cave.txt", "cave")
                           .Add("gfx\\a.jaz", imageA)
                           .Add("gfx\\b.jaz", Image(b, Deflated(b, 2, 1), 2))
                           .Add("gfx\\c.jaz", imageC)
                           .Raw("trailing")
                           .bytes());
    WriteFileBytes(dir / "tree/maps/town.txt", "a town, longer now");
    WriteFileBytes(dir / "tree/maps/town.txt~", "town");
    DeleteFileAt(dir / "tree/maps/cave.txt");
    WriteFileBytes(dir / "tree/gfx/b.jaz.jpg", edited);
    fs::rename(dir / "tree/gfx/c.jaz.jpg", dir / "tree/gfx/c2.jaz.jpg");
    Put("dungeon/deep.txt", "new");
    Put("gfx/added.jaz.jpg", added);
    exclude = [](const std::string& stored) { return stored.back() == '~'; };
    const TPackTotals totals = PackTree({}, manifest);

    const Bytes zero5(5, '\0'), zero4(4, '\0');
    const Bytes expected =
        PaqWriter(pre)
            .Add("readme.txt", "read me")
            .Add("maps\\town.txt", "a town, longer now")
            .Add("gfx\\a.jaz", imageA)
            .Add("gfx\\b.jaz", JazMemberOf(Header5(2), uint32_t(edited.size() + 4), ZlibCompress(Lead(2) + edited, 6)))
            .Add("dungeon\\deep.txt", "new")
            .Add("gfx\\added.jaz", JazMemberOf(zero5, uint32_t(added.size() + 4), ZlibCompress(zero4 + added, 6)))
            .Add("gfx\\c2.jaz", JazMemberOf(zero5, uint32_t(c.size() + 4), ZlibCompress(zero4 + c, 6)))
            .Raw("trailing")
            .bytes();
    EXPECT_EQ(ReadFileBytes(archive), expected);
    const std::vector<std::string> lines(sink.lines.end() - 13, sink.lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Packing from: " + tree, "Unchanged: readme.txt", "Changed: maps\\town.txt",
                         "Left out: maps\\cave.txt (its file is gone)", "Unchanged: gfx\\a.jaz", "Changed: gfx\\b.jaz",
                         "Left out: gfx\\c.jaz (its file is gone)", "New: dungeon\\deep.txt", "New: gfx\\added.jaz",
                         "New: gfx\\c2.jaz", "Done! 7 files packed", "4 jaz files packed",
                         "2 unchanged, 2 changed, 3 new, 2 left out"}));
    EXPECT_EQ(totals.unchanged, 2u);
    EXPECT_EQ(totals.leftOut, 2u);
    EXPECT_TRUE(warnings.empty());

    // Unpacked again, the archive gives the edited folder (the backup aside).
    DeleteFileAt(dir / "tree/maps/town.txt~");
    TempDir out;
    ExtractArchive(archive, out.Path(), sink);
    EXPECT_EQ(ListTree(out.Path()), ListTree(tree));
    for (const std::string& f : ListTree(tree)) {
        if (FileExists(dir / ("tree/" + f))) EXPECT_EQ(ReadFileBytes(out / f), ReadFileBytes(dir / ("tree/" + f))) << f;
    }
}

// New files several folders deep unpack again: the unpacker makes every missing level.
TEST_F(Pack, NewFilesInNestedFolders) {
    UnpackWithManifest(PaqWriter().Add("a.txt", "a").bytes());
    Put("one/two/three/deep.txt", "deep");
    Put("one/two/p.jaz.jpg", Picture(5000, 6));
    PackTree({}, manifest);
    TempDir out;
    ExtractArchive(archive, out.Path(), sink);
    EXPECT_EQ(ListTree(out.Path()), ListTree(tree));
    EXPECT_EQ(ReadFileBytes(out / "one/two/three/deep.txt"), "deep");
}

// A member kept whole because a later member wrote the same file goes with that file.
TEST_F(Pack, KeptMemberLeftOutWithItsFile) {
    UnpackWithManifest(PaqWriter().Add("same.txt", "first").Add("same.txt", "second").Add("other.txt", "o").bytes());
    PackTree({}, manifest);
    EXPECT_EQ(ReadFileBytes(archive), ReadFileBytes(dir / "in.paq"));
    DeleteFileAt(dir / "tree/same.txt");
    const TPackTotals totals = PackTree({}, manifest);
    EXPECT_EQ(ReadFileBytes(archive), PaqWriter().Add("other.txt", "o").bytes());
    EXPECT_EQ(totals.leftOut, 2u);
}

// Settings that do not remake an unchanged picture's stream: a warning naming the member and
// its line, and the picture stored in a stream of the settings' own making. With the original
// archive at hand the member is copied from it instead, byte for byte.
TEST_F(Pack, SettingsThatDoNotRemakeAStream) {
    const Bytes a = Picture(30000, 1), b = Picture(20000, 2);
    UnpackWithManifest(PaqWriter()
                           .Add("gfx\\a.jaz", Image(a, Deflated(a, 1, 9), 1))
                           .Add("gfx\\b.jaz", Image(b, Deflated(b, 2, 6), 2))
                           .bytes());
    EditManifest([](Bytes& text) { text.replace(text.find("deflate=9,"), 10, "deflate=1,"); });
    PackTree({}, manifest);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "gfx\\a.jaz: the deflate settings on line 4 of the manifest do not remake its stream; the "
                           "picture is stored in a stream of their own making");
    EXPECT_EQ(sink.lines.end()[-5], "Changed: gfx\\a.jaz");
    EXPECT_EQ(sink.lines.end()[-4], "Unchanged: gfx\\b.jaz");
    TempDir out;
    ExtractArchive(archive, out.Path(), sink);
    EXPECT_EQ(ReadFileBytes(out / "gfx/a.jaz.jpg"), a);

    warnings.clear();
    original = dir / "in.paq";
    PackTree({}, manifest);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(ReadFileBytes(archive), ReadFileBytes(dir / "in.paq"));
    EXPECT_EQ(sink.lines.end()[-1], "2 unchanged, 0 changed, 0 new, 0 left out");
}

// With the original archive, unchanged pictures are copied from it and changed ones encoded:
// the same archive as a pack that encodes them all.
TEST_F(Pack, FromTheOriginalGivesTheSameArchive) {
    PaqWriter w(Bytes("PAQ\x01", 4));
    for (uint32_t i = 0; i < 8; ++i) {
        const Bytes p = Picture(20000, i);
        w.Add("gfx\\" + std::to_string(i) + ".jaz", Image(p, Deflated(p, i, 1 + i % 9), i, i % 3 ? "" : "tail"));
        if (i == 5) w.Add("gfx\\odd.jaz", Image(p, ZlibCompressFlushedAt(Lead(i) + p, 700), i));
        w.Add(std::to_string(i) + ".txt", PatternBytes(1000, i));
    }
    UnpackWithManifest(w.bytes());
    WriteFileBytes(dir / "tree/gfx/3.jaz.jpg", Picture(15000, 99));
    DeleteFileAt(dir / "tree/gfx/6.jaz.jpg");
    PackTree({}, manifest);
    const Bytes encoded = ReadFileBytes(archive);
    original = dir / "in.paq";
    PackTree({}, manifest);
    EXPECT_EQ(ReadFileBytes(archive), encoded);
    EXPECT_EQ(sink.lines.end()[-1], "15 unchanged, 1 changed, 0 new, 1 left out");
}

// A dry run is the pack itself with nothing written: the same lines and totals as the real
// run that follows it (from the files or from the original archive), then one line more; no
// archive, no temporary file, an existing archive as it was. Without an archive named, only
// the "Creating" line is missing.
TEST_F(Pack, DryRunSaysWhatThePackWouldDoAndWritesNothing) {
    const Bytes p = Picture(20000, 1);
    UnpackWithManifest(PaqWriter()
                           .Add("readme.txt", "read me")
                           .Add("maps\\town.txt", "town")
                           .Add("maps\\cave.txt", "cave")
                           .Add("gfx\\a.jaz", Image(p, Deflated(p, 1, 6), 1))
                           .bytes());
    WriteFileBytes(dir / "tree/maps/town.txt", "a town, longer now");
    DeleteFileAt(dir / "tree/maps/cave.txt");
    Put("dungeon/deep.txt", "new");
    for (const bool fromOriginal : {false, true}) {
        SCOPED_TRACE(fromOriginal ? "from the original" : "from the files");
        original = fromOriginal ? dir / "in.paq" : "";
        WriteFileBytes(archive, "OLD");
        TPackOptions o;
        o.archive = archive;
        o.folder = tree;
        o.manifest = manifest;
        o.original = original;
        o.dryRun = true;
        RecordingSink dry;
        const TPackTotals planned = PackArchive(o, dry);
        EXPECT_EQ(ReadFileBytes(archive), "OLD");
        ExpectTopLevel({"in.paq", "m.txt", "out.paq", "tree"});
        ASSERT_FALSE(dry.lines.empty());
        EXPECT_EQ(dry.lines.back(), "Dry run: nothing was written");

        sink.lines.clear();
        const TPackTotals packed = PackTree({}, manifest);
        EXPECT_EQ(std::vector<std::string>(dry.lines.begin(), dry.lines.end() - 1), sink.lines);
        EXPECT_EQ(sink.lines.end()[-1], "2 unchanged, 1 changed, 1 new, 1 left out");
        EXPECT_EQ(std::tie(planned.members, planned.unchanged, planned.changed, planned.added, planned.leftOut),
                  std::tie(packed.members, packed.unchanged, packed.changed, packed.added, packed.leftOut));

        o.archive.clear();
        RecordingSink unnamed;
        PackArchive(o, unnamed);
        EXPECT_EQ(unnamed.lines, std::vector<std::string>(dry.lines.begin() + 1, dry.lines.end()));
    }
}

// A refused name fails a dry run as it fails the pack.
TEST_F(Pack, DryRunRefusesWhatThePackRefuses) {
    Put("a.txt", "a");
    Put("abcdefghijklmnopqrstuvwxyz12.txt", "a name of 32 bytes");
    TPackOptions o;
    o.folder = tree;
    o.dryRun = true;
    EXPECT_THROW(PackArchive(o, sink), ENamesRefused);
    ExpectTopLevel({"tree"});
}

// With the original archive, a file that kept the size and time the manifest records is
// taken as unchanged without being read: its member is copied from the original. Any other
// file is read and compared: an edit in place right after the unpack (the same size, the time
// moved however little), a new size, a manifest without times. --checksum reads every file.
// "Not read" shows in what comes out: bytes changed behind a kept size and time give the
// original's member back.
TEST_F(Pack, FromTakesFilesThatKeptTheirSizeAndTimeUnread) {
    constexpr int64_t kAsWritten = INT64_MIN;  // the time is left as the write made it
    const Bytes a = Picture(20000, 1), b = Picture(20000, 2);
    const Bytes paq = PaqWriter()
                          .Add("gfx\\a.jaz", Image(a, Deflated(a, 1, 9), 1))
                          .Add("gfx\\b.jaz", Image(b, Deflated(b, 2, 6), 2))
                          .Add("t.txt", "plain text")
                          .Add("u.txt", "untouched")
                          .bytes();
    const struct {
        const char* what;
        const char* file;        // under the tree
        const char* member;
        Bytes bytes;             // written over the file
        int64_t moved;           // then its time: the recorded one moved by this many ns
        bool timesInManifest;    // false: the manifest's times are taken out first
        bool taken;              // taken as unchanged unread, without --checksum
    } cases[] = {
        {"a picture's bytes behind its size and time", "gfx/a.jaz.jpg", "gfx\\a.jaz", Picture(20000, 7), 0, true, true},
        {"a plain file's bytes behind its size and time", "t.txt", "t.txt", "PLAIN TEXT", 0, true, true},
        {"a picture edited in place right after", "gfx/a.jaz.jpg", "gfx\\a.jaz", Picture(20000, 7), 100, true, false},
        {"a plain file edited in place right after", "t.txt", "t.txt", "plain TEXT", 100, true, false},
        {"a plain file of another size, its time kept", "t.txt", "t.txt", "plain text!", 0, true, false},
        {"the same bytes, the time moved", "u.txt", "u.txt", "untouched", 1000000000, true, false},
        {"a manifest without times", "t.txt", "t.txt", "PLAIN TEXT", 0, false, false},
        // However soon after the unpack, a write leaves a time the manifest does not hold: the
        // unpack records only times the file system's clock had passed before it looked.
        {"a plain file rewritten at once, its time as the write left it", "t.txt", "t.txt", "PLAIN TEXT", kAsWritten,
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UnpackWithManifest(paq);
        original = dir / "in.paq";
        const Bytes text = ReadFileBytes(manifest);
        size_t times = 0;
        for (size_t at = 0; (at = text.find(" mtime=", at)) != Bytes::npos; ++at) ++times;
        ASSERT_EQ(times, 4u) << "the unpack records every file's time\n" << text;
        if (!c.timesInManifest) {
            EditManifest([](Bytes& t) { t = WithoutTimes(t); });
        }
        const std::string file = dir / ("tree/" + std::string(c.file));
        TFileStamp unpacked;
        ASSERT_TRUE(GetFileStamp(file, unpacked));
        const bool same = c.bytes == ReadFileBytes(file);
        WriteFileBytes(file, c.bytes);
        if (c.moved != kAsWritten) SetModifiedTime(file, unpacked.modified + c.moved);
        for (const bool withChecksum : {false, true}) {
            SCOPED_TRACE(withChecksum ? "--checksum" : "");
            checksum = withChecksum;
            sink.lines.clear();
            PackTree({}, manifest);
            const bool changed = !same && (withChecksum || !c.taken);
            const std::string line = (changed ? "Changed: " : "Unchanged: ") + std::string(c.member);
            EXPECT_NE(std::find(sink.lines.begin(), sink.lines.end(), line), sink.lines.end()) << line;
            if (!changed) {
                EXPECT_EQ(ReadFileBytes(archive), paq);
                continue;
            }
            TempDir out;
            ExtractArchive(archive, out.Path(), sink);
            EXPECT_EQ(ReadFileBytes(out / c.file), c.bytes);
        }
        checksum = false;
    }
}

// Every name that cannot be stored is reported, each with its file, and nothing is written.
TEST_F(Pack, EveryNameThatCannotBeStored) {
    Put("fine.txt", "fine");
    Put("abcdefghijklmnopqrstuvwxyz12.txt", "x");
    Put("plain.jaz", "x");
    Put("empty.jaz.jpg", "");
    std::string message;
    std::vector<std::string> files = RefusedFiles(&message);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"abcdefghijklmnopqrstuvwxyz12.txt", "empty.jaz.jpg", "plain.jaz"}));
    EXPECT_EQ(message, "3 files cannot be packed");
    ExpectTopLevel({"tree"});
    // An exclusion passes over what it names, refused or not.
    exclude = [](const std::string& stored) {
        return stored == "plain.jaz" || stored == "empty.jaz.jpg" || stored.size() > 31;
    };
    PackTree();
    EXPECT_EQ(ReadFileBytes(archive), PaqWriter(Bytes("PAQ\x01", 4)).Add("fine.txt", "fine").bytes());
}

// Every member's turn is told as data, in archive order, and says what its status line says.
TEST_F(Pack, EachMemberIsToldAsItsLineSays) {
    using TOutcome = TPackedMember::TOutcome;
    const Bytes p = Picture(20000, 1);
    UnpackWithManifest(PaqWriter()
                           .Add("readme.txt", "read me")
                           .Add("maps\\town.txt", "town")
                           .Add("maps\\cave.txt", "cave")
                           .Add("notes\\x.txt", "x")
                           .Add("gfx\\a.jaz", Image(p, Deflated(p, 1, 6), 1))
                           .Add("gfx\\b.jaz", Image(p, Deflated(p, 1, 6), 1))
                           .bytes());
    WriteFileBytes(dir / "tree/maps/town.txt", "a town, longer now");
    DeleteFileAt(dir / "tree/maps/cave.txt");
    WriteFileBytes(dir / "tree/gfx/b.jaz.jpg", Picture(300, 2));
    Put("dungeon/deep.txt", "new");
    exclude = [](const std::string& stored) { return stored.rfind("notes", 0) == 0; };
    const std::vector<std::tuple<TOutcome, std::string, std::string>> expected = {
        {TOutcome::Unchanged, "readme.txt", ""},
        {TOutcome::Changed, "maps\\town.txt", ""},
        {TOutcome::LeftOut, "maps\\cave.txt", "its file is gone"},
        {TOutcome::LeftOut, "notes\\x.txt", "excluded"},
        {TOutcome::Unchanged, "gfx\\a.jaz", ""},
        {TOutcome::Changed, "gfx\\b.jaz", ""},
        {TOutcome::New, "dungeon\\deep.txt", ""}};
    for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "a dry run" : "a pack");
        told.clear();
        sink.lines.clear();
        TPackOptions o;
        o.archive = archive;
        o.folder = tree;
        o.manifest = manifest;
        o.exclude = exclude;
        o.dryRun = dryRun;
        o.done = [this](const TPackedMember& member) { told.push_back(member); };
        PackArchive(o, sink);
        std::vector<std::tuple<TOutcome, std::string, std::string>> got;
        for (const TPackedMember& m : told) got.emplace_back(m.outcome, m.stored, m.leftOut);
        EXPECT_EQ(got, expected);
        // The member lines stand between the two opening lines and the three closing ones.
        ASSERT_EQ(sink.lines.size(), 2 + told.size() + 3 + (dryRun ? 1 : 0));
        for (size_t i = 0; i < told.size(); ++i) {
            const TPackedMember& m = told[i];
            const char* said = m.outcome == TOutcome::Unchanged ? "Unchanged: "
                               : m.outcome == TOutcome::Changed ? "Changed: "
                               : m.outcome == TOutcome::New     ? "New: "
                                                                : "Left out: ";
            EXPECT_EQ(sink.lines[2 + i], said + m.stored + (m.leftOut.empty() ? "" : " (" + m.leftOut + ")"));
        }
    }

    // Without a manifest each member is simply packed.
    told.clear();
    exclude = nullptr;
    PackTree({"maps"});
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].outcome, TOutcome::Packed);
    EXPECT_EQ(told[0].stored, "maps\\town.txt");
    EXPECT_EQ(told[0].leftOut, "");
}

// Exclusions apply to manifest members too: they are left out and say so.
TEST_F(Pack, ExcludedManifestMembers) {
    UnpackWithManifest(PaqWriter().Add("notes\\a.txt", "a").Add("b.txt", "b").Add("p.jaz", JazMember("P")).bytes());
    exclude = [](const std::string& stored) { return stored.rfind("notes", 0) == 0 || stored == "p.jaz.jpg"; };
    sink.lines.clear();
    PackTree({}, manifest);
    EXPECT_EQ(ReadFileBytes(archive), PaqWriter().Add("b.txt", "b").bytes());
    EXPECT_EQ(sink.lines[2], "Left out: notes\\a.txt (excluded)");
    EXPECT_EQ(sink.lines[4], "Left out: p.jaz (excluded)");
}

// A stop request between members or inside a large one: EInterrupted, nothing left behind,
// the old archive as it was.
class StoppingSink : public RecordingSink {
public:
    std::string when;
    std::atomic<int> request{0};
    void Add(const std::string& line) override {
        RecordingSink::Add(line);
        if (line == when) request = 130;
    }
};

TEST_F(Pack, StopRequest) {
    for (const char* when : {"Packing: b.txt", "Packing: c.txt"}) {
        SCOPED_TRACE(when);
        WriteFileBytes(archive, "OLD");
        Put("a.txt", "a");
        Put("b.txt", PatternBytes(3 << 20));  // stopped inside
        Put("c.txt", "c");                     // stopped before
        StoppingSink stopping;
        stopping.when = when;
        TPackOptions o;
        o.archive = archive;
        o.folder = tree;
        o.stop = &stopping.request;
        EXPECT_THROW(PackArchive(o, stopping), EInterrupted);
        EXPECT_EQ(ReadFileBytes(archive), "OLD");
        ExpectTopLevel({"out.paq", "tree"});
    }
}

// An original shorter than the 4-byte preamble held no member; files added to its folder get
// a whole preamble, so that readers find their entries.
TEST_F(Pack, ShortOriginalGetsAWholePreamble) {
    for (const Bytes& original : {Bytes(), Bytes("PA")}) {
        SCOPED_TRACE(original.size());
        fs::remove_all(tree);
        fs::create_directories(tree);
        UnpackWithManifest(original);
        PackTree({}, manifest);
        EXPECT_EQ(ReadFileBytes(archive), original);
        Put("added.txt", "new");
        PackTree({}, manifest);
        EXPECT_EQ(ReadFileBytes(archive), original + Bytes("PAQ\x01", 4).substr(original.size()) +
                                              PaqWriter(Bytes()).Add("added.txt", "new").bytes());
    }
}

// A manifest of version 1 still rebuilds the archive; its plain members of unchanged size
// cannot be compared (it holds no checksum of them) and are counted as such.
TEST_F(Pack, Version1Manifest) {
    const Bytes a = Picture(20000, 1);
    UnpackWithManifest(
        PaqWriter().Add("a.txt", "same").Add("b.txt", "b").Add("gfx\\a.jaz", Image(a, Deflated(a, 1, 9), 1)).bytes());
    EditManifest([](Bytes& text) {
        text.replace(text.find(" 2\n"), 3, " 1\n");
        for (size_t at; (at = text.find(" datacrc=")) != Bytes::npos;) text.erase(at, 17);
    });
    WriteFileBytes(dir / "tree/b.txt", "longer");
    sink.lines.clear();
    PackTree({}, manifest);
    EXPECT_EQ(ReadFileBytes(archive), PaqWriter()
                                          .Add("a.txt", "same")
                                          .Add("b.txt", "longer")
                                          .Add("gfx\\a.jaz", Image(a, Deflated(a, 1, 9), 1))
                                          .bytes());
    EXPECT_EQ(std::vector<std::string>(sink.lines.begin() + 2, sink.lines.end()),
              (std::vector<std::string>{"Packing: a.txt", "Changed: b.txt", "Unchanged: gfx\\a.jaz",
                                        "Done! 3 files packed", "1 jaz files packed",
                                        "1 unchanged, 1 changed, 0 new, 0 left out, 1 not compared"}));
}

}  // namespace
