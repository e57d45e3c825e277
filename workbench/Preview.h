// The workbench's preview of one member: what is read and decoded for it on a worker thread
// (TPreview, no window code beyond the picture's decoding), and the pane that shows it
// (TPreviewPane: a caption, the picture drawn scaled to fit, or an edit holding text, a hex
// view or the message of a member that cannot be shown).
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "paq/MemberNames.h"

// Bytes of a plain member read for its preview, and of those the hex view shows.
constexpr int64_t kPreviewTextBytes = 64 << 10;
constexpr int64_t kPreviewHexBytes = 4 << 10;

struct TPreview {
    enum class TKind { kNone, kPicture, kText, kHex, kMessage };
    TKind kind = TKind::kNone;
    std::wstring caption;  // the member's name and what is shown of it
    std::wstring text;     // kText, kHex, kMessage: the edit's text
    // kPicture: its size, and its pixels as made to fit the pane (32-bit BGR, top row first).
    int width = 0, height = 0;
    int shownWidth = 0, shownHeight = 0;
    std::vector<uint8_t> pixels;
};

// A picture's size made to fit room, its sides in proportion; never larger than it is.
SIZE FitInside(int width, int height, SIZE room);
// Whether a member's first bytes read as text: no NUL, and nearly all of them printable in
// Windows-1252 (tabs and line ends included).
bool LooksLikeText(std::string_view bytes);
// Bytes of Windows-1252 as text for an edit: every line end as CR LF.
std::wstring TextOf1252(std::string_view bytes);
// The hex view of bytes: per line of 16, the offset, the bytes in hex, and the bytes as
// characters (a dot for those that show none).
std::wstring HexView(std::string_view bytes);

// Reads the member (listed from the archive at archivePath) and makes its preview: a picture
// decoded and made to fit room, a text, a hex view, or the message of the error that reading
// it raised (the one an unpack of it gives). Runs on a worker thread; stop ends it early (the
// result is then dropped). The archive is read holding archiveLock, when one is given. Never
// raises.
TPreview MakePreview(const std::wstring& archivePath, const TMemberInfo& member, SIZE room,
                     const std::atomic<int>& stop, std::mutex* archiveLock = nullptr);

// One worker thread that makes previews, the newest request first: a request replaces one
// still waiting and stops the one being made (at its next step), so the window never waits
// for a preview it no longer wants. Each preview made is kept for Take and announced by
// posting message (wParam: the request's number) to the window.
class TPreviewWorker {
public:
    // The archive is opened by one reader at a time (it is opened for this process alone):
    // the worker reads it holding archiveLock, which the window's other jobs hold while they
    // have it open, so that a preview asked for during a job waits for the job's end.
    explicit TPreviewWorker(std::mutex& archiveLock) : archiveLock_(archiveLock) {}
    ~TPreviewWorker() { Quit(); }
    TPreviewWorker(const TPreviewWorker&) = delete;
    TPreviewWorker& operator=(const TPreviewWorker&) = delete;

    void Ask(HWND window, UINT message, unsigned number, const std::wstring& archivePath, const TMemberInfo& member,
             SIZE room);
    // Drops the request waiting, and stops the one being made.
    void Cancel();
    // The preview made for request number, if it is the one kept.
    std::optional<TPreview> Take(unsigned number);
    // Stops the thread and waits for it (when the window goes).
    void Quit();

private:
    struct TRequest {
        HWND window;
        UINT message;
        unsigned number;
        std::wstring archivePath;
        TMemberInfo member;
        SIZE room;
    };
    void Run();

    std::mutex& archiveLock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<TRequest> waiting_;
    std::optional<std::pair<unsigned, TPreview>> made_;
    std::atomic<int> stop_{0};
    bool quit_ = false;
    std::thread thread_;
};

// The pane: a child window of its own class, its caption at the top and the member below.
class TPreviewPane {
public:
    TPreviewPane() = default;
    TPreviewPane(const TPreviewPane&) = delete;
    TPreviewPane& operator=(const TPreviewPane&) = delete;

    // Makes the pane as a child of parent with the given id; false when it cannot be made.
    bool Create(HWND parent, int id);
    HWND Window() const { return pane_; }
    // The part of the pane the keyboard can go to (the text or hex view shown, to scroll and
    // copy from); none when it shows a picture or nothing.
    HWND FocusStop() const;
    // The fonts of the caption and text, and of the hex view (owned by the caller).
    void SetFonts(HFONT font, HFONT fixed);
    // Shows a preview in place of what was shown (kNone: the hint to select a member).
    void Show(TPreview preview);
    // Lays the pane's parts out again (after a move or a change of font).
    void Layout();
    // The room a picture has in the pane.
    SIZE PictureRoom() const;
    // Whether the picture shown was made for another size of the pane (it is shown stretched
    // until it is made again).
    bool PictureNeedsRemaking() const;

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Paint();
    RECT PictureRect() const;  // where the picture goes, scaled to fit, never enlarged

    HWND pane_ = nullptr, caption_ = nullptr, text_ = nullptr, hex_ = nullptr;
    HFONT font_ = nullptr;
    TPreview shown_;
    int captionHeight_ = 0;
};
