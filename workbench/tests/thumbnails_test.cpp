// The thumbnail view's decisions without a window: what is on screen and what to make next,
// the bounded cache of slots, the workers that make thumbnails, and the shrinking.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "workbench/Thumbnails.h"

namespace {

// ---- what is on screen ----------------------------------------------------------------------

TEST(ThumbnailPlaces, VisibleRowsOfAnIconView) {
    struct Case {
        const char* what;
        long count, columns;
        int firstTop, rowHeight, height;
        long first, last;  // last < first: none
    };
    const Case cases[] = {
        {"the top, two rows and a part", 100, 5, 0, 100, 250, 0, 14},
        {"exactly two rows", 100, 5, 0, 100, 200, 0, 9},
        {"scrolled by half a row", 100, 5, -50, 100, 200, 0, 14},
        {"scrolled by whole rows", 100, 5, -300, 100, 200, 15, 24},
        {"the last row not full", 23, 5, -300, 100, 300, 15, 22},
        {"fewer than a screen", 3, 5, 0, 100, 500, 0, 2},
        {"a margin above the first row", 100, 5, 10, 100, 100, 0, 4},
        {"scrolled past every row", 10, 5, -1000, 100, 200, 0, -1},
        {"no items", 0, 5, 0, 100, 200, 0, -1},
        {"no room", 10, 5, 0, 100, 0, 0, -1},
    };
    for (const Case& c : cases) {
        const TPlaceRange got = VisiblePlaces(c.count, c.columns, c.firstTop, c.rowHeight, c.height);
        if (c.last < c.first) {
            EXPECT_TRUE(got.Empty()) << c.what;
        } else {
            EXPECT_EQ(got.first, c.first) << c.what;
            EXPECT_EQ(got.last, c.last) << c.what;
        }
    }
}

TEST(ThumbnailPlaces, ScreenFirstThenTheNextPageThenTheOneAbove) {
    auto all = [](long) { return true; };
    EXPECT_EQ(PlacesToMake({10, 13}, 30, all, 100),
              (std::vector<long>{10, 11, 12, 13, 14, 15, 16, 17, 9, 8, 7, 6}));
    // Near the ends, only what there is.
    EXPECT_EQ(PlacesToMake({0, 2}, 4, all, 100), (std::vector<long>{0, 1, 2, 3}));
    EXPECT_EQ(PlacesToMake({2, 3}, 4, all, 100), (std::vector<long>{2, 3, 1, 0}));
    // Those made already are left out; the pages keep their size.
    auto odd = [](long place) { return place % 2 == 1; };
    EXPECT_EQ(PlacesToMake({10, 13}, 30, odd, 100), (std::vector<long>{11, 13, 15, 17, 9, 7}));
    // At most `most`, the screen first.
    EXPECT_EQ(PlacesToMake({10, 13}, 30, all, 5), (std::vector<long>{10, 11, 12, 13, 14}));
    EXPECT_TRUE(PlacesToMake({}, 30, all, 100).empty());
}

TEST(ThumbnailPlaces, WhichMembersGetNoneAndTheirLabel) {
    TMemberRow picture;
    picture.info.image = true;
    picture.unpacked = 5 << 20;
    EXPECT_EQ(NoThumbnailReason(picture), "");
    TMemberRow huge = picture;
    huge.unpacked = kThumbnailLargestPicture + 1;
    EXPECT_EQ(NoThumbnailReason(huge), "too large for a thumbnail");
    TMemberRow plain;
    plain.unpacked = 10;
    EXPECT_EQ(NoThumbnailReason(plain), "not a picture");

    EXPECT_EQ(ThumbnailLabel("gfx\\maps\\town.jaz"), "town.jaz");
    EXPECT_EQ(ThumbnailLabel("town.jaz"), "town.jaz");
    EXPECT_EQ(ThumbnailLabel("gfx\\"), "");
}

// ---- the cache ----------------------------------------------------------------------------

TEST(ThumbnailSlots, TheLeastRecentlyShownGoesFirst) {
    TThumbnailSlots slots(4, 3);  // slots 4, 5, 6
    long forgotten = 0;
    EXPECT_EQ(slots.Place(10, forgotten), 4);
    EXPECT_EQ(forgotten, -1);
    EXPECT_EQ(slots.Place(11, forgotten), 5);
    EXPECT_EQ(slots.Place(12, forgotten), 6);
    EXPECT_EQ(forgotten, -1);
    // Shown again, 10 is the most recent: 11 goes for the next.
    EXPECT_EQ(slots.Find(10), 4);
    EXPECT_EQ(slots.Place(13, forgotten), 5);
    EXPECT_EQ(forgotten, 11);
    EXPECT_FALSE(slots.Has(11));
    EXPECT_EQ(slots.Find(11), -1);
    // Placing a member kept keeps its slot and forgets none.
    EXPECT_EQ(slots.Place(12, forgotten), 6);
    EXPECT_EQ(forgotten, -1);
    EXPECT_EQ(slots.Count(), 3u);
    // Now 10 is the least recent.
    EXPECT_EQ(slots.Place(14, forgotten), 4);
    EXPECT_EQ(forgotten, 10);

    slots.Clear();
    EXPECT_EQ(slots.Count(), 0u);
    EXPECT_EQ(slots.Find(13), -1);
    EXPECT_EQ(slots.Place(20, forgotten), 4);  // handed out from the first again
    EXPECT_EQ(forgotten, -1);
}

TEST(ThumbnailSlots, CapacityFollowsTheBudget) {
    EXPECT_EQ(ThumbnailCapacity(64 << 20, 96, 64), (64 << 20) / (96 * 96 * 4));
    EXPECT_EQ(ThumbnailCapacity(64 << 20, 144, 64), (64 << 20) / (144 * 144 * 4));
    EXPECT_EQ(ThumbnailCapacity(1000, 96, 64), 64);  // never below the least
    EXPECT_GE(ThumbnailCapacity(kThumbnailBudget, kThumbnailSide, 1), 1600);  // a big archive's pictures at 96 dpi
}

// ---- making them --------------------------------------------------------------------------

std::vector<TThumbnailJob> Jobs(std::vector<size_t> indices) {
    std::vector<TThumbnailJob> jobs;
    for (size_t index : indices) {
        TThumbnailJob job;
        job.index = index;
        jobs.push_back(job);
    }
    return jobs;
}

// A maker that records what it makes, fails odd indices above 100 and, while `hold` is set,
// waits before each member (polling: a test's stand-in for slow decoding).
struct FakeMakers {
    std::atomic<bool> hold{false};
    std::atomic<int> makers{0}, alive{0};
    TGuarded<std::vector<size_t>> made;

    TNewThumbnailMaker New() {
        return [this] {
            struct Maker : TThumbnailMaker {
                explicit Maker(FakeMakers& owner) : owner(owner) {
                    ++owner.makers;
                    ++owner.alive;
                }
                ~Maker() override { --owner.alive; }
                TThumbnail Make(const TThumbnailJob& job, const TStopFlag& stop) override {
                    while (owner.hold.load() && !stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    TThumbnail thumbnail;
                    if (stop.load()) {
                        thumbnail.stopped = true;
                        return thumbnail;
                    }
                    if (job.index == 666) throw std::runtime_error("decoder broke");
                    owner.made.With([&](std::vector<size_t>& m) { m.push_back(job.index); });
                    if (job.index > 100 && job.index % 2 == 1) {
                        thumbnail.failed = true;
                        thumbnail.error = "damaged";
                    } else {
                        thumbnail.shownWidth = thumbnail.shownHeight = 1;
                        thumbnail.pixels.assign(4, static_cast<uint8_t>(job.index));
                    }
                    return thumbnail;
                }
                FakeMakers& owner;
            };
            return std::make_unique<Maker>(*this);
        };
    }
};

// Takes every thumbnail made until `count` have come (or a deadline passes).
std::vector<TThumbnail> TakeAll(TThumbnailWorkers& workers, size_t count) {
    std::vector<TThumbnail> all;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (all.size() < count && std::chrono::steady_clock::now() < deadline) {
        bool more = false;
        for (TThumbnail& t : workers.Take(1000, more)) all.push_back(std::move(t));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return all;
}

bool WaitIdle(const TThumbnailWorkers& workers) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!workers.Idle() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return workers.Idle();
}

std::vector<size_t> IndicesOf(const std::vector<TThumbnail>& made) {
    std::vector<size_t> indices;
    for (const TThumbnail& t : made) indices.push_back(t.index);
    return indices;
}

TEST(ThumbnailWorkers, OneWorkerMakesTheWantedInOrderWithFailuresKept) {
    FakeMakers fake;
    std::atomic<int> announced{0};
    TThumbnailWorkers workers(1, fake.New(), [&] { ++announced; });
    workers.Want(Jobs({5, 101, 7, 666}));
    const std::vector<TThumbnail> made = TakeAll(workers, 4);
    EXPECT_EQ(IndicesOf(made), (std::vector<size_t>{5, 101, 7, 666}));
    ASSERT_EQ(made.size(), 4u);
    EXPECT_FALSE(made[0].failed);
    EXPECT_EQ(made[0].pixels, std::vector<uint8_t>(4, 5));
    EXPECT_TRUE(made[1].failed);
    EXPECT_EQ(made[1].error, "damaged");
    EXPECT_TRUE(made[3].failed);  // what the maker raised is a failure of that member alone
    EXPECT_GE(announced.load(), 1);
    EXPECT_TRUE(WaitIdle(workers));
    // Each run of work had its maker, let go when the work ran out.
    EXPECT_GE(fake.makers.load(), 1);
    EXPECT_EQ(fake.alive.load(), 0);
}

TEST(ThumbnailWorkers, ANewWantReplacesWhatWasNotBegun) {
    FakeMakers fake;
    fake.hold = true;
    TThumbnailWorkers workers(1, fake.New(), {});
    workers.Want(Jobs({1, 2, 3, 4}));
    // 1 is being made (held); 2-4 wait. The screen moves on: 3 and 9 are wanted now, and 1,
    // being made, is not made twice.
    while (fake.makers.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    workers.Want(Jobs({9, 1, 3}));
    fake.hold = false;
    const std::vector<TThumbnail> made = TakeAll(workers, 3);
    EXPECT_EQ(IndicesOf(made), (std::vector<size_t>{1, 9, 3}));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bool more = true;
    EXPECT_TRUE(workers.Take(100, more).empty());
    EXPECT_FALSE(more);
    EXPECT_EQ(fake.made.With([](std::vector<size_t>& m) { return m; }), (std::vector<size_t>{1, 9, 3}));
}

TEST(ThumbnailWorkers, MadeIsAnnouncedOncePerBurstAndTakenInParts) {
    FakeMakers fake;
    std::atomic<int> announced{0};
    TThumbnailWorkers workers(2, fake.New(), [&] { ++announced; });
    std::vector<size_t> wanted;
    for (size_t i = 0; i < 50; ++i) wanted.push_back(i * 2);
    workers.Want(Jobs(wanted));
    while (!fake.made.With([](std::vector<size_t>& m) { return m.size() == 50; })) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(announced.load(), 1);  // none taken yet: one message waits
    bool more = false;
    EXPECT_EQ(workers.Take(20, more).size(), 20u);
    EXPECT_TRUE(more);
    EXPECT_EQ(workers.Take(100, more).size(), 30u);
    EXPECT_FALSE(more);
    // Once all are taken, the next made is announced again.
    workers.Want(Jobs({300}));
    EXPECT_EQ(TakeAll(workers, 1).size(), 1u);
    EXPECT_EQ(announced.load(), 2);
    // Both workers took part or not, every member was made once.
    std::vector<size_t> all = fake.made.With([](std::vector<size_t>& m) { return m; });
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(ThumbnailWorkers, StopDropsEverythingAndTheWorkersGoOn) {
    FakeMakers fake;
    fake.hold = true;
    TThumbnailWorkers workers(2, fake.New(), {});
    workers.Want(Jobs({1, 2, 3, 4, 5}));
    while (fake.makers.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    workers.Stop();  // the held members stop; nothing they made is kept
    EXPECT_TRUE(workers.Idle());
    EXPECT_EQ(fake.alive.load(), 0);
    bool more = true;
    EXPECT_TRUE(workers.Take(100, more).empty());
    fake.hold = false;
    workers.Want(Jobs({1, 7}));
    EXPECT_EQ(IndicesOf(TakeAll(workers, 2)).size(), 2u);
}

TEST(ThumbnailWorkers, ForgetDoesNotWaitAndDropsWhatWasBegunBefore) {
    FakeMakers fake;
    fake.hold = true;
    TThumbnailWorkers workers(1, fake.New(), {});
    workers.Want(Jobs({1, 2, 3}));
    while (fake.makers.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // 1 is being made, held
    // Another archive: Forget returns while 1 is still held (a worker may wait behind a pack).
    std::atomic<bool> released{false};
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        released = true;
        fake.hold = false;
    });
    workers.Forget();
    EXPECT_FALSE(released.load());
    // The new archive's members, one with the same index as the held one: only they come.
    workers.Want(Jobs({1, 5}));
    release.join();
    const std::vector<TThumbnail> made = TakeAll(workers, 2);
    EXPECT_EQ(IndicesOf(made), (std::vector<size_t>{1, 5}));
    EXPECT_TRUE(WaitIdle(workers));
    bool more = true;
    EXPECT_TRUE(workers.Take(100, more).empty());  // the old 1 was dropped, 2 and 3 never made
    EXPECT_EQ(fake.made.With([](std::vector<size_t>& m) { return m; }), (std::vector<size_t>{1, 1, 5}));
}

// ---- shrinking ----------------------------------------------------------------------------

TEST(ThumbnailShrink, FitsTheSquareInProportionNeverEnlarged) {
    struct Case {
        int width, height, side, shownWidth, shownHeight;
    };
    const Case cases[] = {
        {640, 480, 96, 96, 72}, {480, 640, 96, 72, 96}, {50, 30, 96, 50, 30}, {96, 96, 96, 96, 96},
        {10000, 10, 96, 96, 1},  {10, 10000, 144, 1, 144},
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        FitThumbnail(c.width, c.height, c.side, w, h);
        EXPECT_EQ(w, c.shownWidth) << c.width << "x" << c.height;
        EXPECT_EQ(h, c.shownHeight) << c.width << "x" << c.height;
    }
    EXPECT_EQ(ShrinkEdges(10, 4), (std::vector<int>{0, 2, 5, 7, 10}));
    EXPECT_EQ(ShrinkEdges(4, 4), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(ThumbnailShrink, EachPixelIsTheMeanOfItsBlockOverTheBackground) {
    const uint8_t background[3] = {255, 255, 255};
    // Two rows of four BGR pixels into two: each output pixel the mean of a 2 x 2 block.
    const uint8_t bgr[] = {
        0, 0, 0, 100, 100, 100, /**/ 10, 20, 30, 10, 20, 30,  //
        0, 0, 0, 100, 100, 100, /**/ 30, 20, 10, 30, 20, 10,  //
    };
    uint8_t out[8] = {};
    ShrinkRows(bgr, 2, 12, 3, ShrinkEdges(4, 2), background, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{50, 50, 50, 255, 20, 20, 20, 255}));

    // Premultiplied BGRA: a see-through pixel shows the background, a half one half of it.
    const uint8_t bgra[] = {0, 0, 0, 0, /**/ 100, 0, 0, 128, /**/ 0, 0, 200, 255};
    uint8_t three[12] = {};
    ShrinkRows(bgra, 1, 12, 4, ShrinkEdges(3, 3), background, three);
    EXPECT_EQ(std::vector<uint8_t>(three, three + 12),
              (std::vector<uint8_t>{255, 255, 255, 255, 227, 127, 127, 255, 0, 0, 200, 255}));
}

}  // namespace
