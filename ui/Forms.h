// A small window layer over Win32 for the desktop tool: the application object (a hidden
// owner window that carries the title, the message loop and the error box), a form class
// and the few controls the main window uses. Positions, sizes and font heights are given
// for 96 dpi and scaled once, when a window is made, to the dpi of the screen it opens on.
#pragma once

#include <windows.h>

#include <commdlg.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Errors.h"

// A failure of a window-system call, with the system's error code and text.
RAV_ERROR_KIND(EOSError, Exception);
[[noreturn]] void RaiseLastOSError(const char* what);

// System colours as colour values: clWindowText stands for the system's window-text colour.
constexpr COLORREF kSystemColorFlag = 0x80000000u;
constexpr COLORREF clWindowText = kSystemColorFlag | COLOR_WINDOWTEXT;
COLORREF ColorToRGB(COLORREF color);

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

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
    std::string Text() const;

    TNotifyEvent OnClick;

protected:
    friend class TForm;

    void CreateChild(TForm& form, const char* windowClass, const char* text, DWORD style,
                     DWORD exStyle, const TBounds& bounds);
    void SetFont(const TForm& form, const TFontInfo& font);

    // Message hooks, called by the form that holds the control. Each returns whether it
    // handled the message.
    virtual bool Notify(WORD /*code*/) { return false; }
    virtual bool DrawItem(const DRAWITEMSTRUCT& /*item*/) { return false; }
    virtual HBRUSH ControlColor(HDC /*dc*/) { return nullptr; }
    virtual HCURSOR Cursor() const { return nullptr; }

    HWND handle_ = nullptr;
    HFONT font_ = nullptr;
    COLORREF fontColor_ = 0;
};

// An etched frame in the button highlight and shadow colours; its inside is not filled.
class TBevel : public TControl {
public:
    void Create(TForm& form, const TBounds& bounds);
};

// One line of text, centred at the top of its rectangle, which it fills with the button-face
// colour first. It never takes the focus. With a click handler it shows the hand cursor.
class TLabel : public TControl {
public:
    void Create(TForm& form, const TBounds& bounds, const std::string& text, const TFontInfo& font,
                bool clickable = false);

private:
    bool Notify(WORD code) override;
    bool DrawItem(const DRAWITEMSTRUCT& item) override;
    HCURSOR Cursor() const override;

    bool clickable_ = false;
};

// A push button. It takes the default-button frame while it has the focus.
class TButton : public TControl {
public:
    void Create(TForm& form, const TBounds& bounds, const std::string& text, const TFontInfo& font);
    void Click();

private:
    bool Notify(WORD code) override;
};

// A read-only, word-wrapped, multi-line list of lines with a vertical scroll bar and a
// sunken border, on a button-face background. Its text can be selected and copied.
class TMemo : public TControl {
public:
    void Create(TForm& form, const TBounds& bounds, const TFontInfo& font);
    void Clear();
    // Appends one line at the end and scrolls it into view.
    void Add(const std::string& line);
    std::vector<std::string> Lines() const;

private:
    HBRUSH ControlColor(HDC dc) override;
};

// The system's explorer-style open dialog for one existing file.
class TOpenDialog : public TObject {
public:
    // Pairs of a description and a pattern, e.g. {"Text files (*.txt)", "*.txt"}.
    std::vector<std::pair<std::string, std::string>> Filter;
    int FilterIndex = 1;
    std::string DefaultExt;
    DWORD Options = 0;  // OFN_... flags; OFN_EXPLORER is always added
    std::string FileName;

    // Shows the dialog modally, owned by the application window, with the tool's other
    // windows disabled. True when the user chose a file; its full path is then in FileName.
    bool Execute();
};

// A top-level window with a fixed single border and the system menu only, owned by the
// application window, on a button-face background. Tab and Shift+Tab move the focus among
// the controls that take it, in the order they were made; Enter clicks a focused button.
class TForm : public TObject {
public:
    // Makes the window (hidden) of the window class className, owned by the application window.
    TForm(TApplication& application, const char* className, const std::string& caption,
          int clientWidth, int clientHeight, const TFontInfo& font);
    ~TForm() override;
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    HWND Handle() const { return handle_; }
    // A length at 96 dpi in this window's pixels.
    int Scale(int length) const;
    int Dpi() const { return dpi_; }
    const TFontInfo& Font() const { return font_; }

    // Shows the window; the first time, centred on the desktop.
    void Show(int showCommand = SW_SHOWNORMAL);
    // Handles the keys that move between controls; true when msg was used up.
    bool DialogKey(const MSG& msg);

    // The control that gets the focus when the window is activated.
    TControl* ActiveControl = nullptr;

protected:
    virtual LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Destroys the window and its controls' windows (a derived form calls this first in its
    // destructor, so that no message reaches a half-destroyed form).
    void DestroyHandle();

private:
    friend class TControl;
    static LRESULT CALLBACK StaticWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    TControl* FindControl(HWND window) const;
    void CenterOnDesktop();
    void RestoreFocus();
    void ForgetHandles();

    TApplication& application_;
    HWND handle_ = nullptr;
    int dpi_ = 96;
    TFontInfo font_;
    std::vector<TControl*> controls_;
    HWND lastFocus_ = nullptr;
    bool shown_ = false;
};

class TApplication : public TObject {
public:
    explicit TApplication(HINSTANCE instance);
    ~TApplication() override;
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    void Initialize() {}

    // Makes a form owned by the application; the first one made becomes the main form.
    template <class TFormClass>
    void CreateForm(TFormClass*& reference) {
        auto form = std::make_unique<TFormClass>(*this);
        reference = form.get();
        if (!mainForm_) mainForm_ = form.get();
        forms_.push_back(std::move(form));
    }

    // Shows the main form and runs the message loop until the main form is closed.
    void Run();

    HWND Handle() const { return handle_; }
    HINSTANCE Instance() const { return instance_; }
    HICON Icon() const { return icon_; }
    const std::string& Title() const { return title_; }
    TForm* MainForm() const { return mainForm_; }

    // What a window does with an error that leaves one of its handlers: an abort error is
    // dropped, every other error is shown in the error box.
    void HandleException(const std::exception& error);
    void ShowException(const std::string& message);
    // A modal message box owned by the application window, with the other windows disabled.
    int ModalMessageBox(const std::string& text, const std::string& caption, UINT flags);

    // Called by a main form as its window goes: ends the message loop.
    void MainFormDestroyed(TForm* form);

private:
    static LRESULT CALLBACK StaticWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HINSTANCE instance_;
    HICON icon_ = nullptr;
    std::string title_;
    HWND handle_ = nullptr;
    TForm* mainForm_ = nullptr;
    std::vector<std::unique_ptr<TForm>> forms_;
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

// The text of the last-chance box for an error of the given kind.
std::string LastChanceText(const std::string& kind, const std::string& message);
