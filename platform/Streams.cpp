/*
 * Builds size, exact transfers and copying on the virtual Read, Write and Seek of the derived
 * stream.
 */
#include "platform/Streams.h"

#include <algorithm>
#include <vector>

#include "platform/Errors.h"

// Seeks to the end and back, so the stream must be able to seek.
int64_t TStream::Size() {
    const int64_t here = Position();
    const int64_t end = Seek(0, TSeekOrigin::soEnd);
    Seek(here, TSeekOrigin::soBeginning);
    return end;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count > 0 && Read(buffer, count) != count) throw EReadError(kStreamReadError);
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count < 0) ThrowWriteError();
    if (count > 0 && Write(buffer, count) != count) {
        EWriteError error(kStreamWriteError);
        if (const int code = LastSystemError(); code != 0) error.SetReason(SystemErrorText(code));
        throw error;
    }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        // Size puts the position back to 0 afterwards, so the copy starts at the first byte.
        source.SetPosition(0);
        count = source.Size();
    }
    if (count < 0) ThrowWriteError();
    constexpr int64_t kChunk = 64 * 1024;
    // A short copy gets a buffer of just its size; 150 KiB goes through 64 KiB in rounds of 64, 64
    // and 22.
    std::vector<char> buffer(static_cast<size_t>(std::min(count, kChunk)));
    for (int64_t left = count; left > 0;) {
        const int64_t n = std::min(left, kChunk);
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return count;
}
