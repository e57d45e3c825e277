// Reading one listed member at its place: the bytes and errors an extraction run gives for
// the same member, and an archive that changed after it was listed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "extract/Extraction.h"
#include "extract/ListedMember.h"
#include "platform/Errors.h"
#include "platform/Streams.h"
#include "support/TestSupport.h"

namespace {

// What reading a member gave: its bytes, or its error's kind, message, reason and member.
struct Outcome {
    Bytes bytes;
    std::string error;
    bool operator==(const Outcome& other) const { return bytes == other.bytes && error == other.error; }
};
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << (o.error.empty() ? "bytes " + std::to_string(o.bytes.size()) : "error " + o.error);
}
std::string Describe(const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message() + " | reason " + e.Reason() + " | member " + e.Member();
}

Bytes BytesOf(TMemoryStream& stream) {
    return Bytes(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// What an extraction run of this one member gives.
Outcome Extracted(const std::string& archive, const std::string& name) {
    TempDir out;
    TSilentSink sink;
    TMemoryStream target;
    TRunOptions options;
    options.take = [&](const TMemberInfo& m) { return m.name == name; };
    options.target = &target;
    try {
        ExtractArchive(archive, out.Path(), sink, options);
        return {BytesOf(target), ""};
    } catch (const Exception& e) {
        return {"", Describe(e)};
    }
}

Outcome Read(const std::string& archive, const TMemberInfo& member, int64_t limit) {
    try {
        TMemoryStream bytes;
        ReadListedMember(archive, member, limit, bytes);
        return {BytesOf(bytes), ""};
    } catch (const Exception& e) {
        return {"", Describe(e)};
    }
}

std::map<std::string, TMemberInfo> Listed(const std::string& archive) {
    std::map<std::string, TMemberInfo> members;
    ListArchive(archive, [&](const TMemberInfo& m) { members[m.name] = m; });
    return members;
}

const Bytes kPicture = PatternBytes(90000, 7) + Bytes(40000, 'j');

// Pictures that fail to inflate, each as the member data of a .jaz member.
struct Damage {
    const char* name;
    Bytes data;
};
std::vector<Damage> DamagedPictures() {
    const Bytes payload = ZlibCompress(Bytes("LEAD", 4) + kPicture);
    const uint32_t stated = static_cast<uint32_t>(kPicture.size() + 4);
    Bytes flipped = payload, badSum = payload;
    flipped[payload.size() / 2] ^= 0x55;
    badSum.back() ^= 0x01;
    return {
        {"cut.jaz", JazMemberOf("hhhhh", stated, payload.substr(0, payload.size() / 2))},
        {"stated-larger.jaz", JazMemberOf("hhhhh", stated + 100, payload)},
        {"flipped.jaz", JazMemberOf("hhhhh", stated, flipped)},
        {"checksum.jaz", JazMemberOf("hhhhh", stated, badSum)},
        {"stated-zero.jaz", JazMemberOf("hhhhh", 0, payload)},
        {"stated-four.jaz", JazMemberOf("hhhhh", 4, payload)},
        {"empty-payload.jaz", Bytes(5, 'h') + Le32(20)},
        {"short.jaz", "abc"},
        {"empty.jaz", ""},
    };
}

// Every member read at its place gives what an extraction run of it gives: a plain member's
// start (up to the limit), a picture's bytes, a damaged picture's very error.
TEST(ListedMember, GivesWhatAnExtractionRunOfTheMemberGives) {
    TempDir dir;
    const std::string archive = dir / "set.paq";
    PaqWriter paq;
    paq.Raw(Bytes(40, 'x'))  // a window without a terminator before the first entry
        .Add("readme.txt", PatternBytes(70000, 3))
        .Add("small.txt", "caf\xE9")
        .Add("empty.txt", "")
        .AddImage("gfx\\title.jaz", kPicture);
    for (const Damage& d : DamagedPictures()) paq.Add(std::string("bad\\") + d.name, d.data);
    paq.Add("last.bin", PatternBytes(100, 4)).Save(archive);

    const auto members = Listed(archive);
    ASSERT_EQ(members.size(), 5u + DamagedPictures().size());
    for (const auto& [name, member] : members) {
        SCOPED_TRACE(name);
        const Outcome extracted = Extracted(archive, name);
        for (const int64_t limit : {int64_t{1} << 20, int64_t{4096}, int64_t{0}}) {
            SCOPED_TRACE(limit);
            Outcome expected = extracted;
            if (!member.image && expected.error.empty()) expected.bytes.resize(std::min<size_t>(expected.bytes.size(), size_t(limit)));
            EXPECT_EQ(Read(archive, member, limit), expected);
            if (!member.image && extracted.error.empty()) {
                TMemoryStream bytes;
                EXPECT_EQ(ReadListedMember(archive, member, limit, bytes), int64_t(member.length) > limit);
            }
        }
    }
    // The good picture and each damaged one are among them, as they should be.
    EXPECT_EQ(Read(archive, members.at("gfx\\title.jaz"), 0).bytes, kPicture);
    for (const Damage& d : DamagedPictures()) {
        EXPECT_NE(Read(archive, members.at(std::string("bad\\") + d.name), 1 << 20).error, "") << d.name;
    }
}

// An archive that changed or was cut after it was listed: the member is not read from the
// wrong place, and the error says why.
TEST(ListedMember, ArchiveChangedSinceItWasListed) {
    TempDir dir;
    const std::string archive = dir / "set.paq";
    const Bytes before = PaqWriter().Add("a.txt", "first").Add("m.txt", "member bytes").Add("z.txt", "last").bytes();
    const std::string changed = "EReadError: The archive changed since it was listed: member \"m.txt\" is not where "
                                "it was | reason  | member m.txt";
    struct Case {
        const char* label;
        Bytes now;
        std::string error;
    };
    const size_t mStart = before.find("m.txt");
    const Case cases[] = {
        {"unchanged", before, ""},
        {"renamed", PaqWriter().Add("a.txt", "first").Add("n.txt", "member bytes").Add("z.txt", "last").bytes(), changed},
        {"other length", PaqWriter().Add("a.txt", "first").Add("m.txt", "member byte").Add("z.txt", "last").bytes(),
         changed},
        {"moved", PaqWriter().Add("a.txt", "firsts").Add("m.txt", "member bytes").Add("z.txt", "last").bytes(), changed},
        {"cut before it", before.substr(0, mStart - 2), changed},
        {"cut inside its header", before.substr(0, mStart + 7), changed},
        {"cut inside its data", before.substr(0, mStart + 12), changed},
        {"empty", "", changed},
    };
    WriteFileBytes(archive, before);
    const TMemberInfo m = Listed(archive).at("m.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFileBytes(archive, c.now);
        const Outcome got = Read(archive, m, 100);
        EXPECT_EQ(got.error, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(got.bytes, "member bytes");
        }
    }

    std::filesystem::remove(archive);
    try {
        TMemoryStream bytes;
        ReadListedMember(archive, m, 100, bytes);
        ADD_FAILURE() << "no error";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file " + archive);
        EXPECT_EQ(e.Member(), "") << "opening the archive is no member's failure";
    }
}

TEST(ListedMember, StopRequestEndsTheRead) {
    TempDir dir;
    PaqWriter().AddImage("p.jaz", kPicture).Save(dir / "set.paq");
    const std::atomic<int> stop{1};
    TMemoryStream bytes;
    EXPECT_THROW(ReadListedMember(dir / "set.paq", Listed(dir / "set.paq").at("p.jaz"), 100, bytes, &stop), EInterrupted);
}

}  // namespace
