// One packing run: gathers the files under a folder, maps their paths to stored names and
// writes them as a paq archive, in a manifest's order when one is given.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/StatusSink.h"
#include "platform/StopRequest.h"
#include "paq/PaqWriter.h"

// What became of one member in a pack, as its status line tells it.
struct TPackedMember {
    enum class TOutcome {
        Packed,      // written, without a manifest to compare with ("Packing: NAME")
        Unchanged,   // byte for byte its original entry
        Changed,     // its file changed, or its picture was encoded afresh
        New,         // a file the manifest does not name
        Uncompared,  // a plain member of a version 1 manifest whose file kept its size
        LeftOut,     // a manifest member whose file is gone or that an exclusion names
    };
    TOutcome outcome = TOutcome::Packed;
    std::string stored;   // its stored name
    std::string leftOut;  // LeftOut: why ("its file is gone", "excluded")
};

struct TPackOptions {
    std::string archive;             // the archive to write; replaced only when everything succeeded
    std::string folder;              // member names are taken relative to this folder
    std::vector<std::string> paths;  // files or folders under folder (relative to it); none: everything
    std::string manifest;            // rebuild in this manifest's order; empty: no manifest
    // With a manifest (version 2 on): the archive it was made from. Members whose files are
    // unchanged are copied from it instead of being encoded again; its size and each copied
    // member's checksum must match the manifest. Without a manifest: the archive gives the
    // members and their order, each file is compared with its member's bytes (a picture with
    // what its member inflates to), and the unchanged ones are copied from it.
    std::string original;
    // With an original archive: read every member's file to tell whether it changed. By
    // default a file that still has the size and time the manifest records for it is taken as
    // unchanged without being read (a tool that changes a file but keeps both goes unnoticed).
    bool checksum = false;
    int level = -1;                  // compression level of newly encoded pictures; -1: zlib's default
    // Files and manifest members to leave out, asked with a stored name (and, for a picture,
    // with its file's name too: NAME.jaz.jpg). Empty: none.
    std::function<bool(const std::string& storedName)> exclude;
    // Told of what goes wrong without stopping the pack (member as shown, what happened).
    std::function<void(const std::string& member, const std::string& what)> warn;
    // Called after each member's turn (written, or left out), in archive order, with what
    // became of it: the same as its status line says.
    std::function<void(const TPackedMember& member)> done;
    // Looked at between members and between pieces of a large one: when set, the run stops
    // with EInterrupted and leaves nothing behind.
    const TStopFlag* stop = nullptr;
    // The whole run, its checks, lines and totals, with nothing written: no archive and no
    // temporary file. Every file is still read, so the lines say what a pack would do now.
    // The archive may be left empty then (no "Creating paq file" line, and no check of it).
    bool dryRun = false;
};

struct TPackTotals {
    uint64_t members = 0;   // members written
    uint64_t pictures = 0;  // of them, image members
    // With a manifest: members byte-identical to their original entry, members whose file
    // changed (or whose picture was encoded afresh), files added, manifest members left out
    // (file gone or excluded), and plain members of a version 1 manifest whose file kept its
    // size (that manifest holds no checksum to compare them with).
    uint64_t unchanged = 0, changed = 0, added = 0, leftOut = 0, uncompared = 0;
};

// Files whose names cannot be stored, every one of them: each entry names its file
// (Member()) and why (Message()).
class ENamesRefused : public EPackError {
public:
    explicit ENamesRefused(std::vector<EPackError> each);
    const std::vector<EPackError>& Each() const { return each_; }
    const char* ClassName() const noexcept override { return "ENamesRefused"; }

private:
    std::vector<EPackError> each_;
};

// The preamble, image header bytes and lead-in that new archives and new pictures get.
extern const char kNewPreamble[4];     // "PAQ" and the byte 1
extern const char kNewImageHeader[5];  // five 0 bytes
extern const char kNewLeadIn[4];       // four 0 bytes

// Adds "Creating paq file: NAME" and "Packing from: FOLDER", a line per member and the
// summary lines. Without a manifest or an original archive each member's line is
// "Packing: NAME", added before it is written. With either, each line comes once the member
// is written and tells what became of it: "Unchanged: NAME" (its entry is byte for byte the
// original's), "Changed: NAME", "New: NAME", "Left out: NAME (...)" for a member whose file
// is gone or that an exclusion names; after the two summary lines a third gives the counts.
// The archive is written to a temporary file beside it and renamed into place at the end: a
// failure leaves no partial archive and leaves an existing archive as it was. A dry run ends
// with one more line, "Dry run: nothing was written".
TPackTotals PackArchive(const TPackOptions& options, TStatusSink& status);
