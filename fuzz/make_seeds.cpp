// Writes the seed corpora of the fuzz targets: make_seeds OUT_FOLDER makes OUT_FOLDER/paq/
// and OUT_FOLDER/inflate/, one small input per file. The seeds cover the shapes the formats
// allow (names around the header window, folders, images of every compression kind, damaged
// and cut-short entries) so that fuzzing starts from everywhere at once.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string g_folder;
// Runs on through both corpora, so a label may be used twice without one seed overwriting the
// other.
int g_count = 0;

// The folder is made on demand, and the number comes first in the file name: the third seed
// written is paq/3-plain.
void Seed(const std::string& kind, const std::string& label, const Bytes& bytes) {
    fs::create_directories(g_folder + "/" + kind);
    WriteFileBytes(g_folder + "/" + kind + "/" + std::to_string(++g_count) + "-" + label, bytes);
}

// An input of the inflate target: flags, inflated size, piece size - 1, then the source.
Bytes InflateInput(const Bytes& source, int32_t n, int start = 0, int outputLead = 0, int piece = 0) {
    // The first byte packs start into bits 0 to 2, outputLead into bits 3 and 4 and the pieces
    // flag into bit 5, so start must stay below 8 and outputLead below 4. Nothing here checks
    // that. With the size and the piece field the header takes 7 bytes.
    Bytes b;
    b += static_cast<char>(start | outputLead << 3 | (piece > 0 ? 0x20 : 0));
    b += Le32(static_cast<uint32_t>(n));
    // A piece of 1 and no pieces at all both store 0 here; only the 0x20 flag tells them apart.
    // The 16-bit field reaches pieces of 65536 bytes.
    const int p = piece > 0 ? piece - 1 : 0;
    b += static_cast<char>(p & 0xff);
    b += static_cast<char>(p >> 8);
    return b + source;
}

// The size leaves out the four marker bytes. The noise half hardly compresses and the run half
// compresses well, so one picture exercises both literals and long matches.
Bytes Picture(size_t size, uint32_t seed) {
    // Something like a small JPEG: a marker, some noise and some runs.
    return Bytes("\xff\xd8\xff\xe0", 4) + PatternBytes(size / 2, seed) + Bytes(size - size / 2, static_cast<char>(seed));
}

void PaqSeeds() {
    Seed("paq", "empty", "");
    Seed("paq", "preamble-only", PaqWriter().bytes());
    Seed("paq", "plain", PaqWriter().Add("a.txt", "hello").Add("maps\\town.txt", PatternBytes(3000)).Add("e", "").bytes());
    Seed("paq", "folders", PaqWriter().Add("a\\x.txt", "X").Add("a\\b\\y.txt", "Y").Add("a\\b\\c\\z", "Z").bytes());
    Seed("paq", "missing-parent", PaqWriter().Add("p\\q\\r.txt", "R").bytes());
    // A name of 31 bytes and its 0 just fill a 32-byte window. With 32 bytes the whole name is
    // passed over and the entry reads as having an empty name; with 40, only the last 8 bytes
    // remain as the name.
    Seed("paq", "window-names", PaqWriter()
                                    .Add("", "empty name")
                                    .Add(std::string(31, 'n'), "31")
                                    .Add(std::string(32, 'm'), "32")
                                    .Add(std::string(40, 'k'), "40")
                                    .bytes());
    // The 32 bytes of x make one window without a 0, so reading resumes exactly at "b.txt". The
    // closing "tail" is a short window of the same kind, not a cut entry.
    Seed("paq", "no-terminator", PaqWriter().Raw(Bytes(32, 'x')).Add("b.txt", "B").Raw("tail").bytes());
    Seed("paq", "image", PaqWriter().AddImage("pics\\title.jaz", Picture(2000, 1), 9).bytes());
    Seed("paq", "images-mixed", PaqWriter()
                                    .Add("readme.txt", "text")
                                    .AddImage("TITLE.JAZ", Picture(500, 2), 1)
                                    .Add("title.jaz.txt", "plain")
                                    .AddImage("gfx\\b.Jaz", Picture(800, 3), 0)
                                    .bytes());
    Bytes huffman = Bytes(5, 'h') + Le32(404) + ZlibCompress(Bytes("LEAD", 4) + Picture(400, 4), 6, Z_HUFFMAN_ONLY);
    Seed("paq", "image-huffman", PaqWriter().Add("h.jaz", huffman).bytes());
    // The stated 14 covers "LEAD" and the ten digits, so the picture is "0123456789". The 11 bytes
    // after it are inflated only to reach the end of the stream.
    Bytes longer = Bytes(5, 'h') + Le32(14) + ZlibCompress(Bytes("LEAD0123456789 and a tail", 25));
    Seed("paq", "image-longer-than-stated", PaqWriter().Add("l.jaz", longer).bytes());
    Bytes damaged = JazMember(Picture(300, 5));
    // A member's stream starts at offset 9, after 5 lead bytes and the 4-byte size, so this flip
    // lands inside the compressed data.
    damaged[20] ^= 0x5a;
    Seed("paq", "image-damaged", PaqWriter().Add("ok.txt", "1").Add("bad.jaz", damaged).Add("after", "2").bytes());
    // The picture is the stated size less 4, so 4 leaves nothing and the 0 of the next seed gives
    // -4. Neither yields a picture.
    Seed("paq", "image-stated-4", PaqWriter().Add("s.jaz", Bytes(5, 'h') + Le32(4) + JazPayload("x")).bytes());
    Seed("paq", "image-stated-0", PaqWriter().Add("s.jaz", Bytes(5, 'h') + Le32(0) + JazPayload("x")).bytes());
    Seed("paq", "image-short", PaqWriter().Add("s.jaz", "abc").Add("next.txt", "N").bytes());
    Seed("paq", "refused", PaqWriter().Add("first", "1").Add("..\\x.txt", "evil").bytes());
    Seed("paq", "refused-deep", PaqWriter().Add("a\\..\\..\\x", "evil").Add("a/../../y", "evil").bytes());
    Seed("paq", "rooted", PaqWriter().Add("\\top.txt", "T").Add("/abs", "A").Add("x:y.txt", "C").bytes());
    Seed("paq", "slashes", PaqWriter().Add("gfx\\a", "A").Add("gfx/b.txt", "B").Add("dir\\", "D").bytes());
    Seed("paq", "cp1252", PaqWriter().Add("M\xe4rchen \x80.txt", "m").bytes());
    // The explicit 8 keeps the 0 bytes inside the literal. The name and its 0 take 6 of them,
    // which leaves 2 of the 4 length bytes.
    Seed("paq", "cut-in-length", PaqWriter().Add("a.txt", "A").Raw(Bytes("b.txt\0\x05\x00", 8)).bytes());
    Seed("paq", "cut-in-data", PaqWriter().Add("a.txt", "A").AddWithLength("b.txt", 10, "12345").bytes());
    Seed("paq", "cut-huge-length", PaqWriter().AddWithLength("b.txt", 0xffffffffu, "x").bytes());
    const Bytes image = JazMember(Picture(600, 6));
    Seed("paq", "cut-in-image", PaqWriter().AddWithLength("c.jaz", uint32_t(image.size()), image.substr(0, 40)).bytes());
    // Both pairs share an output file: "x" twice, and "x.jaz.jpg" with the image "x.jaz", which
    // gains ".jpg". The later member must win, and the shorter second "x" would show any bytes
    // left over from the first.
    Seed("paq", "same-name-twice", PaqWriter().Add("x", "first, longer").Add("x", "second").Add("x.jaz.jpg", "p").AddImage("x.jaz", "pic").bytes());
    Seed("paq", "chunk-sized", PaqWriter().Add("big.bin", PatternBytes(12000, 7)).Add("tiny", "t").bytes());

    // Archives that the fuzz target cuts during the run: the preamble "S" (a run on one thread)
    // or "T" (members finished on a second thread), the member at whose line the cut comes,
    // and the size cut to.
    auto shrinking = [](const char* label, uint8_t member, size_t cutAfter, const PaqWriter& paq, char mode = 'S') {
        // Only the 4 preamble bytes are overwritten, so the entries read as before. The size has
        // 16 bits, and since the target cuts only when it is smaller than the archive, a cutAfter
        // past the end plans no cut.
        Bytes bytes = paq.bytes();
        const size_t size = std::min(cutAfter, bytes.size());
        bytes[0] = mode;
        bytes[1] = static_cast<char>(member);
        bytes[2] = static_cast<char>(size & 0xff);
        bytes[3] = static_cast<char>(size >> 8);
        Seed("paq", label, bytes);
    };
    const PaqWriter three = PaqWriter().Add("a.txt", PatternBytes(100, 1)).AddImage("b.jaz", Picture(900, 2)).Add("c.txt", "C");
    // Preamble, "a.txt" with its 0, length and data: 114, the offset where the entry "b.jaz"
    // starts.
    const size_t afterA = 4 + 6 + 4 + 100;
    // What remains after this cut is itself a well-formed archive of one member, and 3 bytes more
    // in the next seed make only a tail without a 0. The run must still end with an error in both.
    shrinking("shrinks-at-next-entry", 0, afterA, three);
    shrinking("shrinks-in-next-window", 0, afterA + 3, three);
    // The 6 and 4 step over the name with its 0 and the length, so the cut comes 30 bytes into the
    // member: past the 9 bytes before its stream and 21 into the stream.
    shrinking("shrinks-in-image", 1, afterA + 6 + 4 + 30, three);
    shrinking("shrinks-to-nothing", 2, 0, three);
    shrinking("shrinks-in-image-two-threads", 1, afterA + 6 + 4 + 30, three, 'T');
    shrinking("shrinks-after-image-two-threads", 1, afterA + 6 + 4 + 200, three, 'T');
    // The same with every picture streamed by the writer ("s", "t"; "p" without a cut).
    shrinking("streamed-shrinks-in-image", 1, afterA + 6 + 4 + 30, three, 's');
    shrinking("streamed-shrinks-in-image-two-threads", 1, afterA + 6 + 4 + 30, three, 't');
    Bytes streamed = three.bytes();
    streamed[0] = 'p';
    Seed("paq", "streamed-pictures", streamed);
}

void InflateSeeds() {
    const Bytes inflated = Bytes("LEAD", 4) + Picture(1500, 8);
    const int32_t n = static_cast<int32_t>(inflated.size());
    for (int level : {0, 1, 9}) {
        const Bytes z = ZlibCompress(inflated, level);
        Seed("inflate", "level" + std::to_string(level), InflateInput(z, n));
        Seed("inflate", "level" + std::to_string(level) + "-pieces", InflateInput(z, n, 0, 0, 7));
    }
    const Bytes z = ZlibCompress(inflated, 6);
    Seed("inflate", "huffman", InflateInput(ZlibCompress(inflated, 6, Z_HUFFMAN_ONLY), n));
    Seed("inflate", "n5", InflateInput(z, 5));
    // These two miss the true size on either side: the first leaves 100 bytes of the stream
    // unasked for, the second wants one byte more than there is.
    Seed("inflate", "shorter-than-stream", InflateInput(z, n - 100));
    Seed("inflate", "longer-than-stream", InflateInput(z, n + 1));
    Seed("inflate", "huge-n", InflateInput(z, INT32_MAX));
    // Values around the subtraction of the 4-byte lead-in. In 32 bits INT32_MIN - 4 wraps to
    // 2147483644, a large positive count, while INT32_MIN + 4 comes down to exactly INT32_MIN.
    for (int32_t small : {4, 3, 0, -1, INT32_MIN, INT32_MIN + 4}) {
        Seed("inflate", "n" + std::to_string(small), InflateInput(z, small));
    }
    Seed("inflate", "start-at-3", InflateInput("abc" + z, n, 3));
    Seed("inflate", "output-lead", InflateInput(z, n, 0, 2));
    Seed("inflate", "one-byte-pieces", InflateInput(z, n, 0, 0, 1));
    Bytes wrongCheck = z;
    // The last byte belongs to the Adler-32 check value that closes a zlib stream, so all n bytes
    // still inflate correctly and only the check tells. The next seed drops those four bytes
    // altogether.
    wrongCheck.back() ^= 1;
    Seed("inflate", "wrong-check-exact", InflateInput(wrongCheck, n));
    Seed("inflate", "no-check-exact", InflateInput(z.substr(0, z.size() - 4), n));
    Seed("inflate", "cut-stream", InflateInput(z.substr(0, z.size() / 2), n));
    // The streamed route (bit 6 of the first byte) over some of the same.
    const auto streamed = [](Bytes input) {
        // The bit is added to the flags already there, so start, lead and piece settings carry
        // over. The input must not be empty.
        input[0] = static_cast<char>(input[0] | 0x40);
        return input;
    };
    Seed("inflate", "streamed", streamed(InflateInput(z, n)));
    Seed("inflate", "streamed-pieces", streamed(InflateInput(z, n, 0, 0, 7)));
    Seed("inflate", "streamed-shorter-than-stream", streamed(InflateInput(z, n - 100)));
    Seed("inflate", "streamed-longer-than-stream", streamed(InflateInput(z, n + 1)));
    Seed("inflate", "streamed-wrong-check", streamed(InflateInput(wrongCheck, n)));
    Seed("inflate", "streamed-n0", streamed(InflateInput(z, 0)));
    Seed("inflate", "empty-source", InflateInput("", 10));
    Seed("inflate", "header-only", InflateInput(z.substr(0, 2), 10));
    Seed("inflate", "method-7", InflateInput(Bytes("\x77\x9c", 2) + z.substr(2), n));
    // 0x78 0xbb is a valid zlib header with the preset dictionary flag set, and the four bytes
    // after it stand where the dictionary's identifier belongs.
    Seed("inflate", "dictionary", InflateInput(Bytes("\x78\xbb", 2) + Bytes(4, '\0') + z.substr(2), n));
    // The whole stream inflates to 2 bytes, so it ends inside the 4-byte lead-in.
    Seed("inflate", "short-lead-in", InflateInput(ZlibCompress("LE"), 10));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_seeds OUT_FOLDER\n";
        return 2;
    }
    g_folder = argv[1];
    // Cleared first because the numbers in the names shift when a seed is added or removed, which
    // would leave old files beside the new ones. Anything else in OUT_FOLDER stays.
    fs::remove_all(g_folder + "/paq");
    fs::remove_all(g_folder + "/inflate");
    PaqSeeds();
    InflateSeeds();
    std::cout << "make_seeds: " << g_count << " seeds in " << g_folder << '\n';
    return 0;
}
