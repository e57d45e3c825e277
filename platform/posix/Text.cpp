// POSIX: stored names are Windows-1252, arguments are UTF-8.
#include "platform/Text.h"

namespace {
// Windows-1252 0x80..0x9F to Unicode; the five unassigned bytes map to the C1 controls.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}  // namespace

std::u32string StoredNameText(const std::string& storedName) {
    std::u32string out;
    out.reserve(storedName.size());
    for (unsigned char c : storedName) out += c >= 0x80 && c < 0xA0 ? char32_t(kCp1252High[c - 0x80]) : char32_t(c);
    return out;
}

std::u32string ArgumentText(const std::string& argument) {
    std::u32string out;
    const size_t n = argument.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = argument[i];
        int more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        char32_t code = more == 0 ? c : more == 1 ? c & 0x1F : more == 2 ? c & 0x0F : c & 0x07;
        bool valid = more >= 0 && i + more < n;
        for (int k = 1; valid && k <= more; ++k) {
            const unsigned char t = argument[i + k];
            valid = (t & 0xC0) == 0x80;
            code = code << 6 | (t & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
        static const char32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
        if (valid && (code < kSmallest[more] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))) valid = false;
        if (!valid) {
            out += char32_t(0xFFFD);
            ++i;
        } else {
            out += code;
            i += more + 1;
        }
    }
    return out;
}

namespace {
// The upper case of the letters a stored name can hold (Windows-1252's): ASCII, Latin-1, and
// the few others that code page has.
char32_t UpperOf(char32_t c) {
    if (c >= U'a' && c <= U'z') return c - 32;
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
    switch (c) {
        case 0xFF: return 0x178;
        case 0x161: return 0x160;
        case 0x153: return 0x152;
        case 0x17E: return 0x17D;
        default: return c;
    }
}
}  // namespace

int CompareNamesIgnoringCase(const std::string& a, const std::string& b) {
    const std::u32string x = ArgumentText(a), y = ArgumentText(b);
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
        const char32_t p = UpperOf(x[i]), q = UpperOf(y[i]);
        if (p != q) return p < q ? -1 : 1;
    }
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
}
