// The archive walk and plain members: header windows, the copy loop, member folders,
// refused names and names on each platform. (Archives cut short, full disks and files that
// cannot be made: the fault tests.)
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "extract/Extraction.h"
#include "extract/MemberCopier.h"
#include "paq/MemberObserver.h"
#include "paq/PaqReader.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Streams.h"
#include "support/ExtractionRun.h"
#include "support/TestSupport.h"

namespace {

using Lines = std::vector<std::string>;

using Fixture = ExtractionRun;

// A read/write stream over a string, recording the size of each write.
class RecordingStream : public TStream {
public:
    Bytes data;
    std::vector<int64_t> writes;
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override {
        if (count <= 0) return 0;
        writes.push_back(count);
        data.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
        return count;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return static_cast<int64_t>(data.size()); }
};

TEST(ExtractRun, StatusLinesAndFilesOfAPlainArchive) {
    Fixture f;
    const Bytes big = PatternBytes(100000);
    auto totals = f.Run(PaqWriter().Add("a.txt", "hello").Add("maps\\town.txt", big).Add("empty.dat", ""));
    EXPECT_EQ(f.sink.lines, f.Expect({"a.txt", "maps\\town.txt", "empty.dat"}, "Done! 3 files inflated",
                                     "0 jaz files converted"));
    EXPECT_EQ(totals.members, 3u);
    EXPECT_EQ(ReadFileBytes(f.dir / "a.txt"), "hello");
    EXPECT_EQ(ReadFileBytes(f.dir / "maps/town.txt"), big);
    EXPECT_EQ(ReadFileBytes(f.dir / "empty.dat"), "");
    EXPECT_EQ(f.sink.lastDone, f.sink.lastTotal);
}

TEST(ExtractRun, EmptyAndTinyArchivesHoldNoEntries) {
    for (const Bytes& bytes : {Bytes(), Bytes("P"), Bytes("PAQ\x01", 4), Bytes(4, '\0')}) {
        Fixture f;
        f.Run(PaqWriter(bytes));
        EXPECT_EQ(f.sink.lines, f.Expect({}, "Done! 0 files inflated", "0 jaz files converted"));
        EXPECT_EQ(ListTree(f.dir.Path()), Lines{"set1.paq"});
    }
}

TEST(ExtractRun, ExistingFileIsReplaced) {
    Fixture f;
    WriteFileBytes(f.dir / "a.txt", "an older and longer content");
    f.Run(PaqWriter().Add("a.txt", "new"));
    EXPECT_EQ(ReadFileBytes(f.dir / "a.txt"), "new");
}

// Stored names around the 32-byte header window.
struct WindowCase {
    const char* label;
    size_t nameLength;
    std::string expectedName;  // the name the walk ends up with ("" when empty)
};

class HeaderWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(HeaderWindow, NameLengthDecidesWhatIsRead) {
    const WindowCase& c = GetParam();
    std::string name;
    for (size_t i = 0; i < c.nameLength; ++i) name += static_cast<char>('a' + i % 26);
    const Bytes data = "0123456789abcdef";
    // A first member whose name is read from the window, and a following member.
    PaqWriter paq;
    paq.Add(name, data).Add("next.txt", "N");
    TempDir dir;
    paq.Save(dir / "w.paq");
    std::vector<TMemberInfo> members;
    if (c.expectedName.empty()) {
        // An empty stored name cannot be written; the walk itself still reads it correctly.
        ListArchive(dir / "w.paq", [&](const TMemberInfo& m) { members.push_back(m); });
    } else {
        RecordingSink sink;
        ExtractArchive(dir / "w.paq", dir.Path(), sink);
        EXPECT_EQ(ReadFileBytes(dir / c.expectedName), data);
        EXPECT_EQ(ReadFileBytes(dir / "next.txt"), "N");
        ListArchive(dir / "w.paq", [&](const TMemberInfo& m) { members.push_back(m); });
    }
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].name, c.expectedName);
    EXPECT_EQ(members[0].length, data.size());
    EXPECT_EQ(members[1].name, "next.txt");
}

INSTANTIATE_TEST_SUITE_P(
    Names, HeaderWindow,
    ::testing::Values(WindowCase{"empty", 0, ""}, WindowCase{"one", 1, "a"},
                      WindowCase{"thirtyone", 31, "abcdefghijklmnopqrstuvwxyzabcde"},
                      // 32 bytes: the first window has no terminator, the second starts with it.
                      WindowCase{"thirtytwo", 32, ""},
                      // 40 bytes: the second window holds the name's last 8 bytes.
                      WindowCase{"forty", 40, "ghijklmn"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ExtractRun, LastEntryShorterThanAWindowIsReadInPlace) {
    Fixture f;
    f.Run(PaqWriter(Bytes(4, '\0')).Add("short", "xyz"));  // the window receives 13 bytes
    EXPECT_EQ(ReadFileBytes(f.dir / "short"), "xyz");
    EXPECT_EQ(f.sink.lines.back(), "0 jaz files converted");
}

TEST(ExtractRun, WindowWithoutTerminatorIsPassedOver) {
    Fixture f;
    // 32 bytes without a 0 byte, then a normal entry.
    f.Run(PaqWriter().Raw(Bytes(32, 'x')).Add("b.txt", "B"));
    EXPECT_EQ(f.sink.lines, f.Expect({"b.txt"}, "Done! 1 files inflated", "0 jaz files converted"));
    // A trailing run of fewer than 32 bytes without a 0 byte ends the walk quietly.
    Fixture g;
    g.Run(PaqWriter().Add("c.txt", "C").Raw("trailing"));
    EXPECT_EQ(g.sink.lines, g.Expect({"c.txt"}, "Done! 1 files inflated", "0 jaz files converted"));
}

// The archive as a file, read by offset as the run reads it; the bytes before offset 5 are no
// member's.
struct CopyArchive {
    TempDir dir;
    std::string path;
    explicit CopyArchive(const Bytes& data) : path(dir / "archive") { WriteFileBytes(path, Bytes("head.") + data); }
};

TEST(CopyLoop, ChunksOfAtMost49152Bytes) {
    struct Case {
        uint32_t length;
        std::vector<int64_t> chunks;
    };
    const Case cases[] = {{0, {}},
                          {1, {1}},
                          {49151, {49151}},
                          {49152, {49152}},
                          {49153, {49152, 1}},
                          {98304, {49152, 49152}},
                          {98305, {49152, 49152, 1}}};
    for (const Case& c : cases) {
        const Bytes data = PatternBytes(c.length + 7, c.length);
        CopyArchive a(data);
        TFileStream archive(a.path, TFileMode::fmOpenRead);
        RecordingSink sink;
        TMemberCopier copier(archive, archive.Size(), nullptr, &sink);
        RecordingStream out;
        copier.Copy("m", 5, c.length, out);
        EXPECT_EQ(out.writes, c.chunks) << c.length;
        EXPECT_EQ(out.data, data.substr(0, c.length));
        // The archive's own position is left alone.
        EXPECT_EQ(archive.Position(), 0);
        if (c.length > 0) EXPECT_EQ(sink.lastDone, 5 + int64_t(c.length));
    }
}

TEST(CopyLoop, ArchiveThatCannotDeliverAChunkWritesNothingOfIt) {
    const Bytes data = PatternBytes(60000);
    CopyArchive a(data);
    TFileStream archive(a.path, TFileMode::fmOpenRead);
    TMemberCopier copier(archive, archive.Size());
    RecordingStream out;
    try {
        copier.Copy("pics\\x.bin", 5, 100000, out);
        FAIL();
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "The archive ends inside member \"pics\\x.bin\"");
    }
    EXPECT_EQ(out.data, data.substr(0, 49152));  // the full first chunk only, no stale bytes
}

// From file to file: members of several kernel-copy steps and of none, byte for byte, the
// progress reaching each member's end, and the archive's position left alone.
TEST(CopyLoop, FileToFileCopiesEveryByte) {
    TempDir dir;
    const Bytes big = PatternBytes(static_cast<size_t>(TMemberCopier::kKernelStep * 2 + 12345), 3);
    const Bytes all = Bytes("xx") + big + "tail";
    WriteFileBytes(dir / "archive", all);
    TFileStream archive(dir / "archive", TFileMode::fmOpenRead);
    archive.SetPosition(1);
    RecordingSink sink;
    TMemberCopier copier(archive, archive.Size(), nullptr, &sink);
    {
        TFileStream out(dir / "big", TFileMode::fmCreate);
        copier.Copy("big", 2, static_cast<uint32_t>(big.size()), out);
    }
    EXPECT_EQ(archive.Position(), 1);
    EXPECT_EQ(sink.lastDone, static_cast<int64_t>(2 + big.size()));
    {
        TFileStream out(dir / "empty", TFileMode::fmCreate);
        copier.Copy("empty", 2, 0, out);
    }
    {
        TFileStream out(dir / "tail", TFileMode::fmCreate);
        copier.Copy("tail", static_cast<int64_t>(2 + big.size()), 4, out);
    }

    EXPECT_TRUE(ReadFileBytes(dir / "big") == big);
    EXPECT_EQ(ReadFileBytes(dir / "empty"), "");
    EXPECT_EQ(ReadFileBytes(dir / "tail"), "tail");
}

// An observer that asks for the members' data is handed each member's whole, in order, in
// chunks at their archive offsets, before it is told of the member, a member passed over
// included; a picture's comes with the picture instead. One that does not ask is handed none.
// The files are the same either way.
class DataObserver : public TRunObserver {
public:
    explicit DataObserver(bool wants) : wants_(wants) {}
    bool WantsBytes() const override { return wants_; }
    void MemberBytes(int64_t offset, const uint8_t* data, size_t size) override {
        if (current_.empty()) start_ = offset;
        EXPECT_EQ(offset, start_ + int64_t(current_.size()));
        current_.append(reinterpret_cast<const char*>(data), size);
    }
    void MemberWritten(const TMemberWritten& m) override {
        if (!current_.empty()) {
            EXPECT_EQ(start_, m.dataStart) << m.name;
        }
        told.push_back(m.name + (m.passedOver ? " passed over: " : ": ") + current_);
        current_.clear();
    }
    Lines told;

private:
    bool wants_;
    int64_t start_ = 0;
    Bytes current_;
};

class ObservedData : public ::testing::TestWithParam<bool> {};

TEST_P(ObservedData, HandedWhenAskedFor) {
    const bool wants = GetParam();
    Fixture f;
    const Bytes big = PatternBytes(size_t(TMemberCopier::kBufferSize) * 2 + 77, 4);
    WriteFileBytes(f.dir / "b.txt", "there before");
    DataObserver observer(wants);
    f.options.observer = &observer;
    f.options.existing = TExisting::kSkip;
    f.Run(PaqWriter().Add("a.txt", "hello").Add("big.bin", big).Add("b.txt", "B").Add("e", "").AddImage("p.jaz", big));
    const Bytes none;
    EXPECT_EQ(observer.told, (Lines{"a.txt: " + (wants ? Bytes("hello") : none), "big.bin: " + (wants ? big : none),
                                    "b.txt passed over: " + (wants ? Bytes("B") : none), "e: ", "p.jaz: "}));
    EXPECT_EQ(ReadFileBytes(f.dir / "a.txt"), "hello");
    EXPECT_TRUE(ReadFileBytes(f.dir / "big.bin") == big);
    EXPECT_EQ(ReadFileBytes(f.dir / "b.txt"), "there before");
    EXPECT_TRUE(ReadFileBytes(f.dir / "p.jaz.jpg") == big);
}
INSTANTIATE_TEST_SUITE_P(Asked, ObservedData, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Wanted" : "NotWanted"; });

TEST(MemberFolders, OneLevelIsMadePerMember) {
    Fixture f;
    f.Run(PaqWriter().Add("pics\\a.txt", "A").Add("a\\x.txt", "X").Add("a\\b\\y.txt", "Y").Add("pics\\z.txt", "Z"));
    EXPECT_EQ(ListTree(f.dir.Path()), (Lines{"a/", "a/b/", "a/b/y.txt", "a/x.txt", "pics/", "pics/a.txt",
                                             "pics/z.txt", "set1.paq"}));
}

TEST(MemberFolders, ForwardSlashesSeparateFolders) {
    // A forward slash separates folders in the output path as a backslash does: its folders are
    // made when missing (a packed archive whose member that made them was left out still
    // unpacks), and used when there.
    for (const bool folderThere : {false, true}) {
        Fixture g;
        if (folderThere) std::filesystem::create_directory(g.dir / "gfx");
        g.Run(PaqWriter().Add("gfx/a.txt", "A").Add("gfx/x/y\\b.txt", "B"));
        EXPECT_EQ(ReadFileBytes(g.dir / "gfx/a.txt"), "A");
        EXPECT_EQ(ReadFileBytes(g.dir / "gfx/x/y/b.txt"), "B");
    }
}

TEST(Refusal, NamesThatLeaveTheOutputFolder) {
    // ".." between either slash, as stored; also where the path would come back inside.
    const char* names[] = {"..\\x.txt", "a\\..\\..\\x.txt", "../x.txt", "a/../../x.txt", "..", "a\\..",
                           "a\\..\\b.txt", "a/../b.txt", "a/..", "a\\../b.txt",
#ifdef _WIN32
                           // Device names resolve to \\.\NAME, outside any folder.
                           "COM1", "nul.txt", "a\\AUX", "a\\COM1.jaz",
#endif
    };
    for (const char* name : names) {
        TempDir root;
        std::filesystem::create_directory(root / "out");
        std::filesystem::create_directory(root / "out/a");
        const std::string archive = root / "x.paq";
        PaqWriter().Add("first.txt", "1").Add(name, "evil").Save(archive);
        RecordingSink sink;
        try {
            ExtractArchive(archive, root / "out/", sink);
            ADD_FAILURE() << name << " was not refused";
        } catch (const EUnsafeMemberName& e) {
            EXPECT_NE(e.Message().find(std::string("\"") + name + "\""), std::string::npos) << e.Message();
        }
        EXPECT_EQ(sink.lines.back(), std::string("Inflating: ") + name);
        EXPECT_EQ(ListTree(root.Path()), (Lines{"out/", "out/a/", "out/first.txt", "x.paq"})) << name;
    }
}

// Names that leave no file to write: the output folder itself, or a folder in it. An unpack
// and a test (bytes to a stream) refuse them alike, before any folder of theirs is made.
TEST(Refusal, NamesThatNameNoFile) {
    struct Case {
        Bytes name;
        const char* why;
    };
    const Case cases[] = {
        {"", "its name is empty"},
        {"dir\\", "its name ends in a folder, not a file"},
        {"dir/", "its name ends in a folder, not a file"},
        {"dir\\sub\\", "its name ends in a folder, not a file"},
        {"dir\\.", "its name ends in a folder, not a file"},
        {".", "its name ends in a folder, not a file"},
#ifdef _WIN32
        {"dir:", "its name ends in a folder, not a file"},
#endif
    };
    for (const Case& c : cases) {
        for (const bool test : {false, true}) {
            SCOPED_TRACE(c.name + (test ? " (test)" : " (unpack)"));
            Fixture f;
            TMemoryStream nowhere;
            if (test) f.options.target = &nowhere;
            const std::string message = f.Fail<EUnsafeMemberName>(PaqWriter().Add("first.txt", "1").Add(c.name, "data"));
            EXPECT_EQ(message, "Refused to extract member \"" + DisplayName(c.name) + "\": " + c.why);
            EXPECT_EQ(f.sink.lines.back(), "Inflating: " + DisplayName(c.name));
            EXPECT_EQ(ListTree(f.dir.Path()), test ? Lines{"set1.paq"} : (Lines{"first.txt", "set1.paq"}));
        }
    }
    // Names that only look like it: a file after all.
    Fixture f;
    f.Run(PaqWriter().Add("dir\\.x", "X").Add("..x", "Y"));
    EXPECT_EQ(ReadFileBytes(f.dir / "dir/.x"), "X");
    EXPECT_EQ(ReadFileBytes(f.dir / "..x"), "Y");
}

TEST(Refusal, RootedNamesStayInsideTheOutputFolder) {
    Fixture f;
    f.Run(PaqWriter().Add("\\top.txt", "T").Add("a.b..c", "dots"));
    EXPECT_EQ(ReadFileBytes(f.dir / "top.txt"), "T");
    EXPECT_EQ(ReadFileBytes(f.dir / "a.b..c"), "dots");
}

// Files of well-known other formats are refused, by an unpack and a listing alike, before
// anything is written. A signature that fits in the preamble (zip, gzip, JPEG) refuses a file
// only when what follows fails as entries too; a longer one refuses it by itself.
TEST(OtherFormats, AreRefusedBeforeAnythingIsWritten) {
    const Bytes zipEntry = Bytes("\x14\0\0\0\x08\0\x21\x5e\x3a\x57", 10) + Bytes(12, '\x11') + Bytes("\x05\0\0\0", 4) +
                           "a.txt" + "compressed";
    const Bytes paqEntries = PaqWriter().Add("a.txt", "A").Add("maps\\b.txt", "B").bytes().substr(4);
    struct Case {
        const char* label;
        Bytes bytes;
        const char* looksLike;  // nullptr: a paq archive
    };
    const Case cases[] = {
        {"Zip", "PK\x03\x04" + zipEntry, "a zip archive"},
        {"EmptyZip", "PK\x05\x06" + Bytes(18, '\0'), "a zip archive"},
        {"SpannedZip", "PK\x07\x08PK\x03\x04" + zipEntry, "a zip archive"},
        {"SevenZip", Bytes("7z\xBC\xAF\x27\x1C\0\x04", 8) + Bytes(24, '\x01'), "a 7z archive"},
        {"Rar", Bytes("Rar!\x1A\x07\x01\0", 8) + Bytes(24, 'r'), "a rar archive"},
        {"Gzip", Bytes("\x1F\x8B\x08\0\x5e\x3a\x57\x65\0\x03", 10) + ZlibCompress("text").substr(2), "a gzip file"},
        {"Jpeg", Bytes("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01", 13) + Bytes(40, '\x7f'), "a JPEG picture"},
        {"Png", Bytes("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16) + Bytes(20, 'p'), "a PNG picture"},
        // A long signature refuses the file even when entries could be read after it.
        {"PngThenEntries", "\x89PNG\r\n\x1A\n" + paqEntries, "a PNG picture"},
        // A short one with entries that fail: a stored name of a control character, an empty
        // name, an entry past the end, bytes without an entry header.
        {"ZipControlName", "PK\x03\x04" + PaqWriter().Add("\x14", "").bytes().substr(4) + paqEntries, "a zip archive"},
        {"ZipEmptyName", "PK\x03\x04" + paqEntries + PaqWriter().Add("", "x").bytes().substr(4), "a zip archive"},
        {"ZipCutShort", "PK\x03\x04" + paqEntries + PaqWriter().AddWithLength("c.txt", 9, "c").bytes().substr(4),
         "a zip archive"},
        {"ZipUnframed", "PK\x03\x04" + paqEntries + Bytes(32, 'z'), "a zip archive"},
        // A paq archive whose preamble holds a short signature is read as one.
        {"ZipPreamble", "PK\x03\x04" + paqEntries, nullptr},
        {"GzipPreamble", Bytes("\x1F\x8B\x08\0", 4) + paqEntries, nullptr},
        {"JpegPreamble", "\xFF\xD8\xFF\xE0" + paqEntries, nullptr},
        {"ZipPreambleOnly", "PK\x03\x04", nullptr},
        {"ShorterThanTheSignature", "PK\x03", nullptr},
        {"Paq", "PAQ\x01" + paqEntries, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture f;
        if (c.looksLike) {
            const std::string message = f.Fail<ENotPaqArchive>(PaqWriter(c.bytes));
            EXPECT_EQ(message, std::string("Not a paq archive: it looks like ") + c.looksLike);
            EXPECT_EQ(f.sink.lines, Lines{"Opening paq file: set1.paq"});
            EXPECT_EQ(ListTree(f.dir.Path()), Lines{"set1.paq"});
            EXPECT_THROW(ListArchive(f.archive, [](const TMemberInfo&) { ADD_FAILURE() << "a member listed"; }),
                         ENotPaqArchive);
        } else {
            const TRunTotals totals = f.Run(PaqWriter(c.bytes));
            EXPECT_EQ(totals.unframedBytes, 0);
            size_t listed = 0;
            ListArchive(f.archive, [&](const TMemberInfo&) { ++listed; });
            EXPECT_EQ(listed, totals.members);
            if (c.bytes.size() > 4) {
                EXPECT_EQ(totals.members, 2u);
                EXPECT_EQ(ReadFileBytes(f.dir / "maps/b.txt"), "B");
            }
        }
    }
}

TEST(Failure, MissingArchiveCannotBeOpened) {
    TempDir dir;
    RecordingSink sink;
    try {
        ExtractArchive(dir / "none.paq", dir.Path(), sink);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file " + (dir / "none.paq"));
    }
    EXPECT_TRUE(sink.lines.empty());
}

TEST(MemberCount, CountsPast65535) {
    Fixture f;
    PaqWriter paq;
    for (int i = 0; i < 65537; ++i) paq.Add("m", "");
    f.Run(paq);
    EXPECT_EQ(f.sink.lines[f.sink.lines.size() - 2], "Done! 65537 files inflated");
}

TEST(Names, ColonEndsAFolderOnlyOnWindows) {
    Fixture f;
    f.Run(PaqWriter().Add("c:x.txt", "X"));
#ifdef _WIN32
    // The colon ends the member folder, which is made.
    EXPECT_TRUE(FolderExists(f.dir / "c"));
    // Wine makes a file of that name, which MinGW's folder removal cannot take away.
    DeleteFileAt(f.dir / "c:x.txt");
#else
    // Elsewhere a colon is an ordinary character: no folder, and the file under its own name.
    EXPECT_EQ(ListTree(f.dir.Path()), (Lines{"c:x.txt", "set1.paq"}));
    EXPECT_EQ(ReadFileBytes(f.dir / "c:x.txt"), "X");
#endif
}

TEST(OutputFolder, SeparatorIsAddedWhenMissing) {
    Fixture f;
    PaqWriter().Add("pics\\a.txt", "A").Save(f.archive);
    std::string folder = f.dir.Path();
    folder.pop_back();
    ExtractArchive(f.archive, folder, f.sink);
    EXPECT_EQ(f.sink.lines[1], "Inflating to: " + f.dir.Path());
    EXPECT_EQ(ReadFileBytes(f.dir / "pics/a.txt"), "A");
}

TEST(OutputFolder, BareArchiveNameMeansTheCurrentFolder) {
    const std::string here = std::string(".") + kPathDelim;
    EXPECT_EQ(ArchiveFolder("set1.paq"), here);
    EXPECT_EQ(ArchiveFolder("x" + std::string(1, kPathDelim) + "set1.paq"), "x" + std::string(1, kPathDelim));
}

TEST(Names, Windows1252NamesAreWrittenAsNativeNames) {
    Fixture f;
    f.Run(PaqWriter().Add("M\xe4rchen \x80.txt", "m"));
    // Lines and paths are UTF-8 everywhere; on Windows the name is decoded from the ANSI code
    // page (Windows-1252 under the tests), as the ANSI entry points read it.
    EXPECT_EQ(f.sink.lines[2], "Inflating: M\xc3\xa4rchen \xe2\x82\xac.txt");
    EXPECT_EQ(ReadFileBytes(f.dir / "M\xc3\xa4rchen \xe2\x82\xac.txt"), "m");
}

}  // namespace
