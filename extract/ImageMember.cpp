#include "extract/ImageMember.h"

#include <algorithm>

#include "extract/MemberCopier.h"
#include "extract/PaqReader.h"
#include "inflate/GZipFuncs.h"

uint32_t ImageStatedSize(const unsigned char (&header)[kImageHeaderSize]) {
    return uint32_t(header[5]) | uint32_t(header[6]) << 8 | uint32_t(header[7]) << 16 | uint32_t(header[8]) << 24;
}

void ReadImageMember(TMemberCopier& copier, const std::string& storedName, uint32_t length, TImageState& state) {
    for (std::unique_ptr<TMemoryStream>* stream : {&state.payload, &state.image}) {
        if (!*stream) {
            *stream = std::make_unique<TMemoryStream>();
        } else if ((*stream)->Capacity() > kKeptStorage) {
            (*stream)->Clear();
        } else {
            (*stream)->Rewind();
        }
    }

    // The image header: 5 ignored bytes, then the inflated size (lead-in included).
    unsigned char header[kImageHeaderSize] = {};
    const int64_t got = copier.ReadRaw(header, kImageHeaderSize);
    // The member is known to be in the archive: bytes that do not come mean it shrank.
    if (got < std::min<int64_t>(kImageHeaderSize, length)) ThrowArchiveChanged();
    state.statedSize = static_cast<int32_t>(ImageStatedSize(header));

    // The payload is known to be in the archive, so its room is made at once.
    state.payload->Reserve(std::max<int64_t>(0, int64_t(length) - kImageHeaderSize));
    copier.Copy(storedName, length, kImageHeaderSize, *state.payload);
    state.payload->SetPosition(0);
}

void InflateImageMember(TMemberCopier& copier, const std::string& storedName, uint32_t length, TImageState& state) {
    ReadImageMember(copier, storedName, length, state);
    DecompressStream(*state.payload, state.statedSize, *state.image);
}

void SavePicture(TMemoryStream& picture, const std::string& outputPath) {
    WriteOutputFile(outputPath, [&](TStream& file) { file.WriteBuffer(picture.Memory(), picture.Size()); });
}

void HandleImageMember(TMemberCopier& copier, const std::string& storedName, uint32_t length,
                       const std::string& outputPath, TImageState& state, TStream* target) {
    InflateImageMember(copier, storedName, length, state);
    TMemoryStream& picture = *state.image;
    if (target) {
        target->WriteBuffer(picture.Memory(), picture.Size());
    } else {
        SavePicture(picture, outputPath);
    }
    ++state.converted;
}
