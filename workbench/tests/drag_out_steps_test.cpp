// Dragging members out, as decided without a window: the extraction a drag makes, the files
// and folders it hands to the drop, and the text shown when its extraction fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/Extraction.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"
#include "workbench/DragOutSteps.h"

namespace {

TMemberList ListOf(const std::vector<TMemberInfo>& members) {
    std::vector<TMemberRow> rows;
    for (const TMemberInfo& m : members) rows.push_back(MakeRow(m));
    TMemberList list;
    list.Assign(std::move(rows));
    return list;
}

// The items are the names right under the drag's folder, each once, in the members' order:
// a member's file at the top, or the folder it lies in. Names the extraction refuses give none.
TEST(DragOutSteps, ItemsAreTheNamesRightUnderTheFolder) {
    const TMemberList list = ListOf({{"a.txt", 1, false},
                                     {"maps\\b.txt", 1, false},
                                     {"gfx\\c.jaz", 20, true},
                                     {"maps\\deep\\d.txt", 1, false},
                                     {"..\\evil.txt", 1, false},
                                     {"e.jaz", 20, true},
                                     {"GFX\\f.txt", 1, false},
                                     {"a.txt", 2, false}});
    const std::string gfxAgain =
#ifdef _WIN32
        "";  // the same folder as gfx on Windows
#else
        "GFX";
#endif
    struct Case {
        std::vector<size_t> chosen;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {{0}, {"a.txt"}},
        {{1, 3}, {"maps"}},
        {{2, 5}, {"gfx", "e.jaz.jpg"}},
        {{4}, {}},
        {{0, 7}, {"a.txt"}},
        {{0, 1, 2, 3, 4, 5, 6, 7}, {"a.txt", "maps", "gfx", "e.jaz.jpg"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> items = c.items;
        if (c.chosen.size() == 8 && !gfxAgain.empty()) items.push_back(gfxAgain);
        const TDragOut drag = PlanDragOut(list, c.chosen, "set.paq", "drag");
        EXPECT_EQ(drag.items, items) << testing::PrintToString(c.chosen);
        EXPECT_EQ(drag.request.members, c.chosen.size());
        EXPECT_EQ(drag.request.folder, "drag");
        EXPECT_EQ(drag.request.existingFiles, TExisting::kReplace);
    }
}

// The drag's extraction runs as Extract's does: a member that fails is passed by and leaves
// no file, the others are written whole and handed over, and the text names what failed.
TEST(DragOutSteps, AFailedMemberIsPassedByAndTheRestHandedOver) {
    TempDir dir;
    PaqWriter()
        .Add("a.txt", "first")
        .Add("gfx\\bad.jaz", JazMemberOf(Bytes(5, '\0'), 100, "this is no zlib stream at all"))
        .Add("z.txt", "last")
        .Save(dir / "bad.paq");
    TStopFlag stop{0};
    TMemberList list;
    list.Assign(ReadMembers(dir / "bad.paq", stop));
    const std::string folder = dir / "drag";
    CreateDir(folder);
    const TDragOut drag = PlanDragOut(list, {0, 1, 2}, dir / "bad.paq", folder);
    EXPECT_EQ(drag.items, (std::vector<std::string>{"a.txt", "gfx", "z.txt"}));

    TJobEnd end;
    TJobProgress progress;
    RunJobWork(ExtractWork(drag.request, {}), end, stop, progress);
    EXPECT_FALSE(end.failed);
    EXPECT_FALSE(end.cancelled);
    ASSERT_EQ(end.extracted.failures.size(), 1u);
    EXPECT_EQ(end.extracted.members, 2u);
    EXPECT_EQ(ReadFileBytes(folder + "/a.txt"), "first");
    EXPECT_EQ(ReadFileBytes(folder + "/z.txt"), "last");
    // The window asks whether each item holds a file; the folder made for the failed picture holds none.
    EXPECT_EQ(ItemsWritten(drag, [&](const std::string& item) { return FileExists(folder + "/" + item); }),
              (std::vector<std::string>{"a.txt", "z.txt"}));
    const std::string text = DragOutEndText(end, "bad.paq", TNumberText());
    EXPECT_EQ(text.rfind("Extracting the members dragged out of bad.paq: 1 member failed and left no file:\r\n\r\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("gfx\\bad.jaz"), std::string::npos) << text;
    EXPECT_NE(text.find("The 2 files written are whole and were handed to the drop."), std::string::npos) << text;
}

TEST(DragOutSteps, EndText) {
    TJobEnd end;
    EXPECT_EQ(DragOutEndText(end, "set.paq", TNumberText()), "");
    end.failed = true;
    end.error = "Cannot create file x: Access is denied";
    end.member = "gfx\\c.jaz";
    const std::string head = "Extracting the members dragged out of set.paq failed:\r\n\r\nCannot create file x: Access is "
                             "denied.\r\n\r\nNo file of gfx\\c.jaz was left. ";
    const struct {
        uint64_t written;
        std::string tail;
    } cases[] = {
        {0, "Nothing was handed to the drop."},
        {1, "Only the 1 file written before it was handed to the drop."},
        {1200, "Only the 1,200 files written before it were handed to the drop."},
    };
    for (const auto& c : cases) {
        end.extracted.members = c.written;
        EXPECT_EQ(DragOutEndText(end, "set.paq", TNumberText()), head + c.tail);
    }
}

}  // namespace
