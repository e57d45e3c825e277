#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Errors.h"
#include "platform/Streams.h"

namespace {
int Fd(intptr_t handle) { return static_cast<int>(handle); }
}  // namespace

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : fileName_(fileName), handle_(-1) {
    int fd;
    if (mode == TFileMode::fmOpenRead) {
        do fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        struct stat st;
        // A folder opens for reading on POSIX but is no file to read.
        if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
            ::close(fd);
            fd = -1;
        }
        if (fd < 0) throw EFOpenError(CannotOpenFileMessage(fileName));
    } else {
        do fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) throw EFCreateError(CannotCreateFileMessage(fileName));
    }
    handle_ = fd;
}

TFileStream::~TFileStream() {
    if (handle_ >= 0) ::close(Fd(handle_));
}

bool TFileStream::IsSameFileAs(const std::string& path) const {
    struct stat mine, other;
    return ::fstat(Fd(handle_), &mine) == 0 && ::stat(path.c_str(), &other) == 0 && mine.st_dev == other.st_dev &&
           mine.st_ino == other.st_ino;
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(Fd(handle_), static_cast<char*>(buffer) + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        const ssize_t n =
            ::write(Fd(handle_), static_cast<const char*>(buffer) + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a full disk or a file-size limit: the caller sees the short count
        done += n;
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(Fd(handle_), static_cast<off_t>(offset), whence);
    if (at < 0) throw EStreamError("Stream seek error in " + fileName_);
    return at;
}

int64_t TFileStream::Size() {
    struct stat st;
    if (::fstat(Fd(handle_), &st) != 0) throw EStreamError("Cannot get the size of " + fileName_);
    return st.st_size;
}
