// Starting and ending the programs a Windows benchmark times.
#pragma once

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Starts a command line, its output (when given) going to an inheritable handle. Ends the
// benchmark when the program cannot be started.
inline PROCESS_INFORMATION Start(const std::string& commandLine, HANDLE output = nullptr) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    if (output) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = startup.hStdError = output;
    }
    PROCESS_INFORMATION process{};
    std::string line = commandLine;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, output != nullptr, 0, nullptr, nullptr, &startup,
                        &process)) {
        fprintf(stderr, "cannot start %s (error %lu)\n", commandLine.c_str(), GetLastError());
        exit(1);
    }
    return process;
}

// Ends the process if it still runs, and lets go of it.
inline void End(PROCESS_INFORMATION& process) {
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

// Runs a command line to its end, its output going to the file at output (made anew), and
// returns the seconds from its start to its end.
inline double TimeToEnd(const std::string& commandLine, const std::string& output) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(output.c_str(), GENERIC_WRITE, 0, &inherit, CREATE_ALWAYS, 0, nullptr);
    const auto start = Clock::now();
    PROCESS_INFORMATION process = Start(commandLine, out);
    WaitForSingleObject(process.hProcess, INFINITE);
    const double seconds = Seconds(Clock::now() - start);
    End(process);
    CloseHandle(out);
    return seconds;
}

// The process's top-level window of a window class that passes the test (when given); null
// when it has none (yet).
inline HWND TopWindowOf(DWORD processId, const char* windowClass, bool (*test)(HWND) = nullptr) {
    struct Search {
        DWORD id;
        const char* windowClass;
        bool (*test)(HWND);
        HWND found;
    } search{processId, windowClass, test, nullptr};
    EnumWindows(
        [](HWND window, LPARAM param) {
            auto& s = *reinterpret_cast<Search*>(param);
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            char name[64] = "";
            GetClassNameA(window, name, sizeof name);
            if (pid == s.id && strcmp(name, s.windowClass) == 0 && (!s.test || s.test(window))) s.found = window;
            return s.found ? FALSE : TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace bench
