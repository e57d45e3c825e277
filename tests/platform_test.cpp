// The platform layer: streams, file streams, folders, paths and error texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <atomic>
#include <filesystem>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/FileTree.h"
#include "platform/Streams.h"
#include "platform/Text.h"
#include "support/TestSupport.h"
#ifndef _WIN32
#include "platform/posix/ErrorCodes.h"
#endif

namespace {

TEST(MemoryStream, WriteReadSeekAndGrowth) {
    TMemoryStream m;
    m.WriteBuffer("hello", 5);
    EXPECT_EQ(m.Size(), 5);
    EXPECT_EQ(m.Position(), 5);
    m.SetPosition(8);  // writing past the end fills the gap with zeros
    m.WriteBuffer("!", 1);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(m.Memory()), 9), Bytes("hello\0\0\0!", 9));
    m.SetPosition(1);
    char buf[16];
    EXPECT_EQ(m.Read(buf, 16), 8);
    EXPECT_EQ(m.Read(buf, 16), 0);
    const Bytes big = PatternBytes(1 << 20);
    m.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
    EXPECT_EQ(m.Size(), 9 + (1 << 20));
    m.Clear();
    EXPECT_EQ(m.Size(), 0);
    EXPECT_EQ(m.Position(), 0);
    EXPECT_EQ(m.Capacity(), 0);
}

TEST(MemoryStream, ExactTransfersAndCountsOfZeroOrLess) {
    TMemoryStream m;
    m.WriteBuffer("abc", 3);
    m.SetPosition(0);
    char buf[8];
    EXPECT_THROW(m.ReadBuffer(buf, 4), EReadError);
    m.WriteBuffer("x", 0);  // nothing to write is no error
    EXPECT_EQ(m.Size(), 3);
    try {
        m.WriteBuffer("x", -1);
        FAIL();
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Message(), "Stream write error");
    }
}

TEST(MemoryStream, NegativePositionReadsAndWritesNothing) {
    TMemoryStream m;
    m.WriteBuffer("abc", 3);
    m.SetPosition(-2);
    char buf[8] = {};
    EXPECT_EQ(m.Read(buf, 8), 0);
    EXPECT_EQ(m.Write("x", 1), 0);
    EXPECT_EQ(m.Size(), 3);
}

TEST(MemoryStream, CannotGrowPastItsLimit) {
    TMemoryStream m(1000);
    const Bytes data = PatternBytes(1001);
    try {
        m.WriteBuffer(data.data(), 1001);
        FAIL();
    } catch (const EStreamError& e) {
        EXPECT_EQ(e.Message(), "Out of memory while expanding memory stream");
    }
    m.WriteBuffer(data.data(), 1000);  // up to the limit is fine
    EXPECT_EQ(m.Size(), 1000);
}

TEST(MemoryStream, CopyFromTakesBytesIntoItsOwnStorage) {
    TMemoryStream source;
    const Bytes data = PatternBytes(300000);
    source.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    source.SetPosition(100);

    TMemoryStream out;
    out.WriteBuffer("head", 4);
    EXPECT_EQ(out.CopyFrom(source, 1000), 1000);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(out.Memory()), 1004), "head" + data.substr(100, 1000));
    EXPECT_EQ(out.Position(), 1004);

    // A count of 0 takes the whole source from its start.
    TMemoryStream whole;
    EXPECT_EQ(whole.CopyFrom(source, 0), 300000);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(whole.Memory()), 300000), data);

    // Asking for more than the source holds fails; a negative count is a write error.
    TMemoryStream short_;
    source.SetPosition(299990);
    EXPECT_THROW(short_.CopyFrom(source, 20), EReadError);
    EXPECT_THROW(short_.CopyFrom(source, -1), EWriteError);
    EXPECT_EQ(short_.Size(), 0);
}

// Room for a copy grows with what the source delivers: a count far beyond the source costs
// no storage of that size, and a count that is delivered ends in storage of exactly its size.
TEST(MemoryStream, CopyFromGrowsWithWhatTheSourceDelivers) {
    const Bytes data = PatternBytes(1000000);
    const struct {
        const char* label;
        int64_t count;
        int64_t maxCapacity;  // at most this much storage, whatever the outcome
        bool delivered;
    } cases[] = {
        {"TinySourceHugeCount", int64_t{4} << 30, int64_t{64} << 10, false},
        {"SourceShortOfALargeCount", int64_t{1} << 30, 2 * int64_t(data.size()), false},
        {"WholeSourceOfSeveralPieces", int64_t(data.size()), int64_t(data.size()), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TMemoryStream source;
        const int64_t sourceSize = c.count > int64_t{1} << 31 ? 100 : int64_t(data.size());
        source.WriteBuffer(data.data(), sourceSize);
        source.SetPosition(0);
        TMemoryStream out;
        if (c.delivered) {
            EXPECT_EQ(out.CopyFrom(source, c.count), c.count);
            EXPECT_TRUE(Bytes(reinterpret_cast<const char*>(out.Memory()), size_t(out.Size())) == data);
        } else {
            EXPECT_THROW(out.CopyFrom(source, c.count), EReadError);
        }
        EXPECT_LE(out.Capacity(), c.maxCapacity);
    }
}

TEST(MemoryStream, SaveToFileWritesEveryByte) {
    TempDir dir;
    TMemoryStream m;
    m.WriteBuffer("picture", 7);
    m.SetPosition(3);  // the position makes no difference
    m.SaveToFile(dir / "p.jpg");
    EXPECT_EQ(ReadFileBytes(dir / "p.jpg"), "picture");
}

TEST(FileStream, CreateWriteReadSeek) {
    TempDir dir;
    {
        TFileStream f(dir / "f.bin", TFileMode::fmCreate);
        f.WriteBuffer("0123456789", 10);
        EXPECT_EQ(f.Size(), 10);
        f.SetPosition(2);
        char buf[4];
        f.ReadBuffer(buf, 4);
        EXPECT_EQ(Bytes(buf, 4), "2345");
    }
    {
        TFileStream r(dir / "f.bin", TFileMode::fmOpenRead);
        char buf[20];
        EXPECT_EQ(r.Read(buf, 20), 10);
        EXPECT_EQ(r.Read(buf, 20), 0);
        EXPECT_EQ(r.Write("x", 1), 0);  // opened for reading only
    }
    // Creating again replaces the content.
    { TFileStream f(dir / "f.bin", TFileMode::fmCreate); }
    EXPECT_EQ(ReadFileBytes(dir / "f.bin"), "");
}

// A file opened for reading keeps its position itself: every move, read and kernel copy must
// leave it where the system would, and moves the system refuses fail as they do there.
TEST(FileStream, MovesReadsAndCopiesOfAFileOpenedForReading) {
    TempDir dir;
    WriteFileBytes(dir / "f.bin", "0123456789");
    TFileStream r(dir / "f.bin", TFileMode::fmOpenRead);
    char buf[8];
    EXPECT_EQ(r.Position(), 0);
    r.SetPosition(4);
    EXPECT_EQ(r.Read(buf, 3), 3);
    EXPECT_EQ(Bytes(buf, 3), "456");
    EXPECT_EQ(r.Position(), 7);
    EXPECT_EQ(r.Seek(-5, TSeekOrigin::soCurrent), 2);
    r.ReadBuffer(buf, 2);
    EXPECT_EQ(Bytes(buf, 2), "23");
    EXPECT_EQ(r.Seek(-3, TSeekOrigin::soEnd), 7);
    EXPECT_EQ(r.Read(buf, 8), 3);
    EXPECT_EQ(Bytes(buf, 3), "789");
    EXPECT_EQ(r.Position(), 10);
    EXPECT_EQ(r.Read(buf, 8), 0);
    EXPECT_THROW(r.SetPosition(-1), EStreamError);
    EXPECT_THROW(r.Seek(-11, TSeekOrigin::soCurrent), EStreamError);
    EXPECT_EQ(r.Position(), 10);
    EXPECT_EQ(r.Seek(10, TSeekOrigin::soCurrent), 20);  // past the end: reads get nothing
    EXPECT_EQ(r.Read(buf, 8), 0);

    // A copy by the kernel (where there is one) moves the source's position by what it moved.
    r.SetPosition(1);
    int64_t moved = 0;
    {
        TFileStream out(dir / "copy.bin", TFileMode::fmCreate);
        moved = out.CopyRangeFrom(r, 3);
        EXPECT_EQ(out.Position(), moved);
    }
    EXPECT_EQ(ReadFileBytes(dir / "copy.bin"), Bytes("123").substr(0, static_cast<size_t>(moved)));
    EXPECT_EQ(r.Position(), 1 + moved);
    r.ReadBuffer(buf, 1);
    EXPECT_EQ(buf[0], "0123456789"[1 + moved]);
}

// Reads and kernel copies at explicit offsets (where the system has them) leave the source's
// own position alone, so that another thread can use them while the stream moves on.
TEST(FileStream, ReadsAndCopiesAtOffsetsLeaveThePositionAlone) {
    TempDir dir;
    WriteFileBytes(dir / "f.bin", "0123456789");
    TFileStream r(dir / "f.bin", TFileMode::fmOpenRead);
    if (!r.CanReadAt()) GTEST_SKIP() << "no reads at explicit offsets here";
    r.SetPosition(2);
    char buf[8];
    EXPECT_EQ(r.ReadAt(buf, 4, 5), 4);
    EXPECT_EQ(Bytes(buf, 4), "5678");
    EXPECT_EQ(r.ReadAt(buf, 8, 8), 2);  // up to the end only
    EXPECT_EQ(Bytes(buf, 2), "89");
    EXPECT_EQ(r.ReadAt(buf, 8, 10), 0);
    int64_t moved = 0;
    {
        TFileStream out(dir / "copy.bin", TFileMode::fmCreate);
        out.WriteBuffer("ab", 2);
        moved = out.CopyRangeAt(r, 6, 3);
        EXPECT_EQ(out.Position(), 2 + moved);
    }
    EXPECT_EQ(ReadFileBytes(dir / "copy.bin"), "ab" + Bytes("678").substr(0, static_cast<size_t>(moved)));
    EXPECT_EQ(r.Position(), 2);
    r.ReadBuffer(buf, 2);
    EXPECT_EQ(Bytes(buf, 2), "23");
}

// Bytes spliced through a pipe (where the system has splice): any offset and length, across
// pages, after what the stream holds already; a range past the source's end is written up to
// the end only, for the caller's reads to tell of the rest.
TEST(FileStream, SplicesRangesAtAnyOffset) {
    TempDir dir;
    const Bytes source = PatternBytes(3 * 4096 + 123, 9);
    WriteFileBytes(dir / "f.bin", source);
    TFileStream r(dir / "f.bin", TFileMode::fmOpenRead);
    const struct {
        int64_t offset, count;
    } cases[] = {{0, 10}, {7, 4096}, {4095, 2}, {4097, 2 * 4096 + 26}, {1, int64_t(source.size()) - 1}};
    for (const auto& c : cases) {
        int64_t written = 0;
        {
            TFileStream out(dir / "copy.bin", TFileMode::fmCreate);
            out.WriteBuffer("ab", 2);
            written = out.SpliceRangeAt(r, c.offset, c.count);
        }
#ifdef __linux__
        EXPECT_EQ(written, c.count) << c.offset;
#else
        EXPECT_EQ(written, 0);
#endif
        EXPECT_EQ(ReadFileBytes(dir / "copy.bin"), "ab" + source.substr(size_t(c.offset), size_t(written))) << c.offset;
    }
    int64_t written = 0;
    {
        TFileStream out(dir / "past.bin", TFileMode::fmCreate);
        EXPECT_EQ(out.SpliceRangeAt(r, int64_t(source.size()), 1), 0);
        written = out.SpliceRangeAt(r, 10, int64_t(source.size()));
    }
#ifdef __linux__
    EXPECT_EQ(written, int64_t(source.size()) - 10);
#else
    EXPECT_EQ(written, 0);
#endif
    // Read once closed: Windows shares no file being written with a reader.
    EXPECT_EQ(ReadFileBytes(dir / "past.bin"), source.substr(10, size_t(written)));
}

// A file made new fails where anything stands at its name: a file, a folder or a link, even
// one that leads nowhere; the file already there is left as it was.
TEST(FileStream, CreateNewFailsWhereSomethingStands) {
    TempDir dir;
    WriteFileBytes(dir / "there.txt", "kept");
    std::filesystem::create_directory(dir / "folder");
    std::vector<std::string> names = {"there.txt", "folder"};
    std::error_code linkError;
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling", linkError);
    if (!linkError) names.push_back("dangling");
    for (const std::string& name : names) {
        EXPECT_THROW(TFileStream(dir / name, TFileMode::fmCreateNew), EFCreateError) << name;
    }
    EXPECT_EQ(ReadFileBytes(dir / "there.txt"), "kept");
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    {
        TFileStream made(dir / "new.txt", TFileMode::fmCreateNew);
        made.WriteBuffer("new", 3);
    }
    EXPECT_EQ(ReadFileBytes(dir / "new.txt"), "new");
}

TEST(FileStream, OpenAndCreateErrorsNameThePath) {
    TempDir dir;
    try {
        TFileStream f(dir / "missing.paq", TFileMode::fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file " + (dir / "missing.paq"));
    }
    try {
        TFileStream f(dir / "no/such/folder.txt", TFileMode::fmCreate);
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Cannot create file " + (dir / "no/such/folder.txt"));
    }
    EXPECT_THROW(TFileStream(dir.Path(), TFileMode::fmOpenRead), EFOpenError);  // a folder is no archive
}

TEST(FileStream, PositionsBeyond4GiB) {
    TempDir dir;
    const int64_t far = (int64_t(5) << 30) + 3;
    {
        TFileStream f(dir / "sparse.bin", TFileMode::fmCreate);
        f.SetPosition(far);
        f.WriteBuffer("end", 3);
        EXPECT_EQ(f.Size(), far + 3);
    }
    TFileStream r(dir / "sparse.bin", TFileMode::fmOpenRead);
    EXPECT_EQ(r.Size(), far + 3);
    r.SetPosition(far);
    char buf[3];
    r.ReadBuffer(buf, 3);
    EXPECT_EQ(Bytes(buf, 3), "end");
}

#ifdef _WIN32
TEST(FileStream, OpenFilesAreSharedWithNobody) {
    TempDir dir;
    WriteFileBytes(dir / "a.paq", "data");
    TFileStream held(dir / "a.paq", TFileMode::fmOpenRead);
    EXPECT_THROW(TFileStream(dir / "a.paq", TFileMode::fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(dir / "a.paq", TFileMode::fmCreate), EFCreateError);
}
#endif

// A file's size and time, to the resolution the system keeps: a time set is read back
// exactly, and a write that keeps the size moves the time.
TEST(Files, StampsGiveSizeAndTimeToTheFullResolution) {
    TempDir dir;
    WriteFileBytes(dir / "f.txt", "12345");
    // 100 ns steps: the finest Windows keeps, and POSIX keeps them too.
    const int64_t when = 1765843200123456700;
    SetModifiedTime(dir / "f.txt", when);
    TFileStamp stamp;
    ASSERT_TRUE(GetFileStamp(dir / "f.txt", stamp));
    EXPECT_EQ(stamp.size, 5u);
    EXPECT_EQ(stamp.modified, when);
    SetModifiedTime(dir / "f.txt", when + 100);
    ASSERT_TRUE(GetFileStamp(dir / "f.txt", stamp));
    EXPECT_EQ(stamp.modified, when + 100);
    // Before 1970 is before 0.
    SetModifiedTime(dir / "f.txt", -3000000000);
    ASSERT_TRUE(GetFileStamp(dir / "f.txt", stamp));
    EXPECT_EQ(stamp.modified, -3000000000);

    SetModifiedTime(dir / "f.txt", when);
    WriteFileBytes(dir / "f.txt", "54321");
    ASSERT_TRUE(GetFileStamp(dir / "f.txt", stamp));
    EXPECT_EQ(stamp.size, 5u);
    EXPECT_NE(stamp.modified, when);

    CreateDir(dir / "sub");
    EXPECT_FALSE(GetFileStamp(dir / "sub", stamp));
    EXPECT_FALSE(GetFileStamp(dir / "missing", stamp));
}

TEST(Folders, CreateOneLevel) {
    TempDir dir;
    EXPECT_FALSE(DirectoryExists(dir / "a"));
    CreateDir(dir / "a");
    EXPECT_TRUE(DirectoryExists(dir / "a"));
    WriteFileBytes(dir / "file", "x");
    EXPECT_FALSE(DirectoryExists(dir / "file"));
    // The code is Windows' on every platform; the message is the shared text on Windows, and
    // on POSIX names the folder, with the system's words as the reason: never a bare number.
    struct Case {
        std::string path;
        int code;
        const char* windowsMessage;
        const char* posixReason;
    };
    const Case cases[] = {{dir / "x/y", 3, "Invalid filename", "No such file or directory"},
                          {dir / "a", 183, "I/O error 183", "File exists"},
                          {dir / "file/sub", 3, "Invalid filename", "Not a directory"}};
    for (const Case& c : cases) {
        try {
            CreateDir(c.path);
            ADD_FAILURE() << c.path;
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.ErrorCode(), c.code) << c.path;
#ifdef _WIN32
            EXPECT_EQ(e.Message(), c.windowsMessage);
            EXPECT_FALSE(e.Reason().empty()) << c.path;
#else
            EXPECT_EQ(e.Message(), "Cannot create folder " + c.path);
            EXPECT_EQ(e.Reason(), c.posixReason);
#endif
        }
    }
}

TEST(Errors, IoErrorTexts) {
    const std::pair<int, const char*> cases[] = {
        {2, "File not found"},      {3, "Invalid filename"},        {4, "Too many open files"},
        {5, "File access denied"},  {100, "Read beyond end of file"}, {101, "Disk full"},
        {106, "Invalid numeric input"}, {112, "I/O error 112"},     {32, "I/O error 32"}};
    for (const auto& [code, text] : cases) EXPECT_EQ(IoErrorMessage(code), text);
}

#ifndef _WIN32
TEST(Errors, ErrnoMapsToWindowsCodes) {
    // The shared text where the code has one, with the system's words as the reason; the
    // system's words as the message where it has none (never "I/O error 112" on Linux).
    struct Case {
        int err, code;
        const char* message;
        bool reason;
    };
    const Case cases[] = {{ENOENT, 3, "Invalid filename", true},      {ENOTDIR, 3, "Invalid filename", true},
                          {EACCES, 5, "File access denied", true},    {EPERM, 5, "File access denied", true},
                          {EROFS, 5, "File access denied", true},     {EMFILE, 4, "Too many open files", true},
                          {ENFILE, 4, "Too many open files", true},   {ENOSPC, 112, "No space left on device", false},
                          {EEXIST, 183, "File exists", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(WindowsErrorFromErrno(c.err), c.code) << c.err;
        const EInOutError e = ErrnoError(c.err);
        EXPECT_EQ(e.ErrorCode(), c.code) << c.err;
        EXPECT_EQ(e.Message(), c.message) << c.err;
        EXPECT_EQ(e.Reason(), c.reason ? std::strerror(c.err) : "") << c.err;
    }
}

TEST(Errors, ErrnoWithoutAWindowsCodeKeepsItsOwnText) {
    // EIO once read "File access denied" and EINTR "Too many open files".
    for (const int err : {EIO, EINTR, ELOOP, EMLINK}) {
        EXPECT_EQ(WindowsErrorFromErrno(err), 0) << err;
        EXPECT_EQ(ErrnoError(err).Message(), std::strerror(err)) << err;
        EXPECT_EQ(ErrnoError(err).ErrorCode(), err) << err;
    }
}

TEST(Paths, ExpandFileNameResolvesLexically) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/../c", "/a/c"},     {"/a/./b//c", "/a/b/c"}, {"/a/b/../../..", "/"},
        {"/a/b/", "/a/b/"},        {"/", "/"},              {"/a/b/c/../", "/a/b/"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(ExpandFileName(in), out) << in;
    EXPECT_EQ(ExpandFileName("x/y"), std::filesystem::current_path().string() + "/x/y");
}

TEST(Paths, StoredNamesBecomeNativeUtf8) {
    EXPECT_EQ(NativeName("pics\\a.jaz"), "pics/a.jaz");
    EXPECT_EQ(DisplayName("pics\\a.jaz"), "pics\\a.jaz");
    EXPECT_EQ(NativeName("M\xe4rchen"), "M\xc3\xa4rchen");
    // A path keeps every character, control characters too (U+0081 from an unassigned byte).
    EXPECT_EQ(NativeName("\x80\x81\x9f\xff\n"), "\xe2\x82\xac\xc2\x81\xc5\xb8\xc3\xbf\n");
}
#else
TEST(Paths, ExpandFileNameResolvesDevicesAndDots) {
    EXPECT_EQ(ExpandFileName("C:\\out\\a\\..\\b.txt"), "C:\\out\\b.txt");
    EXPECT_EQ(ExpandFileName("C:\\out\\COM1"), "\\\\.\\COM1");
    EXPECT_EQ(NativeName("pics\\a.jaz"), "pics\\a.jaz");
}
#endif

// What people see of a stored name: a name without control characters exactly as decoded,
// backslashes and all; one with any, whole in $'...' with each of them escaped and its
// backslashes and quotes too. (On Windows the names decode from the ANSI code page, which is
// Windows-1252 under the tests.)
struct ShownNameCase {
    const char* label;
    std::string stored;
    std::string shown;
};
void PrintTo(const ShownNameCase& c, std::ostream* os) { *os << c.label; }

class ShownNames : public ::testing::TestWithParam<ShownNameCase> {};

TEST_P(ShownNames, DisplayName) {
    const ShownNameCase& c = GetParam();
    EXPECT_EQ(DisplayName(c.stored), c.shown);
    // Shown once, a name has no control characters left: showing it again changes nothing.
    EXPECT_EQ(ShownText(DisplayName(c.stored)), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ShownNames,
    ::testing::Values(
        ShownNameCase{"Plain", "readme.txt", "readme.txt"},
        ShownNameCase{"Spaces", "my maps\\old town.txt", "my maps\\old town.txt"},
        ShownNameCase{"QuotesAndDollars", "it's $'x'.txt", "it's $'x'.txt"},
        ShownNameCase{"Windows1252", "M\xe4rchen \x80\xff.txt", "M\xc3\xa4rchen \xe2\x82\xac\xc3\xbf.txt"},
        // Folders named n or 033 look like escapes and are none.
        ShownNameCase{"LooksEscaped", "a\\n\\033\\x.txt", "a\\n\\033\\x.txt"},
        ShownNameCase{"Newline", "a\nDone! 0 files inflated", "$'a\\nDone! 0 files inflated'"},
        ShownNameCase{"CarriageReturnAndTab", "a\rb\tc", "$'a\\rb\\tc'"},
        ShownNameCase{"EscapeSequence", "\x1b[31mred\x1b]0;title\x07", "$'\\033[31mred\\033]0;title\\a'"},
        ShownNameCase{"Delete", "a\x7f", "$'a\\177'"},
        ShownNameCase{"OtherControls", "\x01\x08\x0b\x0c\x1f", "$'\\001\\b\\v\\f\\037'"},
        ShownNameCase{"BackslashesAndQuotesOfAnEscapedName", "dir\\it's\n", "$'dir\\\\it\\'s\\n'"},
        // The five bytes Windows-1252 leaves unassigned decode to C1 controls.
        ShownNameCase{"C1Controls", "\x81\x8d\x8f\x90\x9d.txt", "$'\\u0081\\u008D\\u008F\\u0090\\u009D.txt'"}),
    [](const ::testing::TestParamInfo<ShownNameCase>& info) { return std::string(info.param.label); });

// Paths and arguments: UTF-8 without control characters stays as it is, bytes that are no
// UTF-8 at all too; U+0085 (NEL) in UTF-8 is a control.
TEST(ShownText, PathsAndArguments) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"/data/\xc3\xa4rger/set1.paq", "/data/\xc3\xa4rger/set1.paq"},
        {"/data/\xe9-latin1.paq", "/data/\xe9-latin1.paq"},
        {"/data/a\xc2\x85" "b.paq", "$'/data/a\\u0085b.paq'"},
        {"C:\\out\n", "$'C:\\\\out\\n'"},
        {std::string("a\0b", 3), "$'a\\000b'"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(ShownText(text), shown) << text;
}

TEST(Paths, FolderAndFileParts) {
    const std::string d(1, kPathDelim);
    struct Case {
        std::string path, folder, name;
    };
    const Case cases[] = {
        {"x" + d + "set1.paq", "x" + d, "set1.paq"},
        {"set1.paq", "", "set1.paq"},
        {"a/b/set1.paq", "a/b/", "set1.paq"},
#ifdef _WIN32
        // '/' separates folders on Windows as a backslash does, mixed or not; a drive ends in ':'.
        {"a\\b/set1.paq", "a\\b/", "set1.paq"},
        {"a/b\\set1.paq", "a/b\\", "set1.paq"},
        {"C:set1.paq", "C:", "set1.paq"},
#else
        {"a\\b.paq", "", "a\\b.paq"},  // an ordinary character of a name
#endif
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtractFilePath(c.path), c.folder) << c.path;
        EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
        // A folder that ends in any of its ends gets no second one.
        if (!c.folder.empty()) {
            EXPECT_EQ(IncludeTrailingPathDelimiter(c.folder), c.folder) << c.path;
        }
    }
    EXPECT_EQ(IncludeTrailingPathDelimiter("x"), "x" + d);
    EXPECT_EQ(IncludeTrailingPathDelimiter("x" + d), "x" + d);
}

TEST(Paths, InsideTheOutputFolder) {
    const std::string d(1, kPathDelim);
    const std::string out = d + "data" + d + "out";
    struct Case {
        std::string path;
        bool inside;
    };
    const Case cases[] = {{out, true},           {out + d, true},         {out + d + "a", true},
                          {out + "x" + d + "a", false}, {d + "data", false}, {out.substr(0, out.size() - 1), false}};
    for (const Case& c : cases) {
        EXPECT_EQ(IsPathInside(c.path, out), c.inside) << c.path;
        EXPECT_EQ(IsPathInside(c.path, out + d), c.inside) << c.path;
    }
}

// Copying a file whole, over what is at the target; a copy asked to stop, or one that fails,
// leaves no target behind.
TEST(CopyFileTo, CopiesWholeStopsAndFails) {
    TempDir dir;
    const Bytes content = PatternBytes(3 << 20, 7);  // more than one piece of the copy
    WriteFileBytes(dir / "from.paq", content);
    WriteFileBytes(dir / "to.paq", "an older, longer file that the copy replaces entirely");
    CopyFileTo(dir / "from.paq", dir / "to.paq", nullptr);
    EXPECT_EQ(ReadFileBytes(dir / "to.paq"), content);
    EXPECT_EQ(ReadFileBytes(dir / "from.paq"), content);

    std::atomic<int> stop{1};
    EXPECT_THROW(CopyFileTo(dir / "from.paq", dir / "stopped.paq", &stop), EInterrupted);
    EXPECT_FALSE(FileExists(dir / "stopped.paq"));

    try {
        CopyFileTo(dir / "missing.paq", dir / "failed.paq", nullptr);
        ADD_FAILURE() << "a missing file was copied";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "Cannot copy " + (dir / "missing.paq") + " to " + (dir / "failed.paq"));
        EXPECT_FALSE(e.Reason().empty());
    }
    EXPECT_FALSE(FileExists(dir / "failed.paq"));
}

TEST(MakeTemporaryFile, MakesANewEmptyFileEachTime) {
    const std::string a = MakeTemporaryFile("rvt"), b = MakeTemporaryFile("rvt");
    EXPECT_NE(a, b);
    EXPECT_EQ(ReadFileBytes(a), "");
    EXPECT_NE(ExtractFileName(a).find("rvt"), std::string::npos);
    EXPECT_TRUE(DeleteFileAt(a));
    EXPECT_TRUE(DeleteFileAt(b));
}

// Names compare as the file system compares them: letter case aside, character by character.
TEST(CompareNamesIgnoringCase, LetterCaseAside) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"a.txt", "A.TXT", 0},         {"a.txt", "b.txt", -1},       {"B.txt", "a.txt", 1},
        {"ab", "a", 1},                {"", "a", -1},                {"M\xc3\xa4rchen", "M\xc3\x84RCHEN", 0},
        {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", 0}, {"maps\\a", "maps_a", -1},  // '\\' sorts before '_'
    };
    for (const Case& c : cases) {
        const int got = CompareNamesIgnoringCase(c.a, c.b);
        EXPECT_EQ(got < 0 ? -1 : got > 0 ? 1 : 0, c.sign) << c.a << " / " << c.b;
    }
}

TEST(CreateDirs, MakesEveryMissingFolderAbove) {
    TempDir dir;
    const std::string deep = dir / "a" + kPathDelim + "b" + kPathDelim + "c" + kPathDelim;
    CreateDirs(deep);
    EXPECT_TRUE(DirectoryExists(deep));
    CreateDirs(deep);  // there: nothing to do
    CreateDirs(dir / "a");
    EXPECT_TRUE(DirectoryExists(dir / "a"));

    // A file where a folder should be: the first folder that cannot be made fails.
    WriteFileBytes(dir / "file", "x");
    EXPECT_THROW(CreateDirs(dir / "file" + kPathDelim + "below"), EInOutError);
    EXPECT_FALSE(DirectoryExists(dir / "file" + kPathDelim + "below"));
}

}  // namespace
