// End-to-end tests of the desktop tool: the real Unpacker.exe is started, and driven from
// this process through its window, its open dialog and its message boxes with window
// messages, as a user would with mouse and keyboard. Every wait has a deadline.
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/GuiDriver.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using namespace gui;

constexpr int kFileTypeBox = 0x470;    // the open dialog's file-type combo box
constexpr int kReadOnlyBox = 0x410;    // its read-only check box

// A length at 96 dpi in the pixels of the program under test.
int Scaled(int length) { return MulDiv(length, TestDpi(), 96); }

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// A control's place as laid out at 96 dpi: left, top, width, height.
struct TBounds96 {
    int left, top, width, height;
    RECT Scaled() const {
        return {::Scaled(left), ::Scaled(top), ::Scaled(left) + ::Scaled(width), ::Scaled(top) + ::Scaled(height)};
    }
};

RECT RectInClient(HWND window, HWND parent) {
    RECT rect{};
    GetWindowRect(window, &rect);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// A program started for one test, ended (if still running) when the test ends.
const std::string kUnpacker = ThisFolder() + "Unpacker.exe";
const std::string kHarness = ThisFolder() + "ui_harness.exe";

// The open dialog of a program (owned by its application window app).
HWND WaitForOpenDialog(const Program& program, HWND app) {
    return program.WaitForTopWindow("#32770", [&](HWND window) {
        return GetWindow(window, GW_OWNER) == app && GetDlgItem(window, kFileNameBox) != nullptr;
    });
}

void Click(HWND button) { PostMessageA(button, BM_CLICK, 0, 0); }

// Presses OK in a dialog and waits until it has gone and window takes input again.
void PressOkAndWait(HWND dialog, HWND window) {
    PressOk(dialog);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(dialog) && IsWindowEnabled(window); }));
}

// The status lines once the run has ended with its second summary line.
std::vector<std::string> WaitForRunEnd(HWND memo, std::chrono::milliseconds deadline = kDeadline) {
    std::vector<std::string> lines;
    const bool ended = WaitUntil(
        [&] {
            auto text = TryTextOf(memo);
            if (!text) return false;
            lines = SplitLines(*text);
            return !lines.empty() && lines.back().find(" jaz files converted") != std::string::npos;
        },
        deadline);
    EXPECT_TRUE(ended) << "the run did not end; last line: " << (lines.empty() ? "" : lines.back());
    return lines;
}

// Unpacker.exe started for one test (with an argument when given), its main window found and
// its parts in the order they were made; ended if still running when the test ends.
class Unpacker : public Program {
public:
    explicit Unpacker(const std::string& argument = "", const std::string& exe = kUnpacker) : Program(exe, argument) {
        form = WaitForTopWindow("TForm1");
        if (!form) return;
        app = GetWindow(form, GW_OWNER);
        // Wait until the program has made every control and answers messages.
        std::vector<HWND> children;
        WaitUntil([&] { return (children = ChildrenOf(form)).size() == 6 && TryTextOf(children[5]); });
        if (children.size() != 6) return;
        bevel = children[0];
        label1 = children[1];
        label2 = children[2];
        label3 = children[3];
        button = children[4];
        memo = children[5];
    }

    // The main window opened with all its parts.
    bool Started() const { return memo != nullptr; }
    std::vector<std::string> Lines() const { return SplitLines(TextOf(memo)); }
    HWND Focus() const {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        GetGUIThreadInfo(GetWindowThreadProcessId(form, nullptr), &info);
        return info.hwndFocus;
    }

    // Clicks "Open" and gives the open dialog once it shows.
    HWND ClickOpen() const {
        Click(button);
        HWND dialog = WaitForOpenDialog(*this, app);
        EXPECT_NE(dialog, nullptr) << "the open dialog did not show";
        return dialog;
    }
    // Clicks "Open", chooses name in the dialog and waits until the dialog has gone.
    void Open(const std::string& name) const {
        HWND dialog = ClickOpen();
        ASSERT_NE(dialog, nullptr);
        ChooseInDialog(dialog, name);
        ASSERT_TRUE(WaitUntil([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }))
            << "the open dialog did not close";
    }
    // Cancels the open dialog and waits until the window takes input again.
    void Cancel(HWND dialog) const {
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        EXPECT_TRUE(WaitUntil([&] { return !IsWindow(dialog) && IsWindowEnabled(form); }));
    }
    std::vector<std::string> WaitForRunEnd() const { return ::WaitForRunEnd(memo); }
    void CloseAndExpectExitCodeZero() {
        PostMessageA(form, WM_CLOSE, 0, 0);
        EXPECT_EQ(WaitForExit(), std::optional<DWORD>(0));
    }

    HWND app = nullptr;
    HWND form = nullptr;
    HWND bevel = nullptr, label1 = nullptr, label2 = nullptr, label3 = nullptr;
    HWND button = nullptr, memo = nullptr;
};

// An archive with two plain members in and out of a folder and one image member.
struct GoodArchive {
    Bytes text = "plain text member\r\n";
    Bytes readme = PatternBytes(70000, 7);  // more than one chunk of the copy buffer
    Bytes picture = Bytes("\xFF\xD8\xFF\xE0", 4) + PatternBytes(3000, 9) + Bytes("\xFF\xD9", 2);

    void Save(const std::string& path) const {
        PaqWriter().Add("a.txt", text).Add("docs\\readme.txt", readme).AddImage("pics\\b.jaz", picture).Save(path);
    }
    std::vector<std::string> Lines(const std::string& archiveName, const std::string& folder) const {
        return {"Opening paq file: " + archiveName, "Inflating to: " + folder, "Inflating: a.txt",
                "Inflating: docs\\readme.txt",      "Inflating: pics\\b.jaz",  "Done! 3 files inflated",
                "1 jaz files converted"};
    }
    void ExpectWrittenUnder(const std::string& folder) const {
        EXPECT_EQ(ReadFileBytes(folder + "a.txt"), text);
        EXPECT_EQ(ReadFileBytes(folder + "docs\\readme.txt"), readme);
        EXPECT_EQ(ReadFileBytes(folder + "pics\\b.jaz.jpg"), picture);
        EXPECT_FALSE(FileExists(folder + "pics\\b.jaz"));
    }
};

// The height of a line of text in a font, in this process's (real) pixels.
int TextHeight(const char* face, int height96, bool bold) {
    HFONT font = CreateFontA(-Scaled(height96), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, face);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    return metrics.tmHeight;
}

// ---- the window at start ------------------------------------------------------------------

TEST(MainWindow, OpensReadyWithTheButtonFocusedAndItsPartsInPlace) {
    Unpacker program;
    ASSERT_TRUE(program.Started());

    EXPECT_EQ(TextOf(program.form), "\"Ravmoor\" Unpacker");
    EXPECT_EQ(program.Lines(), std::vector<std::string>{"Status: ready"});
    EXPECT_EQ(program.Focus(), program.button);

    // The hidden application window owns the form and carries the title.
    ASSERT_NE(program.app, nullptr);
    EXPECT_EQ(ClassOf(program.app), "TApplication");
    EXPECT_EQ(TextOf(program.app), "Unpacker");
    RECT appRect{};
    GetWindowRect(program.app, &appRect);
    EXPECT_TRUE(IsRectEmpty(&appRect)) << "the application window is seen";

    // Fixed single border, system menu only.
    const LONG style = GetWindowLongA(program.form, GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
    EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));

    // The client area, and every part's place in it, at 96 dpi scaled to the screen's dpi.
    ASSERT_TRUE(ThisProcessDpiAware());
    RECT client{};
    GetClientRect(program.form, &client);
    EXPECT_EQ(client.right, Scaled(221));
    EXPECT_EQ(client.bottom, Scaled(197));

    // Centred on the desktop.
    RECT outer{};
    GetWindowRect(program.form, &outer);
    const int desktopWidth = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int desktopHeight = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    EXPECT_NEAR(outer.left, (desktopWidth - (outer.right - outer.left)) / 2, 1);
    EXPECT_NEAR(outer.top, (desktopHeight - (outer.bottom - outer.top)) / 2, 1);

    // The labels are as high as their font's text where rounding would cut it (never lower
    // than scaled, so nothing moves at 96 dpi).
    const int labelHeight = std::max(Scaled(13), TextHeight("Tahoma", 11, true));
    struct Part {
        const char* name;
        HWND window;
        const char* windowClass;
        std::string text;
        TBounds96 bounds;
        int height;  // in real pixels
    };
    const Part parts[] = {
        {"Bevel1", program.bevel, "Static", "", {4, 4, 213, 61}, Scaled(61)},
        {"Label1", program.label1, "Static", "\"Ravmoor\" Unpacker v2.5", {12, 12, 200, 13}, labelHeight},
        {"Label2", program.label2, "Static", "Created by Zorvane", {11, 28, 200, 13}, labelHeight},
        {"Label3", program.label3, "Static", RAV_MAKER_URL, {11, 44, 200, 13}, labelHeight},
        {"Button1", program.button, "Button", "Open", {4, 72, 75, 25}, Scaled(25)},
        {"Memo1", program.memo, "Edit", "Status: ready\r\n", {4, 104, 213, 89}, Scaled(89)},
    };
    RECT frame{};  // the bevel's rectangle, inside which the labels lie
    for (const Part& part : parts) {
        SCOPED_TRACE(part.name);
        EXPECT_EQ(_stricmp(ClassOf(part.window).c_str(), part.windowClass), 0) << ClassOf(part.window);
        EXPECT_EQ(TextOf(part.window), part.text);
        const RECT bounds = RectInClient(part.window, program.form);
        RECT expected = part.bounds.Scaled();
        expected.bottom = expected.top + part.height;
        EXPECT_TRUE(EqualRect(&bounds, &expected))
            << bounds.left << "," << bounds.top << "," << bounds.right << "," << bounds.bottom;
        EXPECT_TRUE(IsWindowVisible(part.window));
        if (part.window == program.bevel) frame = bounds;
        if (_stricmp(part.windowClass, "Static") == 0 && part.window != program.bevel) {
            RECT inside{};
            EXPECT_TRUE(IntersectRect(&inside, &bounds, &frame) && EqualRect(&inside, &bounds)) << "outside the frame";
        }
    }
    EXPECT_EQ(GetWindowLongA(program.bevel, GWL_STYLE) & SS_TYPEMASK, SS_ETCHEDFRAME);
    EXPECT_LE(RectInClient(program.label1, program.form).bottom, RectInClient(program.label2, program.form).top);
    EXPECT_LE(RectInClient(program.label2, program.form).bottom, RectInClient(program.label3, program.form).top);

    // The status list: read-only, word-wrapped, vertical scroll bar only, sunken border.
    const LONG memoStyle = GetWindowLongA(program.memo, GWL_STYLE);
    EXPECT_TRUE(memoStyle & ES_READONLY);
    EXPECT_TRUE(memoStyle & ES_MULTILINE);
    EXPECT_TRUE(memoStyle & WS_VSCROLL);
    EXPECT_FALSE(memoStyle & (WS_HSCROLL | ES_AUTOHSCROLL));
    EXPECT_TRUE(GetWindowLongA(program.memo, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);

    // Tab goes from the button to the status list and back; the labels take no focus. Escape
    // in the list closes nothing, and the focused button wears the default frame again.
    PostMessageA(program.button, WM_KEYDOWN, VK_TAB, 0);
    EXPECT_TRUE(WaitUntil([&] { return program.Focus() == program.memo; }));
    PostMessageA(program.memo, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageA(program.memo, WM_KEYDOWN, VK_TAB, 0);
    EXPECT_TRUE(WaitUntil([&] { return program.Focus() == program.button; }));
    EXPECT_EQ(GetWindowLongA(program.button, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);

    program.CloseAndExpectExitCodeZero();
}

TEST(MainWindow, ClosingEndsTheProcessWithExitCodeZero) {
    struct Way {
        const char* name;
        UINT message;
        WPARAM wParam;
    };
    const Way ways[] = {
        {"close message", WM_CLOSE, 0},
        {"system menu Close", WM_SYSCOMMAND, SC_CLOSE},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        Unpacker program;
        ASSERT_TRUE(program.Started());
        PostMessageA(program.form, way.message, way.wParam, 0);
        EXPECT_EQ(program.WaitForExit(), std::optional<DWORD>(0));
    }
}

TEST(MainWindow, TitleFollowsTheProgramsFileName) {
    struct Case {
        const char* fileName;
        const char* title;
    };
    const Case cases[] = {
        {"MyTOOL.Beta.exe", "Mytool"},
        {"unPACKER.exe", "unpacker"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        const std::string copy = dir / c.fileName;
        ASSERT_TRUE(CopyFileA(kUnpacker.c_str(), copy.c_str(), FALSE));
        Unpacker program("", copy);
        ASSERT_TRUE(program.Started());
        EXPECT_EQ(TextOf(program.app), c.title);
        program.CloseAndExpectExitCodeZero();
    }
}

// ---- runs through the open dialog ---------------------------------------------------------

TEST(OpenDialog, ChosenArchiveIsUnpackedIntoItsFolderLineByLine) {
    TempDir dir;
    GoodArchive archive;
    archive.Save(dir / "set1.paq");
    WriteFileBytes(dir / "a.txt", "an older file, replaced without a question");

    Unpacker program;
    ASSERT_TRUE(program.Started());
    HWND dialog = program.ClickOpen();
    ASSERT_NE(dialog, nullptr);
    // The dialog's settings: its filter, no read-only box, and the window disabled behind it.
    EXPECT_EQ(TextOf(GetDlgItem(dialog, kFileTypeBox)), "Ravmoor paq files (*.paq)");
    HWND readOnly = GetDlgItem(dialog, kReadOnlyBox);
    EXPECT_TRUE(!readOnly || !IsWindowVisible(readOnly));
    EXPECT_FALSE(IsWindowEnabled(program.form));
    EXPECT_EQ(program.Lines(), std::vector<std::string>{}) << "the list is emptied before the dialog shows";

    ChooseInDialog(dialog, dir / "set1.paq");
    const std::vector<std::string> lines = program.WaitForRunEnd();
    EXPECT_EQ(lines, archive.Lines("set1.paq", dir.Path()));
    // The folder's line is wider than the list: it wraps onto more visual lines.
    DWORD_PTR visualLines = 0;
    SendMessageTimeoutA(program.memo, EM_GETLINECOUNT, 0, 0, SMTO_BLOCK, kSendTimeoutMs, &visualLines);
    EXPECT_GT(visualLines, lines.size() + 1);
    archive.ExpectWrittenUnder(dir.Path());
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(program.form) != FALSE; }));

    // A second run of the same archive starts from an empty list again.
    program.Open(dir / "set1.paq");
    EXPECT_EQ(program.WaitForRunEnd(), archive.Lines("set1.paq", dir.Path()));

    program.CloseAndExpectExitCodeZero();
}

TEST(OpenDialog, MissingFileIsRefusedByTheDialogWhichStaysOpen) {
    TempDir dir;
    Unpacker program;
    ASSERT_TRUE(program.Started());
    HWND dialog = program.ClickOpen();
    ASSERT_NE(dialog, nullptr);
    ChooseInDialog(dialog, dir / "missing.paq");
    // The dialog's own complaint, over the dialog, which stays.
    HWND complaint = program.WaitForTopWindow("#32770", [&](HWND window) { return GetWindow(window, GW_OWNER) == dialog; });
    ASSERT_NE(complaint, nullptr) << "the dialog took a missing file";
    EXPECT_TRUE(IsWindowVisible(dialog));
    PressOkAndWait(complaint, dialog);
    EXPECT_TRUE(IsWindowVisible(dialog));

    program.Cancel(dialog);
    EXPECT_EQ(TextOf(program.memo), "");
    EXPECT_EQ(ListTree(dir.Path()), std::vector<std::string>{});
    program.CloseAndExpectExitCodeZero();
}

TEST(OpenDialog, CancelLeavesTheListEmptyAndTouchesNothing) {
    TempDir dir;
    GoodArchive().Save(dir / "set1.paq");

    Unpacker program;
    ASSERT_TRUE(program.Started());
    // Enter on the focused button clicks it.
    PostMessageA(program.button, WM_KEYDOWN, VK_RETURN, 0);
    HWND dialog = WaitForOpenDialog(program, program.app);
    ASSERT_NE(dialog, nullptr);
    program.Cancel(dialog);
    EXPECT_EQ(TextOf(program.memo), "");
    EXPECT_EQ(ListTree(dir.Path()), std::vector<std::string>{"set1.paq"});
    EXPECT_EQ(program.Focus(), program.button);
    program.CloseAndExpectExitCodeZero();
}

// ---- the error box ------------------------------------------------------------------------

TEST(ErrorBox, FailedRunIsReportedAndTheToolGoesOn) {
    TempDir dir;
    GoodArchive good;
    good.Save(dir / "good.paq");
    PaqWriter().Add("x.txt", "first").Add("a\\b\\c.txt", "no folder a").Save(dir / "nofolder.paq");
    WriteFileBytes(dir / "a", "a file where the folder a should be made");
    PaqWriter().Add("x.txt", "never read").Save(dir / "held.paq");

    struct Case {
        const char* name;
        std::string archive;
        std::string boxText;
        std::vector<std::string> lines;  // the status list while the box shows
    };
    const Case cases[] = {
        {"member folder cannot be made", "nofolder.paq", "I/O error 183.",
         {"Opening paq file: nofolder.paq", "Inflating to: " + dir.Path(), "Inflating: x.txt",
          "Inflating: a\\b\\c.txt"}},
        {"archive held open by another program", "held.paq", "Cannot open file " + (dir / "held.paq") + ".", {}},
    };

    // Another program holds this archive open, sharing it with nobody.
    struct Held {
        HANDLE handle;
        ~Held() {
            if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        }
    } held{CreateFileA((dir / "held.paq").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)};
    ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);

    Unpacker program;
    ASSERT_TRUE(program.Started());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(program.Open(dir / c.archive));
        HWND box = program.WaitForMessageBox();
        ASSERT_NE(box, nullptr) << "no error box";
        EXPECT_EQ(TextOf(box), "Unpacker");  // the application title as caption
        EXPECT_EQ(MessageBoxText(box), c.boxText);
        EXPECT_EQ(GetWindow(box, GW_OWNER), program.app);
        EXPECT_FALSE(IsWindowEnabled(program.form)) << "the window takes input behind the box";
        EXPECT_EQ(program.Lines(), c.lines);

        PressOkAndWait(box, program.form);
        EXPECT_EQ(program.Lines(), c.lines) << "the lines stay after the box";
        EXPECT_EQ(program.Focus(), program.button);

        // The tool goes on: the next run works.
        ASSERT_NO_FATAL_FAILURE(program.Open(dir / "good.paq"));
        EXPECT_EQ(program.WaitForRunEnd(), good.Lines("good.paq", dir.Path()));
    }
    EXPECT_EQ(ReadFileBytes(dir / "x.txt"), "first") << "files written before the failure stay";
    good.ExpectWrittenUnder(dir.Path());
    program.CloseAndExpectExitCodeZero();
}

// What is no archive, or not all archive, is said: bytes passed over get a warning line, after
// the summary or ahead of the error box of a later failure; a file of another format is
// refused in the box before anything is written.
TEST(ErrorBox, FilesThatAreNoArchiveAreSaid) {
    TempDir dir;
    WriteFileBytes(dir / "notes.paq", "This is a text file, not an archive at all.\n");
    WriteFileBytes(dir / "zipped.paq", Bytes("PK\x03\x04\x14\0\0\0\x08\0", 10) + Bytes(20, '\x11') + "a.txt");
    PaqWriter().Raw(Bytes(32, 'x')).Add("a.txt", "A").AddWithLength("b.txt", 10, "B").Save(dir / "damaged.paq");
    const std::string opening = "Inflating to: " + dir.Path();
    struct Case {
        std::string archive;
        std::vector<std::string> lines;  // the status list at the run's end
        std::string boxText;             // "" when none
    };
    const Case cases[] = {
        {"notes.paq",
         {"Opening paq file: notes.paq", opening, "Done! 0 files inflated", "0 jaz files converted",
          "Warning: not a paq archive: no entry header found in the 40 bytes after its preamble"},
         ""},
        {"zipped.paq", {"Opening paq file: zipped.paq"}, "Not a paq archive: it looks like a zip archive."},
        {"damaged.paq",
         {"Opening paq file: damaged.paq", opening, "Inflating: a.txt", "Inflating: b.txt",
          "Warning: 32 bytes passed over: no entry header found in them (from offset 4)"},
         "The archive ends inside member \"b.txt\""},
    };
    Unpacker program;
    ASSERT_TRUE(program.Started());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        ASSERT_NO_FATAL_FAILURE(program.Open(dir / c.archive));
        if (!c.boxText.empty()) {
            HWND box = program.WaitForMessageBox();
            ASSERT_NE(box, nullptr) << "no error box";
            EXPECT_EQ(MessageBoxText(box), c.boxText);
            EXPECT_EQ(program.Lines(), c.lines);
            PressOkAndWait(box, program.form);
        } else {
            EXPECT_TRUE(WaitUntil([&] { return program.Lines() == c.lines; })) << ::testing::PrintToString(program.Lines());
        }
        EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(program.form) != FALSE; }));
    }
    EXPECT_EQ(ListTree(dir.Path()), (std::vector<std::string>{"a.txt", "damaged.paq", "notes.paq", "zipped.paq"}));
    program.CloseAndExpectExitCodeZero();
}

TEST(ErrorBox, AbortErrorShowsNothingOtherErrorsTheirMessage) {
    Program program(kHarness, "errors");
    HWND form = program.WaitForTopWindow("TErrorForm");
    ASSERT_NE(form, nullptr);
    std::vector<HWND> buttons;
    ASSERT_TRUE(WaitUntil([&] { return (buttons = ChildrenOf(form)).size() == 3 && TryTextOf(buttons[2]); }));
    HWND abortButton = buttons[0], errorButton = buttons[1], emptyButton = buttons[2];

    // The abort comes first: were it shown, its box would be the one found.
    Click(abortButton);
    Click(errorButton);
    HWND box = program.WaitForMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(TextOf(box), "ui_harness");  // the first character keeps its case
    EXPECT_EQ(MessageBoxText(box), "Stream write error.");
    PressOkAndWait(box, form);
    EXPECT_TRUE(program.TopWindows("#32770").empty());

    // An empty message is shown empty, with nothing added.
    Click(emptyButton);
    box = program.WaitForMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageBoxText(box), "");
    PressOkAndWait(box, form);

    PostMessageA(form, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.WaitForExit(), std::optional<DWORD>(0));
}

// ---- start-up -----------------------------------------------------------------------------

TEST(StartUp, ErrorWhileTheWindowIsMadeGivesTheLastChanceBoxAndExitCodeOne) {
    Program program(kHarness, "startfail");
    HWND box = program.WaitForMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(TextOf(box), "ui_harness");  // the first character keeps its case
    EXPECT_EQ(MessageBoxText(box), "The program could not start.\r\n\r\nEInOutError: File access denied.");
    EXPECT_TRUE(program.TopWindows("TFailingForm").empty()) << "the failed window is shown";
    PressOk(box);
    EXPECT_EQ(program.WaitForExit(), std::optional<DWORD>(1));
}

// ---- archives dropped on the window or named on the command line --------------------------

// Archives dropped on the window are each unpacked as if chosen in the dialog, one after the
// other; one that cannot be opened gets the error box, and the next one still runs.
TEST(Drop, DroppedArchivesAreUnpackedInTurnWithErrorsInTheBox) {
    TempDir dir;
    GoodArchive good;
    CreateDirectoryA((dir / "one").c_str(), nullptr);
    CreateDirectoryA((dir / "two").c_str(), nullptr);
    good.Save(dir / "one/set1.paq");
    good.Save(dir / "two/set2.paq");

    Unpacker program;
    ASSERT_TRUE(program.Started());
    DropFiles(program, program.form, {dir / "one/set1.paq", dir / "missing.paq", dir / "two/set2.paq"});
    HWND box = program.WaitForMessageBox();
    ASSERT_NE(box, nullptr) << "no error box for the missing archive";
    EXPECT_EQ(MessageBoxText(box), "Cannot open file " + (dir / "missing.paq") + ".");
    EXPECT_EQ(program.Lines(), std::vector<std::string>{}) << "the list is emptied for each archive";
    good.ExpectWrittenUnder(dir / "one\\");
    EXPECT_FALSE(FileExists(dir / "two/a.txt")) << "the next archive ran before the box was closed";
    PressOkAndWait(box, program.form);

    EXPECT_EQ(program.WaitForRunEnd(), good.Lines("set2.paq", dir / "two\\"));
    good.ExpectWrittenUnder(dir / "two\\");
    program.CloseAndExpectExitCodeZero();
}

TEST(Drop, ArchiveNamedOnTheCommandLineIsUnpackedWhenTheWindowOpens) {
    TempDir dir;
    GoodArchive good;
    good.Save(dir / "my set.paq");
    Unpacker program("\"" + (dir / "my set.paq") + "\"");
    ASSERT_TRUE(program.Started());
    EXPECT_EQ(program.WaitForRunEnd(), good.Lines("my set.paq", dir.Path()));
    good.ExpectWrittenUnder(dir.Path());
    EXPECT_EQ(program.Focus(), program.button);
    program.CloseAndExpectExitCodeZero();
}

// Closing the window while the error box of one dropped archive shows: the box stays until it
// is answered, then the window closes without beginning the archives after it.
TEST(Drop, ClosingWhileTheErrorBoxShowsEndsTheProgramAfterItWithNoFurtherRun) {
    TempDir dir;
    GoodArchive good;
    CreateDirectoryA((dir / "two").c_str(), nullptr);
    good.Save(dir / "two/set2.paq");

    Unpacker program;
    ASSERT_TRUE(program.Started());
    DropFiles(program, program.form, {dir / "missing.paq", dir / "two/set2.paq"});
    HWND box = program.WaitForMessageBox();
    ASSERT_NE(box, nullptr) << "no error box for the missing archive";
    PostMessageA(program.form, WM_CLOSE, 0, 0);
    // The close waits for the box (given time to act, were it to act at once).
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(IsWindow(box) && IsWindow(program.form));
    PressOk(box);
    EXPECT_EQ(program.WaitForExit(), std::optional<DWORD>(0));
    EXPECT_EQ(ListTree(dir / "two"), std::vector<std::string>{"set2.paq"}) << "the next archive ran";
}

// ---- a long run ---------------------------------------------------------------------------

// During a run of many members the window keeps answering and is never seen as hung; it
// ignores clicks; closing it stops the run after the member being written, and the program
// ends with exit code 0, leaving whole files only.
TEST(LongRun, WindowAnswersThroughoutAndClosingStopsAfterTheCurrentMember) {
    constexpr int kMembers = 60000;
    constexpr auto kMeasured = 10s;
    auto name = [](int i) {
        char text[16];
        snprintf(text, sizeof text, "m%05d.txt", i);
        return std::string(text);
    };
    TempDir dir;
    PaqWriter writer;
    for (int i = 0; i < kMembers; ++i) writer.Add(name(i), name(i) + PatternBytes(i % 200, i));
    writer.Save(dir / "many.paq");

    Unpacker program("\"" + (dir / "many.paq") + "\"");
    ASSERT_TRUE(program.Started());
    // The run is under way once its first member's line shows.
    ASSERT_TRUE(WaitUntil([&] {
        auto text = TryTextOf(program.memo);
        return text && text->find("Inflating: m") != std::string::npos;
    }));

    // Asked every 200 ms for at least ten seconds, the window answers each time within a
    // second, and the list grows meanwhile. A click on "Open" is ignored.
    Click(program.button);
    const auto start = std::chrono::steady_clock::now();
    int asked = 0, answered = 0, hung = 0;
    DWORD longestMs = 0;
    const size_t firstLength = TryTextOf(program.memo).value_or("").size();
    while (std::chrono::steady_clock::now() - start < kMeasured) {
        const auto sent = std::chrono::steady_clock::now();
        DWORD_PTR result = 0;
        ++asked;
        if (SendMessageTimeoutA(program.form, WM_NULL, 0, 0, SMTO_BLOCK, 1000, &result)) ++answered;
        const auto waited = std::chrono::steady_clock::now() - sent;
        longestMs = std::max(longestMs, static_cast<DWORD>(waited / 1ms));
        if (IsHungAppWindow(program.form)) ++hung;
        std::this_thread::sleep_for(200ms);
    }
    const size_t lastLength = TryTextOf(program.memo).value_or("").size();
    EXPECT_EQ(answered, asked) << "longest wait " << longestMs << " ms";
    EXPECT_EQ(hung, 0);
    EXPECT_GT(lastLength, firstLength) << "no lines arrived while the window was watched";
    EXPECT_TRUE(program.TopWindows("#32770").empty()) << "a click started another run";

    // Close in the middle of the run.
    const std::string lines = TryTextOf(program.memo).value_or("");
    ASSERT_EQ(lines.find("jaz files converted"), std::string::npos) << "the run ended within the measured time";
    PostMessageA(program.form, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.WaitForExit(), std::optional<DWORD>(0));

    // What was written is the archive's first members, each whole; the rest was not begun.
    int written = 0;
    while (written < kMembers && FileExists(dir / name(written))) {
        ASSERT_EQ(ReadFileBytes(dir / name(written)), name(written) + PatternBytes(written % 200, written));
        ++written;
    }
    EXPECT_GT(written, 0);
    EXPECT_LT(written, kMembers);
    EXPECT_EQ(ListTree(dir.Path()).size(), static_cast<size_t>(written) + 1) << "files beyond the first gap";
}

}  // namespace

namespace {

// Closing the window in the middle of a large member stops the run there: the member's file
// is removed (no half file under its real name), nothing after it is begun, and the program
// ends with exit code 0.
TEST(LongRun, ClosingInsideALargeMemberRemovesIt) {
    TempDir dir;
    PaqWriter writer;
    writer.Add("first.txt", "kept").AddWithLength("big.bin", 512u << 20, "");
    Bytes head = writer.bytes();
    WriteFileBytes(dir / "big.paq", head);
    // The big member's data: zeros, made by growing the file rather than writing them.
    std::filesystem::resize_file(dir / "big.paq", head.size() + (512u << 20));
    {
        std::ofstream tail(dir / "big.paq", std::ios::binary | std::ios::app);
        const Bytes after = PaqWriter().Add("after.txt", "never").bytes().substr(4);
        tail.write(after.data(), static_cast<std::streamsize>(after.size()));
    }

    Unpacker program("\"" + (dir / "big.paq") + "\"");
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(WaitUntil([&] {
        std::error_code ec;
        return std::filesystem::file_size(dir / "big.bin", ec) > 0 && !ec;
    })) << "the large member was never begun";
    PostMessageA(program.form, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.WaitForExit(), std::optional<DWORD>(0));
    EXPECT_EQ(ReadFileBytes(dir / "first.txt"), "kept");
    EXPECT_EQ(ListTree(dir.Path()), (std::vector<std::string>{"big.paq", "first.txt"}));
}

}  // namespace
