// ravmoor-pack's front end, and the unpacker's --manifest option: output, errors, exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/CommandLine.h"
#include "cli/PackCommandLine.h"
#include "support/TestSupport.h"

namespace {

struct CliRun {
    std::ostringstream out, err;
    int status = -1;
    CliRun(int (*program)(const std::vector<std::string>&, TConsole&), const std::vector<std::string>& args) {
        TConsole console{out, err, false, nullptr};
        status = program(args, console);
    }
};
CliRun PackCli(const std::vector<std::string>& args) { return CliRun(RunPackCommandLine, args); }
CliRun UnpackCli(const std::vector<std::string>& args) { return CliRun(RunCommandLine, args); }

TEST(PackCommandLine, PacksAndUnpacksWithAManifest) {
    TempDir dir;
    const Bytes original = PaqWriter(Bytes("\x09\x08\x07\x06", 4))
                               .Add("b.txt", "B")
                               .Add("pics\\p.jaz", JazMember(PatternBytes(5000), 9))
                               .Raw("\x01\x02")
                               .bytes();
    WriteFileBytes(dir / "set1.paq", original);
    std::filesystem::create_directories(dir / "tree");
    const CliRun unpack = UnpackCli({"-q", "--manifest", dir / "set1.manifest", "-C", dir / "tree", dir / "set1.paq"});
    EXPECT_EQ(unpack.status, 0) << unpack.err.str();
    EXPECT_EQ(unpack.out.str(), "");

    const CliRun pack = PackCli({"--manifest", dir / "set1.manifest", "-C", dir / "tree", dir / "again.paq"});
    EXPECT_EQ(pack.status, 0) << pack.err.str();
    EXPECT_EQ(pack.err.str(), "");
    EXPECT_EQ(pack.out.str(), "Creating paq file: again.paq\nPacking from: " + (dir / "tree/") +
                                  "\nUnchanged: b.txt\nUnchanged: pics\\p.jaz\nDone! 2 files packed\n1 jaz files packed\n"
                                  "2 unchanged, 0 changed, 0 new, 0 left out\n");
    EXPECT_EQ(ReadFileBytes(dir / "again.paq"), original);

    // -q silences the status lines; a level option is taken.
    const CliRun quiet = PackCli({"-q", "-9", "-C", dir / "tree", dir / "new.paq"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out.str(), "");
    EXPECT_TRUE(FileExists(dir / "new.paq"));
}

TEST(PackCommandLine, ErrorsAndExitStatus) {
    TempDir dir;
    WriteFileBytes(dir / "abcdefghijklmnopqrstuvwxyz123456.txt", "x");
    const CliRun failed = PackCli({"-C", dir.Path(), dir / "out.paq"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err.str(), "ravmoor-pack: " + (dir / "out.paq") +
                                    ": abcdefghijklmnopqrstuvwxyz123456.txt: cannot be packed: its stored name "
                                    "\"abcdefghijklmnopqrstuvwxyz123456.txt\" is 36 bytes long; paq archives hold at "
                                    "most 31\n");
    EXPECT_FALSE(FileExists(dir / "out.paq"));

    const struct {
        std::vector<std::string> args;
        const char* err;
    } usage[] = {
        {{}, "ravmoor-pack: no archive given\n"},
        {{"--bogus", "x.paq"}, "ravmoor-pack: unknown option '--bogus'\n"},
        {{"x.paq", "-C"}, "ravmoor-pack: option '-C' needs a folder\n"},
        {{"x.paq", "--manifest"}, "ravmoor-pack: option '--manifest' needs a file\n"},
        {{"-C", dir / "missing", "x.paq"}, "ravmoor-pack: no such folder: "},
    };
    for (const auto& u : usage) {
        const CliRun r = PackCli(u.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.str().rfind(u.err, 0), 0u) << r.err.str();
    }
    const CliRun help = PackCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.str().find("Usage: ravmoor-pack"), std::string::npos);
}

// Unpacked beside itself, the archive lies in the folder packed again: it is left out.
TEST(PackCommandLine, TheOriginalArchiveBesideItsMembersIsNoMember) {
    TempDir dir;
    const Bytes original = PaqWriter().Add("a.txt", "A").Add("gfx\\p.jaz", JazMember(PatternBytes(900))).bytes();
    WriteFileBytes(dir / "set1.paq", original);
    ASSERT_EQ(UnpackCli({"-q", "--manifest", dir / "set1.manifest", dir / "set1.paq"}).status, 0);
    const CliRun pack = PackCli({"-q", "--manifest", dir / "set1.manifest", "-C", dir.Path(), dir / "again.paq"});
    ASSERT_EQ(pack.status, 0) << pack.err.str();
    EXPECT_EQ(ReadFileBytes(dir / "again.paq"), original);
}

// Members passed over by a pattern are kept in the manifest: the round trip still holds.
TEST(UnpackCommandLine, ManifestWithPatterns) {
    TempDir dir;
    const Bytes original =
        PaqWriter().Add("a.txt", "A").Add("b.dat", PatternBytes(500)).Add("c.txt", "C").Add("d.jaz", JazMember("D")).bytes();
    WriteFileBytes(dir / "set.paq", original);
    std::filesystem::create_directories(dir / "tree");
    const CliRun unpack = UnpackCli({"-q", "-x", "*.txt", "--manifest", dir / "m", "-C", dir / "tree", dir / "set.paq"});
    ASSERT_EQ(unpack.status, 0) << unpack.err.str();
    EXPECT_EQ(ListTree(dir / "tree"), (std::vector<std::string>{"b.dat", "d.jaz.jpg"}));
    const CliRun pack = PackCli({"-q", "--manifest", dir / "m", "-C", dir / "tree", dir / "again.paq"});
    ASSERT_EQ(pack.status, 0) << pack.err.str();
    EXPECT_EQ(ReadFileBytes(dir / "again.paq"), original);
}

TEST(UnpackCommandLine, ManifestTakesOneArchiveAndOnlyASuccessfulRun) {
    TempDir dir;
    PaqWriter().Add("a.txt", "A").Save(dir / "a.paq");
    PaqWriter().Add("b.txt", "B").Add("c.jaz", "damaged").Save(dir / "b.paq");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--manifest", dir / "m", dir / "a.paq", dir / "b.paq"},
          std::vector<std::string>{"--manifest", dir / "m", "--test", dir / "a.paq"},
          std::vector<std::string>{"--manifest", dir / "m", "-O", dir / "a.paq"}}) {
        const CliRun r = UnpackCli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.str().find("option '--manifest' takes one archive to unpack"), std::string::npos) << r.err.str();
    }
    const CliRun failed = UnpackCli({"-q", "--manifest", dir / "m", dir / "b.paq"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(ListTree(dir.Path()), (std::vector<std::string>{"a.paq", "b.paq", "b.txt"}));
}

}  // namespace
