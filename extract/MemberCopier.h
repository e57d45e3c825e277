// Moves member data from the archive to a destination, by explicit offsets into the archive,
// so that it may work on another thread than the one walking the archive.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Streams.h"
#include "platform/StopRequest.h"

class TStatusSink;

class TMemberCopier {
public:
    static constexpr int64_t kBufferSize = 49152;
    // Bytes the kernel moves per step when it copies between two files.
    static constexpr int64_t kKernelStep = int64_t{8} << 20;

    // archive is open for reading (read at explicit offsets only). stop (may be null) is looked
    // at before every step: once set, Copy raises EInterrupted. Progress goes to progress
    // when one is given.
    TMemberCopier(const TFileStream& archive, int64_t archiveSize, const TStopFlag* stop = nullptr,
                  TStatusSink* progress = nullptr);

    // Moves the length bytes at dataStart, in chunks of at most kBufferSize (from file to file
    // the kernel may move them instead). A chunk that the archive cannot deliver in full raises
    // "archive ends inside" for storedName (or "changed", when the archive's size promised
    // it), and nothing of that chunk is written.
    void Copy(const std::string& storedName, int64_t dataStart, uint32_t length, TStream& destination);

    // What sees each chunk as it is moved: where it lies in the archive, its bytes.
    using TChunkSeen = std::function<void(int64_t offset, const uint8_t* data, size_t size)>;
    // As Copy, but every chunk passes through the buffer, where seen is shown it before it is
    // written (never the kernel's copy). Without a destination the range is only read.
    void CopySeen(const std::string& storedName, int64_t dataStart, uint32_t length, TStream* destination,
                  const TChunkSeen& seen);

private:
    void CopyRest(const std::string& storedName, int64_t dataStart, int64_t end, int64_t copied,
                  TStream* destination, const TChunkSeen* seen);

    const TFileStream& archive_;
    int64_t archiveSize_;
    const TStopFlag* stop_;
    TStatusSink* progress_;
    std::vector<char> buffer_;
    bool kernelCopy_ = true;
};

// Creates outputPath (with mode: fmCreate, or fmCreateNew) and lets fill write it; if
// anything fails after the file was made, the partial file is removed before the error goes on.
void WriteOutputFile(const std::string& outputPath, const std::function<void(TStream&)>& fill,
                     TFileMode mode = TFileMode::fmCreate);
