// Plain, independent readings of the archive layout and of zlib streams, written straight from
// the format's rules. The fuzz targets hold the tool's results against them: they are meant to
// be obviously right rather than fast, and share no code with the tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct RefEntry {
    std::string name;      // stored name, bytes as stored
    uint32_t length = 0;   // entry length
    size_t dataStart = 0;  // offset of the member data in the archive
    bool image = false;    // the name's extension is ".jaz", whatever the case of its letters
};

struct RefWalk {
    enum class Cut { kNone, kInLength, kInData };
    std::vector<RefEntry> entries;  // every complete entry, in archive order
    Cut cut = Cut::kNone;           // where the archive ends inside an entry, if it does
    std::string cutName;            // the stored name of that entry
    bool passedOver = false;        // some header window without a 0 byte was passed over
};

// Walks an archive: 4 preamble bytes, then entries found through 32-byte header windows; a
// window without a 0 byte is passed over. Stops at the first entry that the archive cannot
// hold whole.
RefWalk ReferenceWalk(const uint8_t* data, size_t size);

// The file format that an archive plainly is instead ("a zip archive", "a gzip file", ...), or
// "" when none: its first bytes are another format's signature, and either that signature is
// longer than the 4 preamble bytes (its rest would be the first stored name) or the walk does
// not read as archive entries (a window passed over, a cut, or a stored name no file could
// have: empty, a control character or one of <>"|?*).
std::string ReferenceOtherFormat(const uint8_t* data, size_t size, const RefWalk& walk);

struct RefInflate {
    std::string out;      // the inflated bytes, at most `want` of them
    bool ended = false;   // the stream ended (its check value verified) before `want` bytes
    bool failed = false;  // zlib reported an error, or ran out of input, while inflating
    bool whole = false;   // the whole stream inflates, to its end, with its check value verified
};

// Inflates the zlib stream in data[0, size), all of it handed to zlib at once, until `want`
// bytes are out, the stream ends or zlib fails; then goes on to the stream's end (dropping
// what it inflates) to tell whether the stream is whole.
RefInflate ReferenceInflate(const uint8_t* data, size_t size, uint64_t want);

// The one known difference between the two inflaters the tool uses: libdeflate, which takes a
// stream whole when it inflates to exactly the size stated, also decodes the two length codes
// that fixed-code blocks reserve (symbols 286 and 287), where zlib calls the stream damaged.
// True when libdeflate alone takes data[0, size) whole, to exactly `want` bytes with its check
// value verified, and gives `out` after the 4-byte lead-in.
bool LibdeflateTakesWhole(const uint8_t* data, size_t size, uint64_t want, const std::string& out);

// Little-endian 32-bit value at p.
uint32_t RefLe32(const uint8_t* p);
