#include <windows.h>

#include "platform/StopRequest.h"

namespace {
BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            if (ProcessStopRequest().exchange(event == CTRL_C_EVENT ? 130 : 143) != 0) return FALSE;
            return TRUE;
        default:
            return FALSE;
    }
}
}  // namespace

void InstallStopHandlers() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }
