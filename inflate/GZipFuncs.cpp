#include "inflate/GZipFuncs.h"

#include "inflate/DecompressionStream.h"

void DecompressStream(TStream& source, int32_t n, TMemoryStream& output) {
    TDecompressionStream inflater(source);
    // Inflate and drop the 4-byte lead-in.
    inflater.Seek(4, TSeekOrigin::soBeginning);
    // n - 4 with 32-bit wrap-around: the lowest values of n give the highest counts.
    const auto count = static_cast<int32_t>(static_cast<uint32_t>(n) - 4u);
    // The memory stream inflates straight into its own storage: no second copy is held.
    output.CopyFrom(inflater, count);
    // Only the stated bytes are kept, but the stream is inflated to its end: a damaged
    // stream often still yields them, and only its end tells (the checksum).
    inflater.Finish();
}
