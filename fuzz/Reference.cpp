/*
 * Answers three questions about raw bytes: which entries an archive holds, whether it plainly is
 * some other format, and what a zlib stream inflates to. ReferenceWalk comes first, because
 * ReferenceOtherFormat needs its result to judge the short signatures. The two inflating functions
 * stand apart from these and from each other, one resting on zlib and the other on libdeflate.
 * Nothing but a constant signature table outlives a call, and damaged or cut input shows in the
 * returned values.
 */
#include "Reference.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

// Each byte is widened before its shift: a plain p[3] << 24 would be done in a signed int, too
// small for a byte of 0x80 or more.
uint32_t RefLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

namespace {
// Only the last dot counts, so "title.jaz.txt" is plain. A backslash or colon after that dot puts
// it in an earlier part of the name, as in "a.jaz\b", which has no extension.
bool IsJazName(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || name.find_first_of("\\:", dot) != std::string::npos) return false;
    std::string ext = name.substr(dot);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext == ".jaz";
}
}  // namespace

RefWalk ReferenceWalk(const uint8_t* data, size_t size) {
    RefWalk walk;
    size_t pos = std::min<size_t>(4, size);
    while (pos < size) {
        const size_t window = std::min<size_t>(32, size - pos);
        const void* zero = std::memchr(data + pos, 0, window);
        // A last window shorter than 32 bytes goes the same way: a tail without a 0 byte is passed
        // over, not reported as a cut.
        if (!zero) {
            walk.passedOver = true;
            pos += window;
            continue;
        }
        const size_t k = static_cast<size_t>(static_cast<const uint8_t*>(zero) - (data + pos));
        RefEntry e;
        e.name.assign(reinterpret_cast<const char*>(data + pos), k);
        e.image = IsJazName(e.name);
        // The name, its 0 and the length take k + 5 bytes. For "a.txt" at offset 4, k is 5, the
        // length stands at 10 and the data at 14. Getting past this check also keeps dataStart
        // within size, so size - e.dataStart below cannot wrap.
        if (size - pos < k + 5) {
            walk.cut = RefWalk::Cut::kInLength;
            walk.cutName = e.name;
            break;
        }
        e.length = RefLe32(data + pos + k + 1);
        e.dataStart = pos + k + 5;
        if (e.length > size - e.dataStart) {
            walk.cut = RefWalk::Cut::kInData;
            walk.cutName = e.name;
            break;
        }
        pos = e.dataStart + e.length;
        walk.entries.push_back(std::move(e));
    }
    return walk;
}

std::string ReferenceOtherFormat(const uint8_t* data, size_t size, const RefWalk& walk) {
    static const struct {
        std::string signature;
        const char* what;
    } kFormats[] = {
        {std::string("PK\x03\x04", 4), "a zip archive"},
        {std::string("PK\x05\x06", 4), "a zip archive"},
        {std::string("PK\x07\x08", 4), "a zip archive"},
        {std::string("7z\xBC\xAF\x27\x1C", 6), "a 7z archive"},
        {std::string("Rar!\x1A\x07", 6), "a rar archive"},
        {std::string("\x1F\x8B", 2), "a gzip file"},
        {std::string("\xFF\xD8\xFF", 3), "a JPEG picture"},
        {std::string("\x89PNG\r\n\x1A\n", 8), "a PNG picture"},
    };
    const std::string start(reinterpret_cast<const char*>(data), std::min<size_t>(size, 8));
    for (const auto& f : kFormats) {
        if (start.compare(0, f.signature.size(), f.signature) != 0) continue;
        bool entries = !walk.passedOver && walk.cut == RefWalk::Cut::kNone;
        for (const RefEntry& e : walk.entries) {
            if (e.name.empty()) entries = false;
            for (const char c : e.name) {
                if (static_cast<unsigned char>(c) < 0x20 || std::strchr("<>\"|?*", c)) entries = false;
            }
        }
        // A signature of up to 4 bytes fits in the preamble, which may hold anything, so a gzip
        // mark before well-formed entries still passes as an archive. So does a bare 4-byte zip
        // signature, as the walk then finds nothing amiss.
        return f.signature.size() > 4 || !entries ? f.what : "";
    }
    return "";
}

RefInflate ReferenceInflate(const uint8_t* data, size_t size, uint64_t want) {
    RefInflate r;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        r.failed = true;
        return r;
    }
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(size);
    // Room grows with what zlib gives (doubling from a small first step), so a stated size far
    // beyond what the stream holds costs no large buffer.
    constexpr size_t kFirstStep = 4096;
    bool atEnd = false;
    while (r.out.size() < want) {
        const size_t at = r.out.size();
        // For a large want the steps are 4096, 4096, 8192, 16384 and so on. The loop condition
        // keeps want - at above 0, so there is always room for zlib to write into.
        const size_t room = static_cast<size_t>(std::min<uint64_t>(std::max(kFirstStep, at), want - at));
        r.out.resize(at + room);
        zs.next_out = reinterpret_cast<Bytef*>(&r.out[at]);
        zs.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        r.out.resize(at + room - zs.avail_out);
        if (rc == Z_STREAM_END) {
            // A stream that ends exactly at want is not marked as ended: the flag means that bytes
            // are missing.
            r.ended = r.out.size() < want;
            atEnd = true;
            break;
        }
        if (rc != Z_OK) {  // an error, a preset dictionary asked for, or no input left
            r.failed = true;
            break;
        }
    }
    // The rest of the stream, dropped: only its end says whether the stream is whole.
    unsigned char scratch[kFirstStep];
    // Damage or missing input found here leaves failed unset, since the wanted bytes did come out;
    // only whole tells of it.
    while (!atEnd && !r.failed) {
        zs.next_out = scratch;
        zs.avail_out = static_cast<uInt>(sizeof scratch);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            atEnd = true;
        } else if (rc != Z_OK) {
            break;
        }
    }
    r.whole = atEnd;
    inflateEnd(&zs);
    return r;
}

bool LibdeflateTakesWhole(const uint8_t* data, size_t size, uint64_t want, const std::string& out) {
    // Below 4 the compare at offset 4 would throw; the upper bound limits the buffer to 2 GiB.
    if (want < 4 || want > (uint64_t(1) << 31)) return false;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (!d) return false;
    std::string whole(static_cast<size_t>(want), '\0');
    size_t in = 0, made = 0;
    // Because it is given a place for the output count, libdeflate reports success for a stream
    // that makes fewer bytes than the buffer holds, so made must be compared too.
    const libdeflate_result r = libdeflate_zlib_decompress_ex(d, data, size, &whole[0], whole.size(), &in, &made);
    libdeflate_free_decompressor(d);
    return r == LIBDEFLATE_SUCCESS && made == whole.size() && whole.compare(4, std::string::npos, out) == 0;
}
