// The workbench's everyday habits: the splitter between the list and the preview, the sort,
// the split and the recent archives kept between runs, the list's right-click menu, a member
// opened in its usual program from a temporary copy, the picture's zoom, and About.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "paq/MemberNames.h"
#include "platform/win32/WinText.h"
#include "workbench/Habits.h"
#include "workbench/JobSteps.h"
#include "workbench/JobWork.h"
#include "workbench/Jobs.h"
#include "workbench/Numbers.h"
#include "UnpackerVersion.h"
#include "WorkbenchIds.h"

#include "workbench/WorkbenchWindow.h"

namespace {

// The least room of each side of the split, at 96 dpi.
constexpr int kListLeast = 120, kPreviewLeastBeside = 160, kPreviewLeastUnder = 80;

// A DWORD value of the settings' key; fallback when it is not there.
DWORD ReadNumber(HKEY key, const wchar_t* name, DWORD fallback) {
    DWORD value = 0, type = 0, size = sizeof value;
    // The call is told there is room for four bytes, so a longer value fails and gives the
    // fallback. The type is checked as well, because four bytes of another kind would otherwise be
    // read as a number.
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD) {
        return fallback;
    }
    return value;
}

// Asks for the size first, then reads into a buffer made to fit. A value that is missing, of
// another type, or grown between the two calls comes back as an empty string, which LoadHabits
// skips.
std::wstring ReadText(HKEY key, const wchar_t* name) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return L"";
    // Registry strings need not end in a null, so there is room for one more character, already
    // zero: 10 stored bytes give 5 + 1 = 6 characters, offered to the second call as 12 bytes.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS) {
        return L"";
    }
    // Cuts at the first null, so that neither the stored terminator nor the spare character stays
    // in the string.
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

// Value names count from 1 while the list counts from 0: index 0 is Recent1.
std::wstring RecentValue(size_t index) { return L"Recent" + std::to_wstring(index + 1); }

// Removes a folder with all it holds; what cannot be removed (a file still open in its
// program) stays.
void RemoveFolder(const std::wstring& folder) {
    // Works depth first, since Windows removes a folder only when it is empty.
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // These two entries are the folder itself and its parent; following them would recurse
            // without end or climb out of the folder.
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveFolder(path);
            } else {
                // DeleteFileW refuses a read-only file, so the attributes are reset first.
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(search, &found));
        // The search holds the folder open, so it is closed before the folder is removed.
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

// ---- settings kept between runs -------------------------------------------------------------

void TWorkbench::LoadHabits() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        // A missing value reads as DWORD(-1) and becomes -1 as an int, which stands for "never
        // set" in both split fields.
        splitBeside = static_cast<int>(ReadNumber(key, L"SplitBeside", DWORD(-1)));
        splitUnder = static_cast<int>(ReadNumber(key, L"SplitUnder", DWORD(-1)));
        const DWORD column = ReadNumber(key, L"SortColumn", DWORD(-1));
        // The comparison is unsigned, so one test turns down both the missing value (0xFFFFFFFF)
        // and a number past the last column. Whatever passes is a valid TColumn for ApplyKeptSort
        // to cast.
        sortColumn = column < static_cast<DWORD>(kColumnCount) ? static_cast<int>(column) : -1;
        sortDescending = ReadNumber(key, L"SortDescending", 0) != 0;
        recent.clear();
        for (size_t i = 0; i < kRecentCount; ++i) {
            const std::wstring path = ReadText(key, RecentValue(i).c_str());
            // Gaps close up: with Recent2 missing, the path in Recent3 becomes the second entry.
            if (!path.empty()) recent.push_back(Utf8FromWide(path));
        }
        RegCloseKey(key);
    }
    ShowRecentMenu();
}

// Writes the whole state each time, including deletions, so the key matches the fields and
// LoadHabits reads back the same state.
void TWorkbench::SaveHabits() const {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return;  // nothing is kept; the window works as it is
    }
    auto number = [&](const wchar_t* name, int value) {
        // Negative means unset. The value is deleted so that the next LoadHabits falls back to -1
        // again.
        if (value < 0) {
            RegDeleteValueW(key, name);
            return;
        }
        const DWORD v = static_cast<DWORD>(value);
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    };
    number(L"SplitBeside", splitBeside);
    number(L"SplitUnder", splitUnder);
    number(L"SortColumn", sortColumn);
    number(L"SortDescending", sortDescending ? 1 : 0);
    for (size_t i = 0; i < kRecentCount; ++i) {
        if (i < recent.size()) {
            // The size is in bytes and includes the terminator: a path of 10 characters is written
            // as 22 bytes.
            const std::wstring path = WideFromUtf8(recent[i]);
            RegSetValueExW(key, RecentValue(i).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                           static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
        } else {
            // When the list is shorter than before, older entries beyond its end would otherwise
            // return on the next run.
            RegDeleteValueW(key, RecentValue(i).c_str());
        }
    }
    RegCloseKey(key);
}

// ---- commands -------------------------------------------------------------------------------

bool TWorkbench::OnHabitsCommand(int id) {
    // An id in the recent range counts as handled even when nothing is opened, because a job runs
    // or the list is shorter than the range. False is left for ids that belong to other commands.
    if (id >= IDM_RECENT_FIRST && id < IDM_RECENT_FIRST + static_cast<int>(kRecentCount)) {
        const size_t index = static_cast<size_t>(id - IDM_RECENT_FIRST);
        if (!Busy() && index < recent.size()) Open(WideFromUtf8(recent[index]));
        return true;
    }
    switch (id) {
        case IDM_OPEN_MEMBER: OpenMember(PreviewCandidate()); return true;
        case IDM_ZOOM: ToggleZoom(); return true;
        case IDM_ABOUT: ShowAbout(); return true;
        default: return false;
    }
}

void TWorkbench::OnHabitsMenu(HMENU menu) {
    CheckMenuItem(menu, IDM_ZOOM, MF_BYCOMMAND | (preview.ActualSize() ? MF_CHECKED : MF_UNCHECKED));
    for (size_t i = 0; i < recent.size(); ++i) {
        // Greyed under the same condition that makes OnHabitsCommand ignore the choice.
        EnableMenuItem(menu, IDM_RECENT_FIRST + static_cast<UINT>(i), MF_BYCOMMAND | (Busy() ? MF_GRAYED : MF_ENABLED));
    }
}

// The recent archives in the File menu, before Exit, under a separator of their own.
void TWorkbench::ShowRecentMenu() {
    HMENU file = GetSubMenu(GetMenu(window), 0);
    if (!file) return;
    // The old lines go first, so this can be called again without doubling them. All kRecentCount
    // ids are tried, since the list shown before may have been longer; deleting an absent id does
    // nothing.
    DeleteMenu(file, IDM_RECENT_SEPARATOR, MF_BYCOMMAND);
    for (UINT i = 0; i < kRecentCount; ++i) DeleteMenu(file, IDM_RECENT_FIRST + i, MF_BYCOMMAND);
    if (recent.empty()) return;
    // Without an Exit item the position stays at the end of the menu, and the lines are appended
    // there.
    int exitAt = GetMenuItemCount(file);
    for (int i = 0; i < GetMenuItemCount(file); ++i) {
        if (GetMenuItemID(file, i) == IDM_EXIT) exitAt = i;
    }
    // After the separator above Exit: the archives, then a separator of their own.
    const UINT at = static_cast<UINT>(exitAt);
    // Each insertion pushes Exit down by one. With Exit at 8 and two archives, they land at 8 and
    // 9, the separator at 10, and Exit ends at 11.
    for (size_t i = 0; i < recent.size(); ++i) {
        const std::wstring text = WideFromUtf8(RecentMenuText(i, recent[i]));
        InsertMenuW(file, at + static_cast<UINT>(i), MF_BYPOSITION | MF_STRING, IDM_RECENT_FIRST + i, text.c_str());
    }
    InsertMenuW(file, at + static_cast<UINT>(recent.size()), MF_BYPOSITION | MF_SEPARATOR, IDM_RECENT_SEPARATOR,
                nullptr);
}

// Menu and settings are brought up to date at once, so the list is kept even if the program ends
// abruptly later.
void TWorkbench::RememberRecent(const std::wstring& path) {
    recent = WithRecent(std::move(recent), Utf8FromWide(path));
    ShowRecentMenu();
    SaveHabits();
}

void TWorkbench::RememberSort() {
    // An unsorted list is kept as column -1, which SaveHabits stores by deleting the value.
    sortColumn = members.Sorted() ? static_cast<int>(members.SortColumn()) : -1;
    sortDescending = members.Sorted() && members.Descending();
    SaveHabits();
}

// A new archive is shown in the sort last chosen.
void TWorkbench::ApplyKeptSort() {
    if (sortColumn < 0) return;
    // There is no call that sets the direction: the code relies on a second SortBy with the same
    // column turning the order to descending.
    members.SortBy(static_cast<TColumn>(sortColumn));
    if (sortDescending) members.SortBy(static_cast<TColumn>(sortColumn));
}

// The filter was typed for the archive shown: another archive starts with every member shown.
void TWorkbench::ClearFilterFor(const std::wstring& newArchive) {
    // Opening the same archive again keeps the filter.
    if (!archive.empty() && SamePath(archive, newArchive)) return;
    SetWindowTextW(filter, L"");
    // Stopped after the text is cleared, so that a timer started in answer to that change is
    // stopped too.
    KillTimer(window, kFilterTimer);
}

void TWorkbench::ShowAbout() {
    const std::wstring text = WideFromUtf8(AboutText(RAV_VERSION_STRING, RAV_COPYRIGHT_STRING));
    MSGBOXPARAMSW box{};
    box.cbSize = sizeof box;
    box.hwndOwner = window;
    box.hInstance = GetModuleHandleW(nullptr);
    box.lpszText = text.c_str();
    box.lpszCaption = L"About Workbench";
    // MB_USERICON makes the box take lpszIcon from the module in hInstance, which a plain
    // MessageBoxW cannot do.
    box.dwStyle = MB_OK | MB_USERICON;
    box.lpszIcon = MAKEINTRESOURCEW(IDI_MAIN);
    MessageBoxIndirectW(&box);
}

void TWorkbench::ToggleZoom() {
    // The mode is switched before PictureNeedsRemaking is asked, so the answer is about the new
    // mode.
    preview.SetActualSize(!preview.ActualSize());
    // The picture shown is made again for its new room (its own size, or the pane's).
    if (previewIndex >= 0 && preview.PictureNeedsRemaking()) AskPreview(previewIndex);
}

// ---- the splitter ---------------------------------------------------------------------------

int TWorkbench::ListSideBeside(int natural, int width) const {
    // A split the user has dragged is kept at 96 dpi and scaled here; a negative one means none
    // was chosen, and the natural size, already in pixels, is used.
    const int wanted = splitBeside >= 0 ? Scale(splitBeside) : natural;
    return SplitPlace(wanted, width - Scale(kMargin), Scale(kListLeast), Scale(kPreviewLeastBeside));
}

int TWorkbench::ListSideUnder(int natural, int height) const {
    const int wanted = splitUnder >= 0 ? Scale(splitUnder) : natural;
    // The list's least height is half its least width: 60 at 96 dpi.
    return SplitPlace(wanted, height - Scale(kMargin), Scale(kListLeast) / 2, Scale(kPreviewLeastUnder));
}

bool TWorkbench::OnSetCursor() {
    POINT at{};
    GetCursorPos(&at);
    ScreenToClient(window, &at);
    // During a drag the sizing cursor stays even when the pointer has left the bar, which happens
    // once a side reaches its least room.
    if (!dragging && !PtInRect(&splitter, at)) return false;
    SetCursor(LoadCursor(nullptr, previewBeside ? IDC_SIZEWE : IDC_SIZENS));
    return true;
}

void TWorkbench::OnMouse(UINT message, int x, int y) {
    const POINT at{x, y};
    switch (message) {
        case WM_LBUTTONDOWN:
            if (!PtInRect(&splitter, at)) return;
            dragging = true;
            // Where within the bar it was caught. With its left edge at 300 and a press at 303 the
            // offset is 3, so a move to 353 puts the edge at 350 and the bar does not jump.
            dragOffset = previewBeside ? x - splitter.left : y - splitter.top;
            // With the capture, moves and the release arrive even when the pointer is outside the
            // window.
            SetCapture(window);
            return;
        case WM_MOUSEMOVE: {
            if (!dragging) return;
            RECT list{};
            GetWindowRect(this->list, &list);
            MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&list), 2);
            // The list's new side, kept at 96 dpi so that it holds at another dpi.
            const int side = previewBeside ? x - dragOffset - list.left : y - dragOffset - list.top;
            (previewBeside ? splitBeside : splitUnder) = MulDiv(std::max(0, side), 96, static_cast<int>(dpi));
            // A side of 450 pixels at 144 dpi was stored as 300. It is held at zero or more, as a
            // negative would mean unset, but not to the least rooms: ListSideBeside and
            // ListSideUnder apply those through SplitPlace.
            Layout();
            return;
        }
        case WM_LBUTTONUP:
        case WM_CAPTURECHANGED:
            if (!dragging) return;
            // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED back here at once; that
            // nested call then returns early and the settings are saved once. A capture lost to
            // another window ends the drag the same way.
            dragging = false;
            if (message == WM_LBUTTONUP) ReleaseCapture();
            SaveHabits();
            return;
        default: return;
    }
}

// ---- the list's right-click menu ------------------------------------------------------------

bool TWorkbench::OnContextMenu(HWND from, int x, int y) {
    if (from != list) return false;
    POINT at{x, y};
    // Windows sends -1, -1 when the menu is asked for by key rather than by mouse.
    if (x == -1 && y == -1) {
        // From the keyboard: at the focused row, else at the list's corner.
        RECT row{0, 0, 0, 0};
        const int focus = ListView_GetNextItem(list, -1, LVNI_FOCUSED);
        if (focus < 0 || !ListView_GetItemRect(list, focus, &row, LVIR_LABEL)) row = RECT{0, 0, 0, 0};
        at = {row.left + Scale(8), row.bottom};
        ClientToScreen(list, &at);
    }
    TListState state;
    state.archiveOpen = !archive.empty();
    state.busy = Busy();
    state.members = members.Count();
    state.shown = members.ShownCount();
    state.selected = static_cast<size_t>(ListView_GetSelectedCount(list));
    const std::vector<TMenuCommand> commands = ContextCommands(state);
    // Still reported as handled, though there is nothing to show.
    if (commands.empty()) return true;
    HMENU menu = CreatePopupMenu();
    for (const TMenuCommand& command : commands) {
        if (command.id == 0) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else {
            AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(command.id), WideFromUtf8(command.text).c_str());
        }
    }
    // Opening a member is what a double-click does: it is the menu's default.
    SetMenuDefaultItem(menu, IDM_OPEN_MEMBER, FALSE);
    TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_LEFTALIGN, at.x, at.y, 0, window, nullptr);
    // The choice reaches the window as an ordinary WM_COMMAND, so the menu itself is no longer
    // needed.
    DestroyMenu(menu);
    return true;
}

// ---- a member opened in its program ---------------------------------------------------------

// Extracts the member into this session's folder of copies (replacing an earlier copy) on the
// job that writes; once it is whole, the shell opens it as a double-click in Explorer would.
void TWorkbench::OpenMember(long index) {
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (Busy() || archive.empty() || index < 0 || static_cast<size_t>(index) >= members.Count()) return;
    // The folder's name is settled on the first opening and kept for the session; the process id
    // goes into making it.
    if (openCopies.empty()) {
        wchar_t temporary[MAX_PATH + 1] = L"";
        if (!GetTempPathW(MAX_PATH + 1, temporary)) {
            ShowError(L"%TEMP%", "There is no temporary folder to open the member from");
            return;
        }
        openCopies = OpenCopiesFolder(Utf8FromWide(temporary), GetCurrentProcessId());
    }
    // Done at each opening, since the folder may have been removed in the meantime.
    const std::string failure = MakeFolder(openCopies);
    if (!failure.empty()) {
        ShowError(WideFromUtf8(openCopies), failure);
        return;
    }
    TExtractRequest request = PlanExtract(members, {static_cast<size_t>(index)}, Utf8FromWide(archive), openCopies,
                                          [](const std::string&) { return false; });
    request.existingFiles = TExisting::kReplace;
    std::string name = MemberOutputName(members.Row(static_cast<size_t>(index)).info);
    // The path must be in Windows form for the shell: docs/a.txt becomes docs\a.txt under the
    // folder of copies.
    std::replace(name.begin(), name.end(), '/', '\\');
    openAfterJob = openCopies + "\\" + name;
    jobFolder = openCopies;
    // Read before the request is moved from: the order in which a call's arguments are evaluated
    // is not fixed.
    const uint64_t bytes = request.bytes;
    StartJob(TJobKind::kExtract, 1, bytes, ExtractWork(std::move(request), PauseForTests));
}

void TWorkbench::OpenEnded(const TJobEnd& end) {
    // Taken and cleared first, so that no way out of this method leaves a path behind for a later
    // job.
    const std::wstring path = WideFromUtf8(openAfterJob);
    openAfterJob.clear();
    // A cancel needs no message, but a failure is reported even when the job was cancelled as
    // well.
    if (end.cancelled && !end.failed) return;
    if (end.failed) {
        ShowMessage(ExtractEndText(end, FileNameOf(Utf8FromWide(archive)), jobFolder, UserNumbers()).text,
                    MB_ICONERROR);
        return;
    }
    const std::wstring folder = WideFromUtf8(openCopies);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(window, L"open", path.c_str(), nullptr, folder.c_str(), SW_SHOWNORMAL));
    // ShellExecuteW reports success as a value above 32; the rest are error codes.
    if (result <= 32) {
        const std::string why = result == SE_ERR_NOASSOC || result == SE_ERR_ASSOCINCOMPLETE
                                    ? "No program is set to open files of this kind; extract it and open it from there"
                                    : "Windows could not open it (error " + std::to_string(result) + ")";
        ShowError(path, why);
        return;
    }
    const std::wstring said = WideFromUtf8(OpenedText(FileNameOf(Utf8FromWide(path))));
    SendMessageW(status, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(said.c_str()));
}

void TWorkbench::RemoveOpenCopies() {
    // The check is essential: an empty name would make RemoveFolder search "\*", the root of the
    // current drive. It is empty until OpenMember has settled on a folder.
    if (!openCopies.empty()) RemoveFolder(WideFromUtf8(openCopies));
}
