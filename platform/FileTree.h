// What packing needs of the file system beyond streams: listing a folder, telling whether two
// paths are the same file, renaming a finished file into place, and mapping native relative
// paths back to stored archive names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Identifies a file on this machine: two paths name the same file when their identities are
// equal (hard links, case-insensitive names, aliases through links).
struct TFileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const TFileIdentity& o) const { return volume == o.volume && index == o.index; }
    bool operator<(const TFileIdentity& o) const { return volume != o.volume ? volume < o.volume : index < o.index; }
};

struct TFolderEntry {
    std::string name;           // native name (UTF-8 on POSIX, ANSI on Windows)
    bool folder = false;        // a folder (never a link)
    bool file = false;          // a regular file (never a link)
    // A symbolic link (on Windows a junction, a mount point or another reparse point that
    // stands for a name elsewhere), whatever it leads to: neither folder nor file.
    bool link = false;
    bool linkToFolder = false;  // a link that leads to a folder
    bool special = false;       // something else: a pipe, a socket, a device
    bool encodable = true;      // false on Windows when the name has characters outside the code page
    bool haveIdentity = false;  // identity and names below are known (POSIX gets them with the listing)
    TFileIdentity identity;
    uint32_t names = 0;         // how many names (hard links) the file has
};

// The entries of a folder, without "." and "..", in no particular order. Throws EInOutError
// with the system's code when the folder cannot be read.
std::vector<TFolderEntry> ListFolder(const std::string& folder);

// False when path names nothing that can be examined. With names, how many names (hard links)
// the file has, too.
bool GetFileIdentity(const std::string& path, TFileIdentity& identity, uint32_t* names = nullptr);

// What tells a file that changed from one that did not without reading it: its size and the
// time it was last written, in nanoseconds since 1970-01-01 UTC at the resolution the system
// keeps (POSIX: the file system's, down to 1 ns; Windows: 100 ns).
struct TFileStamp {
    uint64_t size = 0;
    int64_t modified = 0;
    bool operator==(const TFileStamp& o) const { return size == o.size && modified == o.modified; }
};

// The stamp of the file at path; false when path names nothing that can be examined, or a
// folder. With identity, that too, in the same query. A link at path is followed, unless
// link is given: then a link (as PathKind tells one) gives false and sets *link.
bool GetFileStamp(const std::string& path, TFileStamp& stamp, TFileIdentity* identity = nullptr,
                  bool* link = nullptr);

// Renames from to to, replacing any file at to. Throws EInOutError with the system's code.
void RenameReplacing(const std::string& from, const std::string& to);

// True when path names an existing file or folder.
bool PathExists(const std::string& path);

// A native path relative to a packed folder (native separators) as a stored archive name:
// backslash-separated and, on POSIX, UTF-8 encoded to Windows-1252 (the reverse of
// NativeName). False when a character has no Windows-1252 byte or the UTF-8 is invalid.
bool StoredNameFromNative(const std::string& relativePath, std::string& storedName);

// A path that names nothing yet: prefix followed by a random part and ".tmp".
std::string UnusedTemporaryPath(const std::string& prefix);
