// Text at the Windows boundary. Inside the tool every path and every line of text is UTF-8,
// as on POSIX; stored archive names are bytes in the system's ANSI code page. These convert
// between those forms and the UTF-16 that the wide-character entry points take.
#pragma once

#include <string>

// UTF-8 to UTF-16 and back. Invalid UTF-8 gives U+FFFD; a lone surrogate gives U+FFFD too.
std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const std::wstring& wide);
std::string Utf8FromWide(const wchar_t* wide, size_t length);

// Bytes in the ANSI code page to UTF-8, exactly as the ...A entry points read them.
std::string Utf8FromAnsi(const std::string& ansi);

// UTF-8 to the ANSI code page with no best-fit replacement: a character the code page lacks
// becomes '?', and *exact (when given) tells whether every character had its byte(s).
std::string AnsiFromUtf8(const std::string& utf8, bool* exact = nullptr);

// The UTF-16 form of a path for the wide-character entry points: made absolute by the system
// (GetFullPathNameW: '/' becomes '\', "." and ".." elements go, a final element loses its
// trailing dots and spaces, a device name becomes "\\.\NAME"), then given the "\\?\" prefix
// ("\\?\UNC\" for a share), which lifts the limit of 260 characters. So a path names what it
// named before, at any length. A path the system cannot make absolute is passed on as it is.
std::wstring SystemPath(const std::string& utf8Path);

// The path as the system has it, without a "\\?\" prefix: "\\?\C:\x" gives "C:\x" and
// "\\?\UNC\srv\share" gives "\\srv\share".
std::wstring WithoutLongPrefix(const std::wstring& path);
