/*
 * Appends archive bytes in call order while size_ keeps the running total that Reserve checks
 * against the limit. WriteEntryHeader reserves room for the whole member but counts only the
 * header, so WriteData, which checks nothing itself, must then bring exactly the length announced.
 */
#include "paq/PaqWriter.h"

#include "paq/LittleEndian.h"

#include "platform/FileSystem.h"
#include "platform/Streams.h"

void TPaqWriter::Reserve(uint64_t bytes, const std::string& forName) {
    // Subtracting from the limit avoids a sum that could overflow, and a negative size, cast to
    // unsigned, is huge and so refused.
    if (bytes > uint64_t(kMaxArchiveSize - size_)) {
        throw EPackError("The archive would reach 2 GiB with member \"" + DisplayName(forName) +
                         "\": paq archives must stay below 2 GiB");
    }
}

void TPaqWriter::WriteRaw(const void* data, int64_t size, const std::string& forName) {
    Reserve(uint64_t(size), forName);
    output_.WriteBuffer(data, size);
    size_ += size;
}

void TPaqWriter::CountRaw(int64_t size, const std::string& forName) {
    Reserve(uint64_t(size), forName);
    size_ += size;
}

void TPaqWriter::WriteEntryHeader(const std::string& storedName, uint64_t length) {
    if (storedName.size() > kMaxNameLength) {
        throw EPackError("The stored name \"" + DisplayName(storedName) + "\" is longer than 31 bytes");
    }
    Reserve(storedName.size() + 5 + length, storedName);
    const std::string header = storedName + '\0' + Le32Bytes(static_cast<uint32_t>(length));
    output_.WriteBuffer(header.data(), static_cast<int64_t>(header.size()));
    size_ += static_cast<int64_t>(header.size());
}

void TPaqWriter::WriteData(const void* data, int64_t size) {
    output_.WriteBuffer(data, size);
    size_ += size;
}
