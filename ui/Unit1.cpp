#include "ui/Unit1.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "extract/Extraction.h"
#include "platform/win32/WinText.h"
#include "ui/AppWindow.h"

#ifndef RAV_MAKER_URL
#error "RAV_MAKER_URL (the maker's web address) must be set by the build"
#endif

TForm1* Form1 = nullptr;
const char* const kMakerUrl = RAV_MAKER_URL;

namespace {

constexpr int kClientWidth = 221, kClientHeight = 197;  // at 96 dpi

// The worker thread's messages: new lines wait in the list's queue; the run has ended.
constexpr UINT kRunLine = WM_APP;
constexpr UINT kRunDone = WM_APP + 1;
constexpr UINT_PTR kShowTimer = 1;

// The controls' ids, in the order they are made, clear of IDOK and IDCANCEL.
enum : int { kBevel1Id = 100, kLabel1Id, kLabel2Id, kLabel3Id, kButton1Id, kMemo1Id };

// How often a run shows its new lines: at most every 80 ms, some twelve times a second. Each
// time costs the list a part that grows with the text it holds (under Wine, tens of
// milliseconds once it holds thousands of lines), taken from the run's cores: the wait before
// the next time is kept at kShowShare times what the last one took, so that showing stays a
// small share of the run however long the list grows, though never above a second.
constexpr DWORD kRefreshMs = 80;
constexpr DWORD kShowShare = 8;
constexpr DWORD kLongestRefreshMs = 1000;

// The labels' colours: the system's window text, and a dark blue for the web address.
constexpr COLORREF kLinkColor = RGB(0, 53, 106);

std::string FullPath(const std::string& path) {
    char full[MAX_PATH + 1] = "";
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return length > 0 && length < sizeof full ? std::string(full, length) : path;
}

}  // namespace

TForm1::TForm1(HWND app) : app_(app), dpi_(DesktopCentreDpi()) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    RegisterWindowClass(instance, kClassName, &TForm1::WndProc);
    // A fixed single border and the system menu only. Not WS_CLIPCHILDREN: the window paints
    // its background under the bevel, whose inside is not filled, as a dialog does under a
    // group box.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS;
    RECT outer{0, 0, Scale(kClientWidth), Scale(kClientHeight)};
    AdjustWindowRectEx(&outer, style, FALSE, 0);
    if (!CreateWindowExA(0, kClassName, kCaption, style, 0, 0, outer.right - outer.left,
                         outer.bottom - outer.top, app, nullptr, instance, this)) {
        DeleteFonts();
        if (createError_) std::rethrow_exception(createError_);
        RaiseLastOSError("CreateWindowEx");
    }

    od1.lStructSize = sizeof od1;
    od1.hwndOwner = app;
    od1.hInstance = instance;
    od1.lpstrFilter = "Ravmoor paq files (*.paq)\0*.paq\0";
    od1.nFilterIndex = 1;
    od1.lpstrFile = od1FileName_;
    od1.nMaxFile = sizeof od1FileName_;
    od1.lpstrDefExt = "paq";
    od1.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_ENABLESIZING | OFN_EXPLORER;
    made_ = true;
}

TForm1::~TForm1() {
    if (handle_) {  // destroyed without its handlers: this is no close, and ends nothing
        SetWindowLongPtrA(handle_, GWLP_USERDATA, 0);
        DestroyWindow(handle_);
    }
    run_.RequestStop();
    run_.Join();
    DeleteFonts();
}

void TForm1::DeleteFonts() {
    for (HFONT font : {windowFont_, headingFont_, statusFont_}) {
        if (font) DeleteObject(font);
    }
    windowFont_ = headingFont_ = statusFont_ = nullptr;
}

void TForm1::Show(int showCommand) {
    RECT window{};
    GetWindowRect(handle_, &window);
    const int width = window.right - window.left, height = window.bottom - window.top;
    SetWindowPos(handle_, nullptr,
                 GetSystemMetrics(SM_XVIRTUALSCREEN) + (GetSystemMetrics(SM_CXVIRTUALSCREEN) - width) / 2,
                 GetSystemMetrics(SM_YVIRTUALSCREEN) + (GetSystemMetrics(SM_CYVIRTUALSCREEN) - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    DragAcceptFiles(handle_, TRUE);
    ShowWindow(handle_, showCommand);
    UpdateWindow(handle_);
    RestoreFocus();
}

// ---- messages -----------------------------------------------------------------------------

LRESULT CALLBACK TForm1::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        form->handle_ = window;
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!form) return DefWindowProcA(window, message, wParam, lParam);
    // An error must not unwind through the system's message dispatch: it ends here, in the
    // error box, and the window goes on with the next message.
    try {
        return form->HandleMessage(message, wParam, lParam);
    } catch (const std::exception& error) {
        form->ShowError(error);
    } catch (...) {
        form->ShowError(Exception("Unknown error"));
    }
    return 0;
}

LRESULT TForm1::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE: return OnCreate() ? 0 : -1;
        case WM_COMMAND: OnCommand(reinterpret_cast<HWND>(lParam), HIWORD(wParam)); return 0;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
            if (HBRUSH brush = OnCtlColor(reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam))) {
                return reinterpret_cast<LRESULT>(brush);
            }
            break;
        case WM_SETCURSOR:
            if (OnSetCursor(reinterpret_cast<HWND>(wParam), LOWORD(lParam))) return TRUE;
            break;
        case WM_NEXTDLGCTL: OnNextDlgCtl(wParam, lParam); return 0;
        case WM_ACTIVATE: OnActivate(LOWORD(wParam), HIWORD(wParam) != 0); return 0;
        case WM_SETFOCUS: RestoreFocus(); return 0;
        case WM_DROPFILES: OnDropFiles(reinterpret_cast<HDROP>(wParam)); return 0;
        case WM_COPYDATA: return OnCopyData(reinterpret_cast<const COPYDATASTRUCT*>(lParam)) ? TRUE : FALSE;
        case WM_CLOSE: OnClose(); return 0;
        case WM_DESTROY: OnDestroy(); return 0;
        case WM_NCDESTROY: {
            HWND window = std::exchange(handle_, nullptr);
            SetWindowLongPtrA(window, GWLP_USERDATA, 0);
            Bevel1 = Label1 = Label2 = Label3 = Button1 = Memo1 = lastFocus_ = nullptr;
            return DefWindowProcA(window, message, wParam, lParam);
        }
        case WM_TIMER:
            if (wParam == kShowTimer) {
                OnTimer();
                return 0;
            }
            break;
        case kRunLine: OnRunLine(); return 0;
        case kRunDone: OnRunDone(); return 0;
        default: break;
    }
    return DefWindowProcA(handle_, message, wParam, lParam);
}

bool TForm1::OnCreate() {
    try {
        // The client area is what is fixed: correct the outer size by whatever the frame of
        // this system turned out to take.
        RECT client{}, window{};
        GetClientRect(handle_, &client);
        GetWindowRect(handle_, &window);
        SetWindowPos(handle_, nullptr, 0, 0, (window.right - window.left) + Scale(kClientWidth) - client.right,
                     (window.bottom - window.top) + Scale(kClientHeight) - client.bottom,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

        auto font = [this](const char* face, bool bold) {
            HFONT made = MakeFont(face, 11, bold, dpi_);
            if (!made) RaiseLastOSError("CreateFont");
            return made;
        };
        windowFont_ = font("MS Sans Serif", false);
        headingFont_ = font("Tahoma", true);
        statusFont_ = font("Tahoma", false);
        // Made in this order, which is also the tab order: the bevel under the labels, then
        // the button and the status list. Positions and sizes at 96 dpi.
        //                                                                     left top width height
        const DWORD label = SS_CENTER | SS_NOPREFIX;
        const DWORD memo = WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY;
        //                      id          class     text                        style
        //                                                                     left top width height  font
        Bevel1 = CreateControl(kBevel1Id,  "STATIC", "",                          SS_ETCHEDFRAME, 0,
                                                                                4,   4, 213,  61, nullptr);
        Label1 = CreateControl(kLabel1Id,  "STATIC", "\"Ravmoor\" Unpacker v2.5", label, 0,
                                                                               12,  12, 200,  13, headingFont_);
        Label2 = CreateControl(kLabel2Id,  "STATIC", "Created by Zorvane",        label, 0,
                                                                               11,  28, 200,  13, headingFont_);
        // SS_NOTIFY makes the web address hit-testable and reports its clicks.
        Label3 = CreateControl(kLabel3Id,  "STATIC", kMakerUrl,                   label | SS_NOTIFY, 0,
                                                                               11,  44, 200,  13, headingFont_);
        // The default frame while focused: the dialog manager in the message loop moves it along.
        Button1 = CreateControl(kButton1Id, "BUTTON", "Open",                     WS_TABSTOP | BS_DEFPUSHBUTTON, 0,
                                                                                4,  72,  75,  25, windowFont_);
        Memo1 = CreateControl(kMemo1Id,    "EDIT",   "",                          memo, WS_EX_CLIENTEDGE,
                                                                                4, 104, 213,  89, statusFont_);
        SendMessageA(Memo1, EM_LIMITTEXT, 0, 0);  // no limit on the text a long run adds
        SendMessageA(Memo1, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("Status: ready\r\n"));
        return true;
    } catch (...) {
        createError_ = std::current_exception();
        return false;
    }
}

HWND TForm1::CreateControl(int id, const char* windowClass, const char* text, DWORD style, DWORD exStyle, int left,
                           int top, int width, int height, HFONT font) {
    // Rounding can leave a scaled one-line control a pixel short of its scaled font.
    const int shownHeight = font ? std::max(Scale(height), TextHeight(nullptr, font)) : Scale(height);
    HWND control = CreateWindowExA(exStyle, windowClass, text, WS_CHILD | WS_VISIBLE | style, Scale(left), Scale(top),
                                   Scale(width), shownHeight, handle_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   GetModuleHandleA(nullptr), nullptr);
    if (!control) RaiseLastOSError("CreateWindowEx");
    if (font) SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

void TForm1::OnCommand(HWND control, int code) {
    // A click of the button or of the web address (BN_CLICKED and STN_CLICKED alike); none
    // during a run.
    if (code != BN_CLICKED || busy_ || !control) return;
    if (control == Button1) Button1Click();
    if (control == Label3) Label3Click();
}

HBRUSH TForm1::OnCtlColor(HWND control, HDC dc) {
    // The labels and the read-only list: their text colour on the button face.
    if (!control || GetParent(control) != handle_) return nullptr;
    SetTextColor(dc, control == Label3 ? kLinkColor : GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    return GetSysColorBrush(COLOR_BTNFACE);
}

bool TForm1::OnSetCursor(HWND over, int hitTest) {
    if (over != Label3 || hitTest != HTCLIENT) return false;
    SetCursor(LoadCursor(nullptr, IDC_HAND));
    return true;
}

void TForm1::OnNextDlgCtl(WPARAM wParam, LPARAM lParam) {
    // A multi-line edit hands Tab to its parent this way, as it would in a dialog.
    HWND next = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam) : GetNextDlgTabItem(handle_, GetFocus(), wParam != 0);
    if (!next) return;
    SetFocus(next);
    if (SendMessageA(next, WM_GETDLGCODE, 0, 0) & DLGC_UNDEFPUSHBUTTON) {
        SendMessageA(next, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    }
}

void TForm1::OnActivate(int state, bool minimized) {
    // Remember which control had the focus, and give it back on return.
    if (state == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(handle_, focus)) lastFocus_ = focus;
    } else if (!minimized) {
        RestoreFocus();
    }
}

void TForm1::RestoreFocus() {
    HWND target = lastFocus_;
    if (!target || !IsWindow(target) || !IsWindowEnabled(target) || !IsWindowVisible(target)) target = Button1;
    if (target) SetFocus(target);
}

void TForm1::OnDropFiles(HDROP drop) {
    std::vector<std::string> files(DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0));
    for (UINT i = 0; i < files.size(); ++i) {
        files[i].resize(DragQueryFileA(drop, i, nullptr, 0));
        DragQueryFileA(drop, i, files[i].data(), static_cast<UINT>(files[i].size() + 1));
    }
    DragFinish(drop);
    if (!busy_ && !files.empty()) Unpack(files);
}

std::string TForm1::HandOverData(const std::vector<TQueued>& runs) {
    std::string data;
    for (const TQueued& run : runs) {
        data += run.archive;
        data += '\0';
        data += run.folder;
        data += '\0';
    }
    return data;
}

bool TForm1::OnCopyData(const COPYDATASTRUCT* data) {
    if (!data || data->dwData != kHandOverTag || !data->lpData) return false;
    const std::string text(static_cast<const char*>(data->lpData), data->cbData);
    std::vector<TQueued> runs;
    std::vector<std::string> parts;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\0', start);
        if (end == std::string::npos) return false;
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (parts.empty() || parts.size() % 2 != 0) return false;
    for (size_t i = 0; i < parts.size(); i += 2) runs.push_back({parts[i], parts[i + 1]});
    Unpack(runs);
    return true;
}

void TForm1::OnClose() {
    if (!busy_) {
        DestroyWindow(handle_);
        return;
    }
    // The run stops first, inside the member it is writing; the window closes once it has.
    closeRequested_ = true;
    run_.RequestStop();
}

void TForm1::OnDestroy() {
    KillTimer(handle_, kShowTimer);
    run_.RequestStop();
    run_.Join();
    if (made_) PostQuitMessage(0);  // the main window's end is the program's; not so a failed start
}

void TForm1::ShowError(const std::exception& error) { ShowErrorBox(app_, error); }

// ---- the handlers -------------------------------------------------------------------------

void TForm1::Button1Click() {
    SetWindowTextA(Memo1, "");
    od1FileName_[0] = '\0';
    bool chosen = false;
    {
        TaskWindowsDisabled disabled;
        chosen = GetOpenFileNameA(&od1) != FALSE;
    }
    if (chosen) Unpack({od1FileName_});
}

void TForm1::Label3Click() {
    // Shown normally: a browser started hidden would be of no use. What the shell returns is
    // of no concern here; a failure leaves the tool as it was.
    ShellExecuteA(app_, "open", kMakerUrl, nullptr, nullptr, SW_SHOWNORMAL);
}

// ---- runs ---------------------------------------------------------------------------------

void TForm1::Unpack(const std::vector<std::string>& archives) {
    std::vector<TQueued> runs;
    // Dropped and chosen names are in the ANSI code page, as this window has them.
    for (const std::string& archive : archives) runs.push_back({Utf8FromAnsi(FullPath(archive)), std::string()});
    Unpack(runs);
}

void TForm1::Unpack(const std::vector<TQueued>& runs) {
    queue_.insert(queue_.end(), runs.begin(), runs.end());
    if (busy_) return;  // taken in turn after the run under way
    busy_ = true;
    StartNextRun();
}

void TForm1::StartNextRun() {
    while (!queue_.empty() && !closeRequested_) {
        const TQueued queued = queue_.front();
        queue_.pop_front();
        SetWindowTextA(Memo1, "");
        try {
            const std::string path = queued.archive;
            const std::string folder = queued.folder.empty() ? ArchiveFolder(path) : queued.folder;
            pending_.With([](std::string& pending) { pending.clear(); });
            lastShown_ = GetTickCount();
            lastShowCost_ = 0;
            HWND window = handle_;
            run_.Start(
                [this, path, folder](const TStopFlag& stop) {
                    TRunTotals totals;
                    try {
                        TRunOptions options;
                        options.stop = &stop;
                        options.sofar = &totals;
                        ExtractArchive(path, folder, *this, options);
                        AddPassedOver(totals, true);
                    } catch (...) {
                        // The bytes passed over before the failure are told too, ahead of its box.
                        try {
                            AddPassedOver(totals, false);
                        } catch (...) {  // (a stop: the run says nothing more)
                        }
                        throw;
                    }
                },
                [window] { PostMessageA(window, kRunDone, 0, 0); });
            return;
        } catch (const std::exception& error) {
            ShowError(error);
        }
    }
    queue_.clear();
    busy_ = false;
    if (closeRequested_) PostMessageA(handle_, WM_CLOSE, 0, 0);
}

void TForm1::AddPassedOver(const TRunTotals& totals, bool walked) {
    const std::string warning = PassedOverWarning(totals, walked);
    if (!warning.empty()) Add("Warning: " + warning);
}

void TForm1::Clear() {
    pending_.With([](std::string& pending) { pending.clear(); });
}

void TForm1::Add(const std::string& line) {
    if (run_.StopRequested()) throw EAbort("Operation aborted");
    const std::string shown = AnsiFromUtf8(line);
    const bool first = pending_.With([&](std::string& pending) {
        const bool wasEmpty = pending.empty();
        pending += shown;
        pending += "\r\n";
        return wasEmpty;
    });
    // One message for lines that wait: the window takes all that have come by the time it looks.
    if (first) PostMessageA(handle_, kRunLine, 0, 0);
}

void TForm1::OnRunLine() {
    const DWORD since = GetTickCount() - lastShown_;
    const DWORD wait = std::clamp(kShowShare * lastShowCost_, kRefreshMs, kLongestRefreshMs);
    if (since >= wait) {
        ShowNewLines();
    } else {
        SetTimer(handle_, kShowTimer, wait - since, nullptr);
    }
}

void TForm1::OnTimer() {
    KillTimer(handle_, kShowTimer);
    ShowNewLines();
}

void TForm1::ShowNewLines() {
    std::string lines;
    pending_.With([&](std::string& pending) { lines.swap(pending); });
    lastShown_ = GetTickCount();
    if (lines.empty()) return;
    // The caret to the end (positions past it are taken as the end), then insert there.
    SendMessageA(Memo1, EM_SETSEL, INT_MAX, INT_MAX);
    SendMessageA(Memo1, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(lines.c_str()));
    // Painted now, so that what this time cost is known whole.
    UpdateWindow(Memo1);
    lastShowCost_ = GetTickCount() - lastShown_;
}

void TForm1::OnRunDone() {
    if (!run_.Started() || !run_.Ended()) return;  // not this run's end
    const std::exception_ptr failure = run_.Join();
    KillTimer(handle_, kShowTimer);
    ShowNewLines();
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            ShowError(error);
        }
    }
    StartNextRun();
}
