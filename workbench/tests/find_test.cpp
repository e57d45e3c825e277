// Finding things in the workbench without a window: the filter's rule for names, the folder
// tree made from the stored names, and the search of the texts' lines (pieces, encodings, an
// archive's texts with a member that cannot be read).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paq/Wildcard.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"
#include "workbench/MemberFind.h"
#include "workbench/MemberList.h"
#include "workbench/TextFind.h"
#include "workbench/WorkbenchModel.h"

namespace {

// Rows of members with these stored names (bytes as stored: Windows-1252 above 0x7F).
std::vector<TMemberRow> RowsNamed(const std::vector<std::string>& names) {
    std::vector<TMemberRow> rows;
    for (const std::string& name : names) {
        TMemberInfo info;
        info.name = name;
        info.length = 1;
        rows.push_back(MakeRow(info));
    }
    return rows;
}

std::vector<std::string> ShownNames(const TMemberList& list) {
    std::vector<std::string> names;
    for (size_t place = 0; place < list.ShownCount(); ++place) names.push_back(list.Shown(place).name);
    return names;
}

// ---- names --------------------------------------------------------------------------------

TEST(NameFilter, PlainWordsAreFoundAnywhereAndPatternsKeepTheirMeaning) {
    struct Case {
        const char* filter;  // UTF-8, as typed
        const char* name;    // stored
        bool matches;
    };
    const Case cases[] = {
        {"npc", "maps\\town\\npc\\guard.txt", true},  // a folder deep down
        {"NPC", "maps\\Npc.txt", true},                // letter case aside
        {"town0", "maps\\town01.map", true},           // part of a name
        {"maps/town\\g", "MAPS\\TOWN\\guard.txt", true},  // either slash for either
        {"ps\\to", "maps\\town.txt", true},            // across a folder end
        {"npc", "maps\\shop.txt", false},
        {"caf\xC3\xA9", "maps\\caf\xE9.txt", true},    // a byte above 0x7F is its character
        {"CAF\xC3\x89", "maps\\caf\xE9.txt", true},    // ... with its upper case
        {"caf\xC3\xA9", "maps\\cafe.txt", false},
        {"\xCE\xA9", "maps\\x.txt", false},            // a character no stored name holds
        {"", "anything", true},
        // Patterns: the whole name, a leading folder, or the last element, as before.
        {"*npc*", "maps\\a\\npc\\x.txt", false},       // '*' stays within one level
        {"*npc*", "maps\\npc_list.txt", true},         // the last element
        {"maps", "maps\\town.txt", true},              // a plain word: anywhere
        {"maps\\*", "maps\\town.txt", true},
        {"town?.txt", "maps\\town1.txt", true},
        {"town?.txt", "maps\\town.txt", false},
        {"[mn]aps\\town.txt", "maps\\town.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " on " + c.name);
        EXPECT_EQ(TNameFilter(c.filter).Matches(c.name), c.matches);
    }
    EXPECT_FALSE(TNameFilter("npc").IsPattern());
    EXPECT_TRUE(TNameFilter("n?c").IsPattern());
    EXPECT_THROW(TNameFilter("[abc"), EBadPattern);
}

TEST(NameFilter, SaysWhenNothingMatches) {
    EXPECT_EQ(NoMatchText(TNameFilter("npc"), ""), "No member's name contains \xE2\x80\x9Cnpc\xE2\x80\x9D.");
    EXPECT_EQ(NoMatchText(TNameFilter("*.bak"), ""), "No member's name matches \xE2\x80\x9C*.bak\xE2\x80\x9D.");
    EXPECT_EQ(NoMatchText(TNameFilter("npc"), "maps\\town"),
              "No member in maps\\town has a name that contains \xE2\x80\x9Cnpc\xE2\x80\x9D.");
}

// ---- the folder tree ----------------------------------------------------------------------

TEST(FolderTree, EveryLevelOnceWithItsCountsInTheTreesOrder) {
    TFolderTree tree;
    const std::vector<TMemberRow> rows = RowsNamed({
        "readme.txt",                   // 0: the root's own
        "maps\\town\\npc\\guard.txt",   // 1
        "Maps/Town/inn.txt",            // 2: the same folders, another case and slash
        "maps\\shop.txt",               // 3
        "gfx\\a.jaz",                   // 4
        "caf\xE9\\menu.txt",            // 5: a byte above 0x7F
        "CAF\xC9\\x.txt",               // 6: the same folder in upper case
        "\\lead\\\\x.txt",              // 7: empty parts are passed over
    });
    tree.Build(rows);
    struct Node {
        const char* path;
        const char* name;
        size_t depth, members;
    };
    // Sub-folders by name, letter case aside; the first spelling met is shown.
    const Node expected[] = {
        {"", "", 0, 8},
        {"caf\xC3\xA9", "caf\xC3\xA9", 1, 2},
        {"gfx", "gfx", 1, 1},
        {"lead", "lead", 1, 1},
        {"maps", "maps", 1, 3},
        {"maps\\town", "town", 2, 2},
        {"maps\\town\\npc", "npc", 3, 1},
    };
    ASSERT_EQ(tree.Count(), std::size(expected));
    for (size_t node = 0; node < tree.Count(); ++node) {
        SCOPED_TRACE(node);
        EXPECT_EQ(tree.Node(node).path, expected[node].path);
        EXPECT_EQ(tree.Node(node).name, expected[node].name);
        EXPECT_EQ(tree.Node(node).depth, expected[node].depth);
        EXPECT_EQ(tree.Node(node).members, expected[node].members);
        if (node > 0) {
            EXPECT_EQ(tree.Find(expected[node].path), static_cast<long>(node));
        }
    }
    EXPECT_EQ(tree.Node(0).children, (std::vector<size_t>{1, 2, 3, 4}));
    EXPECT_EQ(tree.Node(4).children, (std::vector<size_t>{5}));
    EXPECT_EQ(tree.Node(6).parent, 5u);
    EXPECT_EQ(tree.Find("MAPS/Town"), 5);
    EXPECT_EQ(tree.Find("maps\\nowhere"), -1);
    EXPECT_EQ(tree.FolderOf(0), 0u);
    EXPECT_EQ(tree.FolderOf(2), 5u);
    EXPECT_TRUE(tree.Holds(4, 1));   // maps holds maps\town\npc's member
    EXPECT_FALSE(tree.Holds(6, 2));  // npc does not hold town's own
    EXPECT_TRUE(tree.Holds(0, 7));   // the root holds all

    TFolderTree none;
    none.Build({});
    EXPECT_EQ(none.Count(), 1u);
    EXPECT_EQ(none.Node(0).members, 0u);
}

TEST(FolderTree, AFolderNarrowsTheListWithTheFilter) {
    TMemberList list;
    list.Assign(RowsNamed({"readme.txt", "maps\\town\\npc.txt", "maps\\shop.txt", "gfx\\npc.jaz", "maps\\npcs.txt"}));
    const long maps = list.Folders().Find("maps");
    ASSERT_GT(maps, 0);
    list.SetFolder(static_cast<size_t>(maps));
    EXPECT_EQ(ShownNames(list), (std::vector<std::string>{"maps\\town\\npc.txt", "maps\\shop.txt", "maps\\npcs.txt"}));
    list.SetFilter("npc");
    EXPECT_EQ(ShownNames(list), (std::vector<std::string>{"maps\\town\\npc.txt", "maps\\npcs.txt"}));
    list.SortBy(TColumn::kName);
    EXPECT_EQ(ShownNames(list), (std::vector<std::string>{"maps\\npcs.txt", "maps\\town\\npc.txt"}));
    list.SetFolder(0);  // the root: all that the filter lets through
    EXPECT_EQ(ShownNames(list), (std::vector<std::string>{"gfx\\npc.jaz", "maps\\npcs.txt", "maps\\town\\npc.txt"}));
    list.SetFolder(static_cast<size_t>(list.Folders().Find("gfx")));
    list.SetFilter("shop");
    EXPECT_EQ(list.ShownCount(), 0u);
    list.Assign(RowsNamed({"a\\b.txt"}));  // a new archive: the root again
    EXPECT_EQ(list.Folder(), 0u);
    EXPECT_EQ(list.Folders().Count(), 2u);
}

// ---- the lines of a text ------------------------------------------------------------------

struct Line {
    uint64_t number;
    std::string text;
    size_t column;
};

std::vector<Line> LinesOf(const TTextSearch& search) {
    std::vector<Line> lines;
    for (const TFoundLine& found : search.Found()) lines.push_back({found.line, found.text, found.column});
    return lines;
}

bool operator==(const Line& a, const Line& b) { return a.number == b.number && a.text == b.text && a.column == b.column; }

void PrintTo(const Line& line, std::ostream* out) { *out << line.number << ":" << line.column << ":" << line.text; }

// Every case is searched fed whole, then cut in two at every place and fed byte by byte: a
// line, a CR LF, a UTF-8 character or a byte-order mark across a piece's end is found alike.
TEST(TextSearch, LinesFoundAlikeHoweverTheTextComesInPieces) {
    struct Case {
        const char* what;
        std::string text;
        const char* query;
        std::vector<Line> lines;
        bool utf8;
    };
    const Case cases[] = {
        {"line ends of every kind", "alpha\nBeta npc\r\ngamma\rnpc delta", "NPC", {{2, "Beta npc", 5}, {4, "npc delta", 0}}, true},
        {"empty lines count", "\r\n\r\n\n\rx npc\n", "npc", {{5, "x npc", 2}}, true},
        {"a CR LF is one line end", "a\r\nb\r\r\nnpc", "npc", {{4, "npc", 0}}, true},
        {"a line is found once", "npc npc NPC", "npc", {{1, "npc npc NPC", 0}}, true},
        {"UTF-8", "x\ncaf\xC3\xA9 bar\n", "CAF\xC3\x89", {{2, "caf\xC3\xA9 bar", 0}}, true},
        {"Windows-1252", "caf\xE9\nCAF\xC9!", "caf\xC3\xA9", {{1, "caf\xC3\xA9", 0}, {2, "CAF\xC3\x89!", 0}}, false},
        {"1252 from the first line not UTF-8", "caf\xC3\xA9\ncaf\xE9", "caf\xC3\xA9",
         {{1, "caf\xC3\xA9", 0}, {2, "caf\xC3\xA9", 0}}, false},
        {"1252's quotes", "say \x93hi\x94", "\xE2\x80\x9Chi\xE2\x80\x9D", {{1, "say \xE2\x80\x9Chi\xE2\x80\x9D", 4}}, false},
        {"an ASCII word among other characters", "\xC3\xA9t\xC3\xA9 NPC", "npc", {{1, "\xC3\xA9t\xC3\xA9 NPC", 4}}, true},
        {"a line without the word still tells the encoding", "caf\xE9 x\nnpc caf\xC3\xA9", "npc",
         {{2, "npc caf\xC3\x83\xC2\xA9", 0}}, false},
        {"a byte-order mark is passed over", "\xEF\xBB\xBFnpc", "npc", {{1, "npc", 0}}, true},
        {"a short text", "np", "np", {{1, "np", 0}}, true},
        {"tabs shown as spaces", "\tnpc", "npc", {{1, " npc", 1}}, true},
        {"no match", "nothing here\n", "npc", {}, true},
        {"an empty text", "", "npc", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<std::string>> feeds{{c.text}};
        for (size_t cut = 0; cut <= c.text.size(); ++cut) feeds.push_back({c.text.substr(0, cut), c.text.substr(cut)});
        std::vector<std::string> bytes;
        for (char b : c.text) bytes.emplace_back(1, b);
        feeds.push_back(bytes);
        for (const std::vector<std::string>& pieces : feeds) {
            SCOPED_TRACE(testing::Message() << pieces.size() << " pieces, the first of " << (pieces.empty() ? 0 : pieces[0].size()));
            TTextSearch search(c.query);
            for (const std::string& piece : pieces) search.Feed(piece);
            search.Finish();
            EXPECT_EQ(LinesOf(search), c.lines);
            EXPECT_EQ(search.ReadAsUtf8(), c.utf8);
        }
    }
}

// Where each line found starts in the text's bytes (a preview reads that far to show it).
TEST(TextSearch, LinesFoundKnowWhereTheyStart) {
    struct Case {
        std::string text;
        std::vector<uint64_t> offsets;
    };
    const Case cases[] = {
        {"npc\r\nx\rnpc\n\nnpc", {0, 7, 12}},
        {"\xEF\xBB\xBFnpc\r\nnpc", {3, 8}},  // the byte-order mark counts
    };
    for (const Case& c : cases) {
        for (size_t cut = 0; cut <= c.text.size(); ++cut) {
            TTextSearch search("npc");
            search.Feed(c.text.substr(0, cut));
            search.Feed(c.text.substr(cut));
            search.Finish();
            std::vector<uint64_t> offsets;
            for (const TFoundLine& found : search.Found()) offsets.push_back(found.offset);
            EXPECT_EQ(offsets, c.offsets) << cut;
        }
    }
}

TEST(TextSearch, ALongLineIsShownAroundItsMatch) {
    TTextSearch search("needle");
    search.Feed(std::string(1000, 'a') + "needle" + std::string(1000, 'b'));
    search.Finish();
    ASSERT_EQ(search.Found().size(), 1u);
    const TFoundLine& found = search.Found()[0];
    EXPECT_EQ(found.column, 1000u);
    EXPECT_NE(found.text.find("needle"), std::string::npos);
    EXPECT_EQ(found.text.rfind("\xE2\x80\xA6", 0), 0u);  // cut before
    EXPECT_EQ(found.text.size(), kFoundLineChars + 2 * 3);  // and after, an ellipsis each
}

TEST(TextSearch, WhatCountsAsText) {
    EXPECT_TRUE(LooksLikeText("plain words\r\n\tand a tab"));
    EXPECT_TRUE(LooksLikeText("caf\xE9 and caf\xC3\xA9"));
    EXPECT_TRUE(LooksLikeText(""));
    EXPECT_FALSE(LooksLikeText(std::string("a\0b", 3)));
    EXPECT_FALSE(LooksLikeText(std::string(100, '\x01')));
}

// ---- an archive's texts -------------------------------------------------------------------

class FindInArchive : public ::testing::Test {
protected:
    void SetUp() override {
        // The match in big.txt lies across the end of the first piece a text is searched in.
        std::string big(200000, 'x');
        for (size_t at = 100; at < big.size(); at += 100) big[at] = '\n';
        big.replace(65536 - 7, 9, "Guard npc");  // "n" the last byte of the piece
        PaqWriter()
            .Add("a.txt", "hello\nthe npc waits\n")
            .Add("data.bin", std::string("npc\0\0\0", 6))  // binary: not searched
            .AddImage("gfx\\npc.jaz", PatternBytes(40, 3))
            .Add("maps\\big.txt", big)
            .Add("none.txt", "nothing")
            .Add("z.txt", "last npc")
            .Save(archive);
        TStopFlag stop{0};
        rows = ReadMembers(archive, stop);
    }

    TempDir dir;
    const std::string archive = dir / "texts.paq";
    std::vector<TMemberRow> rows;
};

TEST_F(FindInArchive, FindsTheLinesOfTheTextsAndGoesOnPastAMemberThatCannotBeRead) {
    TStopFlag stop{0};
    TJobProgress progress;
    TextFindTotals(rows, progress);
    EXPECT_EQ(progress.totalMembers, 5u);  // the picture is no text
    TTextFindResult result;
    FindInTexts(archive, rows, "NPC", stop, progress, result);
    ASSERT_EQ(result.found.size(), 3u);
    EXPECT_EQ(result.found[0].member, 0u);
    ASSERT_EQ(result.found[0].lines.size(), 1u);
    EXPECT_EQ(result.found[0].lines[0].line, 2u);
    EXPECT_EQ(result.found[0].lines[0].text, "the npc waits");
    EXPECT_EQ(result.found[1].member, 3u);
    ASSERT_EQ(result.found[1].lines.size(), 1u);
    EXPECT_EQ(result.found[1].lines[0].line, 65536 / 100 + 1);
    EXPECT_EQ(result.found[1].lines[0].offset, 65501u);
    EXPECT_NE(result.found[1].lines[0].text.find("Guard npc"), std::string::npos);
    EXPECT_EQ(result.found[2].member, 5u);
    EXPECT_EQ(result.texts, 4u);
    EXPECT_EQ(result.lines, 3u);
    EXPECT_EQ(progress.members.load(), 5u);
    EXPECT_EQ(TextFindSummary(result), "3 lines in 3 texts (of 4 searched).");

    // The archive cut short inside its last member: that one cannot be read; the others are found.
    const Bytes whole = ReadFileBytes(archive);
    WriteFileBytes(archive, whole.substr(0, whole.size() - 3));
    TTextFindResult cut;
    TJobProgress again;
    FindInTexts(archive, rows, "npc", stop, again, cut);
    ASSERT_EQ(cut.found.size(), 3u);
    EXPECT_EQ(cut.found[1].lines.size(), 1u);
    EXPECT_EQ(cut.found[2].member, 5u);
    EXPECT_TRUE(cut.found[2].lines.empty());
    EXPECT_FALSE(cut.found[2].error.empty());
    EXPECT_EQ(TextFindSummary(cut), "2 lines in 2 texts (of 3 searched); 1 member could not be read.");

    TTextFindResult nothing;
    FindInTexts(archive, rows, "dragon", stop, again, nothing);
    EXPECT_EQ(TextFindSummary(nothing).rfind("No text holds \xE2\x80\x9C" "dragon\xE2\x80\x9D (3 searched)", 0), 0u);
}

TEST_F(FindInArchive, StopsWhenAskedAndRunsAsAJob) {
    TStopFlag stop{1};
    TJobProgress progress;
    TTextFindResult result;
    FindInTexts(archive, rows, "npc", stop, progress, result);
    EXPECT_TRUE(result.stopped);
    EXPECT_TRUE(result.found.empty());

    TArchiveTurn turn;
    TTextFindJob job;
    std::atomic<unsigned> ended{0};
    job.Start(7, archive, rows, "npc", turn, [&](unsigned number) { ended = number; });
    while (ended.load() == 0) PauseFor(std::chrono::milliseconds(5));
    EXPECT_EQ(ended.load(), 7u);
    EXPECT_EQ(job.Take(6), nullptr);
    std::unique_ptr<TTextFindResult> taken = job.Take(7);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->lines, 3u);
    EXPECT_EQ(job.Progress().members.load(), 5u);
    EXPECT_EQ(job.Take(7), nullptr);  // taken once
}

}  // namespace
