#include <windows.h>

#include <algorithm>

#include "platform/Errors.h"
#include "platform/Streams.h"
#include "platform/Text.h"
#include "platform/win32/WinText.h"

namespace {
HANDLE H(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
constexpr int64_t kMaxIo = 1 << 30;  // one ReadFile/WriteFile moves at most this much
}  // namespace

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : fileName_(fileName) {
    const std::wstring path = SystemPath(fileName);
    HANDLE h;
    if (mode == TFileMode::fmOpenRead) {
        h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            throw WithReason(EFOpenError(CannotOpenFileMessage(fileName)), static_cast<int>(GetLastError()));
        }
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

// A synchronous handle has one file position: a read at an offset would move it.
bool TFileStream::CanReadAt() const { return false; }

int64_t TFileStream::ReadAt(void*, int64_t, int64_t) const { return 0; }

int64_t TFileStream::CopyRangeAt(const TFileStream&, int64_t, int64_t) { return 0; }

bool TFileStream::IsSameFileAs(const std::string&) const { return false; }

int64_t TFileStream::Read(void* buffer, int64_t count) {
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
