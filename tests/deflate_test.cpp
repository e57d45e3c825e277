// The compressing side: streams made with given settings, and the search for the settings
// that reproduce a stream made elsewhere (here by the test writer's one-call deflate).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "inflate/Deflate.h"
#include "platform/Errors.h"
#include "support/TestSupport.h"

namespace {

// Compressible but varied content: words, runs and noise, so that settings make a difference.
Bytes Content(size_t size, uint32_t seed = 7) {
    static const char* const kWords[] = {"castle ", "forest ", "river ", "ravmoor ", "lantern ", "gate "};
    Bytes out;
    const Bytes noise = PatternBytes(size, seed);
    for (size_t i = 0; out.size() < size; ++i) {
        const unsigned char n = static_cast<unsigned char>(noise[i % noise.size()]);
        if (n < 96) out += kWords[n % 6];
        else if (n < 128) out += Bytes(n % 13 + 3, static_cast<char>('a' + n % 26));
        else out += noise.substr(i % noise.size(), n % 9);
    }
    out.resize(size);
    return out;
}

const uint8_t* U(const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); }

// Bytes held in memory, read again from their first as a search over data too large to hold
// reads them.
class BytesAgain : public TRereadable {
public:
    explicit BytesAgain(const Bytes& bytes) : bytes_(bytes) {}
    void Rewind() override { at_ = 0; }
    void Read(uint8_t* buffer, size_t count) override {
        if (count > bytes_.size() - at_) throw EReadError("Stream read error");
        std::copy(bytes_.begin() + at_, bytes_.begin() + at_ + count, buffer);
        at_ += count;
    }
private:
    const Bytes& bytes_;
    size_t at_ = 0;
};

// The search over pieces, as FindDeflateSettings is called.
bool FindIn(const Bytes& data, const Bytes& stream, TDeflateSettings& found, uint64_t& end) {
    BytesAgain dataAgain(data), streamAgain(stream);
    TDeflateWorkspace workspace;
    return FindDeflateSettingsIn(dataAgain, data.size(), streamAgain, stream.size(), found, end, workspace);
}

struct SettingsCase {
    int level, memLevel, strategy, windowBits;
    size_t size;
};

std::ostream& operator<<(std::ostream& os, const SettingsCase& c) {
    return os << "level " << c.level << " mem " << c.memLevel << " strategy " << c.strategy << " window "
              << c.windowBits << " size " << c.size;
}

class DeflateSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

// What this tool makes with a setting is what a one-call deflate makes with it, and the
// finder gives back a setting that reproduces the stream exactly, also with bytes after it.
TEST_P(DeflateSettingsTest, MadeAndFound) {
    const SettingsCase c = GetParam();
    const Bytes data = Content(c.size, static_cast<uint32_t>(c.size));
    const Bytes stream = ZlibCompress(data, c.level, c.strategy, c.memLevel, c.windowBits);

    TMemoryStream made;
    DeflateToStream(U(data), data.size(), TDeflateSettings{c.level, c.memLevel, c.strategy, c.windowBits}, made);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(made.Memory()), made.Size()), stream);

    for (const Bytes& after : {Bytes(), Bytes("\0\x01junk after the stream", 22)}) {
        const Bytes payload = stream + after;
        TDeflateSettings found;
        size_t end = 0;
        ASSERT_TRUE(FindDeflateSettings(U(data), data.size(), U(payload), payload.size(), found, end));
        EXPECT_EQ(end, stream.size());
        // Read in pieces, the same settings come first.
        TDeflateSettings foundInPieces;
        uint64_t endInPieces = 0;
        ASSERT_TRUE(FindIn(data, payload, foundInPieces, endInPieces));
        EXPECT_TRUE(foundInPieces == found);
        EXPECT_EQ(endInPieces, stream.size());
        TMemoryStream again;
        DeflateToStream(U(data), data.size(), found, again);
        EXPECT_EQ(Bytes(reinterpret_cast<const char*>(again.Memory()), again.Size()), stream);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, DeflateSettingsTest,
    ::testing::Values(SettingsCase{6, 8, Z_DEFAULT_STRATEGY, 15, 300000}, SettingsCase{9, 8, Z_DEFAULT_STRATEGY, 15, 200000},
                      SettingsCase{1, 8, Z_DEFAULT_STRATEGY, 15, 200000}, SettingsCase{0, 8, Z_DEFAULT_STRATEGY, 15, 150000},
                      // Stored blocks over several of the pieces a search in pieces reads.
                      SettingsCase{0, 8, Z_DEFAULT_STRATEGY, 15, 65535 * 9}, SettingsCase{0, 8, Z_DEFAULT_STRATEGY, 15, 700001},
                      SettingsCase{0, 3, Z_DEFAULT_STRATEGY, 15, 150000}, SettingsCase{3, 8, Z_DEFAULT_STRATEGY, 15, 100000},
                      SettingsCase{5, 9, Z_FILTERED, 15, 100000}, SettingsCase{6, 8, Z_FILTERED, 15, 100000},
                      SettingsCase{6, 8, Z_FIXED, 15, 50000}, SettingsCase{6, 8, Z_HUFFMAN_ONLY, 15, 100000},
                      SettingsCase{6, 8, Z_RLE, 15, 100000}, SettingsCase{7, 1, Z_DEFAULT_STRATEGY, 15, 60000},
                      SettingsCase{8, 9, Z_DEFAULT_STRATEGY, 12, 100000}, SettingsCase{6, 4, Z_DEFAULT_STRATEGY, 9, 80000},
                      SettingsCase{2, 7, Z_DEFAULT_STRATEGY, 10, 80000}, SettingsCase{6, 8, Z_DEFAULT_STRATEGY, 15, 0},
                      SettingsCase{9, 9, Z_DEFAULT_STRATEGY, 15, 5}));

// Streams no one-call deflate of this zlib makes are not "found": a flush in the middle, a
// 256-byte window in the header, damaged or cut bytes, content that differs.
TEST(FindDeflateSettings, StreamsNoSettingReproduces) {
    const Bytes data = Content(120000);
    Bytes windowOf256 = ZlibCompress(data, 6);
    windowOf256[0] = 0x08;                                                 // CINFO 0
    windowOf256[1] = static_cast<char>((0x08 * 256 + 0x80) % 31 ? 0x80 + (31 - (0x08 * 256 + 0x80) % 31) : 0x80);
    Bytes damaged = ZlibCompress(data, 6);
    damaged[damaged.size() / 2] ^= 0x10;
    const Bytes cut = ZlibCompress(data, 6).substr(0, 1000);
    const Bytes other = ZlibCompress(Content(120000, 99), 6);
    for (const Bytes& stream : {ZlibCompressFlushedAt(data, 50000), windowOf256, damaged, cut, other, Bytes("x", 1),
                                Bytes()}) {
        TDeflateSettings found;
        size_t end = 0;
        EXPECT_FALSE(FindDeflateSettings(U(data), data.size(), U(stream), stream.size(), found, end));
        uint64_t endInPieces = 0;
        EXPECT_FALSE(FindIn(data, stream, found, endInPieces));
    }
}

TEST(DeflateToStream, RefusesSettingsZlibRejects) {
    TMemoryStream out;
    for (const TDeflateSettings& s : {TDeflateSettings{10, 8, 0, 15}, TDeflateSettings{6, 0, 0, 15},
                                      TDeflateSettings{6, 8, 5, 15}, TDeflateSettings{6, 8, 0, 8}}) {
        EXPECT_THROW(DeflateToStream(nullptr, 0, s, out), EZlibError);
    }
}

TEST(InflatePrefix, FirstBytesOrNothing) {
    const Bytes stream = ZlibCompress("LEADpicture", 6);
    uint8_t lead[4];
    ASSERT_TRUE(InflatePrefix(U(stream), stream.size(), lead, 4));
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(lead), 4), "LEAD");
    const Bytes tiny = ZlibCompress("ab", 6);
    EXPECT_FALSE(InflatePrefix(U(tiny), tiny.size(), lead, 4));
    EXPECT_FALSE(InflatePrefix(U(stream), 3, lead, 4));
}

}  // namespace
