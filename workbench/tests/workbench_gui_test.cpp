// End-to-end tests of Workbench.exe: the real program is started and driven from this process
// through its window, as a user would with mouse and keyboard; what its list and status bar
// show is read from the controls themselves.
#include <windows.h>

#include <commctrl.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "extract/Extraction.h"
#include "pack/ManifestRecorder.h"
#include "pack/Packing.h"
#include "platform/ErrorLine.h"
#include "platform/FileSystem.h"
#include "support/GuiDriver.h"
#include "support/TestSupport.h"

#include "WorkbenchGui.h"

namespace {

// ---- opening ------------------------------------------------------------------------------

TEST(Open, ArchiveOnTheCommandLineIsListedInArchiveOrderWithItsTotals) {
    TempDir dir;
    MixedArchive archive;
    archive.Save(dir / "set 1.paq");

    Workbench program(Quoted(dir / "set 1.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("set 1.paq"));
    EXPECT_EQ(program.ShownRows(), archive.InArchiveOrder());
    EXPECT_EQ(GetWindowLongW(program.list, GWL_STYLE) & (LVS_TYPEMASK | LVS_OWNERDATA), LVS_REPORT | LVS_OWNERDATA);

    const size_t stored = 70000 + 3 + JazMember(archive.picture).size() + 3 + 5 + 3;
    const std::wstring sizes = KiloBytes(stored) + L" (" + KiloBytes(70000 + 3 + 104 + 3 + 5) + L" unpacked)";
    EXPECT_EQ(program.Status(0), L"6 members, " + sizes);
    EXPECT_EQ(program.Status(1), L"Shown: 6, " + sizes);
    EXPECT_EQ(program.Status(2), L"Selected: 0, 0 bytes (0 bytes unpacked)");

    // Selecting rows counts them.
    gui::SelectListItem(program, program.list, 1, true);
    gui::SelectListItem(program, program.list, 4, true);
    EXPECT_TRUE(gui::WaitUntil([&] { return program.Status(2) == L"Selected: 2, 8 bytes (8 bytes unpacked)"; }))
        << program.Status(2);
    program.CloseAndExpectExitCodeZero();
}

TEST(Open, ArchiveChosenInTheOpenDialogReplacesTheOneShown) {
    TempDir dir;
    MixedArchive archive;
    archive.Save(dir / "first.paq");
    PaqWriter().Add("only.txt", "one").Save(dir / "second.paq");

    Workbench program(Quoted(dir / "first.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("first.paq"));
    PostMessageW(program.form, WM_COMMAND, kOpenCommand, 0);
    HWND dialog = program.WaitForTopWindow("#32770", [&](HWND window) {
        return GetWindow(window, GW_OWNER) == program.form && GetDlgItem(window, gui::kFileNameBox) != nullptr;
    });
    ASSERT_NE(dialog, nullptr) << "no open dialog";
    EXPECT_FALSE(IsWindowEnabled(program.form)) << "the window takes input behind the dialog";
    gui::ChooseInDialog(dialog, dir / "second.paq");
    ASSERT_TRUE(program.WaitForArchive("second.paq"));
    EXPECT_EQ(program.ShownRows(), (Rows{{L"only.txt", L"plain", L"3", L"3"}}));
    EXPECT_EQ(program.Status(0), L"1 member, 3 bytes (3 bytes unpacked)");
    program.CloseAndExpectExitCodeZero();
}

// An archive that cannot be listed gets a message box naming it and what is wrong; the
// archive shown before stays, and the window goes on working.
TEST(Open, ArchiveThatCannotBeReadIsReportedAndTheWindowGoesOn) {
    TempDir dir;
    MixedArchive good;
    good.Save(dir / "good.paq");
    PaqWriter().Add("x.txt", "whole").AddWithLength("cut.bin", 1000, "short").Save(dir / "cut.paq");
    WriteFileBytes(dir / "notes.txt", "Plain text, and no archive at all.\r\n");
    WriteFileBytes(dir / "empty.paq", "");
    WriteFileBytes(dir / "zipped.paq", Bytes("PK\x03\x04\x14\0\0\0\x08\0", 10) + Bytes(20, '\x11') + "a.txt");

    struct Case {
        const char* file;
        std::string reason;  // the box's text after the archive's path and an empty line
    };
    const Case cases[] = {
        {"missing.paq", "Cannot open file " + (dir / "missing.paq") + ": File not found."},
        {"cut.paq", "The archive ends inside member \"cut.bin\""},
        {"notes.txt", "It is not a paq archive: no member was found in it."},
        {"empty.paq", "It is not a paq archive: no member was found in it."},
        {"zipped.paq", "Not a paq archive: it looks like a zip archive."},
    };

    Workbench program(Quoted(dir / "good.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("good.paq"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // An archive is dropped; another file dropped would be added to the archive shown, so
        // it is opened with File > Open.
        const std::string file = c.file;
        if (file.size() > 4 && file.substr(file.size() - 4) == ".paq") {
            gui::DropFiles(program, program.form, {dir / c.file});
        } else {
            PostMessageW(program.form, WM_COMMAND, kOpenCommand, 0);
            HWND dialog = program.WaitForDialogWith(gui::kFileNameBox);
            ASSERT_NE(dialog, nullptr);
            gui::ChooseInDialog(dialog, dir / c.file);
        }
        HWND box = program.WaitForMessageBox();
        ASSERT_NE(box, nullptr) << "no message box";
        EXPECT_EQ(gui::TextOf(box), "Workbench");
        EXPECT_EQ(gui::MessageBoxText(box), (dir / c.file) + "\r\n\r\n" + c.reason);
        EXPECT_FALSE(IsWindowEnabled(program.form)) << "the window takes input behind the box";
        ASSERT_TRUE(program.AnswerBox(box));
        EXPECT_EQ(gui::TextOf(program.form), "good.paq - Workbench");
        EXPECT_EQ(program.ShownRows(), good.InArchiveOrder()) << "the archive shown before went";
    }
    // The window still works: a dropped archive is shown.
    EXPECT_TRUE(program.DropOneMemberArchive(dir / "after.paq", "after.paq"));
    program.CloseAndExpectExitCodeZero();
}

TEST(Open, MissingArchiveOnTheCommandLineLeavesAnEmptyWindowThatWorks) {
    TempDir dir;
    Workbench program(Quoted(dir / "gone.paq"));
    ASSERT_TRUE(program.Started());
    HWND box = program.WaitForMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(gui::MessageBoxText(box).rfind(dir / "gone.paq", 0), 0u) << gui::MessageBoxText(box);
    ASSERT_TRUE(program.AnswerBox(box));
    EXPECT_EQ(gui::TextOf(program.form), "Workbench");
    EXPECT_EQ(gui::ListCount(program.list), 0);
    EXPECT_EQ(program.Status(0), L"No archive open: File > Open, or drop one here");

    EXPECT_TRUE(program.DropOneMemberArchive(dir / "a.paq", "a.paq"));
    program.CloseAndExpectExitCodeZero();
}

// 65,536 members: the list is virtual, so it has them all at once, and filter and sort work
// over all of them.
TEST(Open, ArchiveOf65536MembersIsListedWhole) {
    constexpr int kMembers = 65536;
    auto name = [](int i) {
        char text[16];
        snprintf(text, sizeof text, "m%05d.txt", i);
        return std::string(text);
    };
    TempDir dir;
    PaqWriter writer;
    for (int i = 0; i < kMembers; ++i) writer.Add(name(i), "x");
    writer.Save(dir / "many.paq");

    Workbench program(Quoted(dir / "many.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("many.paq"));
    EXPECT_EQ(gui::ListCount(program.list), kMembers);
    EXPECT_EQ(gui::ListText(program, program.list, kMembers - 1, kName), L"m65535.txt");
    EXPECT_EQ(program.Status(0), L"65,536 members, 64.0 KB (64.0 KB unpacked)");

    program.ClickHeading(kName);
    program.ClickHeading(kName);
    EXPECT_TRUE(gui::WaitUntil([&] { return gui::ListText(program, program.list, 0, kName) == L"m65535.txt"; }));
    EXPECT_TRUE(program.Filter(L"m6553?.txt", {L"m65535.txt", L"m65534.txt", L"m65533.txt", L"m65532.txt",
                                               L"m65531.txt", L"m65530.txt"}))
        << testing::PrintToString(program.ShownNames());
    program.CloseAndExpectExitCodeZero();
}

// ---- the filter ---------------------------------------------------------------------------

TEST(Filter, ShowsTheMembersThePatternMatchesAsTheCommandLineWould) {
    TempDir dir;
    MixedArchive archive;
    archive.Save(dir / "set1.paq");
    struct Case {
        const wchar_t* pattern;
        std::vector<int> shown;  // archive indices, in archive order
    };
    const Case cases[] = {
        {L"*.txt", {0, 1, 3, 4}},        // the last element, in any folder, any letter case
        {L"maps", {1, 3}},               // a plain word: the names that hold it
        {L"GFX/*.JAZ", {2, 5}},          // either slash, any letter case
        {L"caf?.txt", {3}},              // a byte above 0x7F is one character
        {L"[r-t]*", {0, 1, 2}},          // a set
        {L"CAF\u00c9.TXT", {3}},         // a byte above 0x7F has its upper case too
        {L"*.bak", {}},
        {L"", {0, 1, 2, 3, 4, 5}},       // empty: every member
        {L"\u03a9*", {}},                // a character no stored name can hold
    };
    // (Each case shows other rows than the one before, so that each is seen to take effect.)

    Workbench program(Quoted(dir / "set1.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("set1.paq"));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pattern " << std::string(c.pattern, c.pattern + wcslen(c.pattern)));
        EXPECT_TRUE(program.Filter(c.pattern, archive.Names(c.shown))) << testing::PrintToString(program.ShownNames());
        // Where nothing shows, the status bar says so in place of the count.
        const std::wstring shown = c.shown.empty() && *c.pattern
                                       ? L"No member's name matches \u201c" + std::wstring(c.pattern) + L"\u201d."
                                       : L"Shown: " + std::to_wstring(c.shown.size()) + L", ";
        EXPECT_EQ(program.Status(1).rfind(shown, 0), 0u) << testing::PrintToString(program.Status(1));
    }

    // A pattern that cannot be read hides nothing, and the status bar says what is wrong.
    ASSERT_TRUE(program.Filter(L"maps", archive.Names({1, 3})));
    ASSERT_TRUE(program.Filter(L"[abc", archive.Names({0, 1, 2, 3, 4, 5})));
    EXPECT_TRUE(gui::WaitUntil([&] { return program.Status(1) == L"bad pattern '[abc': '[' without its ']'"; }));
    program.CloseAndExpectExitCodeZero();
}

// ---- sorting ------------------------------------------------------------------------------

TEST(Sort, AHeadingSortsByItsColumnAndASecondClickReverses) {
    TempDir dir;
    MixedArchive archive;
    archive.Save(dir / "set1.paq");
    struct Click {
        Column column;
        std::vector<int> order;  // archive indices, top to bottom
    };
    const Click clicks[] = {
        {kName, {5, 2, 3, 1, 0, 4}},      // letter case aside: gfx\broken ... Zebra
        {kName, {4, 0, 1, 3, 2, 5}},      // reversed
        {kKind, {2, 5, 0, 1, 3, 4}},      // pictures first; ties in archive order
        {kStored, {1, 3, 5, 4, 2, 0}},    // the smallest first; ties in archive order
        {kUnpacked, {5, 1, 3, 4, 2, 0}},  // an unknown size ("?") first
        {kUnpacked, {0, 2, 4, 1, 3, 5}},  // reversed; ties still in archive order
    };

    Workbench program(Quoted(dir / "set1.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("set1.paq"));
    // The selection stays with its member through the sorts.
    gui::SelectListItem(program, program.list, 0, true);
    for (const Click& click : clicks) {
        SCOPED_TRACE(testing::Message() << "column " << click.column);
        program.ClickHeading(click.column);
        const std::vector<std::wstring> expected = archive.Names(click.order);
        EXPECT_TRUE(gui::WaitUntil([&] { return program.ShownNames() == expected; }));
        EXPECT_EQ(program.ShownNames(), expected);
        const auto readme = std::find(click.order.begin(), click.order.end(), 0) - click.order.begin();
        EXPECT_EQ(program.Selected(), std::vector<int>{static_cast<int>(readme)});
    }

    // The filter keeps the order.
    EXPECT_TRUE(program.Filter(L"*.txt", archive.Names({0, 4, 1, 3})))
        << testing::PrintToString(program.ShownNames());
    program.CloseAndExpectExitCodeZero();
}

// ---- extract ------------------------------------------------------------------------------

// The selected rows, whatever their order on screen, are extracted, and only they.
TEST(Extract, TheSelectedMembersAndOnlyThem) {
    TempDir dir;
    JobArchive archive;
    archive.Save(dir / "set1.paq");
    Workbench program(Quoted(dir / "set1.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("set1.paq"));
    program.ClickHeading(kName);
    program.ClickHeading(kName);
    ASSERT_TRUE(gui::WaitUntil([&] {
        return program.ShownNames() == std::vector<std::wstring>{L"maps\\b.txt", L"gfx\\c.jaz", L"d.txt", L"a.txt"};
    }));
    gui::SelectListItem(program, program.list, 0, true);
    gui::SelectListItem(program, program.list, 2, true);

    PostMessageW(program.form, WM_COMMAND, kExtractCommand, 0);
    // The folder offered is a new one beside the archive, named after it.
    EXPECT_EQ(AnswerFolder(program, dir / "out"), dir / "set1");
    EXPECT_EQ(JobEndText(program), "Extracted 2 files into " + (dir / "out") + ".");
    EXPECT_EQ(ListTree(dir / "out"), TreeOf({"maps/b.txt", "d.txt"}));
    EXPECT_EQ(ReadFileBytes(dir / "out/maps/b.txt"), "bee");
    EXPECT_EQ(ReadFileBytes(dir / "out/d.txt"), "dee");
    program.CloseAndExpectExitCodeZero();
}

// Extract All writes every member; files that are there already are asked about once:
// replaced, skipped (Enter: the default), or nothing is extracted. The question counts them and
// lists those written since the archive was. The folder offered is always the one named after
// the archive, whatever folder was given before.
TEST(Extract, AllWithFilesThatAreThereAlready) {
    TempDir dir;
    JobArchive archive;
    struct Case {
        const char* name;
        int answer;  // the button pressed; 0: Enter
        std::string end;    // how the box at the end begins; empty: no job
        bool replaced;
    };
    const Case cases[] = {
        {"skip", kExistingSkip, "Extracted 2 files into ", false},
        {"enter", 0, "Extracted 2 files into ", false},
        {"replace", kExistingReplace, "Extracted 4 files into ", true},
        {"cancel", IDCANCEL, "", false},
    };
    for (const Case& c : cases) archive.Save(dir / (std::string(c.name) + ".paq"));
    // A time before the archives were written.
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const uint64_t hourAgo = (uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime) - 36000000000ull;
    const FILETIME old{static_cast<DWORD>(hourAgo), static_cast<DWORD>(hourAgo >> 32)};
    Workbench program(Quoted(dir / "skip.paq"));
    ASSERT_TRUE(program.Started());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gui::DropFiles(program, program.form, {dir / (std::string(c.name) + ".paq")});
        ASSERT_TRUE(program.WaitForArchive(std::string(c.name) + ".paq"));
        // Two files in the way: one written before the archive, one after it.
        const std::string out = dir / c.name;
        CreateDirectoryA(out.c_str(), nullptr);
        WriteFileBytes(out + "\\d.txt", "old d");
        HANDLE file = CreateFileA((out + "\\d.txt").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        SetFileTime(file, nullptr, nullptr, &old);
        CloseHandle(file);
        WriteFileBytes(out + "\\a.txt", "old");

        PostMessageW(program.form, WM_COMMAND, kExtractAllCommand, 0);
        EXPECT_EQ(AnswerFolder(program, out), out);
        HWND question = program.WaitForDialogWith(kExistingSkip);
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(gui::TextOf(GetDlgItem(question, kExistingText)).rfind("2 of the files to extract are in " + out + " already.\r\n\r\n", 0), 0u)
            << gui::TextOf(GetDlgItem(question, kExistingText));
        EXPECT_EQ(gui::TextOf(GetDlgItem(question, kExistingNewer)), "1 of them is newer than " + std::string(c.name) + ".paq:");
        const std::string newer = gui::TextOf(GetDlgItem(question, kExistingList));
        EXPECT_EQ(newer.size() > 9 ? newer.substr(newer.size() - 10) : newer, "   a.txt\r\n") << newer;
        EXPECT_EQ(GetWindowLongW(GetDlgItem(question, kExistingSkip), GWL_STYLE) & BS_DEFPUSHBUTTON, BS_DEFPUSHBUTTON);
        EXPECT_EQ(GetWindowLongW(GetDlgItem(question, kExistingReplace), GWL_STYLE) & BS_DEFPUSHBUTTON, 0);
        if (c.answer) {
            gui::PressButton(question, c.answer);
        } else {
            SetForegroundWindow(question);
            ASSERT_TRUE(gui::WaitUntil([&] { return GetForegroundWindow() == question; }));
            INPUT keys[2]{};
            keys[0].type = keys[1].type = INPUT_KEYBOARD;
            keys[0].ki.wVk = keys[1].ki.wVk = VK_RETURN;
            keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
            ASSERT_EQ(SendInput(2, keys, sizeof(INPUT)), 2u);
        }
        ASSERT_TRUE(gui::WaitUntil([&] { return !IsWindow(question); }));
        if (!c.end.empty()) {
            const std::string end = JobEndText(program);
            EXPECT_EQ(end.rfind(c.end + out + ".", 0), 0u) << end;
            EXPECT_EQ(end.find("skipped") != std::string::npos, !c.replaced) << end;
            std::vector<std::string> files;
            for (const auto& m : archive.members) files.push_back(m.file);
            EXPECT_EQ(ListTree(out), TreeOf(files));
            for (const auto& m : archive.members) {
                if (std::string(m.file) == "a.txt" || std::string(m.file) == "d.txt") continue;
                EXPECT_EQ(ReadFileBytes(out + "\\" + m.file), m.bytes) << m.file;
            }
        } else {
            EXPECT_TRUE(gui::WaitUntil([&] { return IsWindowEnabled(program.form) != FALSE; }));
            EXPECT_EQ(ListTree(out), TreeOf({"a.txt", "d.txt"}));
        }
        EXPECT_EQ(ReadFileBytes(out + "\\a.txt"), c.replaced ? archive.members[0].bytes : Bytes("old"));
        EXPECT_EQ(ReadFileBytes(out + "\\d.txt"), c.replaced ? archive.members[3].bytes : Bytes("old d"));
    }
    program.CloseAndExpectExitCodeZero();
}

// 30 members, each a job pauses after: the window answers while the job runs, and however it
// is stopped, each file on disk is whole and byte for byte its member's.
TEST(Extract, CancelPartWayLeavesOnlyWholeFiles) {
    constexpr int kMembers = 30;
    enum class Way { kButton, kEscape, kClosing };
    const struct {
        const char* name;
        Way way;
    } ways[] = {{"Cancel button", Way::kButton}, {"Esc", Way::kEscape}, {"closing the window", Way::kClosing}};
    TempDir dir;
    PaqWriter writer;
    for (int i = 0; i < kMembers; ++i) writer.Add("m" + std::to_string(100 + i) + ".bin", PatternBytes(20000, i));
    writer.Save(dir / "big.paq");
    JobPause pause(150);
    for (const auto& w : ways) {
        SCOPED_TRACE(w.name);
        const std::string out = dir / w.name;
        Workbench program(Quoted(dir / "big.paq"));
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(program.WaitForArchive("big.paq"));
        PostMessageW(program.form, WM_COMMAND, kExtractAllCommand, 0);
        AnswerFolder(program, out);
        HWND cancel = GetDlgItem(program.form, kJobCancel);
        ASSERT_TRUE(gui::WaitUntil([&] { return FolderExists(out) && ListTree(out).size() >= 2; }));
        EXPECT_TRUE(IsWindowVisible(cancel));
        EXPECT_EQ(gui::TextOf(GetDlgItem(program.form, kJobLabel)).rfind("Extracting: ", 0), 0u);
        DWORD_PTR answer = 0;
        EXPECT_TRUE(SendMessageTimeoutW(program.form, WM_NULL, 0, 0, SMTO_BLOCK, 1000, &answer)) << "the window hangs";
        // Commands that would clash with the job do nothing while it runs: no dialog comes.
        for (WPARAM command : {kOpenCommand, kExtractCommand, kExtractAllCommand, kPackBackCommand}) {
            PostMessageW(program.form, WM_COMMAND, command, 0);
        }
        gui::DropFiles(program, program.form, {dir / "big.paq"});
        EXPECT_FALSE(gui::WaitUntil([&] { return !program.TopWindows("#32770").empty(); }, std::chrono::seconds(1)))
            << "a command ran during the job";
        switch (w.way) {
            case Way::kButton: gui::PressButton(program.form, kJobCancel); break;
            case Way::kEscape: PostMessageW(program.list, WM_KEYDOWN, VK_ESCAPE, 0); break;
            case Way::kClosing: PostMessageW(program.form, WM_CLOSE, 0, 0); break;
        }
        if (w.way == Way::kClosing) {
            HWND question = WaitForBox(program);
            ASSERT_NE(question, nullptr);
            EXPECT_EQ(gui::MessageBoxText(question).rfind("Extracting is under way. Cancel it and close the window?", 0), 0u);
            gui::PressButton(question, IDYES);
            EXPECT_EQ(program.WaitForExit(), std::optional<DWORD>(0));
        } else {
            const std::string end = JobEndText(program);
            EXPECT_EQ(end.rfind("Extracting cancelled: the ", 0), 0u) << end;
            EXPECT_FALSE(IsWindowVisible(cancel));
        }
        const std::vector<std::string> files = ListTree(out);
        EXPECT_GE(files.size(), 2u);
        EXPECT_LT(files.size(), static_cast<size_t>(kMembers));
        for (const std::string& f : files) {
            const int i = std::stoi(f.substr(1, 3)) - 100;
            EXPECT_EQ(ReadFileBytes(out + "\\" + f), PatternBytes(20000, static_cast<uint32_t>(i))) << f;
        }
        if (w.way != Way::kClosing) program.CloseAndExpectExitCodeZero();
    }
}

// The archive's readers share it: a member selected while an extraction has it open is
// previewed while the extraction goes on (each member held back long enough for the preview
// to come first), never shown as a file that cannot be opened; and the preview being made
// does not make the extraction fail.
TEST(Extract, PreviewAskedDuringTheJobComesWhileItRuns) {
    TempDir dir;
    PaqWriter writer;
    for (int i = 0; i < 12; ++i) writer.Add("m" + std::to_string(100 + i) + ".txt", "member " + std::to_string(i));
    writer.Save(dir / "busy.paq");
    JobPause pause(500);
    Workbench program(Quoted(dir / "busy.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("busy.paq"));
    ASSERT_TRUE(program.Preview(0, L"m100.txt \u2013 text"));
    PostMessageW(program.form, WM_COMMAND, kExtractAllCommand, 0);
    AnswerFolder(program, dir / "out");
    ASSERT_TRUE(gui::WaitUntil([&] { return FolderExists(dir / "out") && !ListTree(dir / "out").empty(); }));
    gui::SelectListItem(program, program.list, -1, false);
    gui::SelectListItem(program, program.list, 5, true);
    EXPECT_TRUE(program.WaitForCaption(L"m105.txt \u2013 text"))
        << testing::PrintToString(program.PaneText(Workbench::kCaption));
    EXPECT_EQ(program.PaneText(Workbench::kText), L"member 5");
    EXPECT_LT(ListTree(dir / "out").size(), 12u) << "the preview waited for the extraction";
    const std::string end = JobEndText(program);
    EXPECT_EQ(end.rfind("Extracted 12 files into ", 0), 0u) << end;
    EXPECT_EQ(ListTree(dir / "out").size(), 12u);
    program.CloseAndExpectExitCodeZero();
}

// A member that cannot be extracted does not stop Extract All: the members after it are
// written, and the end lists it with the core's own message (what the command line prints),
// saying the rest are whole; nothing of it is left.
TEST(Extract, FailureIsListedAndTheRestAreExtracted) {
    TempDir dir;
    PaqWriter()
        .Add("a.txt", "first")
        .Add("bad.jaz", JazMemberOf(Bytes(5, '\0'), 100, "this is no zlib stream at all"))
        .Add("z.txt", "last")
        .Save(dir / "bad.paq");
    std::string expected;
    try {
        TSilentSink sink;
        CreateDirectoryA((dir / "expected").c_str(), nullptr);
        ExtractArchive(dir / "bad.paq", dir / "expected", sink);
        ADD_FAILURE() << "the core extracted a damaged member";
    } catch (const Exception& e) {
        expected = ErrorLine("", e);
    }
    Workbench program(Quoted(dir / "bad.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("bad.paq"));
    PostMessageW(program.form, WM_COMMAND, kExtractAllCommand, 0);
    AnswerFolder(program, dir / "out");
    HWND report = program.WaitForDialogWith(kReportList);
    ASSERT_NE(report, nullptr) << "no list of failures";
    EXPECT_EQ(gui::TextOf(GetDlgItem(report, kReportText)),
              "Extracted 2 files into " + (dir / "out") + ".\r\n\r\n1 member failed and left no file; it is listed "
              "below with what went wrong. The 2 files written are whole.");
    EXPECT_EQ(gui::TextOf(GetDlgItem(report, kReportList)), expected + "\r\n");
    EXPECT_NE(expected.find("bad.jaz"), std::string::npos) << expected;
    EXPECT_TRUE(program.AnswerBox(report));
    EXPECT_EQ(ListTree(dir / "out"), TreeOf({"a.txt", "z.txt"}));
    EXPECT_EQ(ReadFileBytes(dir / "out/a.txt"), "first");
    EXPECT_EQ(ReadFileBytes(dir / "out/z.txt"), "last");
    program.CloseAndExpectExitCodeZero();
}

// ---- pack back ----------------------------------------------------------------------------
// One file changed, two added (the second a hard link to the first: one more name, one more
// member), one deleted: the plan shows them before anything is written; packed over the open
// archive, the list shows the new archive, which unpacks to the edited folder. No temporary
// file is left.
TEST(PackBack, EditedFolderOverTheOpenArchive) {
    TempDir dir;
    const Bytes picture = Bytes("\xFF\xD8", 2) + PatternBytes(3000, 9) + Bytes("\xFF\xD9", 2);
    PaqWriter()
        .Add("readme.txt", "read me")
        .Add("maps\\town.txt", "town")
        .Add("maps\\cave.txt", "cave")
        .AddImage("gfx\\title.jaz", picture)
        .Save(dir / "set1.paq");
    UnpackWithManifest(dir / "set1.paq", dir / "set1");
    WriteFileBytes(dir / "set1/maps/town.txt", "a town, longer now");
    DeleteFileAt(dir / "set1/maps/cave.txt");
    WriteFileBytes(dir / "set1/new.txt", "new");
    ASSERT_TRUE(CreateHardLinkA((dir / "set1/new2.txt").c_str(), (dir / "set1/new.txt").c_str(), nullptr));

    Workbench program(Quoted(dir / "set1.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("set1.paq"));
    PostMessageW(program.form, WM_COMMAND, kPackBackCommand, 0);
    AnswerFolder(program, dir / "set1");
    HWND plan = program.WaitForDialogWith(kPlanList);
    ASSERT_NE(plan, nullptr) << "no plan";
    EXPECT_EQ(gui::TextOf(GetDlgItem(plan, kPlanSummary)),
              "2 unchanged, 1 changed, 2 new, 1 left out: the archive will hold 5 members.");
    EXPECT_EQ(gui::TextOf(GetDlgItem(plan, kPlanList)),
              "Changed (1):\r\n    maps\\town.txt\r\n\r\nNew (2):\r\n    new.txt\r\n    new2.txt\r\n\r\n"
              "Left out (1):\r\n    maps\\cave.txt (its file is gone)\r\n\r\n"
              "Unchanged (2):\r\n    readme.txt\r\n    gfx\\title.jaz\r\n");
    EXPECT_EQ(Contents(dir / "set1").size(), 5u);
    gui::PressOk(plan);
    ChooseTarget(program, dir / "set1.paq");
    const std::string end = JobEndText(program);
    EXPECT_EQ(end, "Packed 5 members into\r\n" + (dir / "set1.paq") + "\r\n\r\n2 unchanged, 1 changed, 2 new, 1 left out.");
    EXPECT_TRUE(gui::WaitUntil([&] {
        return program.ShownNames() ==
               std::vector<std::wstring>{L"readme.txt", L"maps\\town.txt", L"gfx\\title.jaz", L"new.txt", L"new2.txt"};
    })) << testing::PrintToString(program.ShownNames());

    TSilentSink sink;
    CreateDirectoryA((dir / "check").c_str(), nullptr);
    ExtractArchive(dir / "set1.paq", dir / "check", sink);
    EXPECT_EQ(Contents(dir / "check"), Contents(dir / "set1"));
    EXPECT_EQ(ListTree(dir.Path()).size(), ListTree(dir / "check").size() + ListTree(dir / "set1").size() + 4)
        << "set1.paq, set1.manifest, set1/ and check/ only: " << testing::PrintToString(ListTree(dir.Path()));
    program.CloseAndExpectExitCodeZero();
}

// A pack cancelled part-way leaves the archive it was to replace as it was, and no other file.
TEST(PackBack, CancelLeavesTheArchiveAsItWas) {
    TempDir dir;
    PaqWriter writer;
    for (int i = 0; i < 30; ++i) writer.Add("m" + std::to_string(100 + i) + ".bin", PatternBytes(20000, i));
    writer.Save(dir / "set1.paq");
    const Bytes before = ReadFileBytes(dir / "set1.paq");
    UnpackWithManifest(dir / "set1.paq", dir / "set1");
    WriteFileBytes(dir / "set1/m105.bin", "changed");
    const std::vector<std::string> files = ListTree(dir.Path());

    JobPause pause(100);
    Workbench program(Quoted(dir / "set1.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("set1.paq"));
    PostMessageW(program.form, WM_COMMAND, kPackBackCommand, 0);
    AnswerFolder(program, dir / "set1");
    HWND plan = program.WaitForDialogWith(kPlanList);
    ASSERT_NE(plan, nullptr);
    gui::PressOk(plan);
    ChooseTarget(program, dir / "set1.paq");
    HWND label = GetDlgItem(program.form, kJobLabel);
    ASSERT_TRUE(gui::WaitUntil([&] {
        const std::string text = gui::TryTextOf(label).value_or("");
        return text.rfind("Packing: ", 0) == 0 && text.rfind("Packing: 0 ", 0) != 0 && text.rfind("Packing: 1 ", 0) != 0;
    })) << gui::TextOf(label);
    gui::PressButton(program.form, kJobCancel);
    EXPECT_EQ(JobEndText(program),
              "Packing cancelled: nothing was written, and this archive is as it was:\r\n" + (dir / "set1.paq"));
    EXPECT_EQ(ReadFileBytes(dir / "set1.paq"), before);
    EXPECT_EQ(ListTree(dir.Path()), files);
    program.CloseAndExpectExitCodeZero();
}

// Files whose names cannot be stored are listed, every one, with the pack's own messages,
// before anything is written.
TEST(PackBack, EveryNameThatCannotBeStoredIsListed) {
    TempDir dir;
    PaqWriter().Add("a.txt", "a").Save(dir / "set1.paq");
    UnpackWithManifest(dir / "set1.paq", dir / "set1");
    WriteFileBytes(dir / "set1/abcdefghijklmnopqrstuvwxyz12.txt", "a name of 32 bytes");
    WriteFileBytes(dir / "set1/x.JAZ", "a plain file with a picture's name");
    std::vector<std::string> expected;
    try {
        TPackOptions options;
        options.folder = dir / "set1";
        options.manifest = dir / "set1.manifest";
        options.dryRun = true;
        TSilentSink sink;
        PackArchive(options, sink);
        ADD_FAILURE() << "the names were taken";
    } catch (const ENamesRefused& e) {
        for (const EPackError& each : e.Each()) expected.push_back(ErrorLine("", each));
    }
    ASSERT_EQ(expected.size(), 2u);

    Workbench program(Quoted(dir / "set1.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("set1.paq"));
    PostMessageW(program.form, WM_COMMAND, kPackBackCommand, 0);
    AnswerFolder(program, dir / "set1");
    const std::string end = JobEndText(program);
    EXPECT_EQ(end, "Packing back " + (dir / "set1") + " failed:\r\n\r\n" + expected[0] + "\r\n" + expected[1] +
                       "\r\n2 files cannot be packed.\r\n\r\nNothing was written.");
    EXPECT_EQ(ReadFileBytes(dir / "set1.paq"), PaqWriter().Add("a.txt", "a").bytes());
    program.CloseAndExpectExitCodeZero();
}

// A manifest beside the folder that cannot be used is refused with the pack's own message,
// and nothing is written.
TEST(PackBack, DamagedManifestIsRefused) {
    TempDir dir;
    PaqWriter().Add("a.txt", "a").Add("b.txt", "b").Save(dir / "set1.paq");
    UnpackWithManifest(dir / "set1.paq", dir / "set1");
    Bytes damaged = ReadFileBytes(dir / "set1.manifest");
    damaged[damaged.find("a.txt")] = 'c';  // its checksum no longer holds
    WriteFileBytes(dir / "set1.manifest", damaged);
    std::string refusal;
    try {
        TPackOptions options;
        options.folder = dir / "set1";
        options.manifest = dir / "set1.manifest";
        options.dryRun = true;
        TSilentSink sink;
        PackArchive(options, sink);
        ADD_FAILURE() << "the damaged manifest was taken";
    } catch (const Exception& e) {
        refusal = ErrorLine("", e);
    }
    const Bytes archive = ReadFileBytes(dir / "set1.paq");

    Workbench program(Quoted(dir / "set1.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("set1.paq"));
    PostMessageW(program.form, WM_COMMAND, kPackBackCommand, 0);
    AnswerFolder(program, dir / "set1");
    EXPECT_EQ(JobEndText(program), "Packing back " + (dir / "set1") + " failed:\r\n\r\n" + refusal +
                                       (refusal.back() == '.' ? "" : ".") + "\r\n\r\nNothing was written.");
    EXPECT_EQ(ReadFileBytes(dir / "set1.paq"), archive);
    program.CloseAndExpectExitCodeZero();
}

// Without FOLDER.manifest, no manifest is asked for: the folder is packed against the open
// archive, as the plan says before anything is written. Its members keep their order, the
// unchanged ones (the picture among them) are its entries byte for byte, the new file comes
// last, and the archive unpacks to the edited folder.
TEST(PackBack, WithoutAManifestAgainstTheOpenArchive) {
    TempDir dir;
    const Bytes picture = Bytes("\xFF\xD8", 2) + PatternBytes(3000, 4) + Bytes("\xFF\xD9", 2);
    const Bytes title = JazMember(picture, 1);  // not the level a new encoding would take
    PaqWriter().Add("readme.txt", "read me").Add("gfx\\title.jaz", title).Add("maps\\town.txt", "town").Save(
        dir / "set1.paq");
    CreateDirectoryA((dir / "set1").c_str(), nullptr);
    TSilentSink unpacked;
    ExtractArchive(dir / "set1.paq", dir / "set1", unpacked);
    WriteFileBytes(dir / "set1/maps/town.txt", "a town, longer now");
    WriteFileBytes(dir / "set1/new.txt", "new");

    Workbench program(Quoted(dir / "set1.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("set1.paq"));
    PostMessageW(program.form, WM_COMMAND, kPackBackCommand, 0);
    AnswerFolder(program, dir / "set1");
    HWND plan = program.WaitForDialogWith(kPlanList);
    ASSERT_NE(plan, nullptr) << "no plan";
    EXPECT_EQ(gui::TextOf(GetDlgItem(plan, kPlanSource)),
              "No manifest beside set1: packed against set1.paq, in its members' order. Files that hold their "
              "member's bytes are copied from it; new files come last.");
    EXPECT_EQ(gui::TextOf(GetDlgItem(plan, kPlanSummary)),
              "2 unchanged, 1 changed, 1 new, 0 left out: the archive will hold 4 members.");
    gui::PressOk(plan);
    ChooseTarget(program, dir / "set1.paq");
    EXPECT_EQ(JobEndText(program), "Packed 4 members into\r\n" + (dir / "set1.paq") + "\r\n\r\n2 unchanged, 1 changed, 1 new.");
    EXPECT_TRUE(gui::WaitUntil([&] {
        return program.ShownNames() ==
               std::vector<std::wstring>{L"readme.txt", L"gfx\\title.jaz", L"maps\\town.txt", L"new.txt"};
    })) << testing::PrintToString(program.ShownNames());
    const Bytes packed = ReadFileBytes(dir / "set1.paq");
    const Bytes entry = Bytes("gfx\\title.jaz") + Bytes(1, '\0') + Le32(uint32_t(title.size())) + title;
    EXPECT_NE(packed.find(entry), Bytes::npos) << "the picture was not copied from the original";

    TSilentSink sink;
    CreateDirectoryA((dir / "check").c_str(), nullptr);
    ExtractArchive(dir / "set1.paq", dir / "check", sink);
    EXPECT_EQ(Contents(dir / "check"), Contents(dir / "set1"));
    program.CloseAndExpectExitCodeZero();
}

// ---- the preview --------------------------------------------------------------------------

bool Near(COLORREF a, COLORREF b) {
    const int tolerance = 24;  // a JPEG's colours are close, not exact
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

// The run of pixels along a line of the pane, from a point inside the picture outwards, that
// are not the pane's background: the picture's extent on screen.
struct Extent {
    int first, last;
    int Length() const { return last - first + 1; }
};
Extent PictureExtent(HWND pane, int x, int y, bool across) {
    const COLORREF background = GetSysColor(COLOR_WINDOW);
    RECT client{};
    GetClientRect(pane, &client);
    auto at = [&](int i) { return across ? gui::ScreenPixel(pane, i, y) : gui::ScreenPixel(pane, x, i); };
    const int from = across ? x : y, end = across ? client.right : client.bottom;
    int first = from, last = from;
    while (first > 0 && at(first - 1) != background) --first;
    while (last + 1 < end && at(last + 1) != background) ++last;
    return {first, last};
}

// A picture is shown whole, scaled to fit the pane with its sides in proportion, or at its
// own size when it is smaller than the pane: its colours read back from the screen.
TEST(Preview, PictureIsDrawnScaledToFitThePaneAndNeverEnlarged) {
    struct Case {
        const char* name;
        GUID container;
        int width, height;
    };
    const Case cases[] = {
        {"gfx\\wide.jaz", GUID_ContainerFormatJpeg, 1600, 800},  // larger than the pane: scaled down
        {"gfx\\tall.jaz", GUID_ContainerFormatJpeg, 300, 1200},
        {"gfx\\small.jaz", GUID_ContainerFormatPng, 40, 20},      // smaller: its own size, exactly
    };
    const COLORREF left = RGB(220, 20, 30), right = RGB(20, 40, 220);
    TempDir dir;
    PaqWriter paq;
    for (const Case& c : cases) {
        const int half = c.width / 2;
        paq.AddImage(c.name, gui::EncodePicture(c.container, c.width, c.height,
                                                [&](int x, int) { return x < half ? left : right; }));
    }
    paq.Save(dir / "pictures.paq");

    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Ravmoor Unpacker\\Workbench");  // where it opens first
    Workbench program(Quoted(dir / "pictures.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("pictures.paq"));
    SetForegroundWindow(program.form);
    SetCursorPos(0, 0);  // the pointer, drawn into the screen's pixels, away from the pane
    for (int row = 0; row < 3; ++row) {
        const Case& c = cases[row];
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        ASSERT_TRUE(program.Preview(row, std::wstring(name.begin(), name.end()) + L" \u2013 picture, " +
                                             std::to_wstring(c.width) + L" \u00d7 " + std::to_wstring(c.height)))
            << testing::PrintToString(program.PaneText(Workbench::kCaption));
        EXPECT_FALSE(program.Shows(Workbench::kText) || program.Shows(Workbench::kHex));

        RECT client{};
        GetClientRect(program.pane, &client);
        const int midX = client.right / 2, midY = (client.bottom + 24) / 2;  // below the caption
        // The picture is drawn once the pane has its preview; wait until its colours show.
        ASSERT_TRUE(gui::WaitUntil([&] {
            return Near(gui::ScreenPixel(program.pane, midX - 6, midY), left) &&
                   Near(gui::ScreenPixel(program.pane, midX + 6, midY), right);
        })) << std::hex << gui::ScreenPixel(program.pane, midX - 6, midY);
        const Extent across = PictureExtent(program.pane, midX, midY, true);
        const Extent down = PictureExtent(program.pane, midX - 6, midY, false);
        const bool fits = c.width <= client.right - 4 && c.height <= client.bottom - 40;
        if (fits) {
            EXPECT_EQ(across.Length(), c.width);
            EXPECT_EQ(down.Length(), c.height);
        } else {
            // One side fills the pane, the other keeps the proportion (within a pixel or two).
            EXPECT_TRUE(across.Length() >= client.right - 8 || down.Length() >= client.bottom - 60)
                << across.Length() << " x " << down.Length() << " in " << client.right << " x " << client.bottom;
            EXPECT_NEAR(double(across.Length()) / down.Length(), double(c.width) / c.height, 0.05);
        }
        EXPECT_TRUE(Near(gui::ScreenPixel(program.pane, across.first + 2, midY), left))
            << std::hex << gui::ScreenPixel(program.pane, across.first + 2, midY) << std::dec << " at " << across.first;
        EXPECT_TRUE(Near(gui::ScreenPixel(program.pane, across.last - 2, midY), right))
            << std::hex << gui::ScreenPixel(program.pane, across.last - 2, midY) << std::dec << " at " << across.last
            << " of " << client.right << ", " << down.first << "-" << down.last << " of " << client.bottom;
    }

    // The pane follows the window's size: the wide picture again, in a lower window.
    ASSERT_TRUE(program.Preview(0, L"gfx\\wide.jaz"));
    RECT frame{};
    GetWindowRect(program.form, &frame);
    SetWindowPos(program.form, nullptr, 0, 0, frame.right - frame.left, (frame.bottom - frame.top) * 3 / 4,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client{};
    GetClientRect(program.pane, &client);
    const int midX = client.right / 2, midY = (client.bottom + 24) / 2;
    EXPECT_TRUE(gui::WaitUntil([&] {
        const Extent across = PictureExtent(program.pane, midX, midY, true);
        const Extent down = PictureExtent(program.pane, midX - 6, midY, false);
        return across.first > 0 && across.last < client.right - 1 &&
               (across.Length() >= client.right - 8 || down.Length() >= client.bottom - 60) &&
               std::abs(double(across.Length()) / down.Length() - 2.0) < 0.05;
    })) << "the picture does not fit the pane of " << client.right << " x " << client.bottom;
    program.CloseAndExpectExitCodeZero();
}

// A text member shows as text (Windows-1252), its start only when it is large; anything else
// as hex; a picture that does not inflate as the message an unpack of it gives.
TEST(Preview, TextHexAndTheUnpacksMessage) {
    const Bytes line = "Caf\xE9 cr\xE8me \x80 5\r\n";  // \x80: the euro sign in Windows-1252
    Bytes large;
    while (large.size() < 100000) large += line;
    Bytes binary;
    for (int i = 0; i < 40; ++i) binary += static_cast<char>(i * 7);
    const Bytes picture = "\xFF\xD8 a picture, not decoded here";
    Bytes flipped = JazMember(picture);
    flipped[flipped.size() - 2] ^= 0x10;  // in the checksum
    const Bytes cut = JazMember(PatternBytes(5000, 2)).substr(0, 400);

    struct Case {
        const char* name;
        Bytes data;
        std::wstring caption;  // its start
        int part;              // the view that shows it
        std::wstring text;     // the view's text, or its start when the text is long
    };
    const Case cases[] = {
        {"notes.txt", "Caf\xE9 au lait\nline two\r\nend", L"notes.txt \u2013 text in Windows-1252, 26 bytes",
         Workbench::kText, L"Caf\u00e9 au lait\r\nline two\r\nend"},
        {"big.txt", large, L"big.txt \u2013 text in Windows-1252, the first 64 KB of 100,000 bytes",
         Workbench::kText, L"Caf\u00e9 cr\u00e8me \u20ac 5\r\nCaf\u00e9"},
        // Its first eight bytes: how many a line holds follows the pane's width (HexFitsItsPane).
        {"data.bin", binary, L"data.bin \u2013 binary, 40 bytes", Workbench::kHex,
         L"00000000  00 07 0E 15 1C 23 2A 31"},
        {"gfx\\flipped.jaz", flipped, L"gfx\\flipped.jaz \u2013 cannot be shown", Workbench::kText,
         L"gfx\\flipped.jaz: error: the picture's data is damaged: its checksum does not match"},
        {"gfx\\cut.jaz", cut, L"gfx\\cut.jaz \u2013 cannot be shown", Workbench::kText,
         L"gfx\\cut.jaz: error: the picture's data is damaged: it is cut short"},
        {"gfx\\zero.jaz", Bytes(5, 'h') + Le32(0) + JazPayload(picture), L"gfx\\zero.jaz \u2013 cannot be shown",
         Workbench::kText, L"gfx\\zero.jaz: Stream write error"},
    };
    ASSERT_EQ(large.size(), 100000u);
    TempDir dir;
    PaqWriter paq;
    for (const Case& c : cases) paq.Add(c.name, c.data);
    paq.Save(dir / "mixed.paq");

    Workbench program(Quoted(dir / "mixed.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("mixed.paq"));
    for (int row = 0; row < static_cast<int>(std::size(cases)); ++row) {
        const Case& c = cases[row];
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(program.Preview(row, c.caption)) << testing::PrintToString(program.PaneText(Workbench::kCaption));
        EXPECT_TRUE(program.Shows(c.part));
        EXPECT_FALSE(program.Shows(c.part == Workbench::kText ? Workbench::kHex : Workbench::kText));
        const std::wstring text = program.PaneText(c.part);
        EXPECT_EQ(text.substr(0, c.text.size()), c.text);
        if (row != 1 && c.part != Workbench::kHex) {
            EXPECT_EQ(text.size(), c.text.size());
        }
    }
    // The large text: its first 64 KB, every LF already with its CR.
    ASSERT_TRUE(program.Preview(1, cases[1].caption));
    EXPECT_EQ(program.PaneText(Workbench::kText).size(), size_t(64 << 10));
    program.CloseAndExpectExitCodeZero();
}

// Enter previews the focused member at once, selected or not; Delete changes nothing; a
// newer selection wins over a preview still being made, and the window answers meanwhile.
TEST(Preview, EnterDeleteAndTheNewestSelection) {
    TempDir dir;
    const Bytes huge = PatternBytes(24 << 20, 5);  // inflating it takes a while
    PaqWriter().Add("first.txt", "first").AddImage("huge.jaz", huge, 1).Add("last.txt", "last").Save(dir / "k.paq");
    const Bytes before = ReadFileBytes(dir / "k.paq");

    Workbench program(Quoted(dir / "k.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("k.paq"));
    EXPECT_EQ(program.PaneText(Workbench::kCaption), L"Select a member to see it here");
    // The first row has the focus, and nothing is selected.
    PostMessageW(program.list, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_TRUE(program.WaitForCaption(L"first.txt \u2013 text"));
    EXPECT_EQ(program.PaneText(Workbench::kText), L"first");

    PostMessageW(program.list, WM_KEYDOWN, VK_DELETE, 0);
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(program.form, WM_NULL, 0, 0, SMTO_BLOCK, gui::kSendTimeoutMs, &answer);
    EXPECT_EQ(gui::ListCount(program.list), 3);
    EXPECT_TRUE(ReadFileBytes(dir / "k.paq") == before);

    // The huge picture, then at once the last member: the last member is what shows.
    gui::SelectListItem(program, program.list, 1, true);
    EXPECT_NE(SendMessageTimeoutW(program.form, WM_NULL, 0, 0, SMTO_BLOCK, 500, &answer), 0)
        << "the window does not answer while a preview is made";
    gui::SelectListItem(program, program.list, 1, false);
    gui::SelectListItem(program, program.list, 2, true);
    EXPECT_TRUE(program.WaitForCaption(L"last.txt \u2013 text"));
    Sleep(1500);  // time for the huge picture's preview to end, were it still to be shown
    EXPECT_EQ(program.PaneText(Workbench::kCaption).rfind(L"last.txt", 0), 0u);
    program.CloseAndExpectExitCodeZero();
}

// ---- keyboard and the window's place ------------------------------------------------------

TEST(Window, TabMovesBetweenFilterAndListAndCtrlFGoesToTheFilter) {
    Workbench program;
    ASSERT_TRUE(program.Started());
    HWND tree = gui::FindDescendant(program.form, "SysTreeView32");
    ASSERT_TRUE(gui::WaitUntil([&] { return program.Focus() == program.list; }));
    PostMessageW(program.list, WM_KEYDOWN, VK_TAB, 0);
    EXPECT_TRUE(gui::WaitUntil([&] { return program.Focus() == program.filter; }));
    PostMessageW(program.filter, WM_KEYDOWN, VK_TAB, 0);
    EXPECT_TRUE(gui::WaitUntil([&] { return program.Focus() == tree; }));  // the folder tree
    PostMessageW(tree, WM_KEYDOWN, VK_TAB, 0);
    EXPECT_TRUE(gui::WaitUntil([&] { return program.Focus() == program.list; }));

    // Ctrl+F, typed as a user would.
    SetForegroundWindow(program.form);
    ASSERT_TRUE(gui::WaitUntil([&] { return GetForegroundWindow() == program.form; }));
    INPUT keys[4]{};
    const WORD codes[4] = {VK_CONTROL, 'F', 'F', VK_CONTROL};
    for (int i = 0; i < 4; ++i) {
        keys[i].type = INPUT_KEYBOARD;
        keys[i].ki.wVk = codes[i];
        keys[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
    }
    ASSERT_EQ(SendInput(4, keys, sizeof(INPUT)), 4u);
    EXPECT_TRUE(gui::WaitUntil([&] { return program.Focus() == program.filter; }));
    program.CloseAndExpectExitCodeZero();
}

// With a text previewed, Tab goes on from the list to the text (to scroll and copy from it)
// and then round to the filter; Shift+Tab goes the other way.
TEST(Window, TabReachesThePreviewedText) {
    TempDir dir;
    PaqWriter().Add("notes.txt", "a few words").Add("more.txt", "more").Save(dir / "t.paq");
    Workbench program(Quoted(dir / "t.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("t.paq"));
    ASSERT_TRUE(program.Preview(0, L"notes.txt \u2013 text"));
    HWND text = GetDlgItem(program.pane, Workbench::kText);
    HWND tree = gui::FindDescendant(program.form, "SysTreeView32");
    PostMessageW(program.filter, WM_KEYDOWN, VK_TAB, 0);
    EXPECT_TRUE(gui::WaitUntil([&] { return program.Focus() == tree; }));
    PostMessageW(tree, WM_KEYDOWN, VK_TAB, 0);
    EXPECT_TRUE(gui::WaitUntil([&] { return program.Focus() == program.list; }));
    PostMessageW(program.list, WM_KEYDOWN, VK_TAB, 0);
    EXPECT_TRUE(gui::WaitUntil([&] { return program.Focus() == text; }));
    PostMessageW(text, WM_KEYDOWN, VK_TAB, 0);
    EXPECT_TRUE(gui::WaitUntil([&] { return program.Focus() == program.filter; }));

    // Shift+Tab, typed as a user would: from the filter back to the text.
    SetForegroundWindow(program.form);
    ASSERT_TRUE(gui::WaitUntil([&] { return GetForegroundWindow() == program.form; }));
    INPUT keys[4]{};
    const WORD codes[4] = {VK_SHIFT, VK_TAB, VK_TAB, VK_SHIFT};
    for (int i = 0; i < 4; ++i) {
        keys[i].type = INPUT_KEYBOARD;
        keys[i].ki.wVk = codes[i];
        keys[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
    }
    ASSERT_EQ(SendInput(4, keys, sizeof(INPUT)), 4u);
    EXPECT_TRUE(gui::WaitUntil([&] { return program.Focus() == text; }));
    program.CloseAndExpectExitCodeZero();
}

// At any dpi (the tests run at 96 and 144): the filter row, the list and the status bar lie
// inside the window one under the other, none over another, the list's headings whole; the
// folder tree left of the list and the preview; the preview pane under the list or, in a wide
// window, beside it.
TEST(Window, PartsLieOneUnderTheOtherWithoutOverlapping) {
    TempDir dir;
    MixedArchive().Save(dir / "set1.paq");
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Ravmoor Unpacker\\Workbench");
    Workbench program(Quoted(dir / "set1.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("set1.paq"));
    HWND label = gui::FindDescendant(program.form, "Static");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(gui::TextOf(label), "Filter:");

    // As the window opens on the test's screen (too narrow for the preview beside the list),
    // and made wider: the pane goes under the list, then beside it.
    const int dpi = gui::TestDpi();
    RECT frame{};
    GetWindowRect(program.form, &frame);
    for (const int wide : {0, MulDiv(1300, dpi, 96)}) {
        SCOPED_TRACE(wide ? "wide" : "as opened");
        if (wide) {
            SetWindowPos(program.form, nullptr, 0, 0, wide, frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
            DWORD_PTR answer = 0;
            SendMessageTimeoutW(program.form, WM_NULL, 0, 0, SMTO_BLOCK, gui::kSendTimeoutMs, &answer);
            RECT now{};
            GetWindowRect(program.form, &now);
            // (A window is never made wider than the screen allows: at a high dpi on the
            // test's screen there is no wide case.)
            if (now.right - now.left < wide) break;
        }
        RECT client{};
        GetClientRect(program.form, &client);
        auto place = [&](HWND window) {
            RECT rect{};
            GetWindowRect(window, &rect);
            MapWindowPoints(nullptr, program.form, reinterpret_cast<POINT*>(&rect), 2);
            return rect;
        };
        HWND tree = gui::FindDescendant(program.form, "SysTreeView32");
        ASSERT_TRUE(tree && IsWindowVisible(tree));
        const RECT labelRect = place(label), filterRect = place(program.filter), listRect = place(program.list),
                   statusRect = place(program.status), paneRect = place(program.pane), treeRect = place(tree);
        for (const RECT* rect : {&labelRect, &filterRect, &listRect, &statusRect, &paneRect, &treeRect}) {
            RECT inside{};
            EXPECT_TRUE(IntersectRect(&inside, rect, &client) && EqualRect(&inside, rect))
                << rect->left << "," << rect->top << "," << rect->right << "," << rect->bottom << " outside the window";
        }
        EXPECT_LE(labelRect.right, filterRect.left);
        EXPECT_LE(filterRect.bottom, listRect.top);
        EXPECT_LE(labelRect.bottom, listRect.top);
        EXPECT_LE(listRect.bottom, statusRect.top);
        EXPECT_EQ(statusRect.bottom, client.bottom);
        // The folder tree left of the list and the pane, as high as the list, of a useful width.
        EXPECT_LE(filterRect.bottom, treeRect.top);
        EXPECT_EQ(treeRect.top, listRect.top);
        EXPECT_LE(treeRect.right, listRect.left);
        EXPECT_LE(treeRect.right, paneRect.left);
        EXPECT_LE(treeRect.bottom, statusRect.top);
        EXPECT_GE(treeRect.right - treeRect.left, MulDiv(120, dpi, 96));
        // A row of the filter box is as high as a line of its text at least.
        EXPECT_GE(filterRect.bottom - filterRect.top, MulDiv(16, dpi, 96));

        // The preview pane under the list or beside it, above the status bar, of a useful size.
        if (wide) {
            EXPECT_GE(paneRect.left, listRect.right);
            EXPECT_EQ(paneRect.top, listRect.top);
        } else {
            EXPECT_GE(paneRect.top, listRect.bottom);
        }
        EXPECT_LE(paneRect.bottom, statusRect.top);
        EXPECT_GE(paneRect.right - paneRect.left, MulDiv(300, dpi, 96));
        EXPECT_GE(paneRect.bottom - paneRect.top, MulDiv(100, dpi, 96));
        // Every column of the list shows whole, without scrolling, where the window has room
        // for them beside the folder tree at its least width; a narrower window leaves the list
        // a useful width, its columns scrolled.
        RECT listClient{};
        GetClientRect(program.list, &listClient);
        int columns = 0;
        for (int column = 0; column < kColumns; ++column) {
            columns += static_cast<int>(SendMessageW(program.list, LVM_GETCOLUMNWIDTH, column, 0));
        }
        const int listFrame = (listRect.right - listRect.left) - listClient.right;
        if (client.right >= MulDiv(120 + 6, dpi, 96) + columns + listFrame) {
            EXPECT_GE(listClient.right, columns);
        } else {
            EXPECT_GE(listRect.right - listRect.left, MulDiv(240, dpi, 96));
        }
        // The pane's caption holds a line of its text.
        RECT caption{};
        GetWindowRect(GetDlgItem(program.pane, Workbench::kCaption), &caption);
        EXPECT_GE(caption.bottom - caption.top, MulDiv(16, dpi, 96));
        EXPECT_EQ(program.PaneText(Workbench::kCaption), L"Select a member to see it here");
    }

    // The headings are as wide as their columns were laid out, scaled to the dpi.
    const int widths[kColumns] = {300, 80, 110, 110};
    for (int column = 0; column < kColumns; ++column) {
        EXPECT_EQ(SendMessageW(program.list, LVM_GETCOLUMNWIDTH, column, 0), MulDiv(widths[column], gui::TestDpi(), 96));
    }
    program.CloseAndExpectExitCodeZero();
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Ravmoor Unpacker\\Workbench");  // the wide place goes
}

// While a job runs, its strip (what it does, the progress bar, Cancel) lies between the list
// and the status bar, its parts side by side, none over another, Cancel's text whole.
TEST(Window, PartsOfAJobLieBetweenTheListAndTheStatusBar) {
    TempDir dir;
    PaqWriter writer;
    for (int i = 0; i < 20; ++i) writer.Add("m" + std::to_string(i) + ".txt", "x");
    writer.Save(dir / "set1.paq");
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Ravmoor Unpacker\\Workbench");
    JobPause pause(300);
    Workbench program(Quoted(dir / "set1.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("set1.paq"));
    PostMessageW(program.form, WM_COMMAND, kExtractAllCommand, 0);
    AnswerFolder(program, dir / "out");
    HWND label = GetDlgItem(program.form, kJobLabel), bar = GetDlgItem(program.form, kJobBar),
         cancel = GetDlgItem(program.form, kJobCancel);
    ASSERT_TRUE(gui::WaitUntil([&] { return IsWindowVisible(cancel) && IsWindowVisible(bar); }));
    EXPECT_EQ(gui::ClassOf(bar), "msctls_progress32");
    EXPECT_EQ(gui::TextOf(cancel), "Cancel");

    RECT client{};
    GetClientRect(program.form, &client);
    auto place = [&](HWND window) {
        RECT rect{};
        GetWindowRect(window, &rect);
        MapWindowPoints(nullptr, program.form, reinterpret_cast<POINT*>(&rect), 2);
        return rect;
    };
    const RECT listRect = place(program.list), labelRect = place(label), barRect = place(bar),
               cancelRect = place(cancel), statusRect = place(program.status);
    for (const RECT* rect : {&labelRect, &barRect, &cancelRect}) {
        RECT inside{};
        EXPECT_TRUE(IntersectRect(&inside, rect, &client) && EqualRect(&inside, rect))
            << rect->left << "," << rect->top << "," << rect->right << "," << rect->bottom << " outside the window";
        EXPECT_LE(listRect.bottom, rect->top);
        EXPECT_LE(rect->bottom, statusRect.top);
    }
    EXPECT_LE(labelRect.right, barRect.left);
    EXPECT_LE(barRect.right, cancelRect.left);
    // Cancel holds its text with room for its frame.
    HDC dc = GetDC(cancel);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(cancel, WM_GETFONT, 0, 0)));
    SIZE text{};
    GetTextExtentPoint32A(dc, "Cancel", 6, &text);
    SelectObject(dc, old);
    ReleaseDC(cancel, dc);
    EXPECT_GT(cancelRect.right - cancelRect.left, text.cx + MulDiv(8, gui::TestDpi(), 96));
    EXPECT_GT(cancelRect.bottom - cancelRect.top, text.cy + MulDiv(4, gui::TestDpi(), 96));

    gui::PressButton(program.form, kJobCancel);
    EXPECT_EQ(JobEndText(program).rfind("Extracting cancelled", 0), 0u);
    EXPECT_FALSE(IsWindowVisible(cancel));
    program.CloseAndExpectExitCodeZero();
}

TEST(Window, SizeAndPlaceAreKeptForTheNextStart) {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Ravmoor Unpacker\\Workbench");
    const RECT placed{40, 50, 40 + 520, 50 + 380};
    {
        Workbench program;
        ASSERT_TRUE(program.Started());
        SetWindowPos(program.form, nullptr, placed.left, placed.top, placed.right - placed.left,
                     placed.bottom - placed.top, SWP_NOZORDER | SWP_NOACTIVATE);
        program.CloseAndExpectExitCodeZero();
    }
    Workbench again;
    ASSERT_TRUE(again.Started());
    RECT rect{};
    GetWindowRect(again.form, &rect);
    EXPECT_TRUE(EqualRect(&rect, &placed)) << rect.left << "," << rect.top << "," << rect.right << "," << rect.bottom;
    again.CloseAndExpectExitCodeZero();
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Ravmoor Unpacker\\Workbench");
}

}  // namespace
