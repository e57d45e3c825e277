// Tests of the inflating stream, of DecompressStream and of InflatePictureTo (the route of
// pictures too large to hold, which must check and fail exactly as the whole route does), over
// zlib streams made here by zlib's own deflate (and, for damaged data, by hand).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "inflate/DecompressionStream.h"
#include "inflate/GZipFuncs.h"
#include "platform/Errors.h"
#include "platform/Streams.h"
#include "support/TestSupport.h"

namespace {

constexpr int64_t kPiece = TDecompressionStream::kPieceSize;
constexpr size_t kCopyChunk = 49152;

// The kind (exact class) and message of an error; empty when nothing was raised.
struct Failure {
    std::string kind;
    std::string message;
    bool operator==(const Failure& other) const { return kind == other.kind && message == other.message; }
};
std::ostream& operator<<(std::ostream& os, const Failure& f) {
    return f.kind.empty() ? os << "(no error)" : os << f.kind << " \"" << f.message << "\"";
}

const Failure kNoFailure{};
const Failure kZlibFailure{"EDecompressionError", "error"};
const Failure kEndsEarly{"EDecompressionError", kInflatedDataEndsEarly};
const Failure kInvalidOperation{"EDecompressionError", "Invalid stream operation"};
const Failure kWriteFailure{"EWriteError", "Stream write error"};
const Failure kOutOfMemory{"EStreamError", "Out of memory while expanding memory stream"};

Failure FailureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return {e.ClassName(), e.Message()};
    }
    return {};
}

void Fill(TMemoryStream& stream, const Bytes& bytes, int64_t position = 0) {
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(position);
}

Bytes Contents(TMemoryStream& stream) {
    return Bytes(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// How a picture is inflated: held whole in memory, or streamed in pieces to its destination.
enum class Route { Whole, Streamed };
void PrintTo(Route r, std::ostream* os) { *os << (r == Route::Whole ? "Whole" : "Streamed"); }
const Route kRoutes[] = {Route::Whole, Route::Streamed};
std::string RouteName(Route r) { return r == Route::Whole ? "Whole" : "Streamed"; }

void InflateBy(Route route, TStream& source, int32_t n, TMemoryStream& output) {
    if (route == Route::Whole) {
        DecompressStream(source, n, output);
    } else {
        InflatePictureTo(source, n, output);
    }
}

// What one DecompressStream (or InflatePictureTo) call left behind.
struct Outcome {
    Failure failure;
    Bytes output;
    int64_t position = 0;
};

Outcome Decompress(const Bytes& zlibData, int32_t n, int64_t outputCapacity = INT64_MAX, Route route = Route::Whole) {
    TMemoryStream source;
    Fill(source, zlibData);
    TMemoryStream output(outputCapacity);
    Outcome outcome;
    outcome.failure = FailureOf([&] { InflateBy(route, source, n, output); });
    outcome.output = Contents(output);
    outcome.position = output.Position();
    return outcome;
}

int32_t SizeOf(const Bytes& bytes) { return static_cast<int32_t>(bytes.size()); }

// Inflated content of the larger streams: 4 lead-in bytes, then an incompressible stretch
// followed by a word salad that compresses well, so that every encoding spans several
// source pieces and several copy chunks.
const Bytes& BigContent() {
    static const Bytes content = [] {
        static const char* const kWords[] = {"moor ", "raven ", "stone ", "keep ", "ash ", "gate ", "\n", "of "};
        Bytes text;
        const Bytes choice = PatternBytes(60000, 3);
        for (char c : choice) text += kWords[static_cast<unsigned char>(c) % 8];
        return Bytes("LEAD", 4) + PatternBytes(150000, 7) + text;
    }();
    return content;
}

// Small inflated content that fits in one source piece in every encoding.
const Bytes& SmallContent() {
    static const Bytes content = Bytes("\xFF\xD8\xFF\xE0", 4) + PatternBytes(1000, 11);
    return content;
}

Bytes Adler32Of(const Bytes& data) {
    const uLong adler = adler32(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()),
                                static_cast<uInt>(data.size()));
    Bytes out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((adler >> (24 - 8 * i)) & 0xff);
    return out;
}

// A hand-made deflate stored block (at most 65535 bytes); badLengthCheck breaks NLEN.
Bytes StoredBlock(const Bytes& data, bool final, bool badLengthCheck = false) {
    const auto len = static_cast<uint16_t>(data.size());
    const auto nlen = static_cast<uint16_t>(badLengthCheck ? len : ~len);
    Bytes block;
    block += static_cast<char>(final ? 0x01 : 0x00);
    block += static_cast<char>(len & 0xff);
    block += static_cast<char>(len >> 8);
    block += static_cast<char>(nlen & 0xff);
    block += static_cast<char>(nlen >> 8);
    return block + data;
}

// A zlib header with its check bits set so that it passes the multiple-of-31 test.
Bytes Header(uint8_t cmf, uint8_t flagBits) {
    unsigned flg = flagBits & 0xE0u;
    flg |= (31 - (cmf * 256u + flg) % 31) % 31;
    return Bytes{static_cast<char>(cmf), static_cast<char>(flg)};
}

const Bytes kValidHeader("\x78\x01", 2);

// A whole zlib stream of stored blocks of 65535 bytes (the last one shorter).
Bytes StoredStream(const Bytes& content) {
    Bytes z = kValidHeader;
    for (size_t at = 0; at < content.size(); at += 65535) {
        z += StoredBlock(content.substr(at, 65535), at + 65535 >= content.size());
    }
    return z + Adler32Of(content);
}

// ---------------------------------------------------------------------------------------
// Successful runs: every encoding, N from the single fifth byte to the whole content.

struct Encoding {
    const char* name;
    int level;
    int strategy;
};
void PrintTo(const Encoding& c, std::ostream* os) { *os << c.name; }
const Encoding kEncodings[] = {
    {"Stored", 0, Z_DEFAULT_STRATEGY},
    {"Level1", 1, Z_DEFAULT_STRATEGY},
    {"Level9", 9, Z_DEFAULT_STRATEGY},
    {"HuffmanOnly", 6, Z_HUFFMAN_ONLY},
};

struct Length {
    const char* name;
    int32_t n;  // 0 stands for the whole content
};
void PrintTo(const Length& c, std::ostream* os) { *os << c.name; }
const Length kLengths[] = {
    {"FifthByteOnly", 5},
    {"SeveralChunks", static_cast<int32_t>(4 + 3 * kCopyChunk + 17)},
    {"WholeContent", 0},
};

const Bytes& Compressed(const Encoding& e) {
    static std::map<std::string, Bytes> cache;
    Bytes& z = cache[e.name];
    if (z.empty()) z = ZlibCompress(BigContent(), e.level, e.strategy);
    return z;
}

class InflateEncodings : public ::testing::TestWithParam<std::tuple<Encoding, Length, Route>> {};

TEST_P(InflateEncodings, WritesTheBytesAfterTheLeadInUpToN) {
    const auto& [encoding, length, route] = GetParam();
    const Bytes& z = Compressed(encoding);
    ASSERT_GT(static_cast<int64_t>(z.size()), 2 * kPiece) << "the stream should span several pieces";
    const int32_t n = length.n != 0 ? length.n : SizeOf(BigContent());

    const Outcome outcome = Decompress(z, n, INT64_MAX, route);

    EXPECT_EQ(outcome.failure, kNoFailure);
    ASSERT_EQ(outcome.output.size(), static_cast<size_t>(n - 4));
    EXPECT_TRUE(outcome.output == BigContent().substr(4, n - 4)) << "inflated bytes differ";
    EXPECT_EQ(outcome.position, n - 4);
}

INSTANTIATE_TEST_SUITE_P(, InflateEncodings,
                         ::testing::Combine(::testing::ValuesIn(kEncodings), ::testing::ValuesIn(kLengths),
                                            ::testing::ValuesIn(kRoutes)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name +
                                    "_" + RouteName(std::get<2>(info.param));
                         });

// ---------------------------------------------------------------------------------------
// How the stream's end and its Adler-32 trailer meet N.

enum class Trailer { Right, Wrong, Missing, CutShort };

Bytes WithTrailer(Bytes z, Trailer trailer) {
    switch (trailer) {
        case Trailer::Right: break;
        case Trailer::Wrong: z.back() = static_cast<char>(z.back() ^ 0x5A); break;
        case Trailer::Missing: z.resize(z.size() - 4); break;
        case Trailer::CutShort: z.resize(z.size() - 2); break;
    }
    return z;
}

struct EndingCase {
    const char* name;
    Trailer trailer;
    int nBeyondData;  // N minus the inflated length
    Failure expected;
    const char* reason;  // the reason given with a zlib failure
};
void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

// The whole stream is inflated and its checksum checked, whatever N is: a damaged end fails
// even when the stated bytes come out first; an intact stream longer than N is fine.
const EndingCase kEndingCases[] = {
    {"ExactRightTrailer", Trailer::Right, 0, kNoFailure, ""},
    {"ExactWrongTrailer", Trailer::Wrong, 0, kZlibFailure, kChecksumMismatch},
    {"ExactNoTrailer", Trailer::Missing, 0, kZlibFailure, kDataCutShort},
    {"ExactTrailerCutShort", Trailer::CutShort, 0, kZlibFailure, kDataCutShort},
    {"LongerRightTrailer", Trailer::Right, -1, kNoFailure, ""},
    {"FarLongerRightTrailer", Trailer::Right, -900, kNoFailure, ""},
    {"LongerWrongTrailer", Trailer::Wrong, -1, kZlibFailure, kChecksumMismatch},
    {"LongerNoTrailer", Trailer::Missing, -1, kZlibFailure, kDataCutShort},
    {"ShorterRightTrailer", Trailer::Right, 1, kEndsEarly, ""},
    {"ShorterWrongTrailer", Trailer::Wrong, 1, kZlibFailure, kChecksumMismatch},
    {"ShorterNoTrailer", Trailer::Missing, 1, kZlibFailure, kDataCutShort},
    {"ShorterTrailerCutShort", Trailer::CutShort, 1, kZlibFailure, kDataCutShort},
    {"FarShorterRightTrailer", Trailer::Right, 100000, kEndsEarly, ""},
};

std::string ReasonOf(const Bytes& z, int32_t n, Route route = Route::Whole) {
    TMemoryStream source, output;
    Fill(source, z);
    try {
        InflateBy(route, source, n, output);
    } catch (const Exception& e) {
        return e.Reason();
    }
    return "";
}

class InflateEnding : public ::testing::TestWithParam<std::tuple<EndingCase, Route>> {};

TEST_P(InflateEnding, TheWholeStreamIsChecked) {
    const auto& [c, route] = GetParam();
    const Bytes z = WithTrailer(ZlibCompress(SmallContent(), 6), c.trailer);
    ASSERT_LT(static_cast<int64_t>(z.size()), kPiece);
    const int32_t n = SizeOf(SmallContent()) + c.nBeyondData;

    const Outcome outcome = Decompress(z, n, INT64_MAX, route);

    EXPECT_EQ(outcome.failure, c.expected);
    EXPECT_EQ(ReasonOf(z, n, route), c.reason);
    if (c.expected == kNoFailure) {
        EXPECT_TRUE(outcome.output == SmallContent().substr(4, n - 4));
        EXPECT_EQ(outcome.position, n - 4);
    }
}

INSTANTIATE_TEST_SUITE_P(, InflateEnding, ::testing::Combine(::testing::ValuesIn(kEndingCases), ::testing::ValuesIn(kRoutes)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + RouteName(std::get<1>(info.param));
                         });

// A stored stream whose trailer begins exactly where the first source piece ends: with N
// equal to the inflated length the stated bytes are all out before the trailer is pulled;
// the stream is still read to its end, and the wrong trailer fails it.
TEST(InflateTrailer, WrongTrailerInTheNextPieceIsReachedAfterTheStatedBytes) {
    const Bytes content = Bytes("LEAD", 4) + PatternBytes(kPiece - 2 - 5 - 4, 5);
    for (const Route route : kRoutes) {
        SCOPED_TRACE(RouteName(route));
        Bytes z = kValidHeader + StoredBlock(content, true) + Adler32Of(content);
        ASSERT_EQ(static_cast<int64_t>(z.size()), kPiece + 4);
        EXPECT_EQ(Decompress(z, SizeOf(content), INT64_MAX, route).failure, kNoFailure);

        z.back() = static_cast<char>(z.back() ^ 1);
        EXPECT_EQ(Decompress(z, SizeOf(content), INT64_MAX, route).failure, kZlibFailure);
        EXPECT_EQ(ReasonOf(z, SizeOf(content), route), kChecksumMismatch);
    }
}

// Four bytes overwritten in a stream: wherever they land, the stream either still inflates to
// the very bytes it was made from or fails; never different bytes reported as good. Checked
// against zlib's own verdict on the whole stream.
TEST(InflateTrailer, DamagedStreamsNeverPassWithOtherBytes) {
    const Bytes content = BigContent().substr(0, 40000);
    for (int level : {0, 1, 6}) {
        const Bytes z = ZlibCompress(content, level);
        for (size_t at = 0; at + 4 <= z.size(); at += std::max<size_t>(1, z.size() / 97)) {
            Bytes damaged = z;
            for (size_t i = 0; i < 4; ++i) damaged[at + i] = static_cast<char>(damaged[at + i] ^ (0x35 + i));
            uLongf length = static_cast<uLongf>(content.size() + 16);
            Bytes whole(length, '\0');
            const int zlibVerdict = uncompress(reinterpret_cast<Bytef*>(&whole[0]), &length,
                                               reinterpret_cast<const Bytef*>(damaged.data()), damaged.size());
            for (const Route route : kRoutes) {
                SCOPED_TRACE(RouteName(route));
                const Outcome outcome = Decompress(damaged, SizeOf(content), INT64_MAX, route);
                if (zlibVerdict == Z_OK && length == content.size()) {
                    EXPECT_EQ(outcome.failure, kNoFailure) << "level " << level << " at " << at;
                } else {
                    EXPECT_FALSE(outcome.failure == kNoFailure) << "level " << level << " at " << at;
                }
                if (outcome.failure == kNoFailure) {
                    EXPECT_TRUE(outcome.output == content.substr(4)) << at;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// Sources that fail within the lead-in report that failure whatever N is, and leave the
// output empty.

struct BadSource {
    const char* name;
    Bytes bytes;
    Failure expected;
};
void PrintTo(const BadSource& c, std::ostream* os) { *os << c.name; }

std::vector<BadSource> BadSources() {
    const Bytes body = ZlibCompress(SmallContent(), 6).substr(2);
    const Bytes stored = kValidHeader + StoredBlock(SmallContent(), true) + Adler32Of(SmallContent());
    const Bytes tiny("abc", 3);
    return {
        {"EmptySource", Bytes(), kZlibFailure},
        {"HeaderOnly", kValidHeader, kZlibFailure},
        {"Method7", Header(0x77, 0x80) + body, kZlibFailure},
        {"Window64K", Header(0x88, 0x80) + body, kZlibFailure},
        {"HeaderCheckFails", Bytes("\x78\x9D", 2) + body, kZlibFailure},
        {"PresetDictionary", Header(0x78, 0xA0) + Bytes("\x12\x34\x56\x78", 4) + body, kZlibFailure},
        {"InvalidBlockType", kValidHeader + Bytes("\x07\x00\x00\x00\x00\x00", 6), kZlibFailure},
        {"StoredLengthCheckFails", kValidHeader + StoredBlock(SmallContent(), true, true), kZlibFailure},
        {"CutInsideLeadIn", stored.substr(0, 2 + 5 + 2), kZlibFailure},
        {"EndsIntactInsideLeadIn", kValidHeader + StoredBlock(tiny, true) + Adler32Of(tiny), kEndsEarly},
    };
}

const int32_t kAnyN[] = {SizeOf(SmallContent()), 5, 4, 3, 0, -1, INT32_MIN + 4, INT32_MIN};

class InflateBadSource : public ::testing::TestWithParam<std::tuple<BadSource, int32_t, Route>> {};

TEST_P(InflateBadSource, FailsInTheLeadInBeforeAnythingThatDependsOnN) {
    const auto& [source, n, route] = GetParam();
    const Outcome outcome = Decompress(source.bytes, n, INT64_MAX, route);
    EXPECT_EQ(outcome.failure, source.expected);
    EXPECT_EQ(outcome.output.size(), 0u);
    EXPECT_EQ(outcome.position, 0);
}

INSTANTIATE_TEST_SUITE_P(, InflateBadSource,
                         ::testing::Combine(::testing::ValuesIn(BadSources()), ::testing::ValuesIn(kAnyN),
                                            ::testing::ValuesIn(kRoutes)),
                         [](const auto& info) {
                             const int32_t n = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).name) + "_N" +
                                    (n < 0 ? "Minus" + std::to_string(-static_cast<int64_t>(n)) : std::to_string(n)) +
                                    "_" + RouteName(std::get<2>(info.param));
                         });

// Damage after the lead-in, past the first source piece.
TEST(InflateDamage, DamagedOrCutDataAfterTheFirstPieceFails) {
    const Bytes first = Bytes("LEAD", 4) + PatternBytes(65531, 21);  // a full 65535-byte block
    const Bytes second = PatternBytes(30000, 22);
    const Bytes level9 = ZlibCompress(BigContent(), 9);
    ASSERT_GT(static_cast<int64_t>(level9.size()), 2 * kPiece);

    const struct {
        const char* name;
        Bytes z;
        int32_t n;
    } cases[] = {
        {"InvalidBlockType", kValidHeader + StoredBlock(first, false) + Bytes("\x07\0\0\0\0", 5), SizeOf(first) + 1},
        {"StoredLengthCheckFails", kValidHeader + StoredBlock(first, false) + StoredBlock(second, true, true),
         SizeOf(first) + SizeOf(second)},
        {"CutInsideDeflateData", level9.substr(0, level9.size() * 3 / 4), SizeOf(BigContent())},
    };
    for (const auto& c : cases) {
        for (const Route route : kRoutes) {
            SCOPED_TRACE(std::string(c.name) + " " + RouteName(route));
            EXPECT_EQ(Decompress(c.z, c.n, INT64_MAX, route).failure, kZlibFailure);
        }
    }
}

// ---------------------------------------------------------------------------------------
// N at and below 4, and outputs that cannot hold the count.

struct CountCase {
    const char* name;
    int32_t n;
    int64_t outputCapacity;
    Failure expected;
    bool outputStaysEmpty;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

const CountCase kCountCases[] = {
    {"N4_AsksTheInflaterForItsSize", 4, INT64_MAX, kInvalidOperation, true},
    {"N3", 3, INT64_MAX, kWriteFailure, true},
    {"N0", 0, INT64_MAX, kWriteFailure, true},
    {"NMinus1", -1, INT64_MAX, kWriteFailure, true},
    {"NLowestNegativeCount", INT32_MIN + 4, INT64_MAX, kWriteFailure, true},
    // The lowest values of N wrap around to the highest counts.
    {"NMinWrapsToHugeCount_SmallOutput", INT32_MIN, 4096, kOutOfMemory, false},
    {"NMinPlus3WrapsToHugeCount_SmallOutput", INT32_MIN + 3, 4096, kOutOfMemory, false},
    {"NMinWrapsToHugeCount_StreamEndsFirst", INT32_MIN, INT64_MAX, kEndsEarly, false},
    {"CountAboveOutputCapacity", 4 + 200000, 100000, kOutOfMemory, false},
};

class InflateCount : public ::testing::TestWithParam<std::tuple<CountCase, Route>> {};

TEST_P(InflateCount, CountIsNMinus4WithWrapAround) {
    const auto& [c, route] = GetParam();
    const Outcome outcome = Decompress(Compressed(kEncodings[2]), c.n, c.outputCapacity, route);
    EXPECT_EQ(outcome.failure, c.expected);
    if (c.outputStaysEmpty) {
        EXPECT_EQ(outcome.output.size(), 0u);
        EXPECT_EQ(outcome.position, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(, InflateCount, ::testing::Combine(::testing::ValuesIn(kCountCases), ::testing::ValuesIn(kRoutes)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + RouteName(std::get<1>(info.param));
                         });

// A stated size that the stream does not reach costs no room of that size: room is made by
// what the stream gives (and never for more than it could give, as deflate expands at most
// 1032:1), so a small stream stating a huge size stays small. At the other end, the stream of
// highest ratio still inflates whole to its stated size, held in room of exactly that size.
TEST(InflateRoom, RoomGrowsWithWhatTheStreamGives) {
    const Bytes zeros(1 << 20, '\0');
    const Bytes z = ZlibCompress(zeros, 9);
    ASSERT_LT(z.size(), 2000u);
    const Bytes small = ZlibCompress(SmallContent(), 9);
    const int64_t kSmallRoom = int64_t{64} << 10;
    const struct {
        const char* label;
        const Bytes& stream;
        const Bytes& content;
        int32_t n;
        Failure expected;
        int64_t maxCapacity;
    } cases[] = {
        {"ExactSize", z, zeros, SizeOf(zeros), kNoFailure, SizeOf(zeros)},
        {"FarBeyondTheStream", z, zeros, int32_t{512} << 20, kEndsEarly, 2 * SizeOf(zeros)},
        {"JustBeyondTheStream", z, zeros, SizeOf(zeros) + 1, kEndsEarly, SizeOf(zeros) + 1},
        {"SmallStreamLargestSize", small, SmallContent(), INT32_MAX, kEndsEarly, kSmallRoom},
        {"SmallStreamSizeItCouldGive", small, SmallContent(), 1000 * SizeOf(small), kEndsEarly, kSmallRoom},
        {"SmallStreamExactSize", small, SmallContent(), SizeOf(SmallContent()), kNoFailure, kSmallRoom},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TMemoryStream source;
        Fill(source, c.stream);
        TMemoryStream output;
        EXPECT_EQ(FailureOf([&] { DecompressStream(source, c.n, output); }), c.expected);
        // Whole on success; otherwise only bytes that the stream gives.
        const Bytes written = Contents(output);
        if (c.expected == kNoFailure) {
            EXPECT_EQ(written.size(), c.content.size() - 4);
        }
        EXPECT_TRUE(written == c.content.substr(4, written.size()));
        EXPECT_LE(output.Capacity(), c.maxCapacity);
    }
}

// The first room for a picture is its stated size when that is plausible for its stream, and
// bounded otherwise; the rest is made as the stream gives it.
TEST(InflateRoom, FirstRoomIsThePlausiblePartOfTheStatedSize) {
    const struct {
        int32_t n;
        int64_t available;
        int64_t expected;
    } cases[] = {
        {0, 1000, 0},
        {-5, 1000, 0},
        {30000, 1000, 30000},                       // small pictures get their size
        {INT32_MAX, 1000, 64 << 10},                // a huge size over a small stream does not
        {400000, 100000, 400000},                   // four times the stream is plausible
        {INT32_MAX, 100000, 400000},
        {INT32_MAX, 0, 64 << 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " from " + std::to_string(c.available));
        EXPECT_EQ(FirstPictureRoom(c.n, c.available), c.expected);
    }
}

// ---------------------------------------------------------------------------------------
// Where the bytes go and where the zlib stream is taken from.

TEST(InflatePlacement, WritesAtTheOutputsPositionAndLeavesItPastTheLastByte) {
    const Bytes z = ZlibCompress(SmallContent(), 9);
    const Bytes before = "0123456789";
    const struct {
        int32_t n;
        Bytes expected;
    } cases[] = {
        {4 + 20, "012" + SmallContent().substr(4, 20)},
        {4 + 2, "012" + SmallContent().substr(4, 2) + "56789"},
    };
    for (const auto& c : cases) {
        for (const Route route : kRoutes) {
            SCOPED_TRACE(std::to_string(c.n) + " " + RouteName(route));
            TMemoryStream source;
            Fill(source, z);
            TMemoryStream output;
            Fill(output, before, 3);
            InflateBy(route, source, c.n, output);
            EXPECT_TRUE(Contents(output) == c.expected);
            EXPECT_EQ(output.Position(), 3 + c.n - 4);
        }
    }
}

TEST(InflatePlacement, ReadsTheZlibStreamFromTheSourcesCurrentPosition) {
    const Bytes junk = "NOT-ZLIB!!";
    ASSERT_EQ(junk.size(), 10u);
    for (const Route route : kRoutes) {
        SCOPED_TRACE(RouteName(route));
        TMemoryStream source;
        Fill(source, junk + ZlibCompress(BigContent(), 1), 10);
        TMemoryStream output;

        InflateBy(route, source, SizeOf(BigContent()), output);

        EXPECT_TRUE(Contents(output) == BigContent().substr(4));
    }
}

// ---------------------------------------------------------------------------------------
// The inflating stream itself.

// Passes reads and moves through to another stream and records every read asked of it.
class CountingStream : public TStream {
public:
    explicit CountingStream(TStream& inner) : inner_(inner) {}
    int64_t Read(void* buffer, int64_t count) override {
        requests.push_back(count);
        const int64_t got = inner_.Read(buffer, count);
        pulled += got;
        return got;
    }
    int64_t Write(const void*, int64_t) override { throw std::logic_error("write to a source"); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return inner_.Seek(offset, origin); }

    std::vector<int64_t> requests;
    int64_t pulled = 0;

private:
    TStream& inner_;
};

// A source stream holding zlibData, seen through a CountingStream.
struct CountedSource {
    explicit CountedSource(const Bytes& zlibData, int64_t position = 0) : counted(memory) {
        Fill(memory, zlibData, position);
    }
    TMemoryStream memory;
    CountingStream counted;
};

Bytes ReadExact(TDecompressionStream& stream, int64_t count) {
    Bytes out(static_cast<size_t>(count), '\0');
    EXPECT_EQ(stream.Read(&out[0], count), count);
    return out;
}

TEST(DecompressionStream, PullsTheSourceOnePieceAtATimeAsZlibConsumesIt) {
    const Bytes& content = BigContent();
    const Bytes z = StoredStream(content);  // input is consumed at the output's pace
    ASSERT_EQ((z.size() - 4) / kPiece, (z.size() - 1) / kPiece) << "the trailer should lie in the last piece";
    CountedSource source(z);
    TDecompressionStream stream(source.counted);
    EXPECT_TRUE(source.counted.requests.empty()) << "nothing is read at construction";

    Bytes delivered;
    const int64_t step = 10007;
    while (delivered.size() < content.size()) {
        const int64_t want = std::min<int64_t>(step, static_cast<int64_t>(content.size() - delivered.size()));
        delivered += ReadExact(stream, want);
        const auto x = static_cast<int64_t>(delivered.size());
        // zlib has consumed at least the zlib header and the stored bytes delivered, and at
        // most that plus the stored-block headers seen so far; a new piece comes only when
        // the one before is used up, so at most one piece is held beyond that.
        const int64_t blockHeaders = 5 * (x / 65535 + 2);  // generous: one block ahead
        EXPECT_GE(source.counted.pulled, 2 + x);
        EXPECT_LE(source.counted.pulled, 2 + x + blockHeaders + kPiece) << "pulled more than one piece ahead";
    }
    EXPECT_TRUE(delivered == content);
    for (int64_t request : source.counted.requests) EXPECT_EQ(request, kPiece);
    EXPECT_EQ(static_cast<int64_t>(source.counted.requests.size()), static_cast<int64_t>(z.size()) / kPiece + 1);
}

TEST(DecompressionStream, ReadsOfZeroOrLessInflateNothingAndReportTheirCount) {
    CountedSource source(ZlibCompress(SmallContent(), 6));
    TDecompressionStream stream(source.counted);
    char byte = 'x';
    EXPECT_EQ(stream.Read(&byte, 0), 0);
    EXPECT_EQ(stream.Read(&byte, -7), -7);
    EXPECT_EQ(stream.Read(nullptr, INT64_MIN), INT64_MIN);
    EXPECT_EQ(byte, 'x');
    EXPECT_TRUE(source.counted.requests.empty());
    EXPECT_EQ(stream.Position(), 0);
}

TEST(DecompressionStream, MovesForwardByInflatingAndBackToTheStartByRestarting) {
    const Bytes& content = BigContent();
    const Bytes junk = "0123456789";
    CountedSource source(junk + ZlibCompress(content, 9), 10);
    TDecompressionStream stream(source.counted);

    EXPECT_EQ(stream.Seek(4, TSeekOrigin::soBeginning), 4);
    EXPECT_EQ(stream.Seek(100, TSeekOrigin::soCurrent), 104);
    EXPECT_TRUE(ReadExact(stream, 10) == content.substr(104, 10));
    EXPECT_EQ(stream.Seek(200000, TSeekOrigin::soBeginning), 200000);  // across pieces
    EXPECT_EQ(stream.Seek(200000, TSeekOrigin::soBeginning), 200000);  // no move at all
    EXPECT_EQ(stream.Position(), 200000);
    EXPECT_TRUE(ReadExact(stream, 50) == content.substr(200000, 50));

    EXPECT_EQ(stream.Seek(0, TSeekOrigin::soBeginning), 0);
    EXPECT_EQ(source.memory.Position(), 10) << "the source goes back to where the stream began";
    EXPECT_TRUE(ReadExact(stream, 300) == content.substr(0, 300));
}

TEST(DecompressionStream, RefusesSizeWritesAndBackwardMoves) {
    const std::pair<const char*, std::function<void(TDecompressionStream&)>> operations[] = {
        {"Size", [](TDecompressionStream& s) { s.Size(); }},
        {"Write", [](TDecompressionStream& s) { s.Write("abc", 3); }},
        {"BackFromCurrent", [](TDecompressionStream& s) { s.Seek(-1, TSeekOrigin::soCurrent); }},
        {"BackFromBeginning", [](TDecompressionStream& s) { s.Seek(5, TSeekOrigin::soBeginning); }},
        {"FromEnd", [](TDecompressionStream& s) { s.Seek(0, TSeekOrigin::soEnd); }},
    };
    const Bytes z = ZlibCompress(SmallContent(), 6);
    for (const auto& entry : operations) {
        // A plain variable: C++17 lambdas cannot capture structured bindings (clang refuses).
        const auto& operation = entry.second;
        SCOPED_TRACE(entry.first);
        TMemoryStream source;
        Fill(source, z);
        TDecompressionStream stream(source);
        ReadExact(stream, 10);
        EXPECT_EQ(FailureOf([&] { operation(stream); }), kInvalidOperation);
        // The stream is still usable where it stood.
        EXPECT_TRUE(ReadExact(stream, 10) == SmallContent().substr(10, 10));
    }
}

TEST(DecompressionStream, AfterTheStreamEndsFurtherReadsFailWithoutPullingTheSource) {
    CountedSource source(ZlibCompress(SmallContent(), 6));
    TDecompressionStream stream(source.counted);
    EXPECT_TRUE(ReadExact(stream, SizeOf(SmallContent())) == SmallContent());
    const size_t requests = source.counted.requests.size();

    char byte;
    EXPECT_EQ(FailureOf([&] { stream.Read(&byte, 1); }), kEndsEarly);
    EXPECT_EQ(FailureOf([&] { stream.Seek(1, TSeekOrigin::soCurrent); }), kEndsEarly);
    EXPECT_EQ(source.counted.requests.size(), requests);

    // Restarting makes the content readable again.
    stream.Seek(0, TSeekOrigin::soBeginning);
    EXPECT_TRUE(ReadExact(stream, 8) == SmallContent().substr(0, 8));
}

// The early end reaches the user: it is a zlib error kind with a message of its own.
TEST(DecompressionStream, EarlyEndSaysTheImageDataEndedEarly) {
    try {
        TMemoryStream source;
        Fill(source, ZlibCompress(Bytes("LEAD", 4), 6));
        TMemoryStream output;
        DecompressStream(source, 5, output);
        FAIL() << "no error";
    } catch (const EZlibError& e) {
        EXPECT_STREQ(e.what(), "Image data ends before its stated size");
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------
// The streamed route's own promises: bounded pieces, and a stop looked at between them.

// A destination that keeps the size of every write and raises the stop flag at the first one.
class PieceRecorder : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t count) override {
        writes.push_back(count);
        if (stop) stop->store(130);
        return count;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }

    std::vector<int64_t> writes;
    std::atomic<int>* stop = nullptr;
};

TEST(InflatePictureTo, WritesInBoundedPiecesAndStopsBetweenThem) {
    const Bytes content = Bytes("LEAD", 4) + Bytes(3 << 20, '\0');
    const Bytes z = ZlibCompress(content, 9);
    const int64_t kMaxPiece = int64_t{256} << 10;
    const struct {
        const char* label;
        int32_t n;
        bool stopAtFirstWrite;
        Failure expected;
        int64_t written;
    } cases[] = {
        {"WholePicture", SizeOf(content), false, kNoFailure, SizeOf(content) - 4},
        {"StopWhileWriting", SizeOf(content), true, {"EInterrupted", ""}, kMaxPiece},
        // One byte kept: the stop is seen while the rest of the stream is inflated and dropped.
        {"StopWhileDropping", 5, true, {"EInterrupted", ""}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TMemoryStream source;
        Fill(source, z);
        std::atomic<int> stop{0};
        PieceRecorder destination;
        if (c.stopAtFirstWrite) destination.stop = &stop;
        const Failure failure = FailureOf([&] { InflatePictureTo(source, c.n, destination, &stop); });
        EXPECT_EQ(failure.kind, c.expected.kind) << failure;
        int64_t written = 0;
        for (int64_t w : destination.writes) {
            EXPECT_LE(w, kMaxPiece);
            written += w;
        }
        EXPECT_EQ(written, c.written);
    }
}

}  // namespace
