// The thumbnail view's decisions, without a window: which members are on screen and which to
// make next, the slots of the image list that hold the thumbnails made (a bounded cache, the
// least recently shown let go first), the workers that make them, and the shrinking of a
// decoded picture to a thumbnail. The window (WorkbenchThumbnails.cpp) decodes with the
// system's imaging component and draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "paq/MemberNames.h"
#include "platform/BackgroundJob.h"
#include "workbench/MemberList.h"

// The side of a thumbnail's square at 96 dpi (scaled with the dpi).
constexpr int kThumbnailSide = 96;
// The pixels the thumbnails made may hold at once (32 bits each): some 1,800 thumbnails at
// 96 dpi, 800 at 144 dpi.
constexpr int64_t kThumbnailBudget = int64_t(64) << 20;
// Pictures that unpack to more than this get no thumbnail: each would be inflated whole.
constexpr int64_t kThumbnailLargestPicture = int64_t(64) << 20;

// ---- what is on screen, and what to make next ------------------------------------------------

// Places in the list, first to last; empty when last < first.
struct TPlaceRange {
    long first = 0, last = -1;
    bool Empty() const { return last < first; }
    long Size() const { return Empty() ? 0 : last - first + 1; }
};

// The places an icon view shows whole or in part: its count items stand in rows of columns,
// the rows rowHeight apart, the first row's top at firstTop in the view's client area (above
// 0 once scrolled down), and the client area is height high.
TPlaceRange VisiblePlaces(long count, long columns, int firstTop, int rowHeight, int height);

// The places whose thumbnails to make, in the order to make them: the visible ones from the
// top, then as many below them, then as many above them (the next page either way), those
// that need none left out (needed(place) false); at most `most` in all.
std::vector<long> PlacesToMake(TPlaceRange visible, long count, const std::function<bool(long place)>& needed,
                               size_t most);

// Why a member gets no thumbnail made for it (empty: it gets one): a plain member is no
// picture, and a picture too large to inflate whole for a thumbnail is refused.
std::string NoThumbnailReason(const TMemberRow& row);

// The label under a thumbnail: the member's file name, without its folders.
std::string ThumbnailLabel(const std::string& shownName);

// ---- the cache ----------------------------------------------------------------------------

// Which slot of the image list holds which member's thumbnail (by archive index): capacity
// slots, numbered from firstSlot; once all are taken, a new thumbnail takes the slot of the
// one shown least recently, which is forgotten.
class TThumbnailSlots {
public:
    TThumbnailSlots(int firstSlot, int capacity);

    // The slot of a member's thumbnail, which becomes the one shown most recently; -1: none.
    int Find(size_t index);
    bool Has(size_t index) const { return where_.count(index) != 0; }
    // A slot for a member's new thumbnail. When the least recently shown one is let go for
    // it, forgotten is set to that member; else to -1.
    int Place(size_t index, long& forgotten);
    void Clear();
    size_t Count() const { return where_.size(); }
    int Capacity() const { return capacity_; }

private:
    struct TEntry {
        size_t index;
        int slot;
    };
    int firstSlot_, capacity_;
    int nextFree_ = 0;                 // slots below it have been handed out
    std::list<TEntry> used_;           // the most recently shown first
    std::unordered_map<size_t, std::list<TEntry>::iterator> where_;
};

// The slots a budget of bytes holds for thumbnails of side x side pixels of 32 bits, at least
// `least`.
int ThumbnailCapacity(int64_t budget, int side, int least);

// ---- making them --------------------------------------------------------------------------

// A member to make a thumbnail of.
struct TThumbnailJob {
    size_t index = 0;     // in archive order
    TMemberInfo member;
    std::string archive;  // UTF-8
    int side = kThumbnailSide;  // of the thumbnail's square, in pixels
};

// A thumbnail made, or why none could be.
struct TThumbnail {
    size_t index = 0;
    bool failed = false;
    bool stopped = false;  // a stop cut the making short: nothing to keep
    std::string error;     // failed: the reason, as the preview would give it
    int width = 0, height = 0;             // the picture's own size
    int shownWidth = 0, shownHeight = 0;   // the thumbnail's
    std::vector<uint8_t> pixels;           // 32-bit BGRA, top row first, shownWidth x shownHeight
};

// What makes thumbnails on one worker thread: made on that thread as it starts on a run of
// jobs and destroyed there when it runs out of them, so it may keep what belongs to the
// thread (the imaging component's factory) from one job to the next.
class TThumbnailMaker {
public:
    virtual ~TThumbnailMaker() = default;
    virtual TThumbnail Make(const TThumbnailJob& job, const TStopFlag& stop) = 0;
};
using TNewThumbnailMaker = std::function<std::unique_ptr<TThumbnailMaker>()>;

// A few worker threads that make the thumbnails wanted, most wanted first. Only the newest
// list of wanted members counts: those not yet begun are dropped when a new list comes, and a
// member being made or made and not yet taken is not made again. A worker thread runs while
// there is work and ends when there is none. made() is called on a worker thread when a
// thumbnail is ready to take and none was waiting: the window posts itself a message there.
class TThumbnailWorkers {
public:
    TThumbnailWorkers(unsigned threads, TNewThumbnailMaker newMaker, std::function<void()> made);
    ~TThumbnailWorkers();
    TThumbnailWorkers(const TThumbnailWorkers&) = delete;
    TThumbnailWorkers& operator=(const TThumbnailWorkers&) = delete;

    // The members to make, most wanted first, in place of those wanted before.
    void Want(std::vector<TThumbnailJob> jobs);
    // The thumbnails made (at most `most`, in the order they were made); more is set when
    // others wait still (made() is then not called again until they are taken).
    std::vector<TThumbnail> Take(size_t most, bool& more);
    // Nothing wanted, being made or waiting to be taken.
    bool Idle() const;
    // Drops every member wanted and every thumbnail made and not taken, without waiting:
    // those being made are dropped when they are done (another archive is shown now).
    void Forget();
    // Drops every member wanted, stops those being made and waits for them; nothing made
    // before is kept. The workers take new wants afterwards.
    void Stop();

private:
    struct TState {
        std::vector<TThumbnailJob> wanted;  // the most wanted last
        std::vector<size_t> making;
        std::vector<TThumbnail> made;
        std::vector<bool> running;          // by worker
        bool announced = false;             // made() called, and its thumbnails not all taken
        unsigned generation = 0;            // counts Forget: what began before one is dropped
    };
    void Run(size_t worker, const TStopFlag& stop);

    TNewThumbnailMaker newMaker_;
    std::function<void()> made_;
    TGuarded<TState> state_;
    std::vector<std::unique_ptr<TBackgroundJob>> jobs_;  // last: they end before what they use goes
};

// ---- shrinking ----------------------------------------------------------------------------

// A picture's size made to fit a square of side pixels, its sides in proportion, each at
// least 1; never larger than it is.
void FitThumbnail(int width, int height, int side, int& shownWidth, int& shownHeight);

// The columns of a picture `width` wide that each of `shown` columns of a thumbnail covers:
// column x covers [edges[x], edges[x + 1]), never none.
std::vector<int> ShrinkEdges(int width, int shown);

// Averages rows of pixels (bytesPerPixel 3: BGR; 4: premultiplied BGRA) into one thumbnail
// row of edges.size() - 1 pixels of 32-bit BGRA, each the mean of the block it covers, laid
// over the background colour (B, G, R) where the picture is see-through.
void ShrinkRows(const uint8_t* rows, int rowCount, size_t stride, int bytesPerPixel, const std::vector<int>& edges,
                const uint8_t background[3], uint8_t* out);
