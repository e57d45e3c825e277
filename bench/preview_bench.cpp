// Times how long Workbench.exe takes to show a selected picture of about 1 MB in its preview
// pane, under Windows or Wine:
//   preview_bench WORKBENCH.EXE RUNS
// The picture (noise, with a solid red square in its middle) is encoded as JPEG and stored as
// an image member beside a small text member. Each run selects the text member, waits until
// the pane shows it, then selects the picture and polls the screen until the pane's middle is
// red: the time from the selection to the picture on screen. Prints the median beside the
// goal.
#include <windows.h>

#include <wincodec.h>

#include <algorithm>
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
constexpr double kGoalMs = 100;
constexpr int kPictureWidth = 1600, kPictureHeight = 1200;

bool Red(COLORREF c) { return GetRValue(c) > 200 && GetGValue(c) < 60 && GetBValue(c) < 60; }

std::wstring Caption(HWND pane) { return gui::TryWideTextOf(GetDlgItem(pane, 1)).value_or(L""); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: preview_bench WORKBENCH.EXE RUNS\n");
        return 2;
    }
    const std::string workbench = argv[1];
    const int runs = std::max(1, atoi(argv[2]));
    uint32_t noise = 12345;
    const std::string picture =
        gui::EncodePicture(GUID_ContainerFormatJpeg, kPictureWidth, kPictureHeight, [&](int x, int y) {
            if (std::abs(x - kPictureWidth / 2) < 150 && std::abs(y - kPictureHeight / 2) < 150) return RGB(255, 0, 0);
            noise = noise * 1664525u + 1013904223u;
            return static_cast<COLORREF>(noise >> 8 & 0xFFFFFF);
        });
    TempDir dir;
    const std::string archive = dir / "preview.paq";
    PaqWriter().Add("first.txt", "a text member").AddImage("photo.jaz", picture).Save(archive);

    gui::Program program(workbench, "\"" + archive + "\"");
    HWND form = program.WaitForTopWindow("RavmoorWorkbench");
    HWND list = form ? gui::FindDescendant(form, "SysListView32") : nullptr;
    HWND pane = form ? gui::FindDescendant(form, "RavmoorPreview") : nullptr;
    if (!list || !pane || !gui::WaitUntil([&] { return gui::ListCount(list) == 2; })) {
        fprintf(stderr, "preview_bench: the window never listed the archive\n");
        return 1;
    }
    SetForegroundWindow(form);
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        gui::SelectListItem(program, list, -1, false);
        gui::SelectListItem(program, list, 0, true);
        if (!gui::WaitUntil([&] { return Caption(pane).rfind(L"first.txt", 0) == 0; })) {
            fprintf(stderr, "preview_bench: the text member was never shown\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // a quiet moment, as after a pause
        RECT client{};
        GetClientRect(pane, &client);
        const auto start = Clock::now();
        gui::SelectListItem(program, list, 0, false);
        gui::SelectListItem(program, list, 1, true);
        bool shown = false;
        while (!shown && Clock::now() - start < std::chrono::seconds(20)) {
            shown = Red(gui::ScreenPixel(pane, client.right / 2, client.bottom / 2 + 10));
        }
        if (!shown) {
            fprintf(stderr, "preview_bench: the picture was never shown\n");
            return 1;
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    PostMessageW(form, WM_CLOSE, 0, 0);
    program.WaitForExit();
    printf("preview of a %.2f MB picture (%d x %d JPEG): median %.1f ms, best %.1f ms, worst %.1f ms of %d runs "
           "(goal: %.0f ms)\n",
           picture.size() / 1048576.0, kPictureWidth, kPictureHeight, Median(times),
           *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()), runs,
           kGoalMs);
    return 0;
}
