// Memory streams kept for reuse: fresh storage for every picture costs more in page faults than
// the inflating itself. Up to kKeptBytes of storage is kept; a stream larger than kKeptStream
// gives its storage back. Safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/BackgroundJob.h"
#include "platform/Streams.h"

class TStreamPool {
public:
    static constexpr int64_t kKeptBytes = int64_t{8} << 20;
    static constexpr int64_t kKeptStream = int64_t{4} << 20;

    // An empty stream with room for at least bytes (made new when none is kept).
    std::unique_ptr<TMemoryStream> Get(int64_t bytes);
    // Takes back a stream (null is let go).
    void Put(std::unique_ptr<TMemoryStream> stream);

private:
    struct TKept {
        std::vector<std::unique_ptr<TMemoryStream>> streams;
        int64_t bytes = 0;  // the storage of streams
    };
    TGuarded<TKept> kept_;
};
