// The workbench's everyday decisions without a window: the right-click menu's commands, the
// window's place at another dpi, the recent archives, the splitter's bounds, the hex view's
// line and a text's encoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "workbench/Habits.h"
#include "workbench/WorkbenchIds.h"

namespace {

// Keeps the menu's order and its separators, which come through as 0, so comparing with an
// expected list checks grouping as well as content.
std::vector<int> Ids(const std::vector<TMenuCommand>& menu) {
    std::vector<int> ids;
    for (const TMenuCommand& command : menu) ids.push_back(command.id);
    return ids;
}

// The counts decide the menu. With 5 members, 2 shown and 2 selected, Select All is left out
// because the selection already equals what is shown; with 0 shown it is left out too, but Extract
// All stays, since it depends on the members. Opening, replacing and renaming need exactly one
// selected.
TEST(ContextMenu, OffersTheCommandsThatFitTheSelection) {
    struct Case {
        const char* what;
        TListState state;
        // Command ids from top to bottom, 0 for a separator; none of the lists starts or ends with
        // one.
        std::vector<int> ids;
    } cases[] = {
        // archive open, busy, members, shown, selected
        {"no archive", {false, false, 0, 0, 0}, {}},
        {"an empty archive", {true, false, 0, 0, 0}, {}},
        {"nothing selected", {true, false, 5, 5, 0}, {IDM_EXTRACT_ALL, 0, IDM_SELECT_ALL}},
        {"one selected", {true, false, 5, 5, 1},
         {IDM_OPEN_MEMBER, 0, IDM_EXTRACT, IDM_EXTRACT_ALL, 0, IDM_REPLACE, IDM_RENAME, IDM_DELETE, 0, IDM_SELECT_ALL}},
        {"some selected", {true, false, 5, 5, 3}, {IDM_EXTRACT, IDM_EXTRACT_ALL, 0, IDM_DELETE, 0, IDM_SELECT_ALL}},
        {"all selected", {true, false, 5, 5, 5}, {IDM_EXTRACT, IDM_EXTRACT_ALL, 0, IDM_DELETE}},
        {"all those shown selected", {true, false, 5, 2, 2}, {IDM_EXTRACT, IDM_EXTRACT_ALL, 0, IDM_DELETE}},
        {"none shown", {true, false, 5, 0, 0}, {IDM_EXTRACT_ALL}},
        {"the only member selected", {true, false, 1, 1, 1},
         {IDM_OPEN_MEMBER, 0, IDM_EXTRACT, IDM_EXTRACT_ALL, 0, IDM_REPLACE, IDM_RENAME, IDM_DELETE}},
        // A job that writes keeps the archive: only selecting stays.
        {"during a job", {true, true, 5, 5, 1}, {IDM_SELECT_ALL}},
    };
    for (const Case& c : cases) {
        const std::vector<TMenuCommand> menu = ContextCommands(c.state);
        EXPECT_EQ(Ids(menu), c.ids) << c.what;
        // Comparing the two conditions checks both directions: a separator has no text, and a
        // command has some.
        for (const TMenuCommand& command : menu) EXPECT_EQ(command.text.empty(), command.id == 0) << c.what;
    }
}

// The left and top edges stay while width and height scale: 1060 x 600 at 96 becomes 1590 x 900 at
// 144, so left 100 gives right 1690. A box that then sticks out is shifted before it is cut: from
// left 900 the right edge would be 2490, so left becomes 1920 - 1590 = 330. Only a size above the
// work area's is reduced, as 3200 x 1800 is to 1920 x 1040.
TEST(PlaceAtDpi, ScalesTheSizeSavedAtAnotherDpiAndKeepsItOnTheWorkArea) {
    const TBox work{0, 0, 1920, 1040};
    struct Case {
        const char* what;
        TBox saved;
        unsigned savedDpi, dpi;
        TBox expected;
    } cases[] = {
        {"same dpi", {100, 50, 1160, 650}, 96, 96, {100, 50, 1160, 650}},
        {"96 to 144", {100, 50, 1160, 650}, 96, 144, {100, 50, 1690, 950}},
        {"144 to 96", {100, 50, 1690, 950}, 144, 96, {100, 50, 1160, 650}},
        {"saved before the dpi was kept: at 96", {100, 50, 1160, 650}, 0, 144, {100, 50, 1690, 950}},
        {"moved back onto the work area", {900, 500, 1960, 1100}, 96, 144, {330, 140, 1920, 1040}},
        {"larger than the work area", {0, 0, 1600, 900}, 96, 192, {0, 0, 1920, 1040}},
        {"left of the work area", {-300, 10, 700, 610}, 96, 96, {0, 10, 1000, 610}},
    };
    for (const Case& c : cases) {
        const TBox got = PlaceAtDpi(c.saved, c.savedDpi, c.dpi, work);
        // As vectors, the four edges compare in one step and a failure prints them all.
        EXPECT_EQ(std::vector<long>({got.left, got.top, got.right, got.bottom}),
                  std::vector<long>({c.expected.left, c.expected.top, c.expected.right, c.expected.bottom}))
            << c.what;
    }
}

// Ten additions to a list of eight push out set1 and set2, leaving set10 down to set3.
TEST(RecentArchives, TheNewestFirstOnceAndAtMostEight) {
    std::vector<std::string> recent;
    for (int i = 1; i <= 10; ++i) recent = WithRecent(recent, "C:\\games\\set" + std::to_string(i) + ".paq");
    // Must stop the test on failure, since front() and back() are undefined on an empty vector.
    ASSERT_EQ(recent.size(), kRecentCount);
    EXPECT_EQ(recent.front(), "C:\\games\\set10.paq");
    EXPECT_EQ(recent.back(), "C:\\games\\set3.paq");

    // Opened again, spelt otherwise: it moves to the top and is not listed twice.
    recent = WithRecent(recent, "c:/GAMES/set5.paq");
    ASSERT_EQ(recent.size(), kRecentCount);
    EXPECT_EQ(recent[0], "c:/GAMES/set5.paq");
    EXPECT_EQ(std::count(recent.begin(), recent.end(), "C:\\games\\set5.paq"), 0);
    // set5 was already listed, so moving it up pushes nothing off the end.
    EXPECT_EQ(recent.back(), "C:\\games\\set3.paq");
}

// The index counts from 0 but the label from 1. A single ampersand in a Windows menu text marks
// the access key, so those in the path are doubled to show as themselves.
TEST(RecentArchives, MenuTextNumbersDoublesAmpersandsAndShortensLongPaths) {
    EXPECT_EQ(RecentMenuText(0, "C:\\games\\set1.paq"), "&1 C:\\games\\set1.paq");
    EXPECT_EQ(RecentMenuText(7, "D:\\Mods & Maps\\a.paq"), "&8 D:\\Mods && Maps\\a.paq");
    const std::string longPath = "C:\\" + std::string(100, 'x') + "\\deeper\\the archive.paq";
    const std::string text = RecentMenuText(2, longPath);
    // Searching backwards from position 0 can only match at the start, so this is a test for a
    // prefix.
    EXPECT_EQ(text.rfind("&3 C:\\xxx", 0), 0u) << text;
    EXPECT_NE(text.find("...\\the archive.paq"), std::string::npos) << text;
    // Three characters for "&3 " and at most 60 for the path, which is 126 long before shortening.
    EXPECT_LE(text.size(), 3 + 60u) << text;
}

// The preview's bound is the total less 320: 1000 - 320 = 680. With a total of 300 it falls to
// -20, below the list's 120, and the list's bound wins.
TEST(Splitter, KeepsBothSidesTheirLeastRoom) {
    struct Case {
        int wanted, total, expected;
    } cases[] = {
        {400, 1000, 400},  // where it was dragged
        {50, 1000, 120},   // the list keeps its least
        {950, 1000, 680},  // the preview keeps its least
        {500, 300, 120},   // no room for both: the list's least
    };
    for (const Case& c : cases) EXPECT_EQ(SplitPlace(c.wanted, c.total, 120, 320), c.expected) << c.wanted;
}

// Each group of eight bytes takes 33 columns, 25 for hex and spacing and 8 for characters, after
// 10 for the offset: 10 + 2 * 33 = 76. The count moves in whole groups between 8 and 64, so 273
// columns give 56 bytes, one short of the 274 that 64 need.
TEST(HexView, BytesPerLineFitTheColumns) {
    EXPECT_EQ(HexLineLength(16), 76);  // "00000000  4A ... 4A  4A ... 4A  ................"
    EXPECT_EQ(HexLineLength(64), 274);
    struct Case {
        int columns, perLine;
    } cases[] = {{0, 8}, {43, 8}, {75, 8}, {76, 16}, {108, 16}, {109, 24}, {273, 56}, {500, 64}};
    for (const Case& c : cases) EXPECT_EQ(HexBytesPerLine(c.columns), c.perLine) << c.columns;
}

// Pure ASCII reads the same in both encodings and counts as Windows-1252. One invalid sequence
// rules out UTF-8 for the whole text: C0 AF and E0 80 AF are long spellings of 2F, ED A0 80 would
// be U+D800, and F4 90 80 80 would be U+110000.
TEST(TextEncoding, Utf8WhenValidWithAByteAboveAscii) {
    struct Case {
        const char* what;
        // A hex escape takes in every hex digit after it, so the character following one here must
        // not be 0-9 or a-f.
        std::string bytes;
        // True when the bytes are just the beginning of the text; an unfinished sequence at the
        // very end is then forgiven, but not an error before it.
        bool cutShort;
        TTextEncoding expected;
    } cases[] = {
        {"ASCII", "plain text\r\n", false, TTextEncoding::kWindows1252},
        {"UTF-8", "caf\xC3\xA9 na\xC3\xAFve \xE2\x82\xAC \xF0\x9F\x98\x80", false, TTextEncoding::kUtf8},
        {"with a byte-order mark", "\xEF\xBB\xBFhello", false, TTextEncoding::kUtf8},
        {"Windows-1252", "caf\xE9", false, TTextEncoding::kWindows1252},
        {"a lone continuation byte", "a\x80z", false, TTextEncoding::kWindows1252},
        {"an overlong form", "\xC0\xAF", false, TTextEncoding::kWindows1252},
        {"an overlong three-byte form", "\xE0\x80\xAF", false, TTextEncoding::kWindows1252},
        {"a surrogate", "\xED\xA0\x80", false, TTextEncoding::kWindows1252},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, TTextEncoding::kWindows1252},
        {"cut at the end of the member", "caf\xC3", false, TTextEncoding::kWindows1252},
        {"cut at the end of what was read", "caf\xC3\xA9 \xE2\x82", true, TTextEncoding::kUtf8},
        {"a bad byte before the cut", "caf\xC3\x41\xE2\x82", true, TTextEncoding::kWindows1252},
    };
    for (const Case& c : cases) EXPECT_EQ(TextEncodingOf(c.bytes, c.cutShort), c.expected) << c.what;
}

// Looks for the parts that matter, leaving the rest of the wording free to change.
TEST(Texts, AboutNamesTheVersionAndTheLicence) {
    const std::string about = AboutText("1.4.0", "Copyright (c) 2026 The authors");
    EXPECT_NE(about.find("Workbench 1.4.0"), std::string::npos);
    EXPECT_NE(about.find("Copyright (c) 2026 The authors"), std::string::npos);
    EXPECT_NE(about.find("MIT licence"), std::string::npos);
    EXPECT_EQ(OpenCopiesFolder("C:\\Temp\\", 42), "C:\\Temp\\Ravmoor Workbench 42");
}

}  // namespace
