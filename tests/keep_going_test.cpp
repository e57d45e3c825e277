// Runs that go on past a member that fails (--keep-going, and --test, which always does): what
// is written, what is listed, the exit status; and the failures a run hands back as data.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "extract/Extraction.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

struct Unpack {
    std::ostringstream out, err;
    int status = -1;
    explicit Unpack(std::vector<std::string> args) {
        TConsole console{out, err, false, [] {}};
        status = RunCommandLine(args, console);
    }
};

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A damaged picture in the middle, a name no unpack writes, and b.txt, whose file cannot be
// made when a folder stands at its name; good members around them.
Bytes Troubled() {
    return PaqWriter()
        .Add("a.txt", "A")
        .Add("bad.jaz", Bytes(5, '\0') + Le32(104) + "not a zlib stream")
        .Add("..\\evil.txt", "E")
        .Add("b.txt", "B")
        .AddImage("good.jaz", "GOOD PICTURE")
        .Add("c.txt", "C")
        .bytes();
}

class KeepGoing : public ::testing::Test {
public:
    TempDir dir;
    std::string paq = dir / "x.paq";
    std::string out = dir / "out";
    void SetUp() override {
        WriteFileBytes(paq, Troubled());
        fs::create_directories(fs::u8path(out + "/b.txt"));
    }
    // The error line an unpack that stops gives for the member alone.
    std::string AloneLine(const std::string& name, const Bytes& data) {
        TempDir alone;
        WriteFileBytes(alone / "y.paq", PaqWriter().Add(name, data).bytes());
        Unpack r({"-q", "-C", alone.Path(), alone / "y.paq"});
        std::string line = r.err.str();
        line.replace(line.find(alone / "y.paq"), (alone / "y.paq").size(), paq);
        return line.substr(0, line.size() - 1);
    }
};

TEST_F(KeepGoing, WithoutItTheRunStopsAtTheFirstFailure) {
    Unpack r({"-q", "-C", out, paq});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ListTree(out), (std::vector<std::string>{"a.txt", "b.txt/"}));
    EXPECT_EQ(LinesOf(r.err.str()).size(), 1u) << r.err.str();
}

TEST_F(KeepGoing, WritesTheOthersAndListsEveryFailure) {
    for (const char* option : {"-K", "--keep-going"}) {
        SCOPED_TRACE(option);
        fs::remove_all(fs::u8path(out));
        fs::create_directories(fs::u8path(out + "/b.txt"));
        Unpack r({option, "-C", out, paq});
        EXPECT_EQ(r.status, 1);
        // Every good member whole; the damaged picture leaves no file; the folder at b.txt stays.
        EXPECT_EQ(ListTree(out), (std::vector<std::string>{"a.txt", "b.txt/", "c.txt", "good.jaz.jpg"}));
        EXPECT_EQ(ReadFileBytes(out + "/c.txt"), "C");
        EXPECT_EQ(ReadFileBytes(out + "/good.jaz.jpg"), "GOOD PICTURE");
        const std::vector<std::string> err = LinesOf(r.err.str());
        ASSERT_EQ(err.size(), 4u) << r.err.str();
        EXPECT_EQ(err[0], AloneLine("bad.jaz", Bytes(5, '\0') + Le32(104) + "not a zlib stream"));
        EXPECT_EQ(err[1], AloneLine("..\\evil.txt", "E"));
        EXPECT_NE(err[2].find("b.txt"), std::string::npos) << err[2];
        EXPECT_EQ(err[3], "ravmoor-unpack: " + paq + ": 3 members failed; the other 3 written are whole");
        EXPECT_NE(r.out.str().find("Done! 3 files inflated"), std::string::npos) << r.out.str();
    }
    // Nothing failing: status 0 and no list.
    TempDir clean;
    WriteFileBytes(clean / "y.paq", PaqWriter().Add("a.txt", "A").bytes());
    Unpack ok({"-qK", "-C", clean.Path(), clean / "y.paq"});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.err.str(), "");
}

// --test reads every member and writes nothing: each fault is listed, the good members are
// told OK, and the status says whether there was any fault.
TEST_F(KeepGoing, TestListsEveryFaultAndWritesNothing) {
    Unpack r({"-t", paq});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ListTree(dir.Path()), (std::vector<std::string>{"out/", "out/b.txt/", "x.paq"}));
    EXPECT_EQ(LinesOf(r.out.str()),
              (std::vector<std::string>{"Testing paq file: x.paq", "OK: a.txt", "FAILED: bad.jaz", "FAILED: ..\\evil.txt",
                                        "OK: b.txt", "OK: good.jaz", "OK: c.txt"}));
    const std::vector<std::string> err = LinesOf(r.err.str());
    ASSERT_EQ(err.size(), 3u) << r.err.str();
    EXPECT_EQ(err[0], AloneLine("bad.jaz", Bytes(5, '\0') + Le32(104) + "not a zlib stream"));
    EXPECT_EQ(err[1], AloneLine("..\\evil.txt", "E"));
    EXPECT_EQ(err[2], "ravmoor-unpack: " + paq + ": 2 members with faults; the other 4 tested are whole");
}

TEST(KeepGoingUsage, RefusedWithAManifestOrAList) {
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"-K", "--manifest", "m.txt", "x.paq"}, "ravmoor-unpack: options '--keep-going' and '--manifest' cannot be used together\n"},
        {{"-l", "--keep-going", "x.paq"}, "ravmoor-unpack: options '-l' and '--keep-going' cannot be used together\n"},
    };
    for (const auto& c : cases) {
        Unpack r(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.str().rfind(c.err, 0), 0u) << r.err.str();
    }
}

// What a front end gets from a run that keeps going: each failure as it comes and, in the
// totals, every failure with its member and error, in archive order.
TEST_F(KeepGoing, FailuresAreHandedBackAsData) {
    for (const bool oneThread : {true, false}) {
        SCOPED_TRACE(oneThread ? "one thread" : "pipeline");
        fs::remove_all(fs::u8path(out));
        fs::create_directories(fs::u8path(out + "/b.txt"));
        TRunOptions run;
        run.keepGoing = true;
        run.oneThread = oneThread;
        std::vector<std::string> told;
        run.failed = [&](const TMemberFailure& f) { told.push_back(f.name); };
        RecordingSink sink;
        const TRunTotals totals = ExtractArchive(paq, out, sink, run);
        EXPECT_EQ(told, (std::vector<std::string>{"bad.jaz", "..\\evil.txt", "b.txt"}));
        ASSERT_EQ(totals.failures.size(), 3u);
        EXPECT_EQ(totals.failures[0].error.Member(), "bad.jaz");
        EXPECT_NE(totals.failures[1].error.Message().find("outside the output folder"), std::string::npos);
        EXPECT_EQ(totals.failures[2].error.Member(), "b.txt");
        EXPECT_EQ(totals.members, 3u);
        EXPECT_EQ(totals.images, 1u);
    }
}

}  // namespace
