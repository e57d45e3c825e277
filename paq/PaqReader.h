// The paq archive layout: a 4-byte preamble, then entries of a stored name (0 to 31 bytes), a 0
// byte, a 32-bit little-endian entry length and that many bytes of member data (read by the
// entry walk, paq/EntryWalk.h). Here: the walk's failures, and telling other formats apart.
#pragma once

#include <string>

#include "platform/Errors.h"

class TStream;

// A file refused as no paq archive at all.
RAV_ERROR_KIND(ENotPaqArchive, EReadError);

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
