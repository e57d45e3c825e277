/*
 * Writes an already inflated picture to its output file in one piece.
 */
#include "extract/ImageMember.h"

#include "extract/MemberCopier.h"

void SavePicture(TMemoryStream& picture, const std::string& outputPath) {
    WriteOutputFile(outputPath, [&](TStream& file) { file.WriteBuffer(picture.Memory(), picture.Size()); });
}
