// Times Workbench.exe saving one replaced picture in an archive of about 200 MB, beside
// ravmoor-pack.exe --update doing the same change, under Windows or Wine:
//   workbench_save_bench WORKBENCH.EXE RAVMOOR-PACK.EXE MEGABYTES RUNS
// The archive (the picture title.jaz first, so that every byte after it moves, then plain
// members of 200 KB, MEGABYTES in all) is made in a temporary folder. Each round copies it
// afresh; the command-line tool replaces the picture in one copy (process start to end); the
// window, started on the other copy, is given the picture dropped on it and saves: timed
// from File > Save until the title loses its "*" (the changed archive renamed into place).
// The two take turns going first. Prints the medians and their ratio.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BenchProcesses.h"
#include "support/GuiDriver.h"
#include "support/TestSupport.h"

namespace {

using bench::Clock;
using namespace std::chrono_literals;

constexpr WPARAM kSaveCommand = 1206;  // File > Save

std::string Title(HWND window) { return gui::TryTextOf(window).value_or(""); }

// The window's Save of the picture dropped on it; the seconds, or -1.
double WindowSave(const std::string& workbench, const std::string& archive, const std::string& picture) {
    gui::Program program(workbench, "\"" + archive + "\"");
    HWND window = program.WaitForTopWindow("RavmoorWorkbench");
    if (!window || !gui::WaitUntil([&] { return Title(window) == "work.paq - Workbench"; }, 60000ms)) return -1;
    gui::DropFiles(program, window, {picture});
    if (!gui::WaitUntil([&] { return Title(window) == "*work.paq - Workbench"; })) return -1;
    const auto start = Clock::now();
    PostMessageA(window, WM_COMMAND, kSaveCommand, 0);
    // Polled every 10 ms: each look is a round trip to the Wine server, which the save needs too.
    while (Title(window) != "work.paq - Workbench") {
        if (Clock::now() - start > 300s) return -1;
        std::this_thread::sleep_for(10ms);
    }
    const double seconds = bench::Seconds(Clock::now() - start);
    PostMessageA(window, WM_CLOSE, 0, 0);
    program.WaitForExit();
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: workbench_save_bench WORKBENCH.EXE RAVMOOR-PACK.EXE MEGABYTES RUNS\n");
        return 2;
    }
    const std::string workbench = argv[1], pack = argv[2];
    const uint64_t bytes = uint64_t(std::max(1, atoi(argv[3]))) << 20;
    const int runs = std::max(1, atoi(argv[4]));
    TempDir dir;
    const Bytes jpeg = Bytes("\xFF\xD8", 2) + PatternBytes(150000, 9) + Bytes("\xFF\xD9", 2);
    PaqWriter writer;
    writer.AddImage("title.jaz", jpeg);
    uint64_t total = jpeg.size();
    int members = 1;
    for (; total < bytes; ++members) {
        char name[32];
        snprintf(name, sizeof name, "plain\\m%05d.bin", members);
        writer.Add(name, PatternBytes(200000, uint32_t(members)));
        total += 200000;
    }
    const std::string archive = dir / "big.paq";
    writer.Save(archive);
    CreateDirectoryA((dir / "tree").c_str(), nullptr);
    const std::string picture = dir / "tree\\title.jaz.jpg";
    WriteFileBytes(picture, jpeg + "edited");
    const std::string work = dir / "work.paq";

    std::vector<double> cliTimes, windowTimes;
    for (int round = 0; round < runs; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            CopyFileA(archive.c_str(), work.c_str(), FALSE);
            std::this_thread::sleep_for(3s);  // the page cache written back
            if ((turn + round) % 2 == 0) {
                cliTimes.push_back(bench::TimeToEnd("\"" + pack + "\" -q -u -C \"" + (dir / "tree") + "\" \"" + work +
                                                        "\" title.jaz.jpg",
                                                    dir / "cli.out"));
            } else {
                const double saved = WindowSave(workbench, work, picture);
                if (saved < 0) {
                    fprintf(stderr, "workbench_save_bench: the window's Save did not end as it should\n");
                    return 1;
                }
                windowTimes.push_back(saved);
            }
        }
    }
    const double cli = bench::Median(cliTimes), shown = bench::Median(windowTimes);
    printf("%d members, %.0f MB, one picture replaced: ravmoor-pack --update %.3f s, Workbench Save %.3f s, "
           "ratio %.2f (median of %d)\n",
           members, total / 1048576.0, cli, shown, shown / cli, runs);
    return 0;
}
