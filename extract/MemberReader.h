// The reading side of an extraction run: walks the archive's headers in order and hands each
// member on as an item, with what the writer needs to finish it. It never touches the output
// folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "extract/Extraction.h"
#include "extract/MemberCopier.h"
#include "paq/EntryWalk.h"
#include "platform/StatusSink.h"
#include "platform/Streams.h"

// One step of the archive, from the reading side to the writer, in archive order.
struct TMemberItem {
    enum class TKind {
        kMember,  // a taken member (its data follows as pieces when data is kPieces)
        kPiece,   // the next piece of the member before
        kEnd,     // the archive's end: the walk is done
        kFailure, // the walk failed here (a header it could not read, a stop request): failure
    };
    // How a member's data reaches its destination.
    enum class TData {
        kAtOffset,  // the writer copies it from the archive at dataStart (the kernel's copy)
        kPieces,    // it follows in pieces, read by the reading side
        kPicture,   // the picture, inflated (or its failure)
    };

    TKind kind = TKind::kMember;
    TMemberInfo member;
    int64_t entryStart = 0;
    int64_t dataStart = 0;
    // The whole member lies inside the archive; when it does not, the writer raises "ends
    // inside" after the member's checks, and no data follows.
    bool whole = true;
    TData data = TData::kAtOffset;
    int32_t statedSize = 0;                 // a picture's stated size
    std::unique_ptr<TMemoryStream> payload;  // a picture's zlib stream and anything after it
    std::unique_ptr<TMemoryStream> picture;  // the picture, inflated
    // kMember: reading or inflating its data failed; raised once its folders are made.
    // kPiece: raised instead of writing; kFailure: raised at once.
    std::exception_ptr failure;
    std::vector<char> bytes;  // kPiece: the bytes
    bool last = false;        // kPiece: the member's last piece
    // kMember, kEnd, kFailure: what the walk has found up to this item: the bytes passed
    // over because no entry header was found in them, and the entry headers.
    int64_t unframedBytes = 0;
    int64_t firstUnframed = -1;
    uint64_t entries = 0;

    // What an item holds in memory while it waits for the writer.
    int64_t Cost() const;
};

// Picture streams whose member is written, kept for the pictures after it: fresh storage for
// every picture costs more in page faults than the inflating itself. Up to kKeptBytes of
// storage is kept; a stream larger than kKeptStream gives its storage back. Safe from any
// thread.
class TStreamPool {
public:
    static constexpr int64_t kKeptBytes = int64_t{8} << 20;
    static constexpr int64_t kKeptStream = int64_t{4} << 20;

    // An empty stream with room for at least bytes (made new when none is kept).
    std::unique_ptr<TMemoryStream> Get(int64_t bytes);
    // Takes back a stream (null is let go).
    void Put(std::unique_ptr<TMemoryStream> stream);

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<TMemoryStream>> streams_;
    int64_t kept_ = 0;  // the storage of streams_
};

class TMemberReader {
public:
    // Bytes of a member's data per piece, where it goes in pieces.
    static constexpr int64_t kPieceSize = 256 << 10;

    // archive is open for reading; the reader alone moves its position (the writer reads
    // it at explicit offsets only). Pictures are read here and inflated by Inflate, on
    // whatever thread the run chooses.
    TMemberReader(TFileStream& archive, const TRunOptions& options);

    // The next item: a taken member, a piece of one, the end, or the failure that ends the
    // walk. After kEnd or kFailure it must not be called again. Never raises.
    std::unique_ptr<TMemberItem> Next();

    // Inflates a picture item's payload (a failure is kept in the item, to be raised in the
    // member's turn); other items are left alone.
    static void Inflate(TMemberItem& item);

    // Takes back a written picture's streams for the pictures to come.
    void Recycle(TMemberItem& item) {
        pool_.Put(std::move(item.payload));
        pool_.Put(std::move(item.picture));
    }

    // Whether plain members are copied at explicit offsets by the writer (where the archive
    // can be read so); otherwise they follow in pieces.
    bool AtOffsets() const { return atOffsets_; }
    int64_t ArchiveSize() const { return walk_.Size(); }

private:
    std::unique_ptr<TMemberItem> NextMember();
    std::unique_ptr<TMemberItem> NextPiece();
    // A new item of that kind, with what the walk has found so far.
    std::unique_ptr<TMemberItem> Found(TMemberItem::TKind kind) const;

    TFileStream& archive_;
    const TRunOptions& options_;
    TEntryWalk walk_;
    TStreamPool pool_;
    bool atOffsets_;
    std::string pieceMember_;  // the member whose pieces are being handed over
    int64_t pieceLeft_ = 0;    // its bytes still to hand over (-1: an empty member's one piece)
    int64_t pieceEnd_ = 0;     // where its data ends
    std::exception_ptr broken_;  // the archive failed under the run: the walk is over
};
