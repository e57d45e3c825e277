// Win32 file system through the ANSI entry points: names reach the file system byte for
// byte, in the system's code page.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/FileSystem.h"

const char kPathDelim = '\\';

bool IsFolderEnd(char c) { return c == '\\' || c == ':'; }

bool IsLeadByte(unsigned char c) { return c >= 0x80 && IsDBCSLeadByte(c); }

bool IsStoredFolderEnd(char c) { return c == '\\' || c == ':'; }

bool DirectoryExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void CreateDir(const std::string& path) {
    if (!CreateDirectoryA(path.c_str(), nullptr)) {
        const int code = static_cast<int>(GetLastError());
        throw WithReason(EInOutError(code), code);
    }
}

std::string ExpandFileName(const std::string& path) {
    std::vector<char> buffer(MAX_PATH + 1);
    for (;;) {
        char* filePart = nullptr;
        const DWORD n = GetFullPathNameA(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), &filePart);
        if (n == 0) throw EInOutError(static_cast<int>(GetLastError()));
        if (n < buffer.size()) return std::string(buffer.data(), n);
        buffer.resize(n + 1);
    }
}

std::string ExpandFileNameIn(const std::string&, const std::string& folder, const std::string& relative) {
    return ExpandFileName(folder + relative);
}

TPathKind PathKind(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return TPathKind::pkMissing;
    // Symbolic links, junctions and mount points are all reparse points.
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? TPathKind::pkLink : TPathKind::pkOther;
}

// Windows resolves "." and ".." in a path as text, so the full path is where files go.
std::string RealFolderName(const std::string& folder) {
    return IncludeTrailingPathDelimiter(ExpandFileName(folder.empty() ? "." : folder));
}

std::string NativeName(const std::string& storedName) { return storedName; }

std::string DisplayName(const std::string& storedName) { return storedName; }

bool DeleteFileAt(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

std::string SystemErrorText(int nativeCode) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(nativeCode), 0, reinterpret_cast<wchar_t*>(&text), 0,
                                   nullptr);
    std::wstring wide = n > 0 && text ? std::wstring(text, n) : std::wstring();
    if (text) LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ' || wide.back() == L'.')) {
        wide.pop_back();
    }
    if (wide.empty()) return "system error " + std::to_string(nativeCode);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), bytes, nullptr, nullptr);
    return out;
}
