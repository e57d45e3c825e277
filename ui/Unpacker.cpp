// The desktop tool's main block: make the application window and the main window, and run
// the message loop until the main window is closed. Archives named on the command line (as
// "Open with" and a drop on the program's icon give them) are unpacked once the window shows.
#include <windows.h>

#include <objbase.h>

#include <string>
#include <vector>

#include "ui/AppWindow.h"
#include "ui/Unit1.h"

namespace {

// The main window opens minimised or maximised when the program was started so, otherwise
// shown normally.
int MainWindowShowCommand(int startCommand) {
    switch (startCommand) {
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
        case SW_FORCEMINIMIZE: return SW_SHOWMINIMIZED;
        case SW_SHOWMAXIMIZED: return SW_SHOWMAXIMIZED;
        default: return SW_SHOWNORMAL;
    }
}

// Clicks and keys, which the window drops during a run. System keys (Alt+F4) and the title
// bar's buttons still work.
bool IsUserInput(UINT message) {
    return (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || message == WM_KEYDOWN ||
           message == WM_KEYUP || message == WM_CHAR || message == WM_DEADCHAR;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    // The shell may hand a web address to a COM extension; it expects COM to be set up.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    int exitCode = 0;
    try {
        AppWindow app(instance);
        TForm1 form(app.Handle());
        Form1 = &form;
        app.SetMainWindow(form.Handle());
        ShowWindow(app.Handle(), SW_SHOWNOACTIVATE);
        form.Show(MainWindowShowCommand(showCommand));
        const std::vector<std::string> archives(__argv + 1, __argv + __argc);
        if (!archives.empty()) form.Unpack(archives);

        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            if (form.Busy() && IsUserInput(msg.message)) continue;
            // Escape does nothing here: in a window that is not a dialog, a multi-line edit
            // would take it for closing its parent.
            if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) continue;
            // Tab, Shift+Tab and Enter among the window's controls, as in a dialog.
            if (form.Handle() && IsDialogMessageA(form.Handle(), &msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    } catch (const std::exception& error) {
        exitCode = ShowStartFailure(error);
    }
    Form1 = nullptr;
    CoUninitialize();
    return exitCode;
}
