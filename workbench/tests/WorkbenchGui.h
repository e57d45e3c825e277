// The workbench's window as the end-to-end tests drive it: the program started for a test,
// its controls found, and the archives, answers and helpers the tests share.
#pragma once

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

namespace {


using gui::Program;
using Rows = std::vector<std::vector<std::wstring>>;

const std::string kWorkbench = gui::ThisFolder() + "Workbench.exe";
constexpr wchar_t kSettingsKey[] = L"Software\\Ravmoor Unpacker\\Workbench";

// Each test starts with the workbench's settings as on a first run (no place, sort, split or
// recent archives kept by an earlier test); a test of what is kept starts the program twice.
class FreshSettings : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey); }
};
inline const bool kFreshSettingsListened = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new FreshSettings);
    return true;
}();
constexpr int kColumns = 4;
constexpr WPARAM kOpenCommand = 1001;  // File > Open...

enum Column { kName, kKind, kStored, kUnpacked };

// Workbench.exe started for one test, its window and controls found once it answers.
class Workbench : public Program {
public:
    explicit Workbench(const std::string& arguments = "") : Program(kWorkbench, arguments) {
        form = WaitForTopWindow("RavmoorWorkbench");
        if (!form || !gui::WaitUntil([&] { return gui::TryTextOf(form).has_value(); })) return;
        filter = gui::FindDescendant(form, "Edit");
        list = gui::FindDescendant(form, "SysListView32");
        status = gui::FindDescendant(form, "msctls_statusbar32");
        header = list ? gui::FindDescendant(list, "SysHeader32") : nullptr;
        pane = gui::FindDescendant(form, "RavmoorPreview");
    }

    bool Started() const { return filter && list && status && header && pane; }

    // Waits until the window's title names the archive shown.
    bool WaitForArchive(const std::string& fileName) const {
        return gui::WaitUntil([&] { return gui::TryTextOf(form) == fileName + " - Workbench"; });
    }
    Rows ShownRows() const { return gui::ListRows(*this, list, kColumns); }
    std::vector<std::wstring> ShownNames() const {
        std::vector<std::wstring> names;
        for (int item = 0, count = gui::ListCount(list); item < count; ++item) {
            names.push_back(gui::ListText(*this, list, item, kName));
        }
        return names;
    }
    std::wstring Status(int part) const { return gui::StatusText(*this, status, part); }

    // Types a pattern into the filter box and waits until the list shows these names (it
    // follows once typing pauses).
    bool Filter(const std::wstring& pattern, const std::vector<std::wstring>& names) const {
        DWORD_PTR result = 0;
        SendMessageTimeoutW(filter, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(pattern.c_str()), SMTO_BLOCK,
                            gui::kSendTimeoutMs, &result);
        return gui::WaitUntil([&] {
            return gui::ListCount(list) == static_cast<int>(names.size()) && ShownNames() == names;
        });
    }

    // Clicks a column's heading and waits until the list answers.
    void ClickHeading(int column) const {
        int left = 0;
        for (int c = 0; c < column; ++c) left += static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, c, 0));
        const int width = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, column, 0));
        RECT bounds{};
        GetClientRect(header, &bounds);
        gui::ClickAt(header, left + width / 2, bounds.bottom / 2);
        DWORD_PTR result = 0;
        SendMessageTimeoutW(form, WM_NULL, 0, 0, SMTO_BLOCK, gui::kSendTimeoutMs, &result);
    }

    // Presses OK in a message box and waits until it has gone and the window takes input.
    bool AnswerBox(HWND box) const {
        gui::PressOk(box);
        return gui::WaitUntil([&] { return !IsWindow(box) && IsWindowEnabled(form); });
    }
    // Drops a one-member archive on the window and waits until it shows.
    bool DropOneMemberArchive(const std::string& path, const std::string& fileName) const {
        PaqWriter().Add("only.txt", "one").Save(path);
        gui::DropFiles(*this, form, {path});
        return WaitForArchive(fileName) && ShownNames() == std::vector<std::wstring>{L"only.txt"};
    }

    std::vector<int> Selected() const {
        std::vector<int> places;
        for (auto place = SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED); place >= 0;
             place = SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(place), LVNI_SELECTED)) {
            places.push_back(static_cast<int>(place));
        }
        return places;
    }

    HWND Focus() const {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        GetGUIThreadInfo(GetWindowThreadProcessId(form, nullptr), &info);
        return info.hwndFocus;
    }

    void CloseAndExpectExitCodeZero() {
        PostMessageW(form, WM_CLOSE, 0, 0);
        EXPECT_EQ(WaitForExit(), std::optional<DWORD>(0));
    }

    // -- the preview pane: its caption, its text and hex views (by their ids in the pane) --
    static constexpr int kCaption = 1, kText = 2, kHex = 3;
    std::wstring PaneText(int part) const {
        return gui::TryWideTextOf(GetDlgItem(pane, part)).value_or(L"<no answer>");
    }
    // Selects one row alone (and focuses it) and waits until the pane's caption starts with
    // the given text.
    bool Preview(int row, const std::wstring& caption) const {
        gui::SelectListItem(*this, list, -1, false);
        gui::SelectListItem(*this, list, row, true);
        return WaitForCaption(caption);
    }
    bool WaitForCaption(const std::wstring& caption) const {
        return gui::WaitUntil([&] { return PaneText(kCaption).rfind(caption, 0) == 0; });
    }
    bool Shows(int part) const { return IsWindowVisible(GetDlgItem(pane, part)) != FALSE; }

    HWND form = nullptr, filter = nullptr, list = nullptr, status = nullptr, header = nullptr, pane = nullptr;
};

// A size of a kilobyte or more as the status bar gives it: "68.5 KB".
inline std::wstring KiloBytes(size_t bytes) {
    wchar_t text[32];
    swprintf(text, 32, L"%.1f KB", bytes / 1024.0);
    return text;
}

inline std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// An archive of plain members in and out of folders (one name with a byte above 0x7F, one in
// upper case), a picture, and a picture too short to state its size.
struct MixedArchive {
    Bytes readme = PatternBytes(70000, 3);
    Bytes picture = Bytes("\xFF\xD8", 2) + Bytes(100, 'p') + Bytes("\xFF\xD9", 2);

    void Save(const std::string& path) const {
        PaqWriter()
            .Add("readme.txt", readme)
            .Add("maps\\town.txt", "abc")
            .AddImage("gfx\\title.jaz", picture)
            .Add("maps\\caf\xE9.txt", "caf")
            .Add("Zebra.TXT", "zebra")
            .Add("gfx\\broken.jaz", "abc")
            .Save(path);
    }
    // The rows as the list shows them, in archive order.
    Rows InArchiveOrder() const {
        return {
            {L"readme.txt", L"plain", L"70,000", L"70,000"},
            {L"maps\\town.txt", L"plain", L"3", L"3"},
            {L"gfx\\title.jaz", L"picture", std::to_wstring(JazMember(picture).size()), L"104"},
            {L"maps\\caf\u00e9.txt", L"plain", L"3", L"3"},
            {L"Zebra.TXT", L"plain", L"5", L"5"},
            {L"gfx\\broken.jaz", L"picture", L"3", L"?"},
        };
    }
    // The names in archive order at the given indices.
    std::vector<std::wstring> Names(const std::vector<int>& indices) const {
        const Rows rows = InArchiveOrder();
        std::vector<std::wstring> names;
        for (int index : indices) names.push_back(rows[static_cast<size_t>(index)][kName]);
        return names;
    }
};

constexpr WPARAM kExtractCommand = 1101, kExtractAllCommand = 1102, kPackBackCommand = 1103;
constexpr int kFolderEdit = 2002, kPlanSummary = 2011, kPlanList = 2012, kPlanSource = 2013;
// The question about files already there, the box that lists a job's failures, the plan's target.
constexpr int kExistingText = 2301, kExistingNewer = 2302, kExistingList = 2303, kExistingReplace = 2304,
              kExistingSkip = 2305, kReportText = 2311, kReportList = 2312, kPlanTarget = 2321;
constexpr int kJobLabel = 20, kJobBar = 21, kJobCancel = 22;

// Each member of a job pauses this long for the test (an environment variable the program
// reads), so that a Cancel lands part-way; unset again at the end of the scope.
class JobPause {
public:
    explicit JobPause(int milliseconds) {
        SetEnvironmentVariableA(kName, std::to_string(milliseconds).c_str());
    }
    ~JobPause() { SetEnvironmentVariableA(kName, nullptr); }

private:
    static constexpr const char* kName = "RAVMOOR_WORKBENCH_JOB_PAUSE_MS";
};

// A message box of the program: no file dialog, no folder question, no plan.
inline HWND WaitForBox(const Program& program) {
    return program.WaitForTopWindow("#32770", [](HWND window) {
        return !GetDlgItem(window, gui::kFileNameBox) && !GetDlgItem(window, kFolderEdit) &&
               !GetDlgItem(window, kPlanList);
    });
}

// Gives the folder question a folder and presses OK; what the question held before, or
// "(no dialog)".
inline std::string AnswerFolder(const Program& program, const std::string& folder) {
    HWND dialog = program.WaitForDialogWith(kFolderEdit);
    if (!dialog) return "(no dialog)";
    const std::string before = gui::TextOf(GetDlgItem(dialog, kFolderEdit));
    EXPECT_TRUE(gui::SetItemText(dialog, kFolderEdit, folder));
    gui::PressOk(dialog);
    EXPECT_TRUE(gui::WaitUntil([&] { return !IsWindow(dialog); }));
    return before;
}

// The text of the box a job ends with, once it has been closed.
inline std::string JobEndText(const Workbench& program) {
    HWND box = WaitForBox(program);
    if (!box) return "(no box)";
    const std::string text = gui::MessageBoxText(box);
    EXPECT_TRUE(program.AnswerBox(box));
    return text;
}

// Members of every kind, and what extracting each gives: its file and its bytes.
struct JobArchive {
    Bytes picture = Bytes("\xFF\xD8", 2) + PatternBytes(3000, 7) + Bytes("\xFF\xD9", 2);
    struct Member {
        const char* stored;
        const char* file;
        Bytes bytes;
    };
    std::vector<Member> members = {{"a.txt", "a.txt", PatternBytes(5000, 1)},
                                   {"maps\\b.txt", "maps/b.txt", "bee"},
                                   {"gfx\\c.jaz", "gfx/c.jaz.jpg", picture},
                                   {"d.txt", "d.txt", "dee"}};

    void Save(const std::string& path) const {
        PaqWriter writer;
        for (const Member& m : members) {
            if (IsJaz(m.stored)) writer.AddImage(m.stored, m.bytes);
            else writer.Add(m.stored, m.bytes);
        }
        writer.Save(path);
    }
    static bool IsJaz(const std::string& name) { return name.size() > 4 && name.substr(name.size() - 4) == ".jaz"; }
};

// The files and folders a list of files makes, as ListTree gives them.
inline std::vector<std::string> TreeOf(std::vector<std::string> files) {
    std::vector<std::string> tree = files;
    for (const std::string& f : files) {
        for (size_t slash = f.find('/'); slash != std::string::npos; slash = f.find('/', slash + 1)) {
            tree.push_back(f.substr(0, slash + 1));
        }
    }
    std::sort(tree.begin(), tree.end());
    tree.erase(std::unique(tree.begin(), tree.end()), tree.end());
    return tree;
}



// An archive unpacked into FOLDER with FOLDER.manifest beside it, as the command line does.
inline void UnpackWithManifest(const std::string& archive, const std::string& folder) {
    CreateDirectoryA(folder.c_str(), nullptr);
    TManifestRecorder recorder(folder + ".manifest");
    TRunOptions run;
    run.observer = &recorder;
    TSilentSink sink;
    ExtractArchive(archive, folder, sink, run);
    recorder.Finish(archive, folder);
}

// Every file under a folder, with its bytes.
inline std::vector<std::pair<std::string, Bytes>> Contents(const std::string& folder) {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const std::string& f : ListTree(folder)) {
        if (f.back() != '/') files.emplace_back(f, ReadFileBytes(folder + "\\" + f));
    }
    return files;
}

// Chooses the archive to pack into in the save dialog, and says yes to replacing it.
inline void ChooseTarget(const Workbench& program, const std::string& path) {
    HWND dialog = program.WaitForTopWindow("#32770", [&](HWND window) {
        return GetDlgItem(window, gui::kFileNameBox) != nullptr;
    });
    ASSERT_NE(dialog, nullptr) << "no save dialog";
    gui::ChooseInDialog(dialog, path);
    HWND replace = WaitForBox(program);
    ASSERT_NE(replace, nullptr) << "no question about replacing " << path;
    gui::PressButton(replace, IDYES);
    ASSERT_TRUE(gui::WaitUntil([&] { return !IsWindow(replace) && !IsWindow(dialog); }));
}


}  // namespace
