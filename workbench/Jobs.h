// What the window shows of the workbench's long jobs (extracting, packing): the strip with a
// progress bar and a Cancel button under the list.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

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
