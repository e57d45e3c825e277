// A picture read at its place in an archive: its zlib stream as a stream over the archive's
// range, inflated in pieces, without holding the whole of it.
#pragma once

#include <cstdint>

#include "platform/StatusSink.h"
#include "platform/Streams.h"
#include "platform/StopRequest.h"

// A range of an archive as a read-only stream, read at explicit offsets (the archive's
// position stays). Positions are archive offsets; it moves only inside the range. Bytes the
// archive no longer delivers raise "changed".
class TArchiveRange final : public TStream {
public:
    TArchiveRange(const TFileStream& archive, int64_t start, int64_t end);
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return end_; }

private:
    const TFileStream& archive_;
    int64_t start_, end_, at_;
};

// Whether an image member of that length and stated size is too large to be inflated in
// memory: its stream (the member less its header) or its stated size is above limit. Such a
// picture is inflated by InflatePictureAt; the others are read and inflated whole.
bool IsLargePicture(uint32_t length, int32_t statedSize, int64_t limit);

// Inflates the picture of an image member that lies whole in an archive able to ReadAt (data
// at dataStart, length bytes, the header's stated size already read) into destination, in
// pieces, reading the archive at explicit offsets only: the archive's position stays. Checks
// and fails as the whole route does; bytes the archive no longer delivers raise
// "changed". Reports the archive offset reached to progress (may be null) as it goes; stop is
// looked at between pieces.
void InflatePictureAt(const TFileStream& archive, int64_t archiveSize, int64_t dataStart, uint32_t length,
                      int32_t statedSize, TStream& destination, const TStopFlag* stop, TStatusSink* progress);
