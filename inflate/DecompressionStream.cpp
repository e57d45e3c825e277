#include "inflate/DecompressionStream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/Errors.h"
#include "platform/StopRequest.h"

const char* const kInflatedDataEndsEarly = "Image data ends before its stated size";
const char* const kDataDamaged = "the picture's data is damaged";
const char* const kDataCutShort = "the picture's data is damaged: it is cut short";
const char* const kChecksumMismatch = "the picture's data is damaged: its checksum does not match";

namespace {
// zlib counts output room in a uInt; larger reads are fed to it in slices of this size.
constexpr int64_t kMaxOutSlice = int64_t{1} << 30;
// Scratch space for bytes that a forward move inflates and drops.
constexpr int64_t kSkipChunk = 4096;
}  // namespace

TDecompressionStream::TDecompressionStream(TStream& source)
    : source_(source),
      sourceStart_(source.Position()),
      zs_(new z_stream_s{}),
      piece_(new uint8_t[kPieceSize]) {
    zs_->zalloc = Z_NULL;
    zs_->zfree = Z_NULL;
    zs_->opaque = Z_NULL;
    zs_->next_in = piece_.get();
    zs_->avail_in = 0;
    // The standard initialisation: checks zlib's version and record size, 15-bit window,
    // zlib framing expected.
    if (inflateInit(zs_.get()) != Z_OK) Fail(Z_MEM_ERROR);
}

TDecompressionStream::~TDecompressionStream() { inflateEnd(zs_.get()); }

void TDecompressionStream::Fail(int rc) {
    // zlib's own texts (zs_->msg) are not shown: the message is the plain "error", and the
    // reason says in our words what is wrong with the data.
    EDecompressionError error("error");
    if (rc == Z_BUF_ERROR) {
        error.SetReason(kDataCutShort);
    } else if (rc == Z_DATA_ERROR && zs_->msg && std::strcmp(zs_->msg, "incorrect data check") == 0) {
        error.SetReason(kChecksumMismatch);
    } else if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR) {
        error.SetReason(kDataDamaged);
    } else if (rc == Z_MEM_ERROR) {
        error.SetReason("out of memory");
    }
    throw error;
}

int64_t TDecompressionStream::Inflate(void* buffer, int64_t count) {
    auto* out = static_cast<Bytef*>(buffer);
    int64_t produced = 0;
    while (produced < count && !ended_) {
        if (zs_->avail_in == 0) {
            // zlib has used up the previous piece: pull the next one. An empty piece at the
            // end of the source is no failure here; zlib reports it if it still needs input.
            const int64_t got = source_.Read(piece_.get(), kPieceSize);
            zs_->next_in = piece_.get();
            zs_->avail_in = static_cast<uInt>(std::clamp<int64_t>(got, 0, kPieceSize));
        }

        const auto room = static_cast<uInt>(std::min(count - produced, kMaxOutSlice));
        zs_->next_out = out + produced;
        zs_->avail_out = room;
        const int rc = inflate(zs_.get(), Z_NO_FLUSH);
        const uInt got = room - zs_->avail_out;
        produced += got;
        position_ += got;

        // Negative results cover bad headers, damaged data, checksum mismatches and a
        // source that ran out (Z_BUF_ERROR: no progress possible). A preset dictionary is
        // never supplied, so asking for one is a failure too.
        if (rc < 0 || rc == Z_NEED_DICT) Fail(rc);
        if (rc == Z_STREAM_END) ended_ = true;
    }
    return produced;
}

int64_t TDecompressionStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return count;
    // Once zlib has reported the end, no further byte can come: do not ask it again.
    if (Inflate(buffer, count) < count) throw EDecompressionError(kInflatedDataEndsEarly);
    return count;
}

void TDecompressionStream::Finish(const TStopFlag* stop, const TStopFlag* abandon) {
    uint8_t scratch[kSkipChunk];
    for (int64_t sinceCheck = 0; !ended_; sinceCheck += kSkipChunk) {
        if (sinceCheck >= kPieceSize) {
            ThrowIfStopRequested(stop);
            ThrowIfStopRequested(abandon);
            sinceCheck = 0;
        }
        Inflate(scratch, kSkipChunk);
    }
}

int64_t TDecompressionStream::Write(const void*, int64_t) {
    throw EDecompressionError(kInvalidStreamOperation);
}

int64_t TDecompressionStream::Seek(int64_t offset, TSeekOrigin origin) {
    if (origin == TSeekOrigin::soBeginning && offset == 0) {
        Restart();
        return 0;
    }

    int64_t skip = -1;
    if (origin == TSeekOrigin::soBeginning) {
        skip = offset - position_;
    } else if (origin == TSeekOrigin::soCurrent) {
        skip = offset;
    }
    if (skip < 0) throw EDecompressionError(kInvalidStreamOperation);

    uint8_t scratch[kSkipChunk];
    while (skip > 0) {
        const int64_t step = std::min(skip, kSkipChunk);
        Read(scratch, step);
        skip -= step;
    }
    return position_;
}

int64_t TDecompressionStream::Size() { throw EDecompressionError(kInvalidStreamOperation); }

void TDecompressionStream::Restart() {
    if (inflateReset(zs_.get()) != Z_OK) Fail(Z_STREAM_ERROR);
    // Input already pulled is dropped; the next read starts again at the stream's start.
    zs_->next_in = piece_.get();
    zs_->avail_in = 0;
    source_.Seek(sourceStart_, TSeekOrigin::soBeginning);
    position_ = 0;
    ended_ = false;
}
