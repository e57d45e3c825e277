#include "inflate/GZipFuncs.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "inflate/DecompressionStream.h"
#include "platform/BackgroundJob.h"
#include "platform/Errors.h"
#include "platform/PieceRing.h"
#include "platform/StopRequest.h"

namespace {

// Pictures barely compress: room for four times the stream, or 64 KiB, holds any real one.
constexpr int64_t kPlausibleRatio = 4;
constexpr int64_t kFirstRoom = int64_t{64} << 10;
// Inflated bytes a streamed picture hands to its destination at a time: large enough that a
// file gets few writes, small enough to stay in the cache.
constexpr int64_t kStreamedPiece = int64_t{256} << 10;
// Pieces a streamed picture may have inflated ahead of its writing: enough to ride out a slow
// write or a slow stretch of inflating.
constexpr size_t kStreamedRing = 8;

struct TDecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The fast path: a whole zlib stream held in memory that inflates to exactly n bytes, its
// checksum verified, inflated in one call straight into the output's storage. Returns false,
// with the output's content and the source as they were, for everything else (a longer or
// shorter stream, damage, a source or an output it cannot use): zlib then does the work and
// gives the failure its usual message and reason.
bool InflateWhole(TStream& source, int32_t n, TMemoryStream& output) {
    auto* memory = dynamic_cast<TMemoryStream*>(&source);
    const int64_t at = output.Position();
    if (!memory || n <= 4 || at != output.Size()) return false;
    const int64_t start = memory->Position();
    const int64_t available = memory->Size() - start;
    if (start < 0 || available <= 0 || n > kMaxDeflateExpansion * available) return false;
    // A decompressor holds no state between calls and costs one small allocation: one per
    // picture keeps nothing in thread-local storage.
    const std::unique_ptr<libdeflate_decompressor, TDecompressorFree> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor) return false;
    // libdeflate needs all its room at once. The first try gets the room a picture of this
    // stream plausibly needs (or the room the output already has); a stream that fills it has
    // shown that it gives that much, and the next try gets eight times more, up to the stated
    // size. A small stream stating a huge size so costs no large room, and the tries of a
    // stream that does give its size cost at most a seventh more work than one.
    int64_t room = std::min<int64_t>(n, std::max(FirstPictureRoom(n, available), output.Capacity() - at));
    size_t used = 0, produced = 0;
    for (;;) {
        try {
            output.Reserve(at + room);
        } catch (const EStreamError&) {
            return false;  // zlib fills the output piece by piece, and fails as it does
        }
        const libdeflate_result result = libdeflate_zlib_decompress_ex(
            decompressor.get(), memory->Memory() + start, static_cast<size_t>(available), output.Memory() + at,
            static_cast<size_t>(room), &used, &produced);
        if (result == LIBDEFLATE_INSUFFICIENT_SPACE && room < n) {
            room = std::min<int64_t>(n, room * 8);
            continue;
        }
        if (result != LIBDEFLATE_SUCCESS || produced != static_cast<size_t>(n)) return false;
        break;
    }
    // The lead-in goes: the picture moves down over it.
    uint8_t* picture = output.Memory() + at;
    std::memmove(picture, picture + 4, static_cast<size_t>(n) - 4);
    output.SetSize(at + n - 4);
    output.SetPosition(at + n - 4);
    memory->SetPosition(start + static_cast<int64_t>(used));
    return true;
}

}  // namespace

int64_t FirstPictureRoom(int32_t n, int64_t available) {
    if (n <= 0) return 0;
    return std::min<int64_t>(n, std::max(kFirstRoom, kPlausibleRatio * std::max<int64_t>(available, 0)));
}

void DecompressStream(TStream& source, int32_t n, TMemoryStream& output) {
    if (InflateWhole(source, n, output)) return;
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

namespace {

// The streamed route on one thread: inflates a piece, writes it, and so on.
void InflatePiecesHere(TDecompressionStream& inflater, TStream& source, int64_t count, TStream& destination,
                       const TStopFlag* stop, const TPieceWritten& written) {
    std::vector<char> piece(static_cast<size_t>(std::min<int64_t>(count, kStreamedPiece)));
    for (int64_t left = count; left > 0;) {
        ThrowIfStopRequested(stop);
        const int64_t step = std::min<int64_t>(left, kStreamedPiece);
        inflater.ReadBuffer(piece.data(), step);
        destination.WriteBuffer(piece.data(), step);
        if (written) written(source.Position());
        left -= step;
    }
    inflater.Finish(stop);
}

// The streamed route on two threads: a job inflates the pieces into a ring while the calling
// thread writes them in order, so inflating and writing overlap. The bytes written, and the
// failure raised, are those of InflatePiecesHere: the job hands on only whole pieces, and its
// failure comes after the pieces it filled before it. Returns false, having done nothing, when
// no thread can be started.
bool InflatePiecesBeside(TDecompressionStream& inflater, TStream& source, int64_t count, TStream& destination,
                         const TStopFlag* stop, const TPieceWritten& written) {
    TPieceRing ring(kStreamedRing, static_cast<size_t>(std::min<int64_t>(count, kStreamedPiece)));
    TBackgroundJob inflating;
    try {
        inflating.Start([&](const TStopFlag& abandon) {
            try {
                for (int64_t left = count; left > 0;) {
                    ThrowIfStopRequested(stop);
                    TPieceRing::TPiece* piece = ring.Empty();
                    if (!piece) return;  // the writer has failed: nothing more is wanted
                    const int64_t step = std::min<int64_t>(left, kStreamedPiece);
                    inflater.ReadBuffer(piece->data.get(), step);
                    piece->used = static_cast<size_t>(step);
                    piece->mark = source.Position();
                    ring.Filled();
                    left -= step;
                }
                inflater.Finish(stop, &abandon);
                ring.Close();
            } catch (...) {
                ring.Close(std::current_exception());
            }
        });
    } catch (const std::system_error&) {
        return false;
    }
    // However the writing ends, the job is told and waited for before the ring and the
    // inflater go.
    struct TStopInflating {
        TPieceRing& ring;
        TBackgroundJob& job;
        ~TStopInflating() {
            ring.Cancel();
            job.RequestStop();
            job.Join();
        }
    } stopInflating{ring, inflating};
    while (const TPieceRing::TPiece* piece = ring.Full()) {
        ThrowIfStopRequested(stop);
        destination.WriteBuffer(piece->data.get(), static_cast<int64_t>(piece->used));
        const int64_t mark = piece->mark;
        ring.Drained();
        if (written) written(mark);
    }
    return true;
}

}  // namespace

void InflatePictureTo(TStream& source, int32_t n, TStream& destination, const TStopFlag* stop,
                      const TPieceWritten& written) {
    TDecompressionStream inflater(source);
    // The lead-in first, whatever n is: a stream that fails there fails so.
    inflater.Seek(4, TSeekOrigin::soBeginning);
    const auto count = static_cast<int32_t>(static_cast<uint32_t>(n) - 4u);
    // A count of 0 or less fails as TStream::CopyFrom fails it in the whole route.
    if (count == 0) inflater.Size();
    if (count < 0) ThrowWriteError();
    if (!InflatePiecesBeside(inflater, source, count, destination, stop, written)) {
        InflatePiecesHere(inflater, source, count, destination, stop, written);
    }
}
