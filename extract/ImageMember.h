// Image members: their pictures, inflated, are saved as JPEG files.
#pragma once

#include <string>

#include "paq/PictureAt.h"
#include "platform/Streams.h"

// Creates outputPath and writes the picture into it whole (no partial file stays on failure).
void SavePicture(TMemoryStream& picture, const std::string& outputPath);
