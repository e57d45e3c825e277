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

// The path in the ANSI code page, as the window works in it. A name that code page cannot
// hold is given by its short form, which it can, when the volume keeps short names.
std::string AnsiPath(const std::wstring& path) {
    const auto narrow = [](const std::wstring& wide, BOOL& lost) {
        lost = FALSE;
        const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, nullptr, 0, nullptr, &lost);
        std::string text(size > 0 ? size - 1 : 0, '\0');
        if (size > 1) {
            WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, text.data(), size, nullptr, &lost);
        }
        return text;
    };
    BOOL lost = FALSE;
    std::string ansi = narrow(path, lost);
    if (!lost) return ansi;
    std::wstring shortPath(32768, L'\0');
    const DWORD length = GetShortPathNameW(path.c_str(), shortPath.data(), static_cast<DWORD>(shortPath.size()));
    if (length == 0 || length >= shortPath.size()) return ansi;
    shortPath.resize(length);
    std::string shortAnsi = narrow(shortPath, lost);
    return lost ? ansi : shortAnsi;
}

// The folder "--into-folder" unpacks the archive into: beside it, named after it without its
// extension (with " files" added when it has none, so as not to take the archive's own name).
std::wstring NamedFolder(const std::wstring& archive) {
    std::wstring full(32768, L'\0');
    const DWORD length = GetFullPathNameW(archive.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    full.resize(length > 0 && length < full.size() ? length : 0);
    if (full.empty()) full = archive;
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
        TForm1::TQueued run{AnsiPath(argument), std::string()};
        if (intoFolder) {
            const std::wstring folder = NamedFolder(argument);
            if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
                const std::wstring message = L"Cannot create the folder " + folder + L" to unpack into.";
                MessageBoxW(nullptr, message.c_str(), L"Unpacker", MB_OK | MB_ICONERROR);
                continue;
            }
            run.folder = AnsiPath(folder);
        }
        runs.push_back(run);
    }
    LocalFree(argv);
    return runs;
}

// Hands the runs to the window of the program running already, if there is one, and says
// whether it took them.
bool HandOver(const std::vector<TForm1::TQueued>& runs) {
    HWND running = FindWindowA("TForm1", "\"Ravmoor\" Unpacker");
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
