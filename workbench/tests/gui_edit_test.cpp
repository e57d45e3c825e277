// Changing an archive from the workbench as a user does: files dropped or added from the File
// menu, a file dropped on a member's row, the Delete key, F2, Ctrl+Z, Save and Save As, the
// question before unsaved changes would be lost, and a Save cancelled or failing, which
// leaves the archive byte for byte as it was.
#include "workbench/tests/WorkbenchGui.h"

#include <filesystem>

#include "paq/EntryWalk.h"
#include "platform/Streams.h"

namespace {

constexpr WPARAM kAddFilesCommand = 1201, kReplaceCommand = 1202, kDeleteCommand = 1203, kUndoCommand = 1205,
                 kSaveCommand = 1206, kSaveAsCommand = 1207;

// The archive's member names and data, in its order.
std::vector<std::pair<std::string, Bytes>> Members(const std::string& path) {
    const Bytes bytes = ReadFileBytes(path);
    TFileStream in(path, TFileMode::fmOpenRead);
    TEntryWalk walk(in);
    std::vector<std::pair<std::string, Bytes>> members;
    TPaqEntry e;
    while (walk.Next(e)) members.emplace_back(e.name, bytes.substr(size_t(e.dataStart), e.length));
    return members;
}

std::vector<std::string> MemberNames(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& member : Members(path)) names.push_back(member.first);
    return names;
}

bool AnyTemporary(const std::string& folder) {
    for (const auto& f : std::filesystem::directory_iterator(folder)) {
        if (f.path().extension() == ".tmp") return true;
    }
    return false;
}

// Ctrl and a key, typed as a user would.
void PressCtrl(const Workbench& program, WORD key) {
    SetForegroundWindow(program.form);
    ASSERT_TRUE(gui::WaitUntil([&] { return GetForegroundWindow() == program.form; }));
    INPUT keys[4]{};
    const WORD codes[4] = {VK_CONTROL, key, key, VK_CONTROL};
    for (int i = 0; i < 4; ++i) {
        keys[i].type = INPUT_KEYBOARD;
        keys[i].ki.wVk = codes[i];
        keys[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
    }
    ASSERT_EQ(SendInput(4, keys, sizeof(INPUT)), 4u);
}

// Waits until the window has handled what was posted to it before.
void Settle(const Workbench& program) {
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(program.form, WM_NULL, 0, 0, SMTO_BLOCK, gui::kSendTimeoutMs, &answer);
}

// A row's middle, in the window's client area: where a file is dropped on it.
POINT RowPoint(const Workbench& program, int item) {
    gui::RemoteBuffer remote(program, sizeof(RECT));
    RECT rect{LVIR_LABEL, 0, 0, 0};
    remote.Write(0, &rect, sizeof rect);
    DWORD_PTR ok = 0;
    SendMessageTimeoutW(program.list, LVM_GETITEMRECT, item, reinterpret_cast<LPARAM>(remote.Address()), SMTO_BLOCK,
                        gui::kSendTimeoutMs, &ok);
    remote.Read(0, &rect, sizeof rect);
    POINT at{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    MapWindowPoints(program.list, program.form, &at, 1);
    return at;
}

// Selects one row alone and focuses it.
void SelectOnly(const Workbench& program, int item) {
    gui::SelectListItem(program, program.list, -1, false);
    gui::SelectListItem(program, program.list, item, true);
    Settle(program);
}

// F2 on the focused row, a name typed into the box that opens, and Enter.
bool RenameInPlace(const Workbench& program, const std::wstring& name) {
    PostMessageW(program.list, WM_KEYDOWN, VK_F2, 0);
    HWND edit = nullptr;
    if (!gui::WaitUntil([&] {
            DWORD_PTR answer = 0;
            SendMessageTimeoutW(program.list, LVM_GETEDITCONTROL, 0, 0, SMTO_BLOCK, gui::kSendTimeoutMs, &answer);
            edit = reinterpret_cast<HWND>(answer);
            return edit != nullptr;
        })) {
        return false;
    }
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()), SMTO_BLOCK, gui::kSendTimeoutMs,
                        &answer);
    PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
    return gui::WaitUntil([&] { return !IsWindow(edit); });
}

// The column of each row shown.
std::vector<std::wstring> Column(const Workbench& program, int column) {
    std::vector<std::wstring> texts;
    for (const auto& row : program.ShownRows()) texts.push_back(row[static_cast<size_t>(column)]);
    return texts;
}

// An archive of three members, with files beside it to add and replace with.
struct EditFiles {
    TempDir dir;
    std::string archive = dir / "k.paq";
    Bytes picture = Bytes("\xFF\xD8", 2) + PatternBytes(400, 4) + Bytes("\xFF\xD9", 2);
    Bytes before;

    EditFiles() {
        PaqWriter().Add("readme.txt", "read me").Add("maps\\town.txt", "a town").AddImage("gfx\\title.jaz", picture).Save(archive);
        before = ReadFileBytes(archive);
        WriteFileBytes(dir / "notes.txt", "new notes");
        WriteFileBytes(dir / "cover.jaz.jpg", picture);
        WriteFileBytes(dir / "town.txt", "a new town");
        WriteFileBytes(dir / "extra.txt", "extra");
    }
};

TEST(Edit, FilesDroppedAddedAndReplacedThenSaved) {
    EditFiles f;
    Workbench program(Quoted(f.archive));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("k.paq"));

    // Dropped away from the rows: added, a NAME.jaz.jpg file as the picture NAME.jaz.
    gui::DropFiles(program, program.form, {f.dir / "notes.txt", f.dir / "cover.jaz.jpg"});
    ASSERT_TRUE(gui::WaitUntil([&] { return gui::ListCount(program.list) == 5; }));
    EXPECT_EQ(program.ShownNames(), (std::vector<std::wstring>{L"readme.txt", L"maps\\town.txt", L"gfx\\title.jaz",
                                                               L"notes.txt", L"cover.jaz"}));
    EXPECT_EQ(Column(program, kKind),
              (std::vector<std::wstring>{L"plain", L"plain", L"picture", L"plain (new)", L"picture (new)"}));
    EXPECT_EQ(gui::TextOf(program.form), "*k.paq - Workbench");
    EXPECT_NE(program.Status(0).find(L"Unsaved: 2 added"), std::wstring::npos) << program.Status(0);

    // One file dropped on a member's row replaces it, and the preview shows the file's content.
    gui::DropFiles(program, program.form, {f.dir / "town.txt"}, RowPoint(program, 1));
    ASSERT_TRUE(gui::WaitUntil([&] { return gui::ListText(program, program.list, 1, kKind) == L"plain (replaced)"; }));
    EXPECT_TRUE(program.Preview(1, L"maps\\town.txt \u2013 text"));
    EXPECT_EQ(program.PaneText(Workbench::kText), L"a new town");

    // File > Add Files...
    PostMessageW(program.form, WM_COMMAND, kAddFilesCommand, 0);
    HWND dialog = program.WaitForTopWindow("#32770", [](HWND w) { return GetDlgItem(w, gui::kFileNameBox) != nullptr; });
    ASSERT_NE(dialog, nullptr);
    gui::ChooseInDialog(dialog, f.dir / "extra.txt");
    ASSERT_TRUE(gui::WaitUntil([&] { return gui::ListCount(program.list) == 6; }));
    // A folder dropped: its files under its name.
    CreateDirectoryA((f.dir / "more").c_str(), nullptr);
    WriteFileBytes(f.dir / "more/a.txt", "more a");
    gui::DropFiles(program, program.form, {f.dir / "more"});
    ASSERT_TRUE(gui::WaitUntil([&] { return gui::ListCount(program.list) == 7; }));
    EXPECT_EQ(gui::ListText(program, program.list, 6, kName), L"more\\a.txt");
    EXPECT_EQ(f.before, ReadFileBytes(f.archive)) << "nothing is written before Save";

    // Save: the archive holds the changes, the list is read again, nothing is pending.
    PostMessageW(program.form, WM_COMMAND, kSaveCommand, 0);
    ASSERT_TRUE(program.WaitForArchive("k.paq"));
    ASSERT_TRUE(gui::WaitUntil([&] { return Column(program, kKind)[3] == L"plain"; }));
    const auto saved = Members(f.archive);
    ASSERT_EQ(saved.size(), 7u);
    EXPECT_EQ(MemberNames(f.archive), (std::vector<std::string>{"readme.txt", "maps\\town.txt", "gfx\\title.jaz",
                                                                 "notes.txt", "cover.jaz", "extra.txt", "more\\a.txt"}));
    EXPECT_EQ(saved[1].second, "a new town");
    EXPECT_EQ(saved[3].second, "new notes");
    EXPECT_EQ(program.Status(0).find(L"Unsaved"), std::wstring::npos) << program.Status(0);
    EXPECT_FALSE(AnyTemporary(f.dir.Path()));

    // An archive dropped alone opens, as before.
    ASSERT_TRUE(program.DropOneMemberArchive(f.dir / "other.paq", "other.paq"));
    program.CloseAndExpectExitCodeZero();
}

TEST(Edit, DeleteKeyRenameInPlaceAndUndo) {
    EditFiles f;
    Workbench program(Quoted(f.archive));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("k.paq"));

    // Delete: the row is hidden behind a count, and the next row takes its place.
    SelectOnly(program, 0);
    PostMessageW(program.list, WM_KEYDOWN, VK_DELETE, 0);
    ASSERT_TRUE(gui::WaitUntil([&] { return gui::ListCount(program.list) == 2; }));
    EXPECT_EQ(program.ShownNames(), (std::vector<std::wstring>{L"maps\\town.txt", L"gfx\\title.jaz"}));
    EXPECT_NE(program.Status(0).find(L"1 deleted (hidden)"), std::wstring::npos) << program.Status(0);
    EXPECT_EQ(program.Selected(), std::vector<int>{0});

    // F2 renames in place.
    ASSERT_TRUE(RenameInPlace(program, L"maps\\city.txt"));
    ASSERT_TRUE(gui::WaitUntil([&] { return gui::ListText(program, program.list, 0, kName) == L"maps\\city.txt"; }));
    EXPECT_EQ(gui::ListText(program, program.list, 0, kKind), L"plain (renamed)");

    // Ctrl+Z takes back the rename.
    PressCtrl(program, 'Z');
    ASSERT_TRUE(gui::WaitUntil([&] { return gui::ListText(program, program.list, 0, kName) == L"maps\\town.txt"; }))
        << gui::TextOf(program.form);
    EXPECT_EQ(gui::ListText(program, program.list, 0, kKind), L"plain");

    // A picture keeps its .jaz name: refused with the reason, the name typed offered again.
    SelectOnly(program, 1);
    ASSERT_TRUE(RenameInPlace(program, L"gfx\\title.jpg"));
    HWND box = WaitForBox(program);
    ASSERT_NE(box, nullptr);
    EXPECT_NE(gui::MessageBoxText(box).find("it is a .jaz picture"), std::string::npos) << gui::MessageBoxText(box);
    ASSERT_TRUE(program.AnswerBox(box));
    DWORD_PTR edit = 0;
    ASSERT_TRUE(gui::WaitUntil([&] {
        SendMessageTimeoutW(program.list, LVM_GETEDITCONTROL, 0, 0, SMTO_BLOCK, gui::kSendTimeoutMs, &edit);
        return edit != 0;
    }));
    EXPECT_EQ(gui::TextOf(reinterpret_cast<HWND>(edit)), "gfx\\title.jpg");
    PostMessageW(reinterpret_cast<HWND>(edit), WM_KEYDOWN, VK_ESCAPE, 0);  // given up
    ASSERT_TRUE(gui::WaitUntil([&] { return !IsWindow(reinterpret_cast<HWND>(edit)); }));
    EXPECT_EQ(gui::ListText(program, program.list, 1, kName), L"gfx\\title.jaz");

    // Edit > Undo takes back the delete.
    PostMessageW(program.form, WM_COMMAND, kUndoCommand, 0);
    ASSERT_TRUE(gui::WaitUntil([&] { return gui::ListCount(program.list) == 3; }));
    EXPECT_EQ(Column(program, kKind), (std::vector<std::wstring>{L"plain", L"plain", L"picture"}));
    EXPECT_EQ(gui::TextOf(program.form), "k.paq - Workbench");
    // Nothing to undo: the window stays as it is.
    PostMessageW(program.form, WM_COMMAND, kUndoCommand, 0);
    Settle(program);
    EXPECT_EQ(gui::ListCount(program.list), 3);
    EXPECT_EQ(ReadFileBytes(f.archive), f.before);
    program.CloseAndExpectExitCodeZero();  // nothing pending: no question
}

// Closing, or opening another archive, with changes unsaved: Yes saves first, No drops them,
// Cancel keeps the window as it was.
TEST(Edit, UnsavedChangesQuestionEachAnswer) {
    struct Case {
        const char* what;
        bool close;  // else another archive is dropped on the window
        int answer;
    };
    const Case cases[] = {
        {"close, Cancel", true, IDCANCEL}, {"close, No", true, IDNO},   {"close, Yes", true, IDYES},
        {"open, Cancel", false, IDCANCEL}, {"open, No", false, IDNO}, {"open, Yes", false, IDYES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditFiles f;
        PaqWriter().Add("only.txt", "one").Save(f.dir / "other.paq");
        Workbench program(Quoted(f.archive));
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(program.WaitForArchive("k.paq"));
        SelectOnly(program, 0);
        PostMessageW(program.form, WM_COMMAND, kDeleteCommand, 0);
        ASSERT_TRUE(gui::WaitUntil([&] { return gui::ListCount(program.list) == 2; }));

        if (c.close) PostMessageW(program.form, WM_CLOSE, 0, 0);
        else gui::DropFiles(program, program.form, {f.dir / "other.paq"});
        HWND box = WaitForBox(program);
        ASSERT_NE(box, nullptr);
        EXPECT_NE(gui::MessageBoxText(box).find("Save the changes to k.paq?"), std::string::npos);
        gui::PressButton(box, c.answer);

        const std::vector<std::string> saved = {"maps\\town.txt", "gfx\\title.jaz"};
        if (c.answer == IDCANCEL) {
            ASSERT_TRUE(gui::WaitUntil([&] { return !IsWindow(box); }));
            Settle(program);
            EXPECT_EQ(gui::TextOf(program.form), "*k.paq - Workbench");
            EXPECT_EQ(gui::ListCount(program.list), 2);
            EXPECT_EQ(ReadFileBytes(f.archive), f.before);
            PostMessageW(program.form, WM_COMMAND, kUndoCommand, 0);
            ASSERT_TRUE(gui::WaitUntil([&] { return gui::TextOf(program.form) == "k.paq - Workbench"; }));
            program.CloseAndExpectExitCodeZero();
        } else if (c.close) {
            EXPECT_EQ(program.WaitForExit(), std::optional<DWORD>(0));
            if (c.answer == IDNO) EXPECT_EQ(ReadFileBytes(f.archive), f.before);
            else EXPECT_EQ(MemberNames(f.archive), saved);
        } else {
            ASSERT_TRUE(program.WaitForArchive("other.paq"));
            EXPECT_EQ(program.ShownNames(), std::vector<std::wstring>{L"only.txt"});
            if (c.answer == IDNO) EXPECT_EQ(ReadFileBytes(f.archive), f.before);
            else EXPECT_EQ(MemberNames(f.archive), saved);
            program.CloseAndExpectExitCodeZero();  // the other archive has nothing pending
        }
    }
}

// A Save cancelled part-way, and one that fails: the archive byte for byte as it was, no
// temporary file left, and the changes still there to save.
TEST(Edit, CancelledAndFailingSaveLeaveTheArchiveAsItWas) {
    TempDir dir;
    PaqWriter writer;
    for (int i = 0; i < 20; ++i) writer.Add("m" + std::to_string(100 + i) + ".bin", PatternBytes(20000, i));
    writer.Save(dir / "set.paq");
    const Bytes before = ReadFileBytes(dir / "set.paq");
    WriteFileBytes(dir / "gone.txt", "soon gone");

    JobPause pause(150);
    Workbench program(Quoted(dir / "set.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("set.paq"));
    for (int i = 0; i < 12; ++i) gui::SelectListItem(program, program.list, i, true);
    PostMessageW(program.list, WM_KEYDOWN, VK_DELETE, 0);
    ASSERT_TRUE(gui::WaitUntil([&] { return gui::ListCount(program.list) == 8; }));

    PressCtrl(program, 'S');
    HWND label = GetDlgItem(program.form, kJobLabel);
    ASSERT_TRUE(gui::WaitUntil([&] {
        const std::string text = gui::TryTextOf(label).value_or("");
        return text.rfind("Saving: ", 0) == 0 && text.rfind("Saving: 0 ", 0) != 0 && text.rfind("Saving: 1 ", 0) != 0;
    })) << gui::TextOf(label);
    gui::PressButton(program.form, kJobCancel);
    EXPECT_EQ(JobEndText(program), "Saving cancelled: set.paq is as it was, and the changes are still here to save.");
    EXPECT_EQ(ReadFileBytes(dir / "set.paq"), before);
    EXPECT_FALSE(AnyTemporary(dir.Path()));
    EXPECT_EQ(gui::TextOf(program.form), "*set.paq - Workbench");
    EXPECT_EQ(gui::ListCount(program.list), 8);

    // A file to replace with that is gone by the time of the Save.
    SelectOnly(program, 0);
    PostMessageW(program.form, WM_COMMAND, kReplaceCommand, 0);
    HWND dialog = program.WaitForTopWindow("#32770", [](HWND w) { return GetDlgItem(w, gui::kFileNameBox) != nullptr; });
    ASSERT_NE(dialog, nullptr);
    gui::ChooseInDialog(dialog, dir / "gone.txt");
    ASSERT_TRUE(gui::WaitUntil([&] { return gui::ListText(program, program.list, 0, kKind) == L"plain (replaced)"; }));
    // The preview may still be reading the file's new content.
    ASSERT_TRUE(gui::WaitUntil([&] { return DeleteFileA((dir / "gone.txt").c_str()) != FALSE; }));
    PostMessageW(program.form, WM_COMMAND, kSaveCommand, 0);
    const std::string failure = JobEndText(program);
    EXPECT_NE(failure.find("Saving the changes to set.paq failed"), std::string::npos) << failure;
    EXPECT_NE(failure.find("gone.txt"), std::string::npos) << failure;
    EXPECT_NE(failure.find("set.paq is as it was"), std::string::npos) << failure;
    EXPECT_EQ(ReadFileBytes(dir / "set.paq"), before);
    EXPECT_FALSE(AnyTemporary(dir.Path()));

    // Undo the replace, and Save As writes the rest into another file, the archive left as it is.
    PostMessageW(program.form, WM_COMMAND, kUndoCommand, 0);
    ASSERT_TRUE(gui::WaitUntil([&] { return gui::ListText(program, program.list, 0, kKind) == L"plain"; }));
    PostMessageW(program.form, WM_COMMAND, kSaveAsCommand, 0);
    HWND saveAs = program.WaitForTopWindow("#32770", [](HWND w) { return GetDlgItem(w, gui::kFileNameBox) != nullptr; });
    ASSERT_NE(saveAs, nullptr);
    gui::ChooseInDialog(saveAs, dir / "smaller.paq");
    ASSERT_TRUE(program.WaitForArchive("smaller.paq"));
    EXPECT_EQ(MemberNames(dir / "smaller.paq").size(), 8u);
    EXPECT_EQ(ReadFileBytes(dir / "set.paq"), before);
    program.CloseAndExpectExitCodeZero();
}

}  // namespace
