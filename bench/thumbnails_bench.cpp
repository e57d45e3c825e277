// Times Workbench.exe's thumbnail view on an archive of 1,600 pictures, under Windows or Wine:
//   thumbnails_bench WORKBENCH.EXE ARCHIVE RUNS
// The archive (made once, when ARCHIVE is not there yet) holds 1,600 JPEG pictures of 640 x 400
// pixels, each a colour of its own with noise over it (some 60 KB each), and nothing is white
// in their middle: a thumbnail is on screen once the middle of its square is no longer the
// window's white.
//  - first screen: from View > Thumbnails (the archive just opened, nothing made yet) to every
//    square on screen showing its picture; each run opens the archive again, which forgets
//    what was made;
//  - a new page: from a Page Down to a screen never shown before to all of it shown;
//  - answering: the window's answer to a message, asked every few milliseconds from another
//    thread while the list is scrolled page by page through all 1,600 at 20 pages a second,
//    in the thumbnail view and, as the floor, in the details view (no thumbnails made);
//  - the last screen: from the end of that scroll to the last screen filled;
//  - answering again while the same scroll shows thumbnails all made (what painting costs).
// Prints medians and the worst beside the goals (1 s to fill a screen, 100 ms to answer).
#include <windows.h>

#include <commctrl.h>
#include <wincodec.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/GuiDriver.h"
#include "support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPictures = 1600, kWidth = 640, kHeight = 400;
constexpr UINT kDetailsCommand = 1501, kThumbnailsCommand = 1502;
constexpr double kFillGoalMs = 1000, kAnswerGoalMs = 100;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

void MakeArchive(const std::string& path) {
    printf("making %s: %d JPEG pictures of %d x %d\n", path.c_str(), kPictures, kWidth, kHeight);
    fflush(stdout);
    PaqWriter paq;
    uint32_t noise = 12345;
    for (int i = 0; i < kPictures; ++i) {
        const int r = 30 + (i * 37) % 160, g = 30 + (i * 91) % 160, b = 30 + (i * 53) % 160;
        const std::string picture = gui::EncodePicture(GUID_ContainerFormatJpeg, kWidth, kHeight, [&](int x, int y) {
            noise = noise * 1664525u + 1013904223u;
            const int n = static_cast<int>(noise >> 26) - 32;  // -32..31
            auto c = [&](int v) { return static_cast<BYTE>(std::clamp(v + n + (x + y) / 40, 0, 230)); };
            return RGB(c(r), c(g), c(b));
        });
        char name[40];
        snprintf(name, sizeof name, "gfx\\set%02d\\p%04d.jaz", i / 100, i);
        paq.AddImage(name, picture);
    }
    paq.Save(path);
}

// The list's client area as it is on screen, one 32-bit pixel each, top row first.
struct TShot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    bool White(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return true;
        const uint32_t p = pixels[size_t(y) * width + x];
        return (p & 0xFF) > 235 && (p >> 8 & 0xFF) > 235 && (p >> 16 & 0xFF) > 235;
    }
};
TShot Shoot(HWND list) {
    TShot shot;
    RECT client{};
    GetClientRect(list, &client);
    shot.width = client.right;
    shot.height = client.bottom;
    HDC screen = GetDC(list);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = shot.width;
    info.bmiHeader.biHeight = -shot.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, shot.width, shot.height, screen, 0, 0, SRCCOPY);
    GdiFlush();
    shot.pixels.assign(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + size_t(shot.width) * shot.height);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(list, screen);
    return shot;
}

// Where an item's icon is, in the list's client area.
RECT IconRect(const gui::Program& program, HWND list, int item) {
    gui::RemoteBuffer remote(program, sizeof(RECT));
    RECT rect{};
    rect.left = LVIR_ICON;
    remote.Write(0, &rect, sizeof rect);
    DWORD_PTR ok = 0;
    SendMessageTimeoutW(list, LVM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(remote.Address()),
                        SMTO_BLOCK, gui::kSendTimeoutMs, &ok);
    remote.Read(0, &rect, sizeof rect);
    return rect;
}

// The middles of the squares wholly on screen, found from the grid the items stand in.
std::vector<POINT> SquaresOnScreen(const gui::Program& program, HWND list) {
    RECT client{};
    GetClientRect(list, &client);
    std::vector<POINT> middles;
    const int count = gui::ListCount(list);
    if (count == 0) return middles;
    const RECT first = IconRect(program, list, 0);
    int columns = 1;
    while (columns < count && IconRect(program, list, columns).top == first.top) ++columns;
    const int step = columns < count ? IconRect(program, list, columns).top - first.top : client.bottom;
    const int row = first.top >= 0 ? 0 : (-first.top + step - 1) / step;
    for (int item = row * columns; item < count; ++item) {
        const RECT r = IconRect(program, list, item);
        if (r.top >= client.bottom) break;
        if (r.top >= 0 && r.bottom <= client.bottom) middles.push_back({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    }
    return middles;
}

// Waits until every square shows a picture; the time it took from start, or -1 past 20 s.
double WaitFilled(HWND list, const std::vector<POINT>& squares, Clock::time_point start) {
    while (Clock::now() - start < std::chrono::seconds(20)) {
        const TShot shot = Shoot(list);
        if (std::none_of(squares.begin(), squares.end(), [&](POINT p) { return shot.White(p.x, p.y); })) {
            return Ms(Clock::now() - start);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

bool ShowsIcons(HWND list) { return (GetWindowLongW(list, GWL_STYLE) & LVS_TYPEMASK) == LVS_ICON; }

// The window's answers to WM_NULL, asked from another thread every few milliseconds while
// it runs.
class TProbe {
public:
    explicit TProbe(HWND window) : window_(window), thread_([this] { Run(); }) {}
    ~TProbe() { Stop(); }
    std::vector<double> Stop() {
        quit_ = true;
        if (thread_.joinable()) thread_.join();
        return times_;
    }

private:
    void Run() {
        while (!quit_) {
            const auto start = Clock::now();
            DWORD_PTR result = 0;
            SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_BLOCK, 10000, &result);
            times_.push_back(Ms(Clock::now() - start));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    HWND window_;
    std::atomic<bool> quit_{false};
    std::vector<double> times_;
    std::thread thread_;
};

// Scrolls the list page by page to its end at 20 pages a second while the probe asks; the
// probe's answers.
std::vector<double> ScrollThrough(const gui::Program& program, HWND form, HWND list) {
    RECT client{};
    GetClientRect(list, &client);
    const int last = gui::ListCount(list) - 1;
    TProbe probe(form);
    for (int page = 0; page < 1000 && IconRect(program, list, last).bottom > client.bottom; ++page) {
        PostMessageW(list, WM_VSCROLL, SB_PAGEDOWN, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return probe.Stop();
}

void ScrollToTop(const gui::Program& program, HWND list) {
    for (int page = 0; page < 1000 && IconRect(program, list, 0).top < 0; ++page) {
        SendMessageW(list, WM_VSCROLL, SB_PAGEUP, 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: thumbnails_bench WORKBENCH.EXE ARCHIVE RUNS\n");
        return 2;
    }
    const std::string workbench = argv[1], archive = argv[2];
    const int runs = std::max(1, atoi(argv[3]));
    if (GetFileAttributesA(archive.c_str()) == INVALID_FILE_ATTRIBUTES) MakeArchive(archive);

    gui::Program program(workbench, "\"" + archive + "\"");
    HWND form = program.WaitForTopWindow("RavmoorWorkbench");
    HWND list = form ? gui::FindDescendant(form, "SysListView32") : nullptr;
    if (!list || !gui::WaitUntil([&] { return gui::ListCount(list) == kPictures; })) {
        fprintf(stderr, "thumbnails_bench: the window never listed the archive\n");
        return 1;
    }
    SetForegroundWindow(form);
    std::vector<double> firstScreen, newPage, lastScreen, answers, madeAnswers, floorAnswers;
    for (int run = 0; run < runs; ++run) {
        // The archive opened again: nothing made yet.
        PostMessageW(form, WM_COMMAND, kDetailsCommand, 0);
        gui::WaitUntil([&] { return !ShowsIcons(list); });
        ScrollToTop(program, list);
        gui::DropFiles(program, form, {archive});
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // read again, and quiet

        // The floor: the same scroll in the details view.
        std::vector<double> floor = ScrollThrough(program, form, list);
        floorAnswers.insert(floorAnswers.end(), floor.begin(), floor.end());
        SendMessageW(list, WM_KEYDOWN, VK_HOME, 0);
        ScrollToTop(program, list);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        auto start = Clock::now();
        PostMessageW(form, WM_COMMAND, kThumbnailsCommand, 0);
        if (!gui::WaitUntil([&] { return ShowsIcons(list); })) {
            fprintf(stderr, "thumbnails_bench: the view never changed\n");
            return 1;
        }
        ScrollToTop(program, list);
        std::vector<POINT> squares = SquaresOnScreen(program, list);
        const double first = WaitFilled(list, squares, start);
        if (first < 0) {
            fprintf(stderr, "thumbnails_bench: the first screen was never filled\n");
            return 1;
        }
        firstScreen.push_back(first);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the page below is made ahead now

        // Two pages down: a screen never made ahead.
        start = Clock::now();
        SendMessageW(list, WM_VSCROLL, SB_PAGEDOWN, 0);
        SendMessageW(list, WM_VSCROLL, SB_PAGEDOWN, 0);
        squares = SquaresOnScreen(program, list);
        const double page = WaitFilled(list, squares, start);
        if (page >= 0) newPage.push_back(page);

        std::vector<double> scrolled = ScrollThrough(program, form, list);
        answers.insert(answers.end(), scrolled.begin(), scrolled.end());
        start = Clock::now();
        squares = SquaresOnScreen(program, list);
        const double end = WaitFilled(list, squares, start);
        if (end >= 0) lastScreen.push_back(end);
        // Again, every thumbnail made: what painting them costs.
        ScrollToTop(program, list);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<double> again = ScrollThrough(program, form, list);
        madeAnswers.insert(madeAnswers.end(), again.begin(), again.end());
        ScrollToTop(program, list);
    }
    PostMessageW(form, WM_CLOSE, 0, 0);
    program.WaitForExit();

    printf("thumbnails of %d JPEG pictures of %d x %d, %d runs:\n", kPictures, kWidth, kHeight, runs);
    auto worst = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); };
    printf("  first screen filled:      median %7.1f ms, worst %7.1f ms (goal: %.0f ms)\n", Median(firstScreen),
           worst(firstScreen), kFillGoalMs);
    printf("  a new page filled:        median %7.1f ms, worst %7.1f ms (%zu of %d runs)\n", Median(newPage),
           worst(newPage), newPage.size(), runs);
    printf("  last screen after scroll: median %7.1f ms, worst %7.1f ms\n", Median(lastScreen), worst(lastScreen));
    printf("  answer while scrolling, thumbnails: median %5.1f ms, 99%% %5.1f ms, worst %5.1f ms of %zu (goal: %.0f ms)\n",
           Median(answers), Percentile(answers, 0.99), worst(answers), answers.size(), kAnswerGoalMs);
    printf("  answer while scrolling, all made:   median %5.1f ms, 99%% %5.1f ms, worst %5.1f ms of %zu\n",
           Median(madeAnswers), Percentile(madeAnswers, 0.99), worst(madeAnswers), madeAnswers.size());
    printf("  answer while scrolling, details:    median %5.1f ms, 99%% %5.1f ms, worst %5.1f ms of %zu (the floor)\n",
           Median(floorAnswers), Percentile(floorAnswers, 0.99), worst(floorAnswers), floorAnswers.size());
    return 0;
}
