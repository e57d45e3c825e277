// Makes the mount test's archives in a folder:
//   plain.paq      members of mixed sizes (1 KB to 1 MB) in folders of 100, as the benchmark's
//                  plain set is shaped
//   pictures.paq   image members of mixed sizes (1 KB to 3 MB), in folders
//   cut.paq        plain members and pictures, the last member cut short by the archive's end
//   damaged.paq    good pictures, then one whose checksum fails and one shorter than it states
//   nolead.paq     a good picture, then one that states no bytes after its lead-in
//   refused.paq    good members, then names the unpack refuses
//   duplicates.paq members whose names clash, a plain member and a picture among them
// Usage: mount_fixtures DIR
#include <iostream>
#include <string>

#include "support/TestSupport.h"

namespace {

Bytes Sized(size_t size, uint32_t seed) {
    // Part noise, part text: streams that deflate some, as real pictures do not quite.
    Bytes bytes = PatternBytes(size, seed);
    for (size_t i = 0; i < size; i += 7) bytes[i] = 'a' + char(i % 26);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: mount_fixtures DIR\n";
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";

    PaqWriter plain;
    for (int i = 0; i < 250; ++i) {
        const size_t size = size_t(1000) << (i % 11);  // 1 KB to 1 MB
        plain.Add("d" + std::to_string(i / 100) + "\\f" + std::to_string(i) + ".bin", Sized(size + i, 100 + i));
    }
    plain.Add("empty.txt", "");
    plain.Save(dir + "plain.paq");

    PaqWriter pictures;
    for (int i = 0; i < 40; ++i) {
        const size_t size = i % 8 == 7 ? 3000000 : size_t(1000) << (i % 8);
        pictures.AddImage("gfx" + std::to_string(i / 10) + "\\p" + std::to_string(i) + ".jaz", Sized(size, 500 + i));
    }
    pictures.Save(dir + "pictures.paq");

    PaqWriter cut;
    cut.Add("a.txt", "first").AddImage("b.jaz", Sized(20000, 1));
    Bytes cutBytes = cut.bytes() + "c.bin" + Bytes(1, '\0') + Le32(50000) + Sized(1000, 2);
    WriteFileBytes(dir + "cut.paq", cutBytes);

    const Bytes picture = Sized(200000, 3);
    Bytes bad = JazMember(picture);
    bad[bad.size() - 3] ^= 0x40;
    PaqWriter damaged;
    damaged.AddImage("ok1.jaz", Sized(5000, 4))
        .AddImage("sub\\ok2.jaz", Sized(2000000, 5))
        .Add("bad.jaz", bad)
        .Add("short.jaz", JazMemberOf(Bytes(5, 'h'), 300000, JazPayload(picture)));
    damaged.Save(dir + "damaged.paq");

    // A picture of no bytes after its lead-in, which cannot be inflated: it fails when opened.
    PaqWriter nolead;
    nolead.AddImage("ok.jaz", Sized(3000, 8)).Add("nolead.jaz", JazMemberOf(Bytes(5, 'h'), 4, ZlibCompress("LEAD")));
    nolead.Save(dir + "nolead.paq");

    PaqWriter refused;
    refused.Add("fine.txt", "fine").Add("x\\fine2.txt", "fine too").Add("..\\evil.txt", "out").Add("dir\\", "folder");
    refused.Save(dir + "refused.paq");

    PaqWriter duplicates;
    duplicates.Add("same.txt", "first")
        .AddImage("p.jaz", Sized(3000, 6))
        .Add("f\\same.txt", "one")
        .Add("same.txt", "second, longer than the first")
        .AddImage("p.jaz", Sized(7000, 7))
        .Add("f\\same.txt", "two");
    duplicates.Save(dir + "duplicates.paq");
    return 0;
}
