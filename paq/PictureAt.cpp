/*
 * Inflates one picture from its place in the archive through a stream that covers only that
 * member's compressed bytes. InflatePictureAt sets the range to begin after the image header and
 * hands it to InflatePictureTo; a Read on it fetches at an explicit offset and advances at_, which
 * Seek keeps between start_ and end_.
 */
#include "paq/PictureAt.h"

#include <algorithm>

#include "inflate/GZipFuncs.h"
#include "paq/ImageHeader.h"
#include "paq/PaqReader.h"
#include "platform/StatusSink.h"

TArchiveRange::TArchiveRange(const TFileStream& archive, int64_t start, int64_t end)
    : archive_(archive), start_(start), end_(end), at_(start) {}

int64_t TArchiveRange::Read(void* buffer, int64_t count) {
    // The request is cut to what is left: with 10 bytes left, a count of 64 asks for 10, and a
    // negative count asks for 0.
    const int64_t wanted = std::clamp<int64_t>(end_ - at_, 0, std::max<int64_t>(count, 0));
    if (wanted == 0) return 0;
    const int64_t got = archive_.ReadAt(buffer, wanted, at_);
    // The range lies inside the size the archive had at the start.
    if (got < wanted) ThrowArchiveChanged();
    at_ += got;
    return got;
}

int64_t TArchiveRange::Write(const void*, int64_t) { throw EStreamError(kInvalidStreamOperation); }

int64_t TArchiveRange::Seek(int64_t offset, TSeekOrigin origin) {
    const int64_t to = origin == TSeekOrigin::soBeginning ? offset
                       : origin == TSeekOrigin::soCurrent ? at_ + offset
                                                           : end_ + offset;
    // end_ itself is allowed, and a Read there returns 0.
    if (to < start_ || to > end_) throw EStreamError(kInvalidStreamOperation);
    return at_ = to;
}

bool IsLargePicture(uint32_t length, int32_t statedSize, int64_t limit) {
    // With a limit of 100 and a small stated size, a length of 109 is not large and 110 is.
    return int64_t(length) - kImageHeaderSize > limit || int64_t(statedSize) > limit;
}

void InflatePictureAt(const TFileStream& archive, int64_t archiveSize, int64_t dataStart, uint32_t length,
                      int32_t statedSize, TStream& destination, const TStopFlag* stop, TStatusSink* progress) {
    // A member shorter than 9 bytes gives an empty range instead of one that starts past its end.
    const int64_t start = dataStart + std::min<int64_t>(kImageHeaderSize, length);
    TArchiveRange stream(archive, start, dataStart + int64_t(length));
    // Progress is told on the calling thread, as each piece is written.
    TPieceWritten written;
    if (progress) written = [progress, archiveSize](int64_t at) { progress->Progress(at, archiveSize); };
    InflatePictureTo(stream, statedSize, destination, stop, written);
}
