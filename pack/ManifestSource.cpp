/*
 * Gives a pack its list of members and the bytes that no unpacked file can supply, either from a
 * parsed manifest with its companion file or from a walk over an archive. Both ways fill the same
 * manifest, companion stream and table of data offsets, so the blob and copy methods work alike
 * for each. A source built from a manifest needs OpenOriginal before CopyFromOriginal; one from
 * OfArchive has its original open from the start. The companion's position, the window and the
 * copy buffer are shared between calls without a lock, so blobs and copies belong to one thread at
 * a time.
 */
#include "pack/ManifestSource.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "inflate/Deflate.h"
#include "pack/ManifestLayout.h"
#include "paq/EntryWalk.h"
#include "paq/MemberNames.h"
#include "paq/PaqWriter.h"
#include "platform/FileSystem.h"
#include "platform/StopRequest.h"
#include "platform/Streams.h"
#include "platform/Text.h"

namespace {
constexpr size_t kCopyBuffer = 256 * 1024;
// The original is read in pieces of this size at least: a repack that copies most members
// would otherwise make a few system calls for each.
constexpr size_t kOriginalWindow = 1024 * 1024;
constexpr size_t kBlobPiece = 64 * 1024;
}  // namespace

void TManifestSource::ThrowOriginalChanged(const std::string& original) {
    throw EReadError("Could not read all of " + original + ": it changed or failed while it was packed");
}

TManifestSource::TManifestSource(const std::string& path, const TStopFlag* stop) : path_(path), stop_(stop) {
    std::string text;
    {
        TFileStream in(path_, TFileMode::fmOpenRead);
        text.resize(static_cast<size_t>(in.Size()));
        in.ReadBuffer(&text[0], static_cast<int64_t>(text.size()));
    }
    // The parser is given the text alone, so the path is added here; the error keeps its type for
    // callers that catch it.
    try {
        manifest_ = std::make_unique<TManifest>(ParseArchiveManifest(text));
    } catch (const EManifestError& e) {
        throw EManifestError("The manifest " + ShownText(path_) + " is damaged: " + e.Message());
    }
    const std::string companionPath = CompanionFileName(path_);
    // Nothing was kept outside the manifest: companion_ stays null, and a file that happens to lie
    // at that path is not looked at.
    if (manifest_->companionSize == 0) return;
    const std::string line = "line " + std::to_string(manifest_->companionLine) + " of the manifest";
    try {
        companion_ = std::make_unique<TFileStream>(companionPath, TFileMode::fmOpenRead);
    } catch (const EFOpenError& e) {
        EManifestError error("The manifest's companion file " + ShownText(companionPath) + " is missing or cannot be read (" +
                             line + " gives its size as " + std::to_string(manifest_->companionSize) + " bytes)");
        error.SetReason(e.Reason());
        throw error;
    }
    // The whole companion is read once up front, so that later reads can take ranges from it
    // without checking them. The checksum runs on from piece to piece, each call starting from the
    // last result.
    uint32_t crc = 0;
    std::vector<uint8_t> piece(kBlobPiece);
    int64_t total = 0;
    while (const int64_t n = companion_->Read(piece.data(), static_cast<int64_t>(piece.size()))) {
        crc = Crc32(piece.data(), static_cast<size_t>(n), crc);
        total += n;
    }
    const std::string belong = "The companion file " + ShownText(companionPath) + " does not belong to the manifest " + ShownText(path_);
    // The size is compared before the checksum, so a file cut short is reported by its lengths and
    // not by two checksums that say less.
    if (uint64_t(total) != manifest_->companionSize) {
        throw EManifestError(belong + ": " + line + " gives its size as " + std::to_string(manifest_->companionSize) +
                             " bytes, and it has " + std::to_string(total));
    }
    if (crc != manifest_->companionCrc) {
        // The text takes 8 + 13 + 8 characters and a terminator, 30 bytes of the 40.
        char crcs[40];
        std::snprintf(crcs, sizeof crcs, "%08x, and it has %08x", static_cast<unsigned>(manifest_->companionCrc),
                      static_cast<unsigned>(crc));
        throw EManifestError(belong + ": " + line + " gives its CRC-32 as " + crcs);
    }
}

// Defined here because the header only declares TFileStream, and unique_ptr needs the complete
// type to delete it.
TManifestSource::~TManifestSource() = default;

// The manifest stays usable afterwards, but Original() is null and external blobs can no longer be
// read.
void TManifestSource::CloseFiles() {
    original_.reset();
    companion_.reset();
}

std::unique_ptr<TManifestSource> TManifestSource::OfArchive(const std::string& given, const TStopFlag* stop) {
    std::unique_ptr<TManifestSource> source(new TManifestSource(stop));
    source->fromArchive_ = true;
    source->originalName_ = given;
    const std::string path = ExpandFileName(given);
    source->path_ = path;
    // The archive is open three times at once (shared among them, never with a writer): for
    // the reads at offsets the picture workers make; for gaps, kept members and the trailer,
    // read as a manifest's companion file is; and for the walk.
    source->original_ = std::make_unique<TFileStream>(path, TFileMode::fmOpenReadShared);
    source->companion_ = std::make_unique<TFileStream>(path, TFileMode::fmOpenReadShared);
    auto manifest = std::make_unique<TManifest>();
    TFileStream walked(path, TFileMode::fmOpenReadShared);
    const int64_t size = walked.Size();
    manifest->archiveSize = uint64_t(size);
    // An archive shorter than the preamble gives all it has, so that neither this read nor the
    // first range passes its end.
    const int64_t preamble = std::min<int64_t>(TEntryWalk::kPreambleSize, size);
    manifest->preamble.resize(static_cast<size_t>(preamble));
    if (preamble > 0) walked.ReadBuffer(&manifest->preamble[0], preamble);
    // Offsets are positions in the archive itself, since companion_ is the archive here:
    // range(500, 520) is 20 bytes from 500. Equal ends make an empty blob, for which
    // ForEachPieceOf hands nothing over.
    auto range = [](int64_t start, int64_t end) {
        TManifestBlob blob;
        blob.external = true;
        blob.offset = uint64_t(start);
        blob.length = uint64_t(end - start);
        return blob;
    };
    // The file each member's output name leads to: the last member of a name owns it, and
    // the members before it are kept as they are, as a manifest keeps them.
    std::map<std::string, size_t> lastOfFile;
    TEntryWalk walk(walked);
    TPaqEntry entry;
    // Where the last whole entry ended. If that is 500 and the next entry starts at 520, the 20
    // bytes between become the next member's gap, so no byte between entries is lost.
    int64_t end = preamble;
    while (walk.Next(entry)) {
        ThrowIfStopRequested(stop);
        // An entry the archive ends inside is no member: its bytes go with the trailer.
        if (!entry.whole) break;
        TManifestMember m;
        m.name = entry.name;
        m.length = entry.length;
        m.gap = range(end, entry.entryStart);
        // Such a member is kept as raw bytes. It also stays out of lastOfFile, so it cannot take a
        // file away from a member that does have one.
        bool noFile = !NoFileFault(m.name).empty() || HasParentElement(m.name) || !StoredNameFault(m.name).empty();
        if (entry.image && !entry.hasImageHeader) noFile = true;
        if (noFile) {
            m.kind = TMemberKind::Kept;
        } else if (entry.image) {
            m.kind = TMemberKind::Image;
            m.header = entry.ignored;
            m.statedSize = entry.statedSize;
        }
        if (!noFile) {
            const std::string file = NameKey(MemberOutputName(TMemberInfo{m.name, m.length, entry.image}));
            const auto it = lastOfFile.find(file);
            if (it != lastOfFile.end()) {
                // With members 0, 3 and 7 leading to one file, member 3 turns 0 into a kept one,
                // then 7 does the same to 3, and only 7 is still matched with the file.
                TManifestMember& before = manifest->members[it->second];
                before.kind = TMemberKind::Kept;
                it->second = manifest->members.size();
            } else {
                lastOfFile.emplace(file, manifest->members.size());
            }
        }
        // These two lists and the manifest's members grow together, so that one index means the
        // same member in all three.
        source->originalOffsets_.push_back(uint64_t(entry.dataStart));
        source->noFile_.push_back(noFile);
        manifest->members.push_back(std::move(m));
        end = entry.DataEnd();
    }
    // Data ranges are set only after the walk, because until the last entry is read a later member
    // can still turn an earlier one into a kept one.
    for (size_t i = 0; i < manifest->members.size(); ++i) {
        TManifestMember& m = manifest->members[i];
        const auto data = static_cast<int64_t>(source->originalOffsets_[i]);
        if (m.kind == TMemberKind::Kept) m.data = range(data, data + m.length);
    }
    manifest->trailer = range(end, size);
    source->manifest_ = std::move(manifest);
    return source;
}

void TManifestSource::OpenOriginal(const std::string& given) {
    if (manifest_->version < 2) {
        throw EManifestError("The manifest " + path_ +
                             " is of version 1, which holds no checksums to check an original archive "
                             "against: unpack again with --manifest to make a new one");
    }
    originalName_ = given;
    original_ = std::make_unique<TFileStream>(ExpandFileName(given), TFileMode::fmOpenRead);
    const int64_t size = original_->Size();
    std::string preamble(manifest_->preamble.size(), '\0');
    if (!preamble.empty()) original_->ReadBuffer(&preamble[0], static_cast<int64_t>(preamble.size()));
    if (uint64_t(size) != manifest_->archiveSize || preamble != manifest_->preamble) {
        throw EManifestError("The archive " + given + " is not the one the manifest " + path_ + " was made from (" +
                             std::to_string(size) + " bytes, where the manifest says " +
                             std::to_string(manifest_->archiveSize) + ")");
    }
    // The offsets are worked out from the manifest alone, without walking the archive. They fit
    // only an archive of the same layout, hence the comparison of size and preamble first.
    originalOffsets_ = MemberDataOffsets(*manifest_);
}

// Inline bytes go over in one piece, external ones in several. The companion's position is set
// once and each read goes on from it, so piece must not read another external blob, and must not
// hold on to the pointer after it returns.
void TManifestSource::ForEachPieceOf(const TManifestBlob& blob,
                                     const std::function<void(const void*, int64_t)>& piece) {
    if (!blob.external) {
        if (!blob.bytes.empty()) piece(blob.bytes.data(), static_cast<int64_t>(blob.bytes.size()));
        return;
    }
    // The parser has checked that the range lies in the companion, whose size is checked.
    companion_->SetPosition(static_cast<int64_t>(blob.offset));
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(blob.length, kBlobPiece)));
    // A blob of 150000 bytes comes as 65536, 65536 and 18928.
    for (uint64_t left = blob.length; left > 0;) {
        ThrowIfStopRequested(stop_);
        const int64_t n = static_cast<int64_t>(std::min<uint64_t>(left, buffer.size()));
        companion_->ReadBuffer(buffer.data(), n);
        piece(buffer.data(), n);
        left -= uint64_t(n);
    }
}

void TManifestSource::WriteBlob(const TManifestBlob& blob, TPaqWriter& writer, const std::string& forName, bool raw) {
    ForEachPieceOf(blob, [&](const void* data, int64_t n) {
        if (raw) writer.WriteRaw(data, n, forName);
        else writer.WriteData(data, n);
    });
}

uint32_t TManifestSource::BlobCrc(const TManifestBlob& blob) {
    uint32_t crc = 0;
    ForEachPieceOf(blob, [&](const void* data, int64_t n) { crc = Crc32(data, static_cast<size_t>(n), crc); });
    return crc;
}

// The cheap length test comes first: a header of 20 bytes, a stream of 5000 and a tail of 4 need a
// member of 5024. Without a recorded checksum, the length is all there is to compare.
bool TManifestSource::Remade(const TManifestMember& r, const std::string& header, uint32_t streamCrc,
                             uint64_t streamSize) {
    if (header.size() + streamSize + r.tail.Size() != r.length) return false;
    if (!r.haveDataCrc) return true;
    uint32_t crc = Crc32(header.data(), header.size());
    // Checksums of the parts are joined by their lengths, so the stream need not be held or read
    // again. An empty tail adds length 0 and leaves the result as it was.
    crc = static_cast<uint32_t>(crc32_combine(crc, streamCrc, static_cast<z_off_t>(streamSize)));
    crc = static_cast<uint32_t>(crc32_combine(crc, BlobCrc(r.tail), static_cast<z_off_t>(r.tail.Size())));
    return crc == r.dataCrc;
}

void TManifestSource::CopyFromOriginal(const TManifestMember& r, uint64_t offset, TPaqWriter& writer) {
    // Up to 1 MiB, the data is checked before any of it is written. A longer member is written
    // piece by piece and its checksum is known only at the end, so when that fails the writer
    // already has the data and the pack must not go on to use it.
    if (r.length <= kOriginalWindow) {
        const uint8_t* data = OriginalBytes(offset, r.length);
        if (r.haveDataCrc && Crc32(data, r.length) != r.dataCrc) ThrowOriginalDiffers(originalName_, path_, r);
        writer.WriteData(data, r.length);
        return;
    }
    buffer_.resize(kCopyBuffer);
    uint32_t crc = 0;
    int64_t at = static_cast<int64_t>(offset);
    for (int64_t left = r.length; left > 0;) {
        ThrowIfStopRequested(stop_);
        const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buffer_.size()));
        if (original_->ReadAt(buffer_.data(), n, at) != n) ThrowOriginalChanged(originalName_);
        crc = Crc32(buffer_.data(), static_cast<size_t>(n), crc);
        writer.WriteData(buffer_.data(), n);
        at += n;
        left -= n;
    }
    if (r.haveDataCrc && crc != r.dataCrc) ThrowOriginalDiffers(originalName_, path_, r);
}

// length bytes (at most kOriginalWindow) of the original archive from offset, read with those
// after them up to kOriginalWindow: members copied one after another come from one read.
const uint8_t* TManifestSource::OriginalBytes(uint64_t offset, uint32_t length) {
    // The returned pointer lasts until the next call, which may refill the window. A request must
    // lie in the window whole: with bytes 0 to 1048576 held, 1000 bytes from 1048000 end at
    // 1049000, so a new window is read from 1048000.
    if (offset < windowStart_ || offset + length > windowStart_ + window_.size()) {
        // Near the archive's end the window shrinks to what is left: at 2900000 of 3000000 bytes,
        // 100000 are read. It is never smaller than the length asked for.
        const uint64_t n =
            std::max<uint64_t>(length, std::min<uint64_t>(kOriginalWindow, manifest_->archiveSize - offset));
        window_.resize(static_cast<size_t>(n));
        windowStart_ = offset;
        const int64_t got = original_->ReadAt(window_.data(), static_cast<int64_t>(n), static_cast<int64_t>(offset));
        if (got != static_cast<int64_t>(n)) {
            // After a short read the window holds bytes that are not the archive's; emptied, it
            // cannot answer a later request.
            window_.clear();
            ThrowOriginalChanged(originalName_);
        }
    }
    return window_.data() + (offset - windowStart_);
}

void TManifestSource::ThrowOriginalDiffers(const std::string& original, const std::string& manifestPath,
                                           const TManifestMember& r) {
    throw EManifestError("The archive " + ShownText(original) + " is not the one the manifest " + ShownText(manifestPath) +
                         " was made from: member \"" + DisplayName(r.name) + "\" differs");
}
