// A small window layer over Win32 for the desktop tool: the application object (a hidden
// owner window that carries the title, the message loop and the error box), a form class
// and the few controls the main window uses. Positions, sizes and font heights are given
// for 96 dpi and scaled once, when a window is made, to the dpi of the screen it opens on.
#pragma once

#include <windows.h>

#include <commdlg.h>
#include <shellapi.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/Errors.h"

// A failure of a window-system call, with the system's error code and text.
RAV_ERROR_KIND(EOSError, Exception);
[[noreturn]] void RaiseLastOSError(const char* what);

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

// A system colour as a font colour: clWindowText is the system's window-text colour.
constexpr COLORREF kSystemColorFlag = 0x80000000u;
constexpr COLORREF clWindowText = kSystemColorFlag | COLOR_WINDOWTEXT;

// A font as laid out at 96 dpi: face, character height in pixels (8 pt is 11), weight, colour.
struct TFontInfo {
    const char* face;
    int height;
    bool bold;
    COLORREF color;
};

// Left, top, width, height in pixels at 96 dpi.
struct TBounds {
    int left, top, width, height;
};

class TForm;
class TApplication;

// A child window of a form. The control owns its window and its font.
class TControl : public TObject {
public:
    TControl() = default;
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;
    ~TControl() override;

    HWND Handle() const { return handle_; }
    TNotifyEvent OnClick;

protected:
    friend class TForm;

    // Makes the window at bounds scaled to the form's dpi, with font (none when null). A
    // control's height grows to the height of its font's text where the scaled height is less.
    void CreateChild(TForm& form, const char* windowClass, const char* text, DWORD style, DWORD exStyle,
                     TBounds bounds, const TFontInfo* font = nullptr);
    // The colours of a static or read-only edit control: the font's colour on button face.
    HBRUSH ControlColor(HDC dc) const;

    HWND handle_ = nullptr;
    HFONT font_ = nullptr;
    COLORREF color_ = clWindowText;
    HCURSOR cursor_ = nullptr;  // over the control; the class cursor when null
};

// An etched frame in the button highlight and shadow colours; its inside is not filled.
class TBevel : public TControl {
public:
    void Create(TForm& form, const TBounds& bounds);
};

// One line of text, centred at the top of its rectangle, which it fills with the button-face
// colour first. It never takes the focus. A clickable label shows the hand cursor.
class TLabel : public TControl {
public:
    void Create(TForm& form, const TBounds& bounds, const std::string& text, const TFontInfo& font,
                bool clickable = false);
};

// A push button; the one that has the focus wears the default-button frame.
class TButton : public TControl {
public:
    void Create(TForm& form, const TBounds& bounds, const std::string& text, const TFontInfo& font);
};

// A read-only, word-wrapped, multi-line list of lines with a vertical scroll bar and a
// sunken border, on a button-face background. Its text can be selected and copied.
class TMemo : public TControl {
public:
    void Create(TForm& form, const TBounds& bounds, const TFontInfo& font);
    void Clear();
    // Appends text made of whole lines, each ending in "\r\n", and scrolls the end into view.
    // The cost does not depend on the text already there.
    void Append(const std::string& lines);
};

// The system's explorer-style open dialog for one existing file.
class TOpenDialog : public TObject {
public:
    // Pairs of a description and a pattern, e.g. {"Text files (*.txt)", "*.txt"}; the first is
    // selected.
    std::vector<std::pair<std::string, std::string>> Filter;
    std::string DefaultExt;
    DWORD Options = 0;  // OFN_... flags; OFN_EXPLORER is always added
    std::string FileName;

    // Shows the dialog modally, owned by the application window, with the tool's other
    // windows disabled. True when the user chose a file; its full path is then in FileName.
    bool Execute();
};

// A top-level window with a fixed single border and the system menu only, owned by the
// application window, on a button-face background. The message loop moves the focus among
// its controls with Tab and presses a focused button with Enter, as in a dialog.
class TForm : public TObject {
public:
    // Makes the window (hidden) of the window class className, owned by the application window.
    TForm(TApplication& application, const char* className, const std::string& caption, int clientWidth,
          int clientHeight, const TFontInfo& font);
    ~TForm() override;
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    HWND Handle() const { return handle_; }
    // A length at 96 dpi in this window's pixels.
    int Scale(int length) const { return MulDiv(length, dpi_, 96); }
    const TFontInfo& Font() const { return font_; }
    // Shows the window; the first time, centred on the desktop.
    void Show(int showCommand);

    // The control that gets the focus when the window opens.
    TControl* ActiveControl = nullptr;
    // Files dropped on the window (it accepts them when this is set), full paths in order.
    std::function<void(const std::vector<std::string>& files)> OnDropFiles;

    // Long work inside a handler, during which the window keeps answering (see
    // TApplication::ProcessMessages) but ignores clicks, keys and drops. Closing the window
    // meanwhile only asks the work to stop (CloseRequested); the window closes once the
    // handler has returned.
    class TBusy {
    public:
        explicit TBusy(TForm& form) : form_(form) { ++form_.busy_; }
        ~TBusy();
        TBusy(const TBusy&) = delete;
        TBusy& operator=(const TBusy&) = delete;

    private:
        TForm& form_;
    };
    bool Busy() const { return busy_ > 0; }
    bool CloseRequested() const { return closeRequested_; }

    // Runs work from the message loop, once the messages already waiting have been handled.
    void Post(std::function<void()> work);

protected:
    // Destroys the window and its controls' windows (a derived form calls this first in its
    // destructor, so that no message reaches a half-destroyed form).
    void DestroyHandle();

private:
    friend class TControl;
    static LRESULT CALLBACK StaticWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam);
    TControl* FindControl(HWND window) const;
    void RestoreFocus();
    void DropFiles(HDROP drop);

    TApplication& application_;
    HWND handle_ = nullptr;
    int dpi_ = 96;
    TFontInfo font_;
    std::vector<TControl*> controls_;
    HWND lastFocus_ = nullptr;
    bool shown_ = false;
    int busy_ = 0;
    bool closeRequested_ = false;
    std::vector<std::function<void()>> posted_;
};

class TApplication : public TObject {
public:
    explicit TApplication(HINSTANCE instance);
    ~TApplication() override;
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Shows mainForm and runs the message loop until mainForm is closed.
    void Run(TForm& mainForm);
    // Handles the messages waiting in the queue, so that the windows repaint, move and answer
    // while a handler works. Clicks and keys are dropped (Alt+F4 and the title bar's
    // buttons, being system commands, still work). Gives false when the program is ending
    // (the quit message came, and is left for the message loop).
    bool ProcessMessages();

    HWND Handle() const { return handle_; }
    HINSTANCE Instance() const { return instance_; }
    HICON Icon() const { return icon_; }

    // What a window does with an error that leaves one of its handlers: an abort error is
    // dropped, every other error is shown in the error box.
    void HandleException(const std::exception& error);

    // Called by a form as its window goes: the main form's ends the message loop.
    void FormDestroyed(TForm* form);

private:
    static LRESULT CALLBACK StaticWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HINSTANCE instance_;
    HICON icon_ = nullptr;
    std::string title_;
    HWND handle_ = nullptr;
    TForm* mainForm_ = nullptr;
};

// The one application object of the process, while RunMainBlock runs.
extern TApplication* Application;

// Keeps the tool's visible, enabled top-level windows disabled while a modal box or dialog
// shows, and gives the activation back afterwards.
class TTaskWindowsDisabled {
public:
    TTaskWindowsDisabled();
    ~TTaskWindowsDisabled();
    TTaskWindowsDisabled(const TTaskWindowsDisabled&) = delete;
    TTaskWindowsDisabled& operator=(const TTaskWindowsDisabled&) = delete;

private:
    std::vector<HWND> disabled_;
    HWND active_;
};

// The frame of a main block: makes the application object, runs body, and returns 0. An
// error that escapes body (while the main form is made) is shown in a last-chance box that
// names its kind and message, and gives 1.
int RunMainBlock(HINSTANCE instance, const std::function<void()>& body);
