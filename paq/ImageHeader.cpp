/*
 * Reads the stated size from bytes 5 to 8 of a header, and builds one.
 */
#include "paq/ImageHeader.h"

#include "paq/LittleEndian.h"

uint32_t ImageStatedSize(const unsigned char* header) { return Le32At(header + kImageIgnoredSize); }

std::string ImageHeaderBytes(const std::string& ignored, uint32_t statedSize) {
    return ignored + Le32Bytes(statedSize);
}
