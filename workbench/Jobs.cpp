/*
 * Runs a strip of three child windows: a label, a progress bar and a Cancel button. Create comes
 * first, since the drawing and updating methods work on the handles it stores. The controls start
 * hidden and with no size, so both Place and Show are needed before they can be seen.
 * PauseForTests stands apart and uses no panel state.
 */
#include "workbench/Jobs.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>

#include "ui/WindowMetrics.h"

bool TJobPanel::Create(HWND parent, int labelId, int barId, int cancelId) {
    parent_ = parent;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
        return CreateWindowExW(0, cls, text, WS_CHILD | style, 0, 0, 0, 0, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    };
    label_ = child(L"STATIC", L"", SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX | SS_ENDELLIPSIS, labelId);
    bar_ = child(PROGRESS_CLASSW, L"", PBS_SMOOTH, barId);
    cancel_ = child(L"BUTTON", L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, cancelId);
    // A fixed scale of 0 to 1000, as the bar's range is 32-bit while Update takes 64-bit counts.
    if (bar_) SendMessageW(bar_, PBM_SETRANGE32, 0, 1000);
    return label_ && bar_ && cancel_;
}

void TJobPanel::SetFont(HFONT font) {
    for (HWND control : {label_, cancel_}) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

int TJobPanel::Height(HFONT font, UINT dpi) const {
    // A push button: the text with room above and below for its frame.
    return TextHeight(parent_, font) + Scaled(10, dpi);
}

void TJobPanel::Place(int left, int top, int width, int height, UINT dpi) const {
    auto scale = [dpi](int length) { return Scaled(length, dpi); };
    // Cancel as wide as its text needs (75 at 96 dpi at least), the bar a third of the rest,
    // the text what remains.
    const SIZE text = TextExtent(cancel_, reinterpret_cast<HFONT>(SendMessageW(cancel_, WM_GETFONT, 0, 0)), L"Cancel");
    const int margin = scale(6), gap = scale(8);
    const int cancelWidth = std::max(scale(75), static_cast<int>(text.cx) + scale(24));
    // At 96 dpi, a width of 600 and a button of 75 leave 497: 165 for the bar, 332 for the label.
    // A strip too narrow gives 0, not a negative width.
    const int inner = std::max(0, width - 2 * margin - cancelWidth - 2 * gap);
    const int barWidth = inner / 3;
    const int labelWidth = inner - barWidth;
    const int barHeight = std::max(scale(12), height / 2);
    MoveWindow(label_, left + margin, top, labelWidth, height, TRUE);
    MoveWindow(bar_, left + margin + labelWidth + gap, top + (height - barHeight) / 2, barWidth, barHeight, TRUE);
    MoveWindow(cancel_, left + width - margin - cancelWidth, top, cancelWidth, height, TRUE);
}

void TJobPanel::Show(bool shown) {
    shown_ = shown;
    for (HWND control : {label_, bar_, cancel_}) ShowWindow(control, shown ? SW_SHOW : SW_HIDE);
    // A Cancel disabled during one job is enabled again when the strip is next shown.
    if (shown) SetCancelEnabled(true);
}

void TJobPanel::Update(const std::wstring& text, uint64_t done, uint64_t total) const {
    SetWindowTextW(label_, text.c_str());
    // 50 of 200 gives 250; a total of 0 gives an empty bar instead of a division by zero.
    const uint64_t permille = total ? std::min<uint64_t>(1000, done * 1000 / total) : 0;
    SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(permille), 0);
}

void TJobPanel::SetCancelEnabled(bool enabled) const { EnableWindow(cancel_, enabled); }

void PauseForTests() {
    // Read on the first call only, so later changes to the variable have no effect.
    static const DWORD pause = [] {
        wchar_t value[16] = L"";
        if (!GetEnvironmentVariableW(L"RAVMOOR_WORKBENCH_JOB_PAUSE_MS", value, 16)) return 0ul;
        return std::wcstoul(value, nullptr, 10);
    }();
    if (pause) Sleep(pause);
}
