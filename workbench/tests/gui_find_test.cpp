// Finding things in the workbench as a user does: typing a word into the filter, clicking the
// folder tree, and Find in Texts (Ctrl+Shift+F) with its results, its Cancel, and a line
// chosen shown in the preview.
#include "WorkbenchGui.h"

namespace {

constexpr int kFindQuery = 2401, kFindCancel = 2402, kFindSummary = 2404, kFindResults = 2405;

// Names that hold "npc" and "gate" in several places, texts in UTF-8 and Windows-1252, a
// binary member and a picture (never searched), and a text whose match lies far down.
struct FindArchive {
    static std::string Town() {
        std::string text;
        for (int line = 1; line <= 150; ++line) text += line == 100 ? "The Gate of the town\r\n" : "line " + std::to_string(line) + "\r\n";
        return text;
    }
    void Save(const std::string& path) const {
        PaqWriter()
            .Add("readme.txt", "Read me first.\r\n")
            .Add("maps\\town\\npc\\guard.txt", "Guard: Halt!\r\nGuard: The gate is shut.\r\n")
            .Add("maps\\town\\town01.txt", Town())
            .Add("Maps\\Forest\\forest.txt", "caf\xE9 in the woods\n")
            .Add("text\\inn.txt", "Innkeeper: the caf\xC3\xA9 is closed\n")
            .AddImage("gfx\\npc.jaz", Bytes("\xFF\xD8", 2) + Bytes(100, 'p') + Bytes("\xFF\xD9", 2))
            .Add("data.bin", Bytes("gate\0\0\0\0\0\0", 10))
            .Add("z.txt", "the gate")
            .Save(path);
    }
    static std::vector<std::wstring> Names() {
        return {L"readme.txt",   L"maps\\town\\npc\\guard.txt", L"maps\\town\\town01.txt", L"Maps\\Forest\\forest.txt",
                L"text\\inn.txt", L"gfx\\npc.jaz",              L"data.bin",                 L"z.txt"};
    }
};

// Keys pressed and let go, as a user types them, into the program's focused control.
bool Press(HWND form, const std::vector<WORD>& held, WORD key) {
    SetForegroundWindow(form);
    if (!gui::WaitUntil([&] { return GetForegroundWindow() == form; })) return false;
    std::vector<INPUT> keys;
    auto add = [&](WORD code, bool up) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = code;
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        keys.push_back(input);
    };
    for (WORD code : held) add(code, false);
    add(key, false);
    add(key, true);
    for (auto it = held.rbegin(); it != held.rend(); ++it) add(*it, true);
    return SendInput(static_cast<UINT>(keys.size()), keys.data(), sizeof(INPUT)) == keys.size();
}

// Types lower-case letters and digits into the filter box, clicked first as a user would.
bool TypeIntoFilter(const Workbench& program, const std::string& text) {
    RECT box{};
    GetClientRect(program.filter, &box);
    gui::ClickAt(program.filter, box.right - 4, box.bottom / 2);
    if (!gui::WaitUntil([&] { return program.Focus() == program.filter; })) return false;
    for (char c : text) {
        if (!Press(program.form, {}, static_cast<WORD>(std::toupper(static_cast<unsigned char>(c))))) return false;
    }
    return gui::WaitUntil([&] { return gui::TryTextOf(program.filter) == text; });
}

// The folder tree: its items, their labels, and a click on one.
struct Tree {
    const Workbench& program;
    HWND tree;

    HTREEITEM Root() const { return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); }
    std::vector<HTREEITEM> Children(HTREEITEM item) const {
        std::vector<HTREEITEM> items;
        for (auto child = SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item)); child;
             child = SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, child)) {
            items.push_back(reinterpret_cast<HTREEITEM>(child));
        }
        return items;
    }
    std::wstring Label(HTREEITEM item) const {
        gui::RemoteBuffer buffer(program, sizeof(TVITEMW) + 512);
        TVITEMW request{};
        request.mask = TVIF_TEXT;
        request.hItem = item;
        request.pszText = reinterpret_cast<wchar_t*>(buffer.Address(sizeof(TVITEMW)));
        request.cchTextMax = 255;
        buffer.Write(0, &request, sizeof request);
        DWORD_PTR result = 0;
        SendMessageTimeoutW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(buffer.Address()), SMTO_BLOCK,
                            gui::kSendTimeoutMs, &result);
        wchar_t text[256] = L"";
        buffer.Read(sizeof(TVITEMW), text, sizeof text - sizeof(wchar_t));
        return text;
    }
    std::vector<std::wstring> Labels(const std::vector<HTREEITEM>& items) const {
        std::vector<std::wstring> labels;
        for (HTREEITEM item : items) labels.push_back(Label(item));
        return labels;
    }
    // A click on the item's label.
    void Click(HTREEITEM item) const {
        gui::RemoteBuffer buffer(program, sizeof(RECT));
        buffer.Write(0, &item, sizeof item);
        DWORD_PTR result = 0;
        SendMessageTimeoutW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(buffer.Address()), SMTO_BLOCK,
                            gui::kSendTimeoutMs, &result);
        RECT rect{};
        buffer.Read(0, &rect, sizeof rect);
        gui::ClickAt(tree, (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    }
};

bool ShowsNames(const Workbench& program, const std::vector<std::wstring>& names) {
    return gui::WaitUntil([&] { return program.ShownNames() == names; });
}

// Find in Texts opened with Ctrl+Shift+F, as a user opens it.
HWND OpenFindInTexts(const Workbench& program) {
    if (!Press(program.form, {VK_CONTROL, VK_SHIFT}, 'F')) return nullptr;
    return program.WaitForDialogWith(kFindResults);
}

// Looks for a text and waits until the search has ended (Cancel greyed again).
bool Search(HWND dialog, const std::wstring& query) {
    HWND box = GetDlgItem(dialog, kFindQuery);
    DWORD_PTR result = 0;
    SendMessageTimeoutW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(query.c_str()), SMTO_BLOCK, gui::kSendTimeoutMs,
                        &result);
    if (gui::TryWideTextOf(box) != query) return false;
    gui::PressButton(dialog, IDOK);
    return gui::WaitUntil([&] {
        const std::string summary = gui::TextOf(GetDlgItem(dialog, kFindSummary));
        return !IsWindowEnabled(GetDlgItem(dialog, kFindCancel)) && summary.rfind("Searching", 0) != 0 &&
               summary.rfind("Texts of", 0) != 0;
    });
}

// ---- the filter ---------------------------------------------------------------------------

TEST(Find, AWordTypedShowsTheNamesThatHoldItAndSaysWhenNoneDoes) {
    TempDir dir;
    FindArchive().Save(dir / "find.paq");
    Workbench program(Quoted(dir / "find.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("find.paq"));

    ASSERT_TRUE(TypeIntoFilter(program, "npc"));
    EXPECT_TRUE(ShowsNames(program, {L"maps\\town\\npc\\guard.txt", L"gfx\\npc.jaz"}))
        << testing::PrintToString(program.ShownNames());
    ASSERT_TRUE(program.Filter(L"", FindArchive::Names()));
    ASSERT_TRUE(TypeIntoFilter(program, "town0"));
    EXPECT_TRUE(ShowsNames(program, {L"maps\\town\\town01.txt"})) << testing::PrintToString(program.ShownNames());

    ASSERT_TRUE(program.Filter(L"", FindArchive::Names()));
    ASSERT_TRUE(TypeIntoFilter(program, "dragon"));
    EXPECT_TRUE(ShowsNames(program, {}));
    EXPECT_TRUE(gui::WaitUntil([&] { return program.Status(1) == L"No member's name contains \u201cdragon\u201d."; }))
        << testing::PrintToString(program.Status(1));
    program.CloseAndExpectExitCodeZero();
}

// ---- the folder tree ----------------------------------------------------------------------

TEST(Find, ClickingAFolderNarrowsTheListAndTheRootShowsAll) {
    TempDir dir;
    FindArchive().Save(dir / "find.paq");
    Workbench program(Quoted(dir / "find.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("find.paq"));
    HWND treeView = gui::FindDescendant(program.form, "SysTreeView32");
    ASSERT_NE(treeView, nullptr);
    ASSERT_TRUE(IsWindowVisible(treeView));
    const Tree tree{program, treeView};

    ASSERT_TRUE(gui::WaitUntil([&] { return tree.Label(tree.Root()) == L"find.paq (8)"; }));
    const std::vector<HTREEITEM> top = tree.Children(tree.Root());
    // Folders by name, letter case aside; "maps" and "Maps" are one folder.
    EXPECT_EQ(tree.Labels(top), (std::vector<std::wstring>{L"gfx (1)", L"maps (3)", L"text (1)"}));
    ASSERT_EQ(top.size(), 3u);

    tree.Click(top[1]);
    EXPECT_TRUE(ShowsNames(program, {L"maps\\town\\npc\\guard.txt", L"maps\\town\\town01.txt", L"Maps\\Forest\\forest.txt"}))
        << testing::PrintToString(program.ShownNames());
    EXPECT_EQ(program.Status(1).rfind(L"Shown: 3, ", 0), 0u) << testing::PrintToString(program.Status(1));

    // Every level: the right arrow opens the folder chosen.
    PostMessageW(treeView, WM_KEYDOWN, VK_RIGHT, 0);
    std::vector<HTREEITEM> maps;
    ASSERT_TRUE(gui::WaitUntil([&] {
        maps = tree.Children(top[1]);
        return tree.Labels(maps) == std::vector<std::wstring>{L"Forest (1)", L"town (2)"};
    })) << testing::PrintToString(tree.Labels(maps));
    tree.Click(maps[1]);
    EXPECT_TRUE(ShowsNames(program, {L"maps\\town\\npc\\guard.txt", L"maps\\town\\town01.txt"}));

    // The filter works within the folder, and says where nothing matches.
    EXPECT_TRUE(program.Filter(L"npc", {L"maps\\town\\npc\\guard.txt"}));
    EXPECT_TRUE(program.Filter(L"forest", {}));
    EXPECT_TRUE(gui::WaitUntil([&] {
        return program.Status(1) == L"No member in maps\\town has a name that contains \u201cforest\u201d.";
    })) << testing::PrintToString(program.Status(1));

    // The root: every member the filter lets through.
    tree.Click(tree.Root());
    EXPECT_TRUE(ShowsNames(program, {L"Maps\\Forest\\forest.txt"}));
    EXPECT_TRUE(program.Filter(L"", FindArchive::Names()));
    program.CloseAndExpectExitCodeZero();
}

// ---- Find in Texts ------------------------------------------------------------------------

TEST(Find, CtrlShiftFListsTheLinesAndChoosingOnePreviewsItThere) {
    TempDir dir;
    FindArchive().Save(dir / "find.paq");
    Workbench program(Quoted(dir / "find.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("find.paq"));
    HWND dialog = OpenFindInTexts(program);
    ASSERT_NE(dialog, nullptr);
    HWND results = GetDlgItem(dialog, kFindResults);

    // Letter case aside; the binary member and the picture are no texts.
    ASSERT_TRUE(Search(dialog, L"GATE"));
    EXPECT_EQ(gui::ListRows(program, results, 3),
              (Rows{{L"maps\\town\\npc\\guard.txt", L"2", L"Guard: The gate is shut."},
                    {L"maps\\town\\town01.txt", L"100", L"The Gate of the town"},
                    {L"z.txt", L"1", L"the gate"}}));
    EXPECT_EQ(gui::TextOf(GetDlgItem(dialog, kFindSummary)), "3 lines in 3 texts (of 6 searched).");

    // A text in Windows-1252 and one in UTF-8 alike.
    ASSERT_TRUE(Search(dialog, L"CAF\u00c9"));
    EXPECT_EQ(gui::ListRows(program, results, 3),
              (Rows{{L"Maps\\Forest\\forest.txt", L"1", L"caf\u00e9 in the woods"},
                    {L"text\\inn.txt", L"1", L"Innkeeper: the caf\u00e9 is closed"}}));

    // Choosing a line previews its member scrolled there, the match selected, even where the
    // filter hid it.
    ASSERT_TRUE(program.Filter(L"npc", {L"maps\\town\\npc\\guard.txt", L"gfx\\npc.jaz"}));
    ASSERT_TRUE(Search(dialog, L"gate"));
    gui::SelectListItem(program, results, 1, true);
    EXPECT_TRUE(program.WaitForCaption(L"maps\\town\\town01.txt \u2013 text")) << program.PaneText(Workbench::kCaption);
    EXPECT_EQ(gui::TryTextOf(program.filter), "");
    HWND text = GetDlgItem(program.pane, Workbench::kText);
    std::wstring before;
    for (int line = 1; line < 100; ++line) before += L"line " + std::to_wstring(line) + L"\r\n";
    const DWORD start = static_cast<DWORD>(before.size()) + 4, end = start + 4;
    EXPECT_TRUE(gui::WaitUntil([&] { return SendMessageW(text, EM_GETSEL, 0, 0) == static_cast<LRESULT>(MAKELONG(start, end)); }))
        << std::hex << SendMessageW(text, EM_GETSEL, 0, 0);
    EXPECT_GT(SendMessageW(text, EM_GETFIRSTVISIBLELINE, 0, 0), 50);
    const int place = static_cast<int>(SendMessageW(program.list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    ASSERT_GE(place, 0);
    EXPECT_EQ(gui::ListText(program, program.list, place, kName), L"maps\\town\\town01.txt");

    // A member that cannot be read is listed with the reason; the others are still found.
    const Bytes whole = ReadFileBytes(dir / "find.paq");
    WriteFileBytes(dir / "find.paq", whole.substr(0, whole.size() - 2));
    ASSERT_TRUE(Search(dialog, L"gate"));
    const Rows rows = gui::ListRows(program, results, 3);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2][0], L"z.txt");
    EXPECT_EQ(rows[2][1], L"");
    EXPECT_EQ(rows[2][2].rfind(L"cannot be read: ", 0), 0u) << testing::PrintToString(rows[2][2]);
    EXPECT_EQ(gui::TextOf(GetDlgItem(dialog, kFindSummary)),
              "2 lines in 2 texts (of 5 searched); 1 member could not be read.");

    gui::PressButton(dialog, IDCANCEL);  // Close
    EXPECT_TRUE(gui::WaitUntil([&] { return !IsWindow(dialog); }));
    program.CloseAndExpectExitCodeZero();
}

// A line further down than the part of a text a preview usually reads is shown all the same.
TEST(Find, ALineFarDownIsPreviewedThere) {
    TempDir dir;
    std::string longText;
    for (int line = 1; line <= 20000; ++line) longText += "filler line " + std::to_string(line) + "\r\n";
    longText += "the hidden gate\r\n";
    ASSERT_GT(longText.size(), 200000u);
    PaqWriter().Add("far.txt", longText).Add("near.txt", "gate").Save(dir / "far.paq");
    Workbench program(Quoted(dir / "far.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("far.paq"));
    HWND dialog = OpenFindInTexts(program);
    ASSERT_NE(dialog, nullptr);
    HWND results = GetDlgItem(dialog, kFindResults);
    ASSERT_TRUE(Search(dialog, L"hidden"));
    ASSERT_EQ(gui::ListRows(program, results, 3), (Rows{{L"far.txt", L"20001", L"the hidden gate"}}));
    gui::SelectListItem(program, results, 0, true);
    ASSERT_TRUE(program.WaitForCaption(L"far.txt \u2013 text")) << program.PaneText(Workbench::kCaption);
    HWND text = GetDlgItem(program.pane, Workbench::kText);
    const DWORD start = static_cast<DWORD>(longText.size() - 17) + 4;  // "the " before the match
    EXPECT_TRUE(gui::WaitUntil([&] {
        // Past 65,535 the offsets come only through the pointers (which Wine carries across
        // processes for this message, as it does for the other edit messages with pointers).
        DWORD range[2] = {0, 0};
        DWORD_PTR result = 0;
        SendMessageTimeoutW(text, EM_GETSEL, reinterpret_cast<WPARAM>(&range[0]), reinterpret_cast<LPARAM>(&range[1]),
                            SMTO_BLOCK, gui::kSendTimeoutMs, &result);
        return range[0] == start && range[1] == start + 6;
    }));
    program.CloseAndExpectExitCodeZero();
}

TEST(Find, CancelStopsASearchPartWay) {
    TempDir dir;
    PaqWriter writer;
    for (int i = 0; i < 40; ++i) writer.Add("t" + std::to_string(i) + ".txt", "a line with the word\r\n");
    writer.Save(dir / "many.paq");
    JobPause pause(200);
    Workbench program(Quoted(dir / "many.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("many.paq"));
    HWND dialog = OpenFindInTexts(program);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(gui::SetItemText(dialog, kFindQuery, "word"));
    gui::PressButton(dialog, IDOK);
    HWND cancel = GetDlgItem(dialog, kFindCancel);
    ASSERT_TRUE(gui::WaitUntil([&] { return IsWindowEnabled(cancel) != FALSE; }));
    EXPECT_TRUE(gui::WaitUntil([&] { return gui::TextOf(GetDlgItem(dialog, kFindSummary)).rfind("Searching the texts... ", 0) == 0; }));
    gui::PressButton(dialog, kFindCancel);
    EXPECT_TRUE(gui::WaitUntil([&] { return !IsWindowEnabled(cancel); }));
    const std::string summary = gui::TextOf(GetDlgItem(dialog, kFindSummary));
    EXPECT_NE(summary.find("; cancelled before the end."), std::string::npos) << summary;
    EXPECT_LT(gui::ListCount(GetDlgItem(dialog, kFindResults)), 40);
    program.CloseAndExpectExitCodeZero();
}

}  // namespace
