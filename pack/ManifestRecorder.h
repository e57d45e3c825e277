// Records, during an extraction run, everything a packer needs to rebuild the archive byte
// for byte from the unpacked files, and writes it as a manifest (and, for bytes the files
// cannot give back, a companion file) once the run has succeeded.
//
// Finding a picture stream's deflate settings means deflating the picture again, several
// times slower than inflating it: the searches run on worker threads beside the unpack, and
// their results are taken in member order, so the manifest and companion are the same as one
// thread would write.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "paq/MemberObserver.h"
#include "inflate/Deflate.h"
#include "manifest/Manifest.h"

class TFileStream;
class TStream;
class TSettingsSearches;
struct TSettingsSearch;

// The settings search, as FindDeflateSettings (a test gives one of its own).
using TSettingsFinder = bool (*)(const uint8_t* data, size_t size, const uint8_t* stream, size_t streamSize,
                                 TDeflateSettings& settings, size_t& streamEnd, TDeflateWorkspace& workspace,
                                 const TStopFlag* abandon);

struct TSearchOptions {
    // Worker threads; 0: one per core, at most 8.
    unsigned workers = 0;
    // Bytes held by searches not yet taken (each holds a copy of its stream and picture): a
    // member that would pass this waits for earlier ones to finish. A member larger than
    // this on its own is searched alone. Storage of up to a quarter of this is kept besides
    // for later members. 0: 8 MiB a worker (the unpack outruns the searches, so a deeper
    // queue only holds more memory, and touches more of it, for the same speed).
    size_t pendingBytes = 0;
    TSettingsFinder finder = nullptr;  // null: FindDeflateSettings
    // Looked at (may be null) while Finish searches the settings of the pictures too large to
    // hold, which the run streamed: once it is set, Finish ends with EInterrupted.
    const TStopFlag* stop = nullptr;
};

class TManifestRecorder final : public TRunObserver {
public:
    // Inline bytes up to this many stay in the manifest's text; longer runs go to the companion.
    static constexpr size_t kInlineLimit = kManifestInlineLimit;

    explicit TManifestRecorder(std::string manifestPath, TSearchOptions options = {});
    // Stops the searches and removes the temporary files of a run that did not get to Finish.
    ~TManifestRecorder() override;
    TManifestRecorder(const TManifestRecorder&) = delete;
    TManifestRecorder& operator=(const TManifestRecorder&) = delete;

    void MemberWritten(const TMemberWritten& member) override;
    // The data of the members that are no pictures, as the run moves it: their checksums are
    // taken on the way, so that Finish need not read them again.
    bool WantsBytes() const override { return true; }
    void MemberBytes(int64_t offset, const uint8_t* data, size_t size) override;
    // Pictures too large to hold stay out of memory: their checksums are taken as they are
    // written, and their settings searched for in Finish, reading the archive in pieces.
    bool TakesStreamedPictures() const override { return true; }
    void PictureBytes(const uint8_t* data, size_t size) override;

    // After a run over archivePath that succeeded: reads the bytes the run passed over (the
    // preamble, header windows without a terminator, what follows the last entry) and the
    // data of members whose files later members replaced (their data is kept whole), finds the members whose files later members replaced, and writes the companion file
    // (when there is anything to keep) and the manifest, each whole or not at all.
    // outputFolder is where the run wrote: when the archive lies under it, the manifest says
    // where, so that packing the folder again leaves the original archive out.
    // Each member's file is noted with its time, so that a pack can tell it unchanged without
    // reading it while it keeps its size and time.
    // Waits for the searches first; an error a search met is thrown here or by a later
    // MemberWritten, whichever takes that member's result.
    void Finish(const std::string& archivePath, const std::string& outputFolder);

    // The most bytes searches held at once during this recorder's life.
    size_t PeakPendingBytes() const;

private:
    struct TRecord {
        TManifestMember member;
        int64_t entryStart = 0;
        int64_t dataStart = 0;
        std::string outputPath;
        bool passedOver = false;  // the file at outputPath is not the member's (see TMemberWritten)
        bool haveDataCrc = false;
        uint32_t dataCrc = 0;     // of the member's data, taken as the run passed it
        bool streamed = false;    // a picture too large to hold: searched for in Finish
    };

    TManifestBlob Keep(const uint8_t* data, size_t size);
    TManifestBlob KeepRange(TStream& archive, int64_t start, int64_t length);
    void Append(const uint8_t* data, size_t size);
    std::string CompanionWhat() const;
    void Discard();
    void TakeSearchResult(TSettingsSearch& search);
    void SearchStreamed(const TFileStream& archive, TStream& keepFrom, TRecord& record);
    void StampFiles(const std::string& probe);

    std::string manifestPath_;
    std::string companionTemporary_;
    std::unique_ptr<TFileStream> companion_;
    uint64_t companionSize_ = 0;
    uint32_t companionCrc_ = 0;
    std::vector<TRecord> records_;
    TSearchOptions options_;
    std::unique_ptr<TSettingsSearches> searches_;
    TDeflateWorkspace workspace_;  // the run's thread's: for the pictures' lead-ins
    // The member data the run has handed over since the last member: where it began, where
    // it ends, its checksum.
    int64_t seenStart_ = -1;
    int64_t seenEnd_ = -1;
    uint32_t seenCrc_ = 0;
    // The streamed picture the run has handed over since the last member: its size and checksum.
    uint64_t pictureBytes_ = 0;
    uint32_t pictureCrc_ = 0;
};
