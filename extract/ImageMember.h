// Image members: a 9-byte image header (5 ignored bytes, the inflated size), then a zlib
// stream whose first 4 inflated bytes are dropped; the rest is the picture, saved as JPEG.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "paq/ImageHeader.h"
#include "platform/Streams.h"

class TMemberCopier;
class TStatusSink;

// Reads the member's data (the archive standing at its first byte, length bytes of it known
// to be in the archive): its zlib stream goes into payload, which is emptied first and left
// at its start. Returns the stated size (the image header's value as a signed 32-bit number).
int32_t ReadImageMember(TMemberCopier& copier, const std::string& storedName, uint32_t length,
                        TMemoryStream& payload);

// Creates outputPath and writes the picture into it whole (no partial file stays on failure).
void SavePicture(TMemoryStream& picture, const std::string& outputPath);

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
                      int32_t statedSize, TStream& destination, const std::atomic<int>* stop, TStatusSink* progress);
