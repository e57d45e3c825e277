/*
 * Turns a manifest into lines of text and back again. Writing appends the lines to one string and
 * seals them with a checksum over everything before the last line; reading checks the first line,
 * then gives each further line to a parser object that splits it into a kind and marked fields and
 * converts them on request. The mark in front of a value, '=' or '@', tells inline bytes from a
 * companion range in both directions. Companion ranges are checked only once the whole text is
 * read, and failures surface as EManifestError.
 */
#include "manifest/Manifest.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// The trailing space is part of the prefix: the version digits follow it at once, up to the end of
// the line.
const char kMagic[] = "ravmoor-manifest ";
const char kHex[] = "0123456789abcdef";

// Two digits per byte, high half first: 0x2F gives "2f". The loop variable is unsigned because a
// negative char would index before the start of kHex.
std::string Hex(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// Stored names: printable ASCII stays, every other byte (and '%') becomes %XX.
std::string EncodeName(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        // A space must be escaped because the reader splits lines at white space, and '%' because
        // it starts an escape: "a b%" becomes "a%20b%25". '=' and '@' may stay, since the reader
        // splits a field at its first mark only.
        if (c > 0x20 && c < 0x7F && c != '%') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Gives the value with its mark but without a key, so callers put the key right before it: " gap"
// and a range of 70 bytes at 128 make " gap@128+70". The inline limit is not applied here; whoever
// fills the blob must keep to it, or ParseManifest refuses the text.
std::string Blob(const TManifestBlob& blob) {
    if (blob.external) return "@" + std::to_string(blob.offset) + "+" + std::to_string(blob.length);
    return "=" + Hex(blob.bytes);
}

std::string Crc(uint32_t crc) {
    // Padded to eight digits, as the reader accepts no other length: 0x1a gives "0000001a".
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(crc));
    return text;
}

// The leading :: is needed: without it the lookup would stop at this one-argument function and not
// find the global one.
uint32_t Crc32(const std::string& text) { return ::Crc32(text.data(), text.size()); }

// ---- reading ----

class TLineParser {
public:
    // The number is stored before the body runs, so Fail can already name the line from in here.
    TLineParser(const std::string& line, size_t number) : number_(number) {
        // Words separated by white space, as a stream would read them, without a stream's
        // cost for every line of a manifest of thousands of members.
        size_t at = 0;
        // Takes the next word and moves at past it; at the end of the line it returns false and
        // leaves the word empty.
        auto next = [&](std::string& word) {
            auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
            while (at < line.size() && space(line[at])) ++at;
            const size_t start = at;
            while (at < line.size() && !space(line[at])) ++at;
            word.assign(line, start, at - start);
            return at > start;
        };
        // The result may be ignored: a blank line leaves the kind empty, and ParseManifest refuses
        // that as an unknown line.
        next(kind_);
        std::string token;
        while (next(token)) {
            // The first mark ends the key, and later ones belong to the value: "name=a=b" gives
            // the key "name" and the value "=a=b".
            const size_t mark = token.find_first_of("=@");
            if (mark == std::string::npos || mark == 0) Fail("a field without a value: " + token);
            // The value keeps its mark: '=' for values and inline bytes, '@' for companion ranges.
            if (Find(token.substr(0, mark)) != fields_.end()) Fail("the field " + token.substr(0, mark) + " is given twice");
            fields_.emplace_back(token.substr(0, mark), token.substr(mark));
        }
    }
    const std::string& Kind() const { return kind_; }

    [[noreturn]] void Fail(const std::string& what) const { ThrowManifestLineError(number_, what); }
    bool Has(const std::string& key) const { return Find(key) != fields_.end(); }
    // A stored value begins with its mark and so is never empty, which is why callers may look at
    // its first character. The reference lives no longer than this parser.
    const std::string& RawField(const std::string& key) const {
        const auto it = Find(key);
        if (it == fields_.end()) Fail("no " + key);
        return it->second;
    }
    // Only '=' values pass, so a number, name or checksum cannot be given as a companion range.
    std::string Field(const std::string& key) const {
        const std::string& raw = RawField(key);
        if (raw[0] != '=') Fail("a bad " + key);
        return raw.substr(1);
    }
    uint64_t Number(const std::string& key, uint64_t max) const { return ParseNumber(Field(key), key, max); }

    uint64_t ParseNumber(const std::string& text, const std::string& key, uint64_t max) const {
        // Twenty digits are the length of the largest 64-bit value. The digit check has to come
        // before strtoull, which would also accept leading spaces and a sign.
        if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) {
            Fail("a bad " + key + ": " + text);
        }
        const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
        if (v > max) Fail("a bad " + key + ": " + text);
        return v;
    }
    std::string HexBytes(const std::string& key) const { return DecodeHex(Field(key), key); }
    std::string DecodeHex(const std::string& text, const std::string& key) const {
        // An even length guarantees that text[i + 1] below exists; empty text passes and gives no
        // bytes.
        if (text.size() % 2 != 0) Fail("a bad " + key);
        std::string out;
        for (size_t i = 0; i < text.size(); i += 2) out += static_cast<char>(Nibble(text[i], key) << 4 | Nibble(text[i + 1], key));
        return out;
    }
    // A percent-encoded field.
    std::string Text(const std::string& key) const {
        // Undoes EncodeName, but more leniently: bytes that EncodeName would have escaped are
        // taken as they stand.
        const std::string text = Field(key);
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%') {
                out += text[i];
                continue;
            }
            // Both digits must lie inside the text: "%41" has size 3 and passes with i = 0, "%4"
            // has size 2 and fails.
            if (i + 2 >= text.size()) Fail("a bad " + key);
            out += static_cast<char>(Nibble(text[i + 1], key) << 4 | Nibble(text[i + 2], key));
            i += 2;
        }
        return out;
    }
    uint32_t Crc(const std::string& key) const {
        const std::string text = Field(key);
        // Eight digits at four bits each fill v exactly, so the shifts lose nothing.
        if (text.size() != 8) Fail("a bad " + key);
        uint32_t v = 0;
        for (char c : text) v = v << 4 | Nibble(c, key);
        return v;
    }
    TManifestBlob Blob(const std::string& key) const {
        TManifestBlob blob;
        // An absent field reads as an empty inline blob. That suits gap and tail, which are
        // written only when not empty; where absence is an error, the caller must ask Has first.
        if (!Has(key)) return blob;
        const std::string& text = RawField(key);
        if (text[0] == '=') {
            blob.bytes = DecodeHex(text.substr(1), key);
            if (blob.bytes.size() > kManifestInlineLimit) {
                Fail(key + " holds " + std::to_string(blob.bytes.size()) + " bytes in the text, where at most " +
                     std::to_string(kManifestInlineLimit) + " may stand (longer ones belong in the companion file)");
            }
            return blob;
        }
        // In "@128+70" the plus is at index 4, so the offset is the three characters after the
        // mark and the length is what follows the plus.
        const size_t plus = text.find('+');
        if (text[0] != '@' || plus == std::string::npos) Fail("a bad " + key);
        blob.external = true;
        // Limiting offset and length to a quarter of the 64-bit range each keeps their sum from
        // overflowing.
        blob.offset = ParseNumber(text.substr(1, plus - 1), key, UINT64_MAX / 4);
        blob.length = ParseNumber(text.substr(plus + 1), key, UINT64_MAX / 4);
        return blob;
    }

private:
    // Capitals are accepted too, though the writer produces lower case only. Fail does not return,
    // so no value is needed after it.
    int Nibble(char c, const std::string& key) const {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        Fail("a bad " + key);
    }

    size_t number_;
    std::string kind_;
    // A line has a dozen fields at most: a search through them beats a tree.
    using TFields = std::vector<std::pair<std::string, std::string>>;
    TFields::const_iterator Find(const std::string& key) const {
        return std::find_if(fields_.begin(), fields_.end(), [&](const auto& f) { return f.first == key; });
    }

    TFields fields_;
};

}  // namespace

std::string FormatManifest(const TManifest& m) {
    std::string out = std::string(kMagic) + std::to_string(kManifestVersion) + "\n";
    // The preamble field is written even when empty, because the reader insists on it; the path is
    // optional on both sides.
    out += "archive size=" + std::to_string(m.archiveSize) + " preamble=" + Hex(m.preamble);
    if (!m.archiveInTree.empty()) out += " path=" + EncodeName(m.archiveInTree);
    out += "\n";
    out += "companion size=" + std::to_string(m.companionSize) + " crc=" + Crc(m.companionCrc) + "\n";
    for (const TManifestMember& e : m.members) {
        // Indexed by the enumerator's value, so the order must follow TMemberKind, and the words
        // must match those ParseManifest compares with.
        static const char* const kKinds[] = {"plain", "image", "kept"};
        std::string line = std::string(kKinds[static_cast<int>(e.kind)]) + " name=" + EncodeName(e.name) +
                           " length=" + std::to_string(e.length);
        if (e.gap.Size() > 0) line += " gap" + Blob(e.gap);
        if (e.kind != TMemberKind::Kept && e.haveDataCrc) line += " datacrc=" + Crc(e.dataCrc);
        // A negative time is left out because the reader takes digits only; such a member reads
        // back as having no known time.
        if (e.kind != TMemberKind::Kept && e.haveModified && e.modified >= 0) {
            line += " mtime=" + std::to_string(e.modified);
        }
        if (e.kind == TMemberKind::Image) {
            line += " header=" + Hex(e.header) + " size=" + std::to_string(e.statedSize) + " leadin=" + Hex(e.leadIn) +
                    " picture=" + std::to_string(e.pictureSize) + " crc=" + Crc(e.pictureCrc);
            // Exactly one of deflate and payload is written, and the reader refuses both together
            // or neither. An empty payload therefore still gets its field, while an empty tail
            // does not.
            if (e.deflated) {
                const TDeflateSettings& s = e.settings;
                line += " deflate=" + std::to_string(s.level) + "," + std::to_string(s.memLevel) + "," +
                        std::to_string(s.strategy) + "," + std::to_string(s.windowBits);
                if (e.tail.Size() > 0) line += " tail" + Blob(e.tail);
            } else {
                line += " payload" + Blob(e.payload);
            }
        } else if (e.kind == TMemberKind::Kept) {
            line += " data" + Blob(e.data);
        }
        out += line + "\n";
    }
    if (m.trailer.Size() > 0) out += "trailer data" + Blob(m.trailer) + "\n";
    // The checksum is computed before the append, so it covers the text up to and including the
    // line break before this line, but not this line.
    out += "end crc=" + Crc(Crc32(out)) + "\n";
    return out;
}

namespace {

// The first line: the magic words and a version this reader knows. Returns the version and
// sets at to the start of the second line.
int ReadMagicLine(const std::string& text, size_t& at) {
    const size_t eol = text.find('\n');
    const size_t magic = sizeof kMagic - 1;
    if (eol == std::string::npos || text.compare(0, magic, kMagic) != 0) {
        throw EManifestError("not a manifest of this tool");
    }
    const std::string version = text.substr(magic, eol - magic);
    // At most three digits, so atoi cannot overflow.
    if (version.empty() || version.size() > 3 || version.find_first_not_of("0123456789") != std::string::npos) {
        throw EManifestError("not a manifest of this tool");
    }
    const int v = std::atoi(version.c_str());
    if (v < 1 || v > kManifestVersion) {
        throw EManifestError("line 1: version " + version + " is newer than this tool reads (up to " +
                             std::to_string(kManifestVersion) + ")");
    }
    // Set only on success: on a throw the caller's position is unchanged.
    at = eol + 1;
    return v;
}

// Companion ranges must lie in the companion.
void CheckCompanionRanges(const TManifest& m) {
    auto inCompanion = [&](const TManifestBlob& blob, const char* key, size_t line) {
        // The offset is compared first so that the subtraction cannot wrap. With a companion of
        // 100 bytes, offset 90 and length 20 fail as 20 > 10, while offset 100 with length 0
        // passes.
        if (blob.external && (blob.offset > m.companionSize || blob.length > m.companionSize - blob.offset)) {
            ThrowManifestLineError(line, std::string(key) + " points past the end of the companion file (" +
                                             std::to_string(m.companionSize) + " bytes)");
        }
    };
    for (const TManifestMember& e : m.members) {
        inCompanion(e.gap, "gap", e.line);
        inCompanion(e.tail, "tail", e.line);
        inCompanion(e.payload, "payload", e.line);
        inCompanion(e.data, "data", e.line);
    }
    inCompanion(m.trailer, "trailer", m.trailerLine);
}

}  // namespace

TManifest ParseManifest(const std::string& text) {
    TManifest m;
    size_t at = 0;
    m.version = ReadMagicLine(text, at);
    // A line gives at most one member, so the count of line breaks is an upper bound and the
    // vector never has to grow. A text with few members merely reserves a little too much.
    m.members.reserve(static_cast<size_t>(std::count(text.begin() + at, text.end(), '\n')));
    bool ended = false, haveArchive = false, haveCompanion = false;
    size_t number = 1;
    while (at < text.size()) {
        ++number;
        const size_t eol = text.find('\n', at);
        // Even the last line needs its line break, so a text cut within a line is noticed here.
        if (eol == std::string::npos) throw EManifestError("line " + std::to_string(number) + ": cut short");
        const TLineParser line(text.substr(at, eol - at), number);
        if (ended) line.Fail("text after the end");
        const std::string& kind = line.Kind();
        if (kind == "end") {
            // at is still the start of this line, so the sum covers the same bytes as in
            // FormatManifest. It is compared only after the earlier lines were parsed: a syntax
            // error is reported at its own line first, and this catches changes that still parse.
            if (line.Crc("crc") != Crc32(text.substr(0, at))) line.Fail("the checksum does not match");
            ended = true;
        } else if (kind == "archive") {
            if (haveArchive) line.Fail("a second archive line");
            m.archiveSize = line.Number("size", UINT64_MAX);
            if (line.Has("path")) m.archiveInTree = line.Text("path");
            m.preamble = line.HexBytes("preamble");
            haveArchive = true;
            m.archiveLine = number;
        } else if (kind == "companion") {
            if (haveCompanion) line.Fail("a second companion line");
            m.companionSize = line.Number("size", UINT64_MAX);
            m.companionCrc = line.Crc("crc");
            m.companionLine = number;
            haveCompanion = true;
        } else if (kind == "trailer") {
            // The stored line number doubles as the sign that a trailer was seen: lines here count
            // from 2, so it is never 0 once set.
            if (m.trailerLine) line.Fail("a second trailer line");
            m.trailer = line.Blob("data");
            m.trailerLine = number;
        } else if (kind == "plain" || kind == "image" || kind == "kept") {
            if (m.trailerLine) line.Fail("a member after the trailer");
            TManifestMember e;
            e.line = number;
            e.kind = kind == "plain" ? TMemberKind::Plain : kind == "image" ? TMemberKind::Image : TMemberKind::Kept;
            e.name = line.Text("name");
            e.length = static_cast<uint32_t>(line.Number("length", UINT32_MAX));
            e.gap = line.Blob("gap");
            // In a version 1 text these two fields are passed over without an error, as is a field
            // that nothing asks for.
            if (e.kind != TMemberKind::Kept && m.version >= 2 && line.Has("datacrc")) {
                e.haveDataCrc = true;
                e.dataCrc = line.Crc("datacrc");
            }
            if (e.kind != TMemberKind::Kept && m.version >= 2 && line.Has("mtime")) {
                e.haveModified = true;
                e.modified = static_cast<int64_t>(line.Number("mtime", INT64_MAX));
            }
            if (e.kind == TMemberKind::Image) {
                e.header = line.HexBytes("header");
                e.statedSize = static_cast<uint32_t>(line.Number("size", UINT32_MAX));
                e.leadIn = line.HexBytes("leadin");
                e.pictureSize = line.Number("picture", UINT32_MAX);
                e.pictureCrc = line.Crc("crc");
                e.deflated = line.Has("deflate");
                if (e.deflated) {
                    if (line.Has("payload")) line.Fail("both deflate and payload");
                    int v[4];
                    char end = 0;
                    // The extra %c detects text after the fourth number: "6,8,0,15" converts four
                    // items and passes, "6,8,0,15x" converts five, and "6,8,0" only three.
                    if (std::sscanf(line.Field("deflate").c_str(), "%d,%d,%d,%d%c", &v[0], &v[1], &v[2], &v[3], &end) !=
                        4) {
                        line.Fail("bad deflate settings");
                    }
                    e.settings = TDeflateSettings{v[0], v[1], v[2], v[3]};
                    if (!e.settings.Valid()) line.Fail("bad deflate settings");
                    e.tail = line.Blob("tail");
                } else {
                    if (!line.Has("payload")) line.Fail("no payload");
                    e.payload = line.Blob("payload");
                }
            } else if (e.kind == TMemberKind::Kept) {
                // Asked before Blob, which would turn the missing field into an empty blob; a kept
                // member of length 0 would then pass unnoticed.
                if (!line.Has("data")) line.Fail("no data");
                e.data = line.Blob("data");
                // For a companion range Size is the stated length, so this check works without the
                // companion's bytes.
                if (e.data.Size() != e.length) line.Fail("the data does not match the length");
            }
            m.members.push_back(std::move(e));
        } else {
            line.Fail("unknown line: " + kind);
        }
        at = eol + 1;
    }
    // Catches a text cut exactly between two lines, where each remaining line is whole.
    if (!ended) throw EManifestError("cut short: no end line");
    if (!haveArchive || !haveCompanion) throw EManifestError("no archive or companion line");
    // Has to wait until here: the companion line, which gives the size, may stand after members
    // that refer to it.
    CheckCompanionRanges(m);
    return m;
}

void ThrowManifestLineError(size_t line, const std::string& what) {
    throw EManifestError("line " + std::to_string(line) + ": " + what);
}

std::string CompanionFileName(const std::string& manifestPath) { return manifestPath + ".data"; }
