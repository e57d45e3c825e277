#include "extract/MemberCopier.h"

#include <algorithm>

#include "extract/PaqReader.h"
#include "extract/StatusSink.h"
#include "platform/FileSystem.h"
#include "platform/Streams.h"

TMemberCopier::TMemberCopier(TStream& archive, int64_t archiveSize, TStatusSink& status)
    : archive_(archive), archiveSize_(archiveSize), status_(status), buffer_(kBufferSize) {}

int64_t TMemberCopier::ReadRaw(void* buffer, int64_t count) { return archive_.Read(buffer, count); }

int64_t TMemberCopier::Remaining() { return archiveSize_ - archive_.Position(); }

void TMemberCopier::Copy(const std::string& storedName, uint32_t length, int64_t copied, TStream& destination) {
    const int64_t end = length;
    const int64_t dataStart = archive_.Position() - copied;
    do {
        const int64_t count = std::min(kBufferSize, end - copied);
        if (count > 0) {
            if (archive_.Read(buffer_.data(), count) != count) {
                // Bytes within the size taken at the start that do not come: the archive shrank.
                if (dataStart + end <= archiveSize_) ThrowArchiveChanged();
                ThrowArchiveEndsInside(storedName);
            }
            destination.WriteBuffer(buffer_.data(), count);
        }
        copied += count;
        status_.Progress(dataStart + copied, archiveSize_);
    } while (copied < end);
}

void WriteOutputFile(const std::string& outputPath, const std::function<void(TStream&)>& fill) {
    bool created = false;
    try {
        TFileStream file(outputPath, TFileMode::fmCreate);
        created = true;
        fill(file);
    } catch (...) {
        // The file is closed by now; a member that failed leaves no partial file.
        if (created) DeleteFileAt(outputPath);
        throw;
    }
}
