// Folder and path operations. One interface; the POSIX and Win32 implementations live in
// posix/ and win32/. Paths are UTF-8 strings on every platform (on Windows they reach the
// system as UTF-16); stored archive names are bytes in their own code page.
#pragma once

#include <string>

#include "platform/StopRequest.h"

// The native folder separator: '\\' on Windows, '/' elsewhere.
extern const char kPathDelim;

// True when c ends a folder in a native path ('\\', '/' or ':' on Windows, '/' elsewhere).
bool IsFolderEnd(char c);

// True when c ends a member folder in a stored archive name: a backslash, and on Windows a
// colon too (elsewhere a colon is an ordinary character of a name).
bool IsStoredFolderEnd(char c);

// True when c is the first byte of a double-byte character in the system's code page.
bool IsLeadByte(unsigned char c);

bool DirectoryExists(const std::string& path);

// Creates one folder; its parent must exist. Throws EInOutError with the system's code (on
// Windows with the shared text for it; on POSIX "Cannot create folder PATH"), the system's
// words for the cause as its reason.
void CreateDir(const std::string& path);

// Creates a folder with every folder above it that is missing; nothing when it is there.
// Throws EInOutError as CreateDir does for the first folder that cannot be made.
void CreateDirs(const std::string& path);

enum class TPathKind { pkMissing, pkLink, pkOther };
// What is at path, without following a link there: nothing, a link (a symbolic link; on
// Windows any reparse point: symbolic link, junction, mount point), or anything else.
TPathKind PathKind(const std::string& path);

// True when a link stands at folder + any leading part of relative (each folder of it, and
// relative itself). folder ends in its separator; links in folder itself are not looked at,
// nor the leading parts of relative of at most `known` bytes, which the caller has already
// found to be folders and no links. When it returns false, *missing (if given) tells whether
// nothing stands at folder + relative: a part of it was found missing.
bool HasLinkBelow(const std::string& folder, const std::string& relative, size_t known = 0, bool* missing = nullptr);

// The folder that files written under folder really go to, with its separator: on POSIX with
// every link and "." or ".." resolved by the file system (folder itself when that fails), on
// Windows its full path. An empty folder is the current one.
std::string RealFolderName(const std::string& folder);

// The absolute, normalised form of path (GetFullPathNameA on Windows; on POSIX, joined to
// the current folder and resolved lexically: "." and ".." elements and repeated separators
// are removed, symbolic links are not followed).
std::string ExpandFileName(const std::string& path);

// ExpandFileName(folder + relative), where fullFolder is ExpandFileName(folder), with its
// separator, taken while the current folder was the one it is now. On POSIX it is worked out
// from fullFolder, without asking for the current folder again.
std::string ExpandFileNameIn(const std::string& fullFolder, const std::string& folder, const std::string& relative);

// The folder part of path, up to and including its last folder end ("" when none), and the
// rest after it.
std::string ExtractFilePath(const std::string& path);
std::string ExtractFileName(const std::string& path);

// Appends the separator unless path already ends in a folder end.
std::string IncludeTrailingPathDelimiter(const std::string& path);

// A relative path as the system compares names: on Windows letter case aside (ASCII) and
// either slash separating folders; elsewhere the path as it is. Two paths name one file when
// their keys are equal.
std::string NameKey(std::string relative);

// True when fullPath (an ExpandFileName result) is folder itself or lies under it (folder
// being an ExpandFileName result too, with or without its trailing separator).
bool IsPathInside(const std::string& fullPath, const std::string& folder);

// A stored archive name (ANSI bytes, backslash-separated) as a native relative path in
// UTF-8: on Windows decoded from the ANSI code page as the ANSI entry points would, folder
// ends kept; on POSIX backslashes become '/' and Windows-1252 bytes become UTF-8.
std::string NativeName(const std::string& storedName);

// A stored name as text to show people, in UTF-8: decoded from the ANSI code page on Windows,
// from Windows-1252 on POSIX; backslashes kept; a name with control characters in ShownText's
// escaped form. Never a path: NativeName gives that.
std::string DisplayName(const std::string& storedName);

// Why a stored name cannot be written as the file it names on this system, as the end of a
// refusal ("... is a device name on Windows"); empty when it can. On Windows: an element of
// its path (every folder and the name) that holds a character no Windows name may hold (a
// control character or one of " * < > ? |), that is a device name (CON, COM1, aux.txt, ...),
// or that ends in a dot or a space, which Windows drops so that "f." and "f" would be one
// file. Nothing on POSIX.
std::string StoredNameFault(const std::string& storedName);

// Removes a file; false when it could not be removed (or did not exist).
bool DeleteFileAt(const std::string& path);

// Makes a new, empty file in the system's folder for temporary files, its name beginning with
// prefix, and gives its path. Throws EInOutError with the system's code when none can be made.
std::string MakeTemporaryFile(const std::string& prefix);

// Copies the file at from over the file at to (made when missing). stop (may be null) is
// looked at before the copy and between its pieces: once it is set, the copy stops with
// EInterrupted (to untouched when it was set before, else removed). Throws EInOutError ("Cannot copy FROM to TO", the
// system's words for the cause as its reason) when the copy fails; to is then removed too.
void CopyFileTo(const std::string& from, const std::string& to, const TStopFlag* stop);
