#include <signal.h>

#include <initializer_list>

#include "platform/StopRequest.h"

namespace {
// Only an atomic store, and the default action put back so that a second signal of the same
// kind ends the process at once: both async-signal-safe.
void OnStopSignal(int signal) {
    ProcessStopRequest().store(128 + signal, std::memory_order_relaxed);
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal, &dfl, nullptr);
}
}  // namespace

void InstallStopHandlers() {
    struct sigaction sa = {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &sa, nullptr);
}
