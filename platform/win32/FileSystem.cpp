// Win32 file system through the wide-character entry points. Paths inside the tool are UTF-8;
// each reaches the system as UTF-16 in its "\\?\" form (see SystemPath), so long paths work and
// a path names the same file it would through the ANSI entry points. Stored archive names are
// bytes in the ANSI code page and are decoded from it exactly as those entry points would.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/win32/WinText.h"

const char kPathDelim = '\\';

bool IsFolderEnd(char c) { return c == '\\' || c == ':'; }

bool IsLeadByte(unsigned char c) { return c >= 0x80 && IsDBCSLeadByte(c); }

bool IsStoredFolderEnd(char c) { return c == '\\' || c == ':'; }

bool DirectoryExists(const std::string& path) {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void CreateDir(const std::string& path) {
    if (!CreateDirectoryW(SystemPath(path).c_str(), nullptr)) {
        const DWORD code = GetLastError();
        throw WithReason(EInOutError(static_cast<int>(code)), static_cast<int>(code));
    }
}

std::string ExpandFileName(const std::string& path) {
    const std::wstring wide = WideFromUtf8(path);
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (n == 0) {
            const DWORD code = GetLastError();
            throw WithReason(EInOutError(static_cast<int>(code)), static_cast<int>(code));
        }
        if (n < buffer.size()) return Utf8FromWide(buffer.data(), n);
        buffer.resize(n + 1);
    }
}

std::string ExpandFileNameIn(const std::string&, const std::string& folder, const std::string& relative) {
    return ExpandFileName(folder + relative);
}

TPathKind PathKind(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return TPathKind::pkMissing;
    // Symbolic links, junctions and mount points are all reparse points.
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? TPathKind::pkLink : TPathKind::pkOther;
}

// Windows resolves "." and ".." in a path as text, so the full path is where files go.
std::string RealFolderName(const std::string& folder) {
    return IncludeTrailingPathDelimiter(ExpandFileName(folder.empty() ? "." : folder));
}

std::string NativeName(const std::string& storedName) { return Utf8FromAnsi(storedName); }

std::string DisplayName(const std::string& storedName) { return ShownText(Utf8FromAnsi(storedName)); }

namespace {
// True when element (without its folder ends) names a device wherever it stands: CON, PRN,
// AUX, NUL, COM0-9 and LPT0-9 (and COM or LPT with a superscript 1, 2 or 3), in any letter
// case, alone or followed by an extension, with spaces before the extension.
bool IsDeviceElement(std::wstring element) {
    const size_t dot = element.find(L'.');
    if (dot != std::wstring::npos) element.resize(dot);
    while (!element.empty() && element.back() == L' ') element.pop_back();
    for (wchar_t& c : element) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    if (element == L"CON" || element == L"PRN" || element == L"AUX" || element == L"NUL") return true;
    if (element.size() != 4 || (element.compare(0, 3, L"COM") != 0 && element.compare(0, 3, L"LPT") != 0)) return false;
    const wchar_t d = element[3];
    return (d >= L'0' && d <= L'9') || d == 0xB9 || d == 0xB2 || d == 0xB3;
}
}  // namespace

std::string StoredNameFault(const std::string& storedName) {
    // The name's characters as the system reads them, so that a double-byte character whose
    // second byte is a backslash ends no element.
    const std::wstring name = WideFromUtf8(Utf8FromAnsi(storedName));
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != L'\\' && name[i] != L'/' && name[i] != L':') continue;
        const std::wstring element = name.substr(start, i - start);
        start = i + 1;
        if (element.empty() || element == L"." || element == L"..") continue;
        if (IsDeviceElement(element)) return "\"" + Utf8FromWide(element) + "\" is a device name on Windows";
        if (element.back() == L'.' || element.back() == L' ') {
            return "Windows drops the dots and spaces that end \"" + Utf8FromWide(element) + "\"";
        }
    }
    return std::string();
}

bool DeleteFileAt(const std::string& path) { return DeleteFileW(SystemPath(path).c_str()) != 0; }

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
    return Utf8FromWide(wide);
}
