// Reading arguments into options and operands: every spelling both programs take, the
// mistakes they refuse, and readings one after another in one process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/Options.h"

namespace {

enum { kDir, kPattern, kList, kQuiet, kManifest, kHelp, kLevel };

const std::vector<TOptionSpec> kSpecs = {
    {kDir, 'C', "directory", "a folder", false},  {kPattern, 'x', "exclude", "a pattern", false},
    {kList, 'l', "list", nullptr, false},         {kQuiet, 'q', "quiet", nullptr, false},
    {kManifest, 0, "manifest", "a file", true},   {kHelp, 'h', "help", nullptr, false},
    {kLevel, '9', nullptr, nullptr, false},
};

// What a reading gave: "SPELLING=VALUE" for each option, "<OPERAND>" for each operand, in the
// order given, then "!ERROR" when it ended in a usage error.
std::vector<std::string> Read(const std::vector<std::string>& args) {
    std::vector<std::string> seen, operands;
    auto onOption = [&](const TOptionSpec& o, const std::string& spelling, const std::string& value) {
        seen.push_back(spelling + "=" + value);
        return o.code != kHelp;
    };
    try {
        ReadOptions(args, kSpecs, onOption, operands);
    } catch (const EUsageError& e) {
        operands.push_back(std::string("!") + e.what());
    }
    for (const std::string& o : operands) seen.push_back(o[0] == '!' ? o : "<" + o + ">");
    return seen;
}

using Seen = std::vector<std::string>;

struct Case {
    std::vector<std::string> args;
    Seen seen;
};

const Case kCases[] = {
    // Short options alone and bundled; a value in the same argument or the next one.
    {{"-l", "-q", "a"}, {"-l=", "-q=", "<a>"}},
    {{"-lq9", "a"}, {"-l=", "-q=", "-9=", "<a>"}},
    {{"-qCout", "a"}, {"-q=", "-C=out", "<a>"}},
    {{"-qC", "out", "a"}, {"-q=", "-C=out", "<a>"}},
    {{"-C", "-l", "a"}, {"-C=-l", "<a>"}},  // a value may start with a dash
    {{"-C", "", "a"}, {"-C=", "<a>"}},
    // Long options: "=VALUE" or the next argument.
    {{"--directory=out", "--list", "a"}, {"--directory=out", "--list=", "<a>"}},
    {{"--directory", "out", "a"}, {"--directory=out", "<a>"}},
    {{"--directory=", "a"}, {"--directory=", "<a>"}},
    {{"--exclude=a=b", "a"}, {"--exclude=a=b", "<a>"}},
    // Options after operands, operands kept in their order; "--" ends the options.
    {{"a", "-l", "b", "--quiet"}, {"-l=", "--quiet=", "<a>", "<b>"}},
    {{"-l", "--", "-q", "--list", "--"}, {"-l=", "<-q>", "<--list>", "<-->"}},
    {{"-", "", "a"}, {"<->", "<>", "<a>"}},
    // Unknown options, wherever they stand; what came before them was read.
    {{"-l", "-lz", "a"}, {"-l=", "-l=", "!unknown option '-z'"}},
    {{"-q-"}, {"-q=", "!unknown option '--'"}},
    {{"a", "--bogus"}, {"<a>", "!unknown option '--bogus'"}},
    {{"--quiet=1"}, {"!unknown option '--quiet=1'"}},
    {{"---quiet"}, {"!unknown option '---quiet'"}},
    {{"--=x"}, {"!unknown option '--=x'"}},
    // A long option goes only by its whole name: no shortened forms, even unambiguous ones.
    {{"--dir", "out", "a"}, {"!unknown option '--dir'"}},
    {{"--dir=out", "a"}, {"!unknown option '--dir=out'"}},
    {{"--li", "a"}, {"!unknown option '--li'"}},
    {{"--man", "m", "a"}, {"!unknown option '--man'"}},
    // A value missing at the end, short or long; an empty value where none will do.
    {{"a", "-qC"}, {"-q=", "<a>", "!option '-C' needs a folder"}},
    {{"a", "--exclude"}, {"<a>", "!option '--exclude' needs a pattern"}},
    {{"--manifest=", "a"}, {"!option '--manifest' needs a file"}},
    {{"--manifest", "", "a"}, {"!option '--manifest' needs a file"}},
    // The handler stops the reading: nothing after it counts, mistakes included.
    {{"-l", "-h", "--bogus", "a"}, {"-l=", "-h="}},
    {{"-qhz"}, {"-q=", "-h="}},
};

class OptionReading : public ::testing::TestWithParam<Case> {};

TEST_P(OptionReading, GivesOptionsAndOperandsInOrder) { EXPECT_EQ(Read(GetParam().args), GetParam().seen); }

INSTANTIATE_TEST_SUITE_P(Spellings, OptionReading, ::testing::ValuesIn(kCases));

// The reader's state is the C library's: a reading cut short inside a bundle, or after a
// value taken from the next argument, must leave nothing behind for the next one.
TEST(OptionReadingState, EachReadingStartsAfresh) {
    for (int round = 0; round < 3; ++round) {
        for (const Case& c : kCases) EXPECT_EQ(Read(c.args), c.seen) << round << " " << c.args.size();
    }
    EXPECT_EQ(Read({"-lqz"}), (Seen{"-l=", "-q=", "!unknown option '-z'"}));
    EXPECT_EQ(Read({"-q"}), (Seen{"-q="}));
    EXPECT_EQ(Read({"-lqC"}), (Seen{"-l=", "-q=", "!option '-C' needs a folder"}));
    EXPECT_EQ(Read({"a"}), (Seen{"<a>"}));
}

// Options after operands are read whatever POSIXLY_CORRECT says (the C library would stop at
// the first operand).
TEST(OptionReadingState, PosixlyCorrectChangesNothing) {
#ifdef _WIN32
    _putenv("POSIXLY_CORRECT=1");
#else
    setenv("POSIXLY_CORRECT", "1", 1);
#endif
    const Seen seen = Read({"a", "-l", "b", "--quiet"});
#ifdef _WIN32
    _putenv("POSIXLY_CORRECT=");
#else
    unsetenv("POSIXLY_CORRECT");
#endif
    EXPECT_EQ(seen, (Seen{"-l=", "--quiet=", "<a>", "<b>"}));
}

}  // namespace
