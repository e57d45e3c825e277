// Image members: a 9-byte image header (5 ignored bytes, the inflated size), then a zlib
// stream whose first 4 inflated bytes are dropped; the rest is the picture, saved as JPEG.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Streams.h"

class TMemberCopier;

// The image header: 5 ignored bytes, then the inflated size (lead-in included).
constexpr int64_t kImageHeaderSize = 9;
// The inflated size in an image header, as the unsigned 32-bit value stored.
uint32_t ImageStatedSize(const unsigned char (&header)[kImageHeaderSize]);

constexpr int64_t kKeptStorage = int64_t{64} << 20;

// The run's image state: the payload and picture streams are made at the first image member,
// emptied and reused for each later one, and released with the run. Their storage stays from
// one picture to the next (fresh pages for every picture cost more than the inflating), up to
// kKeptStorage each; a stream that grew past it gives its storage back.
struct TImageState {
    std::unique_ptr<TMemoryStream> payload;
    std::unique_ptr<TMemoryStream> image;
    // A run that finishes one picture on a second thread while it reads the next swaps
    // payload and image with these in between; they keep their storage as the others do.
    std::unique_ptr<TMemoryStream> sparePayload;
    std::unique_ptr<TMemoryStream> spareImage;
    // The inflated size stated by the image header read last.
    int32_t statedSize = 0;
    uint64_t converted = 0;
};

// Reads the member's data (the archive standing at its first byte, length bytes of it
// known to be in the archive): its stated size into state.statedSize, its zlib stream into
// state.payload (positioned at its start). state.image is emptied for the picture.
void ReadImageMember(TMemberCopier& copier, const std::string& storedName, uint32_t length, TImageState& state);

// ReadImageMember, then DecompressStream of the payload into state.image.
void InflateImageMember(TMemberCopier& copier, const std::string& storedName, uint32_t length, TImageState& state);

// InflateImageMember, then saves the picture at outputPath, or writes it to target instead
// when one is given, and counts it.
void HandleImageMember(TMemberCopier& copier, const std::string& storedName, uint32_t length,
                       const std::string& outputPath, TImageState& state, TStream* target = nullptr);

// Creates outputPath and writes the picture into it whole (no partial file stays on failure).
void SavePicture(TMemoryStream& picture, const std::string& outputPath);
