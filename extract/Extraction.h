// One extraction run: walks a paq archive and writes every member under an output folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "extract/StatusSink.h"
#include "platform/Errors.h"

// A member refused because its name would put it outside the output folder.
RAV_ERROR_KIND(EUnsafeMemberName, Exception);

struct TRunTotals {
    uint64_t members = 0;  // members written (plain and image)
    uint64_t images = 0;   // image members converted to .jpg
};

// The folder of an archive path, with its separator ("./" for a bare file name): what a run
// writes into by default.
std::string ArchiveFolder(const std::string& archivePath);

// Opens archivePath as given (read only; on Windows shared with nobody), adds
// "Opening paq file: NAME" and "Inflating to: FOLDER" (the folder the files really go to),
// writes every member under outputFolder (its separator is added when missing; an empty one
// is the current folder) and adds the two summary lines. A member is refused, with
// EUnsafeMemberName, when its output would lie outside the output folder, pass through a link
// inside it, or be the archive itself. Any failure raises an error after the run has
// released everything it opened; the lines added so far and the files written before the
// failing member stay. A member that fails leaves no file of its own behind.
TRunTotals ExtractArchive(const std::string& archivePath, const std::string& outputFolder,
                          TStatusSink& status);

struct TMemberInfo {
    std::string name;     // stored name, bytes as stored
    uint32_t length = 0;  // entry length
    bool image = false;   // a .jaz member, converted on extraction
};

// Walks the archive's headers, seeking past member data, and calls visit for each member.
// An archive cut short inside an entry raises the same error as an extraction run.
void ListArchive(const std::string& archivePath, const std::function<void(const TMemberInfo&)>& visit);
