// Records, during an extraction run, everything a packer needs to rebuild the archive byte
// for byte from the unpacked files, and writes it as a manifest (and, for bytes the files
// cannot give back, a companion file) once the run has succeeded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extract/RunObserver.h"
#include "manifest/Manifest.h"

class TFileStream;
class TStream;

class TManifestRecorder final : public TRunObserver {
public:
    // Inline bytes up to this many stay in the manifest's text; longer runs go to the companion.
    static constexpr size_t kInlineLimit = 64;

    explicit TManifestRecorder(std::string manifestPath);
    // Removes the temporary files of a run that did not get to Finish.
    ~TManifestRecorder() override;
    TManifestRecorder(const TManifestRecorder&) = delete;
    TManifestRecorder& operator=(const TManifestRecorder&) = delete;

    void MemberWritten(const TMemberWritten& member) override;

    // After a run over archivePath that succeeded: reads the bytes the run passed over,
    // finds the members whose files later members replaced, and writes the companion file
    // (when there is anything to keep) and the manifest, each whole or not at all.
    // outputFolder is where the run wrote: when the archive lies under it, the manifest says
    // where, so that packing the folder again leaves the original archive out.
    void Finish(const std::string& archivePath, const std::string& outputFolder);

private:
    struct TRecord {
        TManifestMember member;
        int64_t entryStart = 0;
        int64_t dataStart = 0;
        std::string outputPath;
    };

    TManifestBlob Keep(const uint8_t* data, size_t size);
    TManifestBlob KeepRange(TStream& archive, int64_t start, int64_t length);
    void Append(const uint8_t* data, size_t size);
    void Discard();

    std::string manifestPath_;
    std::string companionTemporary_;
    std::unique_ptr<TFileStream> companion_;
    uint64_t companionSize_ = 0;
    uint32_t companionCrc_ = 0;
    std::vector<TRecord> records_;
    std::vector<uint8_t> inflated_;
};
