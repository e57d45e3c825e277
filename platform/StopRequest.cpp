/*
 * Holds the process-wide stop flag and turns a non-zero flag into an exception wherever the work
 * checks it.
 */
#include "platform/StopRequest.h"

#include "platform/Errors.h"

TStopFlag& ProcessStopRequest() {
    static TStopFlag request{0};
    static_assert(TStopFlag::is_always_lock_free, "a signal handler sets it");
    return request;
}

void ThrowIfStopRequested(const TStopFlag* stop) {
    if (stop && stop->load(std::memory_order_relaxed) != 0) throw EInterrupted("Interrupted");
}
