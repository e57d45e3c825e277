// Writes the paq layout: a 4-byte preamble, then entries of a stored name, a 0 byte, a 32-bit
// little-endian entry length and the member data. Refuses to let the archive reach 2 GiB: the
// format's readers keep positions in signed 32-bit values.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Errors.h"

class TStream;

// An archive that would not fit the format (too large, a name it cannot hold).
RAV_ERROR_KIND(EPackError, Exception);

class TPaqWriter {
public:
    static constexpr int64_t kMaxArchiveSize = (int64_t(1) << 31) - 1;
    static constexpr size_t kMaxNameLength = 31;

    explicit TPaqWriter(TStream& output) : output_(output) {}

    // Bytes written as they are: the preamble, and bytes a reader passes over.
    void WriteRaw(const void* data, int64_t size, const std::string& forName);
    // The entry header of a member with length bytes of data; refuses a member that would
    // take the archive to 2 GiB before anything of it is written.
    void WriteEntryHeader(const std::string& storedName, uint64_t length);
    // Member data, after its header.
    void WriteData(const void* data, int64_t size);
    // Bytes the caller is about to put in the output itself, past this writer (a copy made
    // inside the system): counted as WriteRaw counts its own, and refused, before a byte of
    // them is written, when they would take the archive to 2 GiB.
    void CountRaw(int64_t size, const std::string& forName);

    int64_t Size() const { return size_; }

private:
    void Reserve(uint64_t bytes, const std::string& forName);

    TStream& output_;
    int64_t size_ = 0;
};
