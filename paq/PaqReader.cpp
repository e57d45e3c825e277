#include "paq/PaqReader.h"

#include <algorithm>
#include <cstring>

#include "paq/LittleEndian.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Streams.h"

void ThrowArchiveEndsInside(const std::string& storedName) {
    throw EReadError("The archive ends inside member \"" + DisplayName(storedName) + "\"");
}

void ThrowArchiveChanged() { throw EReadError("The archive changed while it was being read"); }

TPaqReader::TPaqReader(TStream& archive) : archive_(archive), size_(archive.Size()) {}

void TPaqReader::ReadPreamble() {
    unsigned char preamble[4];
    archive_.SetPosition(0);
    archive_.Read(preamble, sizeof preamble);
}

bool TPaqReader::AtEnd() { return archive_.Position() >= size_; }

bool TPaqReader::ReadEntryHeader(TEntryHeader& header) {
    unsigned char window[kWindow];
    const int64_t start = archive_.Position();
    const int64_t got = archive_.Read(window, kWindow);
    // Only a walk that has not reached the size reads a window, so at least one byte is due.
    if (got < std::min<int64_t>(kWindow, size_ - start)) ThrowArchiveChanged();
    const void* zero = got > 0 ? std::memchr(window, 0, static_cast<size_t>(got)) : nullptr;
    if (!zero) return false;  // no terminator: the next window starts where this one ended

    const int64_t k = static_cast<const unsigned char*>(zero) - window;
    header.name.assign(reinterpret_cast<const char*>(window), static_cast<size_t>(k));
    if (k + 5 <= got) {
        // The entry length arrived with the window: step back to the member data.
        header.length = Le32At(window + k + 1);
        archive_.SetPosition(start + k + 5);
        return true;
    }
    unsigned char length[4];
    archive_.SetPosition(start + k + 1);
    if (archive_.Read(length, 4) != 4) {
        // The window was whole, yet the length bytes its size promised do not come.
        if (start + k + 5 <= size_) ThrowArchiveChanged();
        ThrowArchiveEndsInside(header.name);
    }
    header.length = Le32At(length);
    return true;
}
