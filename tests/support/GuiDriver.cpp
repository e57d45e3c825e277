/*
 * Starts a program as a separate process, finds its windows by process id and window class, and
 * reads or works them through window messages. Questions go out with SendMessageTimeout, so a hung
 * program costs a bounded wait, while clicks, button presses and drops are posted and return
 * before the program has acted on them. After a posted action a test therefore has to wait for its
 * effect, which WaitUntil and the Program waits built on it do by polling. The system carries
 * plain text messages across the process boundary, but list view and status bar messages hold raw
 * pointers, so those go through a RemoteBuffer inside the program.
 */
#include "support/GuiDriver.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>
#include <thread>

namespace gui {

using namespace std::chrono_literals;

std::string ThisFolder() {
    char path[MAX_PATH + 1] = "";
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder = path;
    // Keeps the trailing backslash: "C:\t\gui.exe" gives "C:\t\". With no backslash at all, npos +
    // 1 wraps to 0 and the result is empty.
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

// Set as the program starts, before any window is read.
const bool kDpiAware = SetProcessDPIAware() != FALSE;

bool ThisProcessDpiAware() { return kDpiAware; }

int TestDpi() {
    char value[16] = "";
    const DWORD length = GetEnvironmentVariableA("RAV_GUI_DPI", value, sizeof value);
    // The call returns 0 for an unset variable and the size it needs when the value does not fit,
    // so both cases fall back to 96. A value of "120" has length 3 and gives 120; text that does
    // not start with a number gives 0.
    return length > 0 && length < sizeof value ? atoi(value) : 96;
}

// Tests done() before the clock, so it runs at least once even with a zero deadline, and a
// condition met during the last sleep still counts. The deadline is not checked inside done(), so
// a slow test can overrun it.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
}

std::string ClassOf(HWND window) {
    // Starts empty so that a window already gone gives an empty class name, which matches no class
    // searched for.
    char name[256] = "";
    GetClassNameA(window, name, sizeof name);
    return name;
}

// Asks for the length, then for the text. Each message has its own timeout, so a window that stops
// answering can hold the caller for up to twice kSendTimeoutMs. The text comes in the ANSI code
// page; TryWideTextOf is the form for characters outside it.
std::optional<std::string> TryTextOf(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_BLOCK, kSendTimeoutMs, &length)) return std::nullopt;
    // WM_GETTEXT counts the terminator in the size it is given but not in the count it returns:
    // for "Open" the length is 4, the buffer 5 and copied 4.
    std::string text(length + 1, '\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_BLOCK,
                             kSendTimeoutMs, &copied)) {
        return std::nullopt;
    }
    // Cuts to what was really copied, since the text may have become shorter between the two
    // messages, and drops the terminator.
    text.resize(copied);
    return text;
}

std::optional<std::wstring> TryWideTextOf(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_BLOCK, kSendTimeoutMs, &length)) return std::nullopt;
    // The size counts UTF-16 units, not bytes, again with one for the terminator.
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_BLOCK,
                             kSendTimeoutMs, &copied)) {
        return std::nullopt;
    }
    text.resize(copied);
    return text;
}

// Repeats TryTextOf until the window answers or kDeadline passes. A window that never answers
// records a test failure but does not stop the test: the caller gets the placeholder text and goes
// on.
std::string TextOf(HWND window) {
    std::optional<std::string> text;
    EXPECT_TRUE(WaitUntil([&] { return (text = TryTextOf(window)).has_value(); }))
        << "no answer from window of class " << ClassOf(window);
    return text.value_or("<no answer>");
}

std::vector<HWND> ChildrenOf(HWND parent) {
    std::vector<HWND> children;
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
    }
    return children;
}

HWND FindDescendant(HWND parent, const char* windowClass) {
    // Window class names are case-insensitive to the system, hence _stricmp. The parent is tested
    // before its children, so the result can be the parent itself.
    if (_stricmp(ClassOf(parent).c_str(), windowClass) == 0) return parent;
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (HWND found = FindDescendant(child, windowClass)) return found;
    }
    return nullptr;
}

std::string MessageBoxText(HWND box) {
    std::string text;
    for (HWND child : ChildrenOf(box)) {
        if (_stricmp(ClassOf(child).c_str(), "Static") != 0) continue;
        // SS_ICON is 3 and SS_LEFT is 0, so this mask passes left-aligned text and skips the icon,
        // whose text is no part of the message.
        if (GetWindowLongA(child, GWL_STYLE) & SS_ICON) continue;
        text += TextOf(child);
    }
    return text;
}

// ---- programs -----------------------------------------------------------------------------

Program::Program(const std::string& exe, const std::string& arguments) {
    // The quotes keep a path with spaces together as the program's first argument. The arguments
    // are added as they are, so the caller must quote any that contain spaces.
    std::string commandLine = "\"" + exe + "\"" + (arguments.empty() ? "" : " " + arguments);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessA(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process_)) {
        ADD_FAILURE() << "cannot start " << exe << ": error " << GetLastError();
        // A null hProcess marks a program that did not start; the destructor and WaitForExit both
        // test for it. Construction does not throw, so the test goes on with Id() being 0.
        process_ = {};
    }
}

Program::~Program() {
    if (!process_.hProcess) return;
    // A zero wait only asks whether the process still runs.
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.hProcess, 99);
        // TerminateProcess returns before the process has ended. Waiting here lets it release its
        // files before the test removes them.
        WaitForSingleObject(process_.hProcess, 10000);
    }
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
}

std::optional<DWORD> Program::WaitForExit() {
    if (!process_.hProcess) return std::nullopt;
    // The exit code is read only after the process is known to have ended, because a running
    // process would report STILL_ACTIVE as its code.
    if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(kDeadline.count())) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
}

// EnumWindows takes a plain function pointer, so the lambda captures nothing and reaches its
// criteria and results through the Search passed as LPARAM. The caller's test comes last in the
// condition and sees only visible windows of this process and class; an empty test accepts them
// all.
std::vector<HWND> Program::TopWindows(const char* windowClass, const std::function<bool(HWND)>& test) const {
    struct Search {
        DWORD pid;
        const char* windowClass;
        const std::function<bool(HWND)>* test;
        std::vector<HWND> found;
    } search{Id(), windowClass, &test, {}};
    EnumWindows(
        [](HWND window, LPARAM param) {
            auto& s = *reinterpret_cast<Search*>(param);
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            if (pid == s.pid && IsWindowVisible(window) && _stricmp(ClassOf(window).c_str(), s.windowClass) == 0 &&
                (!*s.test || (*s.test)(window))) {
                s.found.push_back(window);
            }
            // TRUE keeps the enumeration going, so every match is collected, not just the first.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Polls TopWindows and gives the first match. At the deadline it returns null without recording a
// failure, so the caller has to check the result.
HWND Program::WaitForTopWindow(const char* windowClass, const std::function<bool(HWND)>& test) const {
    HWND found = nullptr;
    WaitUntil([&] {
        auto windows = TopWindows(windowClass, test);
        found = windows.empty() ? nullptr : windows.front();
        return found != nullptr;
    });
    return found;
}

HWND Program::WaitForMessageBox() const {
    // #32770 is the system's class for dialogs, shared by message boxes and file dialogs, so the
    // class alone cannot tell them apart. Any dialog without the file-name box matches.
    return WaitForTopWindow("#32770", [](HWND window) { return !GetDlgItem(window, kFileNameBox); });
}

HWND Program::WaitForDialogWith(int itemId) const {
    return WaitForTopWindow("#32770", [itemId](HWND window) { return GetDlgItem(window, itemId) != nullptr; });
}

// ---- other processes' memory --------------------------------------------------------------

RemoteBuffer::RemoteBuffer(const Program& program, size_t size) {
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, program.Id());
    if (process_) {
        pages_ = static_cast<char*>(VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
}

RemoteBuffer::~RemoteBuffer() {
    // MEM_RELEASE requires a size of 0 and frees the whole allocation. It needs the process
    // handle, so that is closed afterwards.
    if (pages_) VirtualFreeEx(process_, pages_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
}

bool RemoteBuffer::Write(size_t offset, const void* bytes, size_t size) const {
    return pages_ && WriteProcessMemory(process_, pages_ + offset, bytes, size, nullptr);
}

bool RemoteBuffer::Read(size_t offset, void* bytes, size_t size) const {
    return pages_ && ReadProcessMemory(process_, pages_ + offset, bytes, size, nullptr);
}

// ---- list views and status bars -------------------------------------------------------------

int ListCount(HWND list) {
    DWORD_PTR count = 0;
    // -1 tells a list that did not answer from an empty one. ListRows loops zero times for either
    // and returns no rows.
    if (!SendMessageTimeoutW(list, LVM_GETITEMCOUNT, 0, 0, SMTO_BLOCK, kSendTimeoutMs, &count)) return -1;
    return static_cast<int>(count);
}

namespace {
// Counted in UTF-16 units with the terminator. ListText's buffer is 256 + 1024 * 2 = 2304 bytes.
constexpr size_t kTextChars = 1024;
constexpr size_t kTextOffset = 256;  // the text after the structure that points to it
}  // namespace

// The structure and the text share one remote buffer: the request at offset 0, the text at
// kTextOffset. The request is laid out as this process sees LVITEMW, so the program must have the
// same pointer size.
std::wstring ListText(const Program& program, HWND list, int item, int column) {
    RemoteBuffer remote(program, kTextOffset + kTextChars * sizeof(wchar_t));
    LVITEMW request{};
    request.iSubItem = column;
    // This address is valid in the program, not here; the list view follows it there to store the
    // text.
    request.pszText = reinterpret_cast<wchar_t*>(remote.Address(kTextOffset));
    request.cchTextMax = kTextChars;
    if (!remote.Write(0, &request, sizeof request)) return L"<no memory>";
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(list, LVM_GETITEMTEXTW, item, reinterpret_cast<LPARAM>(remote.Address()), SMTO_BLOCK,
                             kSendTimeoutMs, &length)) {
        return L"<no answer>";
    }
    // The message returns the number of characters stored without the terminator, so exactly that
    // many are read back.
    std::wstring text(length, L'\0');
    remote.Read(kTextOffset, text.data(), length * sizeof(wchar_t));
    return text;
}

std::vector<std::vector<std::wstring>> ListRows(const Program& program, HWND list, int columns) {
    std::vector<std::vector<std::wstring>> rows;
    const int count = ListCount(list);
    for (int item = 0; item < count; ++item) {
        std::vector<std::wstring> row;
        for (int column = 0; column < columns; ++column) row.push_back(ListText(program, list, item, column));
        rows.push_back(std::move(row));
    }
    return rows;
}

void SelectListItem(const Program& program, HWND list, int item, bool selected) {
    RemoteBuffer remote(program, sizeof(LVITEMW));
    LVITEMW state{};
    // stateMask names the bits to change. Without it the list would ignore state, and with more
    // bits it would also change focus or other states. The item number travels in the message's
    // WPARAM, not in the structure.
    state.stateMask = LVIS_SELECTED;
    state.state = selected ? LVIS_SELECTED : 0;
    remote.Write(0, &state, sizeof state);
    DWORD_PTR result = 0;
    SendMessageTimeoutW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(remote.Address()),
                        SMTO_BLOCK, kSendTimeoutMs, &result);
}

std::wstring StatusText(const Program& program, HWND status, int part) {
    RemoteBuffer remote(program, kTextChars * sizeof(wchar_t));
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(status, SB_GETTEXTLENGTHW, part, 0, SMTO_BLOCK, kSendTimeoutMs, &result)) {
        return L"<no answer>";
    }
    // The low word is the text's length; the high word holds how the part is drawn and must not be
    // counted.
    const size_t length = LOWORD(result);
    // SB_GETTEXTW takes no buffer size, so the length is checked first. At most 1023 characters
    // plus the terminator fill the 1024 units; a longer text would be written past the buffer.
    if (length >= kTextChars) return L"<too long>";
    SendMessageTimeoutW(status, SB_GETTEXTW, part, reinterpret_cast<LPARAM>(remote.Address()), SMTO_BLOCK,
                        kSendTimeoutMs, &result);
    std::wstring text(length, L'\0');
    remote.Read(0, text.data(), length * sizeof(wchar_t));
    return text;
}

// ---- input --------------------------------------------------------------------------------

COLORREF ScreenPixel(HWND window, int x, int y) {
    POINT point{x, y};
    ClientToScreen(window, &point);
    // Reads from the screen's device context, not the window's, so the result is what is really
    // displayed, with anything that covers the window.
    HDC screen = GetDC(nullptr);
    const COLORREF colour = GetPixel(screen, point.x, point.y);
    ReleaseDC(nullptr, screen);
    return colour;
}

std::string EncodePicture(const GUID& container, int width, int height,
                          const std::function<COLORREF(int x, int y)>& colour) {
    std::vector<BYTE> pixels(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const COLORREF c = colour(x, y);
            BYTE* p = &pixels[(size_t(y) * width + x) * 3];
            // The 24-bit format stores blue first, while COLORREF has red in its low byte:
            // RGB(255, 0, 0) becomes the bytes 0, 0, 255.
            p[0] = GetBValue(c), p[1] = GetGValue(c), p[2] = GetRValue(c);
        }
    }
    // COM may already be running on this thread in another mode. The call then fails, the existing
    // COM is used, and CoUninitialize is skipped below because it must balance successful calls
    // only.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::string encoded;
    IWICImagingFactory* factory = nullptr;
    IStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    IPropertyBag2* options = nullptr;
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr)) hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (SUCCEEDED(hr)) hr = factory->CreateEncoder(container, nullptr, &encoder);
    if (SUCCEEDED(hr)) hr = encoder->Initialize(stream, WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(&frame, &options);
    if (SUCCEEDED(hr)) hr = frame->Initialize(options);
    if (SUCCEEDED(hr)) hr = frame->SetSize(width, height);
    if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
    // SetPixelFormat may replace the format with the nearest one the encoder supports. The pixels
    // would then be misread, so that counts as a failure.
    if (SUCCEEDED(hr) && format != GUID_WICPixelFormat24bppBGR) hr = E_FAIL;
    // Rows are packed without padding, so the stride is width * 3: a picture 3 pixels wide has
    // rows of 9 bytes.
    if (SUCCEEDED(hr)) hr = frame->WritePixels(height, width * 3, static_cast<UINT>(pixels.size()), pixels.data());
    if (SUCCEEDED(hr)) hr = frame->Commit();
    // The frame has to be committed before the encoder, which completes the container in the
    // stream.
    if (SUCCEEDED(hr)) hr = encoder->Commit();
    HGLOBAL memory = nullptr;
    if (SUCCEEDED(hr)) hr = GetHGlobalFromStream(stream, &memory);
    if (SUCCEEDED(hr)) {
        STATSTG stat{};
        stream->Stat(&stat, STATFLAG_NONAME);
        const char* bytes = static_cast<const char*>(GlobalLock(memory));
        // The size comes from the stream, as the memory block behind it may be larger than what
        // was written. The bytes are copied here because releasing the stream frees the block.
        encoded.assign(bytes, static_cast<size_t>(stat.cbSize.QuadPart));
        GlobalUnlock(memory);
    }
    // Objects that were never created are null and skipped. All must be released before
    // CoUninitialize.
    for (IUnknown* object : std::initializer_list<IUnknown*>{options, frame, encoder, stream, factory}) {
        if (object) object->Release();
    }
    if (SUCCEEDED(com)) CoUninitialize();
    EXPECT_TRUE(SUCCEEDED(hr)) << "the picture could not be encoded: " << std::hex << hr;
    return encoded;
}

void ClickAt(HWND window, int x, int y) {
    // Posted, so a click that opens a modal dialog does not hold the test until that dialog
    // closes.
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

void PressOk(HWND dialog) {
    // Sends the dialog what its OK button would: the id in the low word, BN_CLICKED in the high
    // word and the button's handle. Being posted, it returns even if the dialog answers by opening
    // another one.
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
}

void PressButton(HWND dialog, int id) {
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// Reads the text back once after setting it. A missing control, a timeout or a control that
// changed the text all give false.
bool SetItemText(HWND dialog, int id, const std::string& text) {
    HWND item = GetDlgItem(dialog, id);
    DWORD_PTR result = 0;
    return item && SendMessageTimeoutA(item, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_BLOCK,
                                       kSendTimeoutMs, &result) &&
           TryTextOf(item) == text;
}

void ChooseInDialog(HWND dialog, const std::string& name) {
    HWND edit = nullptr;
    // The combo box's inner edit field may not exist yet when the dialog is first seen, so it is
    // polled for.
    WaitUntil([&] {
        HWND box = GetDlgItem(dialog, kFileNameBox);
        return (edit = box ? FindDescendant(box, "Edit") : nullptr) != nullptr;
    });
    // A failed ASSERT leaves this function only; the calling test goes on.
    ASSERT_NE(edit, nullptr) << "the file-name box has no edit field";
    DWORD_PTR result = 0;
    ASSERT_TRUE(SendMessageTimeoutA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()), SMTO_BLOCK,
                                    kSendTimeoutMs, &result));
    PressOk(dialog);
}

void DropFiles(const Program& program, HWND window, const std::vector<std::string>& files, POINT at) {
    std::wstring names;
    for (const std::string& file : files) names += std::wstring(file.begin(), file.end()) + L'\0';
    // The list ends with an extra null after the last name's own. "a" and "bc" give a, 0, b, c, 0,
    // 0: six units, 12 bytes after the header.
    names += L'\0';
    std::vector<char> block(sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
    DROPFILES header{};
    // pFiles is the distance from the header to the names, which follow it directly. The header's
    // fNC stays 0, which makes pt a point of the client area.
    header.pFiles = sizeof(DROPFILES);
    header.fWide = TRUE;
    header.pt = at;
    memcpy(block.data(), &header, sizeof header);
    memcpy(block.data() + sizeof header, names.data(), names.size() * sizeof(wchar_t));
    // The block stays in the receiving process, which frees it; not at the start of its
    // pages, since the heap looks at the bytes before a block it frees.
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, program.Id());
    ASSERT_NE(process, nullptr);
    constexpr size_t kOffset = 64;
    auto* pages = static_cast<char*>(
        VirtualAllocEx(process, nullptr, kOffset + block.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    const bool written = pages && WriteProcessMemory(process, pages + kOffset, block.data(), block.size(), nullptr);
    CloseHandle(process);
    ASSERT_TRUE(written) << "the drop's names could not be placed in the program";
    PostMessageA(window, WM_DROPFILES, reinterpret_cast<WPARAM>(pages + kOffset), 0);
}

}  // namespace gui
