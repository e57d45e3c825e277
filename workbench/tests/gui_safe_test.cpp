// End-to-end tests of the workbench's safe defaults, driven with the keys a user presses: the
// round trip with every default taken, Enter on every question after a pack back, the target a
// pack back offers, and the Test command on a good and a damaged archive.
#include <windows.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "extract/Extraction.h"
#include "platform/ErrorLine.h"
#include "platform/FileSystem.h"
#include "support/GuiDriver.h"
#include "support/TestSupport.h"

#include "WorkbenchGui.h"

namespace {

constexpr WPARAM kTestCommand = 1301;

// Presses keys as a user does, into the window given (brought to the front first): each key
// down in order, then up in the reverse order.
bool PressKeys(HWND window, std::initializer_list<WORD> keys) {
    SetForegroundWindow(window);
    if (!gui::WaitUntil([&] { return GetForegroundWindow() == window; })) return false;
    std::vector<INPUT> inputs;
    for (WORD key : keys) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        inputs.push_back(input);
    }
    for (auto it = keys.end(); it != keys.begin();) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = *--it;
        input.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(input);
    }
    return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

// Enter on a dialog or a message box, and the wait until it has gone.
bool Enter(HWND dialog) {
    return PressKeys(dialog, {VK_RETURN}) && gui::WaitUntil([&] { return !IsWindow(dialog); });
}

// The text of the message box a job ends with, closed with Enter.
std::string EnterOnEndBox(const Workbench& program) {
    HWND box = WaitForBox(program);
    if (!box) return "(no box)";
    const std::string text = gui::MessageBoxText(box);
    EXPECT_TRUE(Enter(box));
    EXPECT_TRUE(gui::WaitUntil([&] { return IsWindowEnabled(program.form) != FALSE; }));
    return text;
}

// The save dialog of a pack back: the file name it offers (its folder is the one the dialog
// opens in), taken with Enter; a question about replacing the file, if one comes, answered with
// Enter too.
std::string EnterOnSaveDialog(const Workbench& program) {
    HWND dialog = program.WaitForTopWindow("#32770", [](HWND window) {
        return GetDlgItem(window, gui::kFileNameBox) != nullptr;
    });
    if (!dialog) return "(no save dialog)";
    HWND edit = gui::FindDescendant(GetDlgItem(dialog, gui::kFileNameBox), "Edit");
    const std::string offered = edit ? gui::TextOf(edit) : "(no file-name box)";
    EXPECT_TRUE(PressKeys(dialog, {VK_RETURN}));
    // The question about replacing the archive comes over the dialog.
    HWND replace = program.WaitForTopWindow("#32770", [&](HWND window) {
        return window != dialog && GetWindow(window, GW_OWNER) == dialog;
    });
    if (replace) {
        EXPECT_TRUE(Enter(replace));
    }
    EXPECT_TRUE(gui::WaitUntil([&] { return !IsWindow(dialog); }));
    return offered;
}

// Whether a manifest is anywhere under a folder.
bool AnyManifest(const std::string& folder) {
    for (const std::string& f : ListTree(folder)) {
        if (f.size() > 9 && f.substr(f.size() - 9) == ".manifest") return true;
    }
    return false;
}

// An archive's entry as it is stored: name, its NUL, its length and its bytes.
Bytes Entry(const std::string& name, const Bytes& data) {
    return Bytes(name) + Bytes(1, '\0') + Le32(uint32_t(data.size())) + data;
}

// ---- the round trip ------------------------------------------------------------------------

// A modder's day with every default taken and no manifest anywhere: Ctrl+Shift+E, Enter
// extracts beside the archive; the folder is edited; Ctrl+B, Enter, Enter, Enter packs it back
// over the archive it came from, which then holds the edits and nothing else changed. Then
// Ctrl+Shift+E, Enter, Enter again loses nothing: the question's default keeps every file.
TEST(SafeRoundTrip, EveryDefaultTakenLosesNothing) {
    TempDir dir;
    const Bytes picture = Bytes("\xFF\xD8", 2) + PatternBytes(3000, 4) + Bytes("\xFF\xD9", 2);
    const Bytes title = JazMember(picture, 1);  // not the level a new encoding would take
    PaqWriter()
        .Add("readme.txt", "read me")
        .Add("gfx\\title.jaz", title)
        .Add("maps\\town.txt", "town")
        .Add("maps\\cave.txt", "cave")
        .Save(dir / "set1.paq");
    const std::string folder = dir / "set1";

    Workbench program(Quoted(dir / "set1.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("set1.paq"));

    // Extract All with its defaults: a new folder beside the archive, named after it.
    ASSERT_TRUE(PressKeys(program.form, {VK_CONTROL, VK_SHIFT, 'E'}));
    HWND ask = program.WaitForDialogWith(kFolderEdit);
    ASSERT_NE(ask, nullptr) << "no folder question";
    EXPECT_EQ(gui::TextOf(GetDlgItem(ask, kFolderEdit)), folder);
    ASSERT_TRUE(Enter(ask));
    EXPECT_EQ(EnterOnEndBox(program), "Extracted 4 files into " + folder + ".");

    // The edits: one file changed, one deleted, one added.
    WriteFileBytes(folder + "\\maps\\town.txt", "a town, longer now");
    ASSERT_TRUE(DeleteFileAt(folder + "\\maps\\cave.txt"));
    WriteFileBytes(folder + "\\new.txt", "new");
    const auto edited = Contents(folder);

    // Pack Back with its defaults: the folder just extracted, over the open archive, which the
    // plan names before anything is written.
    ASSERT_TRUE(PressKeys(program.form, {VK_CONTROL, 'B'}));
    ask = program.WaitForDialogWith(kFolderEdit);
    ASSERT_NE(ask, nullptr) << "no folder question";
    EXPECT_EQ(gui::TextOf(GetDlgItem(ask, kFolderEdit)), folder);
    ASSERT_TRUE(Enter(ask));
    HWND plan = program.WaitForDialogWith(kPlanList);
    ASSERT_NE(plan, nullptr) << "no plan";
    EXPECT_EQ(gui::TextOf(GetDlgItem(plan, kPlanSummary)),
              "2 unchanged, 1 changed, 1 new, 1 left out: the archive will hold 4 members.");
    EXPECT_EQ(gui::TextOf(GetDlgItem(plan, kPlanTarget)),
              "Into " + (dir / "set1.paq") + ", which it replaces once the pack is whole.");
    ASSERT_TRUE(Enter(plan));
    EXPECT_EQ(EnterOnSaveDialog(program), "set1.paq");
    const std::string packed = EnterOnEndBox(program);
    EXPECT_EQ(packed.rfind("Packed 4 members into", 0), 0u) << packed;
    EXPECT_NE(packed.find(dir / "set1.paq"), std::string::npos) << packed;
    EXPECT_NE(packed.find("2 unchanged, 1 changed, 1 new, 1 left out."), std::string::npos) << packed;

    // Reopened: the edits are there, and nothing else changed.
    EXPECT_TRUE(gui::WaitUntil([&] {
        return program.ShownNames() ==
               std::vector<std::wstring>{L"readme.txt", L"gfx\\title.jaz", L"maps\\town.txt", L"new.txt"};
    })) << testing::PrintToString(program.ShownNames());
    const Bytes archive = ReadFileBytes(dir / "set1.paq");
    EXPECT_NE(archive.find(Entry("readme.txt", "read me")), Bytes::npos);
    EXPECT_NE(archive.find(Entry("gfx\\title.jaz", title)), Bytes::npos) << "the picture was not copied as it was";
    TSilentSink sink;
    CreateDirectoryA((dir / "check").c_str(), nullptr);
    ExtractArchive(dir / "set1.paq", dir / "check", sink);
    EXPECT_EQ(Contents(dir / "check"), edited);
    EXPECT_FALSE(AnyManifest(dir.Path())) << testing::PrintToString(ListTree(dir.Path()));

    // Ctrl+Shift+E, Enter, Enter: the folder offered is the one being edited, and the question
    // says so; its default keeps every file.
    ASSERT_TRUE(PressKeys(program.form, {VK_CONTROL, VK_SHIFT, 'E'}));
    ask = program.WaitForDialogWith(kFolderEdit);
    ASSERT_NE(ask, nullptr) << "no folder question";
    EXPECT_EQ(gui::TextOf(GetDlgItem(ask, kFolderEdit)), folder);
    ASSERT_TRUE(Enter(ask));
    HWND question = program.WaitForDialogWith(kExistingSkip);
    ASSERT_NE(question, nullptr) << "no question about the files there";
    EXPECT_EQ(gui::TextOf(GetDlgItem(question, kExistingText)).rfind(
                  "4 of the files to extract are in " + folder +
                      " already.\r\nIt is the folder packed back this session: its files hold your edits.",
                  0),
              0u)
        << gui::TextOf(GetDlgItem(question, kExistingText));
    EXPECT_EQ(gui::TextOf(GetDlgItem(question, kExistingNewer)), "None of them is newer than set1.paq.");
    ASSERT_TRUE(Enter(question));
    EXPECT_EQ(EnterOnEndBox(program),
              "Extracted 0 files into " + folder + ".\r\n\r\n4 members were skipped: their files were there.");
    EXPECT_EQ(Contents(folder), edited);

    // Ctrl+T: the archive packed back is whole.
    ASSERT_TRUE(PressKeys(program.form, {VK_CONTROL, 'T'}));
    EXPECT_EQ(EnterOnEndBox(program), "All 4 members of set1.paq are whole. Nothing was written.");
    program.CloseAndExpectExitCodeZero();
}

// ---- pack back's target ---------------------------------------------------------------------

// Packed once into another archive than the one it came from, the folder goes there again by
// default: the plan says where, and Enter in the save dialog writes there, not over the open
// archive.
TEST(SafePackBack, TheTargetIsTheLastOneAndThePlanShowsIt) {
    TempDir dir;
    CreateDirectoryA((dir / "game").c_str(), nullptr);
    CreateDirectoryA((dir / "work").c_str(), nullptr);
    CreateDirectoryA((dir / "mods").c_str(), nullptr);
    PaqWriter().Add("a.txt", "alpha").Add("b.txt", "bravo").Save(dir / "game/set1.paq");
    const Bytes original = ReadFileBytes(dir / "game/set1.paq");
    const std::string folder = dir / "work/set1", mods = dir / "mods/set1.paq";
    CreateDirectoryA(folder.c_str(), nullptr);
    TSilentSink sink;
    ExtractArchive(dir / "game/set1.paq", folder, sink);

    Workbench program(Quoted(dir / "game/set1.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("set1.paq"));
    WriteFileBytes(folder + "\\a.txt", "first edit");
    PostMessageW(program.form, WM_COMMAND, kPackBackCommand, 0);
    AnswerFolder(program, folder);
    HWND plan = program.WaitForDialogWith(kPlanList);
    ASSERT_NE(plan, nullptr) << "no plan";
    EXPECT_EQ(gui::TextOf(GetDlgItem(plan, kPlanTarget)),
              "Into " + (dir / "game/set1.paq") + ", which it replaces once the pack is whole.");
    gui::PressOk(plan);
    HWND save = program.WaitForTopWindow("#32770", [](HWND window) {
        return GetDlgItem(window, gui::kFileNameBox) != nullptr;
    });
    ASSERT_NE(save, nullptr) << "no save dialog";
    gui::ChooseInDialog(save, mods);
    ASSERT_TRUE(gui::WaitUntil([&] { return !IsWindow(save); }));
    const std::string first = JobEndText(program);
    EXPECT_EQ(first.rfind("Packed 2 members into", 0), 0u) << first;
    EXPECT_NE(first.find(mods), std::string::npos) << first;

    // Again, every default taken.
    WriteFileBytes(folder + "\\b.txt", "second edit");
    ASSERT_TRUE(PressKeys(program.form, {VK_CONTROL, 'B'}));
    HWND ask = program.WaitForDialogWith(kFolderEdit);
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(gui::TextOf(GetDlgItem(ask, kFolderEdit)), folder);
    ASSERT_TRUE(Enter(ask));
    plan = program.WaitForDialogWith(kPlanList);
    ASSERT_NE(plan, nullptr) << "no plan";
    EXPECT_EQ(gui::TextOf(GetDlgItem(plan, kPlanTarget)), "Into " + mods + ", which it replaces once the pack is whole.");
    ASSERT_TRUE(Enter(plan));
    EXPECT_EQ(EnterOnSaveDialog(program), "set1.paq");  // in the folder of the last target: see the end
    const std::string end = EnterOnEndBox(program);
    EXPECT_EQ(end.rfind("Packed 2 members into", 0), 0u) << end;
    EXPECT_NE(end.find(mods), std::string::npos) << end;

    EXPECT_EQ(ReadFileBytes(dir / "game/set1.paq"), original) << "the open archive was written over";
    CreateDirectoryA((dir / "check").c_str(), nullptr);
    ExtractArchive(mods, dir / "check", sink);
    EXPECT_EQ(Contents(dir / "check"), Contents(folder));
    EXPECT_EQ(ListTree(dir / "mods"), std::vector<std::string>{"set1.paq"}) << "something else was left";
    program.CloseAndExpectExitCodeZero();
}

// ---- Test ---------------------------------------------------------------------------------------

// Ctrl+T reads every member on the background job, with its progress and Cancel, and writes
// nothing: a good archive is said to be whole; a damaged one gets every fault listed, each
// as the unpack words it.
TEST(SafeTestCommand, GoodAndDamagedArchives) {
    TempDir dir;
    JobArchive good;
    good.Save(dir / "good.paq");
    const Bytes damaged = JazMemberOf(Bytes(5, '\0'), 100, "this is no zlib stream at all");
    PaqWriter()
        .Add("a.txt", "alpha")
        .Add("gfx\\bad.jaz", damaged)
        .Add("b.txt", "bravo")
        .AddImage("gfx\\fine.jaz", good.picture)
        .Add("gfx\\worse.jaz", JazMember(good.picture).substr(0, 60))
        .Add("z.txt", "zulu")
        .Save(dir / "bad.paq");
    // What the unpack says of each damaged picture.
    std::vector<std::string> faults;
    for (const char* name : {"gfx\\bad.jaz", "gfx\\worse.jaz"}) {
        PaqWriter().Add(name, std::string(name) == "gfx\\bad.jaz" ? damaged : JazMember(good.picture).substr(0, 60))
            .Save(dir / "one.paq");
        try {
            TSilentSink sink;
            CreateDirectoryA((dir / "expected").c_str(), nullptr);
            ExtractArchive(dir / "one.paq", dir / "expected", sink);
            ADD_FAILURE() << name << " was extracted";
        } catch (const Exception& e) {
            faults.push_back(ErrorLine("", e));
        }
    }
    DeleteFileAt(dir / "one.paq");
    const std::vector<std::string> files = ListTree(dir.Path());

    Workbench program(Quoted(dir / "good.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("good.paq"));
    // File > Test, from the menu by its keys.
    ASSERT_TRUE(PressKeys(program.form, {VK_MENU, 'F'}));
    ASSERT_TRUE(gui::WaitUntil([&] { return !program.TopWindows("#32768").empty(); })) << "the File menu did not open";
    ASSERT_TRUE(PressKeys(program.form, {'T'}));
    EXPECT_EQ(EnterOnEndBox(program), "All 4 members of good.paq are whole. Nothing was written.");

    gui::DropFiles(program, program.form, {dir / "bad.paq"});
    ASSERT_TRUE(program.WaitForArchive("bad.paq"));
    ASSERT_TRUE(PressKeys(program.form, {VK_CONTROL, 'T'}));
    HWND report = program.WaitForDialogWith(kReportList);
    ASSERT_NE(report, nullptr) << "no list of faults";
    EXPECT_EQ(gui::TextOf(GetDlgItem(report, kReportText)),
              "2 members of bad.paq have faults, listed below with what is wrong.\r\n\r\n"
              "The other 4 members are whole. Nothing was written.");
    EXPECT_EQ(gui::TextOf(GetDlgItem(report, kReportList)), faults[0] + "\r\n" + faults[1] + "\r\n");
    ASSERT_TRUE(Enter(report));
    EXPECT_EQ(ListTree(dir.Path()), files) << "a test wrote something";

    program.CloseAndExpectExitCodeZero();
}

// A test shows its progress in the job's strip, and Esc cancels it.
TEST(SafeTestCommand, ProgressAndCancel) {
    TempDir dir;
    PaqWriter writer;
    for (int i = 0; i < 30; ++i) writer.Add("m" + std::to_string(100 + i) + ".bin", PatternBytes(2000, i));
    writer.Save(dir / "many.paq");
    JobPause pause(150);
    Workbench program(Quoted(dir / "many.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("many.paq"));
    PostMessageW(program.form, WM_COMMAND, kTestCommand, 0);
    HWND label = GetDlgItem(program.form, kJobLabel);
    ASSERT_TRUE(gui::WaitUntil([&] {
        const std::string shown = gui::TryTextOf(label).value_or("");
        return shown.rfind("Testing: ", 0) == 0 && shown.rfind("Testing: 0 ", 0) != 0;
    })) << gui::TextOf(label);
    EXPECT_NE(gui::TextOf(label).find(" of 30 members"), std::string::npos) << gui::TextOf(label);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(program.form, kJobCancel)));
    PostMessageW(program.list, WM_KEYDOWN, VK_ESCAPE, 0);
    const std::string end = EnterOnEndBox(program);
    EXPECT_EQ(end.rfind("Testing cancelled: the ", 0), 0u) << end;
    EXPECT_EQ(ListTree(dir.Path()), std::vector<std::string>{"many.paq"});
    program.CloseAndExpectExitCodeZero();
}

}  // namespace
