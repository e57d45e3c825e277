// The compressing side: zlib streams made with given deflate settings, and the search for
// the settings with which this system's zlib reproduces a given stream byte for byte.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/StopRequest.h"
#include "platform/Streams.h"

struct TDeflateSettings {
    int level = 6;       // 0 to 9 (zlib's default compression is 6)
    int memLevel = 8;    // 1 to 9
    int strategy = 0;    // Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED (0 to 4)
    int windowBits = 15; // 9 to 15

    bool operator==(const TDeflateSettings& o) const {
        return level == o.level && memLevel == o.memLevel && strategy == o.strategy && windowBits == o.windowBits;
    }
    // True when every value lies in the range zlib accepts.
    bool Valid() const;
};

// What deflating keeps from one stream to the next: a deflater, which a stream with the
// settings of the one before only resets (setting one up afresh touches up to a megabyte),
// an inflater and a piece buffer. One per thread that deflates, owned by whoever runs that
// thread, and used by one thread at a time. (Not thread-local storage: objects there whose
// destructors free memory are not destroyed safely at thread exit by every C++ runtime.)
class TDeflateWorkspace {
public:
    TDeflateWorkspace();
    ~TDeflateWorkspace();
    TDeflateWorkspace(const TDeflateWorkspace&) = delete;
    TDeflateWorkspace& operator=(const TDeflateWorkspace&) = delete;

    struct TState;
    TState& State() { return *state_; }

private:
    std::unique_ptr<TState> state_;
};

// Deflates size bytes at data in one zlib stream with the given settings, all input given
// at once, and writes the stream to output. Throws EZlibError("error") when zlib refuses
// the settings, and the output's errors when it cannot take the bytes.
void DeflateToStream(const uint8_t* data, size_t size, const TDeflateSettings& settings, TStream& output,
                     TDeflateWorkspace& workspace);
void DeflateToStream(const uint8_t* data, size_t size, const TDeflateSettings& settings, TStream& output);

// Looks for settings with which DeflateToStream(data, size) gives a stream that is a prefix
// of stream[0, streamSize), ending where the zlib stream ends: on success, fills settings and
// streamEnd (the stream's length; bytes after it are not part of the zlib stream) and returns
// true. Candidates come from the stream's 2-byte header (its window and compression level
// field), the commonest first; each is compared as it is compressed and dropped at its first
// differing byte. When abandon is given and becomes set, the search gives up (returns false)
// within one piece of output.
bool FindDeflateSettings(const uint8_t* data, size_t size, const uint8_t* stream, size_t streamSize,
                         TDeflateSettings& settings, size_t& streamEnd, TDeflateWorkspace& workspace,
                         const TStopFlag* abandon = nullptr);
bool FindDeflateSettings(const uint8_t* data, size_t size, const uint8_t* stream, size_t streamSize,
                         TDeflateSettings& settings, size_t& streamEnd);

// Bytes that can be read again from their first: what a search over data too large to hold
// reads, in pieces.
class TRereadable {
public:
    virtual ~TRereadable() = default;
    // Back to the first byte.
    virtual void Rewind() = 0;
    // The next count bytes, exactly; raises when they cannot be read.
    virtual void Read(uint8_t* buffer, size_t count) = 0;
};

// FindDeflateSettings for data and a stream too large to hold: both are read in pieces, again
// from their first byte for each candidate, and memory stays a few hundred KiB. The same
// candidates are tried in the same order and give the same result, but for stored (level 0)
// candidates over more than 1 GiB of data, which are not tried (a one-call compressor cuts
// their blocks where it cuts its input).
bool FindDeflateSettingsIn(TRereadable& data, uint64_t size, TRereadable& stream, uint64_t streamSize,
                           TDeflateSettings& settings, uint64_t& streamEnd, TDeflateWorkspace& workspace,
                           const TStopFlag* abandon = nullptr);

// Inflates the first count (at most 16) bytes of the zlib stream at stream; false when the
// stream does not hold that many.
bool InflatePrefix(const uint8_t* stream, size_t streamSize, uint8_t* out, size_t count, TDeflateWorkspace& workspace);
bool InflatePrefix(const uint8_t* stream, size_t streamSize, uint8_t* out, size_t count);

// zlib's CRC-32 of size bytes, continuing from crc (0 to start).
uint32_t Crc32(const void* data, size_t size, uint32_t crc = 0);
