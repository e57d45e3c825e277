// The one walk over a paq archive's entries: each entry with where it lies, whether the archive
// holds it whole and, for a picture, its decoded image header; and what the walk passed over.
// Extraction, listing, reading one listed member, recording and packing from an original all
// take the entries from here.
#pragma once

#include <cstdint>
#include <string>

#include "paq/ImageHeader.h"

class TStream;
class TMemoryStream;

struct TPaqEntry {
    std::string name;        // stored name, bytes exactly as stored
    uint32_t length = 0;     // bytes of member data
    int64_t entryStart = 0;  // where its header window begins
    int64_t dataStart = 0;   // where its member data begins
    bool whole = true;       // all length bytes lie inside the archive
    bool image = false;      // a .jaz member
    // A picture's image header, decoded: set for an image member that lies whole in the
    // archive and holds the header's 9 bytes.
    bool hasImageHeader = false;
    std::string ignored;      // the header's 5 ignored bytes
    uint32_t statedSize = 0;  // the inflated size it states, lead-in included

    int64_t DataEnd() const { return dataStart + int64_t(length); }
    // A picture's zlib stream and whatever follows it: the data after the image header.
    int64_t PayloadStart() const { return dataStart + kImageHeaderSize; }
    int64_t PayloadSize() const { return int64_t(length) > kImageHeaderSize ? int64_t(length) - kImageHeaderSize : 0; }
};

class TEntryWalk {
public:
    // Bytes searched for the terminator of a stored name: a window without one is passed over.
    static constexpr int kWindow = 32;
    // The preamble: any four bytes, never examined.
    static constexpr int kPreambleSize = 4;
    // An entry's header: its stored name, the 0 byte and the 32-bit entry length.
    static constexpr int64_t EntryHeaderSize(size_t nameLength) { return int64_t(nameLength) + 5; }

    // Takes the archive's size once (the archive is held open without sharing) and starts
    // after the preamble. Moves the archive's position as it reads.
    explicit TEntryWalk(TStream& archive);

    // The next entry, from where the last entry's data ends; false at the archive's end.
    // Header windows without a terminator are passed over and counted. Raises EReadError "The
    // archive ends inside member NAME" when the archive ends inside an entry length, and "The
    // archive changed while it was being read" when it delivers less than its size, taken at
    // the start, promised (it shrank under the walk), so that the walk can never stall.
    bool Next(TPaqEntry& entry);

    // Reads the entry whose header window begins at offset, as Next would find it there;
    // false when that window holds no terminator. The walk goes on after it.
    bool EntryAt(int64_t offset, TPaqEntry& entry);

    // Reads a picture's payload (the data after its image header) into payload, emptied
    // first and left at its start. The entry lies whole in the archive: bytes that do not
    // come mean it changed.
    void ReadPayload(const TPaqEntry& entry, TMemoryStream& payload);

    // True once the walk has reached the archive's size: Next finds nothing more.
    bool AtEnd() const { return next_ >= size_; }
    int64_t Size() const { return size_; }
    // What the walk has passed over up to here: the bytes of header windows without a
    // terminator, the offset of the first of them (-1 when none), and the entries found.
    int64_t UnframedBytes() const { return unframedBytes_; }
    int64_t FirstUnframed() const { return firstUnframed_; }
    uint64_t Entries() const { return entries_; }

private:
    bool ReadEntry(int64_t start, TPaqEntry& entry);

    TStream& archive_;
    int64_t size_;
    int64_t next_;  // where the next header window begins
    int64_t unframedBytes_ = 0;
    int64_t firstUnframed_ = -1;
    uint64_t entries_ = 0;
};
