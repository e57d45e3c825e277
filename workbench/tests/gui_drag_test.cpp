// Dragging members out of the workbench's list with the mouse, onto a window of this test
// that takes dropped files as Explorer's folders do: it reads the files offered and copies
// them into a folder of its own.
#include <windows.h>

#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ErrorLine.h"
#include "platform/win32/WinText.h"
#include "support/GuiDriver.h"
#include "support/TestSupport.h"

#include "WorkbenchGui.h"

namespace {

// OLE on this thread for the life of a test: the drop target is called through it.
struct OleScope {
    HRESULT hr = OleInitialize(nullptr);
    ~OleScope() {
        if (SUCCEEDED(hr)) OleUninitialize();
    }
};

// Copies a file or a folder with all it holds to a folder, as a drop on a folder does.
bool CopyInto(const std::wstring& from, const std::wstring& folder) {
    const std::wstring name = from.substr(from.find_last_of(L'\\') + 1);
    const std::wstring to = folder + L"\\" + name;
    const DWORD attributes = GetFileAttributesW(from.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return CopyFileW(from.c_str(), to.c_str(), TRUE) != 0;
    if (!CreateDirectoryW(to.c_str(), nullptr)) return false;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((from + L"\\*").c_str(), &found);
    bool all = true;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring child = found.cFileName;
            if (child != L"." && child != L"..") all = CopyInto(from + L"\\" + child, to) && all;
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return all;
}

// A window of this test that takes drops of files: it notes the formats offered, the files
// (CF_HDROP) and the effect asked for, and copies the files into its folder.
class DropWindow final : public IDropTarget {
public:
    explicit DropWindow(std::wstring folder) : folder_(std::move(folder)) {
        WNDCLASSW cls{};
        cls.lpfnWndProc = DefWindowProcW;
        cls.hInstance = GetModuleHandleW(nullptr);
        cls.lpszClassName = L"RavmoorDropTest";
        cls.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        RegisterClassW(&cls);
        window = CreateWindowExW(WS_EX_TOPMOST, L"RavmoorDropTest", L"Drop here", WS_POPUP | WS_VISIBLE | WS_BORDER,
                                 700, 500, 250, 200, nullptr, nullptr, cls.hInstance, nullptr);
        registered = window && SUCCEEDED(RegisterDragDrop(window, this));
    }
    ~DropWindow() {
        if (registered) RevokeDragDrop(window);
        if (window) DestroyWindow(window);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IDropTarget) {
            *object = static_cast<IDropTarget*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives on the test's stack
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
        entered = true;
        *effect &= refuse ? DROPEFFECT_NONE : DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
        *effect &= refuse ? DROPEFFECT_NONE : DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        dropped = true;
        if (refuse) {
            *effect = DROPEFFECT_NONE;
            return S_OK;
        }
        IEnumFORMATETC* formats = nullptr;
        if (SUCCEEDED(data->EnumFormatEtc(DATADIR_GET, &formats)) && formats) {
            FORMATETC format;
            while (formats->Next(1, &format, nullptr) == S_OK) {
                wchar_t name[128] = L"";
                if (format.cfFormat == CF_HDROP) lstrcpyW(name, L"CF_HDROP");
                else GetClipboardFormatNameW(format.cfFormat, name, 128);
                offered.push_back(name);
            }
            formats->Release();
        }
        FORMATETC wanted{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"Preferred DropEffect")), nullptr,
                         DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium{};
        if (SUCCEEDED(data->GetData(&wanted, &medium))) {
            preferred = *static_cast<DWORD*>(GlobalLock(medium.hGlobal));
            GlobalUnlock(medium.hGlobal);
            ReleaseStgMedium(&medium);
        }
        wanted.cfFormat = CF_HDROP;
        *effect = DROPEFFECT_NONE;
        if (FAILED(data->GetData(&wanted, &medium))) return S_OK;
        auto drop = static_cast<HDROP>(medium.hGlobal);
        bool copied = true;
        for (UINT i = 0, count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0); i < count; ++i) {
            std::wstring path(DragQueryFileW(drop, i, nullptr, 0), L'\0');
            DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size() + 1));
            files.push_back(path);
            copied = CopyInto(path, folder_) && copied;
        }
        ReleaseStgMedium(&medium);
        if (copied) *effect = DROPEFFECT_COPY;
        return S_OK;
    }

    HWND window = nullptr;
    bool registered = false;
    bool refuse = false;  // takes nothing, as a place that holds no files
    bool entered = false, dropped = false;
    std::vector<std::wstring> offered;  // the formats' names
    std::vector<std::wstring> files;    // the full paths dropped
    DWORD preferred = 0;

private:
    std::wstring folder_;
};

// Handles this thread's messages (the drop target's calls come as messages) for a while.
void PumpFor(DWORD milliseconds) {
    const DWORD start = GetTickCount();
    do {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(5);
    } while (GetTickCount() - start < milliseconds);
}

bool PumpUntil(const std::function<bool()>& done, DWORD milliseconds = 20000) {
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > milliseconds) return false;
        PumpFor(20);
    }
    return true;
}

void MouseInput(DWORD flags, POINT at = {}) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    if (flags & MOUSEEVENTF_ABSOLUTE) {
        input.mi.dx = MulDiv(at.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
        input.mi.dy = MulDiv(at.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
    }
    SendInput(1, &input, sizeof input);
}

// The middle of a row's name, on the screen.
POINT RowOnScreen(const Workbench& program, int row) {
    gui::RemoteBuffer buffer(program, sizeof(RECT));
    RECT rect{LVIR_LABEL, 0, 0, 0};
    buffer.Write(0, &rect, sizeof rect);
    DWORD_PTR result = 0;
    SendMessageTimeoutW(program.list, LVM_GETITEMRECT, static_cast<WPARAM>(row),
                        reinterpret_cast<LPARAM>(buffer.Address()), SMTO_BLOCK, gui::kSendTimeoutMs, &result);
    buffer.Read(0, &rect, sizeof rect);
    POINT at{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    ClientToScreen(program.list, &at);
    return at;
}

// Presses the left button on from, moves to to in small steps and lets go there, handling
// this thread's messages all along.
void DragWithTheMouse(POINT from, POINT to) {
    MouseInput(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, from);
    PumpFor(100);
    MouseInput(MOUSEEVENTF_LEFTDOWN);
    PumpFor(100);
    constexpr int kSteps = 20;
    for (int step = 1; step <= kSteps; ++step) {
        const POINT at{from.x + (to.x - from.x) * step / kSteps, from.y + (to.y - from.y) * step / kSteps};
        MouseInput(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, at);
        PumpFor(50);
    }
    PumpFor(200);
    MouseInput(MOUSEEVENTF_LEFTUP);
}

// A message box of the program shown now; nullptr when none is.
HWND BoxShown(const Workbench& program) {
    const std::vector<HWND> boxes = program.TopWindows("#32770");
    return boxes.empty() ? nullptr : boxes.front();
}

// Drags a row of the list onto the middle of the drop window.
void DragRowOnto(const Workbench& program, int row, const DropWindow& target) {
    RECT drop{};
    GetWindowRect(target.window, &drop);
    DragWithTheMouse(RowOnScreen(program, row), {(drop.left + drop.right) / 2, (drop.top + drop.bottom) / 2});
}

// Closes the window and waits for the program to end with exit code 0, handling this thread's
// messages meanwhile: the program lets go of the drop target through them.
void CloseAndExpectExitCodeZero(const Workbench& program) {
    PostMessageW(program.form, WM_CLOSE, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return WaitForSingleObject(program.Handle(), 0) == WAIT_OBJECT_0; }));
    DWORD code = 1;
    GetExitCodeProcess(program.Handle(), &code);
    EXPECT_EQ(code, 0u);
}

// The drag folders of the workbench among the temporary files.
std::vector<std::wstring> DragFolders() {
    wchar_t temporary[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temporary);
    std::vector<std::wstring> folders;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((std::wstring(temporary) + L"Ravmoor drag *").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return folders;
    do {
        folders.push_back(std::wstring(temporary) + found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return folders;
}

// Two of the members, a plain one and a picture in a folder, dragged onto a window that takes
// files: they are offered as files to copy, extracted as Extract extracts them (the picture
// as NAME.jaz.jpg in its folder), and only they; their folder goes with the window.
TEST(DragOut, SelectedMembersAreDroppedAsTheirFiles) {
    OleScope ole;
    ASSERT_TRUE(SUCCEEDED(ole.hr));
    TempDir dir;
    JobArchive archive;
    archive.Save(dir / "set1.paq");
    CreateDirectoryA((dir / "dropped").c_str(), nullptr);
    DropWindow target(WideFromUtf8(dir / "dropped"));
    ASSERT_TRUE(target.registered);
    Workbench program(Quoted(dir / "set1.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("set1.paq"));
    const std::vector<std::wstring> before = DragFolders();
    gui::SelectListItem(program, program.list, 0, true);
    gui::SelectListItem(program, program.list, 2, true);

    DragRowOnto(program, 0, target);
    ASSERT_TRUE(PumpUntil([&] { return target.dropped; })) << "entered: " << target.entered;

    EXPECT_EQ(target.offered, (std::vector<std::wstring>{L"CF_HDROP", L"Preferred DropEffect"}));
    EXPECT_EQ(target.preferred, static_cast<DWORD>(DROPEFFECT_COPY));
    ASSERT_EQ(target.files.size(), 2u);
    const std::wstring folder = target.files[0].substr(0, target.files[0].find_last_of(L'\\'));
    EXPECT_EQ(target.files, (std::vector<std::wstring>{folder + L"\\a.txt", folder + L"\\gfx"}));
    EXPECT_EQ(ListTree(dir / "dropped"), TreeOf({"a.txt", "gfx/c.jaz.jpg"}));
    EXPECT_EQ(ReadFileBytes(dir / "dropped/a.txt"), archive.members[0].bytes);
    EXPECT_EQ(ReadFileBytes(dir / "dropped/gfx/c.jaz.jpg"), archive.picture);

    // The shell may copy from the drag's folder after the drag: it stays until the window goes.
    EXPECT_EQ(GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    CloseAndExpectExitCodeZero(program);
    EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(DragFolders(), before);
}

// A member that fails to extract is passed by as in Extract: the other members' files are
// dropped, and the window then tells what failed, as Extract tells it.
TEST(DragOut, AFailedMemberIsToldAndTheOthersAreDropped) {
    OleScope ole;
    ASSERT_TRUE(SUCCEEDED(ole.hr));
    TempDir dir;
    PaqWriter()
        .Add("a.txt", "first")
        .Add("gfx\\bad.jaz", JazMemberOf(Bytes(5, '\0'), 100, "this is no zlib stream at all"))
        .Add("z.txt", "last")
        .Save(dir / "bad.paq");
    std::string expected;
    try {
        TSilentSink sink;
        CreateDirectoryA((dir / "expected").c_str(), nullptr);
        ExtractArchive(dir / "bad.paq", dir / "expected", sink);
        ADD_FAILURE() << "the core extracted a damaged member";
    } catch (const Exception& e) {
        expected = ErrorLine("", e);
    }
    CreateDirectoryA((dir / "dropped").c_str(), nullptr);
    DropWindow target(WideFromUtf8(dir / "dropped"));
    ASSERT_TRUE(target.registered);
    Workbench program(Quoted(dir / "bad.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("bad.paq"));
    gui::SelectListItem(program, program.list, -1, true);

    DragRowOnto(program, 0, target);
    ASSERT_TRUE(PumpUntil([&] { return target.dropped; }));
    ASSERT_EQ(target.files.size(), 2u);
    EXPECT_EQ(target.files[0].substr(target.files[0].size() - 6), L"\\a.txt");
    EXPECT_EQ(target.files[1].substr(target.files[1].size() - 6), L"\\z.txt");
    EXPECT_EQ(ListTree(dir / "dropped"), TreeOf({"a.txt", "z.txt"}));
    HWND box = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (box = BoxShown(program)) != nullptr; }));
    const std::string text = gui::MessageBoxText(box);
    EXPECT_EQ(text.rfind("Extracting the members dragged out of bad.paq: 1 member failed and left no file:\r\n\r\n" +
                             expected, 0),
              0u)
        << text;
    EXPECT_NE(text.find("The 2 files written are whole and were handed to the drop."), std::string::npos) << text;
    gui::PressOk(box);
    CloseAndExpectExitCodeZero(program);
}

// A drag that drops nothing (onto a place that takes no files) extracts nothing, leaves no
// folder behind and says nothing.
TEST(DragOut, DroppedNowhereLeavesNothingBehind) {
    OleScope ole;
    ASSERT_TRUE(SUCCEEDED(ole.hr));
    TempDir dir;
    JobArchive archive;
    archive.Save(dir / "set1.paq");
    DropWindow target(WideFromUtf8(dir.Path()));
    ASSERT_TRUE(target.registered);
    target.refuse = true;
    Workbench program(Quoted(dir / "set1.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("set1.paq"));
    const std::vector<std::wstring> before = DragFolders();
    gui::SelectListItem(program, program.list, 1, true);

    DragRowOnto(program, 1, target);
    ASSERT_TRUE(PumpUntil([&] { return target.entered; }));
    EXPECT_TRUE(PumpUntil([&] { return DragFolders() == before; }));
    PumpFor(300);
    EXPECT_EQ(BoxShown(program), nullptr);
    EXPECT_EQ(ListTree(dir.Path()), TreeOf({"set1.paq"}));
    CloseAndExpectExitCodeZero(program);
}

}  // namespace
