// A read-only stream that inflates a zlib stream (zlib framing, 32 KB window) held in
// another stream. Reads are exact: they deliver every byte asked for or raise
// EDecompressionError. The stream can move forward (by inflating and dropping bytes) and
// back to its beginning (by restarting the inflater); it has no size.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/Streams.h"
#include "platform/StopRequest.h"

struct z_stream_s;  // zlib's stream record; kept out of this header

// The message of a stream that ends intact (final block done, checksum verified) before
// the bytes asked for have been inflated.
extern const char* const kInflatedDataEndsEarly;  // "Image data ends before its stated size"
// The reasons given with the plain "error" of a stream zlib rejects: damaged data (a bad
// header, a bad block, a preset dictionary asked for), a stream cut short, a checksum that
// does not match.
extern const char* const kDataDamaged;
extern const char* const kDataCutShort;
extern const char* const kChecksumMismatch;

class TDecompressionStream final : public TStream {
public:
    // Largest piece of the source handed to zlib at a time.
    static constexpr int64_t kPieceSize = 65536;

    // Starts an inflater over source, taking the source's current position as the start of
    // the zlib stream. Nothing is read from the source yet. The source stays the caller's
    // and must outlive this stream. Throws EDecompressionError("error") when zlib's
    // inflater cannot be set up.
    explicit TDecompressionStream(TStream& source);
    ~TDecompressionStream() override;

    // Exact read: inflates count bytes into buffer and returns count, or raises
    // EDecompressionError: "error" for anything zlib rejects (bad header, preset
    // dictionary, damaged data, checksum mismatch, source exhausted), or
    // kInflatedDataEndsEarly when the stream ends intact first. A count of 0 or less
    // inflates nothing and is returned as it is.
    int64_t Read(void* buffer, int64_t count) override;

    // Inflates and drops whatever is left of the stream, up to its end, so that zlib checks
    // the stream whole, its Adler-32 checksum included; raises as Read does for a stream that
    // is damaged or cut short. Needs no more memory than a read does. stop and abandon (either
    // may be null) are looked at between pieces of kPieceSize inflated bytes: once either is
    // set, Finish raises EInterrupted.
    void Finish(const TStopFlag* stop = nullptr, const TStopFlag* abandon = nullptr);

    // Read-only: always raises EDecompressionError("Invalid stream operation").
    int64_t Write(const void* buffer, int64_t count) override;

    // Seek(0, soBeginning) restarts the inflater at the source's start position. Any other
    // move must go forward (soBeginning to at least the current position, or soCurrent by
    // 0 or more): the bytes in between are inflated and dropped with exact reads. Moving
    // backward, or from the end, raises EDecompressionError("Invalid stream operation").
    // Returns the new position, counted in inflated bytes.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    // An inflating stream cannot tell its size: raises
    // EDecompressionError("Invalid stream operation").
    int64_t Size() override;

private:
    // Inflates up to count bytes, fewer only when the stream ends; raises for what zlib rejects.
    int64_t Inflate(void* buffer, int64_t count);
    void Restart();
    [[noreturn]] void Fail(int zlibResult);

    TStream& source_;
    int64_t sourceStart_;
    std::unique_ptr<z_stream_s> zs_;
    std::unique_ptr<uint8_t[]> piece_;  // the piece of the source zlib is working through
    int64_t position_ = 0;              // inflated bytes delivered since the start
    bool ended_ = false;                // zlib has reported the end of the stream
};
