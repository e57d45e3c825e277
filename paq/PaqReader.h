// Reading the paq archive layout: a 4-byte preamble, then entries of a stored name (0 to 31 bytes),
// a 0 byte, a 32-bit little-endian entry length and that many bytes of member data.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Errors.h"

class TStream;

// A file refused as no paq archive at all.
RAV_ERROR_KIND(ENotPaqArchive, EReadError);

struct TEntryHeader {
    std::string name;     // stored name, bytes exactly as stored
    uint32_t length = 0;  // bytes of member data that follow
};

class TPaqReader {
public:
    static constexpr int kWindow = 32;
    static constexpr int kPreambleSize = 4;  // any four bytes, never examined

    // The archive's size is taken once: the archive is held open without sharing.
    explicit TPaqReader(TStream& archive);

    // Moves to 0 and reads past the 4-byte preamble (never examined).
    void ReadPreamble();
    // True when the position has reached the archive's size.
    bool AtEnd();
    // Reads one header window. Returns false, having moved past the window, when it holds no
    // 0 byte. Otherwise fills header and leaves the stream at the member data. Either way the
    // position moves forward. An archive that ends inside the entry length raises EReadError
    // naming the member; one that delivers less than its size taken at the start promised
    // (it shrank under the run) raises EReadError too, so that the walk can never stall.
    bool ReadEntryHeader(TEntryHeader& header);

    int64_t Size() const { return size_; }

private:
    TStream& archive_;
    int64_t size_;
};

// "The archive ends inside member NAME" as an error.
[[noreturn]] void ThrowArchiveEndsInside(const std::string& storedName);
// "The archive changed while it was being read" as an error: it delivered fewer bytes than
// its size, taken at the start, promised.
[[noreturn]] void ThrowArchiveChanged();

// Refuses, with ENotPaqArchive ("Not a paq archive: it looks like a zip archive"), a file that
// begins with the signature of a well-known other format: zip, 7z, rar, gzip, a JPEG or PNG
// picture. The preamble is any four bytes, so a signature that fits in it (zip, gzip, JPEG)
// refuses the file only when its entries fail too: a header window without a terminator, an
// entry that runs past the end, or a stored name that no file of the game's could have
// (empty, or holding a control character or one of <>"|?*). A longer signature (7z, rar,
// PNG) would put its bytes in the first stored name, which no archive of the game's holds,
// and refuses the file by itself. Reads from the start; leaves the position at 0.
void RefuseOtherFormats(TStream& archive);
