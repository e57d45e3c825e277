// What a round trip must remember of an archive so that it can be rebuilt byte for byte from
// its unpacked files, and the manifest's text form. Nothing here touches the file system:
// blobs that do not fit the text live in a companion file that the caller reads and writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inflate/Deflate.h"
#include "platform/Errors.h"

// A manifest that cannot be read, or that does not fit its companion or the files at hand.
RAV_ERROR_KIND(EManifestError, Exception);

// The version FormatManifest writes; ParseManifest reads it and every earlier one.
constexpr int kManifestVersion = 2;
// Blobs of up to this many bytes are held in the text; longer ones live in the companion.
constexpr size_t kManifestInlineLimit = 64;

// Bytes kept by the manifest: held in its text, or a range of the companion file.
struct TManifestBlob {
    std::string bytes;      // the bytes, when held in the text
    bool external = false;  // true: companion[offset, offset + length)
    uint64_t offset = 0;
    uint64_t length = 0;

    uint64_t Size() const { return external ? length : bytes.size(); }
};

enum class TMemberKind {
    Plain,  // the member's bytes are the file's bytes
    Image,  // a .jaz member rebuilt from its picture
    Kept,   // the member's data is kept whole: its output file was replaced by a later member
};

struct TManifestMember {
    TMemberKind kind = TMemberKind::Plain;
    std::string name;     // stored name, bytes as stored
    uint32_t length = 0;  // entry length in the original archive
    TManifestBlob gap;    // bytes the reader passed over before this entry (header windows without a 0)
    size_t line = 0;      // the line it was read from (0: not read from text)

    // Plain and image members (version 2 on): CRC-32 of the member's data as stored, its
    // `length` bytes after the entry header (for a plain member, the file's bytes).
    bool haveDataCrc = false;
    uint32_t dataCrc = 0;
    // Plain and image members, when known: when the unpack had written the member's file, the
    // time the file was last written (nanoseconds since 1970-01-01 UTC, as TFileStamp has it).
    // The file then had the member's size (length, or pictureSize for an image): a file
    // that still has both is taken as unchanged without being read, unless asked otherwise.
    bool haveModified = false;
    int64_t modified = 0;

    // Image members.
    std::string header;         // the 5 bytes before the stated size
    uint32_t statedSize = 0;    // the inflated size as stored
    std::string leadIn;         // the 4 inflated bytes before the picture
    uint64_t pictureSize = 0;   // the picture as unpacked: its size and CRC-32
    uint32_t pictureCrc = 0;
    bool deflated = false;      // true: the stream is remade with settings, then tail follows
    TDeflateSettings settings;
    TManifestBlob tail;         // bytes after the end of the zlib stream inside the member
    TManifestBlob payload;      // when !deflated: everything after the 9 header bytes

    // Kept members: the whole member data.
    TManifestBlob data;
};

struct TManifest {
    int version = kManifestVersion;  // as read; FormatManifest always writes kManifestVersion
    uint64_t archiveSize = 0;    // the original archive's size
    std::string archiveInTree;   // where the original archive lay under the unpacked folder
                                 // (native relative path; empty: elsewhere)
    uint64_t companionSize = 0;  // the companion file's size and CRC-32 (0 and 0: none)
    uint32_t companionCrc = 0;
    size_t companionLine = 0;    // the line that gives them (0: not read from text)
    size_t archiveLine = 0;      // the lines of the archive and trailer (0: not read from text)
    size_t trailerLine = 0;
    std::string preamble;        // 4 bytes (fewer only for an archive shorter than that)
    std::vector<TManifestMember> members;
    TManifestBlob trailer;       // bytes passed over after the last entry
};

// The manifest as text (format described in docs/manifest.md).
std::string FormatManifest(const TManifest& manifest);
// Reads the text form (any version up to kManifestVersion); throws EManifestError naming the
// line at fault ("line N: ..."). Beyond the syntax it refuses a field given twice, a blob in
// the text longer than kManifestInlineLimit, a companion range past the companion's size, and
// kept data that disagrees with its length. Whether the sizes make an archive (entry headers,
// image headers, the lead-in) is the archive format's to check, above this layer.
TManifest ParseManifest(const std::string& text);

// Throws EManifestError "line N: what", as ParseManifest does for the line at fault.
[[noreturn]] void ThrowManifestLineError(size_t line, const std::string& what);

// The companion file of a manifest: its name with ".data" appended.
std::string CompanionFileName(const std::string& manifestPath);
