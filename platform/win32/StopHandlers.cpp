#include <windows.h>

#include "platform/StopRequest.h"

namespace {
// Runs on a thread of its own that the system starts for each console event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            // A second request while the first is handled: the system's default, which ends
            // the process at once.
            if (ProcessStopRequest().exchange(event == CTRL_C_EVENT ? 130 : 143) != 0) return FALSE;
            if (event == CTRL_CLOSE_EVENT) {
                // The console is going away, and Windows ends the process as soon as this
                // returns (or after a few seconds at most). So this thread waits while the run
                // stops and cleans up; when the program then ends (ExitProcess), this thread
                // goes with it.
                Sleep(INFINITE);
            }
            return TRUE;
        default:
            return FALSE;
    }
}
}  // namespace

void InstallStopHandlers() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }
