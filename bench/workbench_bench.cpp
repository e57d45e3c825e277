// Times how long Workbench.exe takes to show an archive's whole member list, beside
// ravmoor-unpack.exe --list of the same archive, under Windows or Wine:
//   workbench_bench WORKBENCH.EXE RAVMOOR-UNPACK.EXE MEMBERS RUNS
// The archive (MEMBERS small plain members in folders of 100) is made in a temporary folder.
// Each round runs the command-line tool (its listing going to a file) until it ends, then the
// window, started with the archive on its command line, from process start until its list
// holds every member and its title names the archive. Prints the medians and their ratio.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BenchProcesses.h"
#include "support/TestSupport.h"

namespace {

using bench::Clock;
using namespace std::chrono_literals;

using bench::End;
using bench::Median;
using bench::Seconds;
using bench::Start;

double RunList(const std::string& exe, const std::string& archive, const std::string& output) {
    return bench::TimeToEnd("\"" + exe + "\" --list \"" + archive + "\"", output);
}

// From process start until the list holds every member and the title names the archive.
double RunWindow(const std::string& exe, const std::string& archive, int members) {
    const auto start = Clock::now();
    PROCESS_INFORMATION process = Start("\"" + exe + "\" \"" + archive + "\"");
    const auto deadline = start + 120s;
    double seconds = -1;
    HWND window = nullptr, list = nullptr;
    while (Clock::now() < deadline) {
        if (!window) window = bench::TopWindowOf(process.dwProcessId, "RavmoorWorkbench");
        if (window && !list) list = FindWindowExA(window, nullptr, "SysListView32", nullptr);
        DWORD_PTR count = 0;
        char title[256] = "";
        if (list && SendMessageTimeoutA(list, LVM_GETITEMCOUNT, 0, 0, SMTO_BLOCK, 1000, &count) &&
            static_cast<int>(count) == members && GetWindowTextA(window, title, sizeof title) &&
            strstr(title, "bench.paq")) {
            seconds = Seconds(Clock::now() - start);
            break;
        }
        std::this_thread::sleep_for(2ms);
    }
    if (window) PostMessageA(window, WM_CLOSE, 0, 0);
    WaitForSingleObject(process.hProcess, 10000);
    End(process);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: workbench_bench WORKBENCH.EXE RAVMOOR-UNPACK.EXE MEMBERS RUNS\n");
        return 2;
    }
    const std::string workbench = argv[1], unpack = argv[2];
    const int members = atoi(argv[3]), runs = std::max(1, atoi(argv[4]));
    TempDir dir;
    PaqWriter writer;
    for (int i = 0; i < members; ++i) {
        char name[32];
        snprintf(name, sizeof name, "d%03d\\m%05d.txt", i / 100, i);
        writer.Add(name, PatternBytes(100 + i % 200, static_cast<uint32_t>(i)));
    }
    const std::string archive = dir / "bench.paq";
    writer.Save(archive);

    std::vector<double> listTimes, windowTimes;
    for (int round = 0; round < runs; ++round) {
        listTimes.push_back(RunList(unpack, archive, dir / "list.out"));
        const double shown = RunWindow(workbench, archive, members);
        if (shown < 0) {
            fprintf(stderr, "workbench_bench: the window never showed all %d members\n", members);
            return 1;
        }
        windowTimes.push_back(shown);
    }
    const double list = Median(listTimes), window = Median(windowTimes);
    printf("%d members: ravmoor-unpack --list %.3f s, Workbench list shown %.3f s, ratio %.2f (median of %d)\n",
           members, list, window, window / list, runs);
    return 0;
}
