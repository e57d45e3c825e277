#include <windows.h>

#include <algorithm>

#include "platform/Errors.h"
#include "platform/Streams.h"
#include "platform/Text.h"
#include "platform/win32/WinText.h"

namespace {
HANDLE H(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
constexpr int64_t kMaxIo = 1 << 30;  // one ReadFile/WriteFile moves at most this much

// Reads up to count bytes at offset; error gets the system's code when a read fails (0 at the
// end of the file: a read of 0 bytes, or ERROR_HANDLE_EOF at an offset past it).
int64_t ReadAtOffset(HANDLE h, void* buffer, int64_t count, int64_t offset, int& error) {
    int64_t done = 0;
    error = 0;
    while (done < count) {
        OVERLAPPED at{};
        const uint64_t from = static_cast<uint64_t>(offset + done);
        at.Offset = static_cast<DWORD>(from & 0xffffffffu);
        at.OffsetHigh = static_cast<DWORD>(from >> 32);
        DWORD n = 0;
        const DWORD ask = static_cast<DWORD>(std::min(count - done, kMaxIo));
        if (!ReadFile(h, static_cast<char*>(buffer) + done, ask, &n, &at)) {
            const DWORD code = GetLastError();
            if (code != ERROR_HANDLE_EOF) error = static_cast<int>(code);
            break;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}
}  // namespace

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : fileName_(fileName) {
    const std::wstring path = SystemPath(fileName);
    HANDLE h;
    if (mode == TFileMode::fmOpenRead || mode == TFileMode::fmOpenReadShared) {
        const DWORD share = mode == TFileMode::fmOpenReadShared ? FILE_SHARE_READ : 0;
        h = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            throw WithReason(EFOpenError(CannotOpenFileMessage(fileName)), static_cast<int>(GetLastError()));
        }
        // Read at explicit offsets from here on: the handle's own file pointer is never used.
        readOnly_ = true;
        position_ = 0;
    } else {
        h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                        mode == TFileMode::fmCreateNew ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            throw WithReason(EFCreateError(CannotCreateFileMessage(fileName)), static_cast<int>(GetLastError()));
        }
    }
    handle_ = reinterpret_cast<intptr_t>(h);
}

TFileStream::~TFileStream() { CloseHandle(H(handle_)); }

int64_t TFileStream::CopyRangeFrom(TFileStream&, int64_t) { return 0; }

// A file opened for reading is read only at explicit offsets (ReadFile with an OVERLAPPED
// offset), its position kept here: the handle's file pointer, which such a read moves too, is
// never relied on, so reads from several threads do not disturb one another.
bool TFileStream::CanReadAt() const { return readOnly_; }

int64_t TFileStream::ReadAt(void* buffer, int64_t count, int64_t offset) const {
    int error = 0;
    return ReadAtOffset(H(handle_), buffer, count, offset, error);
}

int64_t TFileStream::CopyRangeAt(const TFileStream&, int64_t, int64_t) { return 0; }

int64_t TFileStream::SpliceRangeAt(const TFileStream&, int64_t, int64_t) { return 0; }

bool TFileStream::IsSameFileAs(const std::string&) const { return false; }

int64_t TFileStream::Read(void* buffer, int64_t count) {
    if (readOnly_) {
        const int64_t done = ReadAtOffset(H(handle_), buffer, count, position_, lastError_);
        position_ += done;
        return done;
    }
    int64_t done = 0;
    while (done < count) {
        DWORD n = 0;
        const DWORD ask = static_cast<DWORD>(std::min(count - done, kMaxIo));
        // The end of the file is a read of 0 bytes; a read that fails keeps the system's code.
        if (!ReadFile(H(handle_), static_cast<char*>(buffer) + done, ask, &n, nullptr)) {
            lastError_ = static_cast<int>(GetLastError());
            break;
        }
        if (n == 0) {
            lastError_ = 0;
            break;
        }
        done += n;
    }
    return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        DWORD n = 0;
        const DWORD ask = static_cast<DWORD>(std::min(count - done, kMaxIo));
        if (!WriteFile(H(handle_), static_cast<const char*>(buffer) + done, ask, &n, nullptr) || n == 0) {
            lastError_ = n == 0 ? static_cast<int>(GetLastError()) : 0;
            break;
        }
        done += n;
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const DWORD method = origin == TSeekOrigin::soBeginning ? FILE_BEGIN
                         : origin == TSeekOrigin::soCurrent ? FILE_CURRENT
                                                            : FILE_END;
    if (readOnly_) {
        // Moves by arithmetic, refusing what the system refuses: a position before the start.
        const int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? position_ : Size();
        if (offset < -base || (offset > 0 && base > INT64_MAX - offset)) {
            throw WithReason(EStreamError("Stream seek error in " + ShownText(fileName_)), ERROR_NEGATIVE_SEEK);
        }
        position_ = base + offset;
        return position_;
    }
    LARGE_INTEGER distance, at;
    distance.QuadPart = offset;
    if (!SetFilePointerEx(H(handle_), distance, &at, method)) {
        throw WithReason(EStreamError("Stream seek error in " + ShownText(fileName_)), static_cast<int>(GetLastError()));
    }
    return at.QuadPart;
}

int64_t TFileStream::Size() {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(H(handle_), &size)) {
        throw WithReason(EStreamError("Cannot get the size of " + ShownText(fileName_)), static_cast<int>(GetLastError()));
    }
    return size.QuadPart;
}
