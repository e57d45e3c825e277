// What a pack with a manifest takes from it: the manifest itself, the bytes its companion file
// holds, and, with the original archive at hand, the original's member data. A pack against
// an original archive without a manifest takes the same from the archive alone: its walk
// gives the members, and the archive itself stands in for the companion file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "manifest/Manifest.h"
#include "platform/StopRequest.h"

class TFileStream;
class TPaqWriter;

class TManifestSource {
public:
    // Reads and checks the manifest at path (its full name) and its companion file.
    TManifestSource(const std::string& path, const TStopFlag* stop);
    // The members of the original archive (as the user named it), found by walking it: no
    // checksums, so each member's file is compared with the member's bytes (see FromArchive).
    static std::unique_ptr<TManifestSource> OfArchive(const std::string& given, const TStopFlag* stop);
    ~TManifestSource();
    TManifestSource(const TManifestSource&) = delete;
    TManifestSource& operator=(const TManifestSource&) = delete;

    const TManifest& Manifest() const { return *manifest_; }
    const std::string& Path() const { return path_; }

    // The archive the manifest was made from (as the user named it): its size and preamble
    // must be the recorded ones; each member copied from it is checked as it is copied.
    void OpenOriginal(const std::string& given);
    const TFileStream* Original() const { return original_.get(); }
    const std::string& OriginalName() const { return originalName_; }
    // Where the data of the manifest's member i lies in the original archive.
    uint64_t OriginalData(size_t i) const { return originalOffsets_[i]; }
    // Made by OfArchive: the manifest holds no checksums and no times. A plain member is
    // unchanged when its file holds the member's bytes, a picture when it holds what the
    // member's stream inflates to.
    bool FromArchive() const { return fromArchive_; }
    // With FromArchive: member i names no file the unpack writes (a name it refuses, or an
    // image member without a whole image header); it is copied from the original as it is.
    bool NoFile(size_t i) const { return fromArchive_ && noFile_[i]; }

    // Lets go of the files it holds open, the original archive and the companion file, once
    // nothing more is read from them: a pack renames its archive over the original then.
    void CloseFiles();

    // Hands a blob's bytes over in pieces: from the manifest's text or a range of the companion.
    void ForEachPieceOf(const TManifestBlob& blob, const std::function<void(const void*, int64_t)>& piece);
    // Writes a blob: raw (bytes a reader passes over) or as member data.
    void WriteBlob(const TManifestBlob& blob, TPaqWriter& writer, const std::string& forName, bool raw);
    uint32_t BlobCrc(const TManifestBlob& blob);

    // Whether the stream made with the manifest's settings, with its header and tail, is the
    // member's original data: its length, and its checksum where the manifest holds one.
    bool Remade(const TManifestMember& r, const std::string& header, uint32_t streamCrc, uint64_t streamSize);

    // Copies an unchanged member's data (at offset in the original archive) to writer,
    // checking it as it goes against the manifest's checksum, where it holds one. The
    // original is read at explicit offsets only, so picture workers read it too.
    void CopyFromOriginal(const TManifestMember& r, uint64_t offset, TPaqWriter& writer);

    // "Could not read all of ORIGINAL: it changed or failed while it was packed" as an error.
    [[noreturn]] static void ThrowOriginalChanged(const std::string& original);
    [[noreturn]] static void ThrowOriginalDiffers(const std::string& original, const std::string& manifestPath,
                                                  const TManifestMember& r);

private:
    explicit TManifestSource(const TStopFlag* stop) : stop_(stop) {}
    const uint8_t* OriginalBytes(uint64_t offset, uint32_t length);

    std::string path_;
    const TStopFlag* stop_;
    std::unique_ptr<TManifest> manifest_;
    std::unique_ptr<TFileStream> companion_;
    std::unique_ptr<TFileStream> original_;
    std::string originalName_;
    std::vector<uint64_t> originalOffsets_;
    std::vector<uint8_t> buffer_;
    std::vector<uint8_t> window_;  // bytes of the original archive from windowStart_
    uint64_t windowStart_ = 0;
    bool fromArchive_ = false;
    std::vector<bool> noFile_;
};
