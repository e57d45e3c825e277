// ravmoor-pack's front end, and the unpacker's --manifest option: output, errors, exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <zlib.h>

#include "cli/CommandLine.h"
#include "cli/PackCommandLine.h"
#include "platform/FileSystem.h"
#include "platform/FileTree.h"
#include "support/FullOutput.h"
#include "support/TestSupport.h"

namespace {

// Runs both command-line front ends inside the test process, with string streams as their output
// and error streams, and compares exit status, text and archive bytes. The constructor does the
// whole run, so a CliRun that exists is a finished one; PackCli and UnpackCli choose the program.
// The round-trip tests build an archive with PaqWriter, unpack it with a manifest, sometimes alter
// the tree or the manifest, pack again and compare the bytes. Status 0 stands for success, 1 for a
// run that failed at its work and 2 for a command line that was refused. Each test works in a
// TempDir of its own.
struct CliRun {
    std::ostringstream out, err;
    int status = -1;
    // The streams are members, set up before this body runs, so they can be read for as long as
    // the CliRun lives. An exception that the program lets out leaves the constructor too, so no
    // half-finished run can be inspected.
    CliRun(int (*program)(const std::vector<std::string>&, TConsole&), const std::vector<std::string>& args) {
        TConsole console{out, err, false, nullptr};
        status = program(args, console);
    }
};
// The arguments start with the first option or operand; the program's own name is not among them.
CliRun PackCli(const std::vector<std::string>& args) { return CliRun(RunPackCommandLine, args); }
CliRun UnpackCli(const std::vector<std::string>& args) { return CliRun(RunCommandLine, args); }

TEST(PackCommandLine, PacksAndUnpacksWithAManifest) {
    TempDir dir;
    // The four bytes given to the writer and the two raw bytes after the last member belong to no
    // file in the tree. The pack below is given only the manifest and the tree, so equal archives
    // at the end mean that the manifest carried these bytes as well.
    const Bytes original = PaqWriter(Bytes("\x09\x08\x07\x06", 4))
                               .Add("b.txt", "B")
                               .Add("pics\\p.jaz", JazMember(PatternBytes(5000), 9))
                               .Raw("\x01\x02")
                               .bytes();
    WriteFileBytes(dir / "set1.paq", original);
    std::filesystem::create_directories(dir / "tree");
    const CliRun unpack = UnpackCli({"-q", "--manifest", dir / "set1.manifest", "-C", dir / "tree", dir / "set1.paq"});
    EXPECT_EQ(unpack.status, 0) << unpack.err.str();
    EXPECT_EQ(unpack.out.str(), "");

    const CliRun pack = PackCli({"--manifest", dir / "set1.manifest", "-C", dir / "tree", dir / "again.paq"});
    EXPECT_EQ(pack.status, 0) << pack.err.str();
    EXPECT_EQ(pack.err.str(), "");
    // The archive is shown by its file name alone, the folder with a trailing delimiter. The jaz
    // member counts twice: it is one of the 2 files and also the 1 jaz file. The last line comes
    // with a manifest; the dry run further down has none and prints no such tally.
    EXPECT_EQ(pack.out.str(), "Creating paq file: again.paq\nPacking from: " + (dir / "tree/") +
                                  "\nUnchanged: b.txt\nUnchanged: pics\\p.jaz\nDone! 2 files packed\n1 jaz files packed\n"
                                  "2 unchanged, 0 changed, 0 new, 0 left out\n");
    EXPECT_EQ(ReadFileBytes(dir / "again.paq"), original);

    // -q silences the status lines; a level option is taken.
    const CliRun quiet = PackCli({"-q", "-9", "-C", dir / "tree", dir / "new.paq"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out.str(), "");
    // Only its existence is checked: this pack had no manifest, so nothing told it the original's
    // first four bytes or its tail, and equal bytes cannot be expected.
    EXPECT_TRUE(FileExists(dir / "new.paq"));
}

TEST(PackCommandLine, ErrorsAndExitStatus) {
    TempDir dir;
    // 26 letters, 6 digits and the 4 bytes of ".txt" make 36, five more than a stored name may
    // have.
    WriteFileBytes(dir / "abcdefghijklmnopqrstuvwxyz123456.txt", "x");
    const CliRun failed = PackCli({"-C", dir.Path(), dir / "out.paq"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err.str(), "ravmoor-pack: " + (dir / "out.paq") +
                                    ": abcdefghijklmnopqrstuvwxyz123456.txt: cannot be packed: its stored name "
                                    "\"abcdefghijklmnopqrstuvwxyz123456.txt\" is 36 bytes long; paq archives hold at "
                                    "most 31\n");
    // A refused name must not leave an empty or partial archive behind.
    EXPECT_FALSE(FileExists(dir / "out.paq"));

    // These are mistakes in the command line itself, so they end with status 2, unlike the
    // unpackable file above, which gives 1. A missing source folder counts among them. Its
    // expected text stops before the path, which differs from run to run.
    const struct {
        std::vector<std::string> args;
        const char* err;
    } usage[] = {
        {{}, "ravmoor-pack: no archive given\n"},
        {{"--bogus", "x.paq"}, "ravmoor-pack: unknown option '--bogus'\n"},
        {{"x.paq", "-C"}, "ravmoor-pack: option '-C' needs a folder\n"},
        {{"x.paq", "--manifest"}, "ravmoor-pack: option '--manifest' needs a file\n"},
        {{"-C", dir / "missing", "x.paq"}, "ravmoor-pack: no such folder: "},
    };
    for (const auto& u : usage) {
        const CliRun r = PackCli(u.args);
        EXPECT_EQ(r.status, 2);
        // rfind from position 0 can match only at the very start, so this is a prefix test: what
        // follows the expected text is not compared.
        EXPECT_EQ(r.err.str().rfind(u.err, 0), 0u) << r.err.str();
    }
    // Asking for help needs no archive, while an empty command line is refused with status 2.
    const CliRun help = PackCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.str().find("Usage: ravmoor-pack"), std::string::npos);
}

// Unpacked beside itself, the archive lies in the folder packed again: it is left out.
TEST(PackCommandLine, TheOriginalArchiveBesideItsMembersIsNoMember) {
    TempDir dir;
    const Bytes original = PaqWriter().Add("a.txt", "A").Add("gfx\\p.jaz", JazMember(PatternBytes(900))).bytes();
    WriteFileBytes(dir / "set1.paq", original);
    // Without -C the members land beside the archive, which is what the pack below relies on.
    ASSERT_EQ(UnpackCli({"-q", "--manifest", dir / "set1.manifest", dir / "set1.paq"}).status, 0);
    // The folder packed here also holds set1.paq and the manifest, and again.paq is written into
    // it. Equal bytes show that none of the three became a member.
    const CliRun pack = PackCli({"-q", "--manifest", dir / "set1.manifest", "-C", dir.Path(), dir / "again.paq"});
    ASSERT_EQ(pack.status, 0) << pack.err.str();
    EXPECT_EQ(ReadFileBytes(dir / "again.paq"), original);
}

// Members passed over by a pattern are kept in the manifest: the round trip still holds.
TEST(UnpackCommandLine, ManifestWithPatterns) {
    TempDir dir;
    // The two .txt members stand on either side of b.dat, so the manifest has to keep both their
    // contents and their places among the unpacked ones.
    const Bytes original =
        PaqWriter().Add("a.txt", "A").Add("b.dat", PatternBytes(500)).Add("c.txt", "C").Add("d.jaz", JazMember("D")).bytes();
    WriteFileBytes(dir / "set.paq", original);
    std::filesystem::create_directories(dir / "tree");
    const CliRun unpack = UnpackCli({"-q", "-x", "*.txt", "--manifest", dir / "m", "-C", dir / "tree", dir / "set.paq"});
    ASSERT_EQ(unpack.status, 0) << unpack.err.str();
    // A .jaz member is unpacked as its picture, with .jpg added to the name; the pack turns it
    // back into d.jaz.
    EXPECT_EQ(ListTree(dir / "tree"), (std::vector<std::string>{"b.dat", "d.jaz.jpg"}));
    const CliRun pack = PackCli({"-q", "--manifest", dir / "m", "-C", dir / "tree", dir / "again.paq"});
    ASSERT_EQ(pack.status, 0) << pack.err.str();
    // a.txt and c.txt are not in the tree, and the pack gets no --from, so their contents can come
    // only from the manifest.
    EXPECT_EQ(ReadFileBytes(dir / "again.paq"), original);
    // A member left out takes nothing else with it: the members passed over before it stay.
    std::filesystem::remove(dir / "tree/b.dat");
    // This writes over the again.paq of the first pack. With b.dat gone from the tree, the pack
    // still succeeds and leaves that member out.
    ASSERT_EQ(PackCli({"-q", "--manifest", dir / "m", "-C", dir / "tree", dir / "again.paq"}).status, 0);
    EXPECT_EQ(ReadFileBytes(dir / "again.paq"),
              PaqWriter().Add("a.txt", "A").Add("c.txt", "C").Add("d.jaz", JazMember("D")).bytes());
}

TEST(UnpackCommandLine, ManifestTakesOneArchiveAndOnlyASuccessfulRun) {
    TempDir dir;
    PaqWriter().Add("a.txt", "A").Save(dir / "a.paq");
    // "damaged" is no jaz stream, so unpacking b.paq fails at its second member, after b.txt has
    // been written.
    PaqWriter().Add("b.txt", "B").Add("c.jaz", "damaged").Save(dir / "b.paq");
    // Each set pairs --manifest with something other than unpacking a single archive: two
    // archives, --test, or -O.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--manifest", dir / "m", dir / "a.paq", dir / "b.paq"},
          std::vector<std::string>{"--manifest", dir / "m", "--test", dir / "a.paq"},
          std::vector<std::string>{"--manifest", dir / "m", "-O", dir / "a.paq"}}) {
        const CliRun r = UnpackCli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.str().find("option '--manifest' takes one archive to unpack"), std::string::npos) << r.err.str();
    }
    const CliRun failed = UnpackCli({"-q", "--manifest", dir / "m", dir / "b.paq"});
    EXPECT_EQ(failed.status, 1);
    // The listing covers all four runs. There is no a.txt, so the refused command lines unpacked
    // nothing; there is no m, so the failed run left no manifest; b.txt stays, because it was
    // unpacked before the damaged member.
    EXPECT_EQ(ListTree(dir.Path()), (std::vector<std::string>{"a.paq", "b.paq", "b.txt"}));
}

// A manifest that cannot be written fails the run, and the error line names it with the
// system's reason; nothing is left beside the archive.
TEST(UnpackCommandLine, ManifestThatCannotBeWrittenIsNamed) {
    TempDir dir;
    PaqWriter().Add("a.txt", "A").Save(dir / "a.paq");
    // The parent folders do not exist and are not made for the manifest, so creating it must fail.
    const std::string manifest = dir / "no/such/m";
    const CliRun r = UnpackCli({"-q", "--manifest", manifest, dir / "a.paq"});
    EXPECT_EQ(r.status, 1);
    const std::string line = "ravmoor-unpack: " + (dir / "a.paq") + ": Cannot create the manifest " + manifest + ": ";
    EXPECT_EQ(r.err.str().rfind(line, 0), 0u) << r.err.str();
    // The reason's wording depends on the system, so only its presence is checked: one byte beyond
    // the prefix is the newline, and anything more is the reason.
    EXPECT_GT(r.err.str().size(), line.size() + 1) << "no reason: " << r.err.str();
    // The member itself has been unpacked, although the manifest makes the whole run fail.
    EXPECT_EQ(ListTree(dir.Path()), (std::vector<std::string>{"a.paq", "a.txt"}));
}

// Short options combine as in every tool, "--" ends the options, and --exclude takes the
// patterns of ravmoor-unpack -x.
TEST(PackCommandLine, OptionForms) {
    TempDir dir;
    std::filesystem::create_directories(dir / "tree/maps");
    WriteFileBytes(dir / "tree/maps/town.txt", "town");
    WriteFileBytes(dir / "tree/maps/town.txt~", "old town");
    WriteFileBytes(dir / "tree/NOTES.txt", "notes");
    // All five cases must give this one archive. Folders are joined with a backslash in stored
    // names, whatever the disk uses, and a pack without a manifest starts the archive with these
    // four bytes.
    const Bytes town = PaqWriter(Bytes("PAQ\x01", 4)).Add("maps\\town.txt", "town").bytes();
    // The backup and the notes must stay out in every case. Patterns ignore case, so notes.TXT
    // matches NOTES.txt, and "*~" reaches files inside maps. In "-q9C" plus the folder, q and 9
    // take no value and C takes the rest of the argument. The "-d.paq" case needs no pattern for
    // the notes: its operand "maps" limits the pack to that folder.
    const struct {
        std::vector<std::string> args;
        std::string archive;
    } cases[] = {
        {{"-qx", "*~", "-x", "notes.TXT", "-C", dir / "tree", dir / "a.paq"}, "a.paq"},
        {{"-qC", dir / "tree", "--exclude=*~", "--exclude", "notes.txt", dir / "b.paq"}, "b.paq"},
        {{"-q9C" + (dir / "tree"), "-x*~", "-xnotes*", dir / "c.paq"}, "c.paq"},
        {{"-q", "--directory=" + (dir / "tree"), "-x", "*~", "--", dir / "-d.paq", "maps"}, "-d.paq"},
        {{dir / "e.paq", "-x*~", "--directory", dir / "tree", "-qx", "notes.txt"}, "e.paq"},
    };
    for (const auto& c : cases) {
        const CliRun r = PackCli(c.args);
        EXPECT_EQ(r.status, 0) << c.archive << ": " << r.err.str();
        EXPECT_EQ(r.out.str(), "") << c.archive;
        EXPECT_EQ(ReadFileBytes(dir / c.archive), town) << c.archive;
    }
    // A missing value is refused in the same words whether the option stands last or, as in
    // "--from=", is given an empty one. The entry for the bad pattern has no newline, because the
    // message may go on after it.
    const struct {
        std::vector<std::string> args;
        const char* err;
    } usage[] = {
        {{"-qz", "x.paq"}, "ravmoor-pack: unknown option '-z'\n"},
        {{"x.paq", "-qC"}, "ravmoor-pack: option '-C' needs a folder\n"},
        {{"x.paq", "-x"}, "ravmoor-pack: option '-x' needs a pattern\n"},
        {{"-x", "[a", "x.paq"}, "ravmoor-pack: bad pattern '[a'"},
        {{"x.paq", "--from"}, "ravmoor-pack: option '--from' needs an archive\n"},
        {{"--from=", "x.paq"}, "ravmoor-pack: option '--from' needs an archive\n"},
        {{"--dir", dir / "tree", "x.paq"}, "ravmoor-pack: unknown option '--dir'\n"},  // no shortened long options
        {{"x.paq", "--dry"}, "ravmoor-pack: unknown option '--dry'\n"},
        {{"--quiet=1", "x.paq"}, "ravmoor-pack: unknown option '--quiet=1'\n"},
    };
    for (const auto& u : usage) {
        const CliRun r = PackCli(u.args);
        EXPECT_EQ(r.status, 2) << u.err;
        EXPECT_EQ(r.err.str().rfind(u.err, 0), 0u) << r.err.str();
    }
}

// --dry-run (-n) prints the pack's lines and writes nothing; an existing archive stays.
TEST(PackCommandLine, DryRunPrintsThePlanAndWritesNothing) {
    TempDir dir;
    std::filesystem::create_directories(dir / "tree/maps");
    WriteFileBytes(dir / "tree/maps/town.txt", "town");
    WriteFileBytes(dir / "old.paq", "OLD");
    for (const char* option : {"--dry-run", "-n"}) {
        SCOPED_TRACE(option);
        // One archive does not exist yet and the other does, so the checks after this loop cover
        // both creating a file and overwriting one.
        for (const char* archive : {"new.paq", "old.paq"}) {
            const CliRun r = PackCli({option, "-C", dir / "tree", dir / archive});
            EXPECT_EQ(r.status, 0) << r.err.str();
            // The lines are those of a real pack, "Creating" and "Done!" included; only the last
            // one tells that this was a dry run.
            EXPECT_EQ(r.out.str(), "Creating paq file: " + std::string(archive) + "\nPacking from: " +
                                       IncludeTrailingPathDelimiter(ExpandFileName(dir / "tree")) +
                                       "\nPacking: maps\\town.txt\nDone! 1 files packed\n0 jaz files packed\n"
                                       "Dry run: nothing was written\n");
        }
        EXPECT_FALSE(FileExists(dir / "new.paq"));
        EXPECT_EQ(ReadFileBytes(dir / "old.paq"), "OLD");
    }
}

// --from takes a file that kept its size and time as unchanged without reading it;
// --checksum reads it and finds the change.
TEST(PackCommandLine, ChecksumReadsFilesThatKeptTheirSizeAndTime) {
    TempDir dir;
    const Bytes original = PaqWriter().Add("a.txt", "abc").Add("p.jaz", JazMember(PatternBytes(900))).bytes();
    WriteFileBytes(dir / "set.paq", original);
    std::filesystem::create_directories(dir / "tree");
    ASSERT_EQ(UnpackCli({"-q", "--manifest", dir / "m", "-C", dir / "tree", dir / "set.paq"}).status, 0);
    TFileStamp unpacked;
    ASSERT_TRUE(GetFileStamp(dir / "tree/a.txt", unpacked));
    // "ABC" is as long as "abc", and the next line puts the old time back, so the file differs
    // from the manifest's record in its content alone.
    WriteFileBytes(dir / "tree/a.txt", "ABC");
    SetModifiedTime(dir / "tree/a.txt", unpacked.modified);

    const CliRun taken = PackCli({"--from", dir / "set.paq", "--manifest", dir / "m", "-C", dir / "tree", dir / "a.paq"});
    EXPECT_EQ(taken.status, 0) << taken.err.str();
    EXPECT_NE(taken.out.str().find("\nUnchanged: a.txt\n"), std::string::npos) << taken.out.str();
    // The archive still holds "abc" although the disk says "ABC", which proves that the file was
    // not read.
    EXPECT_EQ(ReadFileBytes(dir / "a.paq"), original);

    // The same command with --checksum added must now store the bytes on disk; p.jaz was not
    // touched and comes out as before.
    const CliRun read = PackCli({"-q", "--checksum", "--from", dir / "set.paq", "--manifest", dir / "m", "-C",
                                 dir / "tree", dir / "b.paq"});
    EXPECT_EQ(read.status, 0) << read.err.str();
    EXPECT_EQ(ReadFileBytes(dir / "b.paq"),
              PaqWriter().Add("a.txt", "ABC").Add("p.jaz", JazMember(PatternBytes(900))).bytes());
    EXPECT_NE(PackCli({"--help"}).out.str().find("--checksum"), std::string::npos);
}

// Errors read "ravmoor-pack: ARCHIVE: FILE: MESSAGE"; every name that cannot be stored gets
// its line, then one says nothing was written.
TEST(PackCommandLine, ErrorLines) {
    TempDir dir;
    WriteFileBytes(dir / "plain.jaz", "x");
    WriteFileBytes(dir / "empty.jaz.jpg", "");
    WriteFileBytes(dir / "fine.txt", "fine");
    // fine.txt could be packed, but a single refused name stops the whole archive. Both refusals
    // are reported in one run, so the user need not mend them one at a time.
    const CliRun r = PackCli({"-q", "-C", dir.Path(), "out.paq"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.str(),
              "ravmoor-pack: out.paq: empty.jaz.jpg: cannot be packed: the picture is empty, and an image member "
              "without a picture cannot be unpacked\n"
              "ravmoor-pack: out.paq: plain.jaz: cannot be packed: a member of that name is read as a .jaz image; "
              "name the picture plain.jaz.jpg\n"
              "ravmoor-pack: out.paq: 2 files cannot be packed; nothing was written\n");
    EXPECT_FALSE(FileExists(dir / "out.paq"));

    // A manifest fault names the manifest and the line.
    const Bytes original = PaqWriter().Add("a.txt", "A").bytes();
    WriteFileBytes(dir / "set.paq", original);
    std::filesystem::create_directories(dir / "tree");
    ASSERT_EQ(UnpackCli({"-q", "--manifest", dir / "m", "-C", dir / "tree", dir / "set.paq"}).status, 0);
    // The name made to leave the folder, the archive's size and the checksum kept in step.
    Bytes text = ReadFileBytes(dir / "m");
    // The new name is 4 bytes in place of 5, so the archive it describes is one byte shorter; the
    // size below is lowered by 1 to match.
    text.replace(text.find("a.txt"), 5, "..\\a");
    // The checksum covers all the text before the "end crc=" line. That line has to go first and
    // be made again after the last edit, or the manifest would have a second fault besides the
    // name.
    text.erase(text.rfind("end crc="));
    // 13 is the length of "archive size=", so at points to the first digit; the number runs to the
    // next space.
    const size_t at = text.find("archive size=") + 13;
    const size_t sizeEnd = text.find(' ', at);
    text.replace(at, sizeEnd - at, std::to_string(std::stoul(text.substr(at, sizeEnd - at)) - 1));
    char end[32];
    std::snprintf(end, sizeof end, "end crc=%08lx\n",
                  crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    WriteFileBytes(dir / "m", text + end);
    const CliRun bad = PackCli({"-q", "--manifest", dir / "m", "-C", dir / "tree", "again.paq"});
    EXPECT_EQ(bad.status, 1);
    // The manifest takes the place of the file in the error line. The backslash counts as a folder
    // separator on every platform, so "..\a" is seen to climb out of the folder.
    EXPECT_EQ(bad.err.str(), "ravmoor-pack: again.paq: " + (dir / "m") +
                                 ": line 4: member \"..\\a\": its name leads outside the folder\n");
}

// A warning reads "ravmoor-pack: ARCHIVE: MEMBER: warning: MESSAGE" and the pack goes on.
TEST(PackCommandLine, WarningLine) {
    TempDir dir;
    WriteFileBytes(dir / "set.paq", PaqWriter().Add("p.jaz", JazMember(PatternBytes(5000), 9)).bytes());
    std::filesystem::create_directories(dir / "tree");
    ASSERT_EQ(UnpackCli({"-q", "--manifest", dir / "m", "-C", dir / "tree", dir / "set.paq"}).status, 0);
    Bytes text = ReadFileBytes(dir / "m");
    // Without this check a manifest worded differently would make the replace below throw
    // out_of_range, instead of failing here with the text shown.
    ASSERT_NE(text.find("deflate=9,"), Bytes::npos) << text;
    // Both strings are 10 bytes long and the described archive keeps its size, so only the
    // checksum has to be made again. The settings now name level 1 for a stream made with level 9.
    text.replace(text.find("deflate=9,"), 10, "deflate=1,");
    text.erase(text.rfind("end crc="));
    char end[32];
    std::snprintf(end, sizeof end, "end crc=%08lx\n",
                  crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    WriteFileBytes(dir / "m", text + end);
    const CliRun r = PackCli({"-q", "--manifest", dir / "m", "-C", dir / "tree", dir / "again.paq"});
    // A warning does not change the exit status, and -q does not silence it.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.str(), "ravmoor-pack: " + (dir / "again.paq") +
                               ": p.jaz: warning: the deflate settings on line 4 of the manifest do not remake its "
                               "stream; the picture is stored in a stream of their own making\n");
    // A folder of its own for the result. The remade stream may differ from the original's, but
    // the picture inside must be the same 5000 bytes.
    TempDir out;
    EXPECT_EQ(UnpackCli({"-q", "-C", out.Path(), dir / "again.paq"}).status, 0);
    EXPECT_EQ(ReadFileBytes(out / "p.jaz.jpg"), PatternBytes(5000));
}

// Lines that standard output does not take fail the pack, though the archive is written: a
// dry run's lines are all it gives.
TEST(PackCommandLine, LostOutputIsAFailure) {
    TempDir dir;
    std::filesystem::create_directories(dir / "tree");
    WriteFileBytes(dir / "tree/a.txt", "A");
    for (const char* option : {"-n", "-9"}) {
        // Neither round passes -q, since there must be lines to lose. "-n" stands for the dry run
        // and "-9" for a pack that really writes.
        FullOutputRun run("ravmoor-pack", RunPackCommandLine, 10, {option, "-C", dir / "tree", dir / "new.paq"});
        EXPECT_EQ(run.status, 1) << option;
        EXPECT_EQ(run.err.str(), "ravmoor-pack: Stream write error (standard output): No space left on device\n")
            << option;
    }
    // Only the "-9" round can have written this file. It is complete, although that run ended with
    // status 1.
    EXPECT_EQ(ReadFileBytes(dir / "new.paq"), PaqWriter().Add("a.txt", "A").bytes());
}

#ifndef _WIN32
// Files whose names hold control characters (possible on POSIX) are packed under their exact
// names, and the lines for people show those names escaped, refusals included.
TEST(PackCommandLine, NamesWithControlCharactersAreShownEscaped) {
    TempDir dir;
    std::filesystem::create_directories(dir / "tree");
    // Printed raw, this name would put a false "Done!" line into the output; the next one would
    // switch a terminal to red.
    WriteFileBytes(dir / "tree/a\nDone! 0 files packed", "1");
    WriteFileBytes(dir / "tree/\x1b[31mred", "2");
    WriteFileBytes(dir / "tree/osc\xc2\x9d", "3");  // U+009D, a Windows-1252 byte of its own
    WriteFileBytes(dir / "tree/plain.txt", "4");
    const CliRun r = PackCli({"-C", dir / "tree", dir / "out.paq"});
    EXPECT_EQ(r.status, 0) << r.err.str();
    const std::string out = r.out.str();
    // Drops the lines before the first "Packing: " line; the + 1 steps over the newline that the
    // search matched. If nothing matched, npos + 1 wraps to 0 and the whole output is compared,
    // which fails with everything shown. The files come in byte order, so the escape character
    // (0x1b) sorts before "a".
    EXPECT_EQ(out.substr(out.find("\nPacking: ") + 1),
              "Packing: $'\\033[31mred'\nPacking: $'a\\nDone! 0 files packed'\nPacking: $'osc\\u009D'\n"
              "Packing: plain.txt\nDone! 4 files packed\n0 jaz files packed\n");
    // Escaping is for display only: the archive holds the raw newline and escape bytes. The two
    // UTF-8 bytes c2 9d on disk become the single byte 9d in the stored name.
    EXPECT_EQ(ReadFileBytes(dir / "out.paq"), PaqWriter()
                                                  .Add("\x1b[31mred", "2")
                                                  .Add("a\nDone! 0 files packed", "1")
                                                  .Add("osc\x9d", "3")
                                                  .Add("plain.txt", "4")
                                                  .bytes());

    // The four good files are still in the tree, yet this one name is enough to refuse the pack.
    WriteFileBytes(dir / "tree/bad\n.jaz", "not a picture's file name");
    const CliRun refused = PackCli({"-q", "-C", dir / "tree", "new\n.paq"});
    EXPECT_EQ(refused.status, 1);
    // Archive and file names are quoted separately. In the suggested name, .jpg follows the
    // closing quote, and a shell that knows the $'...' form joins the two into one word.
    EXPECT_EQ(refused.err.str(), "ravmoor-pack: $'new\\n.paq': $'bad\\n.jaz': cannot be packed: a member of that name "
                                 "is read as a .jaz image; name the picture $'bad\\n.jaz'.jpg\n");
}
#endif

}  // namespace
