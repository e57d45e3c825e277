// The window's part in keeping files safe and checking an archive: the question about files
// that are in an extraction's way, the Test command, and the box a job ends with when it has a
// list to show. What is asked and shown is SafeSteps.h's.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/FileTree.h"
#include "platform/win32/WinText.h"
#include "workbench/JobWork.h"
#include "workbench/Numbers.h"
#include "workbench/SafeSteps.h"
#include "WorkbenchIds.h"

#include "workbench/WorkbenchWindow.h"

namespace {

INT_PTR CALLBACK ExistingProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            const auto* question = reinterpret_cast<const TExistingQuestion*>(lParam);
            SetDlgItemTextW(dialog, IDC_EXISTING_TEXT, WideFromUtf8(question->text).c_str());
            SetDlgItemTextW(dialog, IDC_EXISTING_NEWER, WideFromUtf8(question->newerHeading).c_str());
            SetDlgItemTextW(dialog, IDC_EXISTING_LIST, WideFromUtf8(question->newerList).c_str());
            if (question->newerList.empty()) ShowWindow(GetDlgItem(dialog, IDC_EXISTING_LIST), SW_HIDE);
            // Enter takes the answer that loses nothing.
            SetFocus(GetDlgItem(dialog, IDC_EXISTING_SKIP));
            return FALSE;  // the focus is set
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK:  // Enter where no button has the focus: the default button
                case IDC_EXISTING_SKIP: EndDialog(dialog, IDC_EXISTING_SKIP); return TRUE;
                case IDC_EXISTING_REPLACE: EndDialog(dialog, IDC_EXISTING_REPLACE); return TRUE;
                case IDCANCEL: EndDialog(dialog, IDCANCEL); return TRUE;
                default: return FALSE;
            }
        default: return FALSE;
    }
}

INT_PTR CALLBACK ReportProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            const auto* shown = reinterpret_cast<const TEndText*>(lParam);
            SetWindowTextW(dialog, kTitle);
            SetDlgItemTextW(dialog, IDC_REPORT_TEXT, WideFromUtf8(shown->text).c_str());
            SetDlgItemTextW(dialog, IDC_REPORT_LIST, WideFromUtf8(shown->list).c_str());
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

// Asks what becomes of the files in the way of an extraction, and sets the request's answer;
// false when the user cancels.
bool TWorkbench::AskAboutExisting(TExtractRequest& request, const std::vector<TFileInTheWay>& inTheWay) {
    TFileStamp stamp;
    const int64_t archiveModified = GetFileStamp(request.archive, stamp) ? stamp.modified : 0;
    const bool edited = !packedFolder.empty() && SamePath(WideFromUtf8(request.folder), WideFromUtf8(packedFolder));
    const TExistingQuestion question = ExistingQuestion(inTheWay, request.folder, FileNameOf(request.archive),
                                                        archiveModified, edited, UserNumbers(), LocalTimeText);
    const INT_PTR answer = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_EXISTING), window,
                                           ExistingProc, reinterpret_cast<LPARAM>(&question));
    if (answer == IDC_EXISTING_REPLACE) {
        request.existingFiles = TExisting::kReplace;
        return true;
    }
    if (answer == IDC_EXISTING_SKIP) {
        request.existingFiles = TExisting::kSkip;
        return true;
    }
    return false;
}

void TWorkbench::TestArchive() {
    if (Busy() || archive.empty()) return;
    StartJob(TJobKind::kTest, members.Count(), 0, TestWork(Utf8FromWide(archive), PauseForTests));
}

void TWorkbench::TestEnded(const TJobEnd& end) {
    ShowEndText(TestEndText(end, FileNameOf(Utf8FromWide(archive)), UserNumbers()));
}

// A job's end: in a message box, or with its list of failures in a box that scrolls it.
void TWorkbench::ShowEndText(const TEndText& shown) {
    if (shown.list.empty()) {
        ShowMessage(shown.text, shown.failed ? MB_ICONERROR : MB_ICONINFORMATION);
        return;
    }
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_REPORT), window, ReportProc,
                    reinterpret_cast<LPARAM>(&shown));
}
