// Text as characters: stored archive names and command-line arguments decoded to Unicode
// code points, and code points encoded as UTF-8 (for output that must be UTF-8 everywhere).
#pragma once

#include <string>

// A stored name's characters: Windows-1252 on POSIX (as NativeName decodes it), the system's
// ANSI code page on Windows. Every byte gives a character.
std::u32string StoredNameText(const std::string& storedName);

// A command-line argument's characters: UTF-8 (on Windows, as the wide arguments are read). A byte
// that is not part of a valid UTF-8 sequence gives U+FFFD.
std::u32string ArgumentText(const std::string& argument);

std::string ToUtf8(const std::u32string& text);

// UTF-8 text as a line meant for people shows it (status lines, lists, error messages). Text
// without control characters comes back as it is, backslashes included. Text with one (U+0000
// to U+001F, U+007F, U+0080 to U+009F), which could end the line, make up another or drive the
// terminal, is shown whole in the shell's $'...' quoting with each such character escaped
// (\n, \t, \r, \033, \177, \u0085) and its backslashes and quotes escaped as \\ and \',
// so that what is shown gives the characters back exactly.
std::string ShownText(const std::string& utf8);

// Compares two UTF-8 names as the file system compares them: letter case aside, character by
// character. Negative, 0 or positive as a sorts before, with or after b.
int CompareNamesIgnoringCase(const std::string& a, const std::string& b);
