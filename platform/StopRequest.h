// A request to stop the work under way, made from a signal handler, a console event handler
// or another thread. Runs look at it between pieces of work and stop with EInterrupted.
#pragma once

#include <atomic>

// A request to stop: 0 while none, otherwise the status the stop was asked with. Work looks at
// it between its steps (ThrowIfStopRequested) and stops with EInterrupted. The one kind of
// stop flag: the process's, a background job's and a run's own are all of it.
using TStopFlag = std::atomic<int>;

// The process-wide request: 0 while none; otherwise the exit status the command line ends
// with (130 for an interrupt, 143 for a termination request). Lock-free, so a signal
// handler may set it.
TStopFlag& ProcessStopRequest();

// Installs the handlers that turn the system's stop requests into ProcessStopRequest:
// SIGINT, SIGTERM (and SIGHUP) on POSIX, the console's Ctrl+C, Ctrl+Break and close events
// on Windows. A second request of the same kind while the first is handled ends the process
// at once, as without the handler. The handlers do nothing but store the status.
void InstallStopHandlers();

// Raises EInterrupted when stop is set (stop may be null: never).
void ThrowIfStopRequested(const TStopFlag* stop);
