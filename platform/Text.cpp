/*
 * Encodes code points as UTF-8, and rewrites text holding control characters as one quoted string
 * with escapes.
 */
#include "platform/Text.h"

#include <cstring>

std::string ToUtf8(const std::u32string& text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        // Surrogates and values past the Unicode range have no valid UTF-8 form, so U+FFFD takes
        // their place.
        if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // U+20AC, for example, becomes E2 82 AC: its top 4 bits, then two groups of 6.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

namespace {
// How many bytes of text at i make a control character (0 when none): a byte below 0x20 or
// 0x7F, or a C1 control in UTF-8 (0xC2 0x80 to 0xC2 0x9F).
size_t ControlAt(const std::string& text, size_t i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test below 0x20
    // without this cast.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return 1;
    if (c == 0xC2 && i + 1 < text.size()) {
        const unsigned char next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next < 0xA0) return 2;
    }
    return 0;
}
}  // namespace

// Text without control characters comes back unchanged, even with quotes or backslashes in it;
// otherwise the whole is wrapped in the shell's $'...' form.
std::string ShownText(const std::string& utf8) {
    size_t at = 0;
    while (at < utf8.size() && ControlAt(utf8, at) == 0) ++at;
    if (at == utf8.size()) return utf8;
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "$'";
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        const size_t control = ControlAt(utf8, i);
        if (control == 2) {
            const unsigned char code = static_cast<unsigned char>(utf8[i + 1]);
            out += "\\u00";
            out += kHex[code >> 4];
            out += kHex[code & 15];
            i += 2;
            continue;
        }
        static const char kNamed[] = "\a\b\t\n\v\f\r";
        static const char kLetters[] = "abtnvfr";
        // strchr also matches the terminating null, so a zero byte is kept out here and becomes
        // \000 below.
        if (const char* named = control ? std::strchr(kNamed, c) : nullptr; named && c != 0) {
            out += '\\';
            out += kLetters[named - kNamed];
        } else if (control) {
            out += '\\';
            // Three octal digits in every case keep a digit that follows in the text out of the
            // escape: 0x1B becomes \033.
            out += static_cast<char>('0' + (c >> 6));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        } else {
            if (c == '\\' || c == '\'') out += '\\';
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "'";
}
