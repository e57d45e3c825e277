// Faults from outside the archive and archives cut short: a disk that fills up in the middle
// of a member or a picture, files held open by another program, output files that cannot be
// made, runs that stop half way, and a small archive cut at every byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "extract/Extraction.h"
#include "paq/EntryWalk.h"
#include "paq/PaqReader.h"
#include "platform/BackgroundJob.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Streams.h"
#include "support/ExtractionRun.h"
#include "support/TestSupport.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// What a run left behind: its status lines and, when it failed, the error's kind and message.
struct RunResult {
    Lines lines;
    std::string kind;  // "" when the run completed
    std::string message;
    std::string member;  // the member the error names as its own
    std::string reason;  // the system's words for the cause
};

// Runs on one thread (oneThread) or in the pipeline, as every front end runs.
RunResult RunInto(const std::string& archive, const std::string& outputFolder, bool oneThread,
                  TStatusSink* sinkOverride = nullptr, const std::atomic<int>* stop = nullptr) {
    RunResult r;
    RecordingSink sink;
    TRunOptions options;
    options.oneThread = oneThread;
    options.stop = stop;
    try {
        ExtractArchive(archive, outputFolder, sinkOverride ? *sinkOverride : sink, options);
    } catch (const Exception& e) {
        r.kind = e.ClassName();
        r.message = e.Message();
        r.member = e.Member();
        r.reason = e.Reason();
    }
    r.lines = sink.lines;
    return r;
}

// Every fault is tried on one thread and in the pipeline (Threading): the lines, errors and
// files expected are the same.

Lines OpeningLines(const std::string& archiveName, const std::string& folder) {
    return {"Opening paq file: " + archiveName, "Inflating to: " + folder};
}

// True when the archive can be opened at once with no sharing: the run has let go of it.
bool OpensAgain(const std::string& archive) {
    try {
        TFileStream again(archive, TFileMode::fmOpenRead);
        return true;
    } catch (const EFOpenError&) {
        return false;
    }
}

// True when a file whose write permission was taken away can still be opened for writing,
// as it can for root (natively, and under Wine run as root).
bool ReadOnlyIsIgnored(const std::string& path) {
    std::ofstream probe(path, std::ios::binary | std::ios::app);
    return probe.is_open();
}

// ---------------------------------------------------------------------------------------
// A small archive cut short at every byte.

struct LaidOutMember {
    std::string name;
    size_t start = 0;      // first byte of the entry
    size_t terminator = 0; // the 0 byte after the stored name
    size_t end = 0;        // one past the member data
    std::string file;      // output file, relative, '/'-separated
    Bytes content;         // what the output file holds
};

struct LaidOutArchive {
    Bytes bytes = Bytes("PAQ\x01", 4);
    std::vector<LaidOutMember> members;

    void Add(const std::string& name, const Bytes& data, const std::string& file, const Bytes& content) {
        LaidOutMember m{name, bytes.size(), bytes.size() + name.size(), 0, file, content};
        bytes += name + '\0' + Le32(static_cast<uint32_t>(data.size())) + data;
        m.end = bytes.size();
        members.push_back(m);
    }
};

class CutShort : public Threading {};
INSTANTIATE_TEST_SUITE_P(, CutShort, ::testing::Bool(), ThreadingName);

TEST_P(CutShort, EveryByteOfASmallArchive) {
    const Bytes picture = "\xff\xd8\xff\xe0 a small picture \xff\xd9";
    LaidOutArchive full;
    full.Add("a.txt", "alpha", "a.txt", "alpha");
    full.Add("pics\\b.jaz", JazMember(picture, 9), "pics/b.jaz.jpg", picture);
    full.Add("empty", "", "empty", "");
    full.Add("pics\\c.dat", PatternBytes(30, 5), "pics/c.dat", PatternBytes(30, 5));

    for (size_t cut = 0; cut <= full.bytes.size(); ++cut) {
        SCOPED_TRACE("archive cut to " + std::to_string(cut) + " bytes");
        // What the cut leaves: the members wholly inside it, then either nothing (the cut falls
        // before an entry's terminator, so its last window holds no 0 byte and is passed over)
        // or a member that the archive ends inside, named by the error. Such a member gets an
        // "Inflating: " line when its entry length is whole.
        Lines members;
        std::vector<const LaidOutMember*> whole;
        const LaidOutMember* inside = nullptr;
        bool insideHasLine = false;
        for (const LaidOutMember& m : full.members) {
            if (cut >= m.end) {
                members.push_back(m.name);
                whole.push_back(&m);
                continue;
            }
            if (cut > m.terminator) {
                inside = &m;
                insideHasLine = cut >= m.terminator + 5;
            }
            break;
        }

        TempDir dir;
        const std::string archive = dir / "cut.paq";
        WriteFileBytes(archive, full.bytes.substr(0, cut));
        fs::create_directory(dir / "out");
        const std::string out = dir / "out/";
        const RunResult run = RunInto(archive, out, OneThread());

        Lines expected = OpeningLines("cut.paq", out);
        for (const auto& name : members) expected.push_back("Inflating: " + name);
        if (inside) {
            if (insideHasLine) expected.push_back("Inflating: " + inside->name);
            EXPECT_EQ(run.kind, "EReadError");
            EXPECT_EQ(run.message, "The archive ends inside member \"" + inside->name + "\"");
        } else {
            EXPECT_EQ(run.kind, "") << run.message;
            const bool pictureWhole = whole.size() >= 2;  // the second member is the image
            expected.push_back("Done! " + std::to_string(members.size()) + " files inflated");
            expected.push_back(std::string(pictureWhole ? "1" : "0") + " jaz files converted");
        }
        EXPECT_EQ(run.lines, expected);

        // Only whole members reach the disk, and they hold every byte and no other.
        std::set<std::string> tree;
        for (const LaidOutMember* m : whole) {
            EXPECT_TRUE(ReadFileBytes(out + m->file) == m->content) << m->file;
            tree.insert(m->file);
            if (m->file.rfind("pics/", 0) == 0) tree.insert("pics/");
        }
        EXPECT_EQ(ListTree(out), std::vector<std::string>(tree.begin(), tree.end()));

        // The listing reads the same headers and stops at the same place.
        Lines listed;
        std::string listError;
        try {
            ListArchive(archive, [&](const TMemberInfo& m) { listed.push_back(m.name); });
        } catch (const EReadError& e) {
            listError = e.Message();
        }
        EXPECT_EQ(listed, members);
        EXPECT_EQ(listError, inside ? "The archive ends inside member \"" + inside->name + "\"" : "");
    }
}

// Entry lengths that no archive can hold: the member gets its line, then the error, and no
// file.
TEST_P(CutShort, LengthsNoArchiveCanHold) {
    for (const uint32_t length : {0x80000000u, 0xffffffffu}) {
        SCOPED_TRACE(length);
        TempDir dir;
        PaqWriter().Add("a.txt", "A").AddWithLength("b.txt", length, "12345").Save(dir / "huge.paq");
        const RunResult run = RunInto(dir / "huge.paq", dir.Path(), OneThread());
        EXPECT_EQ(run.kind, "EReadError");
        EXPECT_EQ(run.message, "The archive ends inside member \"b.txt\"");
        EXPECT_EQ(run.lines.back(), "Inflating: b.txt");
        EXPECT_EQ(ListTree(dir.Path()), (Lines{"a.txt", "huge.paq"}));
    }
}

// ---------------------------------------------------------------------------------------
// A disk that fills up. Every output file may grow to kLimit bytes and no further, as with
// a file-size limit. Natively the test sets that limit itself. A Windows program cannot, so
// under Wine the CTest test fault_tests_disk_full runs this suite through
// tests/with-file-size-limit.sh twice: once with RAV_DISK_FULL=prepare:TOKEN to write the
// archives (which are larger than the limit), then with RAV_DISK_FULL=run:TOKEN under the
// limit to extract them.

constexpr uint64_t kLimit = 100352;  // 98 KiB: inside the third 49152-byte chunk

struct DiskFullCase {
    const char* label;
    std::vector<std::pair<std::string, Bytes>> plain;  // members before the failing one
    std::vector<std::pair<std::string, Bytes>> images;
    std::string failing;  // the member that meets the full disk
    Bytes failingData;    // its content as written: plain bytes, or the picture
    bool failingIsImage;
};

std::vector<DiskFullCase> DiskFullCases() {
    const Bytes exact = PatternBytes(kLimit, 1);       // fills the limit exactly: still fits
    const Bytes over = PatternBytes(kLimit + 1, 2);    // one byte too many
    const Bytes large = PatternBytes(300000, 3);       // meets the limit inside a write
    Bytes pictureOver = Bytes(kLimit + 1, 'p');        // pictures compress well, archives stay small
    pictureOver[0] = '\xff';
    return {
        {"PlainMemberAcrossTheLimit", {{"small.txt", "fits"}, {"exact.bin", exact}}, {}, "big.bin", large, false},
        {"PlainMemberOneByteOver", {}, {}, "over.bin", over, false},
        {"PictureAcrossTheLimit", {{"small.txt", "fits"}}, {{"exact.jaz", exact}}, "big.jaz", large, true},
        {"PictureOneByteOver", {}, {}, "over.jaz", pictureOver, true},
    };
}

PaqWriter DiskFullArchive(const DiskFullCase& c) {
    PaqWriter paq;
    for (const auto& [name, data] : c.plain) paq.Add(name, data);
    for (const auto& [name, picture] : c.images) paq.AddImage(name, picture, 1);
    if (c.failingIsImage) {
        paq.AddImage(c.failing, c.failingData, 9);
    } else {
        paq.Add(c.failing, c.failingData);
    }
    paq.Add("after.txt", "never reached");
    return paq;
}

// RAV_DISK_FULL: "" natively, else "prepare:TOKEN" or "run:TOKEN" from the Wine wrapper.
std::string DiskFullStage() {
    const char* v = std::getenv("RAV_DISK_FULL");
    return v ? std::string(v) : std::string();
}

class DiskFull : public ::testing::TestWithParam<std::tuple<DiskFullCase, bool>> {};

TEST_P(DiskFull, RunEndsWithAWriteErrorAndKeepsWhatWasWritten) {
    const DiskFullCase& c = std::get<0>(GetParam());
    const bool oneThread = std::get<1>(GetParam());
    const std::string stage = DiskFullStage();
    const PaqWriter paq = DiskFullArchive(c);

    // Natively the folder is a fresh one; between the wrapper's two stages it is a fixed one.
    std::unique_ptr<TempDir> own;
    std::string folder;
    if (stage.empty()) {
        if (!FileSizeLimit::Supported()) {
            GTEST_SKIP() << "a Windows program cannot limit its own file sizes; fault_tests_disk_full "
                            "runs this suite under a file-size limit";
        }
        own = std::make_unique<TempDir>();
        folder = own->Path();
    } else {
        const std::string token = stage.substr(stage.find(':') + 1);
        folder = IncludeTrailingPathDelimiter(
            (fs::temp_directory_path() / ("ravmoor-disk-full-" + token) /
             (std::string(c.label) + (oneThread ? "-one-thread" : "-pipeline")))
                .string());
    }
    const std::string archive = folder + "full.paq";
    if (stage.rfind("prepare:", 0) == 0) {
        fs::create_directories(folder);
        paq.Save(archive);
        return;
    }
    if (stage.empty()) paq.Save(archive);

    RunResult run;
    {
        std::unique_ptr<FileSizeLimit> limit;
        if (stage.empty()) limit = std::make_unique<FileSizeLimit>(kLimit);
        run = RunInto(archive, folder, oneThread);
    }
    EXPECT_EQ(run.kind, "EWriteError");
    EXPECT_EQ(run.message, "Stream write error");
    EXPECT_EQ(run.lines.back(), "Inflating: " + c.failing);
    // The error tells which member met the full disk, and the system's reason for it.
    EXPECT_EQ(run.member, c.failing);
    EXPECT_NE(run.reason, "");

    // Everything before the failing member stays, whole; the failing member leaves nothing.
    std::vector<std::string> tree = {"full.paq"};
    for (const auto& [name, data] : c.plain) {
        EXPECT_EQ(ReadFileBytes(folder + name), data) << name;
        tree.push_back(name);
    }
    for (const auto& [name, picture] : c.images) {
        EXPECT_TRUE(ReadFileBytes(folder + name + ".jpg") == picture) << name;
        tree.push_back(name + ".jpg");
    }
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ(ListTree(folder), tree);
    EXPECT_TRUE(OpensAgain(archive));

    if (!stage.empty()) {
        // The case's folder goes; the wrapper's folder goes with the last case to leave it.
        const fs::path caseFolder = fs::path(folder).parent_path();
        fs::remove_all(caseFolder);
        std::error_code notEmpty;
        fs::remove(caseFolder.parent_path(), notEmpty);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DiskFull, ::testing::Combine(::testing::ValuesIn(DiskFullCases()), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) +
                                    (std::get<1>(info.param) ? "_OneThread" : "_Pipeline");
                         });

// ---------------------------------------------------------------------------------------
// Files held open by another program. Windows opens the archive and every output file with
// no sharing, so a file that another handle holds cannot be opened at all; POSIX has no share
// modes, and there a held file opens as usual.

#ifdef _WIN32
// Another program's handle on a file, with no sharing.
class HeldFile {
public:
    explicit HeldFile(const std::string& path)
        : handle_(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldFile() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    bool Held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};
#endif

class HeldOpen : public Threading {};
INSTANTIATE_TEST_SUITE_P(, HeldOpen, ::testing::Bool(), ThreadingName);

TEST_P(HeldOpen, ArchiveHeldByAnotherHandleCannotBeOpened) {
#ifndef _WIN32
    GTEST_SKIP() << "POSIX has no share modes: a file another program holds opens as usual";
#else
    TempDir dir;
    const std::string archive = dir / "held.paq";
    PaqWriter().Add("a.txt", "A").Save(archive);
    {
        HeldFile other(archive);
        ASSERT_TRUE(other.Held());
        const RunResult run = RunInto(archive, dir.Path(), OneThread());
        EXPECT_EQ(run.kind, "EFOpenError");
        EXPECT_EQ(run.message, "Cannot open file " + archive);
        EXPECT_TRUE(run.lines.empty());
        EXPECT_EQ(ListTree(dir.Path()), Lines{"held.paq"});
    }
    // Once the other program lets go, the archive extracts.
    EXPECT_EQ(RunInto(archive, dir.Path(), OneThread()).kind, "");
    EXPECT_EQ(ReadFileBytes(dir / "a.txt"), "A");
#endif
}

TEST_P(HeldOpen, OutputFileHeldByAnotherHandleCannotBeCreated) {
#ifndef _WIN32
    GTEST_SKIP() << "POSIX has no share modes: a file another program holds is replaced as usual";
#else
    for (const char* held : {"b.txt", "pic.jaz.jpg"}) {
        SCOPED_TRACE(held);
        TempDir dir;
        const std::string archive = dir / "set.paq";
        PaqWriter().Add("a.txt", "A").Add("b.txt", "B").AddImage("pic.jaz", "PIC").Save(archive);
        HeldFile other(dir / held);
        ASSERT_TRUE(other.Held());
        const RunResult run = RunInto(archive, dir.Path(), OneThread());
        EXPECT_EQ(run.kind, "EFCreateError");
        EXPECT_EQ(run.message, "Cannot create file " + (dir / held));
        EXPECT_EQ(ReadFileBytes(dir / "a.txt"), "A");
        EXPECT_TRUE(OpensAgain(archive));
    }
#endif
}

// ---------------------------------------------------------------------------------------
// Output files that cannot be made, beyond the names that never make a file (an empty name,
// a name ending in a separator, a folder in the way), which the run's own tests cover.

class OutputFile : public Threading {};
INSTANTIATE_TEST_SUITE_P(, OutputFile, ::testing::Bool(), ThreadingName);

TEST_P(OutputFile, ReadOnlyFileOfThatNameCannotBeReplaced) {
    for (const std::string name : {"a.txt", "pic.jaz"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const bool image = name == "pic.jaz";
        const std::string output = dir / (image ? name + ".jpg" : name);
        WriteFileBytes(output, "old content");
        fs::permissions(output, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        if (ReadOnlyIsIgnored(output)) GTEST_SKIP() << "this user writes read-only files all the same (root)";
        PaqWriter paq;
        if (image) {
            paq.AddImage(name, "PIC");
        } else {
            paq.Add(name, "new");
        }
        paq.Save(dir / "ro.paq");
        const RunResult run = RunInto(dir / "ro.paq", dir.Path(), OneThread());
        EXPECT_EQ(run.kind, "EFCreateError");
        EXPECT_EQ(run.message, "Cannot create file " + output);
        EXPECT_EQ(ReadFileBytes(output), "old content");
    }
}

TEST_P(OutputFile, NameTheFileSystemRefuses) {
#ifndef _WIN32
    GTEST_SKIP() << "POSIX file names take every byte but '/' and 0, and a stored name is too short to be too long";
#else
    // Refused with the member's name and why before the file system sees it; the member before
    // stays, and nothing is made for it.
    for (const char* name : {"what?.txt", "a<b", "pipe|name", "star*.jaz", "quote\".txt"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        PaqWriter().Add("first.txt", "1").Add(name, JazMember("P")).Save(dir / "bad.paq");
        const RunResult run = RunInto(dir / "bad.paq", dir.Path(), OneThread());
        EXPECT_EQ(run.kind, "EUnsafeMemberName");
        EXPECT_EQ(run.message.rfind("Refused to extract member \"" + std::string(name) + "\": Windows allows no '", 0), 0u)
            << run.message;
        EXPECT_EQ(ListTree(dir.Path()), (Lines{"bad.paq", "first.txt"}));
    }
#endif
}

// ---------------------------------------------------------------------------------------
// A run that fails half way, whatever the cause: the members before stay whole, the failing
// member leaves no file, nothing after it is touched, and the archive is free at once.

class HalfWay : public Threading {};
INSTANTIATE_TEST_SUITE_P(, HalfWay, ::testing::Bool(), ThreadingName);

TEST_P(HalfWay, FailureAtTheThirdMemberKeepsTheFirstTwo) {
    struct Case {
        const char* label;
        std::function<void(PaqWriter&, const TempDir&)> third;  // adds the failing member
        std::string kind;
        std::string message;  // "" to skip comparing it (it names a path)
    };
    Bytes damaged = JazMember(PatternBytes(2000, 4));
    damaged[30] ^= 0x33;
    const Case cases[] = {
        {"DamagedPicture", [&](PaqWriter& p, const TempDir&) { p.Add("third.jaz", damaged); }, "EDecompressionError",
         "error"},
        {"PictureEndsEarly",
         [](PaqWriter& p, const TempDir&) { p.Add("third.jaz", Bytes(5, 'h') + Le32(5000) + JazPayload("short")); },
         "EDecompressionError", ""},
        {"RefusedName", [](PaqWriter& p, const TempDir&) { p.Add("..\\third.txt", "evil"); }, "EUnsafeMemberName", ""},
        {"FileWhereAFolderShouldBe",
         [](PaqWriter& p, const TempDir& d) {
             WriteFileBytes(d / "x", "a file");
             p.Add("x\\y\\third.txt", "3");
         },
         "EInOutError", ""},
        {"FolderInTheWay",
         [](PaqWriter& p, const TempDir& d) {
             fs::create_directory(d / "third.txt");
             p.Add("third.txt", "3");
         },
         "EFCreateError", ""},
        {"ArchiveEndsInside", [](PaqWriter& p, const TempDir&) { p.AddWithLength("third.txt", 100, "only 9 b"); },
         "EReadError", "The archive ends inside member \"third.txt\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        WriteFileBytes(dir / "fourth.txt", "left alone");
        PaqWriter paq;
        paq.Add("first.txt", PatternBytes(60000, 1)).AddImage("second.jaz", PatternBytes(70000, 2));
        c.third(paq, dir);
        if (std::string(c.label) != "ArchiveEndsInside") paq.Add("fourth.txt", "overwritten");
        const std::string archive = dir / "half.paq";
        paq.Save(archive);

        const RunResult run = RunInto(archive, dir.Path(), OneThread());
        EXPECT_EQ(run.kind, c.kind) << run.message;
        if (!c.message.empty()) {
            EXPECT_EQ(run.message, c.message);
        }
        ASSERT_EQ(run.lines.size(), 5u);
        EXPECT_EQ(run.lines[4].rfind("Inflating: ", 0), 0u);
        EXPECT_TRUE(ReadFileBytes(dir / "first.txt") == PatternBytes(60000, 1));
        EXPECT_TRUE(ReadFileBytes(dir / "second.jaz.jpg") == PatternBytes(70000, 2));
        EXPECT_FALSE(FileExists(dir / "third.jaz.jpg"));
        EXPECT_FALSE(FileExists(dir / "third.txt"));
        EXPECT_EQ(ReadFileBytes(dir / "fourth.txt"), "left alone");
        EXPECT_TRUE(OpensAgain(archive));
    }
}

// In the pipeline, the members after a picture are read (and, if they are pictures, inflated)
// while that picture is written. When the write fails, the run ends as it does on one thread:
// no line, no error, no folder and no file of the member after it.
TEST_P(HalfWay, APictureWriteThatFailsEndsTheRunBeforeTheNextMember) {
    struct Case {
        const char* label;
        std::function<void(PaqWriter&)> next;  // adds the member after the failing picture
    };
    Bytes damaged = JazMember(PatternBytes(2000, 4));
    damaged[30] ^= 0x33;
    const Case cases[] = {
        {"WholePicture", [](PaqWriter& p) { p.AddImage("next.jaz", PatternBytes(5000, 5)); }},
        {"PictureInANewFolder", [](PaqWriter& p) { p.AddImage("sub\\next.jaz", PatternBytes(5000, 5)); }},
        {"DamagedPicture", [&](PaqWriter& p) { p.Add("next.jaz", damaged); }},
        {"RefusedPicture", [](PaqWriter& p) { p.AddImage("..\\next.jaz", "PIC"); }},
        {"PictureTheArchiveEndsInside", [](PaqWriter& p) { p.AddWithLength("next.jaz", 5000, JazMember("PIC")); }},
        {"EntryLengthCutShort", [](PaqWriter& p) { p.Raw(Bytes("next.txt\0\x05", 10)); }},
        {"PlainMember", [](PaqWriter& p) { p.Add("next.txt", "N"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        fs::create_directory(dir / "second.jaz.jpg");  // the second picture cannot be created
        PaqWriter paq;
        paq.AddImage("first.jaz", PatternBytes(4000, 1)).AddImage("second.jaz", PatternBytes(3000, 2));
        c.next(paq);
        const std::string archive = dir / "write.paq";
        paq.Save(archive);

        const RunResult run = RunInto(archive, dir.Path(), OneThread());
        EXPECT_EQ(run.kind, "EFCreateError");
        EXPECT_EQ(run.message, CannotCreateFileMessage(dir / "second.jaz.jpg"));
        Lines expected = OpeningLines("write.paq", dir.Path());
        expected.push_back("Inflating: first.jaz");
        expected.push_back("Inflating: second.jaz");
        EXPECT_EQ(run.lines, expected);
        EXPECT_EQ(ListTree(dir.Path()), (Lines{"first.jaz.jpg", "second.jaz.jpg/", "write.paq"}));
        EXPECT_TRUE(ReadFileBytes(dir / "first.jaz.jpg") == PatternBytes(4000, 1));
        EXPECT_TRUE(OpensAgain(archive));
    }
}

// In the pipeline any of the inflating threads may take a picture, and the pictures after a
// damaged one are inflated while it waits for its turn. Wherever a damaged picture stands,
// the run ends on either route with the lines and files of the members before it and the
// picture's error: the damaged picture's folder made but no file of it, nothing of any later
// member.
class DamagedPicture : public Threading {};
INSTANTIATE_TEST_SUITE_P(, DamagedPicture, ::testing::Bool(), ThreadingName);

TEST_P(DamagedPicture, EndsTheRunWhereverItStands) {
    Bytes damagedData = JazMember(PatternBytes(20000, 9));
    damagedData[40] ^= 0x5a;
    struct Damage {
        const char* label;
        Bytes member;
        const char* kind;
        const char* message;
    };
    const Damage damages[] = {
        {"DamagedData", damagedData, "EDecompressionError", "error"},
        {"StatedSizeZero", JazMemberOf(Bytes(5, 'h'), 0, JazPayload(PatternBytes(100, 3))), "EWriteError",
         "Stream write error"},
        {"EndsBeforeItsStatedSize", JazMemberOf(Bytes(5, 'h'), 30000, JazPayload(PatternBytes(100, 3))),
         "EDecompressionError", "Image data ends before its stated size"},
    };
    constexpr int kPictures = 6;
    for (const Damage& d : damages) {
        for (int at = 0; at < kPictures; ++at) {
            SCOPED_TRACE(std::string(d.label) + ", picture " + std::to_string(at));
            PaqWriter paq;
            Lines lines;
            std::set<std::string> tree{"bad/", "pictures.paq"};
            for (int i = 0; i < kPictures; ++i) {
                const std::string folder = i == at ? "bad" : i % 2 ? "b" : "a";
                const std::string file = i == at ? "bad.jaz" : "p" + std::to_string(i) + ".jaz";
                if (i == at) paq.Add(folder + "\\" + file, d.member);
                else paq.AddImage(folder + "\\" + file, PatternBytes(15000 + 1000 * i, 20 + i));
                if (i <= at) lines.push_back("Inflating: " + folder + "\\" + file);
                if (i < at) tree.insert({folder + "/", folder + "/" + file + ".jpg"});
            }
            paq.Add("after.txt", "after");

            TempDir dir;
            const std::string archive = dir / "pictures.paq";
            paq.Save(archive);
            RunResult run = RunInto(archive, dir.Path(), OneThread());
            EXPECT_EQ(run.kind, d.kind);
            EXPECT_EQ(run.message, d.message);
            ASSERT_GT(run.lines.size(), 2u);
            run.lines.erase(run.lines.begin(), run.lines.begin() + 2);  // the opening lines
            EXPECT_EQ(run.lines, lines);
            EXPECT_EQ(ListTree(dir.Path()), Lines(tree.begin(), tree.end()));
            EXPECT_TRUE(OpensAgain(archive));
        }
    }
}

// Members passed over because their file exists: the pipeline reads and inflates a picture
// before the writer finds its file there, so a damaged picture's failure must go with it
// unraised, and a damaged picture whose file is missing still fails in its turn.
class SkipExisting : public Threading {};
INSTANTIATE_TEST_SUITE_P(, SkipExisting, ::testing::Bool(), ThreadingName);

TEST_P(SkipExisting, ADamagedPicturePassedOverFailsNothing) {
    Bytes damaged = JazMember(PatternBytes(20000, 4));
    damaged[40] ^= 0x5a;
    TempDir dir;
    PaqWriter()
        .Add("bad.jaz", damaged)
        .Add("a.txt", "A")
        .AddImage("p.jaz", PatternBytes(3000, 5))
        .Add("bad2.jaz", damaged)
        .Add("after.txt", "never")
        .Save(dir / "skip.paq");
    WriteFileBytes(dir / "bad.jaz.jpg", "mine");
    RecordingSink sink;
    TRunOptions options;
    options.oneThread = OneThread();
    options.existing = TExisting::kSkip;
    std::string kind;
    try {
        ExtractArchive(dir / "skip.paq", dir.Path(), sink, options);
    } catch (const Exception& e) {
        kind = e.ClassName();
        EXPECT_EQ(e.Member(), "bad2.jaz");
    }
    EXPECT_EQ(kind, "EDecompressionError");
    Lines expected = OpeningLines("skip.paq", dir.Path());
    for (const char* line : {"Skipping: bad.jaz (file exists)", "Inflating: a.txt", "Inflating: p.jaz", "Inflating: bad2.jaz"}) {
        expected.push_back(line);
    }
    EXPECT_EQ(sink.lines, expected);
    EXPECT_EQ(ReadFileBytes(dir / "bad.jaz.jpg"), "mine");
    EXPECT_EQ(ListTree(dir.Path()), (Lines{"a.txt", "bad.jaz.jpg", "p.jaz.jpg", "skip.paq"}));
}

// What a run left in its output folder: every file's bytes by path (folders as "name/").
std::map<std::string, Bytes> TreeContents(const std::string& folder) {
    std::map<std::string, Bytes> out;
    for (const std::string& entry : ListTree(folder)) {
        out[entry] = entry.back() == '/' ? Bytes() : ReadFileBytes(folder + entry);
    }
    return out;
}

// Whatever mix of sizes, folders, pictures, repeated names and files already there, either
// route gives every member's line in order and leaves each file with the last member written
// to it.
class MixOfMembers : public Threading {};
INSTANTIATE_TEST_SUITE_P(, MixOfMembers, ::testing::Bool(), ThreadingName);

TEST_P(MixOfMembers, EachFileHoldsTheLastMemberWrittenToIt) {
    PaqWriter paq;
    Lines lines;
    std::map<std::string, Bytes> tree;
    int pictures = 0;
    auto add = [&](const std::string& folder, const std::string& file, const Bytes& data, bool image) {
        const std::string stored = folder.empty() ? file : folder + "\\" + file;
        if (image) paq.AddImage(stored, data);
        else paq.Add(stored, data);
        lines.push_back("Inflating: " + stored);
        if (!folder.empty()) tree[folder + "/"] = Bytes();
        tree[(folder.empty() ? "" : folder + "/") + file + (image ? ".jpg" : "")] = data;
        pictures += image;
    };
    const size_t sizes[] = {0, 1, 700, 30000, 300000, 1100000, 5000};
    for (int i = 0; i < 120; ++i) {
        const std::string folder = i % 4 == 3 ? "" : std::string(1, char('a' + i % 3));
        const Bytes data = PatternBytes(sizes[i % 7] + i, 100 + i);
        if (i % 17 == 5) {
            add(folder, "p" + std::to_string(i) + ".jaz", data, true);
        } else {
            add(folder, "m" + std::to_string(i) + ".bin", data, false);
        }
        if (i % 23 == 7) add("a", "m1.bin", PatternBytes(40000, i), false);  // a name written again
        if (i == 60) add("new", "first.txt", "a folder made late in the run", false);
    }
    add("b", "there.txt", "replaced", false);  // over a file already there
    lines.push_back("Done! " + std::to_string(lines.size()) + " files inflated");
    lines.push_back(std::to_string(pictures) + " jaz files converted");

    TempDir dir;
    const std::string out = dir / "out/";
    fs::create_directories(out + "b");
    WriteFileBytes(out + "b/there.txt", "a file already there");
    paq.Save(dir / "mixed.paq");
    RunResult run = RunInto(dir / "mixed.paq", out, OneThread());
    ASSERT_EQ(run.kind, "") << run.message;
    ASSERT_GT(run.lines.size(), 2u);
    run.lines.erase(run.lines.begin(), run.lines.begin() + 2);  // the opening lines
    EXPECT_EQ(run.lines, lines);
    const std::map<std::string, Bytes> made = TreeContents(out);
    EXPECT_EQ(made.size(), tree.size());
    EXPECT_TRUE(made == tree);
    EXPECT_EQ(run.lines.back(), "7 jaz files converted");
}

// A large plain member that meets a full disk, while the pipeline has read the members after
// it, ends the run as on one thread: nothing of those members is made and their lines never
// come. (Natively only: the test limits its own file sizes.)
TEST_P(HalfWay, APlainMemberThatFailsTakesNothingAfterIt) {
    if (!FileSizeLimit::Supported()) GTEST_SKIP() << "a Windows program cannot limit its own file sizes";
    constexpr uint64_t kBigLimit = 24 << 20;
    PaqWriter paq;
    paq.Add("a\\first.txt", "first");
    paq.Add("a\\big.bin", PatternBytes(kBigLimit + (4 << 20), 7));  // the write fails past the limit
    for (int i = 0; i < 40; ++i) paq.Add("a\\after" + std::to_string(i) + ".txt", PatternBytes(3000, i));
    paq.Add("b\\later.txt", "in a new folder");
    paq.AddImage("a\\picture.jaz", PatternBytes(5000, 3));

    TempDir dir;
    paq.Save(dir / "big.paq");
    fs::create_directory(dir / "out");
    RunResult run;
    {
        FileSizeLimit limit(kBigLimit);
        run = RunInto(dir / "big.paq", dir / "out", OneThread());
    }
    EXPECT_EQ(run.kind, "EWriteError");
    EXPECT_EQ(run.message, "Stream write error");
    ASSERT_EQ(run.lines.size(), 4u);
    EXPECT_EQ(run.lines[2], "Inflating: a\\first.txt");
    EXPECT_EQ(run.lines[3], "Inflating: a\\big.bin");
    EXPECT_EQ(ListTree(dir / "out"), (Lines{"a/", "a/first.txt"}));
    EXPECT_TRUE(OpensAgain(dir / "big.paq"));
}

// ---------------------------------------------------------------------------------------
// The user's own files: the archive itself as a member's output, links already in the output
// folder, and an archive that another program cuts short while the run reads it.

// The archive's folder reached through a symbolic link; false where links cannot be made.
bool MakeFolderLink(const std::string& target, const std::string& link) { return MakeSymbolicLink(target, link, true); }

bool MakeFileLink(const std::string& target, const std::string& link) { return MakeSymbolicLink(target, link, false); }

class OwnArchive : public Threading {};
INSTANTIATE_TEST_SUITE_P(, OwnArchive, ::testing::Bool(), ThreadingName);

TEST_P(OwnArchive, MemberWhoseOutputIsTheArchiveIsRefusedAndTheArchiveKept) {
    struct Case {
        const char* label;
        std::string archiveName;  // in the temporary folder
        std::string member;       // the member whose output is the archive
        std::string output;       // the output folder, relative to the temporary folder
        bool posixOnly;           // made with links, which only POSIX runs reach
    };
    const Case cases[] = {
        {"SameName", "a.paq", "a.paq", "", false},
        {"PictureOverTheArchive", "p.jaz.jpg", "p.jaz", "", false},
        {"OutputFolderThroughALink", "a.paq", "a.paq", "via/", true},
        {"HardLinkInTheOutputFolder", "a.paq", "b.paq", "out/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
#ifdef _WIN32
        if (c.posixOnly) continue;
#endif
        TempDir dir;
        const std::string archive = dir / c.archiveName;
        const PaqWriter paq = PaqWriter().Add("first.txt", "1").Add(c.member, JazMember("PIC")).Add("last.txt", "L");
        paq.Save(archive);
        if (c.output == "via/") {
            ASSERT_TRUE(MakeFolderLink(dir.Path(), dir / "via"));
        }
        if (c.output == "out/") {
            fs::create_directory(dir / "out");
            fs::create_hard_link(archive, dir / "out/b.paq");
        }
        const std::string output = dir / c.output;

        const RunResult run = RunInto(archive, output, OneThread());
#ifdef _WIN32
        // The archive is held without sharing: creating it again fails.
        EXPECT_EQ(run.kind, "EFCreateError");
        EXPECT_EQ(run.message, "Cannot create file " + archive);
#else
        EXPECT_EQ(run.kind, "EUnsafeMemberName");
        EXPECT_EQ(run.message, "Refused to extract member \"" + c.member + "\": its output file is the archive itself");
#endif
        EXPECT_EQ(run.lines.back(), "Inflating: " + c.member);
        EXPECT_TRUE(ReadFileBytes(archive) == paq.bytes()) << "the archive was changed";
        EXPECT_EQ(ReadFileBytes(output + "first.txt"), "1");
        EXPECT_FALSE(FileExists(output + "last.txt"));
        EXPECT_TRUE(OpensAgain(archive));
    }
}

struct LinkCase {
    const char* label;
    std::string link;    // made in the output folder, relative, '/'-separated
    bool folderLink;     // a link to the folder "elsewhere", else to a file there
    std::string member;  // stored name of the member that would go through it
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.label; }

class LinksInTheOutputFolder : public ::testing::TestWithParam<std::tuple<LinkCase, bool>> {};

TEST_P(LinksInTheOutputFolder, MemberIsRefusedAndNothingIsWrittenThroughTheLink) {
    const LinkCase& c = std::get<0>(GetParam());
    const bool oneThread = std::get<1>(GetParam());
    TempDir dir;
    fs::create_directories(dir / "out/a");
    fs::create_directory(dir / "elsewhere");
    WriteFileBytes(dir / "elsewhere/x.txt", "theirs");
    const std::string target = c.folderLink ? dir / "elsewhere" : dir / "elsewhere/x.txt";
    const bool made = c.folderLink ? MakeFolderLink(target, dir / ("out/" + c.link))
                                   : MakeFileLink(target, dir / ("out/" + c.link));
    if (!made) GTEST_SKIP() << "this system makes no symbolic links here";

    const std::string archive = dir / "links.paq";
    PaqWriter paq;
    paq.Add("first.txt", "1");
    if (IsImageMember(c.member)) {
        paq.AddImage(c.member, "PIC");
    } else {
        paq.Add(c.member, "mine");
    }
    paq.Add("last.txt", "L").Save(archive);

    const RunResult run = RunInto(archive, dir / "out/", oneThread);
    EXPECT_EQ(run.kind, "EUnsafeMemberName");
    EXPECT_EQ(run.message,
              "Refused to extract member \"" + c.member + "\": its path passes through a link in the output folder");
    EXPECT_EQ(run.lines.back(), "Inflating: " + c.member);
    EXPECT_EQ(ListTree(dir / "elsewhere"), Lines{"x.txt"});
    EXPECT_EQ(ReadFileBytes(dir / "elsewhere/x.txt"), "theirs");
    EXPECT_EQ(ReadFileBytes(dir / "out/first.txt"), "1");
    EXPECT_FALSE(FileExists(dir / "out/last.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinksInTheOutputFolder,
    ::testing::Combine(::testing::Values(LinkCase{"MemberFolder", "pics", true, "pics\\x.txt"},
                      LinkCase{"MemberFolderToBeMade", "pics", true, "pics\\sub\\y.txt"},
                      LinkCase{"DeeperFolder", "a/pics", true, "a\\pics\\x.txt"},
                      LinkCase{"FileName", "x.txt", false, "x.txt"},
                      LinkCase{"DanglingFileName", "new.txt", false, "new.txt"},
                      LinkCase{"PictureName", "p.jaz.jpg", false, "p.jaz"},
                      LinkCase{"PictureFolder", "pics", true, "pics\\p.jaz"}),
                       ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).label) + (std::get<1>(info.param) ? "_OneThread" : "_Pipeline");
    });

// A member folder that an earlier member has made sure of is not looked at again, but the
// names in it still are.
class LinksAlreadyThere : public Threading {};
INSTANTIATE_TEST_SUITE_P(, LinksAlreadyThere, ::testing::Bool(), ThreadingName);

TEST_P(LinksAlreadyThere, LinkAtANameInAFolderAnEarlierMemberUsed) {
    TempDir dir;
    fs::create_directories(dir / "out/pics");
    WriteFileBytes(dir / "theirs.jpg", "theirs");
    if (!MakeFileLink(dir / "theirs.jpg", dir / "out/pics/x.jaz.jpg")) {
        GTEST_SKIP() << "this system makes no symbolic links here";
    }
    const std::string archive = dir / "links.paq";
    PaqWriter().AddImage("pics\\a.jaz", "A").AddImage("pics\\x.jaz", "X").AddImage("pics\\b.jaz", "B").Save(archive);

    const RunResult run = RunInto(archive, dir / "out/", OneThread());
    EXPECT_EQ(run.kind, "EUnsafeMemberName");
    EXPECT_EQ(run.message,
              "Refused to extract member \"pics\\x.jaz\": its path passes through a link in the output folder");
    EXPECT_EQ(run.lines.back(), "Inflating: pics\\x.jaz");
    EXPECT_EQ(ReadFileBytes(dir / "theirs.jpg"), "theirs");
    EXPECT_EQ(ReadFileBytes(dir / "out/pics/a.jaz.jpg"), "A");
    EXPECT_FALSE(FileExists(dir / "out/pics/b.jaz.jpg"));
}

TEST_P(LinksAlreadyThere, LinksAboveTheOutputFolderAreFollowed) {
    TempDir dir;
    fs::create_directory(dir / "real");
    if (!MakeFolderLink(dir / "real", dir / "via")) GTEST_SKIP() << "this system makes no symbolic links here";
    const std::string archive = dir / "set.paq";
    PaqWriter().Add("pics\\a.txt", "A").AddImage("b.jaz", "PIC").Save(archive);
    const RunResult run = RunInto(archive, dir / "via/", OneThread());
    EXPECT_EQ(run.kind, "") << run.message;
#ifndef _WIN32
    // The folder shown is the one the files really go to.
    EXPECT_EQ(run.lines[1], "Inflating to: " + (dir / "real/"));
#endif
    EXPECT_EQ(ListTree(dir / "real"), (Lines{"b.jaz.jpg", "pics/", "pics/a.txt"}));
}

// A sink that runs an action once, when a given line is added.
class TriggerSink : public RecordingSink {
public:
    TriggerSink(std::string line, std::function<void()> action) : line_(std::move(line)), action_(std::move(action)) {}
    void Add(const std::string& line) override {
        RecordingSink::Add(line);
        if (line == line_ && action_) std::exchange(action_, nullptr)();
    }

private:
    std::string line_;
    std::function<void()> action_;
};

class ArchiveShrinks : public Threading {};
INSTANTIATE_TEST_SUITE_P(, ArchiveShrinks, ::testing::Bool(), ThreadingName);

TEST_P(ArchiveShrinks, RunEndsWithAnErrorInsteadOfWaitingForBytesThatDoNotCome) {
#ifdef _WIN32
    GTEST_SKIP() << "the archive is held without sharing: no other program can cut it";
#else
    const Bytes picture = PatternBytes(3000, 8);
    LaidOutArchive full;
    full.Add("a.txt", PatternBytes(100, 1), "a.txt", PatternBytes(100, 1));
    full.Add("b.jaz", JazMember(picture), "b.jaz.jpg", picture);
    full.Add("c.txt", PatternBytes(200, 3), "c.txt", PatternBytes(200, 3));
    const std::string longName(30, 'd');  // its entry length lies beyond its header window
    full.Add(longName, "D", longName, "D");
    const LaidOutMember& a = full.members[0];
    const LaidOutMember& b = full.members[1];
    const LaidOutMember& c = full.members[2];
    const LaidOutMember& d = full.members[3];
    struct Case {
        const char* label;
        std::string when;  // the "Inflating: " line at which the archive is cut
        size_t size;       // the size it is cut to
        // The files that stay on one thread. A picture is read whole before its line, so a
        // cut at its own line comes too late for it; plain members are copied after theirs.
        Lines kept;
    };
    const Case cases[] = {
        {"AtTheNextEntry", "a.txt", a.end, {"a.txt"}},
        {"InsideTheNextHeaderWindow", "a.txt", b.start + 3, {"a.txt"}},
        {"InsideAnImageHeader", "b.jaz", b.terminator + 5 + 4, {"a.txt", "b.jaz.jpg"}},
        {"InsideAPayload", "b.jaz", b.terminator + 5 + 100, {"a.txt", "b.jaz.jpg"}},
        {"InsidePlainData", "c.txt", c.terminator + 5 + 50, {"a.txt", "b.jaz.jpg"}},
        {"ToNothing", "a.txt", 0, {}},
        {"InsideAnEntryLengthBeyondItsWindow", "c.txt", d.start + 32, {"a.txt", "b.jaz.jpg", "c.txt"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        TempDir dir;
        const std::string archive = dir / "shrinks.paq";
        WriteFileBytes(archive, full.bytes);
        fs::create_directory(dir / "out");
        TriggerSink sink("Inflating: " + k.when, [&] {
            // A read that races the cut can see the last page's tail already zeroed rather than
            // short: the system zeroes it as the file shrinks, and no reader can tell those
            // zeros from data. The pipeline's reading job runs ahead of the writer; it is given
            // time to end its reads first, so that it reads whole bytes and the writer's own
            // reads meet the cut.
            if (!OneThread()) PauseFor(std::chrono::milliseconds(200));
            fs::resize_file(archive, k.size);
        });
        std::string kind, message;
        TRunOptions options;
        options.oneThread = OneThread();
        try {
            ExtractArchive(archive, dir / "out/", sink, options);
        } catch (const Exception& e) {
            kind = e.ClassName();
            message = e.Message();
        }
        EXPECT_EQ(kind, "EReadError");
        EXPECT_EQ(message, "The archive changed while it was being read");
        if (OneThread()) {
            EXPECT_EQ(sink.lines.back(), "Inflating: " + k.when);
            EXPECT_EQ(ListTree(dir / "out"), k.kept);
            continue;
        }
        // The pipeline reads ahead of the writer: the picture may have been read whole before
        // the cut, and then the run ends at a later member (every case has a plain member
        // after the cut, which the writer copies from the archive). It leaves what one thread
        // leaves, or that and the picture.
        const auto when = std::find(sink.lines.begin(), sink.lines.end(), "Inflating: " + k.when);
        EXPECT_NE(when, sink.lines.end());
        Lines more = k.kept;
        if (std::find(more.begin(), more.end(), "b.jaz.jpg") == more.end()) more.push_back("b.jaz.jpg");
        std::sort(more.begin(), more.end());
        const Lines tree = ListTree(dir / "out");
        EXPECT_TRUE(tree == k.kept || tree == more) << ::testing::PrintToString(tree);
    }
#endif
}

// The walk over a stream that says it is larger than it is (as an archive that shrank after
// its size was taken): every header read moves on or ends the walk, so it cannot stall.
TEST(ShrunkStream, WalkOverAStreamThatDeliversLessThanItsSizeEnds) {
    class Shrunk : public TStream {
    public:
        TMemoryStream bytes;
        int64_t Read(void* buffer, int64_t count) override { return bytes.Read(buffer, count); }
        int64_t Write(const void*, int64_t) override { return 0; }
        int64_t Seek(int64_t offset, TSeekOrigin origin) override { return bytes.Seek(offset, origin); }
        int64_t Size() override { return bytes.Size() + 1000; }
    };
    for (const Bytes& content : {PaqWriter().Add("a.txt", "A").bytes(), Bytes("PAQ\x01", 4), Bytes("PAQ\x01xyz", 7)}) {
        Shrunk stream;
        stream.bytes.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
        TEntryWalk walk(stream);
        TPaqEntry entry;
        std::string message;
        int steps = 0;
        try {
            for (; steps < 100 && walk.Next(entry); ++steps) {
            }
        } catch (const EReadError& e) {
            message = e.Message();
        }
        EXPECT_EQ(message, "The archive changed while it was being read") << "after " << steps << " steps";
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// A request to stop, as an interrupt makes it: the run stops inside the member being
// written, which is removed; the members before it stay.

namespace {
// Records lines and sets the stop request once a given line has been added.
class StoppingSink final : public TStatusSink {
public:
    StoppingSink(std::atomic<int>& stop, std::string at) : stop_(stop), at_(std::move(at)) {}
    void Clear() override {}
    void Add(const std::string& line) override {
        lines.push_back(line);
        if (line == at_) stop_ = 130;
    }
    Lines lines;

private:
    std::atomic<int>& stop_;
    std::string at_;
};
}  // namespace

class StopRequest : public Threading {};

TEST_P(StopRequest, StopsInsideTheMemberAndRemovesIt) {
    // The request comes with a member's line: the run stops inside that member, on one thread
    // and in the pipeline alike. Every member whose line came before is whole, the member's
    // file is not there, nothing after it is made.
    const std::map<std::string, Bytes> members = {{"first.txt", "kept"},
                                                  {"big.bin", PatternBytes(3 << 20, 5)},
                                                  {"pic.jaz", PatternBytes(200000, 6)},
                                                  {"after.txt", "never"}};
    const std::vector<std::string> order = {"first.txt", "big.bin", "pic.jaz", "after.txt"};
    for (const char* stopAt : {"big.bin", "pic.jaz"}) {
        SCOPED_TRACE(stopAt);
        TempDir dir;
        PaqWriter paq;
        for (const std::string& name : order) {
            if (name == "pic.jaz") {
                paq.AddImage(name, members.at(name));
            } else {
                paq.Add(name, members.at(name));
            }
        }
        paq.Save(dir / "stop.paq");
        std::atomic<int> stop{0};
        StoppingSink sink(stop, std::string("Inflating: ") + stopAt);
        const RunResult run = RunInto(dir / "stop.paq", dir.Path(), OneThread(), &sink, &stop);
        EXPECT_EQ(run.kind, "EInterrupted");

        std::vector<std::string> written;
        for (const std::string& line : sink.lines) {
            if (line.rfind("Inflating: ", 0) == 0) written.push_back(line.substr(11));
        }
        ASSERT_FALSE(written.empty());
        const std::string last = written.back();
        written.pop_back();
        EXPECT_EQ(last, stopAt);
        EXPECT_NE(last, "first.txt");
        std::vector<std::string> tree = {"stop.paq"};
        for (const std::string& name : written) {
            const std::string file = name == "pic.jaz" ? "pic.jaz.jpg" : name;
            EXPECT_TRUE(ReadFileBytes(dir / file) == members.at(name)) << name;
            tree.push_back(file);
        }
        std::sort(tree.begin(), tree.end());
        EXPECT_EQ(ListTree(dir.Path()), tree);
        EXPECT_TRUE(OpensAgain(dir / "stop.paq"));
    }
}

INSTANTIATE_TEST_SUITE_P(, StopRequest, ::testing::Bool(), ThreadingName);
