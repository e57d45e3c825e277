// The command-line front end: its output, its errors and its exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/CommandLine.h"
#include "support/TestSupport.h"

namespace {

struct Cli {
    std::ostringstream out, err;
    int status = -1;
    Cli(std::vector<std::string> args, bool terminal = false) {
        TConsole console{out, err, terminal};
        status = RunCommandLine(args, console);
    }
};

std::string Lines(std::initializer_list<std::string> lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

TEST(CommandLine, ExtractsIntoTheArchiveFolder) {
    TempDir dir;
    PaqWriter().Add("a.txt", "A").Add("pics\\b.jaz", JazMember("PIC")).Save(dir / "set1.paq");
    Cli cli({dir / "set1.paq"});
    EXPECT_EQ(cli.status, 0);
    EXPECT_EQ(cli.out.str(), Lines({"Opening paq file: set1.paq", "Inflating to: " + dir.Path(), "Inflating: a.txt",
                                    "Inflating: pics\\b.jaz", "Done! 2 files inflated", "1 jaz files converted"}));
    EXPECT_EQ(cli.err.str(), "");
    EXPECT_EQ(ReadFileBytes(dir / "pics/b.jaz.jpg"), "PIC");
}

TEST(CommandLine, DirectoryOptionWritesElsewhere) {
    TempDir dir, target;
    PaqWriter().Add("a.txt", "A").Save(dir / "set1.paq");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-C", target.Path(), dir / "set1.paq"},
          std::vector<std::string>{"--directory=" + target.Path(), dir / "set1.paq"}}) {
        Cli cli(args);
        EXPECT_EQ(cli.status, 0);
        EXPECT_NE(cli.out.str().find("Inflating to: " + target.Path() + "\n"), std::string::npos) << cli.out.str();
        EXPECT_EQ(ReadFileBytes(target / "a.txt"), "A");
    }
    EXPECT_FALSE(FileExists(dir / "a.txt"));
}

TEST(CommandLine, ListWritesNothing) {
    TempDir dir;
    const Bytes image = Bytes(5, 'h') + Le32(14) + Bytes(16, 'z');  // listing reads no member data
    PaqWriter().Add("a.txt", "AAAA").Add("pics\\b.jaz", image).Save(dir / "set1.paq");
    Cli cli({"-l", dir / "set1.paq"});
    EXPECT_EQ(cli.status, 0);
    EXPECT_EQ(cli.out.str(), Lines({"         4       a.txt", "        25  jaz  pics\\b.jaz",
                                    "2 members, 1 jaz images, 29 bytes"}));
    EXPECT_EQ(ListTree(dir.Path()), std::vector<std::string>{"set1.paq"});
}

TEST(CommandLine, FailureIsReportedAndTheOtherArchivesStillRun) {
    TempDir dir;
    PaqWriter().Add("a.txt", "A").Add("b\\c\\d.txt", "D").Save(dir / "bad.paq");
    PaqWriter().Add("good.txt", "G").Save(dir / "good.paq");
    Cli cli({dir / "missing.paq", dir / "bad.paq", dir / "good.paq"});
    EXPECT_EQ(cli.status, 1);
    EXPECT_EQ(cli.err.str(), Lines({"ravmoor-unpack: Cannot open file " + (dir / "missing.paq"),
                                    "ravmoor-unpack: Invalid filename"}));
    EXPECT_EQ(cli.out.str(), Lines({"Opening paq file: bad.paq", "Inflating to: " + dir.Path(), "Inflating: a.txt",
                                    "Inflating: b\\c\\d.txt", "Opening paq file: good.paq",
                                    "Inflating to: " + dir.Path(), "Inflating: good.txt", "Done! 1 files inflated",
                                    "0 jaz files converted"}));
    EXPECT_EQ(ReadFileBytes(dir / "good.txt"), "G");
}

TEST(CommandLine, QuietPrintsOnlyErrors) {
    TempDir dir;
    PaqWriter().Add("a.txt", "A").Save(dir / "set1.paq");
    Cli cli({"-q", dir / "set1.paq"});
    EXPECT_EQ(cli.status, 0);
    EXPECT_EQ(cli.out.str(), "");
    EXPECT_EQ(ReadFileBytes(dir / "a.txt"), "A");
}

TEST(CommandLine, UsageAndInformation) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* outHas;
        const char* errHas;
    };
    TempDir dir;
    const Case cases[] = {
        {{"--help"}, 0, "Usage: ravmoor-unpack", ""},
        {{"-h"}, 0, "--directory DIR", ""},
        {{"--version"}, 0, "ravmoor-unpack ", ""},
        {{}, 2, "", "no archive given"},
        {{"--bogus", "x.paq"}, 2, "", "unknown option '--bogus'"},
        {{"-C"}, 2, "", "needs a folder"},
        {{"-C", dir / "nowhere", "x.paq"}, 2, "", "no such folder"},
    };
    for (const Case& c : cases) {
        Cli cli(c.args);
        EXPECT_EQ(cli.status, c.status) << c.outHas << c.errHas;
        // An empty column means that stream stays empty.
        if (*c.outHas) {
            EXPECT_NE(cli.out.str().find(c.outHas), std::string::npos) << cli.out.str();
        } else {
            EXPECT_EQ(cli.out.str(), "");
        }
        if (*c.errHas) {
            EXPECT_NE(cli.err.str().find(c.errHas), std::string::npos) << cli.err.str();
        } else {
            EXPECT_EQ(cli.err.str(), "");
        }
    }
}

#ifndef _WIN32
// "link/../a.paq" and "-C link/.." mean what they mean to the shell: the parent of the folder
// that link points to, not the folder that holds link. (Windows itself folds ".." as text.)
TEST(CommandLine, PathsReachTheFileSystemAsGiven) {
    TempDir dir;
    std::filesystem::create_directories(dir / "elsewhere/inner");
    std::filesystem::create_directory_symlink(dir / "elsewhere/inner", dir / "link");
    PaqWriter().Add("a.txt", "the right archive").Save(dir / "elsewhere/a.paq");
    PaqWriter().Add("a.txt", "the wrong archive").Save(dir / "a.paq");

    Cli plain({dir / "link/../a.paq"});
    EXPECT_EQ(plain.status, 0) << plain.err.str();
    EXPECT_NE(plain.out.str().find("Inflating to: " + (dir / "elsewhere/") + "\n"), std::string::npos)
        << plain.out.str();
    EXPECT_EQ(ReadFileBytes(dir / "elsewhere/a.txt"), "the right archive");
    EXPECT_FALSE(FileExists(dir / "a.txt"));

    std::filesystem::create_directory(dir / "elsewhere/out");
    Cli directory({"-C", dir / "link/../out", dir / "a.paq"});
    EXPECT_EQ(directory.status, 0) << directory.err.str();
    EXPECT_NE(directory.out.str().find("Inflating to: " + (dir / "elsewhere/out/") + "\n"), std::string::npos)
        << directory.out.str();
    EXPECT_EQ(ReadFileBytes(dir / "elsewhere/out/a.txt"), "the wrong archive");
}
#endif

}  // namespace
