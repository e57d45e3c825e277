// Packing a folder against its original archive without a manifest: the archive's walk gives
// the members, their order and the bytes to copy; each file is compared with its member.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "extract/Extraction.h"
#include "pack/ManifestRecorder.h"
#include "pack/Packing.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A picture of size bytes: compressible stretches and noise, so that its stream is large too.
Bytes Picture(size_t size, uint32_t seed) {
    Bytes out;
    const Bytes noise = PatternBytes(size, seed);
    for (size_t i = 0; out.size() < size; i += 101) out += Bytes(60, char('a' + seed % 26)) + noise.substr(i % size, 41);
    out.resize(size);
    return out;
}

// An archive with what an archive can hold besides plain members and pictures: a preamble of
// its own, bytes between entries that hold no entry header, a name given twice (the later
// member's file replaces the earlier one's), a name no unpack writes, a picture larger than
// one piece of the comparison with bytes after its stream, and bytes after the last entry.
Bytes OddArchive() {
    const Bytes big = Picture(300000, 7);
    Bytes bigMember = JazMember(big, 9) + "tail";
    return PaqWriter(Bytes("ZZ\x07\x00", 4))
        .Add("a.txt", "first a")
        .Raw(Bytes(32, 'x'))
        .AddImage("gfx\\small.jaz", Picture(3000, 1), 1)
        .Add("..\\evil.txt", "kept as it is")
        .Add("gfx\\big.jaz", bigMember)
        .Add("a.txt", "second a")
        .Add("b.txt", "bee")
        .Raw("trailing bytes")
        .bytes();
}

class PackFrom : public ::testing::Test {
public:
    TempDir dir;
    std::string tree = dir / "tree/";
    std::string original = dir / "in.paq";
    std::string archive = dir / "out.paq";
    RecordingSink sink;
    std::vector<TPackedMember> told;

    // Saves the archive and unpacks it into the tree, going on past the members it refuses.
    void Unpack(const Bytes& paq) {
        WriteFileBytes(original, paq);
        fs::create_directories(tree);
        TRunOptions run;
        run.keepGoing = true;
        RecordingSink unpacked;
        ExtractArchive(original, tree, unpacked, run);
    }

    TPackTotals PackAgainstOriginal(int level = -1) {
        TPackOptions o;
        o.archive = archive;
        o.folder = tree;
        o.original = original;
        o.level = level;
        o.done = [this](const TPackedMember& m) { told.push_back(m); };
        sink.lines.clear();
        told.clear();
        return PackArchive(o, sink);
    }

    // The member lines of the last pack (between "Packing from" and "Done!").
    std::vector<std::string> MemberLines() const {
        return std::vector<std::string>(sink.lines.begin() + 2, sink.lines.end() - 3);
    }
};

TEST_F(PackFrom, AnUntouchedFolderGivesTheOriginalBack) {
    const Bytes paq = OddArchive();
    Unpack(paq);
    const TPackTotals totals = PackAgainstOriginal(0);
    EXPECT_EQ(ReadFileBytes(archive), paq);
    EXPECT_EQ(totals.unchanged, 6u);
    EXPECT_EQ(totals.members, 6u);
    EXPECT_EQ(totals.pictures, 2u);
    EXPECT_EQ(MemberLines(), (std::vector<std::string>{"Unchanged: a.txt", "Unchanged: gfx\\small.jaz",
                                                       "Unchanged: ..\\evil.txt", "Unchanged: gfx\\big.jaz",
                                                       "Unchanged: a.txt", "Unchanged: b.txt"}));
    EXPECT_EQ(sink.lines.back(), "6 unchanged, 0 changed, 0 new, 0 left out");
}

// Each edit, on its own, and what the pack makes of it: the line of the member it touches and
// the archive, unpacked again, giving the folder back.
TEST_F(PackFrom, EachEditIsFoundAndComesThrough) {
    const struct {
        const char* what;
        std::function<void(const std::string& tree)> edit;
        std::vector<std::string> lines;
    } cases[] = {
        {"a picture's last byte, at the same size (past the first pieces of the comparison)",
         [](const std::string& t) {
             Bytes p = ReadFileBytes(t + "gfx/big.jaz.jpg");
             p.back() = char(p.back() ^ 1);
             WriteFileBytes(t + "gfx/big.jaz.jpg", p);
         },
         {"Unchanged: a.txt", "Unchanged: gfx\\small.jaz", "Unchanged: ..\\evil.txt", "Changed: gfx\\big.jaz",
          "Unchanged: a.txt", "Unchanged: b.txt"}},
        {"a text at the same size",
         [](const std::string& t) { WriteFileBytes(t + "b.txt", "BEE"); },
         {"Unchanged: a.txt", "Unchanged: gfx\\small.jaz", "Unchanged: ..\\evil.txt", "Unchanged: gfx\\big.jaz",
          "Unchanged: a.txt", "Changed: b.txt"}},
        {"the file of a name given twice, gone: both members go",
         [](const std::string& t) { DeleteFileAt(t + "a.txt"); },
         {"Left out: a.txt (its file is gone)", "Unchanged: gfx\\small.jaz", "Unchanged: ..\\evil.txt",
          "Unchanged: gfx\\big.jaz", "Left out: a.txt (its file is gone)", "Unchanged: b.txt"}},
        {"a new file and a new picture come last, in stored-name order",
         [](const std::string& t) {
             WriteFileBytes(t + "z.txt", "zed");
             WriteFileBytes(t + "gfx/new.jaz.jpg", Picture(500, 3));
         },
         {"Unchanged: a.txt", "Unchanged: gfx\\small.jaz", "Unchanged: ..\\evil.txt", "Unchanged: gfx\\big.jaz",
          "Unchanged: a.txt", "Unchanged: b.txt", "New: gfx\\new.jaz", "New: z.txt"}},
        {"a picture replaced by a smaller one",
         [](const std::string& t) { WriteFileBytes(t + "gfx/small.jaz.jpg", Picture(100, 4)); },
         {"Unchanged: a.txt", "Changed: gfx\\small.jaz", "Unchanged: ..\\evil.txt", "Unchanged: gfx\\big.jaz",
          "Unchanged: a.txt", "Unchanged: b.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(fs::u8path(tree));
        Unpack(OddArchive());
        c.edit(tree);
        PackAgainstOriginal();
        EXPECT_EQ(MemberLines(), c.lines);
        // The archive unpacks to the folder as edited (the member no unpack writes aside).
        TempDir back;
        TRunOptions run;
        run.keepGoing = true;
        RecordingSink unpacked;
        const TRunTotals totals = ExtractArchive(archive, back.Path(), unpacked, run);
        ASSERT_EQ(totals.failures.size(), 1u);
        EXPECT_EQ(totals.failures[0].name, "..\\evil.txt");
        std::vector<std::string> files = ListTree(back.Path());
        EXPECT_EQ(files, ListTree(tree));
        for (const std::string& f : files) {
            if (!FolderExists(back / f)) {
                EXPECT_EQ(ReadFileBytes(back / f), ReadFileBytes(tree + f)) << f;
            }
        }
    }
}

// A picture whose stream is damaged in the original unpacks to no file: it is left out, and a
// picture put in its place is encoded anew, never compared with the damaged stream.
TEST_F(PackFrom, ADamagedPictureOfTheOriginal) {
    const Bytes damaged = Bytes(5, '\0') + Le32(104) + "not a zlib stream at all";
    Unpack(PaqWriter().Add("a.txt", "A").Add("p.jaz", damaged).Add("b.txt", "B").bytes());
    PackAgainstOriginal();
    EXPECT_EQ(MemberLines(), (std::vector<std::string>{"Unchanged: a.txt", "Left out: p.jaz (its file is gone)",
                                                       "Unchanged: b.txt"}));
    WriteFileBytes(tree + "p.jaz.jpg", Bytes(100, 'p'));
    PackAgainstOriginal();
    EXPECT_EQ(MemberLines(), (std::vector<std::string>{"Unchanged: a.txt", "Changed: p.jaz", "Unchanged: b.txt"}));
    TempDir back;
    RecordingSink unpacked;
    ExtractArchive(archive, back.Path(), unpacked);
    EXPECT_EQ(ReadFileBytes(back / "p.jaz.jpg"), Bytes(100, 'p'));
}

// Packed over the original it reads, without a manifest (false) or with the manifest it was
// unpacked with (true): the new archive is written beside the original while the original is
// read, and renamed over it once whole. A stop, a full disk or a change to the original
// meanwhile leaves it byte for byte as it was (as the change left it), with no temporary file.
class PackOverTheOriginal : public PackFrom, public ::testing::WithParamInterface<bool> {
public:
    const Bytes paq = PaqWriter()
                          .Add("a.txt", "A")
                          .AddImage("p.jaz", Picture(3000, 2), 1)
                          .Add("big.bin", PatternBytes(300000, 5))
                          .Add("b.txt", "B")
                          .Raw("trailing bytes")
                          .bytes();
    std::string manifest;

    void SetUp() override {
        WriteFileBytes(original, paq);
        fs::create_directories(tree);
        TRunOptions run;
        std::unique_ptr<TManifestRecorder> recorder;
        if (GetParam()) {
            manifest = dir / "in.manifest";
            recorder = std::make_unique<TManifestRecorder>(manifest);
            run.observer = recorder.get();
        }
        RecordingSink unpacked;
        ExtractArchive(original, tree, unpacked, run);
        if (recorder) recorder->Finish(original, tree);
        WriteFileBytes(tree + "b.txt", "B, changed");
    }

    // Packs the tree over the original; options adds to what a pack is given.
    void PackOver(const std::function<void(TPackOptions&)>& options = {}) {
        TPackOptions o;
        o.archive = original;
        o.original = original;
        o.folder = tree;
        o.manifest = manifest;
        if (options) options(o);
        sink.lines.clear();
        PackArchive(o, sink);
    }

    // Every file in the folder but the tree and the manifest's: the archive alone.
    std::vector<std::string> FilesBeside() const {
        std::vector<std::string> names;
        for (const auto& f : fs::directory_iterator(fs::u8path(dir.Path()))) {
            const std::string name = f.path().filename().u8string();
            if (name != "tree" && name.rfind("in.manifest", 0) != 0) names.push_back(name);
        }
        return names;
    }
};
INSTANTIATE_TEST_SUITE_P(, PackOverTheOriginal, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithManifest" : "WithoutManifest"; });

TEST_P(PackOverTheOriginal, TakesItsPlaceOnceWhole) {
    PackOver();
    EXPECT_EQ(std::vector<std::string>(sink.lines.begin() + 2, sink.lines.begin() + 6),
              (std::vector<std::string>{"Unchanged: a.txt", "Unchanged: p.jaz", "Unchanged: big.bin", "Changed: b.txt"}));
    EXPECT_EQ(ReadFileBytes(original), PaqWriter()
                                           .Add("a.txt", "A")
                                           .AddImage("p.jaz", Picture(3000, 2), 1)
                                           .Add("big.bin", PatternBytes(300000, 5))
                                           .Add("b.txt", "B, changed")
                                           .Raw("trailing bytes")
                                           .bytes());
    EXPECT_EQ(FilesBeside(), std::vector<std::string>{"in.paq"});
}

TEST_P(PackOverTheOriginal, FailuresLeaveItAsItWas) {
    TStopFlag stop{0};
    struct Case {
        const char* what;
        std::function<void(TPackOptions&)> options;
        const char* error;  // the error's class
    };
    std::vector<Case> cases = {
        {"stopped after the first member",
         [&](TPackOptions& o) {
             o.stop = &stop;
             o.done = [&](const TPackedMember&) { stop = 130; };
         },
         "EInterrupted"},
        {"a member's file gone while it is packed",
         [&](TPackOptions& o) {
             o.done = [&](const TPackedMember& m) {
                 if (m.stored == "big.bin") fs::remove(fs::u8path(tree + "b.txt"));
             };
         },
         "EFOpenError"},
    };
    for (const Case& c : cases) {
        stop = 0;
        try {
            PackOver(c.options);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.ClassName(), c.error) << c.what << ": " << e.Message();
        }
        EXPECT_EQ(ReadFileBytes(original), paq) << c.what;
        EXPECT_EQ(FilesBeside(), std::vector<std::string>{"in.paq"}) << c.what;
        WriteFileBytes(tree + "b.txt", "B, changed");
    }
    if (FileSizeLimit::Supported()) {
        // The disk fills where the members are copied as they are.
        FileSizeLimit limit(100000);
        EXPECT_THROW(PackOver(), EWriteError);
    }
    EXPECT_EQ(ReadFileBytes(original), paq);
    EXPECT_EQ(FilesBeside(), std::vector<std::string>{"in.paq"});
}

#ifndef _WIN32
// (Windows holds the original unshared for writing while it is read: nobody else changes it.)
TEST_P(PackOverTheOriginal, AnOriginalChangedMeanwhileIsNotReplaced) {
    try {
        PackOver([&](TPackOptions& o) {
            o.done = [&](const TPackedMember& m) {
                if (m.stored == "b.txt") WriteFileBytes(original, paq + "more");
            };
        });
        ADD_FAILURE() << "no error";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "The archive " + original + " changed while it was being packed over: it was left as it is");
    }
    EXPECT_EQ(ReadFileBytes(original), paq + "more");
    EXPECT_EQ(FilesBeside(), std::vector<std::string>{"in.paq"});
}
#endif

}  // namespace
