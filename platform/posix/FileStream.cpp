#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/Errors.h"
#include "platform/Streams.h"
#include "platform/Text.h"

namespace {
int Fd(intptr_t handle) { return static_cast<int>(handle); }
}  // namespace

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : fileName_(fileName), handle_(-1) {
    int fd;
    if (mode == TFileMode::fmOpenRead || mode == TFileMode::fmOpenReadShared) {
        do fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        int err = errno;
        struct stat st;
        // A folder opens for reading on POSIX but is no file to read.
        if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
            err = S_ISDIR(st.st_mode) ? EISDIR : errno;
            ::close(fd);
            fd = -1;
        }
        if (fd < 0) throw WithReason(EFOpenError(CannotOpenFileMessage(fileName)), err);
        readOnly_ = true;
        device_ = static_cast<uint64_t>(st.st_dev);
        inode_ = static_cast<uint64_t>(st.st_ino);
    } else {
        const int how = mode == TFileMode::fmCreateNew ? O_EXCL : O_TRUNC;
        do fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | how | O_NOFOLLOW | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) throw WithReason(EFCreateError(CannotCreateFileMessage(fileName)), errno);
    }
    handle_ = fd;
}

TFileStream::~TFileStream() {
    if (handle_ >= 0) ::close(Fd(handle_));
}

namespace {
// Moves up to count bytes inside the kernel, from the source's offset (its own position when
// from is null) to the destination's position.
int64_t CopyRange(int in, int64_t* from, int out, int64_t count) {
#ifdef __linux__
    int64_t done = 0;
    while (done < count) {
        loff_t at = from ? *from + done : 0;
        const ssize_t n = ::copy_file_range(in, from ? &at : nullptr, out, nullptr, static_cast<size_t>(count - done), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // not supported here, the source ended, or the write failed
        done += n;
    }
    return done;
#else
    (void)in;
    (void)from;
    (void)out;
    (void)count;
    return 0;
#endif
}
}  // namespace

int64_t TFileStream::CopyRangeFrom(TFileStream& source, int64_t count) {
    int64_t from = source.position_;
    const int64_t done = CopyRange(Fd(source.handle_), source.ExplicitOffsets() ? &from : nullptr, Fd(handle_), count);
    if (source.position_ >= 0) source.position_ += done;
    if (position_ >= 0) position_ += done;
    return done;
}

int64_t TFileStream::CopyRangeAt(const TFileStream& source, int64_t offset, int64_t count) {
    const int64_t done = CopyRange(Fd(source.handle_), &offset, Fd(handle_), count);
    if (position_ >= 0) position_ += done;
    return done;
}

int64_t TFileStream::SpliceRangeAt(const TFileStream& source, int64_t offset, int64_t count) {
#ifdef __linux__
    // A pipe of this size where the system allows it: fewer, larger pieces.
    constexpr int64_t kPipeSize = 1 << 20;
    int ends[2];
    if (count <= 0 || ::pipe2(ends, O_CLOEXEC) != 0) return 0;
    const int64_t piece = ::fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(kPipeSize)) > 0 ? kPipeSize : 64 * 1024;
    int64_t done = 0;
    bool failed = false;
    while (done < count && !failed) {
        loff_t at = offset + done;
        const ssize_t in = ::splice(Fd(source.handle_), &at, ends[1], nullptr,
                                    static_cast<size_t>(std::min(count - done, piece)), SPLICE_F_MOVE);
        if (in < 0 && errno == EINTR) continue;
        if (in <= 0) break;  // the source ended, or it cannot be spliced here
        // All that went into the pipe goes on to the file.
        for (ssize_t left = in; left > 0;) {
            const ssize_t out = ::splice(ends[0], nullptr, Fd(handle_), nullptr, static_cast<size_t>(left), SPLICE_F_MOVE);
            if (out < 0 && errno == EINTR) continue;
            if (out <= 0) {
                failed = true;  // the write failed: the caller's own write tells why
                break;
            }
            left -= out;
            done += out;
        }
    }
    ::close(ends[0]);
    ::close(ends[1]);
    if (position_ >= 0) position_ += done;
    return done;
#else
    (void)source;
    (void)offset;
    (void)count;
    return 0;
#endif
}

bool TFileStream::CanReadAt() const { return readOnly_; }

int64_t TFileStream::ReadAt(void* buffer, int64_t count, int64_t offset) const {
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(Fd(handle_), static_cast<char*>(buffer) + done, static_cast<size_t>(count - done),
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

bool TFileStream::IsSameFileAs(const std::string& path) const {
    uint64_t device = device_, inode = inode_;
    if (device == 0 && inode == 0) {  // a created file: not taken when it was opened
        struct stat mine;
        if (::fstat(Fd(handle_), &mine) != 0) return false;
        device = static_cast<uint64_t>(mine.st_dev);
        inode = static_cast<uint64_t>(mine.st_ino);
    }
    struct stat other;
    return ::stat(path.c_str(), &other) == 0 && static_cast<uint64_t>(other.st_dev) == device &&
           static_cast<uint64_t>(other.st_ino) == inode;
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    if (ExplicitOffsets()) {
        const int64_t done = ReadAt(buffer, count, position_);
        position_ += done;
        return done;
    }
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(Fd(handle_), static_cast<char*>(buffer) + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    if (position_ >= 0) position_ += done;
    return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        const ssize_t n =
            ::write(Fd(handle_), static_cast<const char*>(buffer) + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A full disk or a file-size limit: the caller sees the short count, and the
            // system's code for it is kept for the error it raises.
            lastError_ = n < 0 ? errno : 0;
            break;
        }
        done += n;
    }
    if (position_ >= 0) position_ += done;
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    // Where the stream stands is known without asking once a move has been confirmed.
    if (origin == TSeekOrigin::soCurrent && offset == 0 && position_ >= 0) return position_;
    // A file read at explicit offsets moves by arithmetic, refusing what the system refuses:
    // a position before the start, or past the largest offset.
    if (ExplicitOffsets() && origin != TSeekOrigin::soEnd) {
        const int64_t base = origin == TSeekOrigin::soBeginning ? 0 : position_;
        if (offset < -base || (offset > 0 && base > INT64_MAX - offset)) {
            throw EStreamError("Stream seek error in " + ShownText(fileName_));
        }
        position_ = base + offset;
        return position_;
    }
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(Fd(handle_), static_cast<off_t>(offset), whence);
    if (at < 0) throw EStreamError("Stream seek error in " + ShownText(fileName_));
    position_ = at;
    return at;
}

int64_t TFileStream::Size() {
    struct stat st;
    if (::fstat(Fd(handle_), &st) != 0) throw EStreamError("Cannot get the size of " + ShownText(fileName_));
    return st.st_size;
}
