// Changing an archive in place (ravmoor-pack --update, --delete, --rename): what changes, that
// every other member's entry is its original bytes, that the manifest still rebuilds the
// changed archive, and that refusals and failures leave every file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>

#include "cli/CommandLine.h"
#include "cli/PackCommandLine.h"
#include "pack/Editing.h"
#include "paq/EntryWalk.h"
#include "platform/Errors.h"
#include "platform/Streams.h"
#include "support/TestSupport.h"

namespace {

struct CliRun {
    std::ostringstream out, err;
    int status = -1;
    CliRun(int (*program)(const std::vector<std::string>&, TConsole&), const std::vector<std::string>& args) {
        TConsole console{out, err, false, nullptr};
        status = program(args, console);
    }
};
CliRun PackCli(const std::vector<std::string>& args) { return CliRun(RunPackCommandLine, args); }
CliRun UnpackCli(const std::vector<std::string>& args) { return CliRun(RunCommandLine, args); }

// An archive's entries: each with the bytes of its gap and whole entry, and of its data.
struct Entry {
    std::string name;
    Bytes whole;  // gap, header and data
    Bytes data;
};

std::vector<Entry> Entries(const std::string& path) {
    const Bytes bytes = ReadFileBytes(path);
    TFileStream in(path, TFileMode::fmOpenRead);
    TEntryWalk walk(in);
    std::vector<Entry> entries;
    int64_t end = std::min<int64_t>(4, int64_t(bytes.size()));
    TPaqEntry e;
    while (walk.Next(e)) {
        entries.push_back({e.name, bytes.substr(size_t(end), size_t(e.DataEnd() - end)),
                           bytes.substr(size_t(e.dataStart), e.length)});
        end = e.DataEnd();
    }
    return entries;
}

std::vector<std::string> Names(const std::vector<Entry>& entries) {
    std::vector<std::string> names;
    for (const Entry& e : entries) names.push_back(e.name);
    return names;
}

const Entry* Find(const std::vector<Entry>& entries, const std::string& name) {
    for (const Entry& e : entries) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

bool AnyTemporary(const std::string& root) {
    for (const auto& f : std::filesystem::recursive_directory_iterator(root)) {
        if (f.path().extension() == ".tmp") return true;
    }
    return false;
}

const std::vector<std::string> kOriginalNames = {"readme.txt", "maps\\town.txt", "maps\\forest.txt", "gfx\\title.jaz",
                                                  "gfx\\icon.jaz"};

// An archive with a preamble of its own, a gap (a header window a reader passes over) and
// bytes after its last entry, unpacked with a manifest into tree.
struct Unpacked {
    TempDir dir;
    std::string archive = dir / "set.paq", manifest = dir / "set.manifest", tree = dir / "tree";
    Bytes original, originalManifest;

    Unpacked() {
        original = PaqWriter(Bytes("\x09\x08\x07\x06", 4))
                       .Add("readme.txt", "Read me first")
                       .Raw(Bytes(32, 'g'))
                       .Add("maps\\town.txt", "A town")
                       .Add("maps\\forest.txt", PatternBytes(3000))
                       .Add("gfx\\title.jaz", JazMember(PatternBytes(5000), 9))
                       .Add("gfx\\icon.jaz", JazMember(PatternBytes(700, 2), 1))
                       .Raw("\x01\x02")
                       .bytes();
        WriteFileBytes(archive, original);
        std::filesystem::create_directories(tree);
        const CliRun unpack = UnpackCli({"-q", "--manifest", manifest, "-C", tree, archive});
        EXPECT_EQ(unpack.status, 0) << unpack.err.str();
        originalManifest = ReadFileBytes(manifest);
    }

    CliRun Edit(const std::vector<std::string>& modeAndOperands) {
        std::vector<std::string> args = {"--manifest", manifest, "-C", tree};
        args.insert(args.end(), modeAndOperands.begin(), modeAndOperands.end());
        return PackCli(args);
    }

    // The archive, the manifest and the folder are as they were, and no temporary file is left.
    void ExpectUntouched(const std::string& what) const {
        EXPECT_EQ(ReadFileBytes(archive), original) << what;
        EXPECT_EQ(ReadFileBytes(manifest), originalManifest) << what;
        EXPECT_FALSE(AnyTemporary(dir.Path())) << what;
    }
};

// The status lines between the first ones and the totals: one for each member touched.
std::vector<std::string> MemberLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        for (const char* prefix : {"Added: ", "Replaced: ", "Deleted: ", "Renamed: "}) {
            if (line.rfind(prefix, 0) == 0) lines.push_back(line);
        }
    }
    return lines;
}

struct EditCase {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> files;  // written under the tree first
    std::vector<std::string> args;                     // the mode, then ARCHIVE as "@", then its operands
    std::vector<std::string> lines;                    // the members' status lines
    std::vector<std::string> members;                  // the changed archive's members, in order
    std::map<std::string, std::string> renamedFrom;    // a renamed member's original name
};

std::vector<std::string> Without(std::vector<std::string> names, const std::vector<std::string>& gone) {
    for (const std::string& g : gone) names.erase(std::find(names.begin(), names.end(), g));
    return names;
}

std::vector<std::string> With(std::vector<std::string> names, const std::vector<std::string>& more) {
    names.insert(names.end(), more.begin(), more.end());
    return names;
}

const std::vector<EditCase> kEditCases = {
    {"a new file goes at the end",
     {{"docs/new.txt", "new"}},
     {"--update", "@", "docs/new.txt"},
     {"Added: docs\\new.txt"},
     With(kOriginalNames, {"docs\\new.txt"}),
     {}},
    {"a plain member and a picture replaced in their places, a new picture added",
     {{"maps/town.txt", "A bigger town"}, {"gfx/title.jaz.jpg", PatternBytes(4000, 7)}, {"gfx/new.jaz.jpg", PatternBytes(90, 3)}},
     {"-u", "-9", "@", "maps/town.txt", "gfx/title.jaz.jpg", "gfx/new.jaz.jpg"},
     {"Replaced: maps\\town.txt", "Replaced: gfx\\title.jaz", "Added: gfx\\new.jaz"},
     With(kOriginalNames, {"gfx\\new.jaz"}),
     {}},
    {"a folder updated: its changed and new files",
     {{"maps/forest.txt", "Trees"}, {"maps/cave/deep.txt", "Dark"}},
     {"-u", "@", "maps"},
     {"Replaced: maps\\town.txt", "Replaced: maps\\forest.txt", "Added: maps\\cave\\deep.txt"},
     With(kOriginalNames, {"maps\\cave\\deep.txt"}),
     {}},
    {"delete by name",
     {},
     {"--delete", "@", "maps/forest.txt"},
     {"Deleted: maps\\forest.txt"},
     Without(kOriginalNames, {"maps\\forest.txt"}),
     {}},
    {"delete by patterns: every picture, a folder",
     {},
     {"-d", "@", "*.JAZ", "maps"},
     {"Deleted: maps\\town.txt", "Deleted: maps\\forest.txt", "Deleted: gfx\\title.jaz", "Deleted: gfx\\icon.jaz"},
     {"readme.txt"},
     {}},
    {"delete the member after the gap: the gap goes with it",
     {},
     {"-d", "@", "town.txt"},
     {"Deleted: maps\\town.txt"},
     Without(kOriginalNames, {"maps\\town.txt"}),
     {}},
    {"rename a member into a new folder",
     {},
     {"--rename", "@", "readme.txt", "docs/README.txt"},
     {"Renamed: readme.txt -> docs\\README.txt"},
     {"docs\\README.txt", "maps\\town.txt", "maps\\forest.txt", "gfx\\title.jaz", "gfx\\icon.jaz"},
     {{"docs\\README.txt", "readme.txt"}}},
    {"rename a folder, and two members in one run",
     {},
     {"--rename", "@", "gfx", "art/gfx", "maps/town.txt", "maps/city.txt"},
     {"Renamed: maps\\town.txt -> maps\\city.txt", "Renamed: gfx\\title.jaz -> art\\gfx\\title.jaz",
      "Renamed: gfx\\icon.jaz -> art\\gfx\\icon.jaz"},
     {"readme.txt", "maps\\city.txt", "maps\\forest.txt", "art\\gfx\\title.jaz", "art\\gfx\\icon.jaz"},
     {{"maps\\city.txt", "maps\\town.txt"}, {"art\\gfx\\title.jaz", "gfx\\title.jaz"}, {"art\\gfx\\icon.jaz", "gfx\\icon.jaz"}}},
    {"renames that swap two names through a third",
     {},
     {"--rename", "@", "maps/town.txt", "t", "maps/forest.txt", "maps/town.txt", "t", "maps/forest.txt"},
     {"Renamed: maps\\town.txt -> maps\\forest.txt", "Renamed: maps\\forest.txt -> maps\\town.txt"},
     {"readme.txt", "maps\\forest.txt", "maps\\town.txt", "gfx\\title.jaz", "gfx\\icon.jaz"},
     {{"maps\\forest.txt", "maps\\town.txt"}, {"maps\\town.txt", "maps\\forest.txt"}}},
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.what; }

class Edit : public ::testing::TestWithParam<EditCase> {};

TEST_P(Edit, ChangesWhatItNamesAndCopiesEveryOtherEntry) {
    const EditCase& c = GetParam();
    Unpacked u;
    for (const auto& [path, bytes] : c.files) {
        std::filesystem::create_directories(std::filesystem::path(u.tree + "/" + path).parent_path());
        WriteFileBytes(u.tree + "/" + path, bytes);
    }
    std::vector<std::string> args = c.args;
    std::replace(args.begin(), args.end(), std::string("@"), u.archive);
    const CliRun run = u.Edit(args);
    ASSERT_EQ(run.status, 0) << run.err.str();
    EXPECT_EQ(run.err.str(), "");
    EXPECT_EQ(MemberLines(run.out.str()), c.lines) << run.out.str();
    EXPECT_EQ(run.out.str().rfind("Editing paq file: set.paq\n", 0), 0u) << run.out.str();
    EXPECT_FALSE(AnyTemporary(u.dir.Path()));

    // Every member not replaced or added is its original entry, byte for byte; a renamed one
    // its original data.
    const std::vector<Entry> after = Entries(u.archive);
    EXPECT_EQ(Names(after), c.members);
    WriteFileBytes(u.dir / "original.paq", u.original);
    const std::vector<Entry> original = Entries(u.dir / "original.paq");
    for (const Entry& e : after) {
        const bool changed = std::any_of(c.lines.begin(), c.lines.end(), [&](const std::string& l) {
            return l == "Replaced: " + e.name || l == "Added: " + e.name;
        });
        if (changed) continue;
        const auto renamed = c.renamedFrom.find(e.name);
        if (renamed != c.renamedFrom.end()) {
            const Entry* o = Find(original, renamed->second);
            ASSERT_TRUE(o) << e.name;
            EXPECT_EQ(e.data, o->data) << e.name;
        } else {
            const Entry* o = Find(original, e.name);
            ASSERT_TRUE(o) << e.name;
            EXPECT_EQ(e.whole, o->whole) << e.name;
        }
    }
    EXPECT_EQ(ReadFileBytes(u.archive).substr(0, 4), Bytes("\x09\x08\x07\x06", 4));
    EXPECT_EQ(ReadFileBytes(u.archive).substr(ReadFileBytes(u.archive).size() - 2), "\x01\x02");

    // What was added or replaced unpacks to its file.
    std::filesystem::create_directories(u.dir / "back");
    const CliRun back = UnpackCli({"-q", "-C", u.dir / "back", u.archive});
    ASSERT_EQ(back.status, 0) << back.err.str();
    for (const auto& [path, bytes] : c.files) EXPECT_EQ(ReadFileBytes(u.dir / "back/" + path), bytes) << path;

    // The rewritten manifest rebuilds the changed archive from its files, byte for byte, with
    // the archive at hand and without.
    const Bytes changed = ReadFileBytes(u.archive);
    for (const bool from : {true, false}) {
        std::vector<std::string> pack = {"-q", "--manifest", u.manifest, "-C", u.dir / "back", u.dir / "again.paq"};
        if (from) pack.insert(pack.begin(), {"--from", u.archive});
        const CliRun again = PackCli(pack);
        ASSERT_EQ(again.status, 0) << again.err.str();
        EXPECT_EQ(ReadFileBytes(u.dir / "again.paq"), changed) << "--from: " << from;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Edit, ::testing::ValuesIn(kEditCases));

TEST(EditCommandLine, RefusalsLeaveEverythingAsItWas) {
    const struct {
        std::vector<std::pair<std::string, Bytes>> files;
        std::vector<std::string> args;  // "@": the archive
        int status;
        const char* err;  // a part of the error output
    } cases[] = {
        {{}, {"-d", "@", "maps/forest.txt", "nothing*", "no.txt"},
         1, "No member matches \"nothing*\", \"no.txt\": nothing was deleted"},
        {{}, {"--rename", "@", "gfx/title.jaz", "gfx/title.jpg"}, 1, "gfx\\title.jaz: cannot be renamed to \"gfx\\title.jpg\": it is a .jaz picture"},
        {{}, {"--rename", "@", "readme.txt", "readme.jaz"}, 1, "readme.txt: cannot be renamed to \"readme.jaz\": it is a plain member"},
        {{}, {"--rename", "@", "gfx", "pictures"}, 0, ""},  // a folder of pictures stays pictures: allowed
        {{}, {"--rename", "@", "readme.txt", "abcdefghijklmnopqrstuvwxyz123456.txt"}, 1, "is 36 bytes long; paq archives hold at most 31"},
        {{}, {"--rename", "@", "readme.txt", "../readme.txt"}, 1, "a \"..\" element cannot be stored"},
        {{}, {"--rename", "@", "maps/town.txt", "readme.txt"}, 1, "a member of that name is in the archive"},
        {{}, {"--rename", "@", "nothing", "else"}, 1, "nothing: cannot be renamed: no member or folder has that name"},
        {{}, {"--rename", "@", "readme.txt", "a", "b"}, 2, "'--rename' needs pairs of names"},
        {{}, {"-d", "@"}, 2, "'-d' needs a NAME to delete"},
        {{}, {"-d", "-u", "@", "x"}, 2, "options '-d' and '-u' cannot be combined"},
        {{}, {"-o", "x.paq", "@"}, 2, "option '-o' needs '--update', '--delete' or '--rename'"},
        {{}, {"-d", "-x", "*.txt", "@", "readme.txt"}, 2, "option '-x' cannot be used with '-d'"},
        {{{"abcdefghijklmnopqrstuvwxyz123456.txt", "x"}}, {"-u", "@", "abcdefghijklmnopqrstuvwxyz123456.txt"}, 1,
         "abcdefghijklmnopqrstuvwxyz123456.txt: cannot be packed: its stored name"},
        {{{"plain.jaz", "x"}}, {"-u", "@", "plain.jaz"}, 1, "plain.jaz: cannot be packed: a member of that name is read as a .jaz image"},
        {{}, {"-u", "@", "missing.txt"}, 1, "No such file or folder: missing.txt"},
    };
    for (const auto& c : cases) {
        Unpacked u;
        for (const auto& [path, bytes] : c.files) WriteFileBytes(u.tree + "/" + path, bytes);
        std::vector<std::string> args = c.args;
        std::replace(args.begin(), args.end(), std::string("@"), u.archive);
        const CliRun r = u.Edit(args);
        EXPECT_EQ(r.status, c.status) << args[1] << " " << r.err.str();
        EXPECT_NE(r.err.str().find(c.err), std::string::npos) << r.err.str();
        if (c.status != 0) u.ExpectUntouched(r.err.str());
    }
}

// The changed archive can go elsewhere, never over a file the edit reads; a dry run writes
// nothing at all.
TEST(EditCommandLine, OutputElsewhereAndDryRun) {
    Unpacked u;
    WriteFileBytes(u.tree + "/new.txt", "new");
    const CliRun dry = u.Edit({"-n", "-u", u.archive, "new.txt"});
    ASSERT_EQ(dry.status, 0) << dry.err.str();
    EXPECT_EQ(MemberLines(dry.out.str()), std::vector<std::string>{"Added: new.txt"});
    EXPECT_NE(dry.out.str().find("Done! 6 members: 1 added, 0 replaced, 0 deleted, 0 renamed, 5 unchanged\n"
                                 "Dry run: nothing was written\n"),
              std::string::npos)
        << dry.out.str();
    u.ExpectUntouched("dry run");

    const struct {
        std::string output;
        const char* err;
    } refused[] = {
        {u.tree + "/new.txt", "it is the file \"new.txt\", which this edit reads"},
        {u.dir / "tree/../set.paq", "it is the archive being edited"},
        {u.manifest, "it is the manifest"},
    };
    for (const auto& r : refused) {
        const Bytes before = ReadFileBytes(u.tree + "/new.txt");
        const CliRun run = u.Edit({"-u", "-o", r.output, u.archive, "new.txt"});
        EXPECT_EQ(run.status, 1) << r.output;
        EXPECT_NE(run.err.str().find(r.err), std::string::npos) << run.err.str();
        EXPECT_EQ(ReadFileBytes(u.tree + "/new.txt"), before);
        u.ExpectUntouched(r.output);
    }

    // With the manifest, to another file: the manifest describes the archive that stays, and
    // stays with it.
    const CliRun withManifest = u.Edit({"-u", "-o", u.dir / "copy.paq", u.archive, "new.txt"});
    EXPECT_EQ(withManifest.status, 1);
    EXPECT_NE(withManifest.err.str().find("Cannot rewrite the manifest"), std::string::npos) << withManifest.err.str();
    EXPECT_FALSE(FileExists(u.dir / "copy.paq"));
    u.ExpectUntouched("manifest with -o");

    // Without a manifest, to another file: the archive stays as it was.
    const CliRun elsewhere = PackCli({"-q", "-d", "-o", u.dir / "out.paq", u.archive, "readme.txt"});
    ASSERT_EQ(elsewhere.status, 0) << elsewhere.err.str();
    EXPECT_EQ(ReadFileBytes(u.archive), u.original);
    EXPECT_EQ(Names(Entries(u.dir / "out.paq")), Without(kOriginalNames, {"readme.txt"}));
}

// An edit changes an archive that exists: none is made.
TEST(EditCommandLine, MissingArchiveIsNotMade) {
    TempDir dir;
    const CliRun r = PackCli({"--rename", dir / "none.paq", "a", "b"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.str(), "ravmoor-pack: " + (dir / "none.paq") +
                               ": No such archive: an edit changes an archive that exists, and a pack makes a new one\n");
    EXPECT_TRUE(ListTree(dir.Path()).empty());
}

// A manifest of another archive is refused before anything is written.
TEST(EditCommandLine, ManifestOfAnotherArchiveIsRefused) {
    Unpacked u;
    PaqWriter().Add("readme.txt", "Read me first").Save(u.dir / "other.paq");
    const Bytes other = ReadFileBytes(u.dir / "other.paq");
    const CliRun r = u.Edit({"-d", u.dir / "other.paq", "readme.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.str().find("does not describe the archive"), std::string::npos) << r.err.str();
    EXPECT_EQ(ReadFileBytes(u.dir / "other.paq"), other);
    u.ExpectUntouched("another archive");
}

// Edits of different kinds in one list, as a caller with pending changes makes them: each
// applies to what the ones before left, and each touched member is reported as data.
TEST(EditArchive, MixedEditsInOrder) {
    Unpacked u;
    WriteFileBytes(u.tree + "/maps/town.txt", "Renamed, then replaced");
    TEditOptions o;
    o.archive = u.archive;
    o.folder = u.tree;
    o.manifest = u.manifest;
    o.edits = {TArchiveEdit::Rename("maps/town.txt", "maps/old-town.txt"), TArchiveEdit::Update("maps/town.txt"),
               TArchiveEdit::Delete("icon.jaz")};
    std::vector<std::pair<TEditedMember::TOutcome, std::string>> done;
    o.done = [&](const TEditedMember& m) { done.emplace_back(m.outcome, m.stored); };
    RecordingSink sink;
    const TEditTotals t = EditArchive(o, sink);
    using O = TEditedMember::TOutcome;
    EXPECT_EQ(done, (std::vector<std::pair<O, std::string>>{
                        {O::Renamed, "maps\\old-town.txt"}, {O::Deleted, "gfx\\icon.jaz"}, {O::Added, "maps\\town.txt"}}));
    EXPECT_EQ(t.members, 5u);
    EXPECT_EQ(t.unchanged, 3u);
    EXPECT_EQ(Names(Entries(u.archive)),
              (std::vector<std::string>{"readme.txt", "maps\\old-town.txt", "maps\\forest.txt", "gfx\\title.jaz", "maps\\town.txt"}));
    EXPECT_EQ(sink.lines.back(), "Done! 5 members: 1 added, 0 replaced, 1 deleted, 1 renamed, 3 unchanged");
}

// A stop, an archive that changes under the edit and a full disk: the archive and its
// manifest are as they were (as the change left it), and no temporary file remains.
TEST(EditArchive, FailuresLeaveTheArchiveAsItWas) {
    {
        Unpacked u;
        TStopFlag stop{0};
        TEditOptions o;
        o.archive = u.archive;
        o.manifest = u.manifest;
        o.edits = {TArchiveEdit::Delete("readme.txt"), TArchiveEdit::Delete("gfx")};
        o.stop = &stop;
        o.done = [&](const TEditedMember&) { stop = 130; };
        RecordingSink sink;
        EXPECT_THROW(EditArchive(o, sink), EInterrupted);
        u.ExpectUntouched("stopped");
    }
#ifndef _WIN32
    // (Windows holds the archive unshared while it is edited: nobody else changes it.)
    {
        Unpacked u;
        TEditOptions o;
        o.archive = u.archive;
        o.manifest = u.manifest;
        o.edits = {TArchiveEdit::Rename("readme.txt", "README.txt")};
        o.done = [&](const TEditedMember&) { WriteFileBytes(u.archive, u.original + "more"); };
        RecordingSink sink;
        try {
            EditArchive(o, sink);
            ADD_FAILURE() << "no error";
        } catch (const EReadError& e) {
            EXPECT_NE(e.Message().find("changed while it was being edited"), std::string::npos) << e.Message();
        }
        EXPECT_EQ(ReadFileBytes(u.archive), u.original + "more");
        EXPECT_EQ(ReadFileBytes(u.manifest), u.originalManifest);
        EXPECT_FALSE(AnyTemporary(u.dir.Path()));
    }
#endif
    if (FileSizeLimit::Supported()) {
        Unpacked u;
        WriteFileBytes(u.tree + "/big.bin", PatternBytes(200000));
        TEditOptions o;
        o.archive = u.archive;
        o.folder = u.tree;
        o.manifest = u.manifest;
        o.edits = {TArchiveEdit::Update("big.bin")};
        RecordingSink sink;
        FileSizeLimit limit(100000);
        EXPECT_THROW(EditArchive(o, sink), EWriteError);
        u.ExpectUntouched("full disk");
    }
    // The disk fills while members are copied as they are: where they keep their place in
    // the file (after a rename of the last member) and where they move (after a delete).
    for (const TArchiveEdit& edit : {TArchiveEdit::Rename("b.txt", "c.txt"), TArchiveEdit::Delete("a.txt")}) {
        if (!FileSizeLimit::Supported()) break;
        TempDir dir;
        const Bytes original = PaqWriter().Add("a.txt", "A").Add("big.bin", PatternBytes(300000)).Add("b.txt", "B").bytes();
        WriteFileBytes(dir / "set.paq", original);
        TEditOptions o;
        o.archive = dir / "set.paq";
        o.edits = {edit};
        RecordingSink sink;
        {
            FileSizeLimit limit(100000);
            EXPECT_THROW(EditArchive(o, sink), EWriteError) << edit.what;
        }
        EXPECT_EQ(ReadFileBytes(dir / "set.paq"), original) << edit.what;
        EXPECT_FALSE(AnyTemporary(dir.Path())) << edit.what;
    }
}

// The exact forms a window uses: files from anywhere put under stored names (a picture from
// any file), members deleted and renamed by their exact names (no pattern, no folder), in
// order over what the edits before them left; the manifest still describes the result.
TEST(EditArchive, ExactEditsByStoredName) {
    Unpacked u;
    TempDir elsewhere;
    WriteFileBytes(elsewhere / "notes.bin", "new notes");
    WriteFileBytes(elsewhere / "shot.jpg", PatternBytes(900, 3));
    TEditOptions o;
    o.archive = u.archive;
    o.manifest = u.manifest;
    o.edits = {TArchiveEdit::Put(elsewhere / "notes.bin", "maps\\town.txt"),      // replace, another file name
               TArchiveEdit::Put(elsewhere / "shot.jpg", "gfx\\icon.jaz"),        // a picture from any name
               TArchiveEdit::Put(elsewhere / "notes.bin", "new[1].txt"),          // add: brackets are no pattern
               TArchiveEdit::RenameMember("new[1].txt", "docs\\new.txt"),         // an added member renamed
               TArchiveEdit::DeleteMember("readme.txt"),
               TArchiveEdit::RenameMember("gfx\\title.jaz", "gfx\\cover.jaz")};
    RecordingSink sink;
    const TEditTotals t = EditArchive(o, sink);
    EXPECT_EQ(t.members, 5u);
    const std::vector<Entry> after = Entries(u.archive);
    EXPECT_EQ(Names(after), (std::vector<std::string>{"maps\\town.txt", "maps\\forest.txt", "gfx\\cover.jaz", "gfx\\icon.jaz",
                                                      "docs\\new.txt"}));
    EXPECT_EQ(Find(after, "maps\\town.txt")->data, "new notes");
    EXPECT_EQ(Find(after, "docs\\new.txt")->data, "new notes");
    // The manifest rebuilds the changed archive: the picture was stored as one.
    TempDir again;
    const CliRun unpack = UnpackCli({"-q", "-C", again.Path(), u.archive});
    ASSERT_EQ(unpack.status, 0) << unpack.err.str();
    EXPECT_EQ(ReadFileBytes(again / "gfx/icon.jaz.jpg"), PatternBytes(900, 3));
    EXPECT_EQ(ReadFileBytes(again / "gfx/cover.jaz.jpg"), PatternBytes(5000));
}

// Refusals of the exact forms, before anything is written: each names what it refuses.
TEST(EditArchive, ExactEditsRefused) {
    struct Case {
        const char* what;
        std::vector<TArchiveEdit> edits;
        const char* message;  // part of the error's text
    };
    TempDir elsewhere;
    WriteFileBytes(elsewhere / "a.txt", "A");
    WriteFileBytes(elsewhere / "empty.jpg", "");
    const std::string file = elsewhere / "a.txt";
    const Case cases[] = {
        {"no such file", {TArchiveEdit::Put(elsewhere / "none.txt", "x.txt")}, "No such file"},
        {"a folder", {TArchiveEdit::Put(elsewhere.Path(), "x.txt")}, "No such file"},
        {"name too long", {TArchiveEdit::Put(file, std::string(32, 'n'))}, "at most 31"},
        {"parent element", {TArchiveEdit::Put(file, "..\\x.txt")}, "\"..\" element"},
        {"empty picture", {TArchiveEdit::Put(elsewhere / "empty.jpg", "e.jaz")}, "picture is empty"},
        {"delete of no member", {TArchiveEdit::DeleteMember("maps")}, "No member matches"},
        {"delete twice", {TArchiveEdit::DeleteMember("readme.txt"), TArchiveEdit::DeleteMember("readme.txt")},
         "No member matches"},
        {"rename of a folder", {TArchiveEdit::RenameMember("maps", "places")}, "no member or folder"},
        {"rename onto a member", {TArchiveEdit::RenameMember("readme.txt", "maps\\town.txt")}, "delete it first"},
        {"picture to plain", {TArchiveEdit::RenameMember("gfx\\title.jaz", "title.jpg")}, "it is a .jaz picture"},
        {"plain to picture", {TArchiveEdit::RenameMember("readme.txt", "readme.jaz")}, "it is a plain member"},
    };
    for (const Case& c : cases) {
        Unpacked u;
        TEditOptions o;
        o.archive = u.archive;
        o.manifest = u.manifest;
        o.edits = c.edits;
        RecordingSink sink;
        try {
            EditArchive(o, sink);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const Exception& e) {
            EXPECT_NE(e.Message().find(c.message), std::string::npos) << c.what << ": " << e.Message();
        }
        u.ExpectUntouched(c.what);
    }
    // The archive cannot be put into itself.
    Unpacked u;
    TEditOptions o;
    o.archive = u.archive;
    o.edits = {TArchiveEdit::Put(u.archive, "copy.txt")};
    RecordingSink sink;
    EXPECT_THROW(EditArchive(o, sink), Exception);
    u.ExpectUntouched("the archive itself");
}

}  // namespace
