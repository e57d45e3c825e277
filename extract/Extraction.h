// One extraction run: walks a paq archive and writes every member under an output folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "extract/RunObserver.h"
#include "extract/StatusSink.h"
#include "platform/Errors.h"

// A member refused because its name would put it outside the output folder.
RAV_ERROR_KIND(EUnsafeMemberName, Exception);

struct TRunTotals {
    uint64_t members = 0;  // members written (plain and image)
    uint64_t images = 0;   // image members converted to .jpg
};

// The folder of an archive path, with its separator: what a run writes into by default.
std::string ArchiveFolder(const std::string& archivePath);

// Opens archivePath (read only, no sharing), adds "Opening paq file: NAME" and
// "Inflating to: FOLDER", writes every member under outputFolder (which must end in its
// separator) and adds the two summary lines. Any failure raises an error after the run has
// released everything it opened; the lines added so far and the files written before the
// failing member stay. A member that fails leaves no file of its own behind. An observer, when
// given, hears of every member written.
TRunTotals ExtractArchive(const std::string& archivePath, const std::string& outputFolder,
                          TStatusSink& status, TRunObserver* observer = nullptr);

struct TMemberInfo {
    std::string name;     // stored name, bytes as stored
    uint32_t length = 0;  // entry length
    bool image = false;   // a .jaz member, converted on extraction
};

// Walks the archive's headers, seeking past member data, and calls visit for each member.
// An archive cut short inside an entry raises the same error as an extraction run.
void ListArchive(const std::string& archivePath, const std::function<void(const TMemberInfo&)>& visit);
