// The workbench's long jobs (reading an archive, extracting, packing) and what the window
// shows of them: a worker thread that posts its end back to the window, how far it has come,
// and the strip with a progress bar and a Cancel button under the list.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "extract/Extraction.h"
#include "pack/Packing.h"

// One background job at a time: started with work for a worker thread, stopped (and waited
// for) before the next one or when the window goes. The work looks at the stop flag between
// its steps.
class TJob {
public:
    ~TJob() { Stop(); }
    template <class Work>
    void Start(Work work) {
        Stop();
        stop_ = 0;
        thread_ = std::thread(std::move(work));
    }
    void Stop() {
        RequestStop();
        Join();
    }
    // Asks the work to stop at its next step, without waiting for it.
    void RequestStop() { stop_ = 1; }
    bool StopRequested() const { return stop_ != 0; }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    bool Started() const { return thread_.joinable(); }
    const std::atomic<int>& StopFlag() const { return stop_; }

private:
    std::atomic<int> stop_{0};
    std::thread thread_;
};

// How far a job has come: counted by the worker, read by the window on a timer.
struct TJobProgress {
    std::atomic<uint64_t> members{0}, bytes{0};
    uint64_t totalMembers = 0, totalBytes = 0;  // set before the job starts; 0 bytes: not counted
};

// What a job gives back once it has ended. error is the line the command line prints for the
// failure (after its name): member, message and reason; refused holds one such line for each
// file a pack cannot store.
struct TJobEnd {
    bool failed = false, cancelled = false;
    std::string error;
    std::string member;               // the member or file the failure names, when it names one
    std::vector<std::string> refused;
    TRunTotals extracted;
    TPackTotals packed;
    std::vector<std::string> lines;   // a pack's status lines
    std::vector<TPackedMember> members;  // a pack: what became of each member, in archive order
    std::string original;             // a pack: the archive unchanged members were copied from
};

// The window's one job that writes (an extraction or a pack): its worker, its progress and
// its end. The work runs on the worker thread; whatever it throws becomes the end's failure
// (or its Cancel, when a stop was asked for); the window is then sent endMessage and takes
// the end with Finish.
class TWriteJob {
public:
    using TWork = std::function<void(TJobEnd& end, const std::atomic<int>& stop, TJobProgress& progress)>;

    void Start(HWND window, UINT endMessage, uint64_t totalMembers, uint64_t totalBytes, TWork work);
    bool Running() const { return job_.Started(); }
    void Cancel() { job_.RequestStop(); }
    bool Cancelling() const { return job_.Started() && job_.StopRequested(); }
    // Waits for the worker (it has ended or is about to) and gives its end.
    std::unique_ptr<TJobEnd> Finish();
    const TJobProgress& Progress() const { return *progress_; }

private:
    TJob job_;
    std::unique_ptr<TJobProgress> progress_ = std::make_unique<TJobProgress>();
    std::mutex mutex_;
    std::unique_ptr<TJobEnd> end_;
};

// The strip under the list while a job runs: what it does and how far it is, a progress bar,
// and Cancel. Hidden when no job runs.
class TJobPanel {
public:
    bool Create(HWND parent, int labelId, int barId, int cancelId);
    void SetFont(HFONT font);
    // Its height for a font at a dpi, and its place.
    int Height(HFONT font, UINT dpi) const;
    void Place(int left, int top, int width, int height, UINT dpi) const;
    void Show(bool shown);
    bool Shown() const { return shown_; }
    // The text beside the bar, and the bar at done of total.
    void Update(const std::wstring& text, uint64_t done, uint64_t total) const;
    void SetCancelEnabled(bool enabled) const;
    HWND Cancel() const { return cancel_; }
    HWND Label() const { return label_; }
    HWND Bar() const { return bar_; }

private:
    HWND parent_ = nullptr, label_ = nullptr, bar_ = nullptr, cancel_ = nullptr;
    bool shown_ = false;
};

// A pause after each member of a job, of as many milliseconds as the environment variable
// RAVMOOR_WORKBENCH_JOB_PAUSE_MS names: it lets tests land a Cancel part-way through a small
// archive. Unset, as users have it, there is no pause.
void PauseForTests();
