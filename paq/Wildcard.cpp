/*
 * Picks archive members by a pattern. The constructor turns the pattern into tokens once, and
 * Matches runs them through MatchFrom against the whole name, then its leading folders, then, for
 * a pattern without a separator, its last element. Pattern and name are both decoded to characters
 * and given '/' as their one separator first, and FoldCase makes the comparison ignore case.
 */
#include "paq/Wildcard.h"

#include "platform/Text.h"

namespace {

bool IsSeparator(char32_t c) { return c == U'\\' || c == U'/'; }

// The text as characters with every separator made '/'.
std::u32string Normalised(std::u32string text) {
    for (char32_t& c : text) {
        if (IsSeparator(c)) c = U'/';
    }
    return text;
}

}  // namespace

// Folds one character to one, towards the capital, and leaves what it does not list unchanged. In
// Latin Extended-A the capital is the even code up to 0x137 and from 0x14A, but the odd one from
// 0x139 to 0x148 and from 0x179: 0x101 becomes 0x100, while 0x142 becomes 0x141.
char32_t FoldCase(char32_t c) {
    if (c < 0x80) return c >= U'a' && c <= U'z' ? c - 0x20 : c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;  // Latin-1: à..þ, not ÷
    if (c == 0xFF) return 0x178;                               // ÿ
    if (c == 0xB5) return 0x39C;                               // micro sign, as Greek mu
    if (c >= 0x100 && c <= 0x137) return c & ~char32_t(1);     // Latin Extended-A pairs
    if (c >= 0x139 && c <= 0x148) return (c & 1) ? c : c - 1;
    if (c >= 0x14A && c <= 0x177) return c & ~char32_t(1);
    if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c : c - 1;
    if (c == 0x192) return 0x191;                              // ƒ
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return c - 0x20;  // Greek
    // Less 0x20 it would be 0x3A2, which is no letter; this makes it equal to the ordinary sigma,
    // 0x3C3 - 0x20.
    if (c == 0x3C2) return 0x3A3;                                 // final sigma
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;                // Cyrillic
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    return c;
}

TWildcard::TWildcard(const std::string& pattern) : text_(pattern) {
    std::u32string p = Normalised(ArgumentText(pattern));
    // Separators at the ends say nothing more: "maps/" picks what "maps" picks.
    while (!p.empty() && p.back() == U'/') p.pop_back();
    while (!p.empty() && p.front() == U'/') p.erase(p.begin());
    if (p.empty()) throw EBadPattern("bad pattern '" + pattern + "': it names no member");
    for (size_t i = 0; i < p.size(); ++i) {
        TToken t;
        t.kind = TToken::kChar;
        if (p[i] == U'*') {
            t.kind = TToken::kStar;
            if (!tokens_.empty() && tokens_.back().kind == TToken::kStar) continue;
        } else if (p[i] == U'?') {
            t.kind = TToken::kAny;
        } else if (p[i] == U'[') {
            t.kind = TToken::kSet;
            size_t j = i + 1;
            if (j < p.size() && (p[j] == U'!' || p[j] == U'^')) {
                t.negated = true;
                ++j;
            }
            // A ']' first in the set is one of its characters.
            const size_t first = j;
            for (; j < p.size() && (p[j] != U']' || j == first); ++j) {
                if (p[j] == U'/') break;
                // "[a-f]" stores one range and moves on to its last character; in "[a-]" the '-'
                // stands before the ']' and is taken as itself.
                if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
                    if (p[j + 2] == U'/') break;
                    // The order is judged before case is folded, so "[a-Z]" is refused: 'Z' is
                    // 0x5A and 'a' is 0x61.
                    if (p[j + 2] < p[j]) {
                        throw EBadPattern("bad pattern '" + pattern + "': the range '" +
                                          ToUtf8(std::u32string{p[j], U'-', p[j + 2]}) + "' runs backwards");
                    }
                    t.ranges.emplace_back(p[j], p[j + 2]);
                    j += 2;
                } else {
                    t.ranges.emplace_back(p[j], p[j]);
                }
            }
            if (j >= p.size() || p[j] != U']') {
                throw EBadPattern("bad pattern '" + pattern + "': '[' without its ']'");
            }
            i = j;
        } else {
            t.c = FoldCase(p[i]);
            // The ends were trimmed already, so "maps/" counts as having no separator and may
            // still match a last element.
            if (p[i] == U'/') hasSeparator_ = true;
        }
        tokens_.push_back(std::move(t));
    }
}

bool TWildcard::SetHas(const TToken& set, char32_t c) const {
    const char32_t folded = FoldCase(c);
    for (const auto& [low, high] : set.ranges) {
        // The folded ends let 'C' into "[a-f]"; the plain test is needed for a range such as
        // "[Z-a]", whose ends are reversed once folded.
        if ((c >= low && c <= high) || (folded >= FoldCase(low) && folded <= FoldCase(high))) return true;
    }
    return false;
}

// Backtracking match of tokens[token..] against name[at..], whole. Runs of '*' are merged
// when the pattern is read, and a star never crosses a separator, so the backtracking is
// bounded by the name's length times the number of stars within one folder level.
bool TWildcard::MatchFrom(size_t token, const std::u32string& name, size_t at) const {
    for (; token < tokens_.size(); ++token, ++at) {
        const TToken& t = tokens_[token];
        if (t.kind == TToken::kStar) {
            // Gives the star nothing first, then one character more each time. The recursive call
            // matches all the remaining tokens, so its success settles the whole match.
            for (size_t end = at;; ++end) {
                if (MatchFrom(token + 1, name, end)) return true;
                if (end == name.size() || name[end] == U'/') return false;
            }
        }
        if (at == name.size()) return false;
        const char32_t c = name[at];
        switch (t.kind) {
            case TToken::kChar:
                if (FoldCase(c) != t.c) return false;
                break;
            case TToken::kAny:
                if (c == U'/') return false;
                break;
            case TToken::kSet:
                // Without the test for '/', "[!a]" would match a separator.
                if (c == U'/' || SetHas(t, c) == t.negated) return false;
                break;
            case TToken::kStar:
                break;
        }
    }
    return at == name.size();
}

bool TWildcard::Matches(const std::string& storedName) const {
    const std::u32string name = Normalised(StoredNameText(storedName));
    if (MatchFrom(0, name, 0)) return true;
    // A leading folder of the name.
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == U'/' && MatchFrom(0, name.substr(0, i), 0)) return true;
    }
    if (hasSeparator_) return false;
    const size_t last = name.rfind(U'/');
    // "*.txt" picks "maps/a.txt" by its last element; a folder in the middle does not count, so
    // "b" does not pick "a/b/c".
    return last != std::u32string::npos && MatchFrom(0, name.substr(last + 1), 0);
}
