// Changing an existing archive in place: adding or replacing members from files, deleting
// members by name or pattern, renaming members and folders. Every member left alone is copied
// from the archive byte for byte, its entry never read as anything but bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/StatusSink.h"
#include "platform/StopRequest.h"

// One change asked for. The changes apply in the order given, each to what the ones before
// left: a member renamed by one is found by its new name in the next.
struct TArchiveEdit {
    enum class TKind {
        Update,  // add or replace the members of a file or of every file under a folder
        Delete,  // delete the members a pattern matches
        Rename,  // rename a member, or every member under a folder
        // The exact forms, for a caller that names members by their stored names (bytes as
        // stored, backslash-separated) rather than as typed:
        Put,           // add or replace the member named `to` with the bytes (or, for a .jaz
                       // name, the picture) of the file `what` (a path, full or relative to
                       // the edit's folder)
        DeleteMember,  // delete the members named exactly `what`
        RenameMember,  // rename the members named exactly `what` to `to`
    };
    TKind kind = TKind::Update;
    // Update: a file or folder under the edit's folder (relative to it, or a full path under
    // it); empty: everything under the folder. Delete: a member pattern (as -x takes them).
    // Rename: the member or folder to rename, with either slash separating folders.
    std::string what;
    std::string to;  // Rename: the new name, with either slash separating folders

    static TArchiveEdit Update(std::string path) { return {TKind::Update, std::move(path), {}}; }
    static TArchiveEdit Delete(std::string pattern) { return {TKind::Delete, std::move(pattern), {}}; }
    static TArchiveEdit Rename(std::string from, std::string to) { return {TKind::Rename, std::move(from), std::move(to)}; }
    static TArchiveEdit Put(std::string file, std::string stored) { return {TKind::Put, std::move(file), std::move(stored)}; }
    static TArchiveEdit DeleteMember(std::string stored) { return {TKind::DeleteMember, std::move(stored), {}}; }
    static TArchiveEdit RenameMember(std::string from, std::string to) {
        return {TKind::RenameMember, std::move(from), std::move(to)};
    }
};

// What became of one member touched by an edit, as its status line tells it.
struct TEditedMember {
    enum class TOutcome {
        Added,     // a file no member had: a new member at the end of the archive
        Replaced,  // a member given the bytes (or picture) of its file, in its place
        Deleted,   // gone from the archive
        Renamed,   // its data copied as it was, under a new name
    };
    TOutcome outcome = TOutcome::Added;
    std::string stored;  // its stored name (Renamed: the new one)
    std::string from;    // Renamed: the name it had
};

struct TEditOptions {
    std::string archive;  // the archive to change; it must exist
    // Where the changed archive goes; empty: over archive itself. Never the archive (by any
    // name), nor any file the edit reads.
    std::string output;
    std::string folder = ".";  // Update paths and member names are taken relative to this folder
    std::vector<TArchiveEdit> edits;
    // The manifest the archive was unpacked with: it must describe the archive, and is
    // rewritten to describe the changed one (its companion file stays as it is). Empty: none.
    std::string manifest;
    int level = -1;  // compression level of pictures encoded afresh; -1: zlib's default
    // Files under the folder an Update leaves out, asked with a stored name (and, for a
    // picture, with its file's name too: NAME.jaz.jpg). Empty: none.
    std::function<bool(const std::string& storedName)> exclude;
    // Called for each member touched, in the order of the status lines.
    std::function<void(const TEditedMember& member)> done;
    // Looked at between members and between pieces of large ones: when set, the edit stops
    // with EInterrupted and leaves the archive as it was, with no temporary file.
    const TStopFlag* stop = nullptr;
    // Every check, line and total, with nothing written (pictures are still encoded).
    bool dryRun = false;
};

struct TEditTotals {
    uint64_t added = 0, replaced = 0, deleted = 0, renamed = 0;
    uint64_t unchanged = 0;  // members copied as they were
    uint64_t members = 0;    // members of the changed archive
};

// "Editing paq file: NAME" (and "Writing to: OUTPUT" when it goes elsewhere), a line for each
// member touched: "Replaced: NAME", "Added: NAME", "Deleted: NAME", "Renamed: OLD -> NEW",
// in archive order with the added members last, then "Done! N members: A added, R replaced,
// D deleted, M renamed, U unchanged". A dry run ends with "Dry run: nothing was written".
// Before a byte is written it refuses: names that cannot be stored (ENamesRefused, every one),
// a delete pattern that matches no member, a rename of nothing, to a name taken or that
// cannot be stored, or that would turn a picture into a plain member or back, a damaged
// archive, a manifest that does not describe the archive, and an output that is one of the
// files read. The changed archive is written to a temporary file beside its destination and
// renamed into place once whole and once the archive is found unchanged since the edit began:
// any failure or stop leaves every file as it was.
TEditTotals EditArchive(const TEditOptions& options, TStatusSink& status);

// Why a member may not be named `to` (stored names; "" when it may): the checks every stored
// name passes (not empty, at most 31 bytes, no ".." element, a name a file can have), and a
// picture stays a picture, a plain member plain.
std::string RenameFault(const std::string& from, const std::string& to);

// Why a file cannot be given the stored name `stored` as a new member ("" when it can): the
// checks every stored name passes.
std::string StoredNameRefusal(const std::string& stored);
