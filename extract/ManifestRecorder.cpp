/*
 * Gathers what is needed to rebuild an archive from its unpacked files. MemberWritten adds one
 * record per member during the run, keeping for a picture the deflate settings that recreate its
 * payload, or else the payload itself. Finish then reads the archive again for the bytes around
 * the members and writes the manifest. Byte runs too long for the text go through Keep and
 * KeepRange to Append, which fills one temporary companion file across both phases. Members must
 * be reported in archive order.
 */
#include "extract/ManifestRecorder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "inflate/Deflate.h"
#include "platform/FileSystem.h"
#include "platform/FileTree.h"
#include "platform/Streams.h"

namespace {
constexpr int64_t kPiece = 64 * 1024;

std::string ReadAt(TStream& archive, int64_t start, int64_t length) {
    std::string out(static_cast<size_t>(length), '\0');
    archive.SetPosition(start);
    archive.ReadBuffer(&out[0], length);
    return out;
}
}  // namespace

TManifestRecorder::TManifestRecorder(std::string manifestPath) : manifestPath_(std::move(manifestPath)) {}

TManifestRecorder::~TManifestRecorder() { Discard(); }

void TManifestRecorder::Discard() {
    // Closed before it is deleted. After Finish has renamed the companion, the path is empty and
    // nothing is removed.
    companion_.reset();
    if (!companionTemporary_.empty()) DeleteFileAt(companionTemporary_);
    companionTemporary_.clear();
}

void TManifestRecorder::Append(const uint8_t* data, size_t size) {
    if (!companion_) {
        companionTemporary_ = UnusedTemporaryPath(CompanionFileName(manifestPath_));
        companion_ = std::make_unique<TFileStream>(companionTemporary_, TFileMode::fmCreate);
    }
    companion_->WriteBuffer(data, static_cast<int64_t>(size));
    companionCrc_ = Crc32(data, size, companionCrc_);
    companionSize_ += size;
}

TManifestBlob TManifestRecorder::Keep(const uint8_t* data, size_t size) {
    TManifestBlob blob;
    if (size <= kInlineLimit) {
        blob.bytes.assign(reinterpret_cast<const char*>(data), size);
        return blob;
    }
    blob.external = true;
    // Taken before Append, which moves companionSize_ on: 65 bytes kept after an earlier 100 are
    // recorded at offset 100.
    blob.offset = companionSize_;
    blob.length = size;
    Append(data, size);
    return blob;
}

TManifestBlob TManifestRecorder::KeepRange(TStream& archive, int64_t start, int64_t length) {
    if (length <= int64_t(kInlineLimit)) {
        const std::string bytes = ReadAt(archive, start, length);
        return Keep(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    TManifestBlob blob;
    blob.external = true;
    blob.offset = companionSize_;
    blob.length = uint64_t(length);
    archive.SetPosition(start);
    // Lengths up to 64 have returned above, so the piece is never empty. A range of 150000 bytes
    // passes as 65536, 65536 and 18928.
    std::vector<uint8_t> piece(static_cast<size_t>(std::min(length, kPiece)));
    for (int64_t left = length; left > 0;) {
        const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(piece.size()));
        archive.ReadBuffer(piece.data(), n);
        Append(piece.data(), static_cast<size_t>(n));
        left -= n;
    }
    return blob;
}

void TManifestRecorder::MemberWritten(const TMemberWritten& written) {
    TRecord record;
    TManifestMember& m = record.member;
    m.name = written.name;
    m.length = written.length;
    record.entryStart = written.entryStart;
    record.dataStart = written.dataStart;
    record.outputPath = written.outputPath;
    if (written.payload && written.picture) {
        m.kind = TMemberKind::Image;
        const uint8_t* payload = written.payload->Memory();
        const size_t payloadSize = static_cast<size_t>(written.payload->Size());
        const uint8_t* picture = written.picture->Memory();
        const size_t pictureSize = static_cast<size_t>(written.picture->Size());
        // The run has inflated past the lead-in, so its 4 bytes are there.
        inflated_.resize(4 + pictureSize);
        // The picture lacks the stream's first 4 bytes, so they are inflated again and put before
        // it: the settings search needs the stream's full content.
        if (!InflatePrefix(payload, payloadSize, inflated_.data(), 4)) throw EZlibError("error");
        m.leadIn.assign(reinterpret_cast<const char*>(inflated_.data()), 4);
        if (pictureSize) std::memcpy(inflated_.data() + 4, picture, pictureSize);
        m.pictureSize = pictureSize;
        m.pictureCrc = Crc32(picture, pictureSize);
        size_t streamEnd = 0;
        m.deflated = FindDeflateSettings(inflated_.data(), inflated_.size(), payload, payloadSize, m.settings, streamEnd);
        // With settings found, the stream can be made again from the picture, and only the bytes
        // after streamEnd are kept.
        if (m.deflated) {
            m.tail = Keep(payload + streamEnd, payloadSize - streamEnd);
        } else {
            m.payload = Keep(payload, payloadSize);
        }
    }
    records_.push_back(std::move(record));
}

void TManifestRecorder::Finish(const std::string& archivePath, const std::string& outputFolder) {
    // A member whose output file a later member wrote again cannot be rebuilt from the files:
    // its data is kept whole.
    std::set<TFileIdentity> later;
    // Walks backwards, so an insert fails only where a later record holds the same file: if
    // records 1 and 3 wrote one file, 3 goes in first and 1 becomes Kept. Identities catch two
    // paths that name one file.
    for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
        TFileIdentity identity;
        if (!GetFileIdentity(it->outputPath, identity)) throw EFOpenError(CannotOpenFileMessage(it->outputPath));
        if (!later.insert(identity).second) it->member.kind = TMemberKind::Kept;
    }

    TManifest manifest;
    {
        TFileStream archive(archivePath, TFileMode::fmOpenRead);
        const int64_t size = archive.Size();
        manifest.archiveSize = uint64_t(size);
        int64_t end = std::min<int64_t>(4, size);
        manifest.preamble = ReadAt(archive, 0, end);
        for (TRecord& r : records_) {
            TManifestMember& m = r.member;
            // The header windows the reader passed over before this entry.
            m.gap = KeepRange(archive, end, r.entryStart - end);
            if (m.kind == TMemberKind::Kept) {
                m.data = KeepRange(archive, r.dataStart, m.length);
            } else if (m.kind == TMemberKind::Image) {
                const std::string header = ReadAt(archive, r.dataStart, 9);
                m.header = header.substr(0, 5);
                // Little-endian: bytes 10 27 00 00 give 0x2710, which is 10000. Going through
                // uint8_t keeps a byte of 0x80 or more from being sign-extended.
                m.statedSize = uint32_t(uint8_t(header[5])) | uint32_t(uint8_t(header[6])) << 8 |
                               uint32_t(uint8_t(header[7])) << 16 | uint32_t(uint8_t(header[8])) << 24;
            }
            // The next gap starts here: data at 120 of length 30 moves end to 150, and an entry at
            // 150 then has an empty gap.
            end = r.dataStart + m.length;
            manifest.members.push_back(m);
        }
        manifest.trailer = KeepRange(archive, end, size - end);
    }
    const std::string fullArchive = ExpandFileName(archivePath);
    const std::string fullFolder = IncludeTrailingPathDelimiter(ExpandFileName(outputFolder));
    if (IsPathInside(fullArchive, fullFolder) && fullArchive.size() > fullFolder.size()) {
        manifest.archiveInTree = fullArchive.substr(fullFolder.size());
    }
    // Read after the trailer, the last range that can make the companion grow.
    manifest.companionSize = companionSize_;
    manifest.companionCrc = companionCrc_;

    const std::string text = FormatManifest(manifest);
    const std::string manifestTemporary = UnusedTemporaryPath(manifestPath_);
    try {
        {
            TFileStream out(manifestTemporary, TFileMode::fmCreate);
            out.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
        }
        // The companion takes its place first, so the new manifest does not appear before the
        // bytes it refers to. If this rename fails, companionTemporary_ stays set and Discard
        // removes the file.
        if (companion_) {
            companion_.reset();
            RenameReplacing(companionTemporary_, CompanionFileName(manifestPath_));
            companionTemporary_.clear();
        }
        RenameReplacing(manifestTemporary, manifestPath_);
    } catch (...) {
        DeleteFileAt(manifestTemporary);
        throw;
    }
}
