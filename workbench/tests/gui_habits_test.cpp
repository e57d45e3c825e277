// The workbench's everyday habits, driven as a user does: the splitter dragged and kept, the
// sort, the window's size and the recent archives kept between runs, About, the list's
// right-click menu, a member opened in its program, the picture's zoom, the hex view that
// fits its pane, UTF-8 texts, the filter on another archive, Browse from the folder typed,
// message boxes that show a path whole and the pack's end box.
#include "WorkbenchGui.h"

#include "UnpackerVersion.h"

namespace {

constexpr WPARAM kOpenMember = 1601, kZoom = 1602, kAbout = 1603, kRecentFirst = 1611;
constexpr int kFolderBrowse = 2003, kMessageText = 2601;

void Command(const Workbench& program, WPARAM id) { PostMessageW(program.form, WM_COMMAND, id, 0); }

// Waits until the window has handled what was sent to it before.
void Settle(const Workbench& program) {
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(program.form, WM_NULL, 0, 0, SMTO_BLOCK, gui::kSendTimeoutMs, &answer);
}

// Drags the mouse in the window from one point to another, and waits until done() holds.
bool Drag(const Workbench& program, POINT from, POINT to, const std::function<bool()>& done) {
    PostMessageW(program.form, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(from.x, from.y));
    PostMessageW(program.form, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(to.x, to.y));
    PostMessageW(program.form, WM_LBUTTONUP, 0, MAKELPARAM(to.x, to.y));
    return gui::WaitUntil(done, std::chrono::milliseconds(5000));
}

std::optional<DWORD> SettingNumber(const wchar_t* name) {
    DWORD value = 0, size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

std::wstring SettingText(const wchar_t* name) {
    wchar_t text[1024] = L"";
    DWORD size = sizeof text;
    if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) {
        return L"";
    }
    return text;
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

RECT ChildRect(HWND parent, HWND child) {
    RECT rect{};
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// A list row's rectangle, in the list's client area.
RECT RowRect(const Workbench& program, int row) {
    gui::RemoteBuffer buffer(program, sizeof(RECT));
    RECT rect{LVIR_BOUNDS, 0, 0, 0};
    buffer.Write(0, &rect, sizeof rect);
    SendMessageW(program.list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(buffer.Address()));
    buffer.Read(0, &rect, sizeof rect);
    return rect;
}

// Right-clicks a row of the list (-1: below the rows) and waits for the menu it opens.
HWND RightClickRow(const Workbench& program, int row) {
    RECT rect = row >= 0 ? RowRect(program, row) : RECT{};
    if (row < 0) {
        GetClientRect(program.list, &rect);
        rect.top = rect.bottom - 4;
    }
    const LPARAM at = MAKELPARAM(rect.left + 30, (rect.top + rect.bottom) / 2);
    PostMessageW(program.list, WM_RBUTTONDOWN, MK_RBUTTON, at);
    PostMessageW(program.list, WM_RBUTTONUP, 0, at);
    return program.WaitForTopWindow("#32768");
}

// The text of a tree view's selected item.
std::wstring TreeSelection(const Workbench& program, HWND tree) {
    const LRESULT item = SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0);
    if (!item) return L"";
    constexpr int kLength = 512;
    gui::RemoteBuffer buffer(program, sizeof(TVITEMW) + kLength * sizeof(wchar_t));
    TVITEMW asked{};
    asked.mask = TVIF_TEXT;
    asked.hItem = reinterpret_cast<HTREEITEM>(item);
    asked.pszText = reinterpret_cast<wchar_t*>(buffer.Address(sizeof(TVITEMW)));
    asked.cchTextMax = kLength;
    buffer.Write(0, &asked, sizeof asked);
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(buffer.Address()));
    wchar_t text[kLength] = L"";
    buffer.Read(sizeof(TVITEMW), text, sizeof text - sizeof(wchar_t));
    return text;
}

// Chooses a command of an open menu by its underlined letter.
void ChooseInMenu(HWND menu, wchar_t letter) { PostMessageW(menu, WM_CHAR, letter, 0); }

// ---- the splitter -----------------------------------------------------------------------------

// Dragging the gap between the list and the preview moves it, within bounds; the next start
// puts it where it was left (scaled by the dpi it runs at). The preview lies beside the list
// where the window is wide enough for both, else under it: the gap is dragged across it.
TEST(Habits, SplitterIsDraggedAndKept) {
    TempDir dir;
    MixedArchive().Save(dir / "set1.paq");
    const int dpi = gui::TestDpi();
    int kept = 0;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "dragged" : "the next start");
        Workbench program(Quoted(dir / "set1.paq"));
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(program.WaitForArchive("set1.paq"));
        SetWindowPos(program.form, nullptr, 0, 0, MulDiv(1000, dpi, 96), MulDiv(500, dpi, 96),
                     SWP_NOZORDER | SWP_NOACTIVATE);
        Settle(program);
        const RECT list = ChildRect(program.form, program.list), pane = ChildRect(program.form, program.pane);
        const bool beside = list.right < pane.left;
        // The list's edge toward the preview, and a point on the axis it moves along.
        auto edge = [&] {
            const RECT now = ChildRect(program.form, program.list);
            return beside ? now.right : now.bottom;
        };
        // The preview's edge toward the list.
        auto paneEdge = [&] {
            const RECT now = ChildRect(program.form, program.pane);
            return beside ? now.left : now.top;
        };
        auto point = [&](int along) {
            return beside ? POINT{along, (list.top + list.bottom) / 2} : POINT{(list.left + list.right) / 2, along};
        };
        const int gap = beside ? pane.left - list.right : pane.top - list.bottom;
        const int start = edge();
        if (run == 1) {
            EXPECT_EQ(start, kept);
            program.CloseAndExpectExitCodeZero();
            break;
        }
        // Taken in the gap and dragged toward the list by 60 pixels at 96 dpi.
        const int step = MulDiv(60, dpi, 96);
        // Done once both sides have moved: the gap keeps its width.
        EXPECT_TRUE(Drag(program, point(start + gap / 2), point(start + gap / 2 - step),
                         [&] { return edge() < start && paneEdge() - edge() == gap; }));
        const int moved = edge();
        EXPECT_NEAR(moved, start - step, 2);
        const RECT movedPane = ChildRect(program.form, program.pane);
        EXPECT_EQ(beside ? movedPane.right : movedPane.bottom, beside ? pane.right : pane.bottom);

        // Dragged as far as the window goes: the preview keeps its least room.
        RECT client{};
        GetClientRect(program.form, &client);
        EXPECT_TRUE(Drag(program, point(moved + gap / 2), point(beside ? client.right - 2 : client.bottom - 2),
                         [&] { return edge() > moved && paneEdge() - edge() == gap; }));
        const RECT pushed = ChildRect(program.form, program.pane);
        EXPECT_GE(beside ? pushed.right - pushed.left : pushed.bottom - pushed.top,
                  MulDiv(beside ? 160 : 80, dpi, 96) - 1);
        // And back to where it was dragged first, which the next start shows.
        const int pushedEdge = edge();
        EXPECT_TRUE(Drag(program, point(pushedEdge + gap / 2), point(moved + gap / 2),
                         [&] { return edge() < pushedEdge && paneEdge() - edge() == gap; }));
        kept = edge();
        EXPECT_NEAR(kept, moved, 2);
        program.CloseAndExpectExitCodeZero();
    }
}

// ---- settings kept between runs ------------------------------------------------------------------

// The sort chosen holds for the archives opened after it, in this run and the next.
TEST(Habits, SortIsKeptForTheNextArchiveAndTheNextStart) {
    TempDir dir;
    MixedArchive mixed;
    mixed.Save(dir / "set1.paq");
    mixed.Save(dir / "set2.paq");
    const std::vector<std::wstring> byStoredDescending = mixed.Names({0, 2, 4, 1, 3, 5});
    {
        Workbench program(Quoted(dir / "set1.paq"));
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(program.WaitForArchive("set1.paq"));
        program.ClickHeading(kStored);
        program.ClickHeading(kStored);
        EXPECT_TRUE(gui::WaitUntil([&] { return program.ShownNames() == byStoredDescending; }))
            << testing::PrintToString(program.ShownNames());
        gui::DropFiles(program, program.form, {dir / "set2.paq"});
        ASSERT_TRUE(program.WaitForArchive("set2.paq"));
        EXPECT_EQ(program.ShownNames(), byStoredDescending);
        program.CloseAndExpectExitCodeZero();
    }
    Workbench again(Quoted(dir / "set1.paq"));
    ASSERT_TRUE(again.Started());
    ASSERT_TRUE(again.WaitForArchive("set1.paq"));
    EXPECT_EQ(again.ShownNames(), byStoredDescending);
    // A third click goes back to ascending order, which is kept in turn.
    again.ClickHeading(kStored);
    EXPECT_TRUE(gui::WaitUntil([] { return SettingNumber(L"SortDescending") == std::optional<DWORD>(0); }));
    EXPECT_EQ(SettingNumber(L"SortColumn"), std::optional<DWORD>(kStored));
    again.CloseAndExpectExitCodeZero();
}

// A size saved at one dpi is scaled to the dpi the window opens at (and kept on the screen);
// the dpi it is saved at is kept with it.
TEST(Habits, WindowSizeIsScaledByTheDpiItWasSavedAt) {
    const int dpi = gui::TestDpi();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // 560 x 400 at 96 dpi, at (20, 30).
    const std::pair<const wchar_t*, DWORD> saved[] = {{L"Left", 20},   {L"Top", 30},      {L"Width", 560},
                                                      {L"Height", 400}, {L"Maximized", 0}, {L"Dpi", 96}};
    for (const auto& [name, value] : saved) {
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    RegCloseKey(key);

    Workbench program;
    ASSERT_TRUE(program.Started());
    RECT rect{};
    GetWindowRect(program.form, &rect);
    EXPECT_EQ(rect.left, 20);
    EXPECT_EQ(rect.top, 30);
    EXPECT_EQ(rect.right - rect.left, MulDiv(560, dpi, 96));
    EXPECT_EQ(rect.bottom - rect.top, MulDiv(400, dpi, 96));
    program.CloseAndExpectExitCodeZero();
    EXPECT_EQ(SettingNumber(L"Dpi"), std::optional<DWORD>(static_cast<DWORD>(dpi)));
    EXPECT_EQ(SettingNumber(L"Width"), std::optional<DWORD>(static_cast<DWORD>(MulDiv(560, dpi, 96))));
}

// The archives opened are listed in the File menu, the newest first and each once, kept in
// the registry; choosing one opens it, in this run and the next.
TEST(Habits, RecentArchivesAreKeptAndReopened) {
    TempDir dir;
    for (const char* name : {"one.paq", "two.paq", "three.paq"}) PaqWriter().Add(name, name).Save(dir / name);
    {
        Workbench program(Quoted(dir / "one.paq"));
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(program.WaitForArchive("one.paq"));
        for (const char* name : {"two.paq", "three.paq", "one.paq"}) {
            gui::DropFiles(program, program.form, {dir / name});
            ASSERT_TRUE(program.WaitForArchive(name));
        }
        EXPECT_EQ(SettingText(L"Recent1"), Wide(dir / "one.paq"));
        EXPECT_EQ(SettingText(L"Recent2"), Wide(dir / "three.paq"));
        EXPECT_EQ(SettingText(L"Recent3"), Wide(dir / "two.paq"));
        EXPECT_EQ(SettingText(L"Recent4"), L"");
        Command(program, kRecentFirst + 2);  // File > 3 two.paq
        EXPECT_TRUE(program.WaitForArchive("two.paq"));
        program.CloseAndExpectExitCodeZero();
    }
    Workbench again;
    ASSERT_TRUE(again.Started());
    Command(again, kRecentFirst + 1);  // File > 2 one.paq
    EXPECT_TRUE(again.WaitForArchive("one.paq"));
    EXPECT_EQ(again.ShownNames(), std::vector<std::wstring>{L"one.paq"});
    again.CloseAndExpectExitCodeZero();
}

// Help > About names the program, its version and its licence.
TEST(Habits, AboutShowsTheVersionAndTheLicence) {
    Workbench program;
    ASSERT_TRUE(program.Started());
    Command(program, kAbout);
    HWND box = WaitForBox(program);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(gui::TextOf(box), "About Workbench");
    const std::string text = gui::MessageBoxText(box);
    EXPECT_NE(text.find(std::string("Workbench ") + RAV_VERSION_STRING), std::string::npos) << text;
    EXPECT_NE(text.find("MIT licence"), std::string::npos) << text;
    EXPECT_TRUE(program.AnswerBox(box));
    program.CloseAndExpectExitCodeZero();
}

// ---- the list's right-click menu -------------------------------------------------------------------

// A right-click selects the row under it and offers what fits: Extract... for the selection,
// Select All; below the rows, with nothing selected, no Extract... (its letter does nothing).
TEST(Habits, RightClickMenuOffersTheCommandsThatFit) {
    TempDir dir;
    MixedArchive mixed;
    mixed.Save(dir / "set1.paq");
    Workbench program(Quoted(dir / "set1.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("set1.paq"));

    HWND menu = RightClickRow(program, 1);
    ASSERT_NE(menu, nullptr) << "no menu";
    EXPECT_EQ(program.Selected(), std::vector<int>{1});
    ChooseInMenu(menu, L'e');  // Extract...
    HWND question = program.WaitForDialogWith(kFolderEdit);
    ASSERT_NE(question, nullptr);
    EXPECT_NE(gui::MessageBoxText(question).find("the 1 selected member"), std::string::npos)
        << gui::MessageBoxText(question);
    gui::PressButton(question, IDCANCEL);
    ASSERT_TRUE(gui::WaitUntil([&] { return !IsWindow(question); }));

    menu = RightClickRow(program, 1);
    ASSERT_NE(menu, nullptr);
    ChooseInMenu(menu, L'a');  // Select All
    EXPECT_TRUE(gui::WaitUntil([&] { return program.Selected().size() == mixed.InArchiveOrder().size(); }));

    // From the keyboard (the menu key), at the focused row: everything selected, so no Select All.
    PostMessageW(program.list, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(program.list), MAKELPARAM(-1, -1));
    menu = program.WaitForTopWindow("#32768");
    ASSERT_NE(menu, nullptr);
    ChooseInMenu(menu, L'l');  // Extract All...
    question = program.WaitForDialogWith(kFolderEdit);
    ASSERT_NE(question, nullptr);
    EXPECT_NE(gui::MessageBoxText(question).find("all 6 members"), std::string::npos) << gui::MessageBoxText(question);
    gui::PressButton(question, IDCANCEL);
    ASSERT_TRUE(gui::WaitUntil([&] { return !IsWindow(question); }));

    // Below the rows: the selection goes, and with it Extract...
    menu = RightClickRow(program, -1);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(program.Selected().empty());
    ChooseInMenu(menu, L'e');
    PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(gui::WaitUntil([&] { return !IsWindow(menu) || !IsWindowVisible(menu); }));
    EXPECT_FALSE(gui::WaitUntil(
        [&] {
            return !program.TopWindows("#32770", [](HWND w) { return GetDlgItem(w, kFolderEdit) != nullptr; }).empty();
        },
        std::chrono::milliseconds(1500)))
        << "Extract... without a selection";
    program.CloseAndExpectExitCodeZero();
}

// ---- a member opened in its program -----------------------------------------------------------------

// A double-click extracts the member to a temporary folder of the session and opens it there
// with its usual program; the folder goes when the workbench closes. A kind of file no program
// opens is said so.
TEST(Habits, DoubleClickOpensAMemberFromATemporaryCopy) {
    TempDir dir;
    PaqWriter().Add("notes\\read me.txt", "Hello from the archive\r\n").Add("data.zzqx", "odd").Save(dir / "o.paq");
    Workbench program(Quoted(dir / "o.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("o.paq"));
    char temporary[MAX_PATH + 1] = "";
    GetTempPathA(MAX_PATH + 1, temporary);
    const std::string copies = std::string(temporary) + "Ravmoor Workbench " + std::to_string(program.Id());

    // The existing text: opened in the system's text editor.
    const RECT row = RowRect(program, 0);
    const LPARAM at = MAKELPARAM(row.left + 20, (row.top + row.bottom) / 2);
    gui::SelectListItem(program, program.list, 0, true);
    PostMessageW(program.list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    PostMessageW(program.list, WM_LBUTTONUP, 0, at);
    const std::string copy = copies + "\\notes\\read me.txt";
    ASSERT_TRUE(gui::WaitUntil([&] { return FileExists(copy); })) << copy;
    EXPECT_TRUE(gui::WaitUntil([&] { return ReadFileBytes(copy) == "Hello from the archive\r\n"; }));
    HWND editor = nullptr;
    EXPECT_TRUE(gui::WaitUntil([&] {
        editor = FindWindowA("Notepad", nullptr);
        return editor != nullptr;
    })) << "no text editor opened";
    if (editor) {
        EXPECT_NE(gui::TextOf(editor).find("read me"), std::string::npos) << gui::TextOf(editor);
        PostMessageW(editor, WM_CLOSE, 0, 0);
        EXPECT_TRUE(gui::WaitUntil([&] { return !IsWindow(editor); }));
    }
    EXPECT_NE(program.Status(0).find(L"temporary copy"), std::wstring::npos) << program.Status(0);

    // A kind no program opens, from the right-click menu's Open.
    gui::SelectListItem(program, program.list, -1, false);
    HWND menu = RightClickRow(program, 1);
    ASSERT_NE(menu, nullptr);
    ChooseInMenu(menu, L'o');
    HWND box = WaitForBox(program);
    ASSERT_NE(box, nullptr);
    const std::string said = gui::MessageBoxText(box);
    EXPECT_NE(said.find(copies + "\\data.zzqx"), std::string::npos) << said;
    EXPECT_NE(said.find("No program is set to open files of this kind"), std::string::npos) << said;
    EXPECT_TRUE(program.AnswerBox(box));

    ASSERT_TRUE(FileExists(copies + "\\data.zzqx"));
    program.CloseAndExpectExitCodeZero();
    EXPECT_FALSE(FileExists(copies)) << "the temporary copies stay after the window closed";
}

// ---- the preview ------------------------------------------------------------------------------------

// A picture larger than the pane: made to fit, then (a click on it) at its own size with a
// scroll bar, then (View > Picture at Actual Size) made to fit again.
TEST(Habits, PictureZoomsToItsOwnSizeAndBack) {
    TempDir dir;
    const COLORREF red = RGB(220, 20, 30), blue = RGB(20, 40, 220);
    // 2000 x 100: its first 100 columns red, the rest blue.
    PaqWriter()
        .AddImage("gfx\\strip.jaz",
                  gui::EncodePicture(GUID_ContainerFormatPng, 2000, 100,
                                     [&](int x, int) { return x < 100 ? red : blue; }))
        .Save(dir / "p.paq");
    Workbench program(Quoted(dir / "p.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("p.paq"));
    SetForegroundWindow(program.form);
    SetCursorPos(0, 0);
    ASSERT_TRUE(program.Preview(0, L"gfx\\strip.jaz \u2013 picture, 2000 \u00d7 100"));

    RECT pane{};
    GetClientRect(program.pane, &pane);
    const int x = MulDiv(60, gui::TestDpi(), 96), y = (pane.top + pane.bottom) / 2;
    auto close = [](COLORREF a, COLORREF b) {
        return std::abs(GetRValue(a) - GetRValue(b)) < 40 && std::abs(GetGValue(a) - GetGValue(b)) < 40 &&
               std::abs(GetBValue(a) - GetBValue(b)) < 40;
    };
    auto scrollBars = [&] { return GetWindowLongW(program.pane, GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL); };
    // Made to fit, the red strip is a few pixels wide.
    EXPECT_TRUE(gui::WaitUntil([&] { return close(gui::ScreenPixel(program.pane, x, y), blue); }));
    EXPECT_EQ(scrollBars(), 0);

    gui::ClickAt(program.pane, x, y);
    EXPECT_TRUE(gui::WaitUntil([&] { return close(gui::ScreenPixel(program.pane, x, y), red); }))
        << std::hex << gui::ScreenPixel(program.pane, x, y);
    EXPECT_TRUE(gui::WaitUntil([&] { return scrollBars() == WS_HSCROLL; })) << std::hex << scrollBars();
    EXPECT_TRUE(program.WaitForCaption(L"gfx\\strip.jaz \u2013 picture, 2000 \u00d7 100"));

    Command(program, kZoom);
    EXPECT_TRUE(gui::WaitUntil([&] { return close(gui::ScreenPixel(program.pane, x, y), blue); }));
    EXPECT_TRUE(gui::WaitUntil([&] { return scrollBars() == 0; }));
    program.CloseAndExpectExitCodeZero();
}

// The hex view's lines hold as many bytes as the pane's width shows whole, with every byte
// there; a wider window gives longer lines.
TEST(Habits, HexViewFitsItsPane) {
    TempDir dir;
    Bytes data;
    for (int i = 0; i < 200; ++i) data += static_cast<char>(i == 0 ? 1 : i);
    data[5] = '\0';  // binary
    PaqWriter().Add("data.bin", data).Save(dir / "h.paq");
    Workbench program(Quoted(dir / "h.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("h.paq"));
    ASSERT_TRUE(program.Preview(0, L"data.bin \u2013 binary, 200 bytes"));
    HWND hex = GetDlgItem(program.pane, Workbench::kHex);

    const int dpi = gui::TestDpi();
    int firstPerLine = 0, lastPerLine = 0;
    // Both with the preview under the list, as wide as the window.
    for (const int width : {500, 900}) {
        SCOPED_TRACE(width);
        SetWindowPos(program.form, nullptr, 0, 0, MulDiv(width, dpi, 96), MulDiv(500, dpi, 96),
                     SWP_NOZORDER | SWP_NOACTIVATE);
        Settle(program);
        const std::wstring text = program.PaneText(Workbench::kHex);
        const size_t lineEnd = text.find(L"\r\n");
        ASSERT_NE(lineEnd, std::wstring::npos);
        // The bytes a line holds: the second line's offset.
        const int perLine = std::stoi(text.substr(lineEnd + 2, 8), nullptr, 16);
        EXPECT_EQ(perLine % 8, 0);
        if (!firstPerLine) firstPerLine = perLine;
        lastPerLine = perLine;
        // Every byte there, in its place: each line's offset, and its bytes in hex read back
        // ("00000000  01 02 ... 08  09 ...", a gap after each eight).
        Bytes read;
        for (size_t start = 0, offset = 0; offset < data.size() && start < text.size(); offset += perLine) {
            const size_t end = text.find(L"\r\n", start);
            const std::wstring line = text.substr(start, end - start);
            EXPECT_EQ(static_cast<size_t>(std::stoul(line.substr(0, 8), nullptr, 16)), offset);
            size_t at = 9;
            for (size_t k = 0; k < static_cast<size_t>(perLine) && offset + k < data.size(); ++k, at += 3) {
                if (k > 0 && k % 8 == 0) ++at;
                read += static_cast<char>(std::stoi(line.substr(at + 1, 2), nullptr, 16));
            }
            start = end + 2;
        }
        EXPECT_EQ(read, data);
        // The line's last character shows whole in the view.
        RECT view{};
        GetClientRect(hex, &view);
        const LRESULT first = SendMessageW(hex, EM_POSFROMCHAR, 0, 0);
        const LRESULT last = SendMessageW(hex, EM_POSFROMCHAR, lineEnd - 1, 0);
        const int charWidth = static_cast<short>(LOWORD(SendMessageW(hex, EM_POSFROMCHAR, 1, 0))) -
                              static_cast<short>(LOWORD(first));
        EXPECT_LE(static_cast<short>(LOWORD(last)) + charWidth, view.right) << "the text column is cut";
    }
    EXPECT_GT(lastPerLine, firstPerLine) << "a wider window gives longer lines";
    program.CloseAndExpectExitCodeZero();
}

// A text is previewed as UTF-8 when it is UTF-8 beyond ASCII (even cut where the preview
// stops reading), else as Windows-1252; the caption says which.
TEST(Habits, TextIsPreviewedInItsEncoding) {
    // The 64 KB the preview reads end inside a three-byte character.
    Bytes lines;
    while (lines.size() < 65535) lines += "line of text.\r\n";  // 15 bytes, 4,369 times
    const Bytes longUtf8 = lines + "\xE2\x82\xAC and more";
    struct Case {
        const char* name;
        Bytes data;
        std::wstring caption;
        std::wstring text;  // its start
    } cases[] = {
        {"utf8.txt", "caf\xC3\xA9 \xE2\x82\xAC\n", L"utf8.txt \u2013 text in UTF-8, 10 bytes", L"caf\u00e9 \u20ac\r\n"},
        {"bom.txt", "\xEF\xBB\xBFna\xC3\xAFve", L"bom.txt \u2013 text in UTF-8, 9 bytes", L"na\u00efve"},
        {"latin.txt", "caf\xE9 \x80", L"latin.txt \u2013 text in Windows-1252, 6 bytes", L"caf\u00e9 \u20ac"},
        {"ascii.txt", "plain", L"ascii.txt \u2013 text in Windows-1252, 5 bytes", L"plain"},
        {"long.txt", longUtf8, L"long.txt \u2013 text in UTF-8, the first 64 KB of 65,547 bytes",
         Wide(lines)},
    };
    TempDir dir;
    PaqWriter paq;
    for (const Case& c : cases) paq.Add(c.name, c.data);
    paq.Save(dir / "t.paq");
    Workbench program(Quoted(dir / "t.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("t.paq"));
    for (int row = 0; row < static_cast<int>(std::size(cases)); ++row) {
        const Case& c = cases[row];
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(program.Preview(row, c.caption)) << testing::PrintToString(program.PaneText(Workbench::kCaption));
        EXPECT_EQ(program.PaneText(Workbench::kCaption), c.caption);
        const std::wstring text = program.PaneText(Workbench::kText);
        EXPECT_EQ(text.substr(0, c.text.size()), c.text);
        if (row == 4) {
            EXPECT_EQ(text.size(), c.text.size()) << "the cut character is left out";
        }
    }
    program.CloseAndExpectExitCodeZero();
}

// ---- the filter, Browse, message boxes and the pack's end -----------------------------------------

// The filter typed for one archive is cleared when another is opened, and kept when the same
// one is read again.
TEST(Habits, FilterIsClearedOnOpeningAnotherArchive) {
    TempDir dir;
    MixedArchive mixed;
    mixed.Save(dir / "set1.paq");
    mixed.Save(dir / "set2.paq");
    Workbench program(Quoted(dir / "set1.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("set1.paq"));
    ASSERT_TRUE(program.Filter(L"maps\\*", mixed.Names({1, 3})));

    // The same archive read again (File > 1), with a member more under maps.
    PaqWriter().Add("maps\\new.txt", "new").Add("other.txt", "other").Save(dir / "set1.paq");
    Command(program, kRecentFirst);
    EXPECT_TRUE(gui::WaitUntil([&] { return program.ShownNames() == std::vector<std::wstring>{L"maps\\new.txt"}; }))
        << testing::PrintToString(program.ShownNames());
    EXPECT_EQ(gui::TextOf(program.filter), "maps\\*");

    gui::DropFiles(program, program.form, {dir / "set2.paq"});
    ASSERT_TRUE(program.WaitForArchive("set2.paq"));
    EXPECT_EQ(gui::TextOf(program.filter), "");
    EXPECT_TRUE(gui::WaitUntil([&] { return program.ShownNames() == mixed.Names({0, 1, 2, 3, 4, 5}); }));
    program.CloseAndExpectExitCodeZero();
}

// Browse... in the folder question starts at the folder typed, or at the nearest folder above
// it that is there.
TEST(Habits, BrowseStartsAtTheFolderTyped) {
    TempDir dir;
    MixedArchive().Save(dir / "set1.paq");
    CreateDirectoryA((dir / "picked").c_str(), nullptr);
    Workbench program(Quoted(dir / "set1.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("set1.paq"));
    struct Case {
        std::string typed, chosen;
    } cases[] = {
        {dir / "picked", dir / "picked"},
        {dir / "picked" + "\\not\\there yet", dir / "picked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Command(program, kExtractAllCommand);
        HWND question = program.WaitForDialogWith(kFolderEdit);
        ASSERT_NE(question, nullptr);
        ASSERT_TRUE(gui::SetItemText(question, kFolderEdit, c.typed));
        gui::PressButton(question, kFolderBrowse);
        HWND browser = program.WaitForTopWindow("#32770", [](HWND window) {
            return gui::FindDescendant(window, "SysTreeView32") != nullptr;
        });
        ASSERT_NE(browser, nullptr) << "no folder browser";
        // The tree opens at the folder to start from.
        HWND tree = gui::FindDescendant(browser, "SysTreeView32");
        EXPECT_TRUE(gui::WaitUntil([&] { return TreeSelection(program, tree) == L"picked"; }))
            << testing::PrintToString(TreeSelection(program, tree));
        gui::PressOk(browser);
        ASSERT_TRUE(gui::WaitUntil([&] { return !IsWindow(browser); }));
        EXPECT_TRUE(gui::WaitUntil([&] { return gui::TextOf(GetDlgItem(question, kFolderEdit)) == c.chosen; }))
            << gui::TextOf(GetDlgItem(question, kFolderEdit));
        gui::PressButton(question, IDCANCEL);
        ASSERT_TRUE(gui::WaitUntil([&] { return !IsWindow(question); }));
    }
    program.CloseAndExpectExitCodeZero();
}

// A message that names a long path with spaces shows it whole on its line: the box is as wide
// as the path needs (where the system's own box breaks it at its separators). Ctrl+C copies it.
TEST(Habits, MessageBoxShowsALongPathWhole) {
    TempDir dir;
    MixedArchive().Save(dir / "set1.paq");
    Workbench program(Quoted(dir / "set1.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("set1.paq"));
    // A folder that is not there, its path some 70 characters long.
    std::string missing = dir / "My Mods";
    while (missing.size() < 70) missing += "\\deeper one";
    Command(program, kPackBackCommand);
    AnswerFolder(program, missing);
    HWND box = WaitForBox(program);
    ASSERT_NE(box, nullptr);
    HWND text = GetDlgItem(box, kMessageText);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(gui::MessageBoxText(box), missing + "\r\n\r\nNo such folder.");

    // The path's width in the box's font, measured here.
    const int dpi = gui::TestDpi();
    HFONT font = CreateFontW(-MulDiv(8, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0,
                             L"MS Shell Dlg");
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    const std::wstring path = Wide(missing);
    RECT needed{0, 0, 0, 0};
    DrawTextW(dc, path.c_str(), -1, &needed, DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    RECT shown{};
    GetClientRect(text, &shown);
    EXPECT_GE(shown.right, needed.right) << "the path is broken";

    // Ctrl+C copies the box, as the system's message box does.
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
    SetForegroundWindow(box);
    ASSERT_TRUE(gui::WaitUntil([&] { return GetForegroundWindow() == box; }));
    for (const auto& [key, flags] : {std::pair<BYTE, DWORD>{VK_CONTROL, 0}, {'C', 0}, {'C', KEYEVENTF_KEYUP},
                                     {VK_CONTROL, KEYEVENTF_KEYUP}}) {
        keybd_event(key, 0, flags, 0);
    }
    std::wstring copied;
    EXPECT_TRUE(gui::WaitUntil([&] {
        if (!OpenClipboard(nullptr)) return false;
        if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
            if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
                copied = chars;
                GlobalUnlock(data);
            }
        }
        CloseClipboard();
        return !copied.empty();
    }, std::chrono::milliseconds(5000)));
    const std::wstring line = L"---------------------------\r\n";
    EXPECT_EQ(copied, line + L"Workbench\r\n" + line + path + L"\r\n\r\nNo such folder.\r\n" + line + L"OK\r\n" + line);
    EXPECT_TRUE(program.AnswerBox(box));
    program.CloseAndExpectExitCodeZero();
}

}  // namespace
