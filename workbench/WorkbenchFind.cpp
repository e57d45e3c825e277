// Finding things in the workbench's window: the folder tree left of the list (choosing a folder
// narrows the list to it and the folders under it), the line the status bar gives when the
// filter shows nothing, and Find in Texts, a window of its own beside the main one that
// searches the texts on a job and lists the lines found; choosing one previews its member
// scrolled to that line with the match selected. What is found, and how, is MemberFind.h's
// and TextFind.h's.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/WinText.h"
#include "workbench/MemberFind.h"
#include "workbench/Jobs.h"
#include "workbench/Numbers.h"
#include "workbench/TextFind.h"

#include "workbench/WorkbenchWindow.h"

namespace {

// A member is previewed down to the line found within this many bytes of its start.
constexpr int64_t kFoundPreviewBytes = 16 << 20;
constexpr UINT_PTR kFindTimer = 1;      // the dialog's: the search's progress
constexpr UINT kFindTimerMs = 100;
// The results list's columns, in dialog units.
constexpr int kFoundColumnWidths[] = {120, 32, 236};
constexpr const wchar_t* kFoundColumnTitles[] = {L"Member", L"Line", L"Text"};

TWorkbench* BenchOfDialog(HWND dialog) {
    return reinterpret_cast<TWorkbench*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
}

// The dialog's parts follow its size: each moves with the right or bottom edge, or stretches
// with it, from where the template put it.
struct TAnchor {
    int id;
    bool moveX, moveY, growX, growY;
};
constexpr TAnchor kAnchors[] = {
    {IDC_FIND_QUERY, false, false, true, false}, {IDOK, true, false, false, false},
    {IDC_FIND_CANCEL, true, false, false, false}, {IDC_FIND_PROGRESS, false, false, true, false},
    {IDC_FIND_SUMMARY, false, false, true, false}, {IDC_FIND_RESULTS, false, false, true, true},
    {IDCANCEL, true, true, false, false},
};

struct TDialogPlaces {
    SIZE client{};
    RECT rects[std::size(kAnchors)]{};
};

void RememberPlaces(HWND dialog, TDialogPlaces& places) {
    RECT client{};
    GetClientRect(dialog, &client);
    places.client = {client.right, client.bottom};
    for (size_t i = 0; i < std::size(kAnchors); ++i) {
        GetWindowRect(GetDlgItem(dialog, kAnchors[i].id), &places.rects[i]);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&places.rects[i]), 2);
    }
}

void FollowSize(HWND dialog, const TDialogPlaces& places) {
    RECT client{};
    GetClientRect(dialog, &client);
    const int dx = client.right - places.client.cx, dy = client.bottom - places.client.cy;
    for (size_t i = 0; i < std::size(kAnchors); ++i) {
        const TAnchor& a = kAnchors[i];
        RECT r = places.rects[i];
        if (a.moveX) OffsetRect(&r, dx, 0);
        if (a.moveY) OffsetRect(&r, 0, dy);
        if (a.growX) r.right = std::max(r.left, r.right + dx);
        if (a.growY) r.bottom = std::max(r.top, r.bottom + dy);
        MoveWindow(GetDlgItem(dialog, a.id), r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    }
    InvalidateRect(dialog, nullptr, TRUE);
}

TDialogPlaces g_findPlaces;  // one Find in Texts at a time

// Letters upper-cased for a search that ignores case, as the system cases them.
std::wstring Upper(std::wstring text) {
    if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

void SetSummary(HWND dialog, const std::wstring& text) { SetDlgItemTextW(dialog, IDC_FIND_SUMMARY, text.c_str()); }

INT_PTR CALLBACK FindProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
        HWND results = GetDlgItem(dialog, IDC_FIND_RESULTS);
        ListView_SetExtendedListViewStyle(results, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP);
        for (int column = 0; column < 3; ++column) {
            RECT width{0, 0, kFoundColumnWidths[column], 1};
            MapDialogRect(dialog, &width);
            LVCOLUMNW lvc{};
            lvc.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
            lvc.fmt = column == 1 ? LVCFMT_RIGHT : LVCFMT_LEFT;
            lvc.cx = width.right;
            lvc.pszText = const_cast<wchar_t*>(kFoundColumnTitles[column]);
            SendMessageW(results, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&lvc));
        }
        SendDlgItemMessageW(dialog, IDC_FIND_PROGRESS, PBM_SETRANGE32, 0, 1000);
        RememberPlaces(dialog, g_findPlaces);
        return TRUE;
    }
    TWorkbench* bench = BenchOfDialog(dialog);
    if (!bench) return FALSE;
    switch (message) {
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK: {
                    // Enter in the results shows the line chosen; anywhere else it searches.
                    HWND results = GetDlgItem(dialog, IDC_FIND_RESULTS);
                    const int chosen = ListView_GetNextItem(results, -1, LVNI_SELECTED);
                    if (GetFocus() == results && chosen >= 0) {
                        bench->ShowFoundRow(static_cast<size_t>(chosen));
                    } else {
                        bench->StartFind();
                    }
                    return TRUE;
                }
                case IDC_FIND_CANCEL: bench->finding.Cancel(); bench->ShowFindProgress(); return TRUE;
                case IDCANCEL: bench->CloseFind(); return TRUE;
                default: return FALSE;
            }
        case WM_TIMER:
            if (wParam == kFindTimer) bench->ShowFindProgress();
            return TRUE;
        case WM_SIZE: FollowSize(dialog, g_findPlaces); return TRUE;
        case WM_GETMINMAXINFO: {
            RECT least{0, 0, 260, 140};
            MapDialogRect(dialog, &least);
            reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = {least.right, least.bottom};
            return TRUE;
        }
        case WM_NOTIFY: {
            NMHDR& header = *reinterpret_cast<NMHDR*>(lParam);
            if (header.idFrom != IDC_FIND_RESULTS) return FALSE;
            if (header.code == LVN_GETDISPINFOW) {
                LVITEMW& item = reinterpret_cast<NMLVDISPINFOW&>(header).item;
                if (!(item.mask & LVIF_TEXT) || item.iItem < 0 ||
                    static_cast<size_t>(item.iItem) >= bench->foundRows.size()) {
                    return TRUE;
                }
                const TWorkbench::TFoundRow& row = bench->foundRows[static_cast<size_t>(item.iItem)];
                std::wstring text;
                if (item.iSubItem == 0) {
                    text = row.member < bench->members.Count() ? WideFromUtf8(bench->members.Row(row.member).name) : L"";
                } else if (item.iSubItem == 1) {
                    text = row.line ? std::to_wstring(row.line) : L"";
                } else {
                    text = row.text;
                }
                if (item.pszText && item.cchTextMax > 0) lstrcpynW(item.pszText, text.c_str(), item.cchTextMax);
            } else if (header.code == LVN_ITEMCHANGED) {
                // Choosing a line (a click, the arrow keys) shows it.
                const NMLISTVIEW& change = reinterpret_cast<NMLISTVIEW&>(header);
                if (change.iItem >= 0 && (change.uNewState & LVIS_SELECTED) && !(change.uOldState & LVIS_SELECTED)) {
                    bench->ShowFoundRow(static_cast<size_t>(change.iItem));
                }
            }
            return TRUE;
        }
        default: return FALSE;
    }
}

}  // namespace

// ---- the folder tree ----------------------------------------------------------------------

bool TWorkbench::CreateFolderTree() {
    folders = CreateWindowExW(WS_EX_CLIENTEDGE, WC_TREEVIEWW, L"",
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT |
                                  TVS_SHOWSELALWAYS | TVS_DISABLEDRAGDROP,
                              0, 0, 0, 0, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_FOLDER_TREE)),
                              GetModuleHandleW(nullptr), nullptr);
    return folders != nullptr;
}

// The tree as wide as it is meant to be where the list keeps its columns' width beside it,
// narrower down to its least width where it does not; none where the list would be left too
// narrow to use.
int TWorkbench::FolderTreeWidth(int width, int listWidth) const {
    const int spare = width - listWidth - Scale(kMargin);
    const int tree = std::max(Scale(kFolderTreeMinWidth), std::min(Scale(kFolderTreeWidth), spare));
    return width - tree - Scale(kMargin) >= Scale(kListMinWidth) ? tree : 0;
}

void TWorkbench::FindOnNewArchive() {
    ShowFolders();
    // Lines found in the archive shown before name other members.
    if (finding.Running()) finding.Stop();
    foundRows.clear();
    foundMember = -1;
    if (findDialog) {
        ListView_SetItemCountEx(GetDlgItem(findDialog, IDC_FIND_RESULTS), 0, 0);
        SendDlgItemMessageW(findDialog, IDC_FIND_PROGRESS, PBM_SETPOS, 0, 0);
        EnableWindow(GetDlgItem(findDialog, IDC_FIND_CANCEL), FALSE);
        SetSummary(findDialog, L"Texts of " + ShownName(archive) + L" (Windows-1252 or UTF-8), letter case aside.");
    }
}

// Fills the tree with the archive's folders, every level, each with the count of members in
// it and under it; the root (the archive, every member) chosen and open.
void TWorkbench::ShowFolders() {
    fillingFolders = true;
    SendMessageW(folders, WM_SETREDRAW, FALSE, 0);
    TreeView_DeleteAllItems(folders);
    const TFolderTree& tree = members.Folders();
    std::vector<HTREEITEM> items(tree.Count(), nullptr);
    for (size_t node = 0; node < tree.Count(); ++node) {
        const TFolderNode& folder = tree.Node(node);
        std::wstring label = node == 0 ? ShownName(archive) : WideFromUtf8(folder.name);
        label += L" (" + Grouped(folder.members) + L")";
        TVINSERTSTRUCTW insert{};
        insert.hParent = node == 0 ? TVI_ROOT : items[folder.parent];
        insert.hInsertAfter = TVI_LAST;
        insert.item.mask = TVIF_TEXT | TVIF_PARAM;
        insert.item.pszText = label.data();
        insert.item.lParam = static_cast<LPARAM>(node);
        items[node] = reinterpret_cast<HTREEITEM>(
            SendMessageW(folders, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
    }
    if (!items.empty() && items[0]) {
        TreeView_Expand(folders, items[0], TVE_EXPAND);
        TreeView_SelectItem(folders, items[0]);
    }
    SendMessageW(folders, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(folders, nullptr, TRUE);
    fillingFolders = false;
}

LRESULT TWorkbench::OnFolderNotify(NMHDR& header) {
    if (header.code != TVN_SELCHANGEDW || fillingFolders) return 0;
    const NMTREEVIEWW& change = reinterpret_cast<NMTREEVIEWW&>(header);
    if (!change.itemNew.hItem) return 0;
    const TSelection kept = CurrentSelection();
    members.SetFolder(static_cast<size_t>(change.itemNew.lParam));
    Reselect(kept);
    return 0;
}

// The status bar's line when the filter shows no member of an archive that has some.
std::string TWorkbench::NoMatchShown() const {
    if (members.Count() == 0 || members.ShownCount() > 0 || !members.Filter()) return "";
    const size_t folder = members.Folder();
    return NoMatchText(*members.Filter(), folder ? members.Folders().Node(folder).path : std::string());
}

// ---- Find in Texts ------------------------------------------------------------------------

void TWorkbench::OpenFindInTexts() {
    if (!findDialog) {
        findDialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_FIND_TEXTS), window, FindProc,
                                        reinterpret_cast<LPARAM>(this));
        if (!findDialog) return;
        SendDlgItemMessageW(findDialog, IDC_FIND_QUERY, WM_SETTEXT, 0,
                            reinterpret_cast<LPARAM>(WideFromUtf8(findQuery).c_str()));
        if (!archive.empty()) {
            SetSummary(findDialog, L"Texts of " + ShownName(archive) + L" (Windows-1252 or UTF-8), letter case aside.");
        }
        // Over the tree and the list, clear of the preview that shows the line chosen.
        RECT over{};
        GetWindowRect(IsWindowVisible(folders) ? folders : list, &over);
        SetWindowPos(findDialog, nullptr, over.left + Scale(12), over.top + Scale(12), 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        ShowWindow(findDialog, SW_SHOW);
    }
    SetActiveWindow(findDialog);
    HWND query = GetDlgItem(findDialog, IDC_FIND_QUERY);
    SetFocus(query);
    SendMessageW(query, EM_SETSEL, 0, -1);
}

void TWorkbench::StartFind() {
    if (!findDialog) return;
    const std::wstring typed = WindowText(GetDlgItem(findDialog, IDC_FIND_QUERY));
    if (archive.empty()) {
        SetSummary(findDialog, L"No archive open: open one to search its texts.");
        return;
    }
    if (typed.empty()) {
        SetSummary(findDialog, L"Type what to look for.");
        return;
    }
    findQuery = Utf8FromWide(typed);
    foundRows.clear();
    foundMember = -1;
    ListView_SetItemCountEx(GetDlgItem(findDialog, IDC_FIND_RESULTS), 0, 0);
    std::vector<TMemberRow> rows;
    rows.reserve(members.Count());
    for (size_t index = 0; index < members.Count(); ++index) rows.push_back(members.Row(index));
    HWND target = window;
    finding.Start(++findNumber, Utf8FromWide(archive), std::move(rows), findQuery, archiveTurn,
                  [target](unsigned number) { PostMessageW(target, WM_APP_FOUND, number, 0); }, PauseForTests);
    EnableWindow(GetDlgItem(findDialog, IDC_FIND_CANCEL), TRUE);
    SetTimer(findDialog, kFindTimer, kFindTimerMs, nullptr);
    ShowFindProgress();
}

void TWorkbench::ShowFindProgress() {
    if (!findDialog || !finding.Running()) return;
    const TJobProgress& p = finding.Progress();
    const uint64_t done = p.totalBytes ? p.bytes.load() : p.members.load();
    const uint64_t total = p.totalBytes ? p.totalBytes : p.totalMembers;
    SendDlgItemMessageW(findDialog, IDC_FIND_PROGRESS, PBM_SETPOS, total ? static_cast<WPARAM>(done * 1000 / total) : 0,
                        0);
    const std::wstring text =
        (finding.Cancelling() ? L"Cancelling... " : L"Searching the texts... ") + Grouped(p.members.load()) + L" of " +
        Grouped(p.totalMembers) + L" members looked at";
    SetSummary(findDialog, text);
}

void TWorkbench::OnFound(unsigned number) {
    std::unique_ptr<TTextFindResult> result = finding.Take(number);
    if (!result || number != findNumber || !findDialog) return;
    finding.Stop();  // it has ended: only its thread is waited for
    KillTimer(findDialog, kFindTimer);
    EnableWindow(GetDlgItem(findDialog, IDC_FIND_CANCEL), FALSE);
    SendDlgItemMessageW(findDialog, IDC_FIND_PROGRESS, PBM_SETPOS, result->stopped ? 0 : 1000, 0);
    foundRows.clear();
    for (const TFoundMember& member : result->found) {
        if (!member.error.empty()) {
            foundRows.push_back({member.member, 0, 0, L"cannot be read: " + WideFromUtf8(member.error)});
        }
        for (const TFoundLine& line : member.lines) {
            foundRows.push_back({member.member, line.line, line.offset, WideFromUtf8(line.text)});
        }
    }
    HWND results = GetDlgItem(findDialog, IDC_FIND_RESULTS);
    ListView_SetItemCountEx(results, static_cast<int>(foundRows.size()), 0);
    InvalidateRect(results, nullptr, TRUE);
    SetSummary(findDialog, WideFromUtf8(TextFindSummary(*result)));
}

// Shows a result's member in the list (the filter and the folder let go of it where they hide
// it) and previews it; once the preview is there, at the line found.
void TWorkbench::ShowFoundRow(size_t row) {
    if (row >= foundRows.size() || foundRows[row].member >= members.Count()) return;
    const size_t member = foundRows[row].member;
    if (members.PlaceOf(member) < 0) {
        SetWindowTextW(filter, L"");
        KillTimer(window, kFilterTimer);
        ApplyFilter();
        if (HTREEITEM root = TreeView_GetRoot(folders)) TreeView_SelectItem(folders, root);
    }
    const long place = members.PlaceOf(member);
    if (place < 0) return;
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetItemState(list, place, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_EnsureVisible(list, place, FALSE);
    foundMember = static_cast<long>(member);
    foundLine = foundRows[row].line;
    foundOffset = foundRows[row].offset;
    KillTimer(window, kPreviewTimer);
    AskPreview(static_cast<long>(member));
}

// Scrolls the previewed text to the line found and selects the match in it (the whole line
// where the preview shows the text otherwise than it was read, or not at all), once.
void TWorkbench::ShowFoundLine() {
    if (foundMember < 0) return;
    const bool ours = foundMember == previewIndex;
    const uint64_t line = foundLine;
    if (!ours) return;
    foundMember = -1;
    HWND text = preview.TextView();
    if (line == 0 || !IsWindowVisible(text)) return;
    const std::wstring shown = WindowText(text);
    // The view's lines end in CR LF; the line wanted starts after line - 1 of them.
    size_t start = 0;
    for (uint64_t n = 1; n < line; ++n) {
        const size_t end = shown.find(L"\r\n", start);
        if (end == std::wstring::npos) {
            if (findDialog) {
                SetSummary(findDialog, L"Line " + std::to_wstring(line) +
                                           L" lies past the part of the member the preview shows.");
            }
            return;
        }
        start = end + 2;
    }
    const size_t end = std::min(shown.find(L"\r\n", start), shown.size());
    const std::wstring query = Upper(WideFromUtf8(findQuery));
    const size_t at = query.empty() ? std::wstring::npos : Upper(shown.substr(start, end - start)).find(query);
    const size_t from = at == std::wstring::npos ? start : start + at;
    const size_t to = at == std::wstring::npos ? end : from + query.size();
    SendMessageW(text, EM_SETSEL, static_cast<WPARAM>(to), static_cast<LPARAM>(to));
    SendMessageW(text, EM_SCROLLCARET, 0, 0);
    SendMessageW(text, EM_SETSEL, static_cast<WPARAM>(from), static_cast<LPARAM>(to));
    SendMessageW(text, EM_SCROLLCARET, 0, 0);
}

// The bytes of a member read for its preview: enough to show the line found further down than
// a preview's usual part, up to a bound.
int64_t TWorkbench::PreviewBytes(long index) const {
    if (index != foundMember) return kPreviewTextBytes;
    const int64_t wanted = static_cast<int64_t>(foundOffset) + kPreviewTextBytes / 4;
    return std::max(kPreviewTextBytes, std::min(wanted, kFoundPreviewBytes));
}

void TWorkbench::CloseFind() {
    finding.Stop();
    if (findDialog) {
        HWND dialog = findDialog;
        findDialog = nullptr;
        KillTimer(dialog, kFindTimer);
        DestroyWindow(dialog);
    }
}

// The dialog's keys (Tab, Enter, Escape) are its own while it is open.
bool TWorkbench::FindDialogMessage(MSG& msg) {
    if (!findDialog || (msg.hwnd != findDialog && !IsChild(findDialog, msg.hwnd))) return false;
    return IsDialogMessageW(findDialog, &msg) != FALSE;
}
