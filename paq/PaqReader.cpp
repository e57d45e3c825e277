#include "paq/PaqReader.h"

#include <algorithm>
#include <cstring>

#include "paq/EntryWalk.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Streams.h"

void ThrowArchiveEndsInside(const std::string& storedName) {
    throw EReadError("The archive ends inside member \"" + DisplayName(storedName) + "\"");
}

void ThrowArchiveChanged() { throw EReadError("The archive changed while it was being read"); }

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
    TEntryWalk walk(archive);
    TPaqEntry entry;
    try {
        for (int64_t at = TEntryWalk::kPreambleSize; at < walk.Size(); at = entry.DataEnd()) {
            if (!walk.EntryAt(at, entry) || !PlausibleName(entry.name) || !entry.whole) return false;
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
        const bool refused = s.size > size_t{TEntryWalk::kPreambleSize} || !EntriesHold(archive);
        archive.SetPosition(0);
        if (refused) throw ENotPaqArchive(std::string("Not a paq archive: it looks like ") + s.what);
        return;
    }
    archive.SetPosition(0);
}
