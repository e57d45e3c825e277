// What the desktop tool's windows share: the hidden application window (it owns the main
// window and the dialogs, and carries the taskbar entry with the title), the error box, the
// last-chance box for an error while the program starts, and the disabling of the tool's
// windows while a modal box or dialog shows.
#pragma once

#include <windows.h>

#include <exception>
#include <string>
#include <vector>

#include "platform/Errors.h"

// A failure of a window-system call, with the system's error code and text.
RAV_ERROR_KIND(EOSError, Exception);
[[noreturn]] void RaiseLastOSError(const char* what);

// The title: the program's file name as ApplicationTitle takes it, lowered in the ANSI code page.
std::string AppTitle();

// Registers a window class of the program, once: its icon, the arrow cursor and a
// button-face background.
void RegisterWindowClass(HINSTANCE instance, const char* name, WNDPROC proc);

// The hidden application window, of no size at the screen's centre. Closing it (from the
// taskbar) closes the main window, and activating it activates the main window.
class AppWindow {
public:
    explicit AppWindow(HINSTANCE instance);
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    HWND Handle() const { return handle_; }
    void SetMainWindow(HWND mainWindow);

private:
    static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND handle_ = nullptr;
};

// Shows an error that left a handler or a run in the error box, owned by the application
// window app, with the title as caption. An abort error is dropped without a word.
void ShowErrorBox(HWND app, const std::exception& error);

// Shows an error that stopped the program while it started, naming its kind, in a box of its
// own; gives the exit code for it, 1.
int ShowStartFailure(const std::exception& error);

// Keeps this thread's visible, enabled top-level windows disabled while a modal box or dialog
// shows, and gives the activation back afterwards.
class TaskWindowsDisabled {
public:
    TaskWindowsDisabled();
    ~TaskWindowsDisabled();
    TaskWindowsDisabled(const TaskWindowsDisabled&) = delete;
    TaskWindowsDisabled& operator=(const TaskWindowsDisabled&) = delete;

private:
    std::vector<HWND> disabled_;
    HWND active_;
};
