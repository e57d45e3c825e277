#include "platform/FileTree.h"

#include <windows.h>

#include <cstdint>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/win32/WinText.h"

namespace {
[[noreturn]] void ThrowLastError() {
    const int code = static_cast<int>(GetLastError());
    throw WithReason(EInOutError(code), code);
}
}  // namespace

std::vector<TFolderEntry> ListFolder(const std::string& folder) {
    const std::wstring pattern = SystemPath(IncludeTrailingPathDelimiter(folder) + "*");
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    std::vector<TFolderEntry> out;
    if (find == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return out;
        ThrowLastError();
    }
    do {
        if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
        TFolderEntry entry;
        entry.name = Utf8FromWide(data.cFileName, wcslen(data.cFileName));
        AnsiFromUtf8(entry.name, &entry.encodable);
        const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // Symbolic links, junctions and mount points stand for a name elsewhere; other reparse
        // points (compressed, deduplicated or cloud files) are the files they seem.
        entry.link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(data.dwReserved0);
        entry.linkToFolder = entry.link && directory;
        entry.folder = !entry.link && directory;
        entry.file = !entry.link && !directory && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
        entry.special = !entry.link && !directory && !entry.file;
        out.push_back(entry);
    } while (FindNextFileW(find, &data));
    const DWORD code = GetLastError();
    FindClose(find);
    if (code != ERROR_NO_MORE_FILES) throw WithReason(EInOutError(static_cast<int>(code)), static_cast<int>(code));
    return out;
}

bool GetFileIdentity(const std::string& path, TFileIdentity& identity, uint32_t* names) {
    HANDLE h = CreateFileW(SystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) return false;
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    if (names) *names = info.nNumberOfLinks;
    return true;
}

namespace {
// FILETIME counts 100 ns from 1601-01-01 UTC; times past the year 2262 do not fit and are held
// at the largest value.
int64_t UnixNanoseconds(const FILETIME& time) {
    constexpr int64_t kUnixEpoch = 116444736000000000;
    const int64_t ticks = static_cast<int64_t>(uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime);
    return ticks - kUnixEpoch > INT64_MAX / 100 ? INT64_MAX : (ticks - kUnixEpoch) * 100;
}
}  // namespace

bool GetFileStamp(const std::string& path, TFileStamp& stamp, TFileIdentity* identity, bool* link) {
    // Opened for no access, the file opens even while another program holds it without sharing.
    if (link) *link = false;
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (link ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE h = CreateFileW(SystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) return false;
    // Symbolic links, junctions and mount points are all reparse points.
    if (link && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        *link = true;
        return false;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    stamp.size = uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    stamp.modified = UnixNanoseconds(info.ftLastWriteTime);
    if (identity) {
        identity->volume = info.dwVolumeSerialNumber;
        identity->index = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    }
    return true;
}

void RenameReplacing(const std::string& from, const std::string& to) {
    if (!MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) ThrowLastError();
}

bool PathExists(const std::string& path) {
    return GetFileAttributesW(SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The reverse of NativeName: the path's characters in the ANSI code page, with no best-fit
// stand-ins, so that the stored name unpacks to this very file again.
bool StoredNameFromNative(const std::string& relativePath, std::string& storedName) {
    bool exact = false;
    std::string out = AnsiFromUtf8(relativePath, &exact);
    if (!exact) return false;
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    storedName = out;
    return true;
}
