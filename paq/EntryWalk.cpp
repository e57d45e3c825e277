#include "paq/EntryWalk.h"

#include <algorithm>
#include <cstring>

#include "paq/LittleEndian.h"
#include "paq/MemberNames.h"
#include "paq/PaqReader.h"
#include "platform/Streams.h"

namespace {
// One read takes a header window, the entry length after the longest name a window can hold,
// and a picture's image header after that: every entry is read in one.
constexpr int64_t kHeaderRead = TEntryWalk::kWindow + 4 + kImageHeaderSize;
}  // namespace

TEntryWalk::TEntryWalk(TStream& archive) : archive_(archive), size_(archive.Size()), next_(kPreambleSize) {}

bool TEntryWalk::Next(TPaqEntry& entry) {
    while (next_ < size_) {
        const int64_t start = next_;
        if (ReadEntry(start, entry)) return true;
        if (firstUnframed_ < 0) firstUnframed_ = start;
        unframedBytes_ += next_ - start;
    }
    return false;
}

bool TEntryWalk::EntryAt(int64_t offset, TPaqEntry& entry) { return ReadEntry(offset, entry); }

bool TEntryWalk::ReadEntry(int64_t start, TPaqEntry& entry) {
    unsigned char bytes[kHeaderRead];
    archive_.SetPosition(start);
    const int64_t got = archive_.Read(bytes, kHeaderRead);
    // Only a walk that has not reached the size reads, so at least one byte is due.
    if (got < std::min(kHeaderRead, size_ - start)) ThrowArchiveChanged();
    const int64_t window = std::min<int64_t>(kWindow, got);
    const void* zero = window > 0 ? std::memchr(bytes, 0, static_cast<size_t>(window)) : nullptr;
    if (!zero) {
        next_ = start + window;  // no terminator: the next window starts where this one ended
        return false;
    }
    const int64_t k = static_cast<const unsigned char*>(zero) - bytes;
    entry.name.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(k));
    const int64_t header = EntryHeaderSize(static_cast<size_t>(k));
    // The read was as long as the archive allowed: a length it did not reach is cut off.
    if (header > got) ThrowArchiveEndsInside(entry.name);
    ++entries_;
    entry.length = Le32At(bytes + k + 1);
    entry.entryStart = start;
    entry.dataStart = start + header;
    entry.whole = int64_t(entry.length) <= size_ - entry.dataStart;
    entry.image = IsImageMember(entry.name);
    entry.hasImageHeader = entry.image && entry.whole && entry.length >= kImageHeaderSize;
    next_ = entry.DataEnd();
    if (entry.hasImageHeader) {
        // Inside the read: the name is at most 31 bytes, and the archive holds the header.
        entry.ignored.assign(reinterpret_cast<const char*>(bytes + header), kImageIgnoredSize);
        entry.statedSize = ImageStatedSize(bytes + header);
    }
    return true;
}

void TEntryWalk::ReadPayload(const TPaqEntry& entry, TMemoryStream& payload) {
    const int64_t size = entry.PayloadSize();
    payload.Rewind();
    payload.SetSize(size);
    archive_.SetPosition(entry.PayloadStart());
    if (size > 0 && archive_.Read(payload.Memory(), size) != size) ThrowArchiveChanged();
    payload.SetPosition(0);
}
