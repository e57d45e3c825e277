// Member patterns for --include and --exclude: shell-style wildcards over stored names, with
// folders separated by '\' or '/' and letters compared without regard to case, as Windows
// compares file names.
#pragma once

#include <string>
#include <vector>

#include "platform/Errors.h"

// A pattern that cannot be read (an unclosed '[', an empty pattern).
RAV_ERROR_KIND(EBadPattern, Exception);

class TWildcard {
public:
    // pattern is a command-line argument, in UTF-8 (on Windows, as the wide arguments are read).
    // '*' matches any run of characters and '?' any one character within one folder level;
    // "[abc]", "[a-z]" and "[!a-z]" (or "[^a-z]") match one character of a set. Raises
    // EBadPattern for a pattern that cannot be read.
    explicit TWildcard(const std::string& pattern);

    // True when the pattern matches the stored name whole, or one of its leading folders
    // (so "maps" matches everything under maps\), or, for a pattern without a folder
    // separator, the name's last element (so "*.txt" matches text members in every folder).
    bool Matches(const std::string& storedName) const;

    const std::string& Text() const { return text_; }

private:
    struct TToken {
        enum Kind { kChar, kAny, kStar, kSet } kind = kChar;
        char32_t c = 0;                                     // kChar: the character, folded
        bool negated = false;                               // kSet
        std::vector<std::pair<char32_t, char32_t>> ranges;  // kSet: inclusive, as written
    };
    bool MatchFrom(size_t token, const std::u32string& name, size_t at) const;
    bool SetHas(const TToken& set, char32_t c) const;

    std::string text_;
    std::vector<TToken> tokens_;
    bool hasSeparator_ = false;
};

// Folds a character for a comparison that ignores case: lower-case letters of the Latin,
// Greek and Cyrillic alphabets become upper case, as in Windows' file-name comparisons.
char32_t FoldCase(char32_t c);
