// Inflating of the zlib streams that carry image members.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/Streams.h"
#include "platform/StopRequest.h"

// Deflate data cannot expand more than 1032:1 (a 258-byte match costs at least two bits): a
// stated size beyond that of the stream at hand cannot be reached, and no room is made for it.
constexpr int64_t kMaxDeflateExpansion = 1032;

// Inflates the zlib stream that begins at source's current position, drops its first 4
// inflated bytes (the lead-in) and writes the next n - 4 inflated bytes into output at its
// current position; the output's position ends just past the last byte written. The rest of
// the stream is then inflated and dropped, so that the whole stream is checked, its checksum
// included: a stream that is damaged or cut short anywhere fails, even when it yields the
// stated bytes first.
//
// The lead-in is always inflated first, so a stream that fails there reports that failure
// whatever n is. The count n - 4 is taken as a 32-bit value with wrap-around, and the copy
// treats it as TStream::CopyFrom does: 0 (n = 4) asks the inflating stream for its size,
// which fails with EDecompressionError("Invalid stream operation"); a negative count
// (n from -2^31 + 4 to 3) fails with EWriteError("Stream write error"). Inflating failures
// are EDecompressionError (see TDecompressionStream); an output that cannot grow raises
// EStreamError. Bytes written before a failure stay in output.
//
// A stream held whole in a memory stream and written at the output's end is first given to
// libdeflate, which inflates it in one call when it ends exactly at n bytes with its checksum
// right (nearly every picture). Room is made by what the stream gives, not by what it states:
// first FirstPictureRoom, then more only as the stream fills it (none at all when deflate's
// 1032:1 expansion could not reach n). Any other stream goes through zlib as above, which
// gives every failure its message and reason, its output growing with what it inflates; the
// result is the same either way.
void DecompressStream(TStream& source, int32_t n, TMemoryStream& output);

// DecompressStream for a picture too large to hold: inflates the zlib stream read from source
// (from its current position, with plain reads) in pieces and writes the n - 4 bytes after the
// lead-in to destination as they come, then inflates and drops the rest of the stream; memory
// stays a few hundred KiB whatever the sizes. The checks, failures, messages and reasons are
// those of DecompressStream's zlib route, n - 4 counted the same way; the destination's own
// write failures go on as they are. Bytes written before a failure stay in destination (a
// file written so is removed by its caller). stop (may be null) is looked at between pieces:
// once set, the inflating ends with EInterrupted. Always zlib: libdeflate cannot stream.
// A thread of its own inflates the pieces a few ahead of their writing (when one can be
// started), so the source is read on that thread; destination and written are used on the
// calling thread only. written (may be empty) is told, after each piece is written, the
// source's position once that piece had been inflated.
using TPieceWritten = std::function<void(int64_t sourcePosition)>;
void InflatePictureTo(TStream& source, int32_t n, TStream& destination, const TStopFlag* stop = nullptr,
                      const TPieceWritten& written = {});

// The room first made for the picture of a stream of `available` bytes stating n bytes (lead-in
// included): n itself when that is plausible for the stream (up to four times its size, or
// 64 KiB), else that much of it; 0 for an n of 0 or less. Room made beforehand for a picture
// (as a kept stream) should be this much: the inflating uses what is there and grows it only
// for a stream that really gives more.
int64_t FirstPictureRoom(int32_t n, int64_t available);
