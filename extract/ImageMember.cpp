#include "extract/ImageMember.h"

#include <algorithm>

#include "extract/MemberCopier.h"
#include "paq/PaqReader.h"

int32_t ReadImageMember(TMemberCopier& copier, const std::string& storedName, uint32_t length,
                        TMemoryStream& payload) {
    payload.Rewind();
    // The image header: 5 ignored bytes, then the inflated size (lead-in included).
    unsigned char header[kImageHeaderSize] = {};
    const int64_t got = copier.ReadRaw(header, kImageHeaderSize);
    // The member is known to be in the archive: bytes that do not come mean it shrank.
    if (got < std::min<int64_t>(kImageHeaderSize, length)) ThrowArchiveChanged();

    // The payload is known to be in the archive, so its room is made at once.
    payload.Reserve(std::max<int64_t>(0, int64_t(length) - kImageHeaderSize));
    copier.Copy(storedName, length, kImageHeaderSize, payload);
    payload.SetPosition(0);
    return static_cast<int32_t>(ImageStatedSize(header));
}

void SavePicture(TMemoryStream& picture, const std::string& outputPath) {
    WriteOutputFile(outputPath, [&](TStream& file) { file.WriteBuffer(picture.Memory(), picture.Size()); });
}
