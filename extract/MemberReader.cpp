#include "extract/MemberReader.h"

#include <algorithm>

#include "extract/ImageMember.h"
#include "inflate/GZipFuncs.h"
#include "platform/StopRequest.h"

namespace {
// Deflate data expands at most 1032:1: a picture never needs more room than that of its
// stream, whatever size it states.
constexpr int64_t kMaxExpansion = 1032;

// Makes room for at least `bytes` in a kept stream, in steps of powers of two from 64 KiB, so
// that the few streams in use soon fit every picture and stop growing. Storage that must
// grow is let go first: what it held is not wanted, so realloc need not copy it.
void MakeRoom(TMemoryStream& stream, int64_t bytes) {
    if (stream.Capacity() >= bytes) return;
    int64_t room = int64_t{64} << 10;
    while (room < bytes && room < (int64_t{1} << 40)) room *= 2;
    stream.Clear();
    stream.Reserve(std::max(room, bytes));
}
}  // namespace

int64_t TMemberItem::Cost() const {
    int64_t cost = 256 + static_cast<int64_t>(member.name.size()) + static_cast<int64_t>(bytes.size());
    if (payload) {
        const int64_t stream = payload->Size();
        cost += stream + std::clamp<int64_t>(statedSize, 0, kMaxExpansion * stream);
    }
    return cost;
}

std::unique_ptr<TMemoryStream> TStreamPool::Get(int64_t bytes) {
    std::unique_ptr<TMemoryStream> stream;
    {
        // The smallest kept stream that holds bytes, else the largest: a stream grows only
        // when none is large enough.
        const std::lock_guard<std::mutex> lock(mutex_);
        auto best = streams_.end();
        for (auto it = streams_.begin(); it != streams_.end(); ++it) {
            const int64_t capacity = (*it)->Capacity();
            if (best == streams_.end()) {
                best = it;
            } else if (capacity >= bytes ? (capacity < (*best)->Capacity() || (*best)->Capacity() < bytes)
                                         : (*best)->Capacity() < bytes && capacity > (*best)->Capacity()) {
                best = it;
            }
        }
        if (best != streams_.end()) {
            stream = std::move(*best);
            streams_.erase(best);
            kept_ -= stream->Capacity();
        }
    }
    if (!stream) stream = std::make_unique<TMemoryStream>();
    MakeRoom(*stream, bytes);
    return stream;
}

void TStreamPool::Put(std::unique_ptr<TMemoryStream> stream) {
    if (!stream || stream->Capacity() > kKeptStream) return;
    stream->Rewind();
    const std::lock_guard<std::mutex> lock(mutex_);
    if (kept_ + stream->Capacity() > kKeptBytes) return;
    kept_ += stream->Capacity();
    streams_.push_back(std::move(stream));
}

TMemberReader::TMemberReader(TFileStream& archive, const TRunOptions& options)
    : archive_(archive),
      options_(options),
      paq_(archive),
      copier_(archive, paq_.Size(), quiet_, options.stop),
      atOffsets_(archive.CanReadAt()) {
    paq_.ReadPreamble();
}

std::unique_ptr<TMemberItem> TMemberReader::Next() {
    try {
        // After the archive failed under the run, nothing more can be read from it.
        if (broken_) std::rethrow_exception(broken_);
        return pieceLeft_ != 0 ? NextPiece() : NextMember();
    } catch (...) {
        auto item = Found(TMemberItem::TKind::kFailure);
        item->failure = std::current_exception();
        return item;
    }
}

std::unique_ptr<TMemberItem> TMemberReader::Found(TMemberItem::TKind kind) const {
    auto item = std::make_unique<TMemberItem>();
    item->kind = kind;
    item->unframedBytes = unframedBytes_;
    item->firstUnframed = firstUnframed_;
    item->entries = entries_;
    return item;
}

std::unique_ptr<TMemberItem> TMemberReader::NextMember() {
    TEntryHeader header;
    while (!paq_.AtEnd()) {
        const int64_t entryStart = archive_.Position();
        ThrowIfStopRequested(options_.stop);
        if (!paq_.ReadEntryHeader(header)) {
            if (firstUnframed_ < 0) firstUnframed_ = entryStart;
            unframedBytes_ += archive_.Position() - entryStart;
            continue;
        }
        ++entries_;
        auto item = Found(TMemberItem::TKind::kMember);
        item->member = {header.name, header.length, IsImageMember(header.name)};
        item->entryStart = entryStart;
        item->dataStart = archive_.Position();
        item->whole = int64_t(header.length) <= paq_.Size() - item->dataStart;
        if (options_.take && !options_.take(item->member)) {
            // Passed over unread; it must still lie whole in the archive.
            if (!item->whole) ThrowArchiveEndsInside(header.name);
            archive_.Seek(header.length, TSeekOrigin::soCurrent);
            continue;
        }
        if (!item->whole) return item;  // the walk ends with this member's failure
        if (item->member.image && LeaveLargePicture(*item)) {
            archive_.Seek(header.length, TSeekOrigin::soCurrent);
        } else if (item->member.image) {
            item->data = TMemberItem::TData::kPicture;
            try {
                const int64_t stream = std::max<int64_t>(0, int64_t(header.length) - kImageHeaderSize);
                item->payload = pool_.Get(stream);
                item->statedSize = ReadImageMember(copier_, header.name, header.length, *item->payload);
                // Room for the picture as stated when that is plausible for its stream; the
                // inflating grows it for a stream that really gives more.
                item->picture = pool_.Get(FirstPictureRoom(item->statedSize, stream));
            } catch (...) {
                // The archive failed under the run: this member fails in its turn, and the
                // walk goes no further.
                item->failure = broken_ = std::current_exception();
            }
        } else if (atOffsets_) {
            archive_.Seek(header.length, TSeekOrigin::soCurrent);
        } else {
            item->data = TMemberItem::TData::kPieces;
            pieceMember_ = header.name;
            pieceLeft_ = header.length;
            pieceEnd_ = item->dataStart + header.length;
            // An empty member still gets its (empty, last) piece.
            if (pieceLeft_ == 0) pieceLeft_ = -1;
        }
        return item;
    }
    return Found(TMemberItem::TKind::kEnd);
}

std::unique_ptr<TMemberItem> TMemberReader::NextPiece() {
    auto item = std::make_unique<TMemberItem>();
    item->kind = TMemberItem::TKind::kPiece;
    const int64_t count = std::max<int64_t>(0, std::min(kPieceSize, pieceLeft_));
    try {
        ThrowIfStopRequested(options_.stop);
        item->bytes.resize(static_cast<size_t>(count));
        if (count > 0 && archive_.Read(item->bytes.data(), count) != count) {
            // Bytes within the size taken at the start that do not come: the archive shrank.
            if (pieceEnd_ <= paq_.Size()) ThrowArchiveChanged();
            ThrowArchiveEndsInside(pieceMember_);
        }
    } catch (...) {
        item->bytes.clear();
        item->failure = broken_ = std::current_exception();
        item->last = true;
        pieceLeft_ = 0;
        return item;
    }
    pieceLeft_ = pieceLeft_ < 0 ? 0 : pieceLeft_ - count;
    item->last = pieceLeft_ == 0;
    return item;
}

bool TMemberReader::LeaveLargePicture(TMemberItem& item) {
    // The writer reads the picture at explicit offsets; an observer is handed it whole.
    if (!atOffsets_ || options_.observer || item.member.length < kImageHeaderSize) return false;
    unsigned char header[kImageHeaderSize];
    // A header that does not come is the whole route's to report.
    if (archive_.ReadAt(header, kImageHeaderSize, item.dataStart) != kImageHeaderSize) return false;
    const auto stated = static_cast<int32_t>(ImageStatedSize(header));
    if (!IsLargePicture(item.member.length, stated, options_.wholePictureLimit)) return false;
    item.data = TMemberItem::TData::kPictureAt;
    item.statedSize = stated;
    return true;
}

void TMemberReader::Inflate(TMemberItem& item) {
    if (item.data != TMemberItem::TData::kPicture || item.failure) return;
    try {
        item.payload->SetPosition(0);
        DecompressStream(*item.payload, item.statedSize, *item.picture);
    } catch (...) {
        item.failure = std::current_exception();
    }
}
