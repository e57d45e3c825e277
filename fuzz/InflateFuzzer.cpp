// Fuzzes DecompressStream, and InflatePictureTo (the streamed route of pictures too large to
// hold), over arbitrary sources and inflated sizes, and holds every result against a plain
// zlib inflate of the same bytes.
//
// Input layout (the seed maker writes the same):
//   byte 0     bits 0-2: where the zlib stream starts in the source (0 to 7 bytes of lead
//              garbage before it); bits 3-4: bytes already in the output before the call;
//              bit 5: the source hands out its bytes in pieces of a chosen size;
//              bit 6: the streamed route (InflatePictureTo) instead of DecompressStream
//   bytes 1-4  the inflated size N, a signed 32-bit little-endian value
//   bytes 5-6  the piece size minus 1 (little-endian), for a source that hands out pieces
//   bytes 7-   the source
//
// Checked on every input: only the tool's own error kinds escape; a call that succeeds wrote
// exactly the N - 4 bytes that follow the lead-in, of a stream that zlib takes whole (its
// Adler-32 checksum verified), and a stream that zlib rejects anywhere fails; a call that fails wrote nothing that zlib
// does not give; the failures that the sizes and the stream call for are the ones raised.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Reference.h"
#include "inflate/DecompressionStream.h"
#include "inflate/GZipFuncs.h"
#include "platform/Errors.h"
#include "platform/Streams.h"

namespace {

[[noreturn]] void Broken(const std::string& what) {
    std::fprintf(stderr, "fuzz_inflate: %s\n", what.c_str());
    std::abort();
}

// A source that hands out at most `piece` bytes per read, as a pipe or a slow file might.
class PiecewiseSource final : public TStream {
public:
    PiecewiseSource(TMemoryStream& inner, int64_t piece) : inner_(inner), piece_(piece) {}
    int64_t Read(void* buffer, int64_t count) override { return inner_.Read(buffer, std::min(count, piece_)); }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return inner_.Seek(offset, origin); }

private:
    TMemoryStream& inner_;
    int64_t piece_;
};

enum class Outcome { kDone, kDecompression, kWrite, kOther };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7) return 0;
    const int start = data[0] & 7;
    const int outputLead = (data[0] >> 3) & 3;
    const bool piecewise = (data[0] & 0x20) != 0;
    const bool streamed = (data[0] & 0x40) != 0;
    const int32_t n = static_cast<int32_t>(RefLe32(data + 1));
    const int64_t piece = int64_t(data[5] | data[6] << 8) + 1;
    const uint8_t* source = data + 7;
    const size_t sourceSize = size - 7;

    TMemoryStream memory;
    memory.WriteBuffer(source, static_cast<int64_t>(sourceSize));
    memory.SetPosition(std::min<int64_t>(start, static_cast<int64_t>(sourceSize)));
    PiecewiseSource pieces(memory, piece);
    TStream& input = piecewise ? static_cast<TStream&>(pieces) : memory;

    const std::string lead(static_cast<size_t>(outputLead), '#');
    TMemoryStream output;
    output.WriteBuffer(lead.data(), outputLead);

    Outcome outcome = Outcome::kDone;
    std::string message;
    try {
        if (streamed) {
            InflatePictureTo(input, n, output);
        } else {
            DecompressStream(input, n, output);
        }
    } catch (const EDecompressionError& e) {
        outcome = Outcome::kDecompression;
        message = e.Message();
    } catch (const EWriteError& e) {
        outcome = Outcome::kWrite;
        message = e.Message();
    } catch (const Exception& e) {
        outcome = Outcome::kOther;
        message = e.Message();
    }
    // Any other exception leaves this function and ends the fuzzer: it is a fault.

    const std::string written(reinterpret_cast<const char*>(output.Memory()), static_cast<size_t>(output.Size()));
    if (written.compare(0, lead.size(), lead) != 0) Broken("bytes before the output's position were changed");
    const std::string added = written.substr(lead.size());
    if (outcome == Outcome::kDone && output.Position() != output.Size()) Broken("output position not past the end");

    // What zlib makes of the same stream, handed over whole: the lead-in and, when the count
    // N - 4 (a 32-bit value that wraps, so the lowest N give the highest counts) is positive,
    // that many bytes after it.
    const auto count = static_cast<int32_t>(static_cast<uint32_t>(n) - 4u);
    const size_t skipped = std::min<size_t>(static_cast<size_t>(start), sourceSize);
    const uint64_t want = count > 0 ? uint64_t(count) + 4 : 4;
    const RefInflate ref = ReferenceInflate(source + skipped, sourceSize - skipped, want);
    const bool reached = ref.out.size() == want;
    const std::string after = reached || ref.out.size() > 4 ? ref.out.substr(std::min<size_t>(4, ref.out.size())) : "";

    if (outcome == Outcome::kOther) Broken("unexpected error kind: " + message);
    // zlib rejects the stream, but libdeflate, which the tool asks first, takes it whole: only
    // the reserved length codes of fixed-code blocks do that (see LibdeflateTakesWhole). The
    // streamed route is zlib's alone and is held to zlib's verdict.
    if (!streamed && outcome == Outcome::kDone && !ref.whole && count > 0 &&
        LibdeflateTakesWhole(source + skipped, sourceSize - skipped, want, added)) {
        return 0;
    }
    if (!reached) {
        // The stream fails or ends before the bytes asked for: the call must fail, having
        // written only bytes that zlib gives.
        if (outcome != Outcome::kDecompression) Broken("a stream short of N bytes did not fail with a decompression error");
        if (ref.ended && message != kInflatedDataEndsEarly) Broken("a stream that ended early gave: " + message);
        if (!ref.ended && message != "error") Broken("a failing stream gave: " + message);
        if (after.compare(0, added.size(), added) != 0 || added.size() > after.size()) Broken("invented bytes written");
        return 0;
    }
    if (count <= 0) {
        // The lead-in inflates; then the count decides. zlib may notice damage just past the
        // lead-in in the same step.
        const bool sizeError = count == 0 ? outcome == Outcome::kDecompression && message == kInvalidStreamOperation
                                      : outcome == Outcome::kWrite && message == kStreamWriteError;
        const bool lookAhead = ref.failed && outcome == Outcome::kDecompression && message == "error";
        if (!sizeError && !lookAhead) Broken("N = " + std::to_string(n) + " gave: " + message);
        if (!added.empty()) Broken("a count of 0 or less wrote bytes");
        return 0;
    }
    if (outcome == Outcome::kDone) {
        // Success only for a stream that zlib takes whole, its check value included.
        if (!ref.whole) Broken("a stream that zlib rejects passed");
        if (added != after) Broken("the bytes written differ from the stream's");
        return 0;
    }
    // The bytes are there, so only a stream that zlib rejects somewhere (damage, a cut, a
    // wrong check value, anywhere up to its end) may fail the call, and only with "error".
    if (ref.whole || outcome != Outcome::kDecompression || message != "error") {
        Broken("a stream holding N bytes failed: " + message);
    }
    if (after.compare(0, added.size(), added) != 0 || added.size() > after.size()) Broken("invented bytes written");
    return 0;
}
