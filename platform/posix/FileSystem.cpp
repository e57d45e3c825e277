// POSIX file system: folder test and creation, full paths, and the mapping of archive names
// (Windows-1252 bytes, backslash-separated) to native UTF-8 paths.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/posix/ErrorCodes.h"

const char kPathDelim = '/';

bool IsFolderEnd(char c) { return c == '/'; }

// Stored names are single-byte Windows-1252, and UTF-8 builds its longer characters from bytes of
// 0x80 and up, so a separator byte is never the second half of a character.
bool IsLeadByte(unsigned char) { return false; }

bool IsStoredFolderEnd(char c) { return c == '\\'; }

// stat follows links, so a link to a folder counts as a folder; a failed stat gives false.
bool DirectoryExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes one level only: a missing parent fails with code 3, a name already taken with 183. The
// process's umask narrows the mode 0777.
void CreateDir(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) != 0) {
        // Saved at once, since the calls that build the message may change errno.
        const int err = errno;
        const int code = WindowsErrorFromErrno(err);
        throw WithReason(EInOutError(code != 0 ? code : err, "Cannot create folder " + ShownText(path)), err);
    }
}

// lstat looks at the link itself, so a link whose target is gone is still pkLink.
TPathKind PathKind(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return TPathKind::pkMissing;
    return S_ISLNK(st.st_mode) ? TPathKind::pkLink : TPathKind::pkOther;
}

// An empty name stands for the current folder. When realpath fails, the name comes back as it was
// given, with no separator added.
std::string RealFolderName(const std::string& folder) {
    char* real = ::realpath(folder.empty() ? "." : folder.c_str(), nullptr);
    if (!real) return folder;
    std::string out = real;
    ::free(real);
    return IncludeTrailingPathDelimiter(out);
}

int WindowsErrorFromErrno(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR: return 3;        // a folder on the way does not exist
        case EACCES:
        case EPERM:
        case EROFS: return 5;          // access denied
        case EMFILE:
        case ENFILE: return 4;         // too many open files
        case ENOSPC:
        case EDQUOT: return 112;       // disk full
        case EEXIST: return 183;       // already exists
        case ENAMETOOLONG: return 206; // name too long
        // CreateDir, ErrnoError and CopyError take 0 as the sign to use the errno value itself as
        // the code.
        default: return 0;
    }
}

std::string SystemErrorText(int nativeCode) { return ::strerror(nativeCode); }

EInOutError ErrnoError(int err) {
    // The shared texts where one exists for the code; otherwise the system's own words, never
    // a bare Windows number.
    const int code = WindowsErrorFromErrno(err);
    const std::string text = code != 0 ? IoErrorMessage(code) : std::string();
    // A text that begins with "I/O error " counts as no shared text; rfind from position 0 tests
    // only the beginning.
    if (code != 0 && text.rfind("I/O error ", 0) != 0) return WithReason(EInOutError(code), err);
    return EInOutError(code != 0 ? code : err, ::strerror(err));
}

// Apart from asking for the current folder, this works on the text alone: links are not resolved
// and the path need not exist. With /home/u as the current folder, "a/../b/" gives "/home/u/b/"
// and an empty path gives "/home/u/".
std::string ExpandFileName(const std::string& path) {
    std::string joined = path;
    if (joined.empty() || joined[0] != '/') {
        std::vector<char> cwd(4096);
        // ERANGE means only that the buffer is too small, so it doubles (4096, 8192 and so on)
        // until the name fits.
        while (!::getcwd(cwd.data(), cwd.size())) {
            if (errno != ERANGE) throw ErrnoError(errno);
            cwd.resize(cwd.size() * 2);
        }
        joined = std::string(cwd.data()) + "/" + joined;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= joined.size()) {
        size_t end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        const std::string part = joined.substr(start, end - start);
        if (part == "..") {
            // At the root there is nothing left to drop, so "/../x" gives "/x".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& part : parts) out += "/" + part;
    if (out.empty()) out = "/";
    // A trailing separator names a folder; keep it, as Windows does.
    if (joined.size() > 1 && joined.back() == '/' && out != "/") out += '/';
    return out;
}

std::string ExpandFileNameIn(const std::string& fullFolder, const std::string&, const std::string& relative) {
    // Dropping "." and ".." is done left to right, so the folder's own part comes out as it
    // did on its own: the expanded folder stands for it.
    return ExpandFileName(fullFolder + relative);
}

std::string DisplayName(const std::string& storedName) { return ShownText(ToUtf8(StoredNameText(storedName))); }

std::string NativeName(const std::string& storedName) {
    std::string out = ToUtf8(StoredNameText(storedName));
    // Replacing single bytes after the encoding is sound because no byte of a longer UTF-8
    // character equals a backslash. The stored bytes d, backslash, 0x80 become "d/€".
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

std::string StoredNameFault(const std::string&) { return std::string(); }

bool DeleteFileAt(const std::string& path) { return ::unlink(path.c_str()) == 0; }

// mkstemp both picks the name and creates the file, so the file exists, empty, on return, and
// removing it is left to the caller.
std::string MakeTemporaryFile(const std::string& prefix) {
    const char* folder = ::getenv("TMPDIR");
    std::string pattern = std::string(folder && *folder ? folder : "/tmp");
    if (pattern.back() != '/') pattern += '/';
    pattern += prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    // mkstemp overwrites the six X's in place, so it needs a writable buffer with its own
    // terminator.
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) throw ErrnoError(errno);
    ::close(fd);
    return name.data();
}

namespace {

// A descriptor closed when it goes.
struct TDescriptor {
    int fd;
    ~TDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

EInOutError CopyError(const std::string& from, const std::string& to, int err) {
    const int code = WindowsErrorFromErrno(err);
    return WithReason(EInOutError(code != 0 ? code : err, "Cannot copy " + ShownText(from) + " to " + ShownText(to)),
                      err);
}

}  // namespace

// The stop flag may be null. It is looked at before anything is opened and then before each read,
// so a stop waits for at most one buffer of 1 MiB to be written.
void CopyFileTo(const std::string& from, const std::string& to, const TStopFlag* stop) {
    if (stop && stop->load()) throw EInterrupted("Operation aborted");
    int err = 0;
    {
        const TDescriptor in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
        if (in.fd < 0) throw CopyError(from, to, errno);
        const TDescriptor out{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
        if (out.fd < 0) throw CopyError(from, to, errno);
        std::vector<char> buffer(1 << 20);
        for (;;) {
            if (stop && stop->load()) break;
            const ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                err = errno;
                break;
            }
            if (got == 0) break;
            // A write may take less than asked: with 1000 bytes read and 600 written, the next
            // turn sends the remaining 400 from offset 600. EINTR leaves err at 0 and the write is
            // tried again.
            for (ssize_t put = 0; put < got && err == 0;) {
                const ssize_t wrote = ::write(out.fd, buffer.data() + put, static_cast<size_t>(got - put));
                if (wrote < 0 && errno != EINTR) err = errno;
                if (wrote > 0) put += wrote;
            }
            if (err != 0) break;
        }
    }
    // The block above has closed both descriptors by now. A read or write error is reported ahead
    // of a stop request, and the partial target is removed first.
    if (err != 0) {
        ::unlink(to.c_str());
        throw CopyError(from, to, err);
    }
    // Reading the flag again covers both the early exit from the loop and a stop that came during
    // the last piece; either way the target is removed.
    if (stop && stop->load()) {
        ::unlink(to.c_str());
        throw EInterrupted("Operation aborted");
    }
}
