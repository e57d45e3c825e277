#include "extract/MemberCopier.h"

#include <algorithm>

#include "paq/PaqReader.h"
#include "platform/FileSystem.h"
#include "platform/StatusSink.h"
#include "platform/StopRequest.h"
#include "platform/Streams.h"

TMemberCopier::TMemberCopier(const TFileStream& archive, int64_t archiveSize, const TStopFlag* stop,
                             TStatusSink* progress)
    : archive_(archive), archiveSize_(archiveSize), stop_(stop), progress_(progress), buffer_(kBufferSize) {}

void TMemberCopier::Copy(const std::string& storedName, int64_t dataStart, uint32_t length, TStream& destination) {
    const int64_t end = length;
    int64_t copied = 0;
    // From file to file the kernel moves what it can, in steps that keep the progress going;
    // the loop below moves whatever is left and meets any failure the ordinary way. Where the
    // kernel cannot copy at all, the rest of the run does not ask it again.
    auto* outputFile = dynamic_cast<TFileStream*>(&destination);
    if (kernelCopy_ && outputFile) {
        while (copied < end) {
            ThrowIfStopRequested(stop_);
            const int64_t step = std::min(kKernelStep, end - copied);
            const int64_t moved = outputFile->CopyRangeAt(archive_, dataStart + copied, step);
            copied += moved;
            if (moved > 0 && progress_) progress_->Progress(dataStart + copied, archiveSize_);
            if (moved < step) {
                if (moved == 0) kernelCopy_ = false;
                break;
            }
        }
    }
    CopyRest(storedName, dataStart, end, copied, &destination, nullptr);
}

void TMemberCopier::CopySeen(const std::string& storedName, int64_t dataStart, uint32_t length, TStream* destination,
                             const TChunkSeen& seen) {
    CopyRest(storedName, dataStart, length, 0, destination, &seen);
}

// Moves the bytes from copied to end through the buffer.
void TMemberCopier::CopyRest(const std::string& storedName, int64_t dataStart, int64_t end, int64_t copied,
                             TStream* destination, const TChunkSeen* seen) {
    while (copied < end) {
        ThrowIfStopRequested(stop_);
        const int64_t count = std::min(kBufferSize, end - copied);
        if (archive_.ReadAt(buffer_.data(), count, dataStart + copied) != count) {
            // Bytes within the size taken at the start that do not come: the archive shrank.
            if (dataStart + end <= archiveSize_) ThrowArchiveChanged();
            ThrowArchiveEndsInside(storedName);
        }
        if (seen) {
            (*seen)(dataStart + copied, reinterpret_cast<const uint8_t*>(buffer_.data()), static_cast<size_t>(count));
        }
        copied += count;
        if (!destination) continue;
        destination->WriteBuffer(buffer_.data(), count);
        if (progress_) progress_->Progress(dataStart + copied, archiveSize_);
    }
}

void WriteOutputFile(const std::string& outputPath, const std::function<void(TStream&)>& fill, TFileMode mode) {
    bool created = false;
    try {
        TFileStream file(outputPath, mode);
        created = true;
        fill(file);
    } catch (...) {
        // The file is closed by now; a member that failed leaves no partial file.
        if (created) DeleteFileAt(outputPath);
        throw;
    }
}
