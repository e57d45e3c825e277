#include "ui/Forms.h"

#include <objbase.h>


#include <new>

#include "ui/AppRules.h"

TApplication* Application = nullptr;

namespace {

constexpr const char* kApplicationClass = "TApplication";
constexpr int kFirstControlId = 100;  // clear of IDOK and IDCANCEL

// The ANSI code page's own lower-casing, for the application title.
std::string LowerInCodePage(std::string text) {
    if (!text.empty()) CharLowerBuffA(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

template <class Fn>
Fn LoadProc(const char* module, const char* name) {
    HMODULE handle = GetModuleHandleA(module);
    if (!handle) handle = LoadLibraryA(module);
    if (!handle) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

// The dpi of the monitor at the desktop's centre, where a new form opens. Without the
// per-monitor call (older systems), the system dpi.
int DesktopCentreDpi() {
    using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    const POINT centre{GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN) / 2,
                       GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN) / 2};
    if (auto getDpi = LoadProc<GetDpiForMonitorFn>("shcore.dll", "GetDpiForMonitor")) {
        UINT dpiX = 0, dpiY = 0;
        HMONITOR monitor = MonitorFromPoint(centre, MONITOR_DEFAULTTOPRIMARY);
        if (SUCCEEDED(getDpi(monitor, 0 /* MDT_EFFECTIVE_DPI */, &dpiX, &dpiY)) && dpiY > 0) {
            return static_cast<int>(dpiY);
        }
    }
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

void RegisterWindowClass(HINSTANCE instance, const char* name, WNDPROC proc, HICON icon) {
    WNDCLASSEXA existing{};
    existing.cbSize = sizeof existing;
    if (GetClassInfoExA(instance, name, &existing)) return;
    WNDCLASSEXA cls{};
    cls.cbSize = sizeof cls;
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

BOOL CALLBACK CollectEnabledWindow(HWND window, LPARAM list) {
    if (IsWindowVisible(window) && IsWindowEnabled(window)) {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    }
    return TRUE;
}

}  // namespace

// ---- errors and colours -------------------------------------------------------------------

void RaiseLastOSError(const char* what) {
    const DWORD code = GetLastError();
    char text[512] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                   sizeof text, nullptr);
    std::string message = std::string(what) + " failed: system error " + std::to_string(code);
    std::string detail = text;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r' || detail.back() == ' ')) {
        detail.pop_back();
    }
    if (!detail.empty()) message += ", " + detail;
    throw EOSError(message);
}

COLORREF ColorToRGB(COLORREF color) {
    return (color & kSystemColorFlag) ? GetSysColor(static_cast<int>(color & 0xFF)) : color;
}

// ---- controls -----------------------------------------------------------------------------

TControl::~TControl() {
    if (handle_ && IsWindow(handle_)) DestroyWindow(handle_);
    if (font_) DeleteObject(font_);
}

std::string TControl::Text() const {
    if (!handle_) return {};
    std::string text(static_cast<size_t>(GetWindowTextLengthA(handle_)) + 1, '\0');
    text.resize(static_cast<size_t>(GetWindowTextA(handle_, text.data(), static_cast<int>(text.size()))));
    return text;
}

void TControl::CreateChild(TForm& form, const char* windowClass, const char* text, DWORD style,
                           DWORD exStyle, const TBounds& bounds) {
    const int id = kFirstControlId + static_cast<int>(form.controls_.size());
    handle_ = CreateWindowExA(exStyle, windowClass, text, WS_CHILD | WS_VISIBLE | style,
                              form.Scale(bounds.left), form.Scale(bounds.top), form.Scale(bounds.width),
                              form.Scale(bounds.height), form.Handle(),
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                              GetModuleHandleA(nullptr), nullptr);
    if (!handle_) RaiseLastOSError("CreateWindowEx");
    form.controls_.push_back(this);
}

void TControl::SetFont(const TForm& form, const TFontInfo& font) {
    font_ = CreateFontA(-form.Scale(font.height), 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE,
                        FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_DONTCARE, font.face);
    if (!font_) RaiseLastOSError("CreateFont");
    fontColor_ = font.color;
    SendMessageA(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
}

void TBevel::Create(TForm& form, const TBounds& bounds) {
    CreateChild(form, "STATIC", "", SS_ETCHEDFRAME, 0, bounds);
}

void TLabel::Create(TForm& form, const TBounds& bounds, const std::string& text, const TFontInfo& font,
                    bool clickable) {
    clickable_ = clickable;
    // Drawn by the form (WM_DRAWITEM); SS_NOTIFY makes the label hit-testable and clickable.
    CreateChild(form, "STATIC", text.c_str(), SS_OWNERDRAW | (clickable ? SS_NOTIFY : 0), 0, bounds);
    SetFont(form, font);
}

bool TLabel::Notify(WORD code) {
    if (code != STN_CLICKED || !OnClick) return false;
    OnClick(this);
    return true;
}

bool TLabel::DrawItem(const DRAWITEMSTRUCT& item) {
    RECT rect = item.rcItem;
    FillRect(item.hDC, &rect, GetSysColorBrush(COLOR_BTNFACE));
    HGDIOBJ oldFont = SelectObject(item.hDC, font_);
    SetBkMode(item.hDC, TRANSPARENT);
    SetTextColor(item.hDC, ColorToRGB(fontColor_));
    const std::string text = Text();
    DrawTextA(item.hDC, text.c_str(), static_cast<int>(text.size()), &rect,
              DT_CENTER | DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(item.hDC, oldFont);
    return true;
}

HCURSOR TLabel::Cursor() const { return clickable_ ? LoadCursor(nullptr, IDC_HAND) : nullptr; }

void TButton::Create(TForm& form, const TBounds& bounds, const std::string& text, const TFontInfo& font) {
    CreateChild(form, "BUTTON", text.c_str(), WS_TABSTOP | BS_PUSHBUTTON | BS_NOTIFY, 0, bounds);
    SetFont(form, font);
}

void TButton::Click() {
    // Through the form's window procedure, so that an error in the handler is reported there.
    SendMessageA(GetParent(handle_), WM_COMMAND,
                 MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(handle_)), BN_CLICKED),
                 reinterpret_cast<LPARAM>(handle_));
}

bool TButton::Notify(WORD code) {
    switch (code) {
        case BN_CLICKED:
            if (OnClick) OnClick(this);
            return true;
        case BN_SETFOCUS:
            SendMessageA(handle_, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
            return true;
        case BN_KILLFOCUS:
            SendMessageA(handle_, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
            return true;
        default: return false;
    }
}

void TMemo::Create(TForm& form, const TBounds& bounds, const TFontInfo& font) {
    CreateChild(form, "EDIT", "",
                WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY, WS_EX_CLIENTEDGE,
                bounds);
    SetFont(form, font);
    SendMessageA(handle_, EM_LIMITTEXT, 0, 0);  // no limit on the text a long run adds
}

void TMemo::Clear() { SetWindowTextA(handle_, ""); }

void TMemo::Add(const std::string& line) {
    const int length = GetWindowTextLengthA(handle_);
    // A line of its own even when the text does not end in a line break yet (its last line
    // then is not empty).
    const LRESULT lastLine = SendMessageA(handle_, EM_GETLINECOUNT, 0, 0) - 1;
    const LRESULT lastLineStart = SendMessageA(handle_, EM_LINEINDEX, static_cast<WPARAM>(lastLine), 0);
    const bool lastLineEmpty = SendMessageA(handle_, EM_LINELENGTH, static_cast<WPARAM>(lastLineStart), 0) == 0;
    const std::string piece = (length > 0 && !lastLineEmpty ? "\r\n" : "") + line + "\r\n";
    SendMessageA(handle_, EM_SETSEL, static_cast<WPARAM>(length), length);
    SendMessageA(handle_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(piece.c_str()));
}

std::vector<std::string> TMemo::Lines() const {
    std::vector<std::string> lines;
    const std::string text = Text();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

HBRUSH TMemo::ControlColor(HDC dc) {
    SetTextColor(dc, ColorToRGB(fontColor_));
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    return GetSysColorBrush(COLOR_BTNFACE);
}

// ---- open dialog --------------------------------------------------------------------------

bool TOpenDialog::Execute() {
    std::string filter;
    for (const auto& [description, pattern] : Filter) {
        filter += description;
        filter += '\0';
        filter += pattern;
        filter += '\0';
    }
    filter += '\0';
    std::vector<char> fileName(MAX_PATH + 1, '\0');  // 260 characters and the terminating 0

    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = Application ? Application->Handle() : nullptr;
    ofn.hInstance = GetModuleHandleA(nullptr);
    ofn.lpstrFilter = Filter.empty() ? nullptr : filter.c_str();
    ofn.nFilterIndex = static_cast<DWORD>(FilterIndex);
    ofn.lpstrFile = fileName.data();
    ofn.nMaxFile = static_cast<DWORD>(fileName.size());
    ofn.lpstrDefExt = DefaultExt.empty() ? nullptr : DefaultExt.c_str();
    ofn.Flags = Options | OFN_EXPLORER;

    BOOL chosen;
    {
        TTaskWindowsDisabled disabled;
        chosen = GetOpenFileNameA(&ofn);
    }
    if (!chosen) return false;
    FileName = fileName.data();
    FilterIndex = static_cast<int>(ofn.nFilterIndex);
    return true;
}

// ---- form ---------------------------------------------------------------------------------

TForm::TForm(TApplication& application, const char* className, const std::string& caption,
             int clientWidth, int clientHeight, const TFontInfo& font)
    : application_(application), dpi_(DesktopCentreDpi()), font_(font) {
    RegisterWindowClass(application.Instance(), className, &TForm::StaticWndProc, application.Icon());
    // Not WS_CLIPCHILDREN: the form paints its background under the bevel, whose inside is
    // not filled, as a dialog does under a group box.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS;
    RECT outer{0, 0, Scale(clientWidth), Scale(clientHeight)};
    AdjustWindowRectEx(&outer, style, FALSE, 0);
    if (!CreateWindowExA(0, className, caption.c_str(), style, 0, 0, outer.right - outer.left,
                         outer.bottom - outer.top, application.Handle(), nullptr, application.Instance(),
                         this)) {
        RaiseLastOSError("CreateWindowEx");
    }
    // The client area is what is fixed: correct the outer size by whatever the frame of this
    // system turned out to take.
    RECT client{}, window{};
    GetClientRect(handle_, &client);
    GetWindowRect(handle_, &window);
    const int width = (window.right - window.left) + Scale(clientWidth) - (client.right - client.left);
    const int height = (window.bottom - window.top) + Scale(clientHeight) - (client.bottom - client.top);
    SetWindowPos(handle_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

TForm::~TForm() { DestroyHandle(); }

void TForm::DestroyHandle() {
    if (!handle_) return;
    HWND window = handle_;
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    ForgetHandles();
    DestroyWindow(window);
}

void TForm::ForgetHandles() {
    handle_ = nullptr;
    lastFocus_ = nullptr;
    for (TControl* control : controls_) control->handle_ = nullptr;
}

int TForm::Scale(int length) const { return MulDiv(length, dpi_, 96); }

void TForm::CenterOnDesktop() {
    RECT window{};
    GetWindowRect(handle_, &window);
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN) + (GetSystemMetrics(SM_CXVIRTUALSCREEN) - width) / 2;
    const int top = GetSystemMetrics(SM_YVIRTUALSCREEN) + (GetSystemMetrics(SM_CYVIRTUALSCREEN) - height) / 2;
    SetWindowPos(handle_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::Show(int showCommand) {
    if (!handle_) return;
    if (!shown_) {
        CenterOnDesktop();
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
    if (!window) return nullptr;
    for (TControl* control : controls_) {
        if (control->handle_ == window) return control;
    }
    return nullptr;
}

bool TForm::DialogKey(const MSG& msg) {
    if (msg.message != WM_KEYDOWN || !handle_) return false;
    if (msg.hwnd != handle_ && !IsChild(handle_, msg.hwnd)) return false;
    if (GetKeyState(VK_MENU) < 0 || GetKeyState(VK_CONTROL) < 0) return false;
    switch (msg.wParam) {
        case VK_TAB: {
            const bool backwards = GetKeyState(VK_SHIFT) < 0;
            if (HWND next = GetNextDlgTabItem(handle_, GetFocus(), backwards)) SetFocus(next);
            return true;
        }
        case VK_RETURN:
            if (auto* button = dynamic_cast<TButton*>(FindControl(GetFocus()))) {
                button->Click();
                return true;
            }
            return false;
        default: return false;
    }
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
    try {
        return form->WndProc(message, wParam, lParam);
    } catch (const std::exception& error) {
        if (Application) Application->HandleException(error);
    } catch (...) {
        if (Application) Application->HandleException(Exception("Unknown error"));
    }
    return 0;
}

LRESULT TForm::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (TControl* control = FindControl(reinterpret_cast<HWND>(lParam))) {
                if (control->Notify(HIWORD(wParam))) return 0;
            }
            break;
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (TControl* control = FindControl(item->hwndItem)) {
                if (control->DrawItem(*item)) return TRUE;
            }
            break;
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
            if (TControl* control = FindControl(reinterpret_cast<HWND>(lParam))) {
                if (HBRUSH brush = control->ControlColor(reinterpret_cast<HDC>(wParam))) {
                    return reinterpret_cast<LRESULT>(brush);
                }
            }
            break;
        case WM_SETCURSOR:
            if (LOWORD(lParam) == HTCLIENT) {
                if (TControl* control = FindControl(reinterpret_cast<HWND>(wParam))) {
                    if (HCURSOR cursor = control->Cursor()) {
                        SetCursor(cursor);
                        return TRUE;
                    }
                }
            }
            break;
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
        case WM_DESTROY:
            application_.MainFormDestroyed(this);
            break;
        case WM_NCDESTROY: {
            HWND window = handle_;
            ForgetHandles();
            return DefWindowProcA(window, message, wParam, lParam);
        }
        default: break;
    }
    return DefWindowProcA(handle_, message, wParam, lParam);
}

// ---- application --------------------------------------------------------------------------

TApplication::TApplication(HINSTANCE instance) : instance_(instance) {
    // The shell may hand a web address to a COM extension; it expects COM to be set up.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    icon_ = LoadIconA(instance, "MAINICON");
    if (!icon_) icon_ = LoadIcon(nullptr, IDI_APPLICATION);

    char modulePath[MAX_PATH + 1] = "";
    GetModuleFileNameA(nullptr, modulePath, sizeof modulePath);
    title_ = ApplicationTitle(modulePath, LowerInCodePage);

    RegisterWindowClass(instance, kApplicationClass, &TApplication::StaticWndProc, icon_);
    // A window of no size at the screen's centre: invisible, yet it owns the forms and
    // dialogs and carries the taskbar entry with the title.
    handle_ = CreateWindowExA(0, kApplicationClass, title_.c_str(),
                              WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                              GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0,
                              nullptr, nullptr, instance, this);
    if (!handle_) {
        CoUninitialize();
        RaiseLastOSError("CreateWindowEx");
    }
}

TApplication::~TApplication() {
    mainForm_ = nullptr;
    while (!forms_.empty()) forms_.pop_back();  // the newest form first
    DestroyWindow(handle_);
    CoUninitialize();
}

void TApplication::Run() {
    if (!mainForm_) return;
    ShowWindow(handle_, SW_SHOWNOACTIVATE);
    mainForm_->Show(StartupShowCommand());
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (mainForm_->DialogKey(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void TApplication::MainFormDestroyed(TForm* form) {
    if (form == mainForm_) PostQuitMessage(0);
}

void TApplication::HandleException(const std::exception& error) {
    if (dynamic_cast<const EAbort*>(&error)) return;
    if (const auto* known = dynamic_cast<const Exception*>(&error)) {
        ShowException(known->Message());
    } else if (dynamic_cast<const std::bad_alloc*>(&error)) {
        ShowException("Out of memory");
    } else {
        ShowException(error.what());
    }
}

void TApplication::ShowException(const std::string& message) {
    ModalMessageBox(ErrorBoxText(message), title_, MB_OK | MB_ICONERROR);
}

int TApplication::ModalMessageBox(const std::string& text, const std::string& caption, UINT flags) {
    TTaskWindowsDisabled disabled;
    return ::MessageBoxA(handle_, text.c_str(), caption.c_str(), flags);
}

LRESULT CALLBACK TApplication::StaticWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* application = static_cast<TApplication*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(application));
    }
    auto* application = reinterpret_cast<TApplication*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (application && application->mainForm_) {
        HWND mainWindow = application->mainForm_->Handle();
        switch (message) {
            case WM_CLOSE:  // closing the taskbar entry closes the main form
                if (mainWindow) PostMessageA(mainWindow, WM_CLOSE, 0, 0);
                return 0;
            case WM_SETFOCUS:  // activation of the taskbar entry goes on to the main form
                if (mainWindow && IsWindowEnabled(mainWindow) && IsWindowVisible(mainWindow)) {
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
    EnumThreadWindows(GetCurrentThreadId(), CollectEnabledWindow, reinterpret_cast<LPARAM>(&disabled_));
    for (HWND window : disabled_) EnableWindow(window, FALSE);
}

TTaskWindowsDisabled::~TTaskWindowsDisabled() {
    for (HWND window : disabled_) {
        if (IsWindow(window)) EnableWindow(window, TRUE);
    }
    if (active_ && IsWindow(active_)) SetActiveWindow(active_);
}

std::string LastChanceText(const std::string& kind, const std::string& message) {
    return "The program could not start.\r\n\r\n" + kind + ": " + ErrorBoxText(message);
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
    char modulePath[MAX_PATH + 1] = "";
    GetModuleFileNameA(nullptr, modulePath, sizeof modulePath);
    MessageBoxA(nullptr, LastChanceText(kind, message).c_str(), ApplicationTitle(modulePath, LowerInCodePage).c_str(),
                MB_OK | MB_ICONERROR | MB_TASKMODAL);
    return 1;
}
