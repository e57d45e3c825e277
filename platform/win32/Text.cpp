// Windows: stored names are in the system's ANSI code page; arguments arrive as UTF-16 and are
// kept as UTF-8, like every other text inside the tool.
#include <windows.h>

#include <vector>

#include "platform/Text.h"
#include "platform/win32/WinText.h"

namespace {
std::u32string CodePoints(const std::wstring& wide) {
    std::u32string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t c = static_cast<char16_t>(wide[i]);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
            // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 +
            // 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(wide[++i]) - 0xDC00);
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        out += c;
    }
    return out;
}

// The first call only counts the UTF-16 units, the second fills the string. The length is passed
// explicitly, so zero bytes inside the text are kept and no terminator is added. A failed count
// gives an empty string.
std::wstring WideFrom(UINT codePage, const std::string& bytes) {
    if (bytes.empty()) return std::wstring();
    const int n = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(n > 0 ? n : 0, L'\0');
    if (n > 0) MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    return wide;
}
}  // namespace

std::wstring WideFromUtf8(const std::string& utf8) { return WideFrom(CP_UTF8, utf8); }

std::string Utf8FromWide(const wchar_t* wide, size_t length) {
    // Through code points, so that a lone surrogate (possible in a Windows file name) gives
    // U+FFFD, never bytes that are not UTF-8.
    return ToUtf8(CodePoints(std::wstring(wide, length)));
}

std::string Utf8FromWide(const std::wstring& wide) { return Utf8FromWide(wide.data(), wide.size()); }

std::string Utf8FromAnsi(const std::string& ansi) { return Utf8FromWide(WideFrom(CP_ACP, ansi)); }

// Characters the code page lacks become its default character; best-fit look-alikes are turned
// off, since they would change a name unnoticed. Pass exact to learn whether the result stands for
// the same text; empty input counts as exact.
std::string AnsiFromUtf8(const std::string& utf8, bool* exact) {
    const std::wstring wide = WideFromUtf8(utf8);
    if (exact) *exact = true;
    if (wide.empty()) return std::string();
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr,
                                      0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                            nullptr, &usedDefault);
    }
    if (exact && usedDefault) *exact = false;
    // Invalid UTF-8 became U+FFFD on the way, which no ANSI code page holds either.
    if (exact && utf8.size() > 0 && Utf8FromWide(wide) != utf8) *exact = false;
    return out;
}

// The "\\?\" prefix turns off the system's own path parsing, so relative parts, "." and '/' must
// be resolved first. With C:\w as current folder, "a/b" becomes "\\?\C:\w\a\b". A path that
// already has the prefix is returned as it is.
std::wstring SystemPath(const std::string& utf8Path) {
    const std::wstring path = WideFromUtf8(utf8Path);
    if (path.empty() || path.compare(0, 4, L"\\\\?\\") == 0) return path;
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD n;
    for (;;) {
        n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        // With no full path to be had, the path goes on as given, and the call that uses it meets
        // the error.
        if (n == 0) return path;
        // On success n leaves out the terminator; when the buffer is too small, n is the size
        // needed with it. So n below the buffer's size means the path fitted.
        if (n < buffer.size()) break;
        buffer.resize(n + 1);
    }
    const std::wstring full(buffer.data(), n);
    if (full.compare(0, 4, L"\\\\.\\") == 0) return full;  // a device: no file of that name
    // Tested after the device form, which starts with the same two backslashes. "\\srv\share\x"
    // becomes "\\?\UNC\srv\share\x".
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring WithoutLongPrefix(const std::wstring& path) {
    // The longer prefix goes first; the shorter one matches it too and would leave
    // "UNC\srv\share".
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
    if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
    return path;
}

// Decodes as ANSI where ArgumentText decodes as UTF-8; both end in code points, so one character
// is one element in either result.
std::u32string StoredNameText(const std::string& storedName) { return CodePoints(WideFrom(CP_ACP, storedName)); }

std::u32string ArgumentText(const std::string& argument) { return CodePoints(WideFromUtf8(argument)); }

// Compares UTF-16 units ordinally with case folded by the system, so the order does not depend on
// the user's locale: "README" and "readme" give 0.
int CompareNamesIgnoringCase(const std::string& a, const std::string& b) {
    const std::wstring x = WideFromUtf8(a), y = WideFromUtf8(b);
    const int c = CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()), TRUE);
    return c == CSTR_LESS_THAN ? -1 : c == CSTR_GREATER_THAN ? 1 : 0;
}
