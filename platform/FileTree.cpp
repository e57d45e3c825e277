/*
 * Draws random names until PathExists finds nothing there.
 */
#include "platform/FileTree.h"

#include <cstdio>
#include <random>

std::string UnusedTemporaryPath(const std::string& prefix) {
    static std::mt19937_64 rng(std::random_device{}());
    for (;;) {
        // A dot, eight hex digits, ".tmp" and the terminator take 14 bytes.
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(rng()));
        const std::string candidate = prefix + suffix;
        if (!PathExists(candidate)) return candidate;
    }
}
