#include "platform/FileTree.h"

#include <windows.h>

#include "platform/Errors.h"
#include "platform/FileSystem.h"

namespace {
std::wstring Wide(const std::string& ansi) {
    const int n = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? n : 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, &out[0], n);
    out.resize(out.size() - 1);
    return out;
}

// The name in the ANSI code page; encodable is false when a character had no byte there.
std::string Ansi(const wchar_t* wide, bool& encodable) {
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, nullptr, 0, nullptr, &usedDefault);
    std::string out(n > 0 ? n : 1, '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, &out[0], n, nullptr, &usedDefault);
    out.resize(out.size() - 1);
    encodable = !usedDefault;
    return out;
}
}  // namespace

std::vector<TFolderEntry> ListFolder(const std::string& folder) {
    const std::wstring pattern = Wide(IncludeTrailingPathDelimiter(folder) + "*");
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    std::vector<TFolderEntry> out;
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return out;
        throw EInOutError(static_cast<int>(code));
    }
    do {
        if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
        TFolderEntry entry;
        entry.name = Ansi(data.cFileName, entry.encodable);
        entry.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.file = !entry.folder && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
        out.push_back(entry);
    } while (FindNextFileW(find, &data));
    const DWORD code = GetLastError();
    FindClose(find);
    if (code != ERROR_NO_MORE_FILES) throw EInOutError(static_cast<int>(code));
    return out;
}

bool GetFileIdentity(const std::string& path, TFileIdentity& identity) {
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) return false;
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return true;
}

void RenameReplacing(const std::string& from, const std::string& to) {
    if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        throw EInOutError(static_cast<int>(GetLastError()));
    }
}

bool PathExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool StoredNameFromNative(const std::string& relativePath, std::string& storedName) {
    storedName = relativePath;
    for (char& c : storedName) {
        if (c == '/') c = '\\';
    }
    return true;
}
