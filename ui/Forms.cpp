#include "ui/Forms.h"

#include <objbase.h>

#include <algorithm>
#include <new>

#include "platform/win32/WinText.h"
#include "ui/AppRules.h"

TApplication* Application = nullptr;

namespace {

constexpr const char* kApplicationClass = "TApplication";
constexpr int kFirstControlId = 100;  // clear of IDOK and IDCANCEL
constexpr UINT kPostedWork = WM_APP;    // TForm::Post

// The ANSI code page's own lower-casing, for the application title.
std::string LowerInCodePage(std::string text) {
    if (!text.empty()) CharLowerBuffA(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

std::string ModuleTitle() {
    char modulePath[MAX_PATH + 1] = "";
    GetModuleFileNameA(nullptr, modulePath, sizeof modulePath);
    return ApplicationTitle(modulePath, LowerInCodePage);
}

// The dpi of the monitor at the desktop's centre, where a new form opens. Without the
// per-monitor call (older systems), the system dpi.
int DesktopCentreDpi() {
    using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    const POINT centre{GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN) / 2,
                       GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN) / 2};
    if (HMODULE shcore = LoadLibraryA("shcore.dll")) {
        auto getDpi = reinterpret_cast<GetDpiForMonitorFn>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
        UINT dpiX = 0, dpiY = 0;
        if (getDpi && SUCCEEDED(getDpi(MonitorFromPoint(centre, MONITOR_DEFAULTTOPRIMARY),
                                       0 /* MDT_EFFECTIVE_DPI */, &dpiX, &dpiY)) && dpiY > 0) {
            return static_cast<int>(dpiY);
        }
    }
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

void RegisterWindowClass(HINSTANCE instance, const char* name, WNDPROC proc, HICON icon) {
    WNDCLASSEXA cls{};
    cls.cbSize = sizeof cls;
    if (GetClassInfoExA(instance, name, &cls)) return;
    cls.lpfnWndProc = proc;
    cls.hInstance = instance;
    cls.hIcon = icon;
    cls.hCursor = LoadCursor(nullptr, IDC_ARROW);
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    cls.lpszClassName = name;
    if (!RegisterClassExA(&cls)) RaiseLastOSError("RegisterClassEx");
}

// The show command the process was started with, as the main form takes it: minimised or
// maximised when started so, otherwise shown normally.
int StartupShowCommand() {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    if (!(startup.dwFlags & STARTF_USESHOWWINDOW)) return SW_SHOWNORMAL;
    switch (startup.wShowWindow) {
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
        case SW_FORCEMINIMIZE: return SW_SHOWMINIMIZED;
        case SW_SHOWMAXIMIZED: return SW_SHOWMAXIMIZED;
        default: return SW_SHOWNORMAL;
    }
}

// Clicks and keys, which a busy window drops. System keys (Alt+F4) are kept.
bool IsUserInput(UINT message) {
    return (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || message == WM_KEYDOWN ||
           message == WM_KEYUP || message == WM_CHAR || message == WM_DEADCHAR;
}

void ShowErrorBox(HWND owner, const std::string& text, const std::string& caption) {
    TTaskWindowsDisabled disabled;
    MessageBoxA(owner, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace

void RaiseLastOSError(const char* what) {
    const DWORD code = GetLastError();
    char text[512] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                   sizeof text, nullptr);
    std::string detail = text;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r' || detail.back() == ' ')) {
        detail.pop_back();
    }
    throw EOSError(std::string(what) + " failed: system error " + std::to_string(code) +
                   (detail.empty() ? "" : ", " + detail));
}

// ---- controls -----------------------------------------------------------------------------

TControl::~TControl() {
    if (handle_ && IsWindow(handle_)) DestroyWindow(handle_);
    if (font_) DeleteObject(font_);
}

void TControl::CreateChild(TForm& form, const char* windowClass, const char* text, DWORD style, DWORD exStyle,
                           TBounds bounds, const TFontInfo* font) {
    int height = form.Scale(bounds.height);
    if (font) {
        font_ = CreateFontA(-form.Scale(font->height), 0, 0, 0, font->bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE,
                            FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                            DEFAULT_PITCH | FF_DONTCARE, font->face);
        if (!font_) RaiseLastOSError("CreateFont");
        color_ = font->color;
        // Rounding can leave a scaled one-line control a pixel short of its scaled font.
        HDC dc = GetDC(nullptr);
        HGDIOBJ old = SelectObject(dc, font_);
        TEXTMETRICA metrics{};
        GetTextMetricsA(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(nullptr, dc);
        height = std::max(height, static_cast<int>(metrics.tmHeight));
    }
    const int id = kFirstControlId + static_cast<int>(form.controls_.size());
    handle_ = CreateWindowExA(exStyle, windowClass, text, WS_CHILD | WS_VISIBLE | style, form.Scale(bounds.left),
                              form.Scale(bounds.top), form.Scale(bounds.width), height, form.Handle(),
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
    if (!handle_) RaiseLastOSError("CreateWindowEx");
    if (font_) SendMessageA(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    form.controls_.push_back(this);
}

HBRUSH TControl::ControlColor(HDC dc) const {
    SetTextColor(dc, (color_ & kSystemColorFlag) ? GetSysColor(static_cast<int>(color_ & 0xFF)) : color_);
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    return GetSysColorBrush(COLOR_BTNFACE);
}

void TBevel::Create(TForm& form, const TBounds& bounds) {
    CreateChild(form, "STATIC", "", SS_ETCHEDFRAME, 0, bounds);
}

void TLabel::Create(TForm& form, const TBounds& bounds, const std::string& text, const TFontInfo& font,
                    bool clickable) {
    // SS_NOTIFY makes a clickable label hit-testable and reports its clicks.
    CreateChild(form, "STATIC", text.c_str(), SS_CENTER | SS_NOPREFIX | (clickable ? SS_NOTIFY : 0), 0, bounds,
                &font);
    if (clickable) cursor_ = LoadCursor(nullptr, IDC_HAND);
}

void TButton::Create(TForm& form, const TBounds& bounds, const std::string& text, const TFontInfo& font) {
    // The default frame while focused: the dialog manager in the message loop moves it along.
    const bool focused = form.ActiveControl == this;
    CreateChild(form, "BUTTON", text.c_str(), WS_TABSTOP | (focused ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), 0, bounds,
                &font);
}

void TMemo::Create(TForm& form, const TBounds& bounds, const TFontInfo& font) {
    CreateChild(form, "EDIT", "", WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
                WS_EX_CLIENTEDGE, bounds, &font);
    SendMessageA(handle_, EM_LIMITTEXT, 0, 0);  // no limit on the text a long run adds
}

void TMemo::Clear() { SetWindowTextA(handle_, ""); }

void TMemo::Append(const std::string& lines) {
    // The caret to the end (positions past it are taken as the end), then insert there.
    SendMessageA(handle_, EM_SETSEL, INT_MAX, INT_MAX);
    SendMessageA(handle_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(lines.c_str()));
}

// ---- open dialog --------------------------------------------------------------------------

bool TOpenDialog::Execute() {
    std::string filter;
    for (const auto& [description, pattern] : Filter) {
        filter += description + '\0' + pattern + '\0';
    }
    filter += '\0';
    std::vector<char> fileName(MAX_PATH + 1, '\0');  // 260 characters and the terminating 0

    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = Application ? Application->Handle() : nullptr;
    ofn.hInstance = GetModuleHandleA(nullptr);
    ofn.lpstrFilter = Filter.empty() ? nullptr : filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = fileName.data();
    ofn.nMaxFile = static_cast<DWORD>(fileName.size());
    ofn.lpstrDefExt = DefaultExt.empty() ? nullptr : DefaultExt.c_str();
    ofn.Flags = Options | OFN_EXPLORER;

    TTaskWindowsDisabled disabled;
    if (!GetOpenFileNameA(&ofn)) return false;
    FileName = fileName.data();
    return true;
}

// ---- form ---------------------------------------------------------------------------------

TForm::TForm(TApplication& application, const char* className, const std::string& caption, int clientWidth,
             int clientHeight, const TFontInfo& font)
    : application_(application), dpi_(DesktopCentreDpi()), font_(font) {
    RegisterWindowClass(application.Instance(), className, &TForm::StaticWndProc, application.Icon());
    // Not WS_CLIPCHILDREN: the form paints its background under the bevel, whose inside is
    // not filled, as a dialog does under a group box.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS;
    RECT outer{0, 0, Scale(clientWidth), Scale(clientHeight)};
    AdjustWindowRectEx(&outer, style, FALSE, 0);
    if (!CreateWindowExA(0, className, caption.c_str(), style, 0, 0, outer.right - outer.left,
                         outer.bottom - outer.top, application.Handle(), nullptr, application.Instance(), this)) {
        RaiseLastOSError("CreateWindowEx");
    }
    // The client area is what is fixed: correct the outer size by whatever the frame of this
    // system turned out to take.
    RECT client{}, window{};
    GetClientRect(handle_, &client);
    GetWindowRect(handle_, &window);
    const int width = (window.right - window.left) + Scale(clientWidth) - client.right;
    const int height = (window.bottom - window.top) + Scale(clientHeight) - client.bottom;
    SetWindowPos(handle_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

TForm::~TForm() { DestroyHandle(); }

void TForm::DestroyHandle() {
    if (!handle_) return;
    HWND window = handle_;
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    handle_ = nullptr;
    for (TControl* control : controls_) control->handle_ = nullptr;
    DestroyWindow(window);
}

void TForm::Show(int showCommand) {
    if (!shown_) {  // centred on the desktop
        RECT window{};
        GetWindowRect(handle_, &window);
        const int width = window.right - window.left, height = window.bottom - window.top;
        SetWindowPos(handle_, nullptr,
                     GetSystemMetrics(SM_XVIRTUALSCREEN) + (GetSystemMetrics(SM_CXVIRTUALSCREEN) - width) / 2,
                     GetSystemMetrics(SM_YVIRTUALSCREEN) + (GetSystemMetrics(SM_CYVIRTUALSCREEN) - height) / 2, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        DragAcceptFiles(handle_, OnDropFiles != nullptr);
        shown_ = true;
    }
    ShowWindow(handle_, showCommand);
    UpdateWindow(handle_);
    RestoreFocus();
}

void TForm::RestoreFocus() {
    HWND target = lastFocus_;
    if (!target || !IsWindow(target) || !IsWindowEnabled(target) || !IsWindowVisible(target)) {
        target = ActiveControl ? ActiveControl->Handle() : nullptr;
    }
    if (target) SetFocus(target);
}

TControl* TForm::FindControl(HWND window) const {
    auto found = std::find_if(controls_.begin(), controls_.end(),
                              [window](const TControl* control) { return window && control->handle_ == window; });
    return found == controls_.end() ? nullptr : *found;
}

TForm::TBusy::~TBusy() {
    // A close asked for meanwhile, once the work is over.
    if (--form_.busy_ == 0 && form_.closeRequested_) PostMessageA(form_.handle_, WM_CLOSE, 0, 0);
}

void TForm::Post(std::function<void()> work) {
    posted_.push_back(std::move(work));
    PostMessageA(handle_, kPostedWork, 0, 0);
}

void TForm::DropFiles(HDROP drop) {
    std::vector<std::string> files(DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0));
    for (UINT i = 0; i < files.size(); ++i) {
        files[i].resize(DragQueryFileA(drop, i, nullptr, 0));
        DragQueryFileA(drop, i, files[i].data(), static_cast<UINT>(files[i].size() + 1));
    }
    DragFinish(drop);
    if (OnDropFiles && !Busy() && !files.empty()) OnDropFiles(files);
}

LRESULT CALLBACK TForm::StaticWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* form = static_cast<TForm*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        form->handle_ = window;
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<TForm*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!form) return DefWindowProcA(window, message, wParam, lParam);
    // An error must not unwind through the system's message dispatch: it ends here, in the
    // application's error handler, and the loop goes on with the next message.
    LRESULT result = 0;
    try {
        result = form->WndProc(message, wParam, lParam);
    } catch (const std::exception& error) {
        if (Application) Application->HandleException(error);
    } catch (...) {
        if (Application) Application->HandleException(Exception("Unknown error"));
    }
    return result;
}

LRESULT TForm::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (TControl* control = FindControl(reinterpret_cast<HWND>(lParam))) {
                // BN_CLICKED and STN_CLICKED alike; none while the window is busy.
                if (HIWORD(wParam) == BN_CLICKED && control->OnClick && !Busy()) control->OnClick(control);
                return 0;
            }
            break;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
            if (TControl* control = FindControl(reinterpret_cast<HWND>(lParam))) {
                return reinterpret_cast<LRESULT>(control->ControlColor(reinterpret_cast<HDC>(wParam)));
            }
            break;
        case WM_SETCURSOR:
            if (TControl* control = FindControl(reinterpret_cast<HWND>(wParam))) {
                if (control->cursor_ && LOWORD(lParam) == HTCLIENT) {
                    SetCursor(control->cursor_);
                    return TRUE;
                }
            }
            break;
        case kPostedWork: {
            std::vector<std::function<void()>> work;
            work.swap(posted_);
            for (const auto& item : work) item();
            return 0;
        }
        case WM_NEXTDLGCTL: {
            // A multi-line edit hands Tab to its parent this way, as it would in a dialog.
            HWND next = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam)
                                       : GetNextDlgTabItem(handle_, GetFocus(), wParam != 0);
            if (!next) return 0;
            SetFocus(next);
            if (SendMessageA(next, WM_GETDLGCODE, 0, 0) & DLGC_UNDEFPUSHBUTTON) {
                SendMessageA(next, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
            }
            return 0;
        }
        case WM_DROPFILES:
            DropFiles(reinterpret_cast<HDROP>(wParam));
            return 0;
        case WM_ACTIVATE:
            // Remember which control had the focus, and give it back on return.
            if (LOWORD(wParam) == WA_INACTIVE) {
                HWND focus = GetFocus();
                if (focus && IsChild(handle_, focus)) lastFocus_ = focus;
            } else if (!HIWORD(wParam)) {
                RestoreFocus();
            }
            return 0;
        case WM_SETFOCUS:
            RestoreFocus();
            return 0;
        case WM_CLOSE:
            if (Busy()) {  // the work stops first; the window closes after it
                closeRequested_ = true;
                return 0;
            }
            break;
        case WM_DESTROY:
            application_.FormDestroyed(this);
            break;
        case WM_NCDESTROY: {
            HWND window = handle_;
            handle_ = nullptr;
            lastFocus_ = nullptr;
            for (TControl* control : controls_) control->handle_ = nullptr;
            return DefWindowProcA(window, message, wParam, lParam);
        }
        default: break;
    }
    return DefWindowProcA(handle_, message, wParam, lParam);
}

// ---- application --------------------------------------------------------------------------

TApplication::TApplication(HINSTANCE instance) : instance_(instance), title_(ModuleTitle()) {
    // The shell may hand a web address to a COM extension; it expects COM to be set up.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    icon_ = LoadIconA(instance, "MAINICON");
    if (!icon_) icon_ = LoadIcon(nullptr, IDI_APPLICATION);

    RegisterWindowClass(instance, kApplicationClass, &TApplication::StaticWndProc, icon_);
    // A window of no size at the screen's centre: invisible, yet it owns the forms and
    // dialogs and carries the taskbar entry with the title.
    handle_ = CreateWindowExA(0, kApplicationClass, title_.c_str(),
                              WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                              GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0, nullptr,
                              nullptr, instance, this);
    if (!handle_) {
        CoUninitialize();
        RaiseLastOSError("CreateWindowEx");
    }
}

TApplication::~TApplication() {
    DestroyWindow(handle_);
    CoUninitialize();
}

void TApplication::Run(TForm& mainForm) {
    mainForm_ = &mainForm;
    ShowWindow(handle_, SW_SHOWNOACTIVATE);
    mainForm.Show(StartupShowCommand());
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        // Escape does nothing here: in a window that is not a dialog, a multi-line edit would
        // take it for closing its parent.
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) continue;
        // Tab, Shift+Tab and Enter among the main form's controls, as in a dialog.
        if (mainForm.Handle() && IsDialogMessageA(mainForm.Handle(), &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    mainForm_ = nullptr;
}

bool TApplication::ProcessMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {  // for the loop that waits for it
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        if (IsUserInput(msg.message)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return true;
}

void TApplication::FormDestroyed(TForm* form) {
    if (form == mainForm_) PostQuitMessage(0);
}

void TApplication::HandleException(const std::exception& error) {
    if (dynamic_cast<const EAbort*>(&error)) return;
    // The tool's texts are UTF-8; this window speaks the ANSI code page.
    std::string message = AnsiFromUtf8(error.what());
    if (dynamic_cast<const std::bad_alloc*>(&error)) message = "Out of memory";
    ShowErrorBox(handle_, ErrorBoxText(message), title_);
}

LRESULT CALLBACK TApplication::StaticWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* application = static_cast<TApplication*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(application));
    }
    auto* application = reinterpret_cast<TApplication*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    HWND mainWindow = application && application->mainForm_ ? application->mainForm_->Handle() : nullptr;
    if (mainWindow) {
        switch (message) {
            case WM_CLOSE:  // closing the taskbar entry closes the main form
                PostMessageA(mainWindow, WM_CLOSE, 0, 0);
                return 0;
            case WM_SETFOCUS:  // activation of the taskbar entry goes on to the main form
                if (IsWindowEnabled(mainWindow) && IsWindowVisible(mainWindow)) {
                    SetActiveWindow(mainWindow);
                    return 0;
                }
                break;
            default: break;
        }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// ---- modal helpers and the main block -----------------------------------------------------

TTaskWindowsDisabled::TTaskWindowsDisabled() : active_(GetActiveWindow()) {
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM list) {
            if (IsWindowVisible(window) && IsWindowEnabled(window)) {
                reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&disabled_));
    for (HWND window : disabled_) EnableWindow(window, FALSE);
}

TTaskWindowsDisabled::~TTaskWindowsDisabled() {
    for (HWND window : disabled_) {
        if (IsWindow(window)) EnableWindow(window, TRUE);
    }
    if (active_ && IsWindow(active_)) SetActiveWindow(active_);
}

int RunMainBlock(HINSTANCE instance, const std::function<void()>& body) {
    std::string kind;
    std::string message;
    try {
        TApplication application(instance);
        Application = &application;
        struct ResetGlobal {
            ~ResetGlobal() { Application = nullptr; }
        } reset;
        body();
        return 0;
    } catch (const Exception& error) {
        kind = error.ClassName();
        message = error.Message();
    } catch (const std::bad_alloc&) {
        kind = "EOutOfMemory";
        message = "Out of memory";
    } catch (const std::exception& error) {
        kind = "Exception";
        message = error.what();
    }
    const std::string text = "The program could not start.\r\n\r\n" + kind + ": " + ErrorBoxText(AnsiFromUtf8(message));
    MessageBoxA(nullptr, text.c_str(), ModuleTitle().c_str(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
    return 1;
}
