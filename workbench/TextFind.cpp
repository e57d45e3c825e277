#include "workbench/TextFind.h"

#include <algorithm>

#include "extract/ListedMember.h"
#include "paq/Wildcard.h"
#include "platform/Errors.h"
#include "platform/Streams.h"
#include "platform/Text.h"

namespace {

// Bytes looked at to tell text from binary data.
constexpr size_t kSniffBytes = 4096;
// A text is searched in pieces of this size: the lines a piece ends inside run on into the next.
constexpr size_t kPieceBytes = 64 << 10;

// Windows-1252's characters for the bytes 0x80 to 0x9F (the five it leaves unassigned stand
// for themselves, as Windows decodes them).
constexpr char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::u32string From1252(std::string_view bytes) {
    std::u32string text;
    text.reserve(bytes.size());
    for (char b : bytes) {
        const unsigned char c = static_cast<unsigned char>(b);
        text += c >= 0x80 && c < 0xA0 ? char32_t(k1252High[c - 0x80]) : char32_t(c);
    }
    return text;
}

// The characters of valid UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF);
// false when the bytes are not.
bool FromUtf8(std::string_view bytes, std::u32string& text) {
    text.clear();
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            text += c;
            ++i;
            continue;
        }
        size_t extra = 0;
        char32_t value = 0, least = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1, value = c & 0x1F, least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2, value = c & 0x0F, least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3, value = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (i + extra >= bytes.size()) return false;  // cut short
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3F);
        }
        if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        text += value;
        i += extra + 1;
    }
    return true;
}

std::u32string Folded(std::u32string text) {
    for (char32_t& c : text) c = FoldCase(c);
    return text;
}

std::string Quoted(const std::string& text) { return "\xE2\x80\x9C" + text + "\xE2\x80\x9D"; }

std::string Counted(uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

namespace {

// Whether the first bytes are nearly all printable (95 in 100): no NUL, few controls other than
// tab, line feed, form feed and carriage return, and, read as Windows-1252, few of the five
// bytes it leaves unassigned.
bool MostlyPrintable(std::string_view bytes, bool as1252) {
    const size_t count = std::min(bytes.size(), kSniffBytes);
    size_t unprintable = 0;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 0) return false;
        const bool control = (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') || c == 0x7F;
        const bool unassigned = as1252 && (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D);
        if (control || unassigned) ++unprintable;
    }
    return unprintable * 20 <= count;
}

}  // namespace

bool LooksLikeText(std::string_view bytes) { return MostlyPrintable(bytes, true); }

bool LooksLikeUtf8Text(std::string_view bytes) { return MostlyPrintable(bytes, false); }

// ---- one text -----------------------------------------------------------------------------

TTextSearch::TTextSearch(const std::string& query) : query_(Folded(ArgumentText(query))) {
    // An ASCII query, folded as FoldCase folds letters: upper case.
    if (std::all_of(query_.begin(), query_.end(), [](char32_t c) { return c < 0x80; })) {
        for (char32_t c : query_) asciiQuery_ += static_cast<char>(c);
    }
}

void TTextSearch::Feed(std::string_view bytes) {
    if (atStart_) {
        // The first three bytes are held until they are all there (they may come in pieces of
        // their own): a byte-order mark is passed over.
        const size_t take = std::min(bytes.size(), 3 - line_.size());
        line_.append(bytes.data(), take);
        bytes.remove_prefix(take);
        if (line_.size() < 3) return;
        StartOver();
    }
    size_t from = 0;
    const uint64_t base = fed_;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') continue;
        line_.append(bytes.data() + from, i - from);
        from = i + 1;
        // The LF of a CR LF: its line ended at the CR (which may have ended the piece before).
        const bool afterCr = i > 0 ? bytes[i - 1] == '\r' : afterCr_;
        if (c != '\n' || !afterCr) EndLine();
        lineStart_ = base + i + 1;
    }
    line_.append(bytes.data() + from, bytes.size() - from);
    if (!bytes.empty()) afterCr_ = bytes.back() == '\r';
    fed_ += bytes.size();
}

void TTextSearch::Finish() {
    if (atStart_) StartOver();
    // A text that ends with a line end has no line after it.
    if (!line_.empty()) EndLine();
}

void TTextSearch::StartOver() {
    atStart_ = false;
    std::string start;
    start.swap(line_);
    if (start != "\xEF\xBB\xBF") {
        Feed(start);
    } else {
        fed_ = lineStart_ = start.size();
    }
}

// Whether the line holds an ASCII query (upper case), letter case aside, searched as bytes: in
// UTF-8 and in Windows-1252 alike an ASCII character is its byte and no other character folds
// to one. ascii: the line is ASCII through.
bool TTextSearch::HasAscii(bool& ascii) const {
    ascii = true;
    const size_t n = line_.size(), m = asciiQuery_.size();
    bool found = false;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(line_[i]);
        if (c >= 0x80) ascii = false;
        if (found || i + m > n) continue;
        size_t k = 0;
        while (k < m) {
            unsigned char d = static_cast<unsigned char>(line_[i + k]);
            if (d >= 'a' && d <= 'z') d = static_cast<unsigned char>(d - 'a' + 'A');
            if (d != static_cast<unsigned char>(asciiQuery_[k])) break;
            ++k;
        }
        if (k == m) found = true;
    }
    return found;
}

void TTextSearch::EndLine() {
    const uint64_t number = lineNumber_++;
    if (query_.empty()) {
        line_.clear();
        return;
    }
    // An ASCII query is looked for in the bytes, and only a line found is decoded; the others
    // are still checked for UTF-8, which tells how the lines after them are read.
    bool ascii = false;
    if (!asciiQuery_.empty() && !HasAscii(ascii)) {
        if (!ascii && utf8_ && !FromUtf8(line_, text_)) utf8_ = false;
        line_.clear();
        return;
    }
    std::u32string& text = text_;
    if (utf8_ && !FromUtf8(line_, text)) utf8_ = false;
    if (!utf8_) text = From1252(line_);
    line_.clear();
    folded_.assign(text);
    for (char32_t& c : folded_) c = FoldCase(c);
    const size_t at = folded_.find(query_);
    if (at == std::u32string::npos) return;
    TFoundLine found;
    found.line = number;
    found.offset = lineStart_;
    found.column = at;
    found.length = query_.size();
    // A long line is shown around its match.
    if (text.size() > kFoundLineChars) {
        const size_t from = at + query_.size() > kFoundLineChars ? std::min(at - at / 4, text.size() - kFoundLineChars) : 0;
        const bool cutAfter = from + kFoundLineChars < text.size();
        text = text.substr(from, kFoundLineChars);
        if (from > 0) text.insert(0, 1, U'\u2026');
        if (cutAfter) text += U'\u2026';
    }
    std::u32string shown = text;
    std::replace(shown.begin(), shown.end(), U'\t', U' ');
    found.text = ToUtf8(shown);
    found_.push_back(std::move(found));
}

// ---- an archive's texts -------------------------------------------------------------------

void TextFindTotals(const std::vector<TMemberRow>& rows, TJobProgress& progress) {
    progress.totalMembers = progress.totalBytes = 0;
    for (const TMemberRow& row : rows) {
        if (row.info.image) continue;
        ++progress.totalMembers;
        progress.totalBytes += row.info.length;
    }
}

void FindInTexts(const std::string& archive, const std::vector<TMemberRow>& rows, const std::string& query,
                 const TStopFlag& stop, TJobProgress& progress, TTextFindResult& result, TArchiveTurn* turn,
                 const TAfterMember& after) {
    result.query = query;
    TMemoryStream bytes;
    for (size_t index = 0; index < rows.size() && !result.cut; ++index) {
        const TMemberInfo& member = rows[index].info;
        if (member.image) continue;
        if (stop.load()) {
            result.stopped = true;
            return;
        }
        TFoundMember found;
        found.member = index;
        try {
            auto read = [&] {
                // Its start tells whether it is a text; only a text is read whole.
                if (!ReadListedMember(archive, member, kSniffBytes, bytes, &stop, true)) return true;
                if (!LooksLikeText(std::string_view(reinterpret_cast<const char*>(bytes.Memory()),
                                                    static_cast<size_t>(bytes.Size())))) {
                    return false;
                }
                ReadListedMember(archive, member, INT64_MAX, bytes, &stop, true);
                return true;
            };
            const bool whole = turn ? turn->Shared(read) : read();
            const std::string_view text(reinterpret_cast<const char*>(bytes.Memory()), static_cast<size_t>(bytes.Size()));
            if (whole && LooksLikeText(text)) {
                ++result.texts;
                TTextSearch search(query);
                for (size_t at = 0; at < text.size(); at += kPieceBytes) {
                    if (stop.load()) throw EInterrupted("Interrupted");
                    search.Feed(text.substr(at, kPieceBytes));
                }
                search.Finish();
                found.lines = search.Found();
                if (result.lines + found.lines.size() > kMaxFoundLines) {
                    found.lines.resize(static_cast<size_t>(kMaxFoundLines - result.lines));
                    result.cut = true;
                }
                result.lines += found.lines.size();
            }
        } catch (const EAbort&) {
            result.stopped = true;
            return;
        } catch (...) {
            found.lines.clear();
            found.error = CurrentErrorMessage();
        }
        bytes.Clear();
        ++progress.members;
        progress.bytes += member.length;
        if (!found.lines.empty() || !found.error.empty()) result.found.push_back(std::move(found));
        if (after) after();
    }
}

std::string TextFindSummary(const TTextFindResult& result) {
    size_t withLines = 0, failed = 0;
    for (const TFoundMember& member : result.found) {
        if (!member.lines.empty()) ++withLines;
        if (!member.error.empty()) ++failed;
    }
    std::string text;
    if (result.lines == 0) {
        text = "No text holds " + Quoted(result.query) + " (" + std::to_string(result.texts) + " searched)";
    } else {
        text = Counted(result.lines, "line", "lines") + " in " + Counted(withLines, "text", "texts") + " (of " +
               std::to_string(result.texts) + " searched)";
    }
    if (failed) text += "; " + Counted(failed, "member", "members") + " could not be read";
    if (result.cut) text += "; the search stopped at the first " + std::to_string(kMaxFoundLines) + " lines";
    if (result.stopped) text += "; cancelled before the end";
    return text + ".";
}

// ---- the job ------------------------------------------------------------------------------

void TTextFindJob::Start(unsigned number, const std::string& archive, std::vector<TMemberRow> rows,
                         const std::string& query, TArchiveTurn& turn, std::function<void(unsigned)> ended,
                         TAfterMember after) {
    Stop();
    progress_ = std::make_unique<TJobProgress>();
    TextFindTotals(rows, *progress_);
    TJobProgress* progress = progress_.get();
    job_.Start([this, number, archive, rows = std::move(rows), query, &turn, progress,
                ended = std::move(ended), after = std::move(after)](const TStopFlag& stop) {
        auto result = std::make_unique<TTextFindResult>();
        result->number = number;
        FindInTexts(archive, rows, query, stop, *progress, *result, &turn, after);
        result_.With([&](std::unique_ptr<TTextFindResult>& kept) { kept = std::move(result); });
        if (ended) ended(number);
    });
}

std::unique_ptr<TTextFindResult> TTextFindJob::Take(unsigned number) {
    return result_.With([number](std::unique_ptr<TTextFindResult>& kept) {
        return kept && kept->number == number ? std::move(kept) : nullptr;
    });
}

void TTextFindJob::Stop() {
    job_.RequestStop();
    job_.Join();
    result_.With([](std::unique_ptr<TTextFindResult>& kept) { kept.reset(); });
}
