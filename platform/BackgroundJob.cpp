/*
 * Runs one job at a time on a thread, keeping what it raised until Join hands it over.
 */
#include "platform/BackgroundJob.h"

TBackgroundJob::~TBackgroundJob() {
    RequestStop();
    Join();
}

void TBackgroundJob::Start(TWork work, TEnded ended) {
    if (Started()) {
        RequestStop();
        Join();
    }
    // Cleared only after the join: the earlier job reads this same flag and could miss its stop
    // request.
    stop_.store(0);
    ended_.store(false);
    failure_ = nullptr;
    thread_ = std::thread([this, work = std::move(work), ended = std::move(ended)] {
        try {
            work(stop_);
        } catch (...) {
            failure_ = std::current_exception();
        }
        // Set after failure_, so whoever sees Ended() true finds the outcome stored.
        ended_.store(true);
        if (ended) ended();
    });
}

std::exception_ptr TBackgroundJob::Join() {
    if (thread_.joinable()) thread_.join();
    return std::exchange(failure_, nullptr);
}

void TBackgroundJob::Wait() {
    if (std::exception_ptr failure = Join()) std::rethrow_exception(failure);
}

void PauseFor(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }
