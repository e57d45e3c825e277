#include "workbench/MessageDialog.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>

#include "WorkbenchIds.h"

namespace {

struct TMessage {
    const std::wstring* text;
    const std::wstring* title;
    UINT icon;
};

// The rectangle a control takes in its dialog's client area.
RECT ItemRect(HWND dialog, int id) {
    RECT rect{};
    GetWindowRect(GetDlgItem(dialog, id), &rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// Lays the box out for its text: the text as wide as its longest line, between a width that
// reads well and three quarters of the monitor's work area (a longer line is wrapped), the
// icon at its left, OK centred under it; the box centred over its owner.
void Arrange(HWND dialog, const std::wstring& text) {
    HWND label = GetDlgItem(dialog, IDC_MESSAGE_TEXT);
    RECT units{7, 7, 180, 14};  // the margin, the margin, the least text width, the gap above OK
    MapDialogRect(dialog, &units);
    const int margin = units.left, least = units.right, gap = units.bottom;

    HMONITOR monitor = MonitorFromWindow(GetParent(dialog) ? GetParent(dialog) : dialog, MONITOR_DEFAULTTONEAREST);
    MONITORINFO screen{};
    screen.cbSize = sizeof screen;
    GetMonitorInfoW(monitor, &screen);
    const RECT work = screen.rcWork;

    const RECT iconRect = ItemRect(dialog, IDC_MESSAGE_ICON);
    const int iconSide = std::max(GetSystemMetrics(SM_CXICON), static_cast<int>(iconRect.right - iconRect.left));
    const int most = std::max(least, static_cast<int>(work.right - work.left) * 3 / 4 - iconSide - 3 * margin);

    HDC dc = GetDC(label);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
    RECT natural{0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), -1, &natural, DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
    const int width = std::min(most, std::max(least, static_cast<int>(natural.right) + 2));
    RECT wrapped{0, 0, width, 0};
    DrawTextW(dc, text.c_str(), -1, &wrapped, DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS | DT_WORDBREAK);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    const int height = std::max(static_cast<int>(wrapped.bottom), iconSide);

    const int textLeft = margin + iconSide + margin;
    MoveWindow(GetDlgItem(dialog, IDC_MESSAGE_ICON), margin, margin, iconSide, iconSide, FALSE);
    MoveWindow(label, textLeft, margin, width, height, FALSE);
    const RECT okRect = ItemRect(dialog, IDOK);
    const int okWidth = okRect.right - okRect.left, okHeight = okRect.bottom - okRect.top;
    const int clientWidth = textLeft + width + margin;
    const int okTop = margin + height + gap;
    MoveWindow(GetDlgItem(dialog, IDOK), (clientWidth - okWidth) / 2, okTop, okWidth, okHeight, FALSE);

    RECT frame{0, 0, clientWidth, okTop + okHeight + margin};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
    const int frameWidth = frame.right - frame.left, frameHeight = frame.bottom - frame.top;
    RECT over = work;
    if (HWND owner = GetParent(dialog)) GetWindowRect(owner, &over);
    int left = over.left + (over.right - over.left - frameWidth) / 2;
    int top = over.top + (over.bottom - over.top - frameHeight) / 2;
    left = std::max(static_cast<int>(work.left), std::min(left, static_cast<int>(work.right) - frameWidth));
    top = std::max(static_cast<int>(work.top), std::min(top, static_cast<int>(work.bottom) - frameHeight));
    SetWindowPos(dialog, nullptr, left, top, frameWidth, frameHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Puts the box on the clipboard as the system's message box does on Ctrl+C: its title, its
// text and its button between dashed lines.
void CopyBox(HWND dialog, const TMessage& shown) {
    const std::wstring line = L"---------------------------\r\n";
    const std::wstring copy = line + *shown.title + L"\r\n" + line + *shown.text + L"\r\n" + line + L"OK\r\n" + line;
    if (!OpenClipboard(dialog)) return;
    EmptyClipboard();
    if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (copy.size() + 1) * sizeof(wchar_t))) {
        if (void* bytes = GlobalLock(block)) {
            std::memcpy(bytes, copy.c_str(), (copy.size() + 1) * sizeof(wchar_t));
            GlobalUnlock(block);
            if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
        } else {
            GlobalFree(block);
        }
    }
    CloseClipboard();
}

// Ctrl+C (or Ctrl+Insert) on the OK button, which has the keyboard while the box is shown.
LRESULT CALLBACK OkKeys(HWND button, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
    if (message == WM_KEYDOWN && (wParam == 'C' || wParam == VK_INSERT) && GetKeyState(VK_CONTROL) < 0) {
        CopyBox(GetParent(button), *reinterpret_cast<const TMessage*>(data));
        return 0;
    }
    if (message == WM_NCDESTROY) RemoveWindowSubclass(button, OkKeys, 1);
    return DefSubclassProc(button, message, wParam, lParam);
}

INT_PTR CALLBACK MessageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            const auto* shown = reinterpret_cast<const TMessage*>(lParam);
            SetWindowTextW(dialog, shown->title->c_str());
            SetDlgItemTextW(dialog, IDC_MESSAGE_TEXT, shown->text->c_str());
            // The system's error, warning and information icons (IDI_ERROR, IDI_WARNING, IDI_INFORMATION).
            const WORD icon = shown->icon == MB_ICONERROR ? 32513 : shown->icon == MB_ICONWARNING ? 32515 : 32516;
            SendDlgItemMessageW(dialog, IDC_MESSAGE_ICON, STM_SETICON,
                                reinterpret_cast<WPARAM>(LoadIconW(nullptr, MAKEINTRESOURCEW(icon))), 0);
            Arrange(dialog, *shown->text);
            SetWindowSubclass(GetDlgItem(dialog, IDOK), OkKeys, 1, reinterpret_cast<DWORD_PTR>(shown));
            MessageBeep(shown->icon);
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, IDOK);
                return TRUE;
            }
            return FALSE;
        default: return FALSE;
    }
}

}  // namespace

void ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& title, UINT icon) {
    TMessage shown{&text, &title, icon};
    if (DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MESSAGE), owner, MessageProc,
                        reinterpret_cast<LPARAM>(&shown)) == -1) {
        MessageBoxW(owner, text.c_str(), title.c_str(), MB_OK | icon);  // the box cannot be made: the system's
    }
}
