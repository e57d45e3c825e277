/*
 * Chooses the members that need thumbnails, makes those thumbnails on background threads and
 * tracks which image slot holds whose. The range from VisiblePlaces feeds PlacesToMake, whose
 * order suits TThumbnailWorkers::Want; finished thumbnails leave through Take, and
 * TThumbnailSlots::Place gives a member its slot. The worker threads and the caller share one
 * guarded state, in which a generation number tells work begun before a Forget from current work.
 * TThumbnailSlots has no lock and reorders itself even on a lookup, so keep it to one thread.
 * FitThumbnail, ShrinkEdges and ShrinkRows are plain arithmetic on sizes and pixels and share
 * nothing.
 */
#include "workbench/Thumbnails.h"

#include <algorithm>

// ---- what is on screen, and what to make next ------------------------------------------------

TPlaceRange VisiblePlaces(long count, long columns, int firstTop, int rowHeight, int height) {
    if (count <= 0 || columns <= 0 || rowHeight <= 0 || height <= 0) return {};
    // Rounded up, so a part-filled last row counts. With 10 items in 3 columns, firstTop -50,
    // rowHeight 40 and height 100 there are 4 rows; rows 50 / 40 = 1 to 149 / 40 = 3 show, which
    // gives places 3 to 9.
    const long rows = (count + columns - 1) / columns;
    // The rows that reach into [0, height): row r spans [firstTop + r * rowHeight, + rowHeight).
    long firstRow = firstTop >= 0 ? 0 : (-static_cast<long>(firstTop)) / rowHeight;
    long lastRow = static_cast<long>(height) - 1 - firstTop;
    // Tested before the division: that rounds towards zero, so -1 would become row 0 and a list
    // wholly below the view would seem visible.
    if (lastRow < 0) return {};
    lastRow /= rowHeight;
    if (firstRow >= rows) return {};
    lastRow = std::min(lastRow, rows - 1);
    return {firstRow * columns, std::min(count - 1, (lastRow + 1) * columns - 1)};
}

std::vector<long> PlacesToMake(TPlaceRange visible, long count, const std::function<bool(long place)>& needed,
                               size_t most) {
    std::vector<long> places;
    if (visible.Empty() || count <= 0) return places;
    visible.first = std::max(0L, visible.first);
    visible.last = std::min(count - 1, visible.last);
    const long page = visible.Size();
    // The loop ends on an inequality so that it can walk either way; `to` must therefore be
    // reachable from `from` in the direction of step. With 10 to 14 visible of 100, the three
    // calls walk 10 to 14, 15 to 19 and then 9 down to 5.
    auto add = [&](long from, long to, long step) {
        for (long place = from; place != to + step && places.size() < most; place += step) {
            if (place >= 0 && place < count && needed(place)) places.push_back(place);
        }
    };
    add(visible.first, visible.last, 1);
    if (visible.last + 1 < count) add(visible.last + 1, std::min(count - 1, visible.last + page), 1);
    // Above: the nearest first, as a scroll back up reaches them.
    if (visible.first > 0) add(visible.first - 1, std::max(0L, visible.first - page), -1);
    return places;
}

std::string NoThumbnailReason(const TMemberRow& row) {
    if (!row.info.image) return "not a picture";
    // An unknown size is negative and passes this test.
    if (row.unpacked > kThumbnailLargestPicture) return "too large for a thumbnail";
    return "";
}

std::string ThumbnailLabel(const std::string& shownName) {
    const size_t slash = shownName.find_last_of("\\/");
    return slash == std::string::npos ? shownName : shownName.substr(slash + 1);
}

// ---- the cache ----------------------------------------------------------------------------

TThumbnailSlots::TThumbnailSlots(int firstSlot, int capacity) : firstSlot_(firstSlot), capacity_(std::max(1, capacity)) {}

int TThumbnailSlots::Find(size_t index) {
    const auto found = where_.find(index);
    if (found == where_.end()) return -1;
    // splice moves the node without copying it, so the iterators kept in where_ stay valid.
    used_.splice(used_.begin(), used_, found->second);
    return found->second->slot;
}

int TThumbnailSlots::Place(size_t index, long& forgotten) {
    forgotten = -1;
    const int known = Find(index);
    if (known >= 0) return known;
    int slot;
    if (nextFree_ < capacity_) {
        slot = firstSlot_ + nextFree_++;
    } else {
        // The list cannot be empty here: capacity_ is at least 1 and each slot handed out has an
        // entry. With firstSlot 1 and capacity 2, members 7 and 9 get slots 1 and 2; after
        // Find(7), placing member 4 forgets 9 and reuses slot 2.
        const TEntry oldest = used_.back();
        used_.pop_back();
        where_.erase(oldest.index);
        forgotten = static_cast<long>(oldest.index);
        slot = oldest.slot;
    }
    used_.push_front({index, slot});
    where_[index] = used_.begin();
    return slot;
}

void TThumbnailSlots::Clear() {
    used_.clear();
    where_.clear();
    nextFree_ = 0;
}

int ThumbnailCapacity(int64_t budget, int side, int least) {
    // 64-bit arithmetic keeps a large side from overflowing. Side 96 takes 36,864 bytes, so a
    // budget of 64 MiB gives 1,820 slots; `least` wins even where it exceeds the budget.
    const int64_t each = std::max<int64_t>(1, int64_t(side) * side * 4);
    return static_cast<int>(std::max<int64_t>(least, std::min<int64_t>(budget / each, 1 << 20)));
}

// ---- making them --------------------------------------------------------------------------

TThumbnailWorkers::TThumbnailWorkers(unsigned threads, TNewThumbnailMaker newMaker, std::function<void()> made)
    : newMaker_(std::move(newMaker)), made_(std::move(made)) {
    threads = std::max(threads, 1u);
    // One flag for each entry of jobs_, so the same worker number indexes both.
    state_.With([&](TState& state) { state.running.assign(threads, false); });
    for (unsigned i = 0; i < threads; ++i) jobs_.push_back(std::make_unique<TBackgroundJob>());
}

TThumbnailWorkers::~TThumbnailWorkers() { Stop(); }

void TThumbnailWorkers::Want(std::vector<TThumbnailJob> jobs) {
    std::vector<size_t> toStart;
    state_.With([&](TState& state) {
        auto busy = [&](size_t index) {
            return std::find(state.making.begin(), state.making.end(), index) != state.making.end() ||
                   std::any_of(state.made.begin(), state.made.end(),
                               [&](const TThumbnail& made) { return made.index == index; });
        };
        jobs.erase(std::remove_if(jobs.begin(), jobs.end(), [&](const TThumbnailJob& job) { return busy(job.index); }),
                   jobs.end());
        std::reverse(jobs.begin(), jobs.end());  // taken from the back
        state.wanted = std::move(jobs);
        // A worker for each job wanted, as far as there are workers resting.
        size_t starts = state.wanted.size();
        for (size_t worker = 0; worker < state.running.size() && starts > 0; ++worker) {
            if (state.running[worker]) continue;
            // Marked under the lock, before the thread starts, so that another Want does not start
            // the same worker twice.
            state.running[worker] = true;
            toStart.push_back(worker);
            --starts;
        }
    });
    // Done outside the lock: Start may have to wait, and the other workers need the state
    // meanwhile.
    for (size_t worker : toStart) {
        // A worker that has just run out of work is about to end: Start waits for it.
        jobs_[worker]->Start([this, worker](const TStopFlag& stop) { Run(worker, stop); });
    }
}

void TThumbnailWorkers::Run(size_t worker, const TStopFlag& stop) {
    std::unique_ptr<TThumbnailMaker> maker;
    auto rest = [&] { state_.With([&](TState& state) { state.running[worker] = false; }); };
    try {
        maker = newMaker_();
    } catch (...) {
        // Without this the worker would count as running for good and Want would pass it over.
        rest();
        throw;
    }
    for (;;) {
        TThumbnailJob job;
        unsigned generation = 0;
        const bool any = state_.With([&](TState& state) {
            // Finding no work and going to rest are one locked step. A Want therefore either comes
            // first and its jobs are seen here, or finds the worker resting and starts it.
            if (state.wanted.empty() || stop.load()) {
                state.running[worker] = false;
                return false;
            }
            job = std::move(state.wanted.back());
            state.wanted.pop_back();
            state.making.push_back(job.index);
            generation = state.generation;
            return true;
        });
        if (!any) break;
        TThumbnail made;
        try {
            made = maker->Make(job, stop);
        } catch (...) {
            // A maker's exception becomes a failed thumbnail, so the thread goes on with the next
            // job.
            made = TThumbnail{};
            made.failed = true;
            made.error = "cannot be made";
        }
        made.index = job.index;
        const bool announce = state_.With([&](TState& state) {
            const auto making = std::find(state.making.begin(), state.making.end(), job.index);
            // Taken off the list before the result may be dropped, so that a dropped member can be
            // wanted again. Forget may have emptied the list already.
            if (making != state.making.end()) state.making.erase(making);
            if (made.stopped || stop.load() || generation != state.generation) return false;
            state.made.push_back(std::move(made));
            if (state.announced) return false;
            state.announced = true;
            return true;
        });
        // Called outside the lock, so the callback may itself use this object.
        if (announce && made_) made_();
    }
    maker.reset();  // on this thread, where it was made
}

std::vector<TThumbnail> TThumbnailWorkers::Take(size_t most, bool& more) {
    return state_.With([&](TState& state) {
        const size_t count = std::min(most, state.made.size());
        std::vector<TThumbnail> taken(std::make_move_iterator(state.made.begin()),
                                      std::make_move_iterator(state.made.begin() + static_cast<long>(count)));
        state.made.erase(state.made.begin(), state.made.begin() + static_cast<long>(count));
        more = !state.made.empty();
        // Reset in the same locked step that finds the list empty, so the next thumbnail stored is
        // announced.
        if (!more) state.announced = false;
        return taken;
    });
}

bool TThumbnailWorkers::Idle() const {
    return state_.With([](const TState& state) {
        return state.wanted.empty() && state.making.empty() && state.made.empty();
    });
}

void TThumbnailWorkers::Forget() {
    state_.With([](TState& state) {
        state.wanted.clear();
        state.made.clear();
        state.making.clear();  // an index of another archive: not to hold back a want of this one
        state.announced = false;
        ++state.generation;
    });
}

void TThumbnailWorkers::Stop() {
    state_.With([](TState& state) { state.wanted.clear(); });
    // Every worker is asked to stop before the first is waited for, so they wind down side by
    // side. The results are cleared after the joins, when no worker can add more.
    for (auto& job : jobs_) job->RequestStop();
    for (auto& job : jobs_) job->Join();  // what a maker raised is let go: its thumbnails go too
    state_.With([](TState& state) {
        state.made.clear();
        state.making.clear();
        state.announced = false;
        std::fill(state.running.begin(), state.running.end(), false);
    });
}

// ---- shrinking ----------------------------------------------------------------------------

void FitThumbnail(int width, int height, int side, int& shownWidth, int& shownHeight) {
    side = std::max(1, side);
    width = std::max(1, width);
    height = std::max(1, height);
    if (width <= side && height <= side) {
        shownWidth = width;
        shownHeight = height;
    } else if (width >= height) {
        shownWidth = side;
        // For side 96, 640 x 480 becomes 96 x 72. A 1000 x 3 strip would come to height 0, hence
        // the least of 1.
        shownHeight = std::max(1, static_cast<int>(int64_t(height) * side / width));
    } else {
        shownHeight = side;
        shownWidth = std::max(1, static_cast<int>(int64_t(width) * side / height));
    }
}

std::vector<int> ShrinkEdges(int width, int shown) {
    shown = std::max(1, shown);
    std::vector<int> edges(static_cast<size_t>(shown) + 1);
    // Edges are computed from the start each time, so rounding does not build up: width 10 in 4
    // columns gives 0, 2, 5, 7, 10.
    for (int x = 0; x <= shown; ++x) edges[x] = static_cast<int>(int64_t(x) * width / shown);
    // Where the picture is narrower than the thumbnail (never, as made, but kept safe), each
    // column still covers one.
    for (int x = 0; x < shown; ++x) edges[x + 1] = std::max(edges[x + 1], std::min(edges[x] + 1, width));
    return edges;
}

void ShrinkRows(const uint8_t* rows, int rowCount, size_t stride, int bytesPerPixel, const std::vector<int>& edges,
                const uint8_t background[3], uint8_t* out) {
    const size_t shown = edges.size() - 1;
    for (size_t x = 0; x < shown; ++x) {
        // 32 bits hold the sum of a block of up to 16,843,009 pixels at 255 each.
        uint32_t sum[4] = {0, 0, 0, 0};
        for (int row = 0; row < rowCount; ++row) {
            const uint8_t* p = rows + size_t(row) * stride + size_t(edges[x]) * bytesPerPixel;
            for (int i = edges[x]; i < edges[x + 1]; ++i, p += bytesPerPixel) {
                sum[0] += p[0];
                sum[1] += p[1];
                sum[2] += p[2];
                sum[3] += bytesPerPixel == 4 ? p[3] : 255;
            }
        }
        const uint32_t count = std::max<uint32_t>(1, uint32_t(rowCount) * uint32_t(edges[x + 1] - edges[x]));
        const uint32_t alpha = sum[3] / count;
        uint8_t* q = out + x * 4;
        // Premultiplied: the colour plus the background where the picture lets it through.
        for (int c = 0; c < 3; ++c) {
            // A mean colour of 64 with alpha 128 over background 200 gives 64 + 200 * 127 / 255 =
            // 163. An opaque block adds no background.
            q[c] = static_cast<uint8_t>(std::min<uint32_t>(255, sum[c] / count + background[c] * (255 - alpha) / 255));
        }
        q[3] = 255;
    }
}
