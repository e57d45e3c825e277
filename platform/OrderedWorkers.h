// Ordered workers: jobs handed to a few threads, their results given back strictly in the
// order the jobs were handed over. Bounded by a budget of cost (bytes, say), so that a fast
// producer waits for a slow consumer; a job's error travels as an std::exception_ptr and is
// raised where its result is taken, in its turn. Waiting is on condition variables only: no
// polling, no spinning.
//
// Each thread may own a state of its own (a deflater, scratch storage), made when the thread
// starts, given to every job that thread runs and destroyed when it ends: work that keeps
// something from one job to the next has it there rather than in thread-local storage.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// The processor cores this machine offers the program, at least 1 (1 when the system will
// not say).
inline unsigned CoreCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}

// The worker threads of every TOrderedWorkers of the process that have started and not yet
// ended: 0 once every set of workers has been destroyed.
inline std::atomic<int>& OrderedWorkerThreadCount() {
    static std::atomic<int> count{0};
    return count;
}

template <class T, class TThreadState>
struct TOrderedJob {
    using TType = std::function<T(TThreadState&)>;
};
template <class T>
struct TOrderedJob<T, void> {
    using TType = std::function<T()>;
};

template <class T, class TThreadState = void>
class TOrderedWorkers {
    static constexpr bool kStateless = std::is_void_v<TThreadState>;

public:
    // A job: T(), or T(TThreadState&) given the state of the thread that runs it.
    using TJob = typename TOrderedJob<T, TThreadState>::TType;

    // Starts `threads` threads (at least one). budget bounds the cost of the jobs handed over
    // and not yet taken; a job is let in when the total with it stays within the budget, or
    // when nothing else is waiting (so a job dearer than the whole budget still passes, alone).
    // When fewer threads can be started, fewer do the same work; raises std::system_error
    // when not one can.
    TOrderedWorkers(unsigned threads, int64_t budget) : budget_(budget) {
        try {
            for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
                try {
                    threads_.emplace_back([this] { Work(); });
                } catch (const std::system_error&) {
                    if (threads_.empty()) throw;
                    break;
                }
            }
        } catch (...) {
            Stop();
            throw;
        }
    }

    // Cancels, then waits for the jobs under way to end.
    ~TOrderedWorkers() { Stop(); }

    TOrderedWorkers(const TOrderedWorkers&) = delete;
    TOrderedWorkers& operator=(const TOrderedWorkers&) = delete;

    // Hands over a job of the given cost; it runs on one of the threads. Waits while the
    // budget is used up. Returns false, dropping the job, once Cancel has been called.
    bool Submit(TJob job, int64_t cost) { return Add(std::move(job), std::nullopt, cost); }

    // Hands over a result that needs no work: it is taken in its turn like any other.
    bool SubmitReady(T value, int64_t cost) { return Add(nullptr, std::move(value), cost); }

    // Whether a job of this cost would be let in at once: Submit would not wait for room.
    // A thread that both hands over and takes asks this first, and takes results while not.
    bool HasRoomFor(int64_t cost) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return cancelled_ || slots_.empty() || used_ + cost <= budget_;
    }

    // The most cost held at once (handed over and not yet taken) so far.
    int64_t PeakCost() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return peak_;
    }

    // No more jobs come: Take returns false once every result has been taken.
    void Close() {
        const std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        resultReady_.notify_all();
    }

    // Waits for the oldest result not yet taken and moves it into result (true); raises what
    // its job raised instead. Returns false once closed and all taken, or cancelled.
    // When no thread has started the oldest job yet, the taker runs it itself rather than
    // wait for one to: it would only wait for that result, and a thread woken for it costs
    // more than the job often does.
    bool Take(T& result) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (cancelled_) return false;
            if (!slots_.empty() && slots_.front().done) return TakeFront(lock, result);
            if (slots_.empty() && closed_) return false;
            if constexpr (kStateless) {
                if (!slots_.empty() && slots_.front().job) {
                    RunFront(lock);
                    continue;
                }
            }
            resultReady_.wait(lock);
        }
    }

    // Takes the oldest result when it is ready (true), as Take does; returns false at once
    // when it is not, or when nothing is left, or once cancelled.
    bool TryTake(T& result) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (cancelled_ || slots_.empty() || !slots_.front().done) return false;
        return TakeFront(lock, result);
    }

    // Drops the jobs not yet started and every result not yet taken, and wakes every Submit
    // and Take that waits: they return false from now on. Jobs under way run to their end.
    void Cancel() {
        const std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
        workReady_.notify_all();
        resultReady_.notify_all();
        roomFreed_.notify_all();
    }

private:
    struct TSlot {
        TJob job;
        std::optional<T> value;
        std::exception_ptr error;
        int64_t cost = 0;
        bool done = false;
    };

    // Moves the front slot, which is done, out; raises its job's error.
    bool TakeFront(std::unique_lock<std::mutex>& lock, T& result) {
        TSlot slot = std::move(slots_.front());
        slots_.pop_front();
        ++first_;
        next_ = std::max(next_, first_);
        used_ -= slot.cost;
        // A producer that waits for room is woken once half the budget is free (or nothing
        // waits to be taken), not for every result: it then hands over a run of jobs at once
        // instead of one per wake-up.
        if (waitingForRoom_ > 0 && (used_ <= budget_ / 2 || slots_.empty())) roomFreed_.notify_all();
        lock.unlock();
        if (slot.error) std::rethrow_exception(slot.error);
        result = std::move(*slot.value);
        return true;
    }

    // Runs the front slot's job, which no thread has started, on the calling thread (the
    // one taker, so the slot stays at the front meanwhile).
    void RunFront(std::unique_lock<std::mutex>& lock) {
        TSlot& slot = slots_.front();
        Store(slot, RunJob(slot, lock, [](TJob& job) { return job(); }));
    }

    using TOutcome = std::pair<std::optional<T>, std::exception_ptr>;

    // Takes the slot's job, which no thread has started (the threads pass the slot over from
    // now on), and runs it with the lock let go: run(job) calls it. The lock is held again on
    // return. Gives back what the job returned, or what it raised.
    template <class Run>
    TOutcome RunJob(TSlot& slot, std::unique_lock<std::mutex>& lock, Run&& run) {
        TJob job = std::move(slot.job);
        slot.job = nullptr;
        lock.unlock();
        TOutcome outcome;
        try {
            outcome.first.emplace(run(job));
        } catch (...) {
            outcome.second = std::current_exception();
        }
        job = nullptr;
        lock.lock();
        return outcome;
    }

    // The slot's job has ended: its result waits in the slot to be taken.
    static void Store(TSlot& slot, TOutcome&& outcome) {
        slot.value = std::move(outcome.first);
        slot.error = outcome.second;
        slot.done = true;
    }

    bool Add(TJob job, std::optional<T> value, int64_t cost) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cancelled_ && !slots_.empty() && used_ + cost > budget_) {
            ++waitingForRoom_;
            roomFreed_.wait(lock, [&] { return cancelled_ || slots_.empty() || used_ + cost <= budget_; });
            --waitingForRoom_;
        }
        if (cancelled_) return false;
        TSlot& slot = slots_.emplace_back();
        slot.cost = cost;
        used_ += cost;
        peak_ = std::max(peak_, used_);
        if (job) {
            slot.job = std::move(job);
            workReady_.notify_one();
        } else {
            // Nothing to run: it is ready in its turn, and the threads pass it over.
            slot.value = std::move(value);
            slot.done = true;
            if (slots_.size() == 1) resultReady_.notify_all();
        }
        return true;
    }

    // Counts the thread among the process's worker threads while it lives.
    struct TCounted {
        TCounted() { ++OrderedWorkerThreadCount(); }
        ~TCounted() { --OrderedWorkerThreadCount(); }
        TCounted(const TCounted&) = delete;
        TCounted& operator=(const TCounted&) = delete;
    };

    void Work() {
        const TCounted counted;
        std::conditional_t<kStateless, std::monostate, TThreadState> state;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // The slots before next_ have been given to a thread or needed none.
            workReady_.wait(lock, [&] {
                while (next_ < first_ + slots_.size() && !slots_[next_ - first_].job) ++next_;
                return cancelled_ || next_ < first_ + slots_.size();
            });
            if (cancelled_) return;
            TSlot& slot = slots_[next_++ - first_];
            TOutcome outcome = RunJob(slot, lock, [&](TJob& job) -> T {
                if constexpr (kStateless) return job();
                else return job(state);
            });
            // The slot stays where it is until it is taken, and it is taken only when done;
            // a deque keeps its elements in place as slots come and go at its ends.
            if (cancelled_) return;
            Store(slot, std::move(outcome));
            if (&slot == &slots_.front()) resultReady_.notify_all();
        }
    }

    void Stop() {
        Cancel();
        for (std::thread& t : threads_) {
            if (t.joinable()) t.join();
        }
    }

    const int64_t budget_;
    mutable std::mutex mutex_;
    std::condition_variable workReady_, resultReady_, roomFreed_;
    std::deque<TSlot> slots_;  // handed over and not yet taken, oldest first
    uint64_t first_ = 0;       // the number of the slot at the front: slots taken so far
    uint64_t next_ = 0;        // the number of the next slot for a thread to look at
    int64_t used_ = 0;         // the cost of slots_
    int64_t peak_ = 0;         // the most used_ has been
    int waitingForRoom_ = 0;   // producers waiting in Add
    bool closed_ = false;
    bool cancelled_ = false;
    std::vector<std::thread> threads_;
};
