// Member patterns: which stored names each pattern picks, and which patterns are refused.
#include <gtest/gtest.h>

#include "paq/Wildcard.h"

namespace {

// Wildcards over stored names: which member names each pattern picks.
struct WildcardCase {
    const char* pattern;
    const char* name;
    bool matches;
};

class WildcardMatch : public ::testing::TestWithParam<WildcardCase> {};

TEST_P(WildcardMatch, Name) {
    const WildcardCase& c = GetParam();
    EXPECT_EQ(TWildcard(c.pattern).Matches(c.name), c.matches) << c.pattern << " against " << c.name;
}

#define RAV_ARG_A_UMLAUT "\xC3\x84"  // arguments are UTF-8 (on Windows, from UTF-16)

INSTANTIATE_TEST_SUITE_P(
    Patterns, WildcardMatch,
    ::testing::Values(
        // Whole names, either separator, any letter case.
        WildcardCase{"maps\\town.txt", "maps\\town.txt", true}, WildcardCase{"maps/town.txt", "maps\\town.txt", true},
        WildcardCase{"MAPS/Town.TXT", "maps\\town.txt", true}, WildcardCase{"maps/town.txt", "maps/town.txt", true},
        WildcardCase{"maps/town.tx", "maps\\town.txt", false}, WildcardCase{"aps/town.txt", "maps\\town.txt", false},
        // A leading folder picks what lies under it; a part of a folder name does not.
        WildcardCase{"maps", "maps\\town.txt", true}, WildcardCase{"maps/", "maps\\town.txt", true},
        WildcardCase{"ma", "maps\\town.txt", false}, WildcardCase{"m*", "maps\\town.txt", true},
        WildcardCase{"a\\b", "a\\b\\c.txt", true}, WildcardCase{"b", "a\\b\\c.txt", false},
        // Without a separator, the last name is enough; with one, it is not.
        WildcardCase{"*.txt", "maps\\town.txt", true}, WildcardCase{"town.txt", "maps\\town.txt", true},
        WildcardCase{"*/town.txt", "maps\\town.txt", true}, WildcardCase{"*/town.txt", "a\\maps\\town.txt", false},
        WildcardCase{"*.jaz", "gfx\\title.JAZ", true}, WildcardCase{"*.jaz", "gfx\\title.jaz.bak", false},
        // '*' and '?' stay within one folder level.
        WildcardCase{"maps*town.txt", "maps\\town.txt", false}, WildcardCase{"maps?town.txt", "maps\\town.txt", false},
        WildcardCase{"m?ps\\*", "maps\\town.txt", true}, WildcardCase{"*", "readme.txt", true},
        WildcardCase{"*e*e*", "readme.txt", true}, WildcardCase{"*e*e*e*", "readme.txt", false},
        WildcardCase{"readme.txt?", "readme.txt", false}, WildcardCase{"**.txt", "readme.txt", true},
        // Sets, ranges, negation; case ignored inside sets too.
        WildcardCase{"[mn]aps", "maps\\x", true}, WildcardCase{"[!m]aps", "maps\\x", false},
        WildcardCase{"[^a-l]aps", "maps\\x", true}, WildcardCase{"[A-Z]eadme.txt", "readme.txt", true},
        WildcardCase{"[r-t]EADME.TXT", "README.txt", true}, WildcardCase{"[]]x", "]x", true},
        WildcardCase{"[!]]x", "]x", false}, WildcardCase{"a[?]", "a?", true}, WildcardCase{"a[*]", "ab", false},
        WildcardCase{"a[!x]b", "a\\b", false},
        // Letters beyond ASCII compare as on Windows: stored names in Windows-1252.
        WildcardCase{RAV_ARG_A_UMLAUT "rger.txt", "\xE4rger.txt", true},
        WildcardCase{RAV_ARG_A_UMLAUT "*", "\xC4rger.txt", true}, WildcardCase{"a*", "\xE4rger.txt", false}));

TEST(Wildcard, BadPatternsAreRefused) {
    for (const char* bad : {"", "/", "\\\\", "[abc", "x[", "[!]", "[z-a]", "a[b/c]", "[a-/]"}) {
        EXPECT_THROW(TWildcard{bad}, EBadPattern) << bad;
    }
}

}  // namespace
