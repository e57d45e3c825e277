/*
 * Gives the tool's windows a common owner and its errors a common way to the screen. A failed
 * system call becomes an EOSError through RaiseLastOSError, and the two box functions turn any
 * exception into ANSI text under the AppTitle caption. The owner window knows the main window only
 * through its user data, so SetMainWindow has to run before closing or focus is passed on.
 * TaskWindowsDisabled brackets the error box by scope.
 */
#include "ui/AppWindow.h"

#include <new>

#include "platform/win32/WinText.h"
#include "ui/AppRules.h"

namespace {

constexpr const char* kAppWindowClass = "TApplication";

// The ANSI code page's own lower-casing, for the title.
std::string LowerInCodePage(std::string text) {
    if (!text.empty()) CharLowerBuffA(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

}  // namespace

void RaiseLastOSError(const char* what) {
    // Read first, because any later system call may overwrite the thread's error code.
    const DWORD code = GetLastError();
    char text[512] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                   sizeof text, nullptr);
    std::string detail = text;
    // System texts end in a line break. With it trimmed, code 5 on an English system reads
    // "CreateWindowEx failed: system error 5, Access is denied." and ErrorBoxText adds no second
    // full stop.
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r' || detail.back() == ' ')) {
        detail.pop_back();
    }
    throw EOSError(std::string(what) + " failed: system error " + std::to_string(code) +
                   (detail.empty() ? "" : ", " + detail));
}

std::string AppTitle() {
    char modulePath[MAX_PATH + 1] = "";
    GetModuleFileNameA(nullptr, modulePath, sizeof modulePath);
    return ApplicationTitle(modulePath, LowerInCodePage);
}

void RegisterWindowClass(HINSTANCE instance, const char* name, WNDPROC proc) {
    WNDCLASSEXA cls{};
    cls.cbSize = sizeof cls;
    // A name already registered keeps its first window procedure and icon; proc is then ignored.
    if (GetClassInfoExA(instance, name, &cls)) return;
    cls.lpfnWndProc = proc;
    cls.hInstance = instance;
    // The program's icon, or the system's application icon when it has none.
    cls.hIcon = LoadIconA(instance, "MAINICON");
    if (!cls.hIcon) cls.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
    cls.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // The class takes a system colour in place of a brush only as its index plus one.
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    cls.lpszClassName = name;
    if (!RegisterClassExA(&cls)) RaiseLastOSError("RegisterClassEx");
}

AppWindow::AppWindow(HINSTANCE instance) {
    RegisterWindowClass(instance, kAppWindowClass, &AppWindow::WndProc);
    // Invisible, yet it owns the main window and the dialogs and carries the taskbar entry.
    handle_ = CreateWindowExA(0, kAppWindowClass, AppTitle().c_str(),
                              WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                              GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0, nullptr,
                              nullptr, instance, nullptr);
    if (!handle_) RaiseLastOSError("CreateWindowEx");
}

// Messages sent during the destruction still reach WndProc, which is static and touches only the
// window's user data.
AppWindow::~AppWindow() { DestroyWindow(handle_); }

void AppWindow::SetMainWindow(HWND mainWindow) {
    SetWindowLongPtrA(handle_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(mainWindow));
}

LRESULT CALLBACK AppWindow::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND mainWindow = reinterpret_cast<HWND>(GetWindowLongPtrA(window, GWLP_USERDATA));
    // Before SetMainWindow the user data is 0, and later the main window may already be destroyed;
    // both cases get the default handling.
    if (mainWindow && IsWindow(mainWindow)) {
        switch (message) {
            case WM_CLOSE:  // closing the taskbar entry closes the main window
                PostMessageA(mainWindow, WM_CLOSE, 0, 0);
                return 0;
            case WM_SETFOCUS:  // activation of the taskbar entry goes on to the main window
                if (IsWindowEnabled(mainWindow) && IsWindowVisible(mainWindow)) {
                    SetActiveWindow(mainWindow);
                    return 0;
                }
                // A main window disabled by a modal box is not activated; the message falls
                // through to the default.
                break;
            default: break;
        }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void ShowErrorBox(HWND app, const std::exception& error) {
    if (dynamic_cast<const EAbort*>(&error)) return;
    // The tool's texts are UTF-8; this box speaks the ANSI code page.
    const std::string message =
        dynamic_cast<const std::bad_alloc*>(&error) ? "Out of memory" : AnsiFromUtf8(error.what());
    // Built before the box exists, so the box itself is not among the disabled windows.
    TaskWindowsDisabled disabled;
    MessageBoxA(app, ErrorBoxText(message).c_str(), AppTitle().c_str(), MB_OK | MB_ICONERROR);
}

int ShowStartFailure(const std::exception& error) {
    std::string kind = "Exception";
    std::string message = error.what();
    if (const auto* known = dynamic_cast<const Exception*>(&error)) {
        kind = known->ClassName();
    } else if (dynamic_cast<const std::bad_alloc*>(&error)) {
        kind = "EOutOfMemory";
        message = "Out of memory";
    }
    const std::string text = "The program could not start.\r\n\r\n" + kind + ": " + ErrorBoxText(AnsiFromUtf8(message));
    // There is no owner window to disable here, so the task-modal flag blocks the thread's
    // top-level windows instead.
    MessageBoxA(nullptr, text.c_str(), AppTitle().c_str(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
    return 1;
}

// The active window is noted before the disabling below, which can move the activation.
TaskWindowsDisabled::TaskWindowsDisabled() : active_(GetActiveWindow()) {
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM list) {
            // Windows already disabled are left out, so a nested instance does not enable what an
            // outer one still holds disabled.
            if (IsWindowVisible(window) && IsWindowEnabled(window)) {
                reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&disabled_));
    for (HWND window : disabled_) EnableWindow(window, FALSE);
}

TaskWindowsDisabled::~TaskWindowsDisabled() {
    for (HWND window : disabled_) {
        // A window may have been destroyed while the box was showing.
        if (IsWindow(window)) EnableWindow(window, TRUE);
    }
    // Comes after the enabling, so that the window taking the activation back can accept input
    // again.
    if (active_ && IsWindow(active_)) SetActiveWindow(active_);
}
