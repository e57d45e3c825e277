#include "extract/MemberReader.h"

#include <algorithm>

#include "extract/ImageMember.h"
#include "paq/PaqReader.h"
#include "inflate/GZipFuncs.h"
#include "platform/StopRequest.h"

namespace {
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
        cost += stream + std::clamp<int64_t>(statedSize, 0, kMaxDeflateExpansion * stream);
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
      walk_(archive),
      atOffsets_(archive.CanReadAt()) {}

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
    item->unframedBytes = walk_.UnframedBytes();
    item->firstUnframed = walk_.FirstUnframed();
    item->entries = walk_.Entries();
    return item;
}

std::unique_ptr<TMemberItem> TMemberReader::NextMember() {
    TPaqEntry entry;
    for (;;) {
        if (!walk_.AtEnd()) ThrowIfStopRequested(options_.stop);
        if (!walk_.Next(entry)) break;
        auto item = Found(TMemberItem::TKind::kMember);
        item->member = {entry.name, entry.length, entry.image};
        item->entryStart = entry.entryStart;
        item->dataStart = entry.dataStart;
        item->whole = entry.whole;
        if (options_.take && !options_.take(item->member)) {
            // Passed over unread; it must still lie whole in the archive.
            if (!item->whole) ThrowArchiveEndsInside(entry.name);
            continue;
        }
        if (!item->whole) return item;  // the walk ends with this member's failure
        if (item->member.image) {
            item->data = TMemberItem::TData::kPicture;
            try {
                item->payload = pool_.Get(entry.PayloadSize());
                walk_.ReadPayload(entry, *item->payload);
                item->statedSize = static_cast<int32_t>(entry.statedSize);
                // Room for the picture as stated when that is plausible for its stream; the
                // inflating grows it for a stream that really gives more.
                item->picture = pool_.Get(FirstPictureRoom(item->statedSize, entry.PayloadSize()));
            } catch (...) {
                // The archive failed under the run: this member fails in its turn, and the
                // walk goes no further.
                item->failure = broken_ = std::current_exception();
            }
        } else if (!atOffsets_) {
            item->data = TMemberItem::TData::kPieces;
            pieceMember_ = entry.name;
            pieceLeft_ = entry.length;
            pieceEnd_ = entry.DataEnd();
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
        if (count > 0) archive_.SetPosition(pieceEnd_ - std::max<int64_t>(pieceLeft_, 0));
        if (count > 0 && archive_.Read(item->bytes.data(), count) != count) {
            // Bytes within the size taken at the start that do not come: the archive shrank.
            if (pieceEnd_ <= walk_.Size()) ThrowArchiveChanged();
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

void TMemberReader::Inflate(TMemberItem& item) {
    if (item.data != TMemberItem::TData::kPicture || item.failure) return;
    try {
        item.payload->SetPosition(0);
        DecompressStream(*item.payload, item.statedSize, *item.picture);
    } catch (...) {
        item.failure = std::current_exception();
    }
}
