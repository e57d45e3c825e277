// The command-line front end: its output, its errors and its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/CommandLine.h"
#include "support/FullOutput.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace {

// Runs the command-line front end inside the test process and keeps what it printed, the status it
// returned and how often it called the console's callback. The tests build small archives in a
// temporary folder, construct a Cli with the arguments, then compare its streams and status and
// the files on disk. The run happens in the constructor, so an archive has to be saved before its
// Cli is made. Several tests run twice on one folder, and there the second run meets the files of
// the first.
struct Cli {
    std::ostringstream out, err;
    // -1 is none of the statuses the tests expect: 0 for success, 1 for a failed archive or lost
    // output, 2 for a usage error.
    int status = -1;
    int binaryCalls = 0;
    Cli(std::vector<std::string> args, bool terminal = false) {
        // The callback captures this, which holds because the console ends with the constructor.
        // The tests of --to-stdout read the count to see that the callback ran once.
        TConsole console{out, err, terminal, [this] { ++binaryCalls; }};
        status = RunCommandLine(args, console);
    }
};

// Puts a newline after each line, the last one included. A comparison with EXPECT_EQ therefore
// also fails when the output lacks its final newline or has anything after it.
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
    // The picture counts in both totals: two files inflated, one of them converted. The status
    // line has the stored name with its backslash, while the file on disk is pics/b.jaz.jpg.
    EXPECT_EQ(cli.out.str(), Lines({"Opening paq file: set1.paq", "Inflating to: " + dir.Path(), "Inflating: a.txt",
                                    "Inflating: pics\\b.jaz", "Done! 2 files inflated", "1 jaz files converted"}));
    EXPECT_EQ(cli.err.str(), "");
    EXPECT_EQ(ReadFileBytes(dir / "pics/b.jaz.jpg"), "PIC");
}

TEST(CommandLine, DirectoryOptionWritesElsewhere) {
    TempDir dir, target;
    PaqWriter().Add("a.txt", "A").Save(dir / "set1.paq");
    // The folder is given once as a separate argument and once joined to the long option with '='.
    // Both runs share the target, so the second one replaces the a.txt of the first.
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
    // The 16 bytes after the size are not compressed data, so an attempt to inflate them would
    // fail. The member is 5 + 4 + 16 = 25 bytes long and states 14, which gives 14 - 4 = 10 in the
    // second column. With the 4 bytes of a.txt the total is 29.
    const Bytes image = Bytes(5, 'h') + Le32(14) + Bytes(16, 'z');  // listing reads no member data
    PaqWriter().Add("a.txt", "AAAA").Add("pics\\b.jaz", image).Save(dir / "set1.paq");
    Cli cli({"-l", dir / "set1.paq"});
    EXPECT_EQ(cli.status, 0);
    EXPECT_EQ(cli.out.str(), Lines({"         4           4        a.txt", "        25          10  jaz   pics\\b.jaz",
                                    "2 members, 1 jaz images, 29 bytes"}));
    EXPECT_EQ(ListTree(dir.Path()), std::vector<std::string>{"set1.paq"});
}

// --list beside a picture gives the size it unpacks to: its stated size less the 4-byte
// lead-in, or "?" where no picture can come of the header (too small, beyond a signed 32-bit
// size, or no header at all).
TEST(CommandLine, ListShowsWhatPicturesUnpackTo) {
    struct Case {
        const char* name;
        Bytes data;
        const char* line;
    };
    // The boundaries are 5, which leaves a picture of one byte, and 4, which leaves nothing and
    // shows "?" rather than 0. At the top 0x7FFFFFFF gives 2147483647 - 4 = 2147483643, and one
    // more gives "?". The name one.JAZ shows that the ending is matched without regard to case.
    const Case cases[] = {
        {"plain.txt", "ABCDEF", "         6           6        plain.txt"},
        {"empty.txt", "", "         0           0        empty.txt"},
        {"p.jaz", JazMemberOf("hhhhh", 14, "zz"), "        11          10  jaz   p.jaz"},
        {"one.JAZ", JazMemberOf("hhhhh", 5, ""), "         9           1  jaz   one.JAZ"},
        {"leadin.jaz", JazMemberOf("hhhhh", 4, ""), "         9           ?  jaz   leadin.jaz"},
        {"zero.jaz", JazMemberOf("hhhhh", 0, ""), "         9           ?  jaz   zero.jaz"},
        {"large.jaz", JazMemberOf("hhhhh", 0x7FFFFFFF, ""), "         9  2147483643  jaz   large.jaz"},
        {"signed.jaz", JazMemberOf("hhhhh", 0x80000000u, ""), "         9           ?  jaz   signed.jaz"},
        {"short.jaz", "hhh", "         3           ?  jaz   short.jaz"},
    };
    TempDir dir;
    PaqWriter writer;
    std::string expected;
    for (const Case& c : cases) {
        writer.Add(c.name, c.data);
        expected += std::string(c.line) + "\n";
    }
    writer.Save(dir / "set.paq");
    Cli cli({"--list", dir / "set.paq"});
    EXPECT_EQ(cli.status, 0) << cli.err.str();
    // The total adds stored lengths, not unpacked ones: 6 + 0 + 11 + 5 * 9 + 3 = 65. Members that
    // show "?" still count as jaz images.
    EXPECT_EQ(cli.out.str(), expected + "9 members, 7 jaz images, 65 bytes\n");
}

// The listed sizes are those of the files an unpack writes.
TEST(CommandLine, ListedSizesAreWhatAnUnpackWrites) {
    TempDir dir;
    const Bytes picture(70000, 'p');
    PaqWriter().Add("a.txt", "AAAA").Add("gfx\\b.jaz", JazMember(picture)).Save(dir / "set.paq");
    Cli list({"-l", dir / "set.paq"});
    Cli unpack({"-q", dir / "set.paq"});
    // Stops here on failure, because the loop below reads the files this run should have written.
    ASSERT_EQ(unpack.status, 0) << unpack.err.str();
    std::istringstream lines(list.out.str());
    // The files must be named in archive order, since each pass reads the next line of the list.
    // Only the two leading numbers are parsed, and ignore() then drops the type and name so that
    // the next pass starts on a fresh line.
    for (const char* file : {"a.txt", "gfx/b.jaz.jpg"}) {
        uint64_t stored = 0, unpacked = 0;
        ASSERT_TRUE(lines >> stored >> unpacked) << list.out.str();
        lines.ignore(1000, '\n');
        EXPECT_EQ(unpacked, ReadFileBytes(dir / file).size()) << file;
    }
}

// On a terminal each archive's list starts with a heading for its columns; written to a file
// or a pipe, the output holds only the member lines and totals.
TEST(CommandLine, ListHeadsItsColumnsOnATerminal) {
    TempDir dir;
    PaqWriter().Add("a.txt", "A").Save(dir / "one.paq");
    PaqWriter().Add("b.jaz", JazMember("PIC")).Save(dir / "two.paq");
    std::ostringstream out, err;
    // Cli makes its console inside its constructor, so a test that has to set outIsTerminal builds
    // one itself. The callback can be null here because listing does not call it.
    TConsole console{out, err, true, nullptr};
    console.outIsTerminal = true;
    EXPECT_EQ(RunCommandLine({"-l", dir / "one.paq", dir / "two.paq"}, console), 0) << err.str();
    const std::string heading = "    Stored    Unpacked  Type  Name";
    // The line with the archive's path is separate from the heading. It comes from listing two
    // archives, and ArchivePathsAreShownEscaped expects it without setting outIsTerminal. The
    // stored size of the picture is taken from JazMember, so the expectation follows whatever
    // length the compressor gives.
    EXPECT_EQ(out.str(), Lines({dir / "one.paq" + ":", heading, "         1           1        a.txt",
                                "1 members, 0 jaz images, 1 bytes", dir / "two.paq" + ":", heading,
                                "        " + std::to_string(JazMember("PIC").size()) + "           3  jaz   b.jaz",
                                "1 members, 1 jaz images, " + std::to_string(JazMember("PIC").size()) + " bytes"}));
    EXPECT_EQ(err.str(), "");
}

TEST(CommandLine, FailureIsReportedAndTheOtherArchivesStillRun) {
    TempDir dir;
    PaqWriter().Add("a.txt", "A").Add("b\\c\\d.txt", "D").Save(dir / "bad.paq");
    // A plain file named b stands where the member b\c\d.txt needs a folder, so bad.paq fails at
    // its second member, after a.txt has been written.
    WriteFileBytes(dir / "b", "a file where a folder should be");
    PaqWriter().Add("good.txt", "G").Save(dir / "good.paq");
    Cli cli({dir / "missing.paq", dir / "bad.paq", dir / "good.paq"});
    EXPECT_EQ(cli.status, 1);
#ifdef _WIN32
    // The reasons are the system's own words, whatever the system's language.
    const std::string err = cli.err.str();
    // rfind with position 0 tests for a prefix. Together with the line count of 2 below, this pins
    // one error for each failed archive without depending on the system's wording.
    EXPECT_EQ(err.rfind("ravmoor-unpack: Cannot open file " + (dir / "missing.paq") + ": ", 0), 0u) << err;
    EXPECT_NE(err.find("\nravmoor-unpack: " + (dir / "bad.paq") + ": b\\c\\d.txt: "), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
#else
    EXPECT_EQ(cli.err.str(), Lines({"ravmoor-unpack: Cannot open file " + (dir / "missing.paq") +
                                        ": No such file or directory",
                                    "ravmoor-unpack: " + (dir / "bad.paq") + ": b\\c\\d.txt: Cannot create folder " + (dir / "b") +
                                        ": File exists"}));
#endif
    // missing.paq leaves no line here because it could not be opened. bad.paq has no "Done!" line
    // because it failed, yet its "Inflating: b\c\d.txt" line is there: it is printed before the
    // folder is made.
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
    // No x.paq is made for these cases. Opening it would end with status 1, so status 2 shows that
    // the arguments are judged before an archive is touched. The messages repeat an option as it
    // was typed, short or long, and a value given to an option that takes none, as in --list=yes,
    // makes the whole argument unknown.
    const Case cases[] = {
        {{"--help"}, 0, "Usage: ravmoor-unpack", ""},
        {{"-h"}, 0, "--directory DIR", ""},
        {{"--version"}, 0, "ravmoor-unpack ", ""},
        {{}, 2, "", "no archive given"},
        {{"--bogus", "x.paq"}, 2, "", "unknown option '--bogus'"},
        {{"-C"}, 2, "", "needs a folder"},
        {{"-C", dir / "nowhere", "x.paq"}, 2, "", "no such folder"},
        {{"--help"}, 0, "--include PATTERN", ""},
        {{"--help"}, 0, "--to-stdout", ""},
        {{"--json", "x.paq"}, 2, "", "option '--json' needs '--list'"},
        {{"-l", "-t", "x.paq"}, 2, "", "options '-l' and '-t' cannot be used together"},
        {{"--test", "--to-stdout", "x.paq"}, 2, "", "options '--test' and '--to-stdout' cannot be used together"},
        {{"-O", "--list", "x.paq"}, 2, "", "options '-O' and '--list' cannot be used together"},
        {{"-i"}, 2, "", "option '-i' needs a pattern"},
        {{"x.paq", "--exclude"}, 2, "", "option '--exclude' needs a pattern"},
        {{"-i", "[abc", "x.paq"}, 2, "", "bad pattern '[abc': '[' without its ']'"},
        {{"--exclude=", "x.paq"}, 2, "", "bad pattern '': it names no member"},
        {{"-x[z-a]", "x.paq"}, 2, "", "the range 'z-a' runs backwards"},
        {{"--dir", dir.Path(), "x.paq"}, 2, "", "unknown option '--dir'"},  // no shortened long options
        {{"x.paq", "--li"}, 2, "", "unknown option '--li'"},
        {{"--manifest=", "x.paq"}, 2, "", "option '--manifest' needs a file"},
        {{"--list=yes", "x.paq"}, 2, "", "unknown option '--list=yes'"},
    };
    for (const Case& c : cases) {
        Cli cli(c.args);
        // One of the two columns is empty in each case, so joining them names the case in a
        // failure message.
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
    // With link pointing to elsewhere/inner, "link/.." is elsewhere to the system, but the
    // temporary folder itself when ".." is removed as text.
    std::filesystem::create_directory_symlink(dir / "elsewhere/inner", dir / "link");
    // Both archives hold a member of the same name, so the text found in a.txt afterwards tells
    // which of the two was opened.
    PaqWriter().Add("a.txt", "the right archive").Save(dir / "elsewhere/a.paq");
    PaqWriter().Add("a.txt", "the wrong archive").Save(dir / "a.paq");

    Cli plain({dir / "link/../a.paq"});
    EXPECT_EQ(plain.status, 0) << plain.err.str();
    EXPECT_NE(plain.out.str().find("Inflating to: " + (dir / "elsewhere/") + "\n"), std::string::npos)
        << plain.out.str();
    EXPECT_EQ(ReadFileBytes(dir / "elsewhere/a.txt"), "the right archive");
    EXPECT_FALSE(FileExists(dir / "a.txt"));

    // The folder out exists under elsewhere and not beside link. Folding ".." as text would look
    // for a folder that is not there and end as a usage error.
    std::filesystem::create_directory(dir / "elsewhere/out");
    Cli directory({"-C", dir / "link/../out", dir / "a.paq"});
    EXPECT_EQ(directory.status, 0) << directory.err.str();
    EXPECT_NE(directory.out.str().find("Inflating to: " + (dir / "elsewhere/out/") + "\n"), std::string::npos)
        << directory.out.str();
    // The archive is named directly this time, so "the wrong archive" is the expected text. What
    // is under test is the place it was written to.
    EXPECT_EQ(ReadFileBytes(dir / "elsewhere/out/a.txt"), "the wrong archive");
}
#endif

// An archive of the demo's shape; the member data of bad.jaz is damaged, so any run that
// reads it fails.
class MemberSelection : public ::testing::Test {
protected:
    // bad.jaz comes last so that the members before it are handled in full before the fault is
    // met. Its header is well formed, with five bytes and a stated size of 100, and the fault lies
    // in the data that should inflate.
    void SetUp() override {
        PaqWriter()
            .Add("readme.txt", "R")
            .Add("maps\\town.txt", "T")
            .Add("maps\\forest.txt", "F")
            .Add("gfx\\title.jaz", JazMember("PICTURE"))
            .Add("gfx\\bad.jaz", Bytes(5, 'h') + Le32(100) + "not zlib")
            .Save(dir / "set.paq");
    }
    // Puts the archive after the options. A caller that needs more options has to insert them in
    // front, as the include and exclude test does with -C.
    std::vector<std::string> Args(std::initializer_list<std::string> options) {
        std::vector<std::string> args(options);
        args.push_back(dir / "set.paq");
        return args;
    }
    // Lists what a run added to the archive's own folder. set.paq must still be there, because
    // erase() needs an iterator to an element and find() gives end() when the name is missing.
    std::vector<std::string> Written() {
        std::vector<std::string> tree = ListTree(dir.Path());
        tree.erase(std::find(tree.begin(), tree.end(), "set.paq"));
        return tree;
    }
    // The test framework makes a new fixture object for each test, so no test sees files written
    // by another.
    TempDir dir;
};

TEST_F(MemberSelection, IncludeAndExcludePickMembersAndPassOverTheRest) {
    struct Case {
        // An initializer_list does not own its strings. Here they live as long as the cases array,
        // because the structs are filled directly with braces. Giving Case a constructor would end
        // that and leave the lists dangling.
        std::initializer_list<std::string> options;
        std::vector<std::string> written;
    };
    // A pattern without a separator matches the last part of a name, as bad.jaz does for
    // gfx\bad.jaz, and a folder's name picks what lies under it. Case is ignored and '/' matches a
    // stored '\'. Several includes add up, and an exclude wins over an include: *.jaz picks both
    // pictures, then bad* takes one away.
    const Case cases[] = {
        {{"-x", "bad.jaz"}, {"gfx/", "gfx/title.jaz.jpg", "maps/", "maps/forest.txt", "maps/town.txt", "readme.txt"}},
        {{"-i", "maps"}, {"maps/", "maps/forest.txt", "maps/town.txt"}},
        {{"--include=*.TXT", "--exclude", "maps\\f*"}, {"maps/", "maps/town.txt", "readme.txt"}},
        {{"-iREADME.txt", "-i", "gfx/t*"}, {"gfx/", "gfx/title.jaz.jpg", "readme.txt"}},
        {{"-i", "*.jaz", "-x", "bad*"}, {"gfx/", "gfx/title.jaz.jpg"}},
    };
    for (const Case& c : cases) {
        TempDir out;
        std::vector<std::string> args = Args(c.options);
        // Each case unpacks into a folder of its own, so files from an earlier case cannot appear
        // in the tree. The tree lists folders too, with a trailing '/', which shows that no folder
        // is made for members passed over.
        args.insert(args.begin(), {"-C", out.Path()});
        Cli cli(args);
        EXPECT_EQ(cli.status, 0) << cli.err.str();
        EXPECT_EQ(ListTree(out.Path()), c.written);
        EXPECT_EQ(cli.err.str(), "");
    }
}

TEST_F(MemberSelection, StatusLinesCountOnlyWhatWasWritten) {
    Cli cli(Args({"-i", "maps", "-x", "town.txt"}));
    EXPECT_EQ(cli.status, 0);
    EXPECT_EQ(cli.out.str(), Lines({"Opening paq file: set.paq", "Inflating to: " + dir.Path(),
                                    "Inflating: maps\\forest.txt", "Done! 1 files inflated", "0 jaz files converted"}));
}

TEST_F(MemberSelection, AnIncludeThatMatchesNothingIsAnErrorAfterTheRun) {
    // The unmatched includes are reported one line each, in the order given. The exclude that
    // matches nothing brings no message.
    Cli cli(Args({"-i", "readme.txt", "-i", "*.doc", "-i", "nowhere\\*", "-x", "nothing-to-exclude"}));
    EXPECT_EQ(cli.status, 1);
    // The archive as given, as in every other message.
    EXPECT_EQ(cli.err.str(), Lines({"ravmoor-unpack: no member of " + (dir / "set.paq") + " matches '*.doc'",
                                    "ravmoor-unpack: no member of " + (dir / "set.paq") + " matches 'nowhere\\*'"}));
    EXPECT_EQ(Written(), std::vector<std::string>{"readme.txt"});  // the run itself went ahead
    // Excluding everything an include picked still counts as a match.
    Cli excluded(Args({"-i", "maps", "-x", "*.txt"}));
    EXPECT_EQ(excluded.status, 0) << excluded.err.str();
}

TEST_F(MemberSelection, PatternsPickWhatIsListed) {
    Cli cli(Args({"-l", "-i", "gfx", "-x", "bad.jaz"}));
    EXPECT_EQ(cli.status, 0);
    // The totals cover the picked members alone: one picture of 28 stored bytes that unpacks to 7.
    EXPECT_EQ(cli.out.str(), Lines({"        28           7  jaz   gfx\\title.jaz", "1 members, 1 jaz images, 28 bytes"}));
    Cli none(Args({"-l", "-i", "x*"}));
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err.str(), "ravmoor-unpack: no member of " + (dir / "set.paq") + " matches 'x*'\n");
}

TEST_F(MemberSelection, ToStdoutWritesOnlyThePickedBytes) {
    Cli cli(Args({"-O", "-x", "bad.jaz", "-x", "town.txt"}));
    EXPECT_EQ(cli.status, 0) << cli.err.str();
    // The contents follow one another in archive order with nothing between them: R from
    // readme.txt, F from forest.txt, then the picture without its lead-in. A status line on this
    // stream would corrupt the data.
    EXPECT_EQ(cli.out.str(), "RFPICTURE");
    EXPECT_EQ(cli.err.str(), "");
    EXPECT_EQ(cli.binaryCalls, 1);
    EXPECT_EQ(Written(), std::vector<std::string>{});
    // Two archives: one after the other.
    Cli twice({"--to-stdout", "-i", "readme.txt", dir / "set.paq", dir / "set.paq"});
    EXPECT_EQ(twice.out.str(), "RR");
}

TEST_F(MemberSelection, ToStdoutStopsAtAFault) {
    Cli cli(Args({"-O"}));
    EXPECT_EQ(cli.status, 1);
    // Members before the damaged one have already gone out and stay there. Nothing of bad.jaz
    // follows them.
    EXPECT_EQ(cli.out.str(), "RTFPICTURE");
    EXPECT_EQ(cli.err.str(), "ravmoor-unpack: " + (dir / "set.paq") + ": gfx\\bad.jaz: error: the picture's data is damaged\n");
    EXPECT_EQ(Written(), std::vector<std::string>{});
}

TEST_F(MemberSelection, TestReadsEverythingAndWritesNothing) {
    Cli cli(Args({"-t", "-x", "bad.jaz"}));
    EXPECT_EQ(cli.status, 0);
    // A tested picture keeps its stored name, without the .jpg that an unpack adds, because no
    // file is made. The four members include the picture that is counted again as an image.
    EXPECT_EQ(cli.out.str(), Lines({"Testing paq file: set.paq", "OK: readme.txt", "OK: maps\\town.txt",
                                    "OK: maps\\forest.txt", "OK: gfx\\title.jaz",
                                    "No faults found: 4 members, 1 jaz images inflated"}));
    EXPECT_EQ(cli.err.str(), "");
    EXPECT_EQ(Written(), std::vector<std::string>{});
    Cli quiet(Args({"--test", "-q", "-i", "maps"}));
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out.str(), "");
}

// A fault found by --test gives the message an unpack of the same archive gives.
TEST(CommandLineTest, FaultsAreReportedAsAnUnpackReportsThem) {
    const Bytes image = JazMember("PICTURE");
    // Each archive breaks one rule. In "short image" the picture is cut to 12 bytes but its length
    // says 12 too, so the next entry is still found and the fault lies in the picture alone. In
    // "cut inside an image" the length states the full size and the archive ends 3 bytes early. In
    // "stated size too big" the data inflates to 4 + 3 = 7 bytes where 100 are promised.
    const std::pair<const char*, Bytes> archives[] = {
        {"cut short", PaqWriter().Add("a.txt", "A").AddWithLength("b.txt", 10, "BB").bytes()},
        {"cut inside an image",
         PaqWriter().AddWithLength("p.jaz", uint32_t(image.size()), image.substr(0, image.size() - 3)).bytes()},
        {"damaged image", PaqWriter().Add("p.jaz", Bytes(5, 'h') + Le32(100) + "not zlib").bytes()},
        {"short image", PaqWriter().Add("p.jaz", image.substr(0, 12)).AddWithLength("x", 0, "").bytes()},
        {"stated size too big", PaqWriter().Add("p.jaz", Bytes(5, 'h') + Le32(100) + JazPayload("PIC")).bytes()},
        {"leaves the folder", PaqWriter().Add("a.txt", "A").Add("..\\evil.txt", "E").bytes()},
        // Names that leave no file to write.
        {"empty name", PaqWriter().Add("a.txt", "A").Add("", "E").bytes()},
        {"name of a folder", PaqWriter().Add("a.txt", "A").Add("o7\\", "E").bytes()},
        {"name ending in a dot element", PaqWriter().Add("o7\\.", "E").bytes()},
        // Bytes passed over, then a member that fails.
        {"passed over, then cut short", PaqWriter().Raw(Bytes(32, 'x')).AddWithLength("b.txt", 10, "BB").bytes()},
    };
    for (const auto& [what, bytes] : archives) {
        // The unpack may write files before it fails, so the test run gets its own folder, which
        // can then be checked for having gained nothing. The archive has the same name in both, so
        // the messages differ in the folder's path alone.
        TempDir testDir, unpackDir;
        WriteFileBytes(testDir / "x.paq", bytes);
        WriteFileBytes(unpackDir / "x.paq", bytes);
        Cli tested({"-t", testDir / "x.paq"});
        Cli unpacked({unpackDir / "x.paq"});
        EXPECT_EQ(tested.status, 1) << what;
        EXPECT_EQ(unpacked.status, 1) << what;
        EXPECT_NE(tested.err.str(), "") << what;
        std::string testedErr = tested.err.str();
        // Puts the unpack's folder in place of the test's wherever it occurs, after which the two
        // error texts can be compared directly.
        for (size_t at; (at = testedErr.find(testDir.Path())) != std::string::npos;) {
            testedErr.replace(at, testDir.Path().size(), unpackDir.Path());
        }
        // The test goes on past the member and lists it, with the unpack's line, then counts.
        EXPECT_EQ(testedErr.rfind(unpacked.err.str(), 0), 0u) << what << ": " << testedErr;
        EXPECT_EQ(tested.out.str().find("No faults"), std::string::npos) << what;
        EXPECT_EQ(ListTree(testDir.Path()), std::vector<std::string>{"x.paq"}) << what;
    }
}

nlohmann::json ParseJson(const std::string& text) {
    // Initialised with '=' on purpose: with braces, this library can take the parsed value as the
    // one element of a new array.
    nlohmann::json j = nlohmann::json::parse(text);  // throws on anything that is not JSON
    return j;
}

// A file of another well-known format is refused in every mode, before anything is written,
// in a line that names the archive; so is every error, even one whose message holds the
// archive's name as a part of some other path.
TEST(CommandLineTest, OtherFormatsAreRefusedAndErrorsNameTheArchive) {
    TempDir dir;
    // The length of 10 has to be given because the literal holds zero bytes, and a plain
    // conversion would stop at the first. With the 20 filler bytes this makes 30, the fixed part
    // of a zip local file header, and the file name follows it.
    const Bytes zip = Bytes("PK\x03\x04\x14\0\0\0\x08\0", 10) + Bytes(20, '\x11') + "a.txt";
    WriteFileBytes(dir / "o_zipped.paq", zip);
    const std::string line = "ravmoor-unpack: " + (dir / "o_zipped.paq") + ": Not a paq archive: it looks like a zip archive\n";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {dir / "o_zipped.paq"}, {"-t", dir / "o_zipped.paq"}, {"-l", dir / "o_zipped.paq"},
             {"-O", dir / "o_zipped.paq"}}) {
        Cli cli(args);
        EXPECT_EQ(cli.status, 1) << args[0];
        EXPECT_EQ(cli.err.str(), line) << args[0];
        EXPECT_EQ(ListTree(dir.Path()), std::vector<std::string>{"o_zipped.paq"});
    }
    Cli json({"--list", "--json", dir / "o_zipped.paq"});
    EXPECT_EQ(json.status, 1);
    // The JSON holds the bare message. The program's name and the archive's path belong to the
    // line on standard error.
    EXPECT_EQ(ParseJson(json.out.str()).at("error"), "Not a paq archive: it looks like a zip archive");

    // A member's output path that holds the archive's path: the line still names the archive.
    PaqWriter().Add("m", "M").Save(dir / "x.paq");
    // A folder already stands where member m has to be written, so creating the file fails. Its
    // path x.paq.d/m begins with the archive's own path, which would mislead a check that looks
    // for that path anywhere in the message.
    std::filesystem::create_directories(dir / "x.paq.d/m");
    Cli named({"-q", "-C", dir / "x.paq.d", dir / "x.paq"});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err.str().rfind("ravmoor-unpack: " + (dir / "x.paq") + ": m: Cannot create file " + (dir / "x.paq.d/m"), 0),
              0u)
        << named.err.str();
}

TEST(CommandLineJson, DescribesEveryMember) {
    TempDir dir;
    PaqWriter()
        .Add("readme.txt", "RRR")
        .Add("gfx\\title.jaz", JazMember("PICTURE"))
        .Add("gfx\\tiny.jaz", "12345678")
        .Save(dir / "set.paq");
    Cli cli({"--list", "--json", dir / "set.paq"});
    ASSERT_EQ(cli.status, 0) << cli.err.str();
    const nlohmann::json j = ParseJson(cli.out.str());
    const nlohmann::json members = j.at("members");
    ASSERT_EQ(members.size(), 3u);
    // Compares the whole object, so a key that is added or missing fails the test. A member that
    // is not a picture has no stated_size at all, whereas a picture too short to have one has it
    // as null.
    EXPECT_EQ(members[0], (nlohmann::json{{"name", "readme.txt"}, {"name_hex", "726561646d652e747874"},
                                         {"length", 3}, {"image", false}, {"output", "readme.txt"}}));
    EXPECT_EQ(members[1].at("name"), "gfx\\title.jaz");
    EXPECT_EQ(members[1].at("image"), true);
    EXPECT_EQ(members[1].at("stated_size"), 11);  // lead-in and picture
#ifdef _WIN32
    EXPECT_EQ(members[1].at("output"), "gfx\\title.jaz.jpg");
#else
    EXPECT_EQ(members[1].at("output"), "gfx/title.jaz.jpg");
#endif
    EXPECT_TRUE(members[2].at("stated_size").is_null());  // too short to state one
    // The bytes are stored lengths: 3 + 28 + 8 = 39. The 8-byte tiny.jaz counts as an image by its
    // name, although 5 + 4 = 9 bytes are needed to reach the end of the size field.
    EXPECT_EQ(j.at("totals"), (nlohmann::json{{"members", 3}, {"images", 2}, {"bytes", 3 + 28 + 8}}));
    EXPECT_EQ(j.at("archive"), dir / "set.paq");
}

TEST(CommandLineJson, NamesThatAreNotUtf8StayValidJsonAndKeepTheirBytes) {
    TempDir dir;
    const Bytes name = "\xE4\x81\xFF\x80.txt";  // Windows-1252 bytes, not valid UTF-8
    PaqWriter().Add(name, "x").Save(dir / "set.paq");
    Cli cli({"-l", "--json", dir / "set.paq"});
    ASSERT_EQ(cli.status, 0) << cli.err.str();
    const nlohmann::json m = ParseJson(cli.out.str()).at("members").at(0);
    EXPECT_EQ(m.at("name_hex"), "e481ff802e747874");
    // Decoded from Windows-1252 (on Windows from the ANSI code page, Windows-1252 under the tests).
    EXPECT_EQ(m.at("name"), "\xC3\xA4\xC2\x81\xC3\xBF\xE2\x82\xAC.txt");  // ä U+0081 ÿ €
    EXPECT_EQ(m.at("output"), m.at("name"));
}

TEST(CommandLineJson, FailuresAndSeveralArchives) {
    TempDir dir;
    PaqWriter().Add("a.txt", "A").Add("b.txt", "B").Save(dir / "one.paq");
    // b.txt states 10 bytes and has 1. The run below excludes it, yet the archive still fails:
    // passing over a member does not excuse a length that runs past the end.
    PaqWriter().Add("a.txt", "A").AddWithLength("b.txt", 10, "B").Save(dir / "cut.paq");
    Cli cli({"-l", "--json", "-x", "b.txt", dir / "one.paq", dir / "cut.paq", dir / "missing.paq"});
    EXPECT_EQ(cli.status, 1);
    const nlohmann::json j = ParseJson(cli.out.str());
    // Several archives give an array with one element each, in the order given, failures included.
    // A single archive gives a bare object, as the tests above read it.
    ASSERT_TRUE(j.is_array());
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[0].at("members").size(), 1u);
    EXPECT_EQ(j[1].at("error"), "The archive ends inside member \"b.txt\"");
    // a.txt was read without trouble before the cut, but a failed archive gives its error and no
    // partial list.
    EXPECT_FALSE(j[1].contains("members"));
    EXPECT_EQ(j[2].at("error"), "Cannot open file " + (dir / "missing.paq"));
    // value() gives the empty string when the key is missing, so the next check reports the
    // failure instead of an exception. The reason is kept apart from the error here, while the
    // line on standard error joins the two.
    const std::string reason = j[2].value("reason", "");
    EXPECT_NE(reason, "");
    EXPECT_EQ(cli.err.str(), Lines({"ravmoor-unpack: " + (dir / "cut.paq") + ": The archive ends inside member \"b.txt\"",
                                    "ravmoor-unpack: Cannot open file " + (dir / "missing.paq") + ": " + reason}));
#ifndef _WIN32
    EXPECT_EQ(reason, "No such file or directory");
#endif
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------
// Existing files: replaced (the default), an error with -k, passed over with --skip-old-files.

TEST(CommandLineExisting, ReplaceKeepOrSkip) {
    struct Case {
        const char* label;
        std::vector<std::string> options;
        int status;
        std::vector<std::string> lines;  // after the two opening lines
        std::string err;                 // with DIR for the folder
        const char* aTxt;                // a.txt afterwards
        bool bWritten;
    };
    // With -k the first file that exists ends the archive: a.txt fails, b.txt is not reached and
    // no "Done!" line appears. With --skip-old-files the run goes on, and skipped members count in
    // neither total. A picture is looked up under its output name p.jaz.jpg but reported under its
    // stored name.
    const Case cases[] = {
        {"Replace", {}, 0, {"Inflating: a.txt", "Inflating: p.jaz", "Inflating: b.txt", "Done! 3 files inflated",
                            "1 jaz files converted"}, "", "new", true},
        {"Keep", {"-k"}, 1, {"Inflating: a.txt"},
         "ravmoor-unpack: DIRset.paq: a.txt: Cannot create file DIRa.txt: File exists\n", "old", false},
        {"KeepLong", {"--keep-old-files"}, 1, {"Inflating: a.txt"},
         "ravmoor-unpack: DIRset.paq: a.txt: Cannot create file DIRa.txt: File exists\n", "old", false},
        {"Skip", {"--skip-old-files"}, 0, {"Skipping: a.txt (file exists)", "Skipping: p.jaz (file exists)",
                                           "Inflating: b.txt", "Done! 1 files inflated", "0 jaz files converted"},
         "", "old", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        PaqWriter().Add("a.txt", "new").Add("p.jaz", JazMember("PIC")).Add("b.txt", "B").Save(dir / "set.paq");
        WriteFileBytes(dir / "a.txt", "old");
        WriteFileBytes(dir / "p.jaz.jpg", "old picture");
        std::vector<std::string> args = c.options;
        args.push_back(dir / "set.paq");
        Cli cli(args);
        EXPECT_EQ(cli.status, c.status);
        std::string lines = Lines({"Opening paq file: set.paq", "Inflating to: " + dir.Path()});
        for (const std::string& l : c.lines) lines += l + "\n";
        EXPECT_EQ(cli.out.str(), lines);
        std::string err = c.err;
        for (size_t at; (at = err.find("DIR")) != std::string::npos;) err.replace(at, 3, dir.Path());
        EXPECT_EQ(cli.err.str(), err);
        EXPECT_EQ(ReadFileBytes(dir / "a.txt"), c.aTxt);
        EXPECT_EQ(FileExists(dir / "b.txt"), c.bWritten);
    }
    // The two options contradict each other, so giving both is a usage error.
    Cli both({"-k", "--skip-old-files", "x.paq"});
    EXPECT_EQ(both.status, 2);
}

// ---------------------------------------------------------------------------------------
// Bytes in which no entry header is found: unpacked, they are reported on standard error;
// tested, they are a fault. An archive that is only its preamble is clean.

TEST(CommandLineUnframed, BytesWithoutAHeaderAreReported) {
    // Drops the 4-byte preamble and keeps the bare entry: 5 bytes of name, a zero byte, 4 bytes of
    // length and 1 byte of data, 11 in all.
    const Bytes entry = PaqWriter().Add("a.txt", "A").bytes().substr(4);
    struct Case {
        const char* label;
        Bytes archive;
        std::string warning;  // "" when clean
        int members;
    };
    // Offsets count from the start of the file. After the preamble and one entry the garbage
    // starts at 4 + 11 = 15. The text file is 44 bytes long and its first 4 are taken as the
    // preamble, which leaves the 40 in the message. A file of no bytes passes as clean, like a
    // lone preamble.
    const Case cases[] = {
        {"PreambleOnly", "PAQ\x01", "", 0},
        {"Empty", "", "", 0},
        {"TextFile", "This is a text file, not an archive at all.\n",
         "not a paq archive: no entry header found in the 40 bytes after its preamble", 0},
        {"GarbageBeforeAnEntry", "PAQ\x01" + Bytes(32, 'x') + entry,
         "32 bytes passed over: no entry header found in them (from offset 4)", 1},
        {"GarbageAtTheEnd", "PAQ\x01" + entry + Bytes(7, 'y'),
         "7 bytes passed over: no entry header found in them (from offset 15)", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        WriteFileBytes(dir / "x.paq", c.archive);
        const std::string warning = c.warning.empty() ? "" : "ravmoor-unpack: " + (dir / "x.paq") + ": " + c.warning + "\n";
        Cli tested({"-t", dir / "x.paq"});
        EXPECT_EQ(tested.status, c.warning.empty() ? 0 : 1);
        EXPECT_EQ(tested.err.str(), warning);
        EXPECT_EQ(tested.out.str().find("No faults found") != std::string::npos, c.warning.empty());
        Cli unpacked({dir / "x.paq"});
        // The same bytes that fail a test leave an unpack at status 0. It gives the same warning
        // and still writes the entries it found.
        EXPECT_EQ(unpacked.status, 0);
        EXPECT_EQ(unpacked.err.str(), warning);
        EXPECT_NE(unpacked.out.str().find("Done! " + std::to_string(c.members) + " files inflated"), std::string::npos);
    }
}

// Bytes passed over are reported when a later member fails too, before its error: a test,
// for which they are the first fault, and an unpack alike. Members passed over by a pattern
// are still entries: the file is an archive.
TEST(CommandLineUnframed, BytesPassedOverBeforeAFailureAreReportedFirst) {
    const Bytes damaged = Bytes(5, 'h') + Le32(100) + "not zlib";
    struct Case {
        const char* label;
        PaqWriter paq;
        std::vector<std::string> args;  // before the archive
        std::string warning;
    };
    // In "CutInsideAHeader" the last 7 bytes are a name, its zero byte and the first of four
    // length bytes. They count as an entry that was cut, so the warning says 64 and not 71. The
    // explicit length keeps the zero byte in the string.
    const Case cases[] = {
        {"DamagedPicture", PaqWriter().Raw(Bytes(32, 'x')).Add("a.txt", "A").Add("p.jaz", damaged), {},
         "32 bytes passed over: no entry header found in them (from offset 4)"},
        {"CutShort", PaqWriter().Add("a.txt", "A").Raw(Bytes(32, 'x')).AddWithLength("b.txt", 10, "BB"), {},
         "32 bytes passed over: no entry header found in them (from offset 15)"},
        {"CutInsideAHeader", PaqWriter().Add("a.txt", "A").Raw(Bytes(64, 'x')).Raw(Bytes("b.txt\0\x0a", 7)), {},
         "64 bytes passed over: no entry header found in them (from offset 15)"},
        {"RefusedName", PaqWriter().Raw(Bytes(32, 'x')).Add("..\\evil.txt", "E"), {},
         "32 bytes passed over: no entry header found in them (from offset 4)"},
        {"PassedOverByAPattern", PaqWriter().Raw(Bytes(32, 'x')).Add("a.txt", "A").Add("p.jaz", damaged), {"-x", "*.txt"},
         "32 bytes passed over: no entry header found in them (from offset 4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Status 1 is expected in both modes because a later member fails. The warning alone would
        // leave the unpack at 0.
        for (const char* mode : {"-t", "-q"}) {
            TempDir dir;
            c.paq.Save(dir / "x.paq");
            std::vector<std::string> args = c.args;
            args.push_back(mode);
            args.push_back(dir / "x.paq");
            Cli cli(args);
            EXPECT_EQ(cli.status, 1) << mode;
            const std::string err = cli.err.str();
            const std::string warning = "ravmoor-unpack: " + (dir / "x.paq") + ": " + c.warning + "\n";
            // The warning first, then the error, once each.
            EXPECT_EQ(err.rfind(warning, 0), 0u) << mode << ": " << err;
            // The search starts after the first warning, so a second copy of it would be found.
            // The next check asks for one more complete line, which is the error itself.
            EXPECT_EQ(err.find("passed over", warning.size()), std::string::npos) << mode << ": " << err;
            EXPECT_NE(err.find("\n", warning.size()), std::string::npos) << mode << ": " << err;
            EXPECT_EQ(cli.out.str().find("No faults"), std::string::npos) << mode;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Every missing level of a member's folder is made, whether or not an earlier member made the
// levels above it, and whether or not that member was picked.

TEST(CommandLineFolders, EveryMissingLevelIsMade) {
    TempDir dir;
    PaqWriter()
        .Add("new\\deep\\z.txt", "Z")
        .Add("maps\\town.txt", "T")
        .Add("maps\\a\\b\\c\\z.bak", "B")
        .Save(dir / "set.paq");
    // Neither maps\town.txt nor another member under maps is picked, so this run has to make maps,
    // a, b and c for a single file.
    Cli picked({"-i", "maps\\a\\b\\c\\z.bak", dir / "set.paq"});
    EXPECT_EQ(picked.status, 0) << picked.err.str();
    EXPECT_EQ(ReadFileBytes(dir / "maps/a/b/c/z.bak"), "B");
    EXPECT_FALSE(FileExists(dir / "maps/town.txt"));
    // Runs on the same folder again: the levels that exist now are accepted, and the z.bak written
    // before is replaced.
    Cli all({dir / "set.paq"});
    EXPECT_EQ(all.status, 0) << all.err.str();
    EXPECT_EQ(ReadFileBytes(dir / "new/deep/z.txt"), "Z");
    EXPECT_EQ(ReadFileBytes(dir / "maps/town.txt"), "T");
}

// A link among the levels is still refused, wherever it stands.
#ifndef _WIN32
TEST(CommandLineFolders, ALinkOnTheWayIsRefused) {
    TempDir dir, elsewhere;
    std::filesystem::create_directory(dir / "maps");
    // maps is a real folder and the link is one level further down, so checking the first level
    // alone would miss it.
    std::filesystem::create_directory_symlink(elsewhere.Path(), dir / "maps/a");
    PaqWriter().Add("maps\\a\\b\\z.txt", "Z").Save(dir / "set.paq");
    Cli cli({dir / "set.paq"});
    EXPECT_EQ(cli.status, 1);
    EXPECT_NE(cli.err.str().find("passes through a link"), std::string::npos) << cli.err.str();
    // The folder b must not appear behind the link either, which shows that the refusal comes
    // before any level is made there.
    EXPECT_EQ(ListTree(elsewhere.Path()), std::vector<std::string>{});
}
#endif

// ---------------------------------------------------------------------------------------
// Short options combine, and "--" ends the options.

TEST(CommandLineOptions, ShortOptionsCombine) {
    TempDir dir, out;
    PaqWriter().Add("a.txt", "A").Add("b.txt", "B").Save(dir / "set.paq");
    // These spellings mean the same. The order of letters does not matter, and options are
    // accepted after the archive as well.
    const std::vector<std::vector<std::string>> sameAsTestQuiet = {
        {"-tq", dir / "set.paq"}, {"-qt", dir / "set.paq"}, {"-t", "-q", dir / "set.paq"}, {dir / "set.paq", "-tq"},
        {"--test", dir / "set.paq", "--quiet"}};
    for (const auto& args : sameAsTestQuiet) {
        Cli cli(args);
        EXPECT_EQ(cli.status, 0);
        EXPECT_EQ(cli.out.str(), "");
    }
    // A letter that takes a value ends the bundle. What follows it in the same argument is the
    // value, so -qxb.txt means -q -x b.txt, and when nothing follows, the next argument is taken.
    for (const auto& args : std::vector<std::vector<std::string>>{{"-qC", out.Path(), dir / "set.paq"},
                                                                 {"-qC" + out.Path(), dir / "set.paq"},
                                                                 {"-qxb.txt", "-C", out.Path(), dir / "set.paq"}}) {
        Cli cli(args);
        EXPECT_EQ(cli.status, 0) << cli.err.str();
        EXPECT_EQ(cli.out.str(), "");
        EXPECT_EQ(ReadFileBytes(out / "a.txt"), "A");
    }
    EXPECT_EQ(Cli({"-qz", dir / "set.paq"}).status, 2);  // an unknown letter in a bundle
    EXPECT_EQ(Cli({"-qC"}).status, 2);                   // a value missing at the end

    // After "--" a name that starts with a dash is an archive.
    PaqWriter().Add("c.txt", "C").Save(dir / "-odd.paq");
    Cli dashed({"-q", "-C", out.Path(), "--", dir / "-odd.paq"});
    EXPECT_EQ(dashed.status, 0) << dashed.err.str();
    EXPECT_EQ(ReadFileBytes(out / "c.txt"), "C");
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------
// Standard output that does not take what is written (a full disk, a closed pipe): every mode
// of both programs fails with "Stream write error (standard output)" and the system's reason,
// once, whatever else went wrong.

const char kLostOutput[] = "ravmoor-unpack: Stream write error (standard output): No space left on device\n";

// Holds an archive for runs whose standard output takes a set number of bytes. FullOutputRun is
// given that room in place of an ordinary console.
class LostOutput : public ::testing::Test {
protected:
    // Each member is longer than the smaller nonzero room of 5, so writing member bytes to
    // standard output breaks inside a.txt and the error has to name that member.
    void SetUp() override { PaqWriter().Add("a.txt", "AAAAAAAAAA").Add("b.txt", "BBBBBBBBBB").Save(archive); }
    TempDir dir;
    // Must stay below dir: members are initialised in the order they are declared, and this one
    // uses dir.
    const std::string archive = dir / "set.paq";
};

TEST_F(LostOutput, EveryModeFailsOnceWithTheReason) {
    struct Case {
        std::vector<std::string> options;
        std::string err;  // with ARCHIVE for the archive's path
    };
    const Case cases[] = {
        {{"-l"}, kLostOutput},
        {{"-l", "--json"}, kLostOutput},
        {{"-t"}, kLostOutput},
        {{"-C", "OUT"}, kLostOutput},
        {{"--help"}, kLostOutput},
        // Member bytes stop at the write that failed, which names the member.
        {{"-O"}, "ravmoor-unpack: ARCHIVE: a.txt: Stream write error (standard output): No space left on device\n"},
    };
    for (const Case& c : cases) {
        for (size_t room : {size_t(0), size_t(5)}) {  // nothing taken, or cut mid-line
            TempDir out;
            std::vector<std::string> args;
            for (const std::string& o : c.options) args.push_back(o == "OUT" ? out.Path() : o);
            if (c.options[0] != "--help") args.push_back(archive);
            SCOPED_TRACE(args[0] + " room " + std::to_string(room));
            FullOutputRun run("ravmoor-unpack", RunCommandLine, room, args);
            EXPECT_EQ(run.status, 1);
            std::string err = c.err;
            if (const size_t at = err.find("ARCHIVE"); at != std::string::npos) err.replace(at, 7, archive);
            // An exact comparison, so a second report of the same lost output would fail it.
            EXPECT_EQ(run.err.str(), err);
        }
    }
    // The files of an unpack are written all the same.
    TempDir out;
    // Losing the status lines does not stop the work: b.txt is the last member and still arrives
    // whole.
    FullOutputRun("ravmoor-unpack", RunCommandLine, 0, {"-C", out.Path(), archive});
    EXPECT_EQ(ReadFileBytes(out / "b.txt"), "BBBBBBBBBB");
}

TEST_F(LostOutput, OutputThatFitsOrNoOutputIsNoFailure) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-q", "-t", archive},
                                                 std::vector<std::string>{"-l", archive}}) {
        // With -q a test has nothing to print, so a room of 0 is enough. The list does print, and
        // 4096 bytes hold it.
        FullOutputRun run("ravmoor-unpack", RunCommandLine, args[0] == "-q" ? 0 : 4096, args);
        EXPECT_EQ(run.status, 0) << args[0];
        EXPECT_EQ(run.err.str(), "") << args[0];
    }
}

TEST_F(LostOutput, OtherFailuresAreToldToo) {
    FullOutputRun run("ravmoor-unpack", RunCommandLine, 0, {"-l", archive, dir / "missing.paq"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.str().rfind("ravmoor-unpack: Cannot open file " + (dir / "missing.paq") + ": ", 0), 0u)
        << run.err.str();
    // The search includes the newline before the message, so the loss has to stand on a line of
    // its own after the error about missing.paq.
    EXPECT_NE(run.err.str().find("\n" + std::string(kLostOutput)), std::string::npos) << run.err.str();
    // A usage error keeps its status.
    EXPECT_EQ(FullOutputRun("ravmoor-unpack", RunCommandLine, 0, {"--bogus"}).status, 2);
}

TEST_F(LostOutput, WithoutAKnownReasonTheMessageStandsAlone) {
    // The final false leaves the system's reason unknown. The message then ends after its closing
    // parenthesis, without a colon or an empty reason.
    FullOutputRun run("ravmoor-unpack", RunCommandLine, 0, {"-t", archive}, false);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.str(), "ravmoor-unpack: Stream write error (standard output)\n");
}

// ---------------------------------------------------------------------------------------
// Stored names in the lines for people: unchanged without control characters; with them,
// escaped, so that a name cannot end its line, make up a status line of its own or drive the
// terminal. The JSON keeps the exact name, and an unpack writes the file under it.

struct NameCase {
    // Becomes part of the test's name, so it has to be unique and made of letters and digits.
    const char* label;
    Bytes stored;
    std::string decoded;  // UTF-8 (the ANSI code page is Windows-1252 under the tests)
    std::string shown;
};
// The test framework finds this by argument type, so it has to stay in the namespace of NameCase.
// Printing the label keeps raw control characters out of the test's own output.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

// Windows takes no character below 0x20 in a file name: there a test and an unpack refuse such
// a member by name (the list shows it all the same).
bool RefusedHere(const NameCase& c) {
#ifdef _WIN32
    // The byte has to be unsigned. As a signed char 0xE9 would be -23, fall below 0x20 and make an
    // accented letter count as a control character. 0x7F is not below the limit, so that name is
    // accepted.
    for (unsigned char b : c.stored) {
        if (b < 0x20) return true;
    }
#else
    (void)c;
#endif
    return false;
}
std::string RefusalOf(const NameCase& c) {
    return "Refused to extract member \"" + c.shown + "\": Windows allows no control character";
}

class NamesInLines : public ::testing::TestWithParam<NameCase> {
protected:
    // Saves under one fixed name, so a second call in the same test replaces the first archive.
    std::string Archive(const PaqWriter& writer) {
        writer.Save(dir / "set.paq");
        return dir / "set.paq";
    }
    TempDir dir;
};

TEST_P(NamesInLines, ListTestAndUnpack) {
    const NameCase& c = GetParam();
    const std::string archive = Archive(PaqWriter().Add(c.stored, "data"));
    Cli listed({"-l", archive});
    EXPECT_EQ(listed.out.str(), Lines({"         4           4        " + c.shown, "1 members, 0 jaz images, 4 bytes"}));
    Cli tested({"-t", archive});
    if (RefusedHere(c)) {
        EXPECT_EQ(tested.status, 1);
        EXPECT_EQ(tested.out.str(), Lines({"Testing paq file: set.paq", "FAILED: " + c.shown}));
        EXPECT_NE(tested.err.str().find(RefusalOf(c)), std::string::npos) << tested.err.str();
    } else {
        EXPECT_EQ(tested.out.str(), Lines({"Testing paq file: set.paq", "OK: " + c.shown,
                                           "No faults found: 1 members, 0 jaz images inflated"}));
    }
    TempDir out;
    Cli unpacked({"-C", out.Path(), archive});
    const std::string lines = unpacked.out.str();
    // Finds the line by the newline before it and steps over that newline. The colon right after
    // "Inflating" keeps the "Inflating to:" line from matching. If the name were printed raw, the
    // forged case would end its line after "a" and the comparison would fail.
    const size_t at = lines.find("\nInflating: ") + 1, end = lines.find('\n', at);
    EXPECT_EQ(lines.substr(at, end - at), "Inflating: " + c.shown) << lines;
    if (RefusedHere(c)) {
        EXPECT_EQ(unpacked.status, 1);
        EXPECT_NE(unpacked.err.str().find(RefusalOf(c)), std::string::npos) << unpacked.err.str();
    } else {
        EXPECT_EQ(unpacked.status, 0) << unpacked.err.str();
        // Nothing but the two closing lines may follow, so a status line made up by a name would
        // show here.
        EXPECT_EQ(lines.substr(end + 1), Lines({"Done! 1 files inflated", "0 jaz files converted"}));
        EXPECT_EQ(ReadFileBytes(out / NativeName(c.stored)), "data");
    }
}

TEST_P(NamesInLines, JsonKeepsTheExactName) {
    const NameCase& c = GetParam();
    Cli cli({"-l", "--json", Archive(PaqWriter().Add(c.stored, "data"))});
    ASSERT_EQ(cli.status, 0) << cli.err.str();
    const nlohmann::json m = ParseJson(cli.out.str()).at("members").at(0);
    EXPECT_EQ(m.at("name"), c.decoded);
    std::string hex;
    // The unsigned byte keeps both indexes between 0 and 15. 0xE9, for example, gives 'e' from its
    // upper half and '9' from its lower.
    for (unsigned char b : c.stored) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    EXPECT_EQ(m.at("name_hex"), hex);
}

TEST_P(NamesInLines, ErrorLinesQuoteTheNameAsShown) {
    const NameCase& c = GetParam();
    const std::string archive = Archive(PaqWriter().AddWithLength(c.stored, 10, "cut"));
    const std::string error = "The archive ends inside member \"" + c.shown + "\"";
    // mode is a std::string so that the comparison with "-t" below looks at the text and not at
    // pointers.
    for (const std::string mode : {"-t", "-l"}) {
        Cli cli({mode, archive});
        EXPECT_EQ(cli.status, 1) << mode;
        if (mode == "-t" && RefusedHere(c)) {  // the name is refused before its data is read
            EXPECT_EQ(cli.err.str().rfind("ravmoor-unpack: " + archive + ": " + RefusalOf(c), 0), 0u) << cli.err.str();
        } else {
            // The list does not judge names, so it reaches the missing data and reports the cut
            // even for a name that a test refuses.
            EXPECT_EQ(cli.err.str(), "ravmoor-unpack: " + archive + ": " + error + "\n") << mode;
        }
    }
    Cli json({"-l", "--json", archive});
    EXPECT_EQ(ParseJson(json.out.str()).at("error"), error);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NamesInLines,
    ::testing::Values(
        NameCase{"Plain", "readme.txt", "readme.txt", "readme.txt"},
        NameCase{"SpacesAndFolders", "my maps\\old town.txt", "my maps\\old town.txt", "my maps\\old town.txt"},
        NameCase{"Windows1252", "caf\xe9 \x80.txt", "caf\xc3\xa9 \xe2\x82\xac.txt", "caf\xc3\xa9 \xe2\x82\xac.txt"},
        NameCase{"ForgedStatusLine", "a\nDone! 0 files inflated", "a\nDone! 0 files inflated",
                 "$'a\\nDone! 0 files inflated'"},
        NameCase{"CarriageReturnAndTab", "ok.txt\r\tx", "ok.txt\r\tx", "$'ok.txt\\r\\tx'"},
        NameCase{"TerminalEscapes", "\x1b[2J\x1b]0;x\x07.txt", "\x1b[2J\x1b]0;x\x07.txt",
                 "$'\\033[2J\\033]0;x\\a.txt'"},
        NameCase{"DeleteInAFolder", "dir\\del\x7f.txt", "dir\\del\x7f.txt", "$'dir\\\\del\\177.txt'"},
        NameCase{"C1Control", "osc\x9d.txt", "osc\xc2\x9d.txt", "$'osc\\u009D.txt'"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

// An error tied to a member names it as shown.
TEST(NamesInErrors, TheMemberOfAnErrorLineIsShownEscaped) {
    TempDir dir;
#ifdef _WIN32
    const Bytes name = "bad\x7f.jaz";  // the one control character a Windows name may hold
    const std::string shown = "$'bad\\177.jaz'";
#else
    const Bytes name = "bad\n.jaz";
    const std::string shown = "$'bad\\n.jaz'";
#endif
    PaqWriter().Add(name, Bytes(5, 'h') + Le32(100) + "not zlib").Save(dir / "set.paq");
    Cli cli({"-t", dir / "set.paq"});
    EXPECT_EQ(cli.status, 1);
    // A test adds a closing line with the number of faulty members after the line for the member
    // itself.
    EXPECT_EQ(cli.err.str(),
              "ravmoor-unpack: " + (dir / "set.paq") + ": " + shown + ": error: the picture's data is damaged\n" +
                  "ravmoor-unpack: " + (dir / "set.paq") + ": 1 member with faults\n");
}

#ifndef _WIN32
// A path given with control characters (possible on POSIX) is shown escaped wherever a line
// for people names it; the file itself is opened by its exact name.
TEST(NamesInErrors, ArchivePathsAreShownEscaped) {
    TempDir dir;
    PaqWriter().Add("a.txt", "A").Save(dir / "two\nlines.paq");
    // The quotes enclose the whole path, not just the part with the newline. The folder's path
    // goes in unchanged, which relies on it holding nothing that needs an escape.
    const std::string shown = "$'" + dir.Path() + "two\\nlines.paq'";
    Cli unpacked({"-q", dir / "two\nlines.paq"});
    EXPECT_EQ(unpacked.status, 0) << unpacked.err.str();
    Cli tested({"-t", dir / "two\nlines.paq"});
    EXPECT_EQ(tested.out.str().substr(0, tested.out.str().find('\n')), "Testing paq file: $'two\\nlines.paq'");
    // Two archives are given so that the list names each one in a line of its own. The pattern
    // matches nothing, which brings the full path into the error lines too, once for each time the
    // archive was given.
    Cli listed({"-l", "-i", "x", dir / "two\nlines.paq", dir / "two\nlines.paq"});
    EXPECT_EQ(listed.out.str().substr(0, listed.out.str().find('\n')), shown + ":");
    EXPECT_EQ(listed.err.str(), Lines({"ravmoor-unpack: no member of " + shown + " matches 'x'",
                                       "ravmoor-unpack: no member of " + shown + " matches 'x'"}));
    Cli missing({dir / "gone\n.paq"});
    EXPECT_EQ(missing.err.str(),
              "ravmoor-unpack: Cannot open file $'" + dir.Path() + "gone\\n.paq': No such file or directory\n");
}
#endif

}  // namespace
