// Win32 file system through the wide-character entry points. Paths inside the tool are UTF-8;
// each reaches the system as UTF-16 in its "\\?\" form (see SystemPath), so long paths work and
// a path names the same file it would through the ANSI entry points. Stored archive names are
// bytes in the ANSI code page and are decoded from it exactly as those entry points would.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/win32/WinText.h"

const char kPathDelim = '\\';

// The system takes '/' for '\\' in every path it is given.
bool IsFolderEnd(char c) { return c == '\\' || c == '/' || c == ':'; }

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

namespace {
// The final path of what systemPath names, from a handle to it opened without following a
// reparse point there; empty when it cannot be had.
std::wstring FinalPath(const std::wstring& systemPath) {
    HANDLE h = CreateFileW(systemPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::wstring();
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    if (n >= buffer.size()) {
        buffer.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    }
    CloseHandle(h);
    return n > 0 && n < buffer.size() ? std::wstring(buffer.data(), n) : std::wstring();
}

// True under Wine, whose ntdll exports its version.
bool UnderWine() {
    static const bool wine = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

// True when the file at systemPath is, by its handle, another file than its folder's entry of
// that name: a link that its attributes do not show. Wine shows a symbolic link to a file,
// made on the Unix side, as a plain file, yet opens its target even when asked for the link
// itself; there the final path of the handle is the target's. Windows shows every link as a
// reparse point, and there a final path may differ from the name for a plain file (a short
// 8.3 name, another hard link of the file), so the test is made under Wine only.
bool OpensElsewhere(const std::wstring& systemPath) {
    if (!UnderWine()) return false;
    const size_t slash = systemPath.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash + 1 == systemPath.size()) return false;
    std::wstring folder = systemPath.substr(0, slash);
    if (!folder.empty() && folder.back() == L':') folder += L'\\';  // a drive's root
    std::wstring expected = FinalPath(folder);
    const std::wstring found = FinalPath(systemPath);
    if (expected.empty() || found.empty()) return false;  // nothing to tell by
    if (expected.back() != L'\\') expected += L'\\';
    expected += systemPath.substr(slash + 1);
    return CompareStringOrdinal(found.c_str(), static_cast<int>(found.size()), expected.c_str(),
                                static_cast<int>(expected.size()), TRUE) != CSTR_EQUAL;
}
}  // namespace

TPathKind PathKind(const std::string& path) {
    const std::wstring systemPath = SystemPath(path);
    const DWORD attributes = GetFileAttributesW(systemPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return TPathKind::pkMissing;
    // Symbolic links, junctions and mount points are all reparse points.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return TPathKind::pkLink;
    // A folder link shows as one everywhere; a file link may not (see OpensElsewhere).
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) && OpensElsewhere(systemPath)) return TPathKind::pkLink;
    return TPathKind::pkOther;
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
        for (const wchar_t c : element) {
            if (c < 0x20) {
                char code[8];
                std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(c));
                return std::string("Windows allows no control character (here ") + code + ") in a name";
            }
            if (wcschr(L"\"*<>?|", c)) {
                return "Windows allows no '" + std::string(1, static_cast<char>(c)) + "' in a name (in \"" +
                       Utf8FromWide(element) + "\")";
            }
        }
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

std::string MakeTemporaryFile(const std::string& prefix) {
    wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH + 1, folder) || !GetTempFileNameW(folder, WideFromUtf8(prefix).c_str(), 0, name)) {
        const DWORD code = GetLastError();
        throw WithReason(EInOutError(static_cast<int>(code)), static_cast<int>(code));
    }
    return Utf8FromWide(name);
}

void CopyFileTo(const std::string& from, const std::string& to, const TStopFlag* stop) {
    auto routine = [](LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD, HANDLE, HANDLE,
                      LPVOID stopFlag) -> DWORD {
        const auto* flag = static_cast<const TStopFlag*>(stopFlag);
        return flag && flag->load() ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
    };
    // The system asks the routine between the pieces it copies, yet not always for a small
    // file: the flag is looked at before and after the copy too.
    auto stopped = [stop] { return stop && stop->load() != 0; };
    if (stopped()) throw EInterrupted("Operation aborted");
    const bool copied = CopyFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), routine,
                                    const_cast<TStopFlag*>(stop), nullptr, 0);
    if (copied && stopped()) {
        DeleteFileW(SystemPath(to).c_str());
        throw EInterrupted("Operation aborted");
    }
    if (!copied) {
        const DWORD code = GetLastError();
        DeleteFileW(SystemPath(to).c_str());
        if (stop && stop->load()) throw EInterrupted("Operation aborted");
        throw WithReason(EInOutError(static_cast<int>(code), "Cannot copy " + from + " to " + to),
                         static_cast<int>(code));
    }
}
