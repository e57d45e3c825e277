// One packing run: gathers the files under a folder, maps their paths to stored names and
// writes them as a paq archive, in a manifest's order when one is given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extract/StatusSink.h"

struct TPackOptions {
    std::string archive;             // the archive to write; replaced only when everything succeeded
    std::string folder;              // member names are taken relative to this folder
    std::vector<std::string> paths;  // files or folders under folder (relative to it); none: everything
    std::string manifest;            // rebuild in this manifest's order; empty: no manifest
    int level = -1;                  // compression level of newly encoded pictures; -1: zlib's default
};

struct TPackTotals {
    uint64_t members = 0;   // members written
    uint64_t pictures = 0;  // of them, image members
};

// The preamble, image header bytes and lead-in that new archives and new pictures get.
extern const char kNewPreamble[4];     // "PAQ" and the byte 1
extern const char kNewImageHeader[5];  // five 0 bytes
extern const char kNewLeadIn[4];       // four 0 bytes

// Adds "Creating paq file: NAME" and "Packing from: FOLDER", a "Packing: NAME" line per
// member, and the two summary lines. The archive is written to a temporary file beside it
// and renamed into place at the end: a failure leaves no partial archive and leaves an
// existing archive as it was.
TPackTotals PackArchive(const TPackOptions& options, TStatusSink& status);
