// Times Workbench.exe extracting all of an archive, beside ravmoor-unpack.exe unpacking it,
// under Windows or Wine:
//   workbench_extract_bench WORKBENCH.EXE RAVMOOR-UNPACK.EXE MEGABYTES RUNS
// The archive (plain members of 4 to 60 KB and pictures of about 100 KB, MEGABYTES in all,
// in folders of 100) is made in a temporary folder. The window is started once, with the
// archive on its command line. Each round unpacks it with the command-line tool into a new
// folder (process start to end), then has the window extract all of it into another: File >
// Extract All, the folder typed into its question, timed from OK until the box that tells
// the end (from when the question has gone: see ExtractAll). The two take turns going first, with a pause after each for the page cache to be
// written back. Prints the medians, their ratio and the goal. Then, as many rounds, File > Test
// of the same archive (timed from the command until the box that tells the end) beside
// ravmoor-unpack.exe -t -q of it.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchProcesses.h"
#include "support/TestSupport.h"

namespace {

using bench::Clock;
using namespace std::chrono_literals;
using bench::Median;

constexpr WPARAM kExtractAllCommand = 1102;  // File > Extract All
constexpr WPARAM kTestCommand = 1301;        // File > Test
constexpr int kFolderEdit = 2002;            // the folder question's edit box
constexpr double kGoal = 1.5;                // the window's time at most this many times the tool's

// The folder question, and the box that tells the end (visible dialogs without that edit box).
bool IsQuestion(HWND window) { return IsWindowVisible(window) && GetDlgItem(window, kFolderEdit) != nullptr; }
bool IsBox(HWND window) { return IsWindowVisible(window) && GetDlgItem(window, kFolderEdit) == nullptr; }

// Polls every 10 ms: each look at another process's windows is a round trip to the Wine
// server, which the program timed needs for its files; looking more often slows it down.
template <class Done>
bool Await(Done done, std::chrono::seconds limit = 300s) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Extract All into folder; the seconds from the question's end until the end's box, or -1.
// closing: the seconds the question took to go after OK.
double ExtractAll(const PROCESS_INFORMATION& process, HWND window, const std::string& folder, double& closing) {
    PostMessageA(window, WM_COMMAND, kExtractAllCommand, 0);
    HWND question = nullptr;
    if (!Await([&] { return (question = bench::TopWindowOf(process.dwProcessId, "#32770", IsQuestion)) != nullptr; })) {
        return -1;
    }
    DWORD_PTR result = 0;
    SendMessageTimeoutA(GetDlgItem(question, kFolderEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()),
                        SMTO_BLOCK, 2000, &result);
    const auto ok = Clock::now();
    PostMessageA(question, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    // The job starts as the question goes. Under Wine without a window manager (as in
    // xvfb-run) a dialog takes 2 s to go, Wine waiting that long for a window manager to
    // withdraw it: that wait is the window system's, not the extraction's, and is left out.
    if (!Await([&] { return !IsWindow(question); })) return -1;
    const auto start = Clock::now();
    closing = bench::Seconds(start - ok);
    HWND box = nullptr;
    if (!Await([&] { return (box = bench::TopWindowOf(process.dwProcessId, "#32770", IsBox)) != nullptr; })) {
        return -1;
    }
    const double seconds = bench::Seconds(Clock::now() - start);
    // The box's message: the text of its static controls.
    std::string text;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char name[32] = "", part[512] = "";
        GetClassNameA(child, name, sizeof name);
        if (_stricmp(name, "Static") == 0 && GetWindowTextA(child, part, sizeof part) > 0) text += part;
    }
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    Await([&] { return !IsWindow(box); }, 10s);
    if (text.rfind("Extracted ", 0) != 0) {
        fprintf(stderr, "workbench_extract_bench: the window says: %s\n", text.c_str());
        return -1;
    }
    return seconds;
}

// File > Test; the seconds from the command until the end's box, or -1 when the box does not
// say all members are whole.
double TestAll(const PROCESS_INFORMATION& process, HWND window) {
    const auto start = Clock::now();
    PostMessageA(window, WM_COMMAND, kTestCommand, 0);
    HWND box = nullptr;
    if (!Await([&] { return (box = bench::TopWindowOf(process.dwProcessId, "#32770", IsBox)) != nullptr; })) {
        return -1;
    }
    const double seconds = bench::Seconds(Clock::now() - start);
    std::string text;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char name[32] = "", part[512] = "";
        GetClassNameA(child, name, sizeof name);
        if (_stricmp(name, "Static") == 0 && GetWindowTextA(child, part, sizeof part) > 0) text += part;
    }
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    Await([&] { return !IsWindow(box); }, 10s);
    if (text.rfind("All ", 0) != 0) {
        fprintf(stderr, "workbench_extract_bench: the window's test says: %s\n", text.c_str());
        return -1;
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: workbench_extract_bench WORKBENCH.EXE RAVMOOR-UNPACK.EXE MEGABYTES RUNS\n");
        return 2;
    }
    const std::string workbench = argv[1], unpack = argv[2];
    const uint64_t bytes = uint64_t(std::max(1, atoi(argv[3]))) << 20;
    const int runs = std::max(1, atoi(argv[4]));
    TempDir dir;
    PaqWriter writer;
    uint64_t total = 0;
    int members = 0;
    for (; total < bytes; ++members) {
        char name[32];
        const bool picture = members % 10 == 9;
        snprintf(name, sizeof name, "d%03d\\m%05d.%s", members / 100, members, picture ? "jaz" : "bin");
        if (picture) {
            const Bytes jpeg = Bytes("\xFF\xD8", 2) + PatternBytes(100000, uint32_t(members)) + Bytes("\xFF\xD9", 2);
            writer.AddImage(name, jpeg);
            total += jpeg.size();
        } else {
            const size_t size = 4096 + size_t(members) * 7919 % 57344;
            writer.Add(name, PatternBytes(size, uint32_t(members)));
            total += size;
        }
    }
    const std::string archive = dir / "bench.paq";
    writer.Save(archive);

    PROCESS_INFORMATION process = bench::Start("\"" + workbench + "\" \"" + archive + "\"");
    HWND window = nullptr, list = nullptr;
    Await([&] {
        if (!window) window = bench::TopWindowOf(process.dwProcessId, "RavmoorWorkbench");
        if (window && !list) list = FindWindowExA(window, nullptr, "SysListView32", nullptr);
        DWORD_PTR count = 0;
        return list && SendMessageTimeoutA(list, LVM_GETITEMCOUNT, 0, 0, SMTO_BLOCK, 1000, &count) &&
               static_cast<int>(count) == members;
    });
    if (!list) {
        fprintf(stderr, "workbench_extract_bench: the window never listed the archive\n");
        bench::End(process);
        return 1;
    }
    std::vector<double> cliTimes, windowTimes, closingTimes;
    for (int round = 0; round < runs; ++round) {
        const std::string cliFolder = dir / ("cli" + std::to_string(round)), windowFolder = dir / ("window" + std::to_string(round));
        // Each goes first every other round: the second of two writers of 200 MB pays for
        // writing back what the first left in the page cache.
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn + round) % 2 == 0) {
                CreateDirectoryA(cliFolder.c_str(), nullptr);
                cliTimes.push_back(bench::TimeToEnd(
                    "\"" + unpack + "\" -q -C \"" + cliFolder + "\" \"" + archive + "\"", dir / "cli.out"));
            } else {
                double closing = 0;
                const double extracted = ExtractAll(process, window, windowFolder, closing);
                closingTimes.push_back(closing);
                if (extracted < 0) {
                    fprintf(stderr, "workbench_extract_bench: the window's extraction did not end as it should\n");
                    bench::End(process);
                    return 1;
                }
                windowTimes.push_back(extracted);
            }
            std::this_thread::sleep_for(3s);  // the page cache written back
        }
        std::error_code ignored;
        std::filesystem::remove_all(cliFolder, ignored);
        std::filesystem::remove_all(windowFolder, ignored);
        std::this_thread::sleep_for(2s);
    }
    std::vector<double> cliTests, windowTests;
    for (int round = 0; round < runs; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn + round) % 2 == 0) {
                cliTests.push_back(bench::TimeToEnd("\"" + unpack + "\" -t -q \"" + archive + "\"", dir / "cli.out"));
            } else {
                const double tested = TestAll(process, window);
                if (tested < 0) {
                    bench::End(process);
                    return 1;
                }
                windowTests.push_back(tested);
            }
        }
    }
    PostMessageA(window, WM_CLOSE, 0, 0);
    WaitForSingleObject(process.hProcess, 10000);
    bench::End(process);
    const double cli = Median(cliTimes), shown = Median(windowTimes);
    printf("%d members, %.0f MB: ravmoor-unpack %.3f s, Workbench Extract All %.3f s, ratio %.2f (goal <= %.2f, "
           "median of %d; the folder question took %.3f s more to go)\n",
           members, total / 1048576.0, cli, shown, shown / cli, kGoal, runs, Median(closingTimes));
    const double cliTest = Median(cliTests), windowTest = Median(windowTests);
    printf("%d members, %.0f MB: ravmoor-unpack -t %.3f s, Workbench Test %.3f s, ratio %.2f (median of %d)\n", members,
           total / 1048576.0, cliTest, windowTest, windowTest / cliTest, runs);
    return 0;
}
