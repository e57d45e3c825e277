#include "extract/MemberReader.h"

#include <algorithm>

#include "extract/ImageMember.h"
#include "inflate/GZipFuncs.h"
#include "paq/PaqReader.h"
#include "platform/StopRequest.h"

int64_t TMemberItem::Cost() const {
    int64_t cost = 256 + static_cast<int64_t>(member.name.size());
    if (payload) {
        const int64_t stream = payload->Size();
        cost += stream + std::clamp<int64_t>(statedSize, 0, kMaxDeflateExpansion * stream);
    }
    return cost;
}

TMemberReader::TMemberReader(TFileStream& archive, const TRunOptions& options) : options_(options), walk_(archive) {}

TWalkFound TMemberReader::Found() const { return {walk_.UnframedBytes(), walk_.FirstUnframed(), walk_.Entries()}; }

std::unique_ptr<TMemberItem> TMemberReader::Next() {
    // After the archive failed under the run, nothing more can be read from it.
    if (broken_) std::rethrow_exception(broken_);
    TPaqEntry entry;
    for (;;) {
        if (!walk_.AtEnd()) ThrowIfStopRequested(options_.stop);
        if (!walk_.Next(entry)) return nullptr;
        auto item = std::make_unique<TMemberItem>();
        item->member = {entry.name, entry.length, entry.image};
        item->entryStart = entry.entryStart;
        item->dataStart = entry.dataStart;
        item->whole = entry.whole;
        item->found = Found();
        if (options_.take && !options_.take(item->member)) {
            // Passed over unread; it must still lie whole in the archive.
            if (!item->whole) ThrowArchiveEndsInside(entry.name);
            continue;
        }
        // A member cut short ends the walk (nothing lies after it): it fails in its turn.
        if (!item->whole) return item;
        if (item->member.image && entry.hasImageHeader &&
            (!options_.observer || options_.observer->TakesStreamedPictures()) &&
            IsLargePicture(entry.length, static_cast<int32_t>(entry.statedSize), options_.wholePictureLimit)) {
            // Too large to hold: the writer inflates it from the archive in its turn. (An
            // observer that cannot do without the whole picture is handed it whole.)
            item->data = TMemberItem::TData::kPictureAt;
            item->statedSize = static_cast<int32_t>(entry.statedSize);
            item->imageIgnored = entry.ignored;
        } else if (item->member.image) {
            item->data = TMemberItem::TData::kPicture;
            try {
                item->payload = pool_.Get(entry.PayloadSize());
                walk_.ReadPayload(entry, *item->payload);
                item->statedSize = static_cast<int32_t>(entry.statedSize);
                item->imageIgnored = entry.ignored;
                // Room for the picture as stated when that is plausible for its stream; the
                // inflating grows it for a stream that really gives more.
                item->picture = pool_.Get(FirstPictureRoom(item->statedSize, entry.PayloadSize()));
            } catch (...) {
                // The archive failed under the run: this member fails in its turn, and the
                // walk goes no further.
                item->failure = broken_ = std::current_exception();
            }
        }
        return item;
    }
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
