#include "platform/StopRequest.h"

#include "platform/Errors.h"

std::atomic<int>& ProcessStopRequest() {
    static std::atomic<int> request{0};
    static_assert(std::atomic<int>::is_always_lock_free, "a signal handler sets it");
    return request;
}

void ThrowIfStopRequested(const std::atomic<int>* stop) {
    if (stop && stop->load(std::memory_order_relaxed) != 0) throw EInterrupted("Interrupted");
}
