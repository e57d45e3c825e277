// The desktop tool's main block: make the application window and the main window, and run
// the message loop until the main window is closed. Archives named on the command line (as
// "Open with", a drop on the program's icon and Explorer's verbs give them) are unpacked once
// the window shows; "--into-folder" first unpacks each into a folder beside it named after it
// (made when missing). When the program is running already, the archives are handed to its
// window, which takes them in turn: files selected together in Explorer, each started with a
// program of its own, go to one window rather than one window each.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/win32/WinText.h"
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

// The full form of a path given on the command line.
std::wstring FullPathOf(const std::wstring& path) {
    std::wstring full(32768, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) return path;
    full.resize(length);
    return full;
}

// The folder "--into-folder" unpacks the archive into: beside it, named after it without its
// extension (with " files" added when it has none, so as not to take the archive's own name).
std::wstring NamedFolder(const std::wstring& full) {
    const size_t slash = full.find_last_of(L"\\/");
    const size_t dot = full.find_last_of(L'.');
    if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash + 1)) return full.substr(0, dot);
    return full + L" files";
}

// The runs the command line asks for. Folders that cannot be made are told in a box, and
// their archives left out.
std::vector<TForm1::TQueued> CommandLineRuns() {
    std::vector<TForm1::TQueued> runs;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return runs;
    bool intoFolder = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = argv[i];
        if (i == 1 && argument == L"--into-folder") {
            intoFolder = true;
            continue;
        }
        const std::wstring archive = FullPathOf(argument);
        TForm1::TQueued run{Utf8FromWide(archive), std::string()};
        if (intoFolder) {
            const std::wstring folder = NamedFolder(archive);
            if (!CreateDirectoryW(folder.c_str(), nullptr)) {
                const DWORD error = GetLastError();
                const DWORD attributes = GetFileAttributesW(folder.c_str());
                if (error != ERROR_ALREADY_EXISTS || attributes == INVALID_FILE_ATTRIBUTES ||
                    !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                    const std::wstring message = L"Cannot create the folder " + folder + L" to unpack " + archive +
                                                 L" into" + (error == ERROR_ALREADY_EXISTS ? L": a file has its name." : L".");
                    MessageBoxW(nullptr, message.c_str(), L"Unpacker", MB_OK | MB_ICONERROR);
                    continue;
                }
            }
            run.folder = Utf8FromWide(folder + L"\\");
        }
        runs.push_back(run);
    }
    LocalFree(argv);
    return runs;
}

// Hands the runs to the window of the program running already, if there is one, and says
// whether it took them.
bool HandOver(const std::vector<TForm1::TQueued>& runs) {
    HWND running = FindWindowA(TForm1::kClassName, TForm1::kCaption);
    if (!running) return false;
    const std::string data = TForm1::HandOverData(runs);
    COPYDATASTRUCT copy{TForm1::kHandOverTag, static_cast<DWORD>(data.size()), const_cast<char*>(data.data())};
    DWORD_PTR taken = FALSE;
    return SendMessageTimeoutA(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy), SMTO_ABORTIFHUNG, 30000,
                               &taken) != 0 &&
           taken == TRUE;
}

// Held from looking for a running window until this program's own is made, so that programs
// started together see each other's window rather than each making one.
class TStartTurn {
public:
    TStartTurn() : mutex_(CreateMutexA(nullptr, FALSE, "Local\\RavmoorUnpacker.Start")) {
        if (mutex_) WaitForSingleObject(mutex_, 60000);
    }
    ~TStartTurn() { Release(); }
    TStartTurn(const TStartTurn&) = delete;
    TStartTurn& operator=(const TStartTurn&) = delete;
    void Release() {
        if (!mutex_) return;
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
        mutex_ = nullptr;
    }

private:
    HANDLE mutex_;
};

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    // The shell may hand a web address to a COM extension; it expects COM to be set up.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    int exitCode = 0;
    try {
        const std::vector<TForm1::TQueued> runs = CommandLineRuns();
        TStartTurn turn;
        if (!runs.empty() && HandOver(runs)) {
            CoUninitialize();
            return 0;
        }
        AppWindow app(instance);
        TForm1 form(app.Handle());
        Form1 = &form;
        app.SetMainWindow(form.Handle());
        ShowWindow(app.Handle(), SW_SHOWNOACTIVATE);
        form.Show(MainWindowShowCommand(showCommand));
        turn.Release();
        if (!runs.empty()) form.Unpack(runs);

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
