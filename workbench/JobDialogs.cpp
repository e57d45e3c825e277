/*
 * Puts up three modal questions: a folder, a file name and the plan of a pack. Each public
 * function blocks until its dialog closes, hands the dialog pointers to the caller's own
 * variables, and returns true only when the user accepted. The two template dialogs get those
 * pointers through the LPARAM of WM_INITDIALOG; the folder one keeps its pointer in DWLP_USER for
 * later messages. The caller's string is written only on acceptance, so after a cancel it still
 * holds what was passed in.
 */
#include "workbench/JobDialogs.h"

#include <commdlg.h>
#include <shlobj.h>

#include <algorithm>

#include "platform/FileSystem.h"
#include "platform/win32/WinText.h"
#include "WorkbenchIds.h"

namespace {

// Borrowed pointers to AskFolder's arguments. They stay valid because DialogBoxParamW does not
// return before the dialog is gone.
struct TFolderQuestion {
    const std::wstring* title;
    const std::wstring* prompt;
    // Both the text shown at first and the place the answer goes; written on OK alone.
    std::wstring* folder;
};

// The buffer has one character more than the reported length, for the terminating null that
// GetWindowTextW writes. The second resize cuts the text to the characters really copied, since
// the reported length may be larger than the text.
std::wstring ItemText(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(item)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(item, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Takes off spaces and tabs at both ends, none inside. For two spaces, "C:\games" and one space,
// first is 2 and the last kept index is 9, so 9 - 2 + 1 = 8 characters remain. Text of blanks
// alone gives "", which OK treats as nothing typed.
std::wstring Trimmed(const std::wstring& text) {
    const size_t first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos) return L"";
    return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

// The folder Browse starts at: the one typed, or the nearest folder above it that is there
// (one to be made is often typed); none when no part of it is there.
std::wstring StartingFolder(std::wstring typed) {
    while (!typed.empty()) {
        const DWORD attributes = GetFileAttributesW(typed.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return typed;
        const size_t slash = typed.find_last_of(L"\\/");
        if (slash == std::wstring::npos) break;
        // The separator goes with the last part: "C:\games\new" becomes "C:\games", which is tried
        // next.
        typed.resize(slash);
        if (typed.size() == 2 && typed[1] == L':') typed += L'\\';  // "C:" is the drive's current folder
    }
    return L"";
}

// The shell passes BROWSEINFOW's lParam back as start, 0 when there is no folder to select. TRUE
// in the selection message says that start points to a path and not to an item list.
int CALLBACK BrowseStarted(HWND browser, UINT message, LPARAM, LPARAM start) {
    if (message == BFFM_INITIALIZED && start) {
        SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, start);
        // Once more when the dialog is up: the first browser a process opens may still be
        // filling its tree when it is initialised, and drop the first selection.
        PostMessageW(browser, BFFM_SETSELECTIONW, TRUE, start);
    }
    return 0;
}

void Browse(HWND dialog) {
    // This string must live until SHBrowseForFolderW returns: the callback sends its address, and
    // the posted message reads it later still.
    const std::wstring start = StartingFolder(Trimmed(ItemText(dialog, IDC_FOLDER_EDIT)));
    BROWSEINFOW info{};
    info.hwndOwner = dialog;
    info.lpszTitle = L"Choose a folder";
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    info.lpfn = BrowseStarted;
    info.lParam = start.empty() ? 0 : reinterpret_cast<LPARAM>(start.c_str());
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    if (!chosen) return;
    // SHGetPathFromIDListW takes no buffer size and expects room for MAX_PATH characters.
    wchar_t path[MAX_PATH] = L"";
    if (SHGetPathFromIDListW(chosen, path)) SetDlgItemTextW(dialog, IDC_FOLDER_EDIT, path);
    // The item list belongs to the caller and is freed whether or not it had a path. Without a
    // path the edit box keeps its text.
    CoTaskMemFree(chosen);
}

INT_PTR CALLBACK FolderProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has stored the pointer, as some messages come before it. Only code
    // that runs after that message may use it.
    auto* question = reinterpret_cast<TFolderQuestion*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG:
            question = reinterpret_cast<TFolderQuestion*>(lParam);
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            SetWindowTextW(dialog, question->title->c_str());
            SetDlgItemTextW(dialog, IDC_FOLDER_PROMPT, question->prompt->c_str());
            SetDlgItemTextW(dialog, IDC_FOLDER_EDIT, question->folder->c_str());
            // Selects the whole text, so typing replaces the folder offered.
            SendDlgItemMessageW(dialog, IDC_FOLDER_EDIT, EM_SETSEL, 0, -1);
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_FOLDER_BROWSE: Browse(dialog); return TRUE;
                case IDOK: {
                    const std::wstring folder = Trimmed(ItemText(dialog, IDC_FOLDER_EDIT));
                    // An empty answer keeps the dialog open, so AskFolder never returns true with
                    // an empty folder.
                    if (folder.empty()) {
                        MessageBoxW(dialog, L"Type a folder, or choose one with Browse.", question->title->c_str(),
                                    MB_OK | MB_ICONINFORMATION);
                        SetFocus(GetDlgItem(dialog, IDC_FOLDER_EDIT));
                        return TRUE;
                    }
                    *question->folder = folder;
                    EndDialog(dialog, IDOK);
                    return TRUE;
                }
                // Esc and the close box arrive here as well; the caller's folder is left alone.
                case IDCANCEL: EndDialog(dialog, IDCANCEL); return TRUE;
                default: return FALSE;
            }
        default: return FALSE;
    }
}

// Needs no stored pointer: the plan's texts are copied into the controls at the start, and later
// messages only close the dialog.
INT_PTR CALLBACK PlanProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            const auto* plan = reinterpret_cast<const TPackPlanText*>(lParam);
            SetDlgItemTextW(dialog, IDC_PLAN_SOURCE, WideFromUtf8(plan->source).c_str());
            SetDlgItemTextW(dialog, IDC_PLAN_SUMMARY, WideFromUtf8(plan->summary).c_str());
            SetDlgItemTextW(dialog, IDC_PLAN_LIST, WideFromUtf8(plan->list).c_str());
            SetDlgItemTextW(dialog, IDC_PLAN_TARGET, WideFromUtf8(plan->target).c_str());
            // With the focus on OK, Enter goes on with the pack at once.
            SetFocus(GetDlgItem(dialog, IDOK));
            return FALSE;  // the focus is set
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        default: return FALSE;
    }
}

}  // namespace

bool AskFolder(HWND owner, const std::wstring& title, const std::wstring& prompt, std::wstring& folder) {
    TFolderQuestion question{&title, &prompt, &folder};
    // A dialog that cannot be created gives -1 or 0, which the comparison with IDOK turns into
    // false, the same as Cancel.
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_FOLDER), owner, FolderProc,
                           reinterpret_cast<LPARAM>(&question)) == IDOK;
}

bool AskFileName(HWND owner, bool save, const std::wstring& title, const wchar_t* filter, std::wstring& path) {
    // Far longer than MAX_PATH, so long paths fit. It starts as all nulls, so the name copied in
    // below is always terminated.
    std::vector<wchar_t> file(32768, L'\0');
    std::wstring folder;
    // A path ending in a separator names only the folder to start in, and the name box stays
    // empty.
    if (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) {
        folder = path;
    } else {
        path.copy(file.data(), std::min(path.size(), file.size() - 1));
        // A file suggested with its folder opens in that folder, whatever folder was used last.
        const size_t slash = path.find_last_of(L"\\/");
        // A drive's root keeps its separator: "C:\set1.paq" gives "C:\", while "C:\games\set1.paq"
        // gives "C:\games". A path whose only separator is its first character sets no folder.
        if (slash != std::wstring::npos && slash > 0) folder = path.substr(0, path[slash - 1] == L':' ? slash + 1 : slash);
    }
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrTitle = title.c_str();
    ofn.lpstrFilter = filter;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_ENABLESIZING |
                (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
    if (save) ofn.lpstrDefExt = L"paq";
    // Cancel and a failure of the dialog both end here, with path unchanged.
    if (!(save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn))) return false;
    path = file.data();
    return true;
}

bool ShowPackPlan(HWND owner, const TPackPlanText& plan) {
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PLAN), owner, PlanProc,
                           reinterpret_cast<LPARAM>(&plan)) == IDOK;
}
