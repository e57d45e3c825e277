// Image members: a 9-byte image header (5 ignored bytes, the inflated size), then a zlib
// stream whose first 4 inflated bytes (the lead-in) are dropped; the rest is the picture.
#pragma once

#include <cstdint>
#include <string>

// The image header: 5 ignored bytes, then the inflated size (lead-in included).
constexpr int64_t kImageHeaderSize = 9;
constexpr int64_t kImageIgnoredSize = 5;
// The bytes of the lead-in, which the inflated size counts and the picture does not hold.
constexpr int64_t kLeadInSize = 4;

// The inflated size in the image header that begins at header, as the unsigned 32-bit value
// stored.
uint32_t ImageStatedSize(const unsigned char* header);

// An image header of the 5 ignored bytes given and the inflated size.
std::string ImageHeaderBytes(const std::string& ignored, uint32_t statedSize);
