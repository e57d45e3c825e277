// How many threads the machine runs at once.
#pragma once

#include <thread>

// The processors the system reports (0 when it does not know).
inline unsigned ProcessorCount() { return std::thread::hardware_concurrency(); }
