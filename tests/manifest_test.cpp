// The manifest's text form: everything read back as written, and damage refused with the line,
// whether in the text itself or in the archive its sizes make.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>

#include "manifest/Manifest.h"
#include "pack/ManifestLayout.h"
#include "support/TestSupport.h"

namespace {

// Makes a blob whose bytes stand in the manifest text itself. The other fields keep their
// defaults, and ExpectSameBlob compares those as well after the round trip.
TManifestBlob Inline(const Bytes& b) {
    TManifestBlob blob;
    blob.bytes = b;
    return blob;
}
// Makes a blob that is only a range of the companion file: offset and length say where its content
// lies, while bytes is left as it was constructed.
TManifestBlob External(uint64_t offset, uint64_t length) {
    TManifestBlob blob;
    blob.external = true;
    blob.offset = offset;
    blob.length = length;
    return blob;
}

// Fills in all four shapes a member takes here: plain, image with deflate settings, image with a
// raw payload, and kept. The sizes have to agree with one another, because ReadsBackWhatItWrote
// parses the result with ParseArchiveManifest, which refuses sizes that do not add up.
TManifest Sample() {
    TManifest m;
    // Only a placeholder: the real size is set at the end, once the members and the trailer it
    // depends on are in place.
    m.archiveSize = 123456;
    m.archiveInTree = "sets/set 1.paq";
    // The two external ranges below fill the companion exactly: the tail is 0+600 and the payload
    // 600+100, which ends at 700. With a smaller size here they would be refused as pointing past
    // its end.
    m.companionSize = 700;
    m.companionCrc = 0xdeadbeef;
    // The length is given because the literal starts with a zero byte, which would otherwise end
    // it at once.
    m.preamble = Bytes("\0\xff\x01 ", 4);
    TManifestMember plain;
    // A byte above 127, a space and a percent sign all need escaping in the text, while the
    // backslash stays as it is. The last check of ReadsBackWhatItWrote looks for this name in its
    // written form.
    plain.name = "maps\\M\xe4rchen 100%.txt";
    plain.length = 42;
    plain.gap = Inline(Bytes(32, '\x7f'));
    TManifestMember image;
    image.kind = TMemberKind::Image;
    image.name = "gfx\\title.JAZ";
    image.length = 5000;
    image.header = Bytes("\0\x01\x02\x03\xff", 5);
    image.statedSize = 0xfffffff0u;
    image.leadIn = "LEAD";
    // The stated size counts the four bytes of the lead-in as well as the picture, so the picture
    // is 4 less. Both values lie near the top of 32 bits, where a signed or narrower conversion
    // would show.
    image.pictureSize = 0xfffffff0u - 4;
    image.pictureCrc = 0x01020304;
    image.deflated = true;
    image.settings = TDeflateSettings{9, 7, 1, 12};
    image.tail = External(0, 600);
    image.haveDataCrc = true;
    image.dataCrc = 0xfeedf00d;
    TManifestMember raw = image;
    raw.name = "";
    // 9 header bytes and the 100 bytes of the payload make 109. A payload of another size would be
    // refused as not matching the length.
    raw.length = 109;
    raw.deflated = false;
    // The member began as a copy of image, so its tail has to be cleared. The copied deflate
    // settings stay behind, but with deflated false they are not expected to come back.
    raw.tail = TManifestBlob();
    raw.payload = External(600, 100);
    TManifestMember kept;
    kept.kind = TMemberKind::Kept;
    kept.name = "a/b.txt";
    kept.length = 3;
    // Three bytes, to match the length of 3 set above; kept data of another size is refused.
    kept.data = Inline("abc");
    plain.haveDataCrc = true;
    plain.dataCrc = 0x00c0ffee;
    plain.haveModified = true;
    // The largest time that can be written. One more, 9223372036854775808, is among the refused
    // texts in kTextFaults.
    plain.modified = INT64_MAX;
    kept.haveModified = true;  // a kept member has no file of its own: not written
    m.members = {plain, image, raw, kept};
    m.trailer = Inline("\x01\x02");
    // The archive is what its parts make.
    m.archiveSize = MemberDataOffsets(m).back() + kept.length + m.trailer.Size();
    return m;
}

// Compares all four fields whichever kind of blob it is, so a range that comes back with stray
// bytes, or inline bytes that come back with an offset, is noticed too.
void ExpectSameBlob(const TManifestBlob& a, const TManifestBlob& b) {
    EXPECT_EQ(a.external, b.external);
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.offset, b.offset);
    EXPECT_EQ(a.length, b.length);
}

TEST(Manifest, ReadsBackWhatItWrote) {
    const TManifest m = Sample();
    const TManifest r = ParseArchiveManifest(FormatManifest(m));
    EXPECT_EQ(r.archiveSize, m.archiveSize);
    EXPECT_EQ(r.archiveInTree, m.archiveInTree);
    EXPECT_EQ(r.companionSize, m.companionSize);
    EXPECT_EQ(r.companionCrc, m.companionCrc);
    EXPECT_EQ(r.preamble, m.preamble);
    ExpectSameBlob(r.trailer, m.trailer);
    // An ASSERT, because the loop below indexes both lists with the same i and must not run past
    // the shorter one.
    ASSERT_EQ(r.members.size(), m.members.size());
    for (size_t i = 0; i < m.members.size(); ++i) {
        const TManifestMember &a = r.members[i], &b = m.members[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.length, b.length);
        EXPECT_EQ(a.line, i + 4);
        EXPECT_EQ(a.haveDataCrc, b.haveDataCrc && b.kind != TMemberKind::Kept);
        if (b.haveDataCrc) EXPECT_EQ(a.dataCrc, b.dataCrc);
        EXPECT_EQ(a.haveModified, b.haveModified && b.kind != TMemberKind::Kept);
        // Asks the parsed member, not the original: the kept member of Sample has haveModified
        // set, but its time is not written and so cannot come back.
        if (a.haveModified) {
            EXPECT_EQ(a.modified, b.modified);
        }
        ExpectSameBlob(a.gap, b.gap);
        EXPECT_EQ(a.header, b.header);
        EXPECT_EQ(a.statedSize, b.statedSize);
        EXPECT_EQ(a.leadIn, b.leadIn);
        EXPECT_EQ(a.pictureSize, b.pictureSize);
        EXPECT_EQ(a.pictureCrc, b.pictureCrc);
        EXPECT_EQ(a.deflated, b.deflated);
        // Settings are compared only where they are in use, since the raw member still holds the
        // ones copied from image.
        if (b.deflated) {
            EXPECT_TRUE(a.settings == b.settings);
        }
        ExpectSameBlob(a.tail, b.tail);
        ExpectSameBlob(a.payload, b.payload);
        ExpectSameBlob(a.data, b.data);
    }
    // Names are readable where they can be.
    EXPECT_NE(FormatManifest(m).find("name=maps\\M%e4rchen%20100%25.txt "), std::string::npos);
}

// Any change to the text, a cut anywhere, or a line that does not parse is refused.
TEST(Manifest, RefusesDamage) {
    const Bytes text = FormatManifest(Sample());
    // Starts with the empty text and goes on in steps of 7, so cuts fall inside fields as well as
    // near line ends. The whole text is not reached, because cut stays below its size.
    for (size_t cut = 0; cut < text.size(); cut += 7) {
        EXPECT_THROW(ParseManifest(text.substr(0, cut)), EManifestError) << cut;
    }
    for (size_t at = 0; at < text.size(); at += 5) {
        Bytes changed = text;
        // Picks a character that differs from the one there, so each round really changes the
        // text, even where it already holds an x.
        changed[at] = changed[at] == 'x' ? 'y' : 'x';
        EXPECT_THROW(ParseManifest(changed), EManifestError) << at;
    }
    EXPECT_THROW(ParseManifest("something else\n"), EManifestError);
}

// The text with its end line made to match, so that what is refused is the text itself.
Bytes Sealed(const Bytes& body) {
    // The line needs 18 bytes: 8 for "end crc=", 8 hex digits, the newline and the closing zero.
    char end[32];
    std::snprintf(end, sizeof end, "end crc=%08lx\n",
                  crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    // The checksum covers the body alone, without the end line that carries it.
    return body + end;
}

// The golden text: docs/manifest.md shows this manifest, line for line.
const char kGolden[] =
    "ravmoor-manifest 2\n"
    "archive size=2692 preamble=50415101\n"
    "companion size=0 crc=00000000\n"
    "image name=gfx\\title.jaz length=2603 datacrc=5d1e2f40 mtime=1765843200123456789 header=0000000000 size=2631 "
    "leadin=00000000 picture=2627 crc=9b3349d4 deflate=6,8,0,15\n"
    "plain name=maps\\M%e4rchen.txt length=5 datacrc=9a71bb4c mtime=1765843200125000000\n"
    "kept name=readme.txt length=3 data=616263\n"
    "plain name=readme.txt length=6 datacrc=3d3d3d3d\n"
    "trailer data=0000\n";

// Builds in memory what kGolden spells out, so the two have to be changed together. What is not
// set here, such as the companion and the deflate settings, shows how defaults are written: size=0
// and deflate=6,8,0,15.
TManifest GoldenManifest() {
    TManifest m;
    m.archiveSize = 2692;
    m.preamble = "PAQ\x01";
    TManifestMember image;
    image.kind = TMemberKind::Image;
    image.name = "gfx\\title.jaz";
    image.length = 2603;
    image.haveDataCrc = true;
    image.dataCrc = 0x5d1e2f40;
    image.haveModified = true;
    image.modified = 1765843200123456789;
    image.header = Bytes(5, '\0');
    // 2631 is the 4 bytes of the lead-in and the 2627 of the picture.
    image.statedSize = 2631;
    image.leadIn = Bytes(4, '\0');
    image.pictureSize = 2627;
    image.pictureCrc = 0x9b3349d4;
    image.deflated = true;
    TManifestMember plain;
    plain.name = "maps\\M\xe4rchen.txt";
    plain.length = 5;
    plain.haveDataCrc = true;
    plain.dataCrc = 0x9a71bb4c;
    // Copied before plain gets its time, so readme has a data checksum but no mtime. Moving this
    // line below the next two would add a field that kGolden lacks.
    TManifestMember readme = plain;
    plain.haveModified = true;
    plain.modified = 1765843200125000000;
    readme.name = "readme.txt";
    readme.length = 6;
    readme.dataCrc = 0x3d3d3d3d;
    TManifestMember kept;
    kept.kind = TMemberKind::Kept;
    kept.name = "readme.txt";
    kept.length = 3;
    kept.data.bytes = "abc";
    // Two members share the name readme.txt, one kept and one plain. The list holds them in
    // archive order, and the offsets checked below depend on that order.
    m.members = {image, plain, kept, readme};
    m.trailer.bytes = Bytes(2, '\0');
    return m;
}

TEST(Manifest, GoldenTextOfVersion2) {
    EXPECT_EQ(FormatManifest(GoldenManifest()), Sealed(kGolden));
    // Sealed works out the end line from whatever kGolden holds, so an edit made to both kGolden
    // and GoldenManifest would pass the line above. The fixed checksum makes such an edit show.
    EXPECT_EQ(Sealed(kGolden).substr(Sealed(kGolden).rfind("end ")), "end crc=a28e1010\n");
    const TManifest r = ParseArchiveManifest(Sealed(kGolden));
    EXPECT_EQ(r.version, 2);
    ASSERT_EQ(r.members.size(), 4u);
    EXPECT_TRUE(r.members[1].haveDataCrc);
    EXPECT_EQ(r.members[1].dataCrc, 0x9a71bb4cu);
    EXPECT_TRUE(r.members[1].haveModified);
    EXPECT_EQ(r.members[1].modified, 1765843200125000000);
    EXPECT_FALSE(r.members[3].haveModified);
    // Before its data each member has its name, a zero byte and 4 bytes of length. The first name
    // has 13 bytes, so after the 4 of the preamble its data starts at 4+13+1+4=22. The next starts
    // at 22+2603+16+1+4=2646. The last one ends at 2684+6=2690, and the 2 trailer bytes bring the
    // archive to 2692.
    EXPECT_EQ(MemberDataOffsets(r), (std::vector<uint64_t>{22, 2646, 2666, 2684}));
}

// Manifests of version 1, written before members carried checksums, are still read.
TEST(Manifest, ReadsVersion1) {
    // Turns the golden text into version 1 by changing the version line and cutting out the two
    // fields that version lacks.
    Bytes v1 = kGolden;
    v1.replace(v1.find(" 2\n"), 3, " 1\n");
    // 17 characters are the 9 of " datacrc=" and its 8 hex digits. The picture's own " crc=" does
    // not match and stays.
    for (size_t at; (at = v1.find(" datacrc=")) != Bytes::npos;) v1.erase(at, 17);
    // A time has no fixed width, so the cut runs to the next space or newline. The search starts
    // at at+1 to step over the space that opens the field itself.
    for (size_t at; (at = v1.find(" mtime=")) != Bytes::npos;) v1.erase(at, v1.find_first_of(" \n", at + 1) - at);
    // Sealed again after the edits, since the old end line would no longer match and the text
    // would be refused for that instead.
    const TManifest r = ParseManifest(Sealed(v1));
    EXPECT_EQ(r.version, 1);
    ASSERT_EQ(r.members.size(), 4u);
    for (const TManifestMember& e : r.members) EXPECT_FALSE(e.haveDataCrc || e.haveModified);
    EXPECT_EQ(r.members[0].pictureCrc, 0x9b3349d4u);
}

struct TextFault {
    const char* what;
    const char* text;     // everything before the end line
    const char* message;  // the error's message, whole
};
// GoogleTest finds this by its name and argument type, and prints the description for a failing
// case instead of the raw bytes of the struct.
void PrintTo(const TextFault& f, std::ostream* os) { *os << f.what; }
class ManifestTextFaults : public ::testing::TestWithParam<TextFault> {};

// Sealing gives each text a matching end line, so the error has to come from the fault itself. The
// whole message is compared, which pins the line number along with the wording.
TEST_P(ManifestTextFaults, RefusedWithTheLine) {
    try {
        ParseArchiveManifest(Sealed(GetParam().text));
        // Reached only when the parser threw nothing; without it an accepted text would pass
        // unnoticed.
        ADD_FAILURE() << "accepted";
    } catch (const EManifestError& e) {
        EXPECT_EQ(e.Message(), GetParam().message);
    }
}

#define RAV_HEAD "ravmoor-manifest 2\narchive size=14 preamble=50415101\ncompanion size=0 crc=00000000\n"
#define RAV_HEAD_OF(size) "ravmoor-manifest 2\narchive size=" #size " preamble=50415101\ncompanion size=0 crc=00000000\n"
// A case meant to fail on a late check needs sizes that add up, or the size check may speak first.
// The gap case shows this: 14 bytes for the plain member and 40 for its gap make the 54 in its
// archive line.
const TextFault kTextFaults[] = {
    {"a negative length", RAV_HEAD "plain name=a length=-1\n", "line 4: a bad length: -1"},
    {"no length", RAV_HEAD "plain name=a\n", "line 4: no length"},
    {"a name cut inside an escape", RAV_HEAD "plain name=%4 length=4\n", "line 4: a bad name"},
    {"a name of 32 bytes", RAV_HEAD "plain name=012345678901234567890123456789AB length=4\n", "line 4: a bad name"},
    {"kept data shorter than its length", RAV_HEAD "kept name=a length=4 data=00\n",
     "line 4: the data does not match the length"},
    {"a short image header", RAV_HEAD_OF(18) "image name=a.jaz length=9 header=00 size=5 leadin=00000000 picture=1 "
                                             "crc=00000000 payload=\n", "line 4: a bad header"},
    {"deflate settings zlib refuses", RAV_HEAD_OF(18) "image name=a.jaz length=9 header=0000000000 size=5 "
                                                      "leadin=00000000 picture=1 crc=00000000 deflate=6,8,0,16\n",
     "line 4: bad deflate settings"},
    {"a companion range without its length", RAV_HEAD "plain name=a length=4 gap@5\n", "line 4: a bad gap"},
    {"an unknown line", RAV_HEAD "mystery a=b\n", "line 4: unknown line: mystery"},
    {"a length past 32 bits", RAV_HEAD "plain name=a length=99999999999\n", "line 4: a bad length: 99999999999"},
    {"a field given twice", RAV_HEAD "plain name=a length=4 length=4\n", "line 4: the field length is given twice"},
    {"a time before 1970", RAV_HEAD "plain name=a length=4 mtime=-1\n", "line 4: a bad mtime: -1"},
    {"a time past 64 bits", RAV_HEAD "plain name=a length=4 mtime=9223372036854775808\n",
     "line 4: a bad mtime: 9223372036854775808"},
    {"a time given twice", RAV_HEAD "plain name=a length=4 mtime=1 mtime=1\n", "line 4: the field mtime is given twice"},
    {"a blob in the text over the inline limit",
     RAV_HEAD "plain name=a length=4 gap=00000000000000000000000000000000000000000000000000000000000000000000000000"
              "000000000000000000000000000000000000000000000000000000000000\n",
     "line 4: gap holds 67 bytes in the text, where at most 64 may stand (longer ones belong in the companion file)"},
    {"an archive size that disagrees", RAV_HEAD_OF(15) "plain name=a length=4\n",
     "line 2: the archive size 15 disagrees with its entries, which make 14 bytes"},
    {"more entries than the archive holds",
     RAV_HEAD "plain name=a length=4\nkept name=b length=1 data=00\nkept name=c length=1 data=00\n",
     "line 5: the entries up to here make more than the archive size 14"},
    {"a companion range past the companion",
     "ravmoor-manifest 2\narchive size=54 preamble=50415101\ncompanion size=10 crc=00000000\n"
     "plain name=a length=4 gap@0+40\n",
     "line 4: gap points past the end of the companion file (10 bytes)"},
    {"a stated size that disagrees with the picture",
     RAV_HEAD_OF(24) "image name=a.jaz length=10 header=0000000000 size=9 leadin=00000000 picture=1 crc=00000000 "
                     "payload=00\n",
     "line 4: the stated size 9 disagrees with the picture's 1 bytes"},
    {"a payload that disagrees with the length",
     RAV_HEAD_OF(24) "image name=a.jaz length=10 header=0000000000 size=5 leadin=00000000 picture=1 crc=00000000 "
                     "payload=0000\n",
     "line 4: the payload does not match the length"},
    {"both settings and a payload",
     RAV_HEAD_OF(24) "image name=a.jaz length=10 header=0000000000 size=5 leadin=00000000 picture=1 crc=00000000 "
                     "deflate=6,8,0,15 payload=00\n",
     "line 4: both deflate and payload"},
    {"a second archive line", RAV_HEAD "archive size=14 preamble=50415101\n", "line 4: a second archive line"},
    {"a member after the trailer", RAV_HEAD_OF(15) "trailer data=00\nplain name=a length=4\n",
     "line 5: a member after the trailer"},
    {"a newer version", "ravmoor-manifest 3\n", "line 1: version 3 is newer than this tool reads (up to 2)"},
    {"a preamble that disagrees with the size", RAV_HEAD_OF(2) "", "line 2: a bad preamble"},
    {"a preamble of 5 bytes", "ravmoor-manifest 2\narchive size=5 preamble=5041510100\ncompanion size=0 crc=00000000\n",
     "line 2: a bad preamble"},
    {"a name holding a 0", RAV_HEAD "plain name=a%00 length=3\n", "line 4: a bad name"},
    {"a short lead-in", RAV_HEAD_OF(18) "image name=a.jaz length=9 header=0000000000 size=5 leadin=000000 picture=1 "
                                        "crc=00000000 payload=\n", "line 4: a bad leadin"},
    {"an image shorter than its header",
     RAV_HEAD_OF(22) "image name=a.jaz length=8 header=0000000000 size=5 leadin=00000000 picture=1 crc=00000000 "
                     "payload=\n",
     "line 4: an image member's length is below its 9 header bytes"},
    {"a tail longer than the member",
     RAV_HEAD_OF(24) "image name=a.jaz length=10 header=0000000000 size=5 leadin=00000000 picture=1 crc=00000000 "
                     "deflate=6,8,0,15 tail=0000\n",
     "line 4: the tail is longer than the member"},
    {"a tail past the companion",
     "ravmoor-manifest 2\narchive size=24 preamble=50415101\ncompanion size=1 crc=00000000\n"
     "image name=a.jaz length=10 header=0000000000 size=5 leadin=00000000 picture=1 crc=00000000 deflate=6,8,0,15 "
     "tail@0+2\n",
     "line 4: tail points past the end of the companion file (1 bytes)"},
};
#undef RAV_HEAD
#undef RAV_HEAD_OF
// Cases are named by index because test names may not hold the spaces of the descriptions. A case
// put in the middle therefore renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cases, ManifestTextFaults, ::testing::ValuesIn(kTextFaults),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
