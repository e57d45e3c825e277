// Consoles for the tests, in three roles.
//
//   console_probe wait READY CLEANED
//     A stand-in for a command-line run: installs the stop handlers, says it is ready (makes
//     READY), waits for a stop request, takes a while to clean up (makes CLEANED, as a run
//     removes its member and flushes its lines), and ends with the request's status.
//
//   console_probe send c|break READY CLEANED
//     Makes a console of its own (so that the test's console is left alone), starts the
//     waiting role in it, sends it Ctrl+C (to the whole console) or Ctrl+Break (to the
//     child's own process group, or where that cannot be done, to the whole console) once
//     it is ready, and ends with the child's status.
//
//   console_probe show SCREEN PROGRAM [ARG]...
//     Makes a console of its own, runs PROGRAM in it with standard output and error on the
//     console, then writes the console's lines (UTF-8, trailing blanks dropped) to SCREEN and
//     ends with the program's status. Ends with 104 when this system gives it no console that
//     can be written to (Wine without a display).
#include <windows.h>
#include <shellapi.h>

#include <fstream>
#include <string>

#include "platform/win32/WinText.h"

#include "platform/StopRequest.h"

namespace {
bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

BOOL WINAPI Swallow(DWORD) { return TRUE; }

int Wait(const char* ready, const char* cleaned) {
    InstallStopHandlers();
    std::ofstream(ready) << "ready";
    while (ProcessStopRequest().load() == 0) Sleep(5);
    Sleep(300);
    std::ofstream(cleaned) << "cleaned";
    return ProcessStopRequest().load();
}

int Send(const std::string& event, const char* ready, const char* cleaned) {
    FreeConsole();
    if (!AllocConsole()) return 100;
    // The sender's own Ctrl+C is swallowed; a handler, unlike ignoring, is not inherited.
    SetConsoleCtrlHandler(Swallow, TRUE);
    const bool ctrlC = event == "c";
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string line = std::string("\"") + self + "\" wait \"" + ready + "\" \"" + cleaned + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    // A new process group ignores Ctrl+C, so only Ctrl+Break gets one: sent to that group
    // where the system can, else (Wine) to the whole console, which the sender swallows.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, ctrlC ? 0 : CREATE_NEW_PROCESS_GROUP, nullptr,
                        nullptr, &startup, &child)) {
        return 101;
    }
    while (!Exists(ready) && WaitForSingleObject(child.hProcess, 20) == WAIT_TIMEOUT) {
    }
    const DWORD kind = ctrlC ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
    if (!GenerateConsoleCtrlEvent(kind, ctrlC ? 0 : child.dwProcessId) && !GenerateConsoleCtrlEvent(kind, 0)) {
        TerminateProcess(child.hProcess, 102);
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 103;
    GetExitCodeProcess(child.hProcess, &status);
    return static_cast<int>(status);
}

int Show(int argc, wchar_t** argv) {
    FreeConsole();
    if (!AllocConsole()) return 104;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr);
    DWORD written = 0;
    if (screen == INVALID_HANDLE_VALUE || !WriteConsoleW(screen, L"\r", 1, &written, nullptr)) return 104;
    SetConsoleScreenBufferSize(screen, COORD{400, 300});  // wide enough that no line wraps
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
    std::wstring line;
    for (int i = 3; i < argc; ++i) line += std::wstring(i > 3 ? L" \"" : L"\"") + argv[i] + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = screen;
    startup.hStdError = screen;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) return 101;
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 103;
    GetExitCodeProcess(child.hProcess, &status);
    CONSOLE_SCREEN_BUFFER_INFO info;
    GetConsoleScreenBufferInfo(screen, &info);
    std::ofstream out(argv[2], std::ios::binary);
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
        std::wstring text(info.dwSize.X, L' ');
        DWORD got = 0;
        ReadConsoleOutputCharacterW(screen, text.data(), info.dwSize.X, COORD{0, row}, &got);
        text.resize(got);
        while (!text.empty() && (text.back() == L' ' || text.back() == L'\0')) text.pop_back();
        out << Utf8FromWide(text) << '\n';
    }
    return static_cast<int>(status);
}
}  // namespace

int main(int argc, char** argv) {
    const std::string role = argc > 1 ? argv[1] : "";
    if (role == "wait" && argc == 4) return Wait(argv[2], argv[3]);
    if (role == "send" && argc == 5) return Send(argv[2], argv[3], argv[4]);
    if (role == "show" && argc >= 4) {
        int wargc = 0;
        wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
        return Show(wargc, wargv);
    }
    return 2;
}
