#include "inflate/Deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Errors.h"

bool TDeflateSettings::Valid() const {
    return level >= 0 && level <= 9 && memLevel >= 1 && memLevel <= 9 && strategy >= 0 && strategy <= Z_FIXED &&
           windowBits >= 9 && windowBits <= 15;
}

struct TDeflateWorkspace::TState {
    z_stream deflater{};
    TDeflateSettings settings;
    bool deflaterReady = false;
    z_stream inflater{};
    bool inflaterReady = false;
    std::vector<uint8_t> buffer;

    TState() = default;
    TState(const TState&) = delete;
    TState& operator=(const TState&) = delete;
    ~TState() {
        if (deflaterReady) deflateEnd(&deflater);
        if (inflaterReady) inflateEnd(&inflater);
    }
};

TDeflateWorkspace::TDeflateWorkspace() : state_(std::make_unique<TState>()) {}
TDeflateWorkspace::~TDeflateWorkspace() = default;

namespace {

z_stream& AcquireDeflater(TDeflateWorkspace::TState& state, const TDeflateSettings& s) {
    if (state.deflaterReady && state.settings == s) {
        if (deflateReset(&state.deflater) != Z_OK) throw EZlibError("error");
        return state.deflater;
    }
    if (state.deflaterReady) deflateEnd(&state.deflater);
    state.deflaterReady = false;
    state.deflater = z_stream{};
    if (!s.Valid() || deflateInit2(&state.deflater, s.level, Z_DEFLATED, s.windowBits, s.memLevel, s.strategy) != Z_OK) {
        throw EZlibError("error");
    }
    state.deflaterReady = true;
    state.settings = s;
    return state.deflater;
}

// One stream made with a workspace's deflater.
class TDeflater {
public:
    TDeflater(const uint8_t* data, size_t size, const TDeflateSettings& s, TDeflateWorkspace::TState& state)
        : zs_(AcquireDeflater(state, s)) {
        zs_.next_in = const_cast<Bytef*>(data);
        zs_.avail_in = 0;
        left_ = size;
        // A stored stream's block sizes follow the room it is given: give it room for the
        // whole stream at once, as a one-call compressor does.
        chunk_ = s.level == 0 ? deflateBound(&zs_, static_cast<uLong>(std::min<size_t>(size, 0x7fffffff))) + 64
                              : 64 * 1024;
    }
    TDeflater(const TDeflater&) = delete;
    TDeflater& operator=(const TDeflater&) = delete;

    // Produces the next piece of the stream into out; returns its length, 0 once finished.
    size_t Next(std::vector<uint8_t>& out) {
        if (finished_) return 0;
        out.resize(chunk_);
        zs_.next_out = out.data();
        zs_.avail_out = static_cast<uInt>(out.size());
        while (zs_.avail_out > 0 && !finished_) {
            if (zs_.avail_in == 0 && left_ > 0) {
                const size_t n = std::min<size_t>(left_, 1u << 30);
                zs_.avail_in = static_cast<uInt>(n);
                left_ -= n;
            }
            const int rc = deflate(&zs_, left_ == 0 ? Z_FINISH : Z_NO_FLUSH);
            if (rc == Z_STREAM_END) finished_ = true;
            else if (rc != Z_OK && rc != Z_BUF_ERROR) throw EZlibError("error");
        }
        return out.size() - zs_.avail_out;
    }

private:
    z_stream& zs_;
    bool finished_ = false;
    size_t left_ = 0;
    size_t chunk_ = 0;
};

const int kMemLevels[] = {8, 9, 7, 6, 5, 4, 3, 2, 1};

// The settings that can have written a header with this compression level field, the
// commonest first. zlib writes 0 for levels 0 and 1 and for the Huffman-only, run-length and
// fixed-code strategies at any level, 1 for levels 2 to 5, 2 for level 6 and 3 for levels 7
// to 9. The Huffman-only and run-length strategies do not look at the level.
std::vector<TDeflateSettings> Candidates(int flevel, int windowBits) {
    std::vector<TDeflateSettings> out;
    auto add = [&](int level, int memLevel, int strategy) {
        out.push_back(TDeflateSettings{level, memLevel, strategy, windowBits});
    };
    for (int memLevel : kMemLevels) {
        auto both = [&](std::initializer_list<int> levels) {
            for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED})
                for (int level : levels) add(level, memLevel, strategy);
        };
        switch (flevel) {
            case 0:
                both({1, 0});
                add(1, memLevel, Z_HUFFMAN_ONLY);
                add(1, memLevel, Z_RLE);
                for (int level : {6, 9, 1, 5, 4, 3, 2, 7, 8}) add(level, memLevel, Z_FIXED);
                break;
            case 1: both({5, 4, 3, 2}); break;
            case 2: both({6}); break;
            default: both({9, 7, 8}); break;
        }
    }
    return out;
}

// True when the candidate's stream is a prefix of stream; sets end to its length.
bool Reproduces(const uint8_t* data, size_t size, const uint8_t* stream, size_t streamSize,
                const TDeflateSettings& settings, TDeflateWorkspace::TState& state, size_t& end,
                const TStopFlag* abandon) {
    TDeflater deflater(data, size, settings, state);
    std::vector<uint8_t>& buffer = state.buffer;
    size_t at = 0;
    while (const size_t n = deflater.Next(buffer)) {
        if (n > streamSize - at || std::memcmp(buffer.data(), stream + at, n) != 0) return false;
        if (abandon && abandon->load(std::memory_order_relaxed) != 0) return false;
        at += n;
    }
    end = at;
    return true;
}

}  // namespace

void DeflateToStream(const uint8_t* data, size_t size, const TDeflateSettings& settings, TStream& output,
                     TDeflateWorkspace& workspace) {
    TDeflater deflater(data, size, settings, workspace.State());
    std::vector<uint8_t>& buffer = workspace.State().buffer;
    while (const size_t n = deflater.Next(buffer)) output.WriteBuffer(buffer.data(), static_cast<int64_t>(n));
}

void DeflateToStream(const uint8_t* data, size_t size, const TDeflateSettings& settings, TStream& output) {
    TDeflateWorkspace workspace;
    DeflateToStream(data, size, settings, output, workspace);
}

bool FindDeflateSettings(const uint8_t* data, size_t size, const uint8_t* stream, size_t streamSize,
                         TDeflateSettings& settings, size_t& streamEnd) {
    TDeflateWorkspace workspace;
    return FindDeflateSettings(data, size, stream, streamSize, settings, streamEnd, workspace);
}

bool FindDeflateSettings(const uint8_t* data, size_t size, const uint8_t* stream, size_t streamSize,
                         TDeflateSettings& settings, size_t& streamEnd, TDeflateWorkspace& workspace,
                         const TStopFlag* abandon) {
    if (streamSize < 2) return false;
    const int cmf = stream[0], flg = stream[1];
    // Method 8, a window zlib's deflate writes (it never writes 256 bytes), no dictionary,
    // and the header check.
    if ((cmf & 0x0F) != 8 || (cmf >> 4) < 1 || (cmf >> 4) > 7 || (flg & 0x20) != 0 || (cmf * 256 + flg) % 31 != 0) {
        return false;
    }
    for (const TDeflateSettings& candidate : Candidates(flg >> 6, (cmf >> 4) + 8)) {
        size_t end = 0;
        if (Reproduces(data, size, stream, streamSize, candidate, workspace.State(), end, abandon)) {
            settings = candidate;
            streamEnd = end;
            return true;
        }
        if (abandon && abandon->load(std::memory_order_relaxed) != 0) return false;
    }
    return false;
}

bool InflatePrefix(const uint8_t* stream, size_t streamSize, uint8_t* out, size_t count) {
    TDeflateWorkspace workspace;
    return InflatePrefix(stream, streamSize, out, count, workspace);
}

bool InflatePrefix(const uint8_t* stream, size_t streamSize, uint8_t* out, size_t count, TDeflateWorkspace& workspace) {
    TDeflateWorkspace::TState& state = workspace.State();
    if (!state.inflaterReady) {
        if (inflateInit(&state.inflater) != Z_OK) return false;
        state.inflaterReady = true;
    } else if (inflateReset(&state.inflater) != Z_OK) {
        return false;
    }
    z_stream& zs = state.inflater;
    zs.next_in = const_cast<Bytef*>(stream);
    zs.avail_in = static_cast<uInt>(std::min<size_t>(streamSize, 1u << 30));
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(count);
    int rc = Z_OK;
    while (zs.avail_out > 0 && rc == Z_OK) rc = inflate(&zs, Z_NO_FLUSH);
    return zs.avail_out == 0;
}

// libdeflate's CRC-32 is zlib's, several times faster where the processor multiplies
// without carries (a repack checks every byte it copies from the original archive).
uint32_t Crc32(const void* data, size_t size, uint32_t crc) { return libdeflate_crc32(crc, data, size); }
