// Windows: stored names and arguments are both in the system's ANSI code page.
#include <windows.h>

#include "platform/Text.h"

namespace {
std::u32string FromAnsi(const std::string& bytes) {
    std::u32string out;
    if (bytes.empty()) return out;
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t c = static_cast<char16_t>(wide[i]);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(wide[++i]) - 0xDC00);
        }
        out += c;
    }
    return out;
}
}  // namespace

std::u32string StoredNameText(const std::string& storedName) { return FromAnsi(storedName); }
std::u32string ArgumentText(const std::string& argument) { return FromAnsi(argument); }
