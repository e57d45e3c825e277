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
    unsigned char preamble[kPreambleSize];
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

namespace {

struct TSignature {
    const char* bytes;
    size_t size;
    const char* what;
};

const TSignature kSignatures[] = {
    {"PK\x03\x04", 4, "a zip archive"},
    {"PK\x05\x06", 4, "a zip archive"},  // an empty one
    {"PK\x07\x08", 4, "a zip archive"},  // a spanned one
    {"7z\xBC\xAF\x27\x1C", 6, "a 7z archive"},
    {"Rar!\x1A\x07", 6, "a rar archive"},
    {"\x1F\x8B", 2, "a gzip file"},
    {"\xFF\xD8\xFF", 3, "a JPEG picture"},
    {"\x89PNG\r\n\x1A\n", 8, "a PNG picture"},
};

// A stored name that a file written by the game could have: not empty, no control character,
// none of the characters Windows refuses in a name.
bool PlausibleName(const std::string& name) {
    if (name.empty()) return false;
    for (const unsigned char c : name) {
        if (c < 0x20 || std::strchr("<>\"|?*", c)) return false;
    }
    return true;
}

// Whether the bytes after the preamble read as paq entries, every one whole and plausibly named.
bool EntriesHold(TStream& archive) {
    TPaqReader reader(archive);
    reader.ReadPreamble();
    TEntryHeader header;
    try {
        while (!reader.AtEnd()) {
            if (!reader.ReadEntryHeader(header) || !PlausibleName(header.name)) return false;
            const int64_t dataStart = archive.Position();
            if (int64_t(header.length) > reader.Size() - dataStart) return false;
            archive.SetPosition(dataStart + header.length);
        }
    } catch (const EReadError&) {  // the archive ends inside an entry length
        return false;
    }
    return true;
}

}  // namespace

void RefuseOtherFormats(TStream& archive) {
    unsigned char start[8] = {};
    archive.SetPosition(0);
    const int64_t got = archive.Read(start, sizeof start);
    for (const TSignature& s : kSignatures) {
        if (got < int64_t(s.size) || std::memcmp(start, s.bytes, s.size) != 0) continue;
        const bool refused = s.size > size_t{TPaqReader::kPreambleSize} || !EntriesHold(archive);
        archive.SetPosition(0);
        if (refused) throw ENotPaqArchive(std::string("Not a paq archive: it looks like ") + s.what);
        return;
    }
    archive.SetPosition(0);
}
