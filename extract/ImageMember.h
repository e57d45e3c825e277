// Image members: a 9-byte image header (5 ignored bytes, the inflated size), then a zlib
// stream whose first 4 inflated bytes are dropped; the rest is the picture, saved as JPEG.
#pragma once

#include <cstdint>
#include <string>

#include "paq/ImageHeader.h"
#include "platform/Streams.h"

class TMemberCopier;


// Reads the member's data (the archive standing at its first byte, length bytes of it known
// to be in the archive): its zlib stream goes into payload, which is emptied first and left
// at its start. Returns the stated size (the image header's value as a signed 32-bit number).
int32_t ReadImageMember(TMemberCopier& copier, const std::string& storedName, uint32_t length,
                        TMemoryStream& payload);

// Creates outputPath and writes the picture into it whole (no partial file stays on failure).
void SavePicture(TMemoryStream& picture, const std::string& outputPath);
