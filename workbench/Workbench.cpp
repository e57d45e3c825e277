// Workbench.exe: a window that shows what a paq archive holds, previews a member, extracts the
// members picked and packs an unpacked folder back. One window procedure hands each message to
// a small On... handler. The archive, its rows and the jobs are the model's (WorkbenchModel.h):
// reading, previewing, extracting and packing go on its background jobs, whose ends the window
// posts itself as WM_APP messages; the only message loop is WinMain's (and the dialogs'). What
// Extract and Pack Back decide and the texts they show are JobSteps.h's; the window asks the
// questions and shows the answers.
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "extract/Extraction.h"
#include "paq/Wildcard.h"
#include "paq/EntryWalk.h"
#include "paq/MemberNames.h"
#include "platform/Errors.h"
#include "platform/win32/WinText.h"
#include "ui/AppRules.h"
#include "ui/WindowMetrics.h"
#include "workbench/JobDialogs.h"
#include "workbench/JobWork.h"
#include "workbench/Habits.h"
#include "workbench/Jobs.h"
#include "workbench/MemberList.h"
#include "workbench/MessageDialog.h"
#include "workbench/Numbers.h"
#include "workbench/Preview.h"
#include "workbench/WorkbenchModel.h"
#include "WorkbenchIds.h"

#include "workbench/WorkbenchWindow.h"

namespace {

// Null until WindowProc has stored the pointer on WM_NCCREATE; callers must allow for that.
TWorkbench* Bench(HWND window) { return reinterpret_cast<TWorkbench*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

}  // namespace

// Makes the child controls and then brings fonts, columns and kept settings to them. False makes
// WM_CREATE return -1, on which Windows destroys the window and CreateWindowExW in wWinMain
// returns null.
bool TWorkbench::OnCreate() {
    dpi = DpiOfWindow(window);
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    auto child = [&](DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
        // The children start with no size; Layout gives them their places. For a child window the
        // menu argument carries the control's id.
        return CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    };
    filterLabel = child(0, L"STATIC", L"Filter:", SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX, kFilterLabelId);
    filter = child(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, kFilterId);
    // LVS_OWNERDATA: the list stores no rows, only their count and state. It asks for each text
    // through LVN_GETDISPINFOW, so the model must always match the count set in Reselect.
    list = child(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                 WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS | LVS_EDITLABELS, kListId);
    status = child(0, STATUSCLASSNAMEW, L"", SBARS_SIZEGRIP, kStatusId);
    if (!filterLabel || !filter || !list || !status || !preview.Create(window, kPreviewId)) return false;
    if (!panel.Create(window, kJobLabelId, kJobBarId, kJobCancelId)) return false;
    if (!CreateFolderTree()) return false;
    SendMessageW(filter, EM_SETCUEBANNER, TRUE,
                 reinterpret_cast<LPARAM>(L"A word in the names, or a pattern: npc, *.txt, gfx\\*.jaz"));
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP);
    for (int column = 0; column < kColumnCount; ++column) {
        LVCOLUMNW lvc{};
        lvc.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        // Relies on the order of TColumn: kStored and the columns after it hold numbers and are
        // set right.
        lvc.fmt = column >= static_cast<int>(TColumn::kStored) ? LVCFMT_RIGHT : LVCFMT_LEFT;
        lvc.cx = Scale(kColumnWidths[column]);
        lvc.pszText = const_cast<wchar_t*>(kColumnTitles[column]);
        SendMessageW(list, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&lvc));
    }
    // Comes after every control is made, since it sends the font to all of them, and before
    // ShowTotals, which measures its texts in that font.
    SetFonts();
    if (!CreateThumbnails()) return false;
    DragAcceptFiles(window, TRUE);
    lastFocus = list;
    LoadHabits();
    ShowTotals();
    return true;
}

// Ends the background work before the window's own things go. The order counts: the reading and
// the writing job end before the thumbnail workers, and the timers are killed so that no tick
// arrives for a window half taken down.
void TWorkbench::OnDestroy() {
    reading.Stop();  // its result, if any, goes with the window
    CloseFind();
    writing.Cancel();
    writing.Finish();
    DestroyThumbnails();  // after the job: a worker may wait for its turn at the archive
    EndDragOut();
    KillTimer(window, kJobTimer);
    previewing.Quit();
    KillTimer(window, kFilterTimer);
    KillTimer(window, kPreviewTimer);
    KillTimer(window, kPreviewSizeTimer);
    if (font) DeleteObject(font);
    if (fixedFont) DeleteObject(fixedFont);
    // Cleared so that nothing later uses or deletes the handles a second time.
    font = fixedFont = nullptr;
    RemoveOpenCopies();
    // Makes GetMessageW in wWinMain return 0, which ends the program's loop.
    PostQuitMessage(0);
}

void TWorkbench::OnClose() {
    // A job under way is cancelled first (asked); the window goes once it has ended.
    if (Busy()) {
        // A second close while the cancelled job is still winding down asks nothing again;
        // OnJobEnded will destroy the window.
        if (closeAfterJob) return;
        const std::wstring question = WideFromUtf8(CloseQuestion(jobKind));
        if (MessageBoxW(window, question.c_str(), kTitle, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
        // Asked anew, because the message box runs its own message loop and the job may have ended
        // while the question stood. In that case the close goes on below at once.
        if (Busy()) {
            closeAfterJob = true;
            CancelJob();
            return;
        }
    }
    if (!AskToSave(TAfterSave::kClose, L"")) return;
    // Must come before DestroyWindow, as the place is read from the living window.
    SavePlacement();
    DestroyWindow(window);
}

void TWorkbench::SetFonts() {
    // The old fonts are kept until the controls have the new ones: WM_SETFONT does not hand a font
    // over, so a control would go on drawing with a deleted one.
    HFONT old = font;
    font = MakeMessageFont(dpi);
    for (HWND control : {filterLabel, filter, list, status, folders}) {
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
    panel.SetFont(font);
    // The hex view's fixed-pitch font, as high as the message font.
    HFONT oldFixed = fixedFont;
    LOGFONTW fixed{};
    GetObjectW(font, sizeof fixed, &fixed);
    // Width 0 lets the font mapper choose the width that goes with the height taken from the
    // message font.
    fixed.lfWidth = 0;
    fixed.lfWeight = FW_NORMAL;
    fixed.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    lstrcpynW(fixed.lfFaceName, L"Courier New", LF_FACESIZE);
    fixedFont = CreateFontIndirectW(&fixed);
    // The stock font stands in when none could be made. It is not stored in fixedFont, so it is
    // not passed to DeleteObject.
    preview.SetFonts(font, fixedFont ? fixedFont : static_cast<HFONT>(GetStockObject(ANSI_FIXED_FONT)));
    if (old) DeleteObject(old);
    if (oldFixed) DeleteObject(oldFixed);
}

// Places every child from the client area, the font and the dpi, and changes nothing but
// positions, the splitter and previewBeside. Call it again whenever one of its inputs changes,
// such as the job strip being shown or hidden.
void TWorkbench::Layout() {
    RECT client{};
    GetClientRect(window, &client);
    // Comes first because the bar's height is taken off the room for everything above it.
    SendMessageW(status, WM_SIZE, 0, 0);  // the status bar places itself at the bottom
    RECT bar{};
    GetWindowRect(status, &bar);
    const int statusHeight = bar.bottom - bar.top;

    // The filter row is as high as an edit box of the font, with room for its border.
    const int margin = Scale(kMargin);
    const int rowHeight = TextHeight(window, font) + 2 * GetSystemMetrics(SM_CYEDGE) + Scale(4);
    const int labelWidth = TextExtent(window, font, L"Filter:").cx + Scale(4);

    MoveWindow(filterLabel, margin, margin, labelWidth, rowHeight, TRUE);
    // A window narrower than the label and margins would give a negative width; it is held at 0.
    MoveWindow(filter, margin + labelWidth + Scale(4), margin,
               std::max(0, static_cast<int>(client.right) - 2 * margin - labelWidth - Scale(4)), rowHeight, TRUE);
    const int listTop = margin + rowHeight + margin;
    // A job's strip, while one runs, lies between the list (with the preview) and the status bar.
    const int jobHeight = panel.Shown() ? panel.Height(font, dpi) : 0;
    // One margin above the strip and one below it. With a strip 30 high and margins of 6, the list
    // and preview give up 42.
    const int jobSpace = panel.Shown() ? jobHeight + 2 * margin : 0;
    const int width = client.right,
              height = std::max(0, static_cast<int>(client.bottom) - listTop - statusHeight - jobSpace);
    // The preview pane beside the list where the window is wide enough, else under it; the
    // folder tree left of them both.
    int listWidth = GetSystemMetrics(SM_CXVSCROLL) + 2 * GetSystemMetrics(SM_CXEDGE);
    // The width at which the whole list shows without scrolling sideways. It decides both the
    // tree's width and whether the preview fits beside the list.
    for (int column = 0; column < kColumnCount; ++column) listWidth += ListView_GetColumnWidth(list, column);
    const int treeWidth = FolderTreeWidth(width, listWidth);
    ShowWindow(folders, treeWidth > 0 ? SW_SHOWNA : SW_HIDE);
    if (treeWidth > 0) MoveWindow(folders, 0, listTop, treeWidth, height, TRUE);
    const int left = treeWidth > 0 ? treeWidth + margin : 0, room = width - left;
    // Judged with the full list width, before ListSideBeside adjusts it. With room 1000, a list of
    // 600 and a margin of 6, the preview would get 394, and that is compared with its scaled
    // minimum.
    previewBeside = room - listWidth - margin >= Scale(kPreviewMinWidthBeside);
    if (previewBeside) {
        listWidth = ListSideBeside(listWidth, room);
        MoveWindow(list, left, listTop, listWidth, height, TRUE);
        MoveWindow(preview.Window(), left + listWidth + margin, listTop, room - listWidth - margin, height, TRUE);
        // The splitter is the bare strip between the two panes. No child covers it, so mouse
        // messages there come to this window.
        splitter = RECT{left + listWidth, listTop, left + listWidth + margin, listTop + height};
    } else {
        // The list is offered 11/20 of the height: 220 of 400.
        const int listHeight = ListSideUnder(height * 11 / 20, height);
        MoveWindow(list, left, listTop, room, listHeight, TRUE);
        MoveWindow(preview.Window(), left, listTop + listHeight + margin, room,
                   std::max(0, height - listHeight - margin), TRUE);
        splitter = RECT{left, listTop + listHeight, width, listTop + listHeight + margin};
    }
    if (panel.Shown()) panel.Place(0, listTop + height + margin, client.right, jobHeight, dpi);
    // Each layout restarts this timer, so dragging the border remakes the picture once, after the
    // drag pauses, and not at every step.
    if (preview.PictureNeedsRemaking()) SetTimer(window, kPreviewSizeTimer, kPreviewSizeDelayMs, nullptr);
    // The status bar's parts depend on its width, so they are worked out anew.
    ShowTotals();
}

void TWorkbench::OnSize() { Layout(); }

void TWorkbench::OnDpiChanged(UINT newDpi, const RECT& suggested) {
    // Kept for the ratio of the column widths, which the user may have changed: 120 at 96 dpi
    // becomes 180 at 144.
    const UINT oldDpi = dpi;
    dpi = newDpi;
    for (int column = 0; column < kColumnCount; ++column) {
        ListView_SetColumnWidth(list, column,
                                MulDiv(ListView_GetColumnWidth(list, column), static_cast<int>(newDpi),
                                       static_cast<int>(oldDpi)));
    }
    SetFonts();
    OnThumbnailsDpiChanged();
    SetWindowPos(window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    // Called outright, because WM_SIZE comes only if the suggested rectangle changes the size,
    // while fonts and margins have changed in any case.
    Layout();
}

void TWorkbench::OnGetMinMaxInfo(MINMAXINFO& info) {
    info.ptMinTrackSize.x = Scale(kMinWidth);
    info.ptMinTrackSize.y = Scale(kMinHeight);
}

// Sorts out who sent the command first: the filter box and the Cancel button are known by their
// handles, and what is left goes by id. An id goes to OnHabitsCommand first, then to the switch,
// and last to OnEditCommand.
void TWorkbench::OnCommand(int id, int code, HWND control) {
    if (control == filter) {
        // Each keystroke starts the wait again, so the filter is applied once typing pauses.
        if (code == EN_CHANGE) SetTimer(window, kFilterTimer, kFilterDelayMs, nullptr);
        return;
    }
    // Menu and accelerator commands carry no control handle; the first test keeps them from
    // matching a null Cancel button.
    if (control && control == panel.Cancel()) {
        if (code == BN_CLICKED) CancelJob();
        return;
    }
    if (OnHabitsCommand(id)) return;
    switch (id) {
        case IDM_OPEN:
            if (!Busy()) ChooseArchive();
            break;
        case IDM_EXTRACT: Extract(false); break;
        case IDM_EXTRACT_ALL: Extract(true); break;
        case IDM_PACK_BACK: PackBack(); break;
        case IDM_TEST: TestArchive(); break;
        case IDM_CANCEL_JOB:
            // A label being edited takes the command first; the job is cancelled only when there
            // was no such edit.
            if (!CancelLabelEdit()) CancelJob();
            break;
        case IDM_VIEW_DETAILS:
        case IDM_VIEW_THUMBNAILS: SetThumbnailView(id == IDM_VIEW_THUMBNAILS); break;
        // Posted, so that closing goes through OnClose with its questions, after this handler has
        // returned.
        case IDM_EXIT: PostMessageW(window, WM_CLOSE, 0, 0); break;
        case IDM_FIND_TEXTS: OpenFindInTexts(); break;
        case IDM_FIND:
            SetFocus(filter);
            SendMessageW(filter, EM_SETSEL, 0, -1);
            break;
        case IDM_SELECT_ALL:
            // With the focus in the filter the command means its text, not the members.
            if (GetFocus() == filter) {
                SendMessageW(filter, EM_SETSEL, 0, -1);
            } else {
                ListView_SetItemState(list, -1, LVIS_SELECTED, LVIS_SELECTED);
            }
            break;
        default: OnEditCommand(id); break;
    }
}

// Windows timers repeat. The filter and preview timers are meant as single delays and are killed
// here, while the job timer ticks on until OnJobEnded kills it.
void TWorkbench::OnTimer(UINT_PTR id) {
    if (id == kJobTimer) {
        ShowProgress();
        return;
    }
    if (id == kPreviewTimer || id == kPreviewSizeTimer) {
        KillTimer(window, id);
        if (id == kPreviewTimer) {
            // Checked again, since the preview may have been cleared or remade after the timer was
            // set.
            PreviewNow(false);
        } else if (previewIndex >= 0 && preview.PictureNeedsRemaking()) {
            AskPreview(previewIndex);
        }
        return;
    }
    if (id != kFilterTimer) return;
    KillTimer(window, kFilterTimer);
    ApplyFilter();
}

// The folder tree has its own handler. Of the list's messages OnEditNotify sees each one first,
// and what it takes does not reach the switch below.
LRESULT TWorkbench::OnNotify(NMHDR& header) {
    if (header.hwndFrom == folders) return OnFolderNotify(header);
    if (header.hwndFrom != list) return 0;
    if (LRESULT result = 0; OnEditNotify(header, result)) return result;
    switch (header.code) {
        case LVN_GETDISPINFOW: {
            LVITEMW& item = reinterpret_cast<NMLVDISPINFOW&>(header).item;
            if (ThumbnailItemInfo(item)) return 0;
            // Item numbers are places in the shown order, not archive indices. One outside that
            // range is left unanswered.
            if (!(item.mask & LVIF_TEXT) || item.iItem < 0 || static_cast<size_t>(item.iItem) >= members.ShownCount()) {
                return 0;
            }
            const TMemberRow& row = members.Shown(static_cast<size_t>(item.iItem));
            std::wstring text;
            switch (static_cast<TColumn>(item.iSubItem)) {
                case TColumn::kName: text = WideFromUtf8(row.name); break;
                case TColumn::kKind: text = row.info.image ? L"picture" : L"plain"; break;
                case TColumn::kStored: text = Grouped(row.info.length); break;
                // A negative size means unknown. It must be tested before the cast to unsigned,
                // which would turn -1 into an enormous number.
                case TColumn::kUnpacked: text = row.unpacked < 0 ? L"?" : Grouped(static_cast<uint64_t>(row.unpacked)); break;
            }
            DecorateCell(item.iItem, item.iSubItem, text);
            // The buffer belongs to the list; lstrcpynW cuts the text to fit and ends it with a
            // null.
            if (item.pszText && item.cchTextMax > 0) lstrcpynW(item.pszText, text.c_str(), item.cchTextMax);
            return 0;
        }
        case LVN_COLUMNCLICK: {
            const int column = reinterpret_cast<NMLISTVIEW&>(header).iSubItem;
            if (column < 0 || column >= kColumnCount) return 0;
            // Taken before sorting, because the list keeps its selection by place and the sort
            // moves members to other places.
            const TSelection kept = CurrentSelection();
            members.SortBy(static_cast<TColumn>(column));
            RememberSort();
            ShowSortMark();
            Reselect(kept);
            return 0;
        }
        case LVN_ITEMCHANGED:
        case LVN_ODSTATECHANGED:
            // Selecting many rows can send a notification for each. The flag lets one posted
            // message stand for the whole burst, so the totals are added up once;
            // OnSelectionChanged clears it.
            if (!selectionCountPosted) {
                selectionCountPosted = true;
                PostMessageW(window, WM_APP_SELECTION, 0, 0);
            }
            if (!previewPosted) {
                previewPosted = true;
                PostMessageW(window, WM_APP_PREVIEW_SOON, 0, 0);
            }
            return 0;
        case LVN_GETINFOTIPW: ThumbnailInfoTip(reinterpret_cast<NMLVGETINFOTIPW&>(header)); return 0;
        case NM_DBLCLK: {  // a member opened in its program
            const int place = reinterpret_cast<NMITEMACTIVATE&>(header).iItem;
            // A double click on empty space comes with place -1.
            if (place >= 0 && static_cast<size_t>(place) < members.ShownCount()) {
                OpenMember(static_cast<long>(members.ShownIndex(static_cast<size_t>(place))));
            }
            return 0;
        }
        case LVN_BEGINDRAG: OnBeginDrag(); return 0;
        case NM_RETURN:  // Enter: the focused member at once
            // The waiting preview is dropped, as Enter asks for one right now.
            KillTimer(window, kPreviewTimer);
            PreviewNow(true);
            return 0;
        default: return 0;
    }
}

void TWorkbench::OnDropFiles(HDROP drop) { DropFiles(drop); }

// Runs on the window's thread when a reading has ended. Until the failure test is passed nothing
// of the archive shown before is touched; after it, everything tied to that archive goes before
// the new rows come in.
void TWorkbench::OnListed(unsigned number) {
    std::unique_ptr<TListing> result = reading.Take(number);
    if (!result || result->stopped) return;
    if (result->failed) {
        // Also replaces the "Reading..." text that Open put in the status bar.
        ShowTotals();  // the archive shown before stays
        ShowError(WideFromUtf8(result->path), result->message);
        return;
    }
    // Called while `archive` still names the one shown before.
    ClearFilterFor(WideFromUtf8(result->path));
    archive = WideFromUtf8(result->path);
    RememberRecent(archive);
    // The preview and the thumbnails go by archive index, and the same index will mean another
    // member once the rows are replaced.
    ClearPreview();
    ForgetThumbnails();
    // Cleared before Assign. ApplyFilter below reads the selection, and places left from the old
    // list would be looked up among the new members.
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    members.Assign(std::move(result->rows));
    FindOnNewArchive();
    EditListed();
    ApplyKeptSort();
    ShowSortMark();
    SetWindowTextW(window, (ShownName(archive) + L" - " + kTitle).c_str());
    ApplyFilter();  // the pattern typed stays when the same archive is read again
    if (members.ShownCount() > 0) {
        // Focused but not selected, so the arrow keys start at the top while PreviewCandidate
        // still finds nothing to preview.
        ListView_SetItemState(list, 0, LVIS_FOCUSED, LVIS_FOCUSED);
        ListView_EnsureVisible(list, 0, FALSE);
    }
}

void TWorkbench::OnSelectionChanged() {
    // Cleared before the totals are read, so a change from here on posts a new message.
    selectionCountPosted = false;
    ShowTotals();
}

void TWorkbench::OnActivate(bool active) {
    if (!active) {
        // Remembered on leaving, so that coming back puts the keyboard where it was. A focus
        // outside this window's children is not kept.
        HWND focus = GetFocus();
        if (focus && IsChild(window, focus)) lastFocus = focus;
    } else {
        OnSetFocus();
    }
}

void TWorkbench::OnSetFocus() { SetFocus(lastFocus && IsWindow(lastFocus) ? lastFocus : list); }

// Returns at once: the reading goes on a background thread and its end arrives as WM_APP_LISTED.
// `archive` and the rows stay those of the old archive until OnListed replaces them.
void TWorkbench::Open(const std::wstring& given) {
    const std::wstring path = FullPath(given);
    const unsigned number = ++readingNumber;
    SendMessageW(status, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>((L"Reading " + ShownName(path) + L"...").c_str()));
    HWND target = window;
    // The callback holds a copy of the window handle and not `this`, so it touches no member from
    // the other thread.
    reading.Start(number, Utf8FromWide(path), archiveTurn,
                  [target](unsigned listed) { PostMessageW(target, WM_APP_LISTED, listed, 0); });
}

void TWorkbench::ChooseArchive() {
    if (!AskToSave(TAfterSave::kOpen, L"")) return;
    // Zeroed, since the dialog takes the buffer's text as the name to begin with. Its size leaves
    // room for paths far longer than MAX_PATH.
    std::vector<wchar_t> file(32768, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = window;
    // The filter must end with two nulls: the one written out and the literal's own.
    ofn.lpstrFilter = L"Ravmoor paq archives (*.paq)\0*.paq\0All files (*.*)\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrDefExt = L"paq";
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_ENABLESIZING;
    if (GetOpenFileNameW(&ofn)) Open(file.data());
}

void TWorkbench::ApplyFilter() {
    // Taken before the filter changes, while places still match the list on screen.
    const TSelection kept = CurrentSelection();
    try {
        members.SetFilter(Utf8FromWide(WindowText(filter)));
        badFilter.clear();
    } catch (const EBadPattern& error) {
        members.SetFilter("");  // a pattern that cannot be read hides nothing
        // ShowTotals shows this in place of the \"Shown\" totals until a pattern can be read
        // again.
        badFilter = error.Message();
    }
    Reselect(kept);
}

TSelection TWorkbench::CurrentSelection() const {
    TSelection kept;
    // Kept as archive indices, which sorting and filtering leave alone, where places would change
    // their meaning.
    for (size_t place : SelectedPlaces()) kept.selected.push_back(members.ShownIndex(place));
    const int focus = ListView_GetNextItem(list, -1, LVNI_FOCUSED);
    if (focus >= 0) kept.focus = static_cast<long>(members.ShownIndex(static_cast<size_t>(focus)));
    return kept;
}

// Shows the members in their new order, with the members kept selected where they are still
// shown, and the focus on the focused one where it is.
void TWorkbench::Reselect(const TSelection& kept) {
    // The list's states belong to places, so the old ones are wiped before the places get other
    // members.
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetItemCountEx(list, static_cast<int>(members.ShownCount()), LVSICF_NOSCROLL);
    // When every member was selected and all are shown, place -1 selects them in one call.
    // Otherwise 10,000 members would mean 10,000 calls.
    if (!kept.selected.empty() && kept.selected.size() == members.Count() && members.ShownCount() == members.Count()) {
        ListView_SetItemState(list, -1, LVIS_SELECTED, LVIS_SELECTED);
    } else {
        for (size_t index : kept.selected) {
            const long place = members.PlaceOf(index);
            // A place below 0 means the filter hides the member; it loses its selection.
            if (place >= 0) ListView_SetItemState(list, place, LVIS_SELECTED, LVIS_SELECTED);
        }
    }
    const long focusPlace = kept.focus >= 0 ? members.PlaceOf(static_cast<size_t>(kept.focus)) : -1;
    if (focusPlace >= 0) {
        ListView_SetItemState(list, focusPlace, LVIS_FOCUSED, LVIS_FOCUSED);
        ListView_EnsureVisible(list, focusPlace, FALSE);
    }
    // Even with an unchanged count the rows may hold other members, so the visible ones are drawn
    // anew.
    InvalidateRect(list, nullptr, FALSE);
    ShowTotals();
}

std::vector<size_t> TWorkbench::SelectedPlaces() const {
    std::vector<size_t> places;
    // Starts before the first item and goes on from the last one found, so the places come out in
    // ascending order.
    for (int place = ListView_GetNextItem(list, -1, LVNI_SELECTED); place >= 0;
         place = ListView_GetNextItem(list, place, LVNI_SELECTED)) {
        places.push_back(static_cast<size_t>(place));
    }
    return places;
}

void TWorkbench::ShowSortMark() {
    HWND header = ListView_GetHeader(list);
    for (int column = 0; column < kColumnCount; ++column) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        SendMessageW(header, HDM_GETITEMW, column, reinterpret_cast<LPARAM>(&item));
        // Only the two arrow bits change. The format is read first so that the column's alignment
        // survives being written back.
        item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
        if (members.Sorted() && static_cast<int>(members.SortColumn()) == column) {
            item.fmt |= members.Descending() ? HDF_SORTDOWN : HDF_SORTUP;
        }
        SendMessageW(header, HDM_SETITEMW, column, reinterpret_cast<LPARAM>(&item));
    }
}

// The status bar: all members, those shown and those selected, each part as wide as its text.
// Where the window is too narrow for all three, the unpacked sizes are left out.
void TWorkbench::ShowTotals() {
    RECT client{};
    GetClientRect(status, &client);
    const int room = client.right - GetSystemMetrics(SM_CXVSCROLL);  // the size grip's corner stays clear
    std::wstring texts[3];
    int edges[3];
    const TNumberText numbers = UserNumbers();
    // Tries the long texts first and stops if they fit. The short ones are used after that,
    // whether they fit or not.
    for (bool shortForm : {false, true}) {
        if (archive.empty()) {
            texts[0] = L"No archive open: File > Open, or drop one here";
        } else {
            const TTotals selected = members.TotalsAt(SelectedPlaces());
            texts[0] = WideFromUtf8(TotalsText(nullptr, members.AllTotals(), shortForm, numbers)) + PendingStatus();
            const std::string noMatch = NoMatchShown();
            // Three texts share this part: a bad pattern goes before the no-match text, and the
            // totals appear when there is neither.
            texts[1] = WideFromUtf8(!badFilter.empty() ? badFilter
                                    : !noMatch.empty() ? noMatch
                                                       : TotalsText("Shown", members.ShownTotals(), shortForm, numbers));
            texts[2] = WideFromUtf8(TotalsText("Selected", selected, shortForm, numbers));
        }
        int right = 0;
        for (int part = 0; part < 3; ++part) {
            // Each part is given by its right edge, so widths add up: texts of 200, 150 and 100
            // with 16 to spare each give 216, 382 and 498.
            right += TextExtent(status, font, texts[part]).cx + Scale(16);
            edges[part] = right;
        }
        if (right <= room) break;
    }
    edges[2] = -1;  // the last part to the end
    SendMessageW(status, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(edges));
    for (int part = 0; part < 3; ++part) {
        SendMessageW(status, SB_SETTEXTW, part, reinterpret_cast<LPARAM>(texts[part].c_str()));
    }
}

// The keyboard's stops in Tab order: the filter, the folder tree (when it is shown), the list, the
// preview's text or hex view when one is shown, and a running job's Cancel.
std::vector<HWND> TWorkbench::FocusStops() const {
    // The filter and the list are in every result, so it is not empty; FocusNext divides by its
    // size.
    std::vector<HWND> stops = {filter};
    if (IsWindowVisible(folders)) stops.push_back(folders);
    stops.push_back(list);
    if (HWND view = preview.FocusStop()) stops.push_back(view);
    if (panel.Shown() && IsWindowEnabled(panel.Cancel())) stops.push_back(panel.Cancel());
    return stops;
}

void TWorkbench::FocusNext(HWND from, bool backwards) {
    const std::vector<HWND> stops = FocusStops();
    const auto at = std::find(stops.begin(), stops.end(), from);
    // A window that is not a stop counts as the first one.
    const size_t here = at == stops.end() ? 0 : static_cast<size_t>(at - stops.begin());
    // Going back adds one less than the count, which keeps the sum from going below zero: from
    // stop 0 of 4, (0 + 3) % 4 = 3, the last.
    const size_t next = (here + (backwards ? stops.size() - 1 : 1)) % stops.size();
    SetFocus(stops[next]);
    if (GetFocus() == filter) SendMessageW(filter, EM_SETSEL, 0, -1);
}

void TWorkbench::ShowError(const std::wstring& path, const std::string& message) {
    const std::wstring text = path + L"\r\n\r\n" + WideFromUtf8(ErrorBoxText(message));
    ShowMessageBox(window, text, kTitle, MB_ICONERROR);
}

// A message box of the window's with a text of the model's.
void TWorkbench::ShowMessage(const std::string& text, UINT icon) {
    ShowMessageBox(window, WideFromUtf8(text), kTitle, icon);
}

// ---- extract and pack back ----------------------------------------------------------------

void TWorkbench::StartJob(TJobKind kind, uint64_t memberCount, uint64_t bytes, TWriteJob::TWork work) {
    // Starts a job on its worker thread and shows the strip. The job's end comes back as
    // WM_APP_JOB_ENDED, and OnJobEnded picks the follow-up by jobKind.
    jobKind = kind;
    HWND target = window;
    // An extraction reads the archive beside the preview; a pack (or its plan) has it alone.
    const bool reads = SharesTheArchive(kind);
    writing.Start(
        memberCount, bytes,
        [this, reads, work = std::move(work)](TJobEnd& end, const TStopFlag& stop, TJobProgress& progress) {
            // The whole work runs inside the archive's turn, so the job holds that turn until it
            // ends.
            auto run = [&] { work(end, stop, progress); };
            if (reads) archiveTurn.Shared(run);
            else archiveTurn.Alone(run);
        },
        [target] { PostMessageW(target, WM_APP_JOB_ENDED, 0, 0); });
    // Shown before Layout, which leaves room for the strip only when it is shown.
    panel.Show(true);
    Layout();
    ShowProgress();
    SetTimer(window, kJobTimer, kJobTimerMs, nullptr);
}

void TWorkbench::ShowProgress() {
    if (!panel.Shown()) return;
    const TJobProgress& p = writing.Progress();
    const std::wstring text = WideFromUtf8(ProgressText(jobKind, p, writing.Cancelling(), UserNumbers()));
    // The bar counts bytes when their total is known and members otherwise. PlanEnded starts a
    // pack with 0 bytes, so packing is measured in members.
    panel.Update(text, p.totalBytes ? p.bytes.load() : p.members.load(), p.totalBytes ? p.totalBytes : p.totalMembers);
}

void TWorkbench::CancelJob() {
    if (!Busy()) return;
    // Only asks: the job ends in its own time, and the strip stays until OnJobEnded. The button is
    // switched off to show that the request was taken.
    writing.Cancel();
    panel.SetCancelEnabled(false);
    ShowProgress();
}

void TWorkbench::OnInitMenu(HMENU menu) {
    const bool busy = Busy();
    // Found by command id and not by position, so one handler serves every menu that opens.
    auto enable = [&](UINT id, bool on) { EnableMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED)); };
    enable(IDM_OPEN, !busy);
    enable(IDM_EXTRACT, !busy && !archive.empty() && ListView_GetSelectedCount(list) > 0);
    enable(IDM_EXTRACT_ALL, !busy && !archive.empty() && members.Count() > 0);
    // Needs no open archive, unlike its neighbours: PackBack asks for a folder.
    enable(IDM_PACK_BACK, !busy);
    enable(IDM_TEST, !busy && !archive.empty());
    InitEditMenu(menu);
    OnHabitsMenu(menu);
}

void TWorkbench::OnJobEnded() {
    KillTimer(window, kJobTimer);
    // Collected before any follow-up, because PlanEnded may start the next job on the same
    // `writing`.
    std::unique_ptr<TJobEnd> end = writing.Finish();
    const TJobKind kind = jobKind;
    // Reset before the handlers below for the same reason: StartJob sets jobKind anew, and
    // clearing it afterwards would lose the new job's kind.
    jobKind = TJobKind::kNone;
    panel.Show(false);
    Layout();
    // The close that OnClose put off. No result is shown, since the user has already chosen to
    // leave.
    if (closeAfterJob) {
        SavePlacement();
        DestroyWindow(window);
        return;
    }
    if (!end) return;
    if (kind == TJobKind::kExtract) {
        ExtractEnded(*end);
    } else if (kind == TJobKind::kPlan) {
        PlanEnded(*end);
    } else if (kind == TJobKind::kPack) {
        PackEnded(*end);
    } else if (kind == TJobKind::kTest) {
        TestEnded(*end);
    } else if (kind == TJobKind::kSave) {
        SaveEnded(*end);
    }
}

void TWorkbench::Extract(bool all) {
    if (Busy() || archive.empty() || ChangesPending(L"extracting")) return;
    std::vector<size_t> selected;  // archive indices
    if (!all) {
        // The model works with archive indices, while the list gives places that depend on sorting
        // and filter.
        for (size_t place : SelectedPlaces()) selected.push_back(members.ShownIndex(place));
    }
    const std::vector<size_t> chosen = MembersToExtract(all, members.Count(), std::move(selected));
    if (chosen.empty()) {
        MessageBoxW(window, L"Select the members to extract first, or extract all of them (File > Extract All).",
                    kTitle, MB_OK | MB_ICONINFORMATION);
        return;
    }
    const std::string archiveText = Utf8FromWide(archive);
    const TNumberText numbers = UserNumbers();
    std::wstring folder = WideFromUtf8(ExtractFolderToOffer(archiveText));
    const std::string prompt = ExtractPrompt(all, chosen.size(), FileNameOf(archiveText), numbers);
    if (!AskFolder(window, L"Extract", WideFromUtf8(prompt), folder)) return;
    folder = FullPath(folder);
    lastFolder = Utf8FromWide(folder);

    // Files that are there already: the user says once what becomes of them.
    TFilesThere there(folder);
    std::vector<TFileInTheWay> inTheWay;
    // The callback does two things: it tells PlanExtract whether a file is there, and gathers
    // those files with their times for the question that follows.
    TExtractRequest request = PlanExtract(members, chosen, archiveText, lastFolder, [&](const std::string& name) {
        int64_t modified = 0;
        if (!there.Has(WideFromUtf8(name), &modified)) return false;
        inTheWay.push_back({name, modified});
        return true;
    });
    // Giving up here leaves the disk as it was, for the folder is made after this.
    if (request.existing > 0 && !AskAboutExisting(request, inTheWay)) return;
    // A folder that is not there yet is made, with the folders above it.
    const std::string failure = MakeFolder(request.folder);
    if (!failure.empty()) {
        ShowError(folder, failure);
        return;
    }
    jobFolder = request.folder;
    // Copied first: the request is moved in the same call, and the order in which arguments are
    // evaluated is not fixed.
    const uint64_t count = request.members, bytes = request.bytes;
    StartJob(TJobKind::kExtract, count, bytes, ExtractWork(std::move(request), PauseForTests));
}

void TWorkbench::ExtractEnded(const TJobEnd& end) {
    // An extraction that was begun to open a member has its own ending, without the usual summary.
    if (!openAfterJob.empty()) {
        OpenEnded(end);
        return;
    }
    ShowEndText(ExtractEndText(end, FileNameOf(Utf8FromWide(archive)), jobFolder, UserNumbers()));
}

void TWorkbench::PackBack() {
    if (Busy() || ChangesPending(L"packing back")) return;
    const std::string archiveText = Utf8FromWide(archive);
    std::wstring folder = WideFromUtf8(FolderToOffer(lastFolder, archiveText));
    if (!AskFolder(window, L"Pack Back", L"Pack back this unpacked folder:", folder)) return;
    folder = FullPath(folder);
    if (!IsFolder(folder)) {
        ShowError(folder, "No such folder");
        return;
    }
    const std::string folderText = Utf8FromWide(folder);
    lastFolder = folderText;
    // The manifest beside the folder when there is one; without it, the folder is packed
    // against the archive open (or FOLDER.paq beside it), and the plan says so.
    const std::string manifest = ManifestBeside(folderText);
    jobFolder = folderText;
    // A negative size means there is no such file; the manifest is then left empty.
    packManifest = FileSizeOf(WideFromUtf8(manifest)) < 0 ? std::string() : manifest;
    // Packing takes two jobs: this plan, with no totals known yet, and the pack itself, which
    // PlanEnded starts after the user has agreed.
    StartJob(TJobKind::kPlan, 0, 0,
             PlanWork(folderText, packManifest, OriginalCandidates(archiveText, folderText), PauseForTests));
}

void TWorkbench::PlanEnded(const TJobEnd& end) {
    if (end.failed) {
        ShowPackFailure(end);
        return;
    }
    if (end.cancelled) return;
    TPackPlanText plan = PlanText(end.members, end.packed);
    // Kept in the window, because the pack started below must use the very original that the plan
    // was made against.
    packOriginal = end.original;
    plan.source = PackSourceText(FileNameOf(jobFolder), FileNameOf(packManifest), FileNameOf(packOriginal));
    std::wstring target = WideFromUtf8(PackTargetDefault(jobFolder, packedFolder, packedTarget, packOriginal));
    // A size of 0 or more tells that the target exists, which the plan's line can then mention
    // before the user agrees.
    plan.target = PackTargetLine(Utf8FromWide(target), FileSizeOf(target) >= 0);
    if (!ShowPackPlan(window, plan)) return;

    if (!AskFileName(window, true, L"Pack Back Into", L"Ravmoor paq archives (*.paq)\0*.paq\0All files (*.*)\0*.*\0",
                     target)) {
        return;
    }
    target = FullPath(target);
    packTarget = Utf8FromWide(target);
    StartJob(TJobKind::kPack, plan.members, 0, PackWork(packTarget, jobFolder, packManifest, packOriginal, PauseForTests));
}

void TWorkbench::PackEnded(const TJobEnd& end) {
    if (end.failed) {
        ShowPackFailure(end);
        return;
    }
    const std::wstring target = WideFromUtf8(packTarget);
    const bool existed = FileSizeOf(target) >= 0;
    if (!end.cancelled) {
        // Remembered only for a finished pack, so that PackTargetDefault can take it into account
        // next time.
        packedFolder = jobFolder;
        packedTarget = packTarget;
    }
    // Packed over the archive shown: the list shows what it holds now.
    if (!end.cancelled && !archive.empty() && SamePath(archive, target)) Open(archive);
    ShowMessage(PackEndText(end, packTarget, existed, UserNumbers()), MB_ICONINFORMATION);
}

void TWorkbench::ShowPackFailure(const TJobEnd& end) { ShowMessage(PackFailureText(end, jobFolder), MB_ICONERROR); }

// ---- the preview --------------------------------------------------------------------------

// The member to preview: the focused one where it is selected, else the first selected one;
// -1 when none is selected.
long TWorkbench::PreviewCandidate() const {
    const int focus = ListView_GetNextItem(list, -1, LVNI_FOCUSED);
    int place = focus >= 0 && ListView_GetItemState(list, focus, LVIS_SELECTED) ? focus : -1;
    if (place < 0) place = ListView_GetNextItem(list, -1, LVNI_SELECTED);
    if (place < 0 || static_cast<size_t>(place) >= members.ShownCount()) return -1;
    return static_cast<long>(members.ShownIndex(static_cast<size_t>(place)));
}

void TWorkbench::OnPreviewSoon() {
    previewPosted = false;
    // Clicking about and ending on the member already shown asks for nothing.
    if (PreviewCandidate() == previewIndex) return;
    // A change after a quiet moment is shown at once; one in a burst waits for it to pause.
    if (GetTickCount() - previewAskedAt >= kPreviewDelayMs) {
        KillTimer(window, kPreviewTimer);
        PreviewNow(false);
    } else {
        // Setting the same timer again restarts it, so running through the list with an arrow key
        // held down asks for one preview, at the end.
        SetTimer(window, kPreviewTimer, kPreviewDelayMs, nullptr);
    }
}

// Asks for the preview of the member to preview (again: even when it is the one shown, as
// Enter does, reading it anew). The reading goes on a worker thread; only the newest
// request's result is shown.
void TWorkbench::PreviewNow(bool again) {
    long index = -1;
    if (again) {
        // Enter goes by the focus alone, where PreviewCandidate also wants the member selected.
        const int focus = ListView_GetNextItem(list, -1, LVNI_FOCUSED);
        if (focus >= 0 && static_cast<size_t>(focus) < members.ShownCount()) {
            index = static_cast<long>(members.ShownIndex(static_cast<size_t>(focus)));
        }
    } else {
        index = PreviewCandidate();
    }
    if (index == previewIndex && !again) return;
    if (index < 0) {
        // Nothing to show: the pane says so at once, and the next member is not held back.
        previewIndex = -1;
        // A result already posted carries the old number, and OnPreviewed will ignore it.
        ++previewNumber;
        previewing.Cancel();
        preview.Show(TPreview{});
        return;
    }
    AskPreview(index);
}

// Asks the worker for a member's preview, for the pane's room as it is now.
void TWorkbench::AskPreview(long index) {
    previewIndex = index;
    previewAskedAt = GetTickCount();
    if (AskEditedPreview(index)) return;
    // The member, path, room and limit are copied into the request, because the worker thread
    // reads them while this window may sort, filter or open something else.
    const TMemberInfo member = members.Row(static_cast<size_t>(index)).info;
    const std::string path = Utf8FromWide(archive);
    const SIZE room = preview.PictureRoom();
    const int64_t limit = PreviewBytes(index);
    TArchiveTurn* turn = &archiveTurn;
    HWND target = window;
    previewing.Ask(
        ++previewNumber,
        [member, path, room, turn, limit](const TStopFlag& stop) {
            return MakePreview(member, ReadForPreview(path, member, stop, turn, limit), room);
        },
        [target](unsigned number) { PostMessageW(target, WM_APP_PREVIEWED, number, 0); });
}

void TWorkbench::OnPreviewed(unsigned number) {
    // Results of overtaken requests may still be in the message queue; only the newest number is
    // shown.
    if (number != previewNumber) return;
    if (std::optional<TPreview> made = previewing.Take(number)) {
        preview.Show(std::move(*made));
        ShowFoundLine();
    }
}

void TWorkbench::ClearPreview() {
    previewing.Cancel();
    KillTimer(window, kPreviewTimer);
    KillTimer(window, kPreviewSizeTimer);
    // Even a preview finished just before the cancel is then out of date by its number.
    ++previewNumber;
    previewIndex = -1;
    preview.Show(TPreview{});
}

// ---- the window's place between runs --------------------------------------------------------

namespace {

// The registry holds unsigned values, but a place may be negative on a monitor left of the primary
// one. The casts keep the bits: -8 is stored as 4294967288 and read back as -8.
struct TPlacement {
    DWORD left, top, width, height, maximized;
};
// The registry values that hold it, in the order of its fields.
constexpr const wchar_t* kPlacementValues[] = {L"Left", L"Top", L"Width", L"Height", L"Maximized"};
// The dpi the size was saved at (none: 96), so that another dpi scales it.
constexpr wchar_t kPlacementDpi[] = L"Dpi";

}  // namespace

// Needs the window made, as it works on its placement and on the dpi OnCreate found. Any early
// return leaves the window where wWinMain put it.
void TWorkbench::LoadPlacement() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
    TPlacement saved{};
    DWORD* fields[] = {&saved.left, &saved.top, &saved.width, &saved.height, &saved.maximized};
    bool complete = true;
    for (int i = 0; i < 5; ++i) {
        DWORD type = 0, size = sizeof(DWORD);
        if (RegQueryValueExW(key, kPlacementValues[i], nullptr, &type, reinterpret_cast<BYTE*>(fields[i]), &size) !=
                ERROR_SUCCESS ||
            type != REG_DWORD) {
            // One missing value, or one of another type, drops the whole place: half of it would
            // mix old and default sizes.
            complete = false;
        }
    }
    DWORD savedDpi = 0, type = 0, size = sizeof savedDpi;
    if (RegQueryValueExW(key, kPlacementDpi, nullptr, &type, reinterpret_cast<BYTE*>(&savedDpi), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD) {
        savedDpi = 0;
    }
    RegCloseKey(key);
    if (!complete) return;
    RECT rect{static_cast<LONG>(saved.left), static_cast<LONG>(saved.top),
              static_cast<LONG>(saved.left) + static_cast<LONG>(saved.width),
              static_cast<LONG>(saved.top) + static_cast<LONG>(saved.height)};
    // A place on no monitor (one since taken away) is forgotten: the window opens where it would.
    HMONITOR monitor = MonitorFromRect(&rect, MONITOR_DEFAULTTONULL);
    if (rect.right <= rect.left || rect.bottom <= rect.top || !monitor) return;
    // Its size at this dpi, on the monitor's work area.
    MONITORINFO screen{};
    screen.cbSize = sizeof screen;
    if (GetMonitorInfoW(monitor, &screen)) {
        const RECT& w = screen.rcWork;
        const TBox at = PlaceAtDpi({rect.left, rect.top, rect.right, rect.bottom}, savedDpi, dpi,
                                   {w.left, w.top, w.right, w.bottom});
        rect = RECT{at.left, at.top, at.right, at.bottom};
    }
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    GetWindowPlacement(window, &placement);
    placement.rcNormalPosition = rect;
    // Hidden, so that setting the place does not show the window yet; wWinMain does that. Only a
    // maximized one is shown here, and wWinMain learns of it through IsZoomed.
    placement.showCmd = SW_HIDE;
    SetWindowPlacement(window, &placement);
    if (saved.maximized) ShowWindow(window, SW_MAXIMIZE);
}

void TWorkbench::SavePlacement() const {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (!GetWindowPlacement(window, &placement)) return;
    // The normal position is that of the restored window, even while it is maximized or minimized,
    // so the size to go back to is not lost.
    const RECT& r = placement.rcNormalPosition;
    const TPlacement saved{static_cast<DWORD>(r.left), static_cast<DWORD>(r.top), static_cast<DWORD>(r.right - r.left),
                           static_cast<DWORD>(r.bottom - r.top), placement.showCmd == SW_SHOWMAXIMIZED ? 1u : 0u};
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return;  // the place is not kept; nothing else depends on it
    }
    const DWORD values[] = {saved.left, saved.top, saved.width, saved.height, saved.maximized};
    for (int i = 0; i < 5; ++i) {
        RegSetValueExW(key, kPlacementValues[i], 0, REG_DWORD, reinterpret_cast<const BYTE*>(&values[i]), sizeof(DWORD));
    }
    const DWORD savedDpi = dpi;
    RegSetValueExW(key, kPlacementDpi, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&savedDpi), sizeof savedDpi);
    RegCloseKey(key);
}

// ---- the window procedure -----------------------------------------------------------------

namespace {

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* bench = static_cast<TWorkbench*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        // Set on this early message because OnCreate, which runs on the later WM_CREATE, already
        // makes its children with it.
        bench->window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(bench));
    }
    TWorkbench* bench = Bench(window);
    // A few messages, WM_GETMINMAXINFO among them, arrive before WM_NCCREATE and get the default
    // treatment.
    if (!bench) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
        case WM_CREATE: return bench->OnCreate() ? 0 : -1;
        case WM_DESTROY: bench->OnDestroy(); return 0;
        case WM_CLOSE: bench->OnClose(); return 0;
        case WM_SIZE: bench->OnSize(); return 0;
        case WM_DPICHANGED: bench->OnDpiChanged(HIWORD(wParam), *reinterpret_cast<RECT*>(lParam)); return 0;
        case WM_GETMINMAXINFO: bench->OnGetMinMaxInfo(*reinterpret_cast<MINMAXINFO*>(lParam)); return 0;
        case WM_COMMAND: bench->OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)); return 0;
        case WM_TIMER: bench->OnTimer(wParam); return 0;
        case WM_NOTIFY: return bench->OnNotify(*reinterpret_cast<NMHDR*>(lParam));
        case WM_DROPFILES: bench->OnDropFiles(reinterpret_cast<HDROP>(wParam)); return 0;
        case WM_ACTIVATE: bench->OnActivate(LOWORD(wParam) != WA_INACTIVE); return 0;
        case WM_SETFOCUS: bench->OnSetFocus(); return 0;
        case WM_APP_LISTED: bench->OnListed(static_cast<unsigned>(wParam)); return 0;
        case WM_APP_SELECTION: bench->OnSelectionChanged(); return 0;
        case WM_APP_JOB_ENDED: bench->OnJobEnded(); return 0;
        case WM_INITMENUPOPUP: bench->OnInitMenu(reinterpret_cast<HMENU>(wParam)); return 0;
        case WM_APP_PREVIEW_SOON: bench->OnPreviewSoon(); return 0;
        case WM_APP_PREVIEWED: bench->OnPreviewed(static_cast<unsigned>(wParam)); return 0;
        case WM_APP_FOUND: bench->OnFound(static_cast<unsigned>(wParam)); return 0;
        case WM_APP_RENAMED: bench->OnRenamed(); return 0;
        case WM_APP_THUMBNAILS_WANTED: bench->OnThumbnailsWanted(); return 0;
        case WM_APP_THUMBNAILS_MADE: bench->OnThumbnailsMade(); return 0;
        case WM_SETCURSOR:
            // Only the window's own bare client area is asked about; the cursor over children and
            // borders is left to the system.
            if (LOWORD(lParam) == HTCLIENT && reinterpret_cast<HWND>(wParam) == window && bench->OnSetCursor()) {
                return TRUE;
            }
            return DefWindowProcW(window, message, wParam, lParam);
        case WM_LBUTTONDOWN:
        case WM_MOUSEMOVE:
        case WM_LBUTTONUP:
        case WM_CAPTURECHANGED:
            // The casts to short keep the sign: with the mouse captured, a point left of the
            // window comes as 65531 and must read as -5. For WM_CAPTURECHANGED lParam is a window
            // handle, so the numbers are no position.
            bench->OnMouse(message, static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
            return 0;
        case WM_CONTEXTMENU:
            // The keyboard's menu key sends -1, -1 as the position, which the signed casts
            // preserve.
            if (bench->OnContextMenu(reinterpret_cast<HWND>(wParam), static_cast<short>(LOWORD(lParam)),
                                     static_cast<short>(HIWORD(lParam)))) {
                return 0;
            }
            return DefWindowProcW(window, message, wParam, lParam);
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS |
                                                              ICC_TREEVIEW_CLASSES};
    InitCommonControlsEx(&controls);

    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = WindowProc;
    cls.hInstance = instance;
    cls.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_MAIN));
    cls.hCursor = LoadCursor(nullptr, IDC_ARROW);
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    cls.lpszMenuName = MAKEINTRESOURCEW(IDR_MAINMENU);
    cls.lpszClassName = kClassName;
    if (!RegisterClassExW(&cls)) return 1;

    // The first time, the window opens centred on the primary monitor's work area, at most
    // nine tenths of it (at a high dpi the default size may be more than a small screen has).
    TWorkbench bench;
    const int dpi = static_cast<int>(DpiOfWindow(nullptr));
    // The whole screen stands in if the work area cannot be had.
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // On a work area 1366 wide the limit is 1366 * 9 / 10 = 1229.
    const int width = std::min(MulDiv(kDefaultWidth, dpi, 96), static_cast<int>(work.right - work.left) * 9 / 10);
    const int height = std::min(MulDiv(kDefaultHeight, dpi, 96), static_cast<int>(work.bottom - work.top) * 9 / 10);
    HWND window = CreateWindowExW(0, kClassName, kTitle, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                  work.left + (work.right - work.left - width) / 2,
                                  work.top + (work.bottom - work.top - height) / 2, width, height, nullptr, nullptr,
                                  instance, &bench);
    if (!window) {
        MessageBoxW(nullptr, L"The window could not be made.", kTitle, MB_OK | MB_ICONERROR);
        return 1;
    }
    bench.LoadPlacement();
    // A placement restored as maximized wins over the way the program was asked to show itself.
    ShowWindow(window, IsZoomed(window) ? SW_SHOWMAXIMIZED : showCommand);
    UpdateWindow(window);

    // An archive named on the command line ("Open with", a drop on the program's icon).
    int argc = 0;
    if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
        // The first argument is the program itself. Only one archive is opened, after the window
        // is visible, so its progress text can be seen.
        if (argc > 1) bench.Open(argv[1]);
        LocalFree(argv);
    }

    HACCEL keys = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDR_ACCELERATORS));
    MSG msg;
    // Ends on WM_QUIT, which gives 0, and also on an error, which gives -1 and would otherwise
    // loop for ever.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // The order matters: the find dialog takes its own keys first, then accelerators apply,
        // and last Tab moves the focus.
        if (bench.FindDialogMessage(msg)) continue;
        if (keys && TranslateAcceleratorW(window, keys, &msg)) continue;
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB) {
            const std::vector<HWND> stops = bench.FocusStops();
            // Tab is taken over only from a known stop; elsewhere the key goes on to the control
            // that has it.
            if (std::find(stops.begin(), stops.end(), msg.hwnd) != stops.end()) {
                bench.FocusNext(msg.hwnd, GetKeyState(VK_SHIFT) < 0);
                continue;
            }
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}
