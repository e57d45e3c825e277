// The reading side of an extraction run: walks the archive's headers in order and hands each
// taken member on as an item, with what the writer needs to finish it. It never touches the
// output folder.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "extract/Extraction.h"
#include "paq/EntryWalk.h"
#include "platform/StreamPool.h"
#include "platform/Streams.h"

// What the walk has found up to a point: the bytes passed over because no entry header was
// found in them, the first of them, and the entry headers.
struct TWalkFound {
    int64_t unframedBytes = 0;
    int64_t firstUnframed = -1;
    uint64_t entries = 0;
};

// One taken member, from the reading side to the writer, in archive order. The archive's end
// and a failure of the walk are no items: they end the hand-over (see TMemberReader::Next).
struct TMemberItem {
    // How the member's data reaches its file.
    enum class TData {
        // A range of the archive, [dataStart, dataStart + length): the writer copies it by
        // offset (the kernel's copy where it can).
        kRange,
        // A picture inflated ahead of the writer, on the workers: payload and picture below.
        kPicture,
        // A picture too large to hold: the writer inflates its range in pieces, straight from
        // the archive to its file, in its turn.
        kPictureAt,
    };

    TMemberInfo member;
    int64_t entryStart = 0;
    int64_t dataStart = 0;
    // The whole member lies inside the archive; when it does not, the writer raises "ends
    // inside" after the member's checks, and nothing of it is read.
    bool whole = true;
    TData data = TData::kRange;
    int32_t statedSize = 0;                  // a picture's stated size (kPicture, kPictureAt)
    std::string imageIgnored;                // a picture's 5 ignored header bytes (kPicture, kPictureAt)
    std::unique_ptr<TMemoryStream> payload;  // a picture's zlib stream and anything after it
    std::unique_ptr<TMemoryStream> picture;  // the picture, inflated
    // Reading or inflating its data failed: raised in the member's turn, once its checks are
    // done.
    std::exception_ptr failure;
    TWalkFound found;  // what the walk had found up to this member

    // What an item holds in memory while it waits for the writer.
    int64_t Cost() const;
};

class TMemberReader {
public:
    // archive is open for reading; the reader alone moves its position (the writer reads
    // it at explicit offsets only). Pictures are read here and inflated by Inflate, on
    // whatever thread the run chooses.
    TMemberReader(TFileStream& archive, const TRunOptions& options);

    // The next taken member; null at the archive's end. Raises what ends the walk: a header it
    // cannot read, an archive that changed under it, a stop request. A member whose picture
    // could not be read carries that failure, and the walk goes no further after it.
    std::unique_ptr<TMemberItem> Next();

    // Inflates a picture item's payload (a failure is kept in the item, to be raised in the
    // member's turn); other items are left alone.
    static void Inflate(TMemberItem& item);

    // Takes back a written picture's streams for the pictures to come.
    void Recycle(TMemberItem& item) {
        pool_.Put(std::move(item.payload));
        pool_.Put(std::move(item.picture));
    }

    // What the walk has found so far (from the thread that reads, or once it has ended).
    TWalkFound Found() const;
    int64_t ArchiveSize() const { return walk_.Size(); }

private:
    const TRunOptions& options_;
    TEntryWalk walk_;
    TStreamPool pool_;
    std::exception_ptr broken_;  // the archive failed under the run: the walk is over
};
