// The ordered workers: results in the order the jobs came, whatever order they finish in;
// errors raised in their turn; the budget holds a fast producer back; cancelling wakes
// everyone who waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/BackgroundJob.h"
#include "platform/Errors.h"
#include "platform/OrderedWorkers.h"
#include "platform/PieceRing.h"
#include "platform/StopRequest.h"

namespace {

TEST(OrderedWorkers, ResultsComeInTheOrderTheJobsCameWhateverOrderTheyFinishIn) {
    // The first job cannot end before the second has: on two threads they finish the wrong
    // way round, and the first result is still taken first.
    TOrderedWorkers<std::string> workers(2, 100);
    std::promise<void> secondDone;
    std::shared_future<void> waitForSecond = secondDone.get_future().share();
    ASSERT_TRUE(workers.Submit([waitForSecond] { waitForSecond.wait(); return std::string("first"); }, 1));
    ASSERT_TRUE(workers.Submit([&secondDone] { secondDone.set_value(); return std::string("second"); }, 1));
    ASSERT_TRUE(workers.SubmitReady("third", 1));
    ASSERT_TRUE(workers.Submit([] { return std::string("fourth"); }, 1));
    workers.Close();
    std::vector<std::string> taken;
    std::string result;
    while (workers.Take(result)) taken.push_back(result);
    EXPECT_EQ(taken, (std::vector<std::string>{"first", "second", "third", "fourth"}));
}

TEST(OrderedWorkers, AJobsErrorIsRaisedInItsTurnAndTheRestStillCome) {
    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        TOrderedWorkers<int> workers(threads, 1000);
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(workers.Submit(
                [i]() -> int {
                    if (i % 7 == 3) throw std::runtime_error("job " + std::to_string(i));
                    return i * i;
                },
                1));
        }
        workers.Close();
        std::vector<std::string> seen;
        for (;;) {
            int result = 0;
            try {
                if (!workers.Take(result)) break;
                seen.push_back(std::to_string(result));
            } catch (const std::runtime_error& e) {
                seen.push_back(e.what());
            }
        }
        std::vector<std::string> expected;
        for (int i = 0; i < 20; ++i) expected.push_back(i % 7 == 3 ? "job " + std::to_string(i) : std::to_string(i * i));
        EXPECT_EQ(seen, expected);
    }
}

TEST(OrderedWorkers, TheBudgetHoldsTheProducerBack) {
    // The consumer is the only one to take results, so after it has taken k of them, at most
    // k + budget / cost jobs can have been let in. A job dearer than the whole budget passes
    // alone, once nothing else waits.
    constexpr int kBudget = 30, kCost = 10, kJobs = 40;
    TOrderedWorkers<int> workers(2, kBudget);
    std::atomic<int> submitted{0};
    std::thread producer([&] {
        for (int i = 0; i < kJobs; ++i) {
            const int64_t cost = i == kJobs / 2 ? kBudget * 5 : kCost;
            if (!workers.Submit([i] { return i; }, cost)) return;
            ++submitted;
        }
        workers.Close();
    });
    int taken = 0, result = 0;
    std::vector<int> order;
    for (;;) {
        EXPECT_LE(submitted.load(), taken + kBudget / kCost) << "after " << taken << " taken";
        if (!workers.Take(result)) break;
        order.push_back(result);
        ++taken;
    }
    producer.join();
    EXPECT_EQ(taken, kJobs);
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(order[i], i);
}

TEST(OrderedWorkers, CancelWakesAProducerWaitingForRoomAndTheConsumer) {
    TOrderedWorkers<int> workers(1, 1);
    ASSERT_TRUE(workers.Submit([] { return 1; }, 1));
    std::promise<bool> secondLetIn;
    std::thread producer([&] { secondLetIn.set_value(workers.Submit([] { return 2; }, 1)); });
    std::thread canceller([&] { workers.Cancel(); });
    canceller.join();
    producer.join();
    // Whichever came first, the cancel or the second job: nothing is taken after a cancel.
    secondLetIn.get_future().get();
    int result = 0;
    EXPECT_FALSE(workers.Take(result));
    EXPECT_FALSE(workers.Submit([] { return 3; }, 1));
}

// Going away with jobs under way and results untaken neither waits for ever nor leaves a
// thread behind (the sanitizer build sees a use after free).
TEST(OrderedWorkers, DestroyedWithJobsUnderWayAndResultsUntaken) {
    std::atomic<int> ran{0};
    {
        TOrderedWorkers<int> workers(2, 1000);
        for (int i = 0; i < 50; ++i) ASSERT_TRUE(workers.Submit([&ran] { return ++ran; }, 1));
        int result = 0;
        ASSERT_TRUE(workers.Take(result));
    }
    EXPECT_GE(ran.load(), 1);
}

// Each thread's state is made when the thread starts, lent to every job that thread runs
// (never to two jobs at once), and destroyed when the workers go.
struct TCountedState {
    static std::atomic<int> alive;
    int busy = 0;
    TCountedState() { ++alive; }
    ~TCountedState() { --alive; }
};
std::atomic<int> TCountedState::alive{0};

TEST(OrderedWorkers, EachThreadLendsItsOwnStateToTheJobsItRuns) {
    std::set<const TCountedState*> seen;
    {
        TOrderedWorkers<const TCountedState*, TCountedState> workers(3, 1000);
        for (int i = 0; i < 60; ++i) {
            ASSERT_TRUE(workers.Submit(
                [](TCountedState& state) {
                    EXPECT_EQ(state.busy++, 0);  // no other job holds it
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    --state.busy;
                    return &state;
                },
                1));
        }
        workers.Close();
        const TCountedState* state = nullptr;
        while (workers.Take(state)) seen.insert(state);
    }
    EXPECT_GE(seen.size(), 1u);
    EXPECT_LE(seen.size(), 3u);
    EXPECT_EQ(TCountedState::alive.load(), 0);
}

// One thread that both hands over and takes asks for room first: HasRoomFor says whether a
// Submit would wait, and PeakCost keeps the most held at once. A job dearer than the budget
// has room when nothing is held. The workers' threads are counted while they live.
TEST(OrderedWorkers, RoomForAJobIsToldWithoutWaitingAndThePeakIsKept) {
    constexpr int64_t kBudget = 10;
    {
        TOrderedWorkers<int> workers(2, kBudget);
        EXPECT_TRUE(workers.HasRoomFor(kBudget * 3));  // nothing held
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::promise<void> started;
        ASSERT_TRUE(workers.Submit(
            [released, &started] {
                started.set_value();
                released.wait();
                return 1;
            },
            6));
        started.get_future().wait();  // on a worker's thread, which is counted
        EXPECT_GE(OrderedWorkerThreadCount().load(), 1);
        EXPECT_TRUE(workers.HasRoomFor(4));
        EXPECT_FALSE(workers.HasRoomFor(5));
        ASSERT_TRUE(workers.Submit([] { return 2; }, 4));
        EXPECT_FALSE(workers.HasRoomFor(1));
        EXPECT_EQ(workers.PeakCost(), 10);
        release.set_value();
        int result = 0;
        ASSERT_TRUE(workers.Take(result));
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(workers.HasRoomFor(6));
        EXPECT_FALSE(workers.HasRoomFor(7));
        ASSERT_TRUE(workers.Take(result));
        EXPECT_EQ(workers.PeakCost(), 10);  // the peak stays
        workers.Cancel();
        EXPECT_TRUE(workers.HasRoomFor(kBudget * 3));  // a Submit would not wait: it fails at once
    }
    EXPECT_EQ(OrderedWorkerThreadCount().load(), 0);
    EXPECT_GE(CoreCount(), 1u);
}

// TryTake takes what is ready and never waits: not before the oldest job is done, even when
// a later one is.
TEST(OrderedWorkers, TryTakeTakesOnlyWhatIsReadyInItsTurn) {
    TOrderedWorkers<int> workers(2, 100);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> secondDone;
    ASSERT_TRUE(workers.Submit([released] { released.wait(); return 1; }, 1));
    ASSERT_TRUE(workers.Submit([&secondDone] { secondDone.set_value(); return 2; }, 1));
    secondDone.get_future().wait();
    int result = 0;
    EXPECT_FALSE(workers.TryTake(result));
    release.set_value();
    ASSERT_TRUE(workers.Take(result));
    EXPECT_EQ(result, 1);
    // The second job has run; its result comes as soon as its slot is marked done.
    bool taken = false;
    for (int i = 0; i < 10000 && !taken; ++i) {
        taken = workers.TryTake(result);
        if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(taken);
    EXPECT_EQ(result, 2);
    EXPECT_FALSE(workers.TryTake(result));  // nothing left
}

// A background job: its failure comes back where it is waited for, a stop request reaches
// the work, its end is told on its own thread, and a second start stops the first.
TEST(BackgroundJob, GivesBackWhatTheWorkRaisedWhereItIsWaitedFor) {
    TBackgroundJob job;
    job.Start([](const TStopFlag&) { throw std::runtime_error("broken"); });
    EXPECT_THROW(job.Wait(), std::runtime_error);
    EXPECT_TRUE(job.Ended());
    EXPECT_EQ(job.Join(), nullptr);  // given back once
}

TEST(BackgroundJob, AStopRequestEndsWorkThatLooksAtItsFlag) {
    TBackgroundJob job;
    std::promise<void> started;
    job.Start([&started](const TStopFlag& stop) {
        started.set_value();
        for (;;) {
            ThrowIfStopRequested(&stop);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    started.get_future().wait();
    EXPECT_FALSE(job.Ended());
    job.RequestStop(130);
    EXPECT_EQ(job.StopFlag().load(), 130);
    EXPECT_THROW(job.Wait(), EInterrupted);
}

TEST(BackgroundJob, TellsItsEndAfterTheFailureIsKeptAndAStartStopsTheJobBefore) {
    TBackgroundJob job;
    std::promise<bool> endedSeen;
    std::atomic<bool> firstStopped{false};
    job.Start([&firstStopped](const TStopFlag& stop) {
        while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        firstStopped = true;
    });
    job.Start([](const TStopFlag& stop) { EXPECT_EQ(stop.load(), 0); throw std::logic_error("second"); },
              [&endedSeen, &job] { endedSeen.set_value(job.Ended()); });
    EXPECT_TRUE(firstStopped);
    EXPECT_TRUE(endedSeen.get_future().get());
    EXPECT_THROW(job.Wait(), std::logic_error);
}

TEST(BackgroundJob, TheDestructorStopsTheWorkAndWaitsForIt) {
    std::atomic<bool> ended{false};
    {
        TBackgroundJob job;
        job.Start([&ended](const TStopFlag& stop) {
            while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ended = true;
        });
    }
    EXPECT_TRUE(ended);
}

TEST(Guarded, ThreadsThatChangeTheValueTogetherLoseNoChange) {
    TGuarded<std::vector<int>> shared;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&shared, t] {
            for (int i = 0; i < 1000; ++i) shared.With([&](std::vector<int>& v) { v.push_back(t); });
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(shared.With([](const std::vector<int>& v) { return v.size(); }), 4000u);
}

// A filler far ahead of a slow drainer: every piece comes through in order with what it held,
// the filler never more than the ring's pieces ahead, and the failure it closes with comes
// only after the pieces filled before it.
TEST(PieceRing, PiecesComeInOrderBoundedAndTheFailureLast) {
    constexpr int kPieces = 200;
    TPieceRing ring(3, 16);
    std::atomic<int> drained{0};
    std::atomic<int> mostAhead{0};
    std::thread filler([&] {
        for (int i = 0; i < kPieces; ++i) {
            TPieceRing::TPiece* piece = ring.Empty();
            ASSERT_NE(piece, nullptr);
            mostAhead = std::max(mostAhead.load(), i - drained.load());
            piece->data[0] = static_cast<uint8_t>(i);
            piece->used = 1 + i % 16;
            piece->mark = i;
            ring.Filled();
        }
        ring.Close(std::make_exception_ptr(std::runtime_error("broken")));
    });
    int seen = 0;
    std::string failure;
    try {
        while (const TPieceRing::TPiece* piece = ring.Full()) {
            EXPECT_EQ(piece->mark, seen);
            EXPECT_EQ(piece->data[0], static_cast<uint8_t>(seen));
            EXPECT_EQ(piece->used, size_t(1 + seen % 16));
            ++seen;
            if (seen % 17 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ring.Drained();
            ++drained;
        }
    } catch (const std::runtime_error& e) {
        failure = e.what();
    }
    filler.join();
    EXPECT_EQ(seen, kPieces);
    EXPECT_EQ(failure, "broken");
    EXPECT_LE(mostAhead.load(), 3);
}

// A drainer that fails cancels the ring: a filler waiting for room is woken and gets no piece;
// a drainer waiting on a ring that nothing fills any more is woken too. A clean close ends the
// draining without an error.
TEST(PieceRing, CancelWakesBothSidesAndACloseEndsTheDraining) {
    {
        TPieceRing ring(2, 8);
        for (int i = 0; i < 2; ++i) {
            ASSERT_NE(ring.Empty(), nullptr);
            ring.Filled();
        }
        std::promise<bool> gotPiece;
        std::thread filler([&] { gotPiece.set_value(ring.Empty() != nullptr); });
        ring.Cancel();
        filler.join();
        EXPECT_FALSE(gotPiece.get_future().get());
        EXPECT_EQ(ring.Full(), nullptr);
    }
    {
        TPieceRing ring(2, 8);
        std::promise<bool> gotPiece;
        std::thread drainer([&] { gotPiece.set_value(ring.Full() != nullptr); });
        ring.Cancel();
        drainer.join();
        EXPECT_FALSE(gotPiece.get_future().get());
    }
    {
        TPieceRing ring(2, 8);
        ASSERT_NE(ring.Empty(), nullptr);
        ring.Filled();
        ring.Close();
        EXPECT_NE(ring.Full(), nullptr);
        ring.Drained();
        EXPECT_EQ(ring.Full(), nullptr);
    }
}

}  // namespace
