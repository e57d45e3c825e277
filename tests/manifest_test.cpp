// The manifest's text form: everything read back as written, and damage refused with the line.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>

#include "manifest/Manifest.h"
#include "support/TestSupport.h"

namespace {

TManifestBlob Inline(const Bytes& b) {
    TManifestBlob blob;
    blob.bytes = b;
    return blob;
}
TManifestBlob External(uint64_t offset, uint64_t length) {
    TManifestBlob blob;
    blob.external = true;
    blob.offset = offset;
    blob.length = length;
    return blob;
}

TManifest Sample() {
    TManifest m;
    m.archiveSize = 123456;
    m.archiveInTree = "sets/set 1.paq";
    m.companionSize = 700;
    m.companionCrc = 0xdeadbeef;
    m.preamble = Bytes("\0\xff\x01 ", 4);
    TManifestMember plain;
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
    image.pictureSize = 4000;
    image.pictureCrc = 0x01020304;
    image.deflated = true;
    image.settings = TDeflateSettings{9, 7, 1, 12};
    image.tail = External(0, 600);
    TManifestMember raw = image;
    raw.name = "";
    raw.deflated = false;
    raw.tail = TManifestBlob();
    raw.payload = External(600, 100);
    TManifestMember kept;
    kept.kind = TMemberKind::Kept;
    kept.name = "a/b.txt";
    kept.length = 3;
    kept.data = Inline("abc");
    m.members = {plain, image, raw, kept};
    m.trailer = Inline("\x01\x02");
    return m;
}

void ExpectSameBlob(const TManifestBlob& a, const TManifestBlob& b) {
    EXPECT_EQ(a.external, b.external);
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.offset, b.offset);
    EXPECT_EQ(a.length, b.length);
}

TEST(Manifest, ReadsBackWhatItWrote) {
    const TManifest m = Sample();
    const TManifest r = ParseManifest(FormatManifest(m));
    EXPECT_EQ(r.archiveSize, m.archiveSize);
    EXPECT_EQ(r.archiveInTree, m.archiveInTree);
    EXPECT_EQ(r.companionSize, m.companionSize);
    EXPECT_EQ(r.companionCrc, m.companionCrc);
    EXPECT_EQ(r.preamble, m.preamble);
    ExpectSameBlob(r.trailer, m.trailer);
    ASSERT_EQ(r.members.size(), m.members.size());
    for (size_t i = 0; i < m.members.size(); ++i) {
        const TManifestMember &a = r.members[i], &b = m.members[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.length, b.length);
        ExpectSameBlob(a.gap, b.gap);
        EXPECT_EQ(a.header, b.header);
        EXPECT_EQ(a.statedSize, b.statedSize);
        EXPECT_EQ(a.leadIn, b.leadIn);
        EXPECT_EQ(a.pictureSize, b.pictureSize);
        EXPECT_EQ(a.pictureCrc, b.pictureCrc);
        EXPECT_EQ(a.deflated, b.deflated);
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
    for (size_t cut = 0; cut < text.size(); cut += 7) {
        EXPECT_THROW(ParseManifest(text.substr(0, cut)), EManifestError) << cut;
    }
    for (size_t at = 0; at < text.size(); at += 5) {
        Bytes changed = text;
        changed[at] = changed[at] == 'x' ? 'y' : 'x';
        EXPECT_THROW(ParseManifest(changed), EManifestError) << at;
    }
    const struct {
        const char* line;
    } bad[] = {{"plain name=a length=-1"}, {"plain name=a"}, {"plain name=%4 length=1"},
               {"plain name=012345678901234567890123456789AB length=1"}, {"kept name=a length=2 data=00"},
               {"image name=a.jaz length=9 header=00 size=4 leadin=00000000 picture=0 crc=00000000 payload=="},
               {"image name=a.jaz length=9 header=0000000000 size=4 leadin=00000000 picture=0 crc=00000000 deflate=6,8,0,16"},
               {"plain name=a length=1 gap@5"}, {"mystery a=b"}, {"plain name=a length=99999999999"}};
    TManifest empty;
    const Bytes head = FormatManifest(empty).substr(0, FormatManifest(empty).rfind("end "));
    const size_t badLine = 4;  // after the magic, archive and companion lines
    for (const auto& c : bad) {
        // The checksum is right, so that the line itself is what is refused.
        const Bytes body = head + c.line + "\n";
        char end[32];
        std::snprintf(end, sizeof end, "end crc=%08lx\n", crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                                static_cast<uInt>(body.size())));
        try {
            ParseManifest(body + end);
            ADD_FAILURE() << c.line;
        } catch (const EManifestError& e) {
            EXPECT_EQ(e.Message().rfind("line " + std::to_string(badLine) + ":", 0), 0u) << e.Message();
        }
    }
    ParseManifest(head + "end crc=" + head.substr(0, 0) + [&] {
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08lx", crc32(0, reinterpret_cast<const Bytef*>(head.data()),
                                                       static_cast<uInt>(head.size())));
        return Bytes(crc);
    }() + "\n");
    EXPECT_THROW(ParseManifest("something else\n"), EManifestError);
}

}  // namespace
