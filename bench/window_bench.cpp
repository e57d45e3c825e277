// Times the desktop tool beside the command-line tool on one archive, under Windows or Wine:
//   window_bench UNPACKER.EXE RAVMOOR-UNPACK.EXE ARCHIVE RUNS
// Each round runs the command-line tool (its lines going to a file) and then the window,
// started with the archive on its command line, from process start until the list ends with
// its summary line. While the window runs, its list's line count is sampled every 20 ms
// (how often new lines show) and WM_NULL is sent every 100 ms (how long it takes to answer).
// Both are answered by the window in a moment and leave its text alone; the text itself is
// read only once the count has stood still for a while, to see whether the summary is there,
// and the run is timed up to the sample that first saw the final count.
// Prints the median times, their ratio, and the worst figures of the window's rounds.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchProcesses.h"

namespace {

using bench::Clock;
using namespace std::chrono_literals;

using bench::End;
using bench::Seconds;
using bench::Start;

double RunCommandLineTool(const std::string& exe, const std::string& archive) {
    const double seconds = bench::TimeToEnd("\"" + exe + "\" \"" + archive + "\"", "window_bench.out");
    DeleteFileA("window_bench.out");
    return seconds;
}

struct WindowRound {
    double seconds = 0;
    int slowestSecondUpdates = 1 << 30;  // fewest list updates in any whole second of the run
    DWORD longestAnswerMs = 0;
    int hung = 0;
};

HWND FindMemo(DWORD processId) {
    HWND form = bench::TopWindowOf(processId, "TForm1");
    return form ? FindWindowExA(form, nullptr, "Edit", nullptr) : nullptr;
}

// Whether the list ends with the summary line. Reads the whole text, so it is asked only
// when the list has stopped changing.
bool EndsWithSummary(HWND memo) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutA(memo, WM_GETTEXTLENGTH, 0, 0, SMTO_BLOCK, 5000, &length)) return false;
    std::string text(length + 1, '\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutA(memo, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_BLOCK, 5000,
                             &copied)) {
        return false;
    }
    text.resize(copied);
    return text.size() > 22 && text.compare(text.size() - 22, 22, " jaz files converted\r\n") == 0;
}

// The window shows new lines about ten times a second during a run; a list still for this
// long has either reached its end or stalled, and its text tells which.
constexpr auto kStillBeforeReading = 300ms;
// A list still for this long without its summary line: the run failed or hangs.
constexpr auto kGiveUp = 120s;

WindowRound RunWindow(const std::string& exe, const std::string& archive) {
    WindowRound round;
    const auto start = Clock::now();
    PROCESS_INFORMATION process = Start("\"" + exe + "\" \"" + archive + "\"");
    HWND memo = nullptr;
    while (!(memo = FindMemo(process.dwProcessId))) {
        if (WaitForSingleObject(process.hProcess, 5) != WAIT_TIMEOUT) {
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            fprintf(stderr, "window_bench: %s ended (exit code %#lx) before showing its window\n", exe.c_str(), code);
            exit(1);
        }
    }
    HWND form = GetParent(memo);
    std::map<long, int> updatesPerSecond;  // second of the run -> changes of the line count seen
    DWORD_PTR lastCount = 0;
    auto lastChange = start;  // when a sample first saw the current count
    bool readSinceChange = false;
    for (int tick = 0;; ++tick) {
        std::this_thread::sleep_for(20ms);
        DWORD_PTR count = 0;
        SendMessageTimeoutA(memo, EM_GETLINECOUNT, 0, 0, SMTO_BLOCK, 5000, &count);
        const auto seen = Clock::now();
        const long second = static_cast<long>(Seconds(seen - start));
        if (count != lastCount) {
            ++updatesPerSecond[second];
            lastCount = count;
            lastChange = seen;
            readSinceChange = false;
        } else {
            updatesPerSecond[second] += 0;  // a second without any change counts too
        }
        if (tick % 5 == 0) {
            const auto sent = Clock::now();
            DWORD_PTR result = 0;
            SendMessageTimeoutA(form, WM_NULL, 0, 0, SMTO_BLOCK, 5000, &result);
            round.longestAnswerMs =
                std::max(round.longestAnswerMs, static_cast<DWORD>((Clock::now() - sent) / 1ms));
            round.hung += IsHungAppWindow(form) ? 1 : 0;
        }
        if (!readSinceChange && Clock::now() - lastChange >= kStillBeforeReading) {
            readSinceChange = true;
            if (EndsWithSummary(memo)) break;
        }
        if (Clock::now() - lastChange >= kGiveUp) {
            fprintf(stderr, "window_bench: the list has not changed for %lld s and has no summary line\n",
                    static_cast<long long>(kGiveUp / 1s));
            PostMessageA(form, WM_CLOSE, 0, 0);
            End(process);
            exit(1);
        }
    }
    round.seconds = Seconds(lastChange - start);
    // Whole seconds only, leaving out the first (start-up) and the last (partial).
    for (const auto& [second, updates] : updatesPerSecond) {
        if (second >= 1 && second + 1 < static_cast<long>(round.seconds)) {
            round.slowestSecondUpdates = std::min(round.slowestSecondUpdates, updates);
        }
    }
    PostMessageA(form, WM_CLOSE, 0, 0);
    End(process);
    return round;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[(values.size() - 1) / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: window_bench UNPACKER.EXE RAVMOOR-UNPACK.EXE ARCHIVE RUNS\n");
        return 2;
    }
    const std::string window = argv[1], tool = argv[2], archive = argv[3];
    const int runs = std::max(1, atoi(argv[4]));
    RunCommandLineTool(tool, archive);  // warm-up: the members exist from here on for both
    std::vector<double> toolTimes, windowTimes;
    WindowRound worst;
    for (int i = 0; i < runs; ++i) {
        toolTimes.push_back(RunCommandLineTool(tool, archive));
        const WindowRound round = RunWindow(window, archive);
        windowTimes.push_back(round.seconds);
        worst.slowestSecondUpdates = std::min(worst.slowestSecondUpdates, round.slowestSecondUpdates);
        worst.longestAnswerMs = std::max(worst.longestAnswerMs, round.longestAnswerMs);
        worst.hung += round.hung;
    }
    const double t = Median(toolTimes), w = Median(windowTimes);
    printf("command line %.2f s, window %.2f s, ratio %.2f; list updates in the slowest second %d; "
           "longest WM_NULL answer %lu ms; seen hung %d times\n",
           t, w, w / t, worst.slowestSecondUpdates, worst.longestAnswerMs, worst.hung);
    return 0;
}
