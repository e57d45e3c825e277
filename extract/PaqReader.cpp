#include "extract/PaqReader.h"

#include <algorithm>
#include <cstring>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Streams.h"

namespace {
uint32_t Le32At(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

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

bool IsImageMember(const std::string& storedName) {
    // The extension runs from the last dot to the end, unless a folder end follows that dot.
    size_t dot = std::string::npos;
    for (size_t i = 0; i < storedName.size(); ++i) {
        const char c = storedName[i];
        if (IsLeadByte(static_cast<unsigned char>(c)) && i + 1 < storedName.size()) {
            ++i;
        } else if (c == '.') {
            dot = i;
        } else if (c == '\\' || c == ':') {  // a folder end follows the dot
            dot = std::string::npos;
        }
    }
    if (dot == std::string::npos || storedName.size() - dot != 4) return false;
    static const char kExt[] = ".jaz";
    for (size_t i = 0; i < 4; ++i) {
        char c = storedName[dot + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kExt[i]) return false;
    }
    return true;
}

bool HasParentElement(const std::string& storedName) {
    size_t start = 0;
    for (size_t i = 0; i <= storedName.size(); ++i) {
        if (i == storedName.size() || storedName[i] == '\\' || storedName[i] == '/') {
            if (i - start == 2 && storedName[start] == '.' && storedName[start + 1] == '.') return true;
            start = i + 1;
        }
    }
    return false;
}
