// Changing the open archive from the window: Add Files (and files dropped on the list),
// Replace With (and a file dropped on a member's row), Delete, Rename in place (F2), Undo,
// and Save or Save As, which writes them all on the job that writes. Until then the changes
// wait in the edit session (EditSession.h): the list shows the rows as they will be, marked
// in the Kind column, deleted rows hidden behind a count in the status bar, and a "*" before
// the title.
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "paq/Wildcard.h"
#include "platform/Streams.h"
#include "platform/win32/WinText.h"
#include "workbench/EditSession.h"
#include "workbench/JobDialogs.h"
#include "workbench/JobWork.h"
#include "workbench/Jobs.h"
#include "workbench/WorkbenchModel.h"
#include "workbench/WorkbenchWindow.h"
#include "WorkbenchIds.h"

namespace {

constexpr wchar_t kArchiveFilter[] = L"Ravmoor paq archives (*.paq)\0*.paq\0All files (*.*)\0*.*\0";
constexpr wchar_t kAnyFileFilter[] = L"All files (*.*)\0*.*\0";

// A file dropped that is opened rather than added: an archive by its extension.
bool IsArchiveName(const std::wstring& path) {
    return path.size() >= 4 && CompareStringOrdinal(path.c_str() + path.size() - 4, 4, L".paq", 4, TRUE) == CSTR_EQUAL;
}

// A file's bytes read for the preview of the member it will become: a picture whole, the
// start of any other file (as much as a member's preview reads).
TMemberBytes ReadFileForPreview(const std::string& file, bool picture, const TStopFlag& stop) {
    TMemberBytes read;
    try {
        TFileStream in(file, TFileMode::fmOpenRead);
        const int64_t size = in.Size();
        const int64_t wanted = picture ? size : std::min<int64_t>(size, kPreviewTextBytes);
        read.bytes.resize(static_cast<size_t>(wanted));
        if (wanted > 0 && in.Read(read.bytes.data(), wanted) != wanted) {
            throw EReadError("Could not read all of " + file + ": it changed while it was read");
        }
    } catch (...) {
        read = TMemberBytes{};
        read.error = CurrentErrorMessage();
    }
    if (stop.load()) read.stopped = true;
    return read;
}

// The files picked in an open dialog that takes many: the folder, then each name, or one path.
std::vector<std::wstring> PickedFiles(const std::vector<wchar_t>& buffer) {
    std::vector<std::wstring> parts;
    for (const wchar_t* at = buffer.data(); *at; at += wcslen(at) + 1) parts.emplace_back(at);
    if (parts.size() <= 1) return parts;
    std::vector<std::wstring> files;
    std::wstring folder = parts[0];
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    for (size_t i = 1; i < parts.size(); ++i) files.push_back(folder + parts[i]);
    return files;
}

}  // namespace

// The archive was read: its rows are the session's, with nothing pending.
void TWorkbench::EditListed() {
    std::vector<TMemberRow> rows;
    rows.reserve(members.Count());
    for (size_t i = 0; i < members.Count(); ++i) rows.push_back(members.Row(i));
    edits.Reset(std::move(rows));
    editRows.resize(members.Count());
    std::iota(editRows.begin(), editRows.end(), size_t{0});
    renamingRow = -1;
}

long TWorkbench::EditRowOf(long index) const {
    if (index < 0 || static_cast<size_t>(index) >= editRows.size()) return -1;
    return static_cast<long>(editRows[static_cast<size_t>(index)]);
}

void TWorkbench::ShowEditTitle() {
    if (archive.empty()) return;
    SetWindowTextW(window, ((edits.Dirty() ? L"*" : L"") + ShownName(archive) + L" - " + kTitle).c_str());
}

std::wstring TWorkbench::PendingStatus() const {
    const std::string text = edits.PendingText();
    return text.empty() ? std::wstring() : L" \u2013 " + WideFromUtf8(text);
}

// Shows the rows as the session has them now, in the sort and through the filter the list
// had, with the given session rows selected and one focused (-1: none).
void TWorkbench::ShowEdits(const std::vector<size_t>& select, long focus) {
    const bool sorted = members.Sorted(), descending = members.Descending();
    const TColumn column = members.SortColumn();
    editRows = edits.Shown();
    std::vector<TMemberRow> rows;
    rows.reserve(editRows.size());
    for (size_t at : editRows) rows.push_back(edits.Rows()[at].row);
    ClearPreview();
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    members.Assign(std::move(rows));
    if (sorted) {
        members.SortBy(column);
        if (descending) members.SortBy(column);
    }
    try {
        members.SetFilter(Utf8FromWide(WindowText(filter)));
        badFilter.clear();
    } catch (const EBadPattern& error) {
        members.SetFilter("");
        badFilter = error.Message();
    }
    auto indexOf = [&](size_t at) -> long {
        const auto it = std::lower_bound(editRows.begin(), editRows.end(), at);
        return it != editRows.end() && *it == at ? static_cast<long>(it - editRows.begin()) : -1;
    };
    TSelection kept;
    for (size_t at : select) {
        if (const long index = indexOf(at); index >= 0) kept.selected.push_back(static_cast<size_t>(index));
    }
    kept.focus = focus >= 0 ? indexOf(static_cast<size_t>(focus)) : -1;
    Reselect(kept);
    ShowEditTitle();
    PreviewNow(false);
}

// A step taken (refused: "") is shown; a refused one is explained and nothing changes.
void TWorkbench::TakeStep(const std::string& refused, const std::vector<size_t>& select, long focus) {
    if (!refused.empty()) {
        ShowMessage(refused, MB_ICONWARNING);
        return;
    }
    ShowEdits(select, focus);
}

bool TWorkbench::ChangesPending(const wchar_t* what) {
    if (!edits.Dirty()) return false;
    const std::wstring text = std::wstring(L"Save or undo the changes first: ") + what +
                              L" works on the archive as it is saved.";
    MessageBoxW(window, text.c_str(), kTitle, MB_OK | MB_ICONINFORMATION);
    return true;
}

// Before the archive shown goes (the window closes, another is opened): true to go on now.
// Yes saves first and goes on once saved; Cancel keeps everything as it was.
bool TWorkbench::AskToSave(TAfterSave then, const std::wstring& path) {
    if (!edits.Dirty() || archive.empty()) return true;
    const std::wstring question = WideFromUtf8(SaveQuestion(Utf8FromWide(ShownName(archive))));
    const int answer = MessageBoxW(window, question.c_str(), kTitle, MB_YESNOCANCEL | MB_ICONWARNING);
    if (answer == IDNO) return true;
    if (answer == IDYES) {
        afterSave = then;
        openAfterSave = path;
        Save(false);
    }
    return false;
}

bool TWorkbench::OnEditCommand(int id) {
    switch (id) {
        case IDM_ADD_FILES: ChooseFilesToAdd(); return true;
        case IDM_REPLACE: ReplaceWith(); return true;
        case IDM_DELETE: DeleteSelected(); return true;
        case IDM_RENAME: RenameFocused(); return true;
        case IDM_UNDO: UndoEdit(); return true;
        case IDM_SAVE: Save(false); return true;
        case IDM_SAVE_AS: Save(true); return true;
        default: return false;
    }
}

bool TWorkbench::OnEditNotify(NMHDR& header, LRESULT& result) {
    switch (header.code) {
        case LVN_KEYDOWN: {
            const WORD key = reinterpret_cast<NMLVKEYDOWN&>(header).wVKey;
            if (key == VK_DELETE) DeleteSelected();
            else if (key == VK_F2) RenameFocused();
            else return false;
            result = 0;
            return true;
        }
        case LVN_BEGINLABELEDITW: {
            const int place = reinterpret_cast<NMLVDISPINFOW&>(header).item.iItem;
            const bool can = !Busy() && !archive.empty() && place >= 0 && static_cast<size_t>(place) < members.ShownCount();
            renamingRow = can ? EditRowOf(static_cast<long>(members.ShownIndex(static_cast<size_t>(place)))) : -1;
            result = renamingRow >= 0 ? FALSE : TRUE;  // TRUE keeps the label from being edited
            return true;
        }
        case LVN_ENDLABELEDITW: {
            const LVITEMW& item = reinterpret_cast<NMLVDISPINFOW&>(header).item;
            if (item.pszText && renamingRow >= 0) {
                // Applied once the edit box has gone: a refusal shows a box of its own.
                renamedTo = item.pszText;
                PostMessageW(window, WM_APP_RENAMED, 0, 0);
            } else {
                renamingRow = -1;
            }
            result = FALSE;  // the list shows the session's name, whatever was typed
            return true;
        }
        default: return false;
    }
}

void TWorkbench::OnRenamed() {
    const long row = renamingRow;
    renamingRow = -1;
    if (row < 0 || static_cast<size_t>(row) >= edits.Rows().size()) return;
    const std::string refused = edits.Rename(static_cast<size_t>(row), Utf8FromWide(renamedTo));
    if (refused.empty()) {
        ShowEdits({static_cast<size_t>(row)}, row);
        return;
    }
    ShowMessage(refused, MB_ICONWARNING);
    // As Explorer does: the name typed, in place again, to be mended or given up (Esc).
    const auto it = std::find(editRows.begin(), editRows.end(), static_cast<size_t>(row));
    const long place = it == editRows.end() ? -1 : members.PlaceOf(static_cast<size_t>(it - editRows.begin()));
    if (place < 0) return;
    SetFocus(list);
    if (HWND edit = ListView_EditLabel(list, place)) {
        SetWindowTextW(edit, renamedTo.c_str());
        SendMessageW(edit, EM_SETSEL, 0, -1);
    }
}

bool TWorkbench::CancelLabelEdit() {
    if (!ListView_GetEditControl(list)) return false;
    ListView_CancelEditLabel(list);
    SetFocus(list);  // the keys go on to the list, as before the edit
    return true;
}

void TWorkbench::DecorateCell(int item, int column, std::wstring& text) const {
    if (!edits.Dirty() || item < 0 || static_cast<size_t>(item) >= members.ShownCount()) return;
    const long at = EditRowOf(static_cast<long>(members.ShownIndex(static_cast<size_t>(item))));
    if (at < 0) return;
    const TPendingRow& row = edits.Rows()[static_cast<size_t>(at)];
    if (column == static_cast<int>(TColumn::kKind)) {
        const std::string mark = PendingMark(row);
        if (!mark.empty()) text += L" (" + WideFromUtf8(mark) + L")";
    } else if (column == static_cast<int>(TColumn::kStored) && !row.file.empty() && row.row.info.image) {
        text = L"?";  // a picture's stored size is known once it is encoded
    }
}

// A preview of a row with a pending change: a file's content from the file, a renamed
// member's from the archive by its old name. False for any other row.
bool TWorkbench::AskEditedPreview(long index) {
    if (!edits.Dirty()) return false;
    const long at = EditRowOf(index);
    if (at < 0) return false;
    const TPendingRow& row = edits.Rows()[static_cast<size_t>(at)];
    if (row.file.empty() && !row.Renamed()) return false;
    const TMemberInfo shown = row.row.info, member = row.ArchiveMember();
    const std::string file = row.file, path = Utf8FromWide(archive);
    const SIZE room = preview.PictureRoom();
    TArchiveTurn* turn = &archiveTurn;
    HWND target = window;
    previewing.Ask(
        ++previewNumber,
        [shown, member, file, path, room, turn](const TStopFlag& stop) {
            return MakePreview(shown,
                               file.empty() ? ReadForPreview(path, member, stop, turn)
                                            : ReadFileForPreview(file, shown.image, stop),
                               room);
        },
        [target](unsigned number) { PostMessageW(target, WM_APP_PREVIEWED, number, 0); });
    return true;
}

// Files dropped from Explorer: an archive alone (or any file, with none open) is opened; on
// an open archive the files are added, or one dropped on a member's row replaces it.
void TWorkbench::DropFiles(HDROP drop) {
    std::vector<std::wstring> files;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        std::wstring path(DragQueryFileW(drop, i, nullptr, 0), L'\0');
        DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size() + 1));
        files.push_back(std::move(path));
    }
    POINT at{};
    const bool placed = DragQueryPoint(drop, &at) != FALSE;
    DragFinish(drop);
    if (Busy() || files.empty()) return;  // the archive stays while a job works on it
    if (IsDraggedOut(files[0])) return;  // members dragged out and dropped back here
    if (archive.empty() || (files.size() == 1 && IsArchiveName(files[0]))) {
        if (AskToSave(TAfterSave::kOpen, files[0])) Open(files[0]);
        return;
    }
    if (placed && files.size() == 1) {
        MapWindowPoints(window, list, &at, 1);
        LVHITTESTINFO hit{};
        hit.pt = at;
        const int place = ListView_HitTest(list, &hit);
        if (place >= 0 && (hit.flags & LVHT_ONITEM) && static_cast<size_t>(place) < members.ShownCount()) {
            const long row = EditRowOf(static_cast<long>(members.ShownIndex(static_cast<size_t>(place))));
            if (row >= 0) {
                TakeStep(edits.Replace(static_cast<size_t>(row), Utf8FromWide(files[0])), {static_cast<size_t>(row)}, row);
                return;
            }
        }
    }
    AddFiles(files);
}

void TWorkbench::AddFiles(const std::vector<std::wstring>& files) {
    if (Busy() || archive.empty()) return;
    std::vector<std::string> paths;
    for (const std::wstring& file : files) paths.push_back(Utf8FromWide(FullPath(file)));
    const std::string refused = edits.Add(paths);
    // The rows the files went to, selected.
    std::vector<size_t> added;
    long focus = -1;
    if (refused.empty()) {
        for (size_t at : edits.Shown()) {
            if (std::find(paths.begin(), paths.end(), edits.Rows()[at].file) != paths.end()) added.push_back(at);
        }
        if (!added.empty()) focus = static_cast<long>(added.back());
    }
    TakeStep(refused, added, focus);
}

void TWorkbench::ChooseFilesToAdd() {
    if (Busy() || archive.empty()) return;
    std::vector<wchar_t> buffer(65536, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = window;
    ofn.lpstrTitle = L"Add Files";
    ofn.lpstrFilter = kAnyFileFilter;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_ALLOWMULTISELECT |
                OFN_ENABLESIZING;
    if (GetOpenFileNameW(&ofn)) AddFiles(PickedFiles(buffer));
}

void TWorkbench::ReplaceWith() {
    if (Busy() || archive.empty()) return;
    const std::vector<size_t> places = SelectedPlaces();
    if (places.size() != 1) {
        MessageBoxW(window, L"Select the one member to replace first.", kTitle, MB_OK | MB_ICONINFORMATION);
        return;
    }
    const long row = EditRowOf(static_cast<long>(members.ShownIndex(places[0])));
    if (row < 0) return;
    std::wstring file;
    const std::wstring title = L"Replace " + WideFromUtf8(edits.Rows()[static_cast<size_t>(row)].row.name) + L" With";
    if (!AskFileName(window, false, title, kAnyFileFilter, file)) return;
    TakeStep(edits.Replace(static_cast<size_t>(row), Utf8FromWide(FullPath(file))), {static_cast<size_t>(row)}, row);
}

void TWorkbench::DeleteSelected() {
    if (Busy() || archive.empty()) return;
    const std::vector<size_t> places = SelectedPlaces();
    if (places.empty()) return;
    std::vector<size_t> rows;
    for (size_t place : places) {
        if (const long row = EditRowOf(static_cast<long>(members.ShownIndex(place))); row >= 0) {
            rows.push_back(static_cast<size_t>(row));
        }
    }
    const std::string refused = edits.Delete(rows);
    if (!refused.empty()) {
        ShowMessage(refused, MB_ICONWARNING);
        return;
    }
    ShowEdits({}, -1);
    // As Explorer does: the row that took the first one's place is selected and focused.
    const int count = static_cast<int>(members.ShownCount());
    if (count > 0) {
        const int place = std::min(static_cast<int>(places[0]), count - 1);
        ListView_SetItemState(list, place, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        ListView_EnsureVisible(list, place, FALSE);
    }
}

void TWorkbench::RenameFocused() {
    if (Busy() || archive.empty()) return;
    int place = ListView_GetNextItem(list, -1, LVNI_FOCUSED);
    if (place < 0 || !ListView_GetItemState(list, place, LVIS_SELECTED)) place = ListView_GetNextItem(list, -1, LVNI_SELECTED);
    if (place < 0) return;
    SetFocus(list);
    ListView_EditLabel(list, place);
}

void TWorkbench::UndoEdit() {
    // In a box being typed in, Ctrl+Z takes back the typing.
    HWND focus = GetFocus();
    if (focus && (focus == filter || focus == ListView_GetEditControl(list))) {
        SendMessageW(focus, EM_UNDO, 0, 0);
        return;
    }
    if (Busy() || !edits.Dirty()) return;
    std::vector<size_t> kept;
    for (size_t place : SelectedPlaces()) {
        if (const long row = EditRowOf(static_cast<long>(members.ShownIndex(place))); row >= 0) kept.push_back(static_cast<size_t>(row));
    }
    edits.Undo();
    kept.erase(std::remove_if(kept.begin(), kept.end(), [&](size_t row) { return row >= edits.Rows().size(); }), kept.end());
    ShowEdits(kept, kept.empty() ? -1 : static_cast<long>(kept.front()));
}

void TWorkbench::InitEditMenu(HMENU menu) {
    const bool ready = !Busy() && !archive.empty();
    const UINT selected = ListView_GetSelectedCount(list);
    auto enable = [&](UINT id, bool on) { EnableMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED)); };
    if (GetMenuState(menu, IDM_UNDO, MF_BYCOMMAND) != static_cast<UINT>(-1)) {
        const std::string name = edits.UndoName();
        const std::wstring text = L"&Undo" + (name.empty() ? L"" : L" " + WideFromUtf8(name)) + L"\tCtrl+Z";
        ModifyMenuW(menu, IDM_UNDO, MF_BYCOMMAND | MF_STRING, IDM_UNDO, text.c_str());
    }
    enable(IDM_UNDO, ready && edits.Dirty());
    enable(IDM_ADD_FILES, ready);
    enable(IDM_REPLACE, ready && selected == 1);
    enable(IDM_DELETE, ready && selected > 0);
    enable(IDM_RENAME, ready && selected > 0);
    enable(IDM_SAVE, ready && edits.Dirty());
    enable(IDM_SAVE_AS, ready);
    if (edits.Dirty()) {
        // They read the archive as it is saved: the changes come first.
        for (UINT id : {IDM_EXTRACT, IDM_EXTRACT_ALL, IDM_PACK_BACK}) enable(id, false);
    }
}

// Writes the changes over the archive or, Save As, into another file; the archive is changed
// only once the whole of its new content is written.
void TWorkbench::Save(bool as) {
    if (Busy() || archive.empty()) return;
    TEditOptions options;
    options.archive = Utf8FromWide(archive);
    if (as) {
        std::wstring target = archive;
        if (!AskFileName(window, true, L"Save As", kArchiveFilter, target)) return;
        target = FullPath(target);
        if (!SamePath(target, archive)) options.output = Utf8FromWide(target);
    } else if (!edits.Dirty()) {
        return;
    }
    options.edits = edits.Edits();
    saveTarget = options.output.empty() ? options.archive : options.output;
    StartJob(TJobKind::kSave, edits.Touched(), 0, SaveWork(std::move(options), PauseForTests));
}

void TWorkbench::SaveEnded(const TJobEnd& end) {
    const TAfterSave then = afterSave;
    afterSave = TAfterSave::kNothing;
    const std::string failure = SaveEndText(end, Utf8FromWide(ShownName(archive)));
    if (!failure.empty()) {
        ShowMessage(failure, end.failed ? MB_ICONERROR : MB_ICONINFORMATION);
        return;
    }
    // Saved: nothing is pending any more, and the list is read again from what was written.
    std::vector<TMemberRow> rows;
    for (size_t at : edits.Shown()) rows.push_back(edits.Rows()[at].row);
    edits.Reset(std::move(rows));
    ShowEdits({}, -1);
    if (then == TAfterSave::kClose) {
        SavePlacement();
        DestroyWindow(window);
        return;
    }
    if (then == TAfterSave::kOpen) {
        if (openAfterSave.empty()) ChooseArchive();
        else Open(openAfterSave);
        return;
    }
    Open(WideFromUtf8(saveTarget));
}
