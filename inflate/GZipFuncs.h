// Inflating of the zlib streams that carry image members.
#pragma once

#include <cstdint>

#include "platform/Streams.h"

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
// right (nearly every picture); room for it is made only when the stream could give n bytes
// (deflate expands at most 1032:1). Any other stream goes through zlib as above, which gives
// every failure its message and reason; the result is the same either way.
void DecompressStream(TStream& source, int32_t n, TMemoryStream& output);
