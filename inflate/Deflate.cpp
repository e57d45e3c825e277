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
    std::vector<uint8_t> input, expected;  // the pieces a search of data too large to hold reads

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
    // Output comes in pieces of up to piece bytes (a stored stream's excepted).
    TDeflater(const uint8_t* data, size_t size, const TDeflateSettings& s, TDeflateWorkspace::TState& state,
              size_t piece = 64 * 1024)
        : zs_(AcquireDeflater(state, s)) {
        zs_.next_in = const_cast<Bytef*>(data);
        zs_.avail_in = 0;
        left_ = size;
        // A stored stream's block sizes follow the room it is given: give it room for the
        // whole stream at once, as a one-call compressor does.
        chunk_ = s.level == 0 ? deflateBound(&zs_, static_cast<uLong>(std::min<size_t>(size, 0x7fffffff))) + 64
                              : piece;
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
    // Small pieces: a candidate that differs is dropped soon after its first block comes out,
    // not after a whole 64 KiB of output (for most pictures, the whole picture deflated). The
    // stream itself does not depend on the room zlib is given.
    TDeflater deflater(data, size, settings, state, 8 * 1024);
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

// Whether a zlib stream header is one zlib's deflate writes: method 8, a window it writes (it
// never writes 256 bytes), no dictionary, and the header check.
bool DeflateHeader(int cmf, int flg) {
    return (cmf & 0x0F) == 8 && (cmf >> 4) >= 1 && (cmf >> 4) <= 7 && (flg & 0x20) == 0 && (cmf * 256 + flg) % 31 == 0;
}

// Reproduces for data and a stream read in pieces. The data is handed to the deflater a piece
// at a time: for levels 1 to 9 the stream does not depend on how its input is cut. A stored
// stream's blocks do: it is given whole numbers of full stored blocks at a time, with room for
// all of their output, which gives the blocks a one-call compressor makes of up to 1 GiB.
bool ReproducesIn(TRereadable& data, uint64_t size, TRereadable& stream, uint64_t streamSize,
                  const TDeflateSettings& settings, TDeflateWorkspace::TState& state, uint64_t& end,
                  const TStopFlag* abandon) {
    constexpr size_t kStoredBlock = 65535;
    const size_t inputPiece = settings.level == 0 ? 4 * kStoredBlock : size_t{256} << 10;
    const size_t outputPiece = settings.level == 0 ? inputPiece + 4 * 16 + 64 : size_t{64} << 10;
    state.input.resize(inputPiece);
    state.buffer.resize(outputPiece);
    state.expected.resize(outputPiece);
    data.Rewind();
    stream.Rewind();
    z_stream& zs = AcquireDeflater(state, settings);
    zs.avail_in = 0;
    uint64_t left = size, at = 0;
    for (;;) {
        if (zs.avail_in == 0 && left > 0) {
            const auto n = static_cast<size_t>(std::min<uint64_t>(left, inputPiece));
            data.Read(state.input.data(), n);
            zs.next_in = state.input.data();
            zs.avail_in = static_cast<uInt>(n);
            left -= n;
        }
        zs.next_out = state.buffer.data();
        zs.avail_out = static_cast<uInt>(outputPiece);
        const int rc = deflate(&zs, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) throw EZlibError("error");
        const size_t n = outputPiece - zs.avail_out;
        if (n > streamSize - at) return false;
        stream.Read(state.expected.data(), n);
        if (std::memcmp(state.buffer.data(), state.expected.data(), n) != 0) return false;
        at += n;
        if (rc == Z_STREAM_END) break;
        if (abandon && abandon->load(std::memory_order_relaxed) != 0) return false;
    }
    end = at;
    return true;
}

}  // namespace

bool FindDeflateSettingsIn(TRereadable& data, uint64_t size, TRereadable& stream, uint64_t streamSize,
                           TDeflateSettings& settings, uint64_t& streamEnd, TDeflateWorkspace& workspace,
                           const TStopFlag* abandon) {
    if (streamSize < 2) return false;
    uint8_t header[2];
    stream.Rewind();
    stream.Read(header, 2);
    if (!DeflateHeader(header[0], header[1])) return false;
    for (const TDeflateSettings& candidate : Candidates(header[1] >> 6, (header[0] >> 4) + 8)) {
        if (candidate.level == 0 && size > (uint64_t{1} << 30)) continue;
        uint64_t end = 0;
        if (ReproducesIn(data, size, stream, streamSize, candidate, workspace.State(), end, abandon)) {
            settings = candidate;
            streamEnd = end;
            return true;
        }
        if (abandon && abandon->load(std::memory_order_relaxed) != 0) return false;
    }
    return false;
}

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
    if (!DeflateHeader(cmf, flg)) return false;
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
