#include "extract/ImageMember.h"

#include <algorithm>

#include "extract/MemberCopier.h"
#include "extract/PaqReader.h"
#include "inflate/GZipFuncs.h"

uint32_t ImageStatedSize(const unsigned char (&header)[kImageHeaderSize]) {
    return uint32_t(header[5]) | uint32_t(header[6]) << 8 | uint32_t(header[7]) << 16 | uint32_t(header[8]) << 24;
}

void HandleImageMember(TMemberCopier& copier, const std::string& storedName, uint32_t length,
                       const std::string& outputPath, TImageState& state, TStream* target) {
    if (!state.payload) {
        state.payload = std::make_unique<TMemoryStream>();
        state.image = std::make_unique<TMemoryStream>();
    } else {
        state.payload->Clear();
        state.image->Clear();
    }

    // The image header: 5 ignored bytes, then the inflated size (lead-in included).
    unsigned char header[kImageHeaderSize] = {};
    const int64_t got = copier.ReadRaw(header, kImageHeaderSize);
    // The member is known to be in the archive: bytes that do not come mean it shrank.
    if (got < std::min<int64_t>(kImageHeaderSize, length)) ThrowArchiveChanged();
    const int32_t inflatedSize = static_cast<int32_t>(ImageStatedSize(header));

    // The payload is known to be in the archive, so its room is made once, exactly.
    state.payload->Reserve(std::max<int64_t>(0, int64_t(length) - kImageHeaderSize));
    copier.Copy(storedName, length, kImageHeaderSize, *state.payload);
    state.payload->SetPosition(0);

    DecompressStream(*state.payload, inflatedSize, *state.image);

    TMemoryStream& picture = *state.image;
    if (target) {
        target->WriteBuffer(picture.Memory(), picture.Size());
    } else {
        WriteOutputFile(outputPath, [&](TStream& file) { file.WriteBuffer(picture.Memory(), picture.Size()); });
    }
    ++state.converted;
}
