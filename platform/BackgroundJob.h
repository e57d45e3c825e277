// Work in the background: a job runs on a thread of its own, can be asked to stop, is waited
// for, and gives back what it raised as an std::exception_ptr. With the ordered workers, the
// only way the tool runs anything on another thread; TGuarded and TSharedTurn are the only
// locks the layers above use.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/StopRequest.h"  // TStopFlag


class TBackgroundJob {
public:
    using TWork = std::function<void(const TStopFlag& stop)>;
    using TEnded = std::function<void()>;

    TBackgroundJob() = default;
    // Asks the work to stop and waits for it; what it raised is let go.
    ~TBackgroundJob();
    TBackgroundJob(const TBackgroundJob&) = delete;
    TBackgroundJob& operator=(const TBackgroundJob&) = delete;

    // Starts work on a thread of its own, with a fresh stop flag; a job started before is asked
    // to stop and waited for first (what it raised is let go). ended, when given, is called on
    // the job's thread once the work has returned or raised and that is kept: a window posts
    // itself a message there. Raises std::system_error when no thread can be started.
    void Start(TWork work, TEnded ended = {});

    // Asks the work to stop at its next look at the flag, without waiting for it.
    void RequestStop(int status = 1) { stop_.store(status); }
    bool StopRequested() const { return stop_.load() != 0; }
    const TStopFlag& StopFlag() const { return stop_; }

    // Started and not yet waited for.
    bool Started() const { return thread_.joinable(); }
    // The work has returned or raised (ended has been called, when given).
    bool Ended() const { return ended_.load(); }

    // Waits for the work to end and gives back what it raised (null when it returned, when it
    // was never started, or when that was given back before).
    std::exception_ptr Join();
    // Waits for the work to end and raises what it raised.
    void Wait();

private:
    TStopFlag stop_{0};
    std::atomic<bool> ended_{false};
    std::exception_ptr failure_;
    std::thread thread_;
};

// Lets the given time pass on the calling thread: for a wait on something no thread of ours
// can signal (the file system's clock moving on), never for a wait on another thread.
void PauseFor(std::chrono::milliseconds time);

// A value shared between threads: reached only inside With, one thread at a time.
template <class T>
class TGuarded {
public:
    template <class... Args>
    explicit TGuarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

    // Calls use(value) holding the value for itself; returns what use returns.
    template <class Use>
    auto With(Use&& use) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return use(value_);
    }
    template <class Use>
    auto With(Use&& use) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return use(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

// A turn at something that many may use at once while one at a time may use it alone: each
// waits for the others' turns it cannot share. (Kept by a mutex and a condition rather than a
// shared mutex: MinGW-w64's shared mutex has been seen to let an Alone use in beside a Shared
// one.)
class TSharedTurn {
public:
    // Calls use() beside any other Shared use, never during an Alone one.
    template <class Use>
    auto Shared(Use&& use) {
        const THeld held(*this, false);
        return use();
    }
    // Calls use() while no other use is under way.
    template <class Use>
    auto Alone(Use&& use) {
        const THeld held(*this, true);
        return use();
    }

private:
    // A turn taken for as long as it lives, and given back however use() ends.
    class THeld {
    public:
        THeld(TSharedTurn& turn, bool alone) : turn_(turn), alone_(alone) {
            std::unique_lock<std::mutex> lock(turn_.mutex_);
            turn_.free_.wait(lock, [&] { return !turn_.alone_ && (!alone_ || turn_.shares_ == 0); });
            if (alone_) turn_.alone_ = true;
            else ++turn_.shares_;
        }
        ~THeld() {
            {
                const std::lock_guard<std::mutex> lock(turn_.mutex_);
                if (alone_) turn_.alone_ = false;
                else --turn_.shares_;
            }
            turn_.free_.notify_all();
        }
        THeld(const THeld&) = delete;
        THeld& operator=(const THeld&) = delete;

    private:
        TSharedTurn& turn_;
        const bool alone_;
    };

    std::mutex mutex_;
    std::condition_variable free_;
    bool alone_ = false;  // an Alone use is under way
    unsigned shares_ = 0;  // the Shared uses under way
};
