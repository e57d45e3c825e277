#include "mount/MountReader.h"

#include <algorithm>
#include <cstring>

#include "inflate/DecompressionStream.h"
#include "inflate/GZipFuncs.h"
#include "paq/ImageHeader.h"
#include "paq/PaqReader.h"
#include "paq/PictureAt.h"
#include "platform/ErrorLine.h"
#include "platform/FileSystem.h"

namespace {

// Bytes of a large picture inflated at a time and kept for the reads that follow.
constexpr int64_t kMaxPiece = int64_t{4} << 20;

int64_t PayloadStart(const TMountFile& member) {
    return member.dataStart + std::min<int64_t>(kImageHeaderSize, member.length);
}

}  // namespace

// A large picture inflated in pieces: the inflater goes forward from where it is, or starts
// again from the stream's beginning for an offset behind it; only the latest piece is kept.
struct TMountReader::TStreamed {
    TStreamed(const TFileStream& archive, const TMountFile& member, int32_t fileIndex)
        : file(fileIndex),
          size(member.size),
          range(archive, PayloadStart(member), member.dataStart + int64_t(member.length)),
          inflater(range) {}

    int32_t file;
    int64_t size;
    TArchiveRange range;
    TDecompressionStream inflater;
    std::vector<uint8_t> piece;
    int64_t pieceStart = 0;
    bool started = false;  // the lead-in has been inflated and dropped
    bool checked = false;  // the stream has been inflated to its end and its checksum checked

    // Inflates the piece that begins at offset, of up to pieceBytes.
    void Fill(int64_t offset, int64_t pieceBytes) {
        const int64_t at = inflater.Position() - kLeadInSize;
        if (!started || offset < at) {
            inflater.Seek(0, TSeekOrigin::soBeginning);
            uint8_t leadIn[kLeadInSize];
            inflater.ReadBuffer(leadIn, kLeadInSize);
            started = true;
        }
        inflater.Seek(offset + kLeadInSize, TSeekOrigin::soBeginning);
        const int64_t n = std::min(pieceBytes, size - offset);
        piece.clear();
        piece.resize(size_t(n));
        pieceStart = offset;
        inflater.ReadBuffer(piece.data(), n);
        // The last piece is served only once the whole stream has been checked.
        if (offset + n == size && !checked) {
            inflater.Finish();
            checked = true;
        }
    }
};

TMountReader::TMountReader(const TFileStream& archive, const TMountIndex& index,
                           int64_t cacheBytes, TReport report)
    : archive_(archive),
      index_(index),
      cacheBytes_(std::max<int64_t>(cacheBytes, 4096)),
      report_(std::move(report)),
      reported_(index.Files().size(), false) {}

TMountReader::~TMountReader() = default;

void TMountReader::Fail(int32_t file, const std::string& why) {
    const bool first = reported_.With([&](std::vector<bool>& seen) {
        const bool was = seen[size_t(file)];
        seen[size_t(file)] = true;
        return !was;
    });
    if (!first) return;
    // The member is named first, unless the message names it already.
    const std::string name = DisplayName(index_.Files()[size_t(file)].storedName);
    report_(why.find(name) != std::string::npos ? why : name + ": " + why);
}

bool TMountReader::CanOpen(int32_t file) {
    const TMountFile& member = index_.Files()[size_t(file)];
    if (!member.whole) {
        Fail(file, "The archive ends inside member " + DisplayName(member.storedName));
        return false;
    }
    // A picture that states no bytes after its lead-in cannot be inflated: its failure is the
    // unpack's, found by trying.
    if (member.picture && member.size == 0) {
        char none;
        return Read(file, &none, 1, 0) >= 0;
    }
    return true;
}

int64_t TMountReader::Read(int32_t file, char* buffer, int64_t count, int64_t offset) {
    const TMountFile& member = index_.Files()[size_t(file)];
    try {
        if (!member.whole) ThrowArchiveEndsInside(member.storedName);
        if (!member.picture) return ReadPlain(member, buffer, count, offset);
        return cache_.With([&](TCache& cache) -> int64_t {
            // Small pictures from small streams are inflated whole; the others in pieces.
            const int64_t payloadSize = member.dataStart + int64_t(member.length) - PayloadStart(member);
            if (member.size <= cacheBytes_ / 4 && payloadSize <= cacheBytes_ / 4) {
                const auto picture = WholePicture(cache, file);
                const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, picture->Size() - offset));
                if (n > 0) std::memcpy(buffer, picture->Memory() + offset, size_t(n));
                // A picture read from its start to its end in order, as a copy reads it, is
                // whole in the kernel's cache of the file: its memory goes back at once, for
                // the next picture to take without the system handing out fresh pages.
                int64_t& readTo = cache.readTo[file];
                if (offset == readTo) readTo += n;
                if (readTo >= picture->Size()) Forget(cache, file);
                return n;
            }
            // A read gives every byte asked for up to the end (the kernel takes a short read
            // for the file's end), across as many pieces as it spans.
            int64_t done = 0;
            while (done < count) {
                const int64_t n = ReadStreamed(cache, file, buffer + done, count - done, offset + done);
                if (n == 0) break;
                done += n;
            }
            return done;
        });
    } catch (const Exception& e) {
        std::string why = e.Message();
        if (!e.Reason().empty()) why += ": " + e.Reason();
        Fail(file, why);
    } catch (const std::bad_alloc&) {
        Fail(file, "out of memory");
    }
    return -1;
}

int64_t TMountReader::ReadPlain(const TMountFile& member, char* buffer, int64_t count, int64_t offset) {
    if (offset >= int64_t(member.length)) return 0;
    const int64_t wanted = std::min<int64_t>(count, int64_t(member.length) - offset);
    int64_t done = 0;
    while (done < wanted) {
        const int64_t got = archive_.ReadAt(buffer + done, wanted - done, member.dataStart + offset + done);
        if (got <= 0) ThrowArchiveChanged();
        done += got;
    }
    return done;
}

void TMountReader::MakeRoom(TCache& cache, int64_t bytes) {
    while (!cache.order.empty() && cache.bytes + bytes > cacheBytes_) Forget(cache, cache.order.back());
}

void TMountReader::Forget(TCache& cache, int32_t file) {
    const auto it = cache.pictures.find(file);
    if (it != cache.pictures.end()) {
        cache.bytes -= it->second.first->Capacity();
        cache.order.erase(it->second.second);
        cache.pictures.erase(it);
    }
    cache.readTo.erase(file);
}

std::shared_ptr<TMemoryStream> TMountReader::WholePicture(TCache& cache, int32_t file) {
    const auto it = cache.pictures.find(file);
    if (it != cache.pictures.end()) {
        cache.order.splice(cache.order.begin(), cache.order, it->second.second);
        return it->second.first;
    }
    const TMountFile& member = index_.Files()[size_t(file)];
    // Room first, for the picture and the stream it comes from, beside the piece of a large
    // picture being read.
    const int64_t payloadSize = member.dataStart + int64_t(member.length) - PayloadStart(member);
    const int64_t piece = cache.streamed ? int64_t(cache.streamed->piece.capacity()) : 0;
    MakeRoom(cache, member.size + payloadSize + piece);
    auto picture = std::make_shared<TMemoryStream>();
    {
        TMemoryStream payload;
        payload.SetSize(payloadSize);
        if (payloadSize > 0 && archive_.ReadAt(payload.Memory(), payloadSize, PayloadStart(member)) != payloadSize) {
            ThrowArchiveChanged();
        }
        payload.SetPosition(0);
        DecompressStream(payload, member.statedSize, *picture);
    }
    cache.order.push_front(file);
    cache.pictures.emplace(file, std::make_pair(picture, cache.order.begin()));
    cache.bytes += picture->Capacity();
    return picture;
}

int64_t TMountReader::ReadStreamed(TCache& cache, int32_t file, char* buffer, int64_t count, int64_t offset) {
    const TMountFile& member = index_.Files()[size_t(file)];
    if (offset >= member.size) return 0;
    const int64_t pieceBytes = std::min(kMaxPiece, cacheBytes_ / 4);
    if (!cache.streamed || cache.streamed->file != file) {
        cache.streamed.reset();
        cache.streamed = std::make_unique<TStreamed>(archive_, member, file);
    }
    TStreamed& s = *cache.streamed;
    const bool inPiece = offset >= s.pieceStart && offset < s.pieceStart + int64_t(s.piece.size());
    if (!inPiece) {
        MakeRoom(cache, pieceBytes);  // whole pictures make room for the piece
        try {
            s.Fill(offset, pieceBytes);
        } catch (...) {
            cache.streamed.reset();
            throw;
        }
    }
    const int64_t from = offset - s.pieceStart;
    const int64_t n = std::min<int64_t>(count, int64_t(s.piece.size()) - from);
    std::memcpy(buffer, s.piece.data() + from, size_t(n));
    return n;
}

int64_t TMountReader::CachedBytes() {
    return cache_.With([](TCache& cache) {
        return cache.bytes + (cache.streamed ? int64_t(cache.streamed->piece.capacity()) : 0);
    });
}
