/*
 * Turns POSIX file metadata into the program's own records, and native UTF-8 paths back into
 * stored archive names. ListFolder examines a folder's entries through one open descriptor, while
 * the other queries take one path at a time. They differ on links: PathExists looks at the link
 * itself, GetFileIdentity at its target, and GetFileStamp lets the caller choose.
 * StoredNameFromNative uses DecodeUtf8 twice, to build its reverse table and to read the path. The
 * single-path queries report failure as false; ListFolder and RenameReplacing throw.
 */
#include "platform/FileTree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <map>
#include <memory>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/posix/ErrorCodes.h"

std::vector<TFolderEntry> ListFolder(const std::string& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) throw EInOutError(WindowsErrorFromErrno(errno));
    std::vector<TFolderEntry> out;
    // readdir returns null both at the end and on failure; only errno tells them apart, so it must
    // be 0 before each call.
    errno = 0;
    while (const dirent* d = ::readdir(dir.get())) {
        const std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        TFolderEntry entry;
        entry.name = name;
        struct stat st;
        // Relative to the open folder: no walk down the whole path for every entry. A link is
        // told as one, never taken for what it leads to.
        if (::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.link = S_ISLNK(st.st_mode);
            entry.folder = S_ISDIR(st.st_mode);
            entry.file = S_ISREG(st.st_mode);
            entry.special = !entry.link && !entry.folder && !entry.file;
            entry.haveIdentity = !entry.link;
            entry.identity.volume = static_cast<uint64_t>(st.st_dev);
            entry.identity.index = static_cast<uint64_t>(st.st_ino);
            entry.names = static_cast<uint32_t>(st.st_nlink);
            struct stat target;
            // This second look follows the link; one that leads nowhere gives false.
            entry.linkToFolder = entry.link && ::fstatat(::dirfd(dir.get()), name.c_str(), &target, 0) == 0 &&
                                 S_ISDIR(target.st_mode);
        }
        // An entry whose fstatat failed, for example because it was just deleted, is still listed
        // by name.
        out.push_back(entry);
        // A failed fstatat above may have left errno set, which would make the normal end look
        // like a read error.
        errno = 0;
    }
    if (errno != 0) throw EInOutError(WindowsErrorFromErrno(errno));
    return out;
}

bool GetFileIdentity(const std::string& path, TFileIdentity& identity, uint32_t* names) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    identity.volume = static_cast<uint64_t>(st.st_dev);
    identity.index = static_cast<uint64_t>(st.st_ino);
    if (names) *names = static_cast<uint32_t>(st.st_nlink);
    return true;
}

// A non-null link asks for links to be reported: *link becomes true and the result false. With
// null, stat follows the link, so the S_ISLNK branch cannot be reached and the pointer is not
// used. Folders give false too.
bool GetFileStamp(const std::string& path, TFileStamp& stamp, TFileIdentity* identity, bool* link) {
    struct stat st;
    if (link) *link = false;
    if ((link ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        *link = true;
        return false;
    }
    if (S_ISDIR(st.st_mode)) return false;
    stamp.size = static_cast<uint64_t>(st.st_size);
    // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005. The cast comes first so that the
    // product is computed in 64 bits.
    stamp.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (identity) {
        identity->volume = static_cast<uint64_t>(st.st_dev);
        identity->index = static_cast<uint64_t>(st.st_ino);
    }
    return true;
}

void RenameReplacing(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) throw EInOutError(WindowsErrorFromErrno(errno));
}

bool PathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

namespace {
// Decodes one UTF-8 character at s[i]; returns its code or -1, advancing i.
long DecodeUtf8(const std::string& s, size_t& i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    int extra;
    long code;
    if (c < 0x80) { ++i; return c; }
    if ((c & 0xE0) == 0xC0) { extra = 1; code = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; code = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; code = c & 0x07; }
    else return -1;
    // The last byte needed is at i + extra: with i = 1, extra = 2 and a size of 3, index 3 is
    // already outside. On each -1, i stays where it was.
    if (i + extra >= s.size()) return -1;  // cut short
    for (int k = 1; k <= extra; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return -1;
        // Each further byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC, the euro sign.
        code = code << 6 | (b(i + k) & 0x3F);
    }
    static const long kMin[4] = {0, 0x80, 0x800, 0x10000};
    // The bytes C0 AF would otherwise decode to 0x2F, a second spelling of "/".
    if (code < kMin[extra]) return -1;  // overlong forms are not names
    i += extra + 1;
    return code;
}
}  // namespace

// Returns false, leaving storedName untouched, when the path is not valid UTF-8 or holds a
// character without a Windows-1252 byte. "d/€" gives d, backslash, 0x80.
bool StoredNameFromNative(const std::string& relativePath, std::string& storedName) {
    // The reverse of the decoding table: every byte's character, as NativeName writes it.
    static const std::map<long, char> kBytes = [] {
        std::map<long, char> m;
        for (int byte = 0x80; byte < 0x100; ++byte) {
            const std::string utf8 = ToUtf8(StoredNameText(std::string(1, static_cast<char>(byte))));
            size_t at = 0;
            m[DecodeUtf8(utf8, at)] = static_cast<char>(byte);
        }
        return m;
    }();
    std::string out;
    for (size_t i = 0; i < relativePath.size();) {
        const long code = DecodeUtf8(relativePath, i);
        if (code < 0) return false;
        if (code < 0x80) {
            out += code == '/' ? '\\' : static_cast<char>(code);
            continue;
        }
        const auto it = kBytes.find(code);
        if (it == kBytes.end()) return false;
        out += it->second;
    }
    storedName = out;
    return true;
}
