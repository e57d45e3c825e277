// A test program on the desktop tool's start-up and error reporting. Its one argument picks
// what it does:
//   startfail  the main window raises EInOutError (code 5) while it is made
//   errors     a window with buttons whose handlers raise: "Abort" an abort error, "Error" an
//              EWriteError "Stream write error", "Empty" an error with no message
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "ui/AppWindow.h"

namespace {

// The window of the "errors" mode: its handlers' errors end in the error box.
LRESULT CALLBACK ErrorFormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        switch (message) {
            case WM_COMMAND:
                if (HIWORD(wParam) == BN_CLICKED) {
                    switch (LOWORD(wParam)) {
                        case 100: throw EAbort("Operation aborted");
                        case 101: throw EWriteError("Stream write error");
                        case 102: throw Exception("");
                        default: break;
                    }
                }
                return 0;
            case WM_DESTROY: PostQuitMessage(0); return 0;
            default: break;
        }
    } catch (const std::exception& error) {
        ShowErrorBox(GetWindow(window, GW_OWNER), error);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND MakeWindow(HWND app, const char* className, WNDPROC proc, const char* caption, int width, int height) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    RegisterWindowClass(instance, className, proc);
    HWND window = CreateWindowExA(0, className, caption, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 100, 100, width,
                                  height, app, nullptr, instance, nullptr);
    if (!window) RaiseLastOSError("CreateWindowEx");
    return window;
}

std::string Mode() {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    std::string mode;
    if (args && count > 1) {
        for (const wchar_t* c = args[1]; *c; ++c) mode += static_cast<char>(*c);
    }
    LocalFree(args);
    return mode;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    try {
        AppWindow app(instance);
        if (Mode() == "startfail") {
            // Made, never shown; its end (with the application window's) must end nothing.
            MakeWindow(app.Handle(), "TFailingForm", &DefWindowProcA, "Failing", 200, 100);
            throw EInOutError(5);
        }
        HWND form = MakeWindow(app.Handle(), "TErrorForm", &ErrorFormProc, "Errors", 260, 80);
        const char* names[] = {"Abort", "Error", "Empty"};
        for (int i = 0; i < 3; ++i) {
            CreateWindowExA(0, "BUTTON", names[i], WS_CHILD | WS_VISIBLE | WS_TABSTOP, 4 + 80 * i, 4, 70, 25, form,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(100 + i)), instance, nullptr);
        }
        app.SetMainWindow(form);
        ShowWindow(form, SW_SHOWNORMAL);
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        return 0;
    } catch (const std::exception& error) {
        return ShowStartFailure(error);
    }
}
