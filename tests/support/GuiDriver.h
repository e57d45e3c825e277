// Driving another process's windows from a test under Wine, as a user would with mouse and
// keyboard: starting the program, finding its windows, reading what its controls show (for a
// list view and a status bar through a buffer in the program's own memory) and answering its
// dialogs. Every wait has a deadline.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gui {

constexpr std::chrono::milliseconds kDeadline{30000};  // for a window to appear, a process to exit
constexpr UINT kSendTimeoutMs = 2000;                   // for one message to the program
constexpr int kFileNameBox = 0x47c;                     // the open dialog's file-name combo box

// The folder of this test program, with its trailing separator.
std::string ThisFolder();
// The dpi the program under test runs at (RAV_GUI_DPI, which its Wine prefix is given; 96
// when unset). This process is dpi-aware, so it reads the program's windows in real pixels.
int TestDpi();
// Whether this process was made dpi-aware as it started, so that it reads windows in real pixels.
bool ThisProcessDpiAware();

// Polls until done() holds; false when the deadline passes first.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = kDeadline);

std::string ClassOf(HWND window);
// A window's text, asked of the window itself; nothing when it does not answer in time.
std::optional<std::string> TryTextOf(HWND window);
std::string TextOf(HWND window);
// A window's text as UTF-16, asked of the window itself; nothing when it does not answer in time.
std::optional<std::wstring> TryWideTextOf(HWND window);
// The direct children of a window, in their z-order.
std::vector<HWND> ChildrenOf(HWND parent);
// The first window of a class among parent and its descendants (depth first).
HWND FindDescendant(HWND parent, const char* windowClass);
// The texts of a message box's static controls that have text: its message.
std::string MessageBoxText(HWND box);

// A program started for one test, ended (if still running) when the test ends.
class Program {
public:
    explicit Program(const std::string& exe, const std::string& arguments = "");
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    DWORD Id() const { return process_.dwProcessId; }
    HANDLE Handle() const { return process_.hProcess; }
    // The exit code once the process has ended; nothing when it still runs at the deadline.
    std::optional<DWORD> WaitForExit();
    // The process's visible top-level windows of a class that pass the test.
    std::vector<HWND> TopWindows(const char* windowClass, const std::function<bool(HWND)>& test = {}) const;
    HWND WaitForTopWindow(const char* windowClass, const std::function<bool(HWND)>& test = {}) const;
    // A message box of the program (a dialog without the open dialog's file-name box).
    HWND WaitForMessageBox() const;
    // A dialog of the program that has a control with this id.
    HWND WaitForDialogWith(int itemId) const;

private:
    PROCESS_INFORMATION process_{};
};

// Pages in another process for messages whose arguments are pointers: a structure is written
// there, the message is sent with its address, and the answer read back.
class RemoteBuffer {
public:
    RemoteBuffer(const Program& program, size_t size);
    ~RemoteBuffer();
    RemoteBuffer(const RemoteBuffer&) = delete;
    RemoteBuffer& operator=(const RemoteBuffer&) = delete;

    char* Address(size_t offset = 0) const { return pages_ + offset; }
    bool Write(size_t offset, const void* bytes, size_t size) const;
    bool Read(size_t offset, void* bytes, size_t size) const;

private:
    HANDLE process_ = nullptr;
    char* pages_ = nullptr;
};

// A list view's item count, and the text of an item's column (as the list shows it).
int ListCount(HWND list);
std::wstring ListText(const Program& program, HWND list, int item, int column);
// Every row shown, each as its columns' texts.
std::vector<std::vector<std::wstring>> ListRows(const Program& program, HWND list, int columns);
// Sets or clears the selection of an item (-1: every item).
void SelectListItem(const Program& program, HWND list, int item, bool selected);
// A status bar part's text.
std::wstring StatusText(const Program& program, HWND status, int part);

// A left click at a point of a window's client area, as the mouse gives it.
void ClickAt(HWND window, int x, int y);
void PressOk(HWND dialog);
// Presses a dialog's button (IDYES, IDNO, IDCANCEL, ...) as a click does.
void PressButton(HWND dialog, int id);
// Sets the text of a dialog's control (an edit box), waiting until it has it.
bool SetItemText(HWND dialog, int id, const std::string& text);
// Types name into the open dialog's file-name box and confirms it.
void ChooseInDialog(HWND dialog, const std::string& name);
// The colour on screen at a point of a window's client area (the window must be uncovered).
COLORREF ScreenPixel(HWND window, int x, int y);
// A picture of width x height pixels, each of the colour given for it, encoded by the Windows
// Imaging Component in a container format (GUID_ContainerFormatJpeg, ...Png, ...Bmp).
std::string EncodePicture(const GUID& container, int width, int height,
                          const std::function<COLORREF(int x, int y)>& colour);

// Posts WM_DROPFILES to window as the shell does when files are dropped on it, at a point of
// its client area.
void DropFiles(const Program& program, HWND window, const std::vector<std::string>& files, POINT at = {0, 0});

}  // namespace gui
