// Changes that wait for Save: the rows each step leaves, what it refuses and why, Undo, and
// that the edits Save hands the writer make the archive the rows show.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pack/Editing.h"
#include "paq/EntryWalk.h"
#include "platform/Streams.h"
#include "support/TestSupport.h"
#include "workbench/EditSession.h"

namespace {

// An archive of three members, and files beside it to add or replace them with.
struct Files {
    // Must stay declared ahead of archive: members are initialised in declaration order, and
    // archive's path is built from dir.
    TempDir dir;
    std::string archive = dir / "set.paq";

    // Lays out one archive and the files the steps name. The archive's order matters: readme.txt
    // is row 0, maps\town.txt row 1 and gfx\title.jaz row 2, and the tests rely on those places.
    Files() {
        WriteFileBytes(archive, PaqWriter()
                                    .Add("readme.txt", "Read me")
                                    .Add("maps\\town.txt", "A town")
                                    .Add("gfx\\title.jaz", JazMember(PatternBytes(500), 6))
                                    .bytes());
        WriteFileBytes(dir / "notes.txt", "new notes");
        WriteFileBytes(dir / "readme.txt", "a newer read me");
        // Added, it is stored as title.jaz: the .jpg is dropped and no folder is put before it, so
        // it does not meet the archive's gfx\title.jaz.
        WriteFileBytes(dir / "title.jaz.jpg", PatternBytes(300, 2));
        // Add refuses this one for its name, since a picture is to come from a file named like
        // title.jaz.jpg.
        WriteFileBytes(dir / "icon.jaz", "not named as a picture");
        WriteFileBytes(dir / "empty.jaz.jpg", "");
        // Makes other and other/deeper in one call; both have to exist before files are written
        // into them here and at the end.
        std::filesystem::create_directories(dir / "other/deeper");
        WriteFileBytes(dir / "other/deeper/map.jaz.jpg", PatternBytes(200, 5));
        std::filesystem::create_directories(dir / "bad");
        // A good file beside a refused one: adding the folder must be refused as a whole, so
        // bad\fine.txt may not turn up among the rows either.
        WriteFileBytes(dir / "bad/fine.txt", "fine");
        WriteFileBytes(dir / "bad/icon.jaz", "not named as a picture");
        // Given by itself together with notes.txt it would take the same stored name, and the step
        // is refused. Added through its folder it becomes other\notes.txt, and there is no clash.
        WriteFileBytes(dir / "other/notes.txt", "same name, another folder");
    }

    // Reads the archive from disk at each call, so the rows are those of the file as it is now,
    // without any change still waiting in a session.
    std::vector<TMemberRow> Rows() const {
        TStopFlag stop{0};
        return ReadMembers(archive, stop);
    }
};

// The names of an archive's members, in its order.
std::vector<std::string> ArchiveNames(const std::string& path) {
    // Walks the entries of the file itself rather than asking the session, so that what was saved
    // is checked independently of the rows.
    TFileStream in(path, TFileMode::fmOpenRead);
    TEntryWalk walk(in);
    std::vector<std::string> names;
    TPaqEntry e;
    while (walk.Next(e)) names.push_back(e.name);
    return names;
}

// The rows shown, each "stored name" or "stored name (mark)".
std::vector<std::string> Shown(const TEditSession& session) {
    // Shown() gives indexes into Rows(), not rows, and a deleted member's index is not among them.
    // Going through it keeps hidden rows out and the order as shown.
    std::vector<std::string> shown;
    for (size_t index : session.Shown()) {
        const TPendingRow& row = session.Rows()[index];
        const std::string mark = PendingMark(row);
        shown.push_back(row.row.info.name + (mark.empty() ? "" : " (" + mark + ")"));
    }
    return shown;
}

// A step as a user takes it: on rows named by their stored names now, with files of Files'.
struct Step {
    // The kind decides how args is read, and Take indexes args without checking its length, so
    // kReplace and kRename need exactly the two strings listed.
    enum Kind { kAdd, kReplace, kDelete, kRename, kUndo } kind;
    std::vector<std::string> args;  // kAdd: files; kReplace: row, file; kDelete: rows; kRename: row, new name
    // Null and "" differ: null expects the step to be taken, while "" expects a refusal with any
    // reason, because every text contains the empty string.
    const char* refused = nullptr;  // part of the reason given; none: the step is taken
};

// Looks among the shown rows only, by the names they have at this moment. After readme.txt is
// deleted and maps\town.txt renamed to it, "readme.txt" finds the renamed row. A missing name
// fails the test and gives an index one past the last row.
size_t RowNamed(const TEditSession& session, const std::string& name) {
    for (size_t index : session.Shown()) {
        if (session.Rows()[index].row.info.name == name) return index;
    }
    ADD_FAILURE() << "no row " << name;
    return session.Rows().size();
}

// Carries out one step and returns what the session said: "" when the step was taken, otherwise
// the reason. Undo answers only yes or no, so its refusal gets a text here to be compared like the
// others.
std::string Take(TEditSession& session, const Files& f, const Step& step) {
    switch (step.kind) {
        case Step::kAdd: {
            std::vector<std::string> files;
            for (const std::string& file : step.args) files.push_back(f.dir / file);
            return session.Add(files);
        }
        case Step::kReplace: return session.Replace(RowNamed(session, step.args[0]), f.dir / step.args[1]);
        case Step::kDelete: {
            // All names are turned into indexes before Delete is called once, so the deletion is a
            // single step for Undo and no index is looked up in a half-changed session.
            std::vector<size_t> rows;
            for (const std::string& name : step.args) rows.push_back(RowNamed(session, name));
            return session.Delete(rows);
        }
        case Step::kRename: return session.Rename(RowNamed(session, step.args[0]), step.args[1]);
        case Step::kUndo: return session.Undo() ? "" : "nothing to undo";
    }
    return "";
}

TEST(EditSession, StepsRowsAndTheArchiveSaved) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> shown;
        const char* pending;
    };
    using S = Step;
    // The pending text counts changes by row and kind: a row both renamed and replaced counts
    // under each. "No change left" is still a pending text, so that session counts as dirty and is
    // saved too; only "" means clean. In the refusals, the long name has 32 characters, one over
    // the limit of 31.
    const Case cases[] = {
        {"add a file and a picture",
         {{S::kAdd, {"notes.txt", "title.jaz.jpg"}}},
         {"readme.txt", "maps\\town.txt", "gfx\\title.jaz", "notes.txt (new)", "title.jaz (new)"},
         "Unsaved: 2 added"},
        {"a folder: its files under its name",
         {{S::kAdd, {"other"}}},
         {"readme.txt", "maps\\town.txt", "gfx\\title.jaz", "other\\deeper\\map.jaz (new)", "other\\notes.txt (new)"},
         "Unsaved: 2 added"},
        {"a file of a member's name replaces it",
         {{S::kAdd, {"readme.txt"}}},
         {"readme.txt (replaced)", "maps\\town.txt", "gfx\\title.jaz"},
         "Unsaved: 1 replaced"},
        {"replace a picture from a file of any name",
         {{S::kReplace, {"gfx\\title.jaz", "notes.txt"}}},
         {"readme.txt", "maps\\town.txt", "gfx\\title.jaz (replaced)"},
         "Unsaved: 1 replaced"},
        {"delete hides, rename marks",
         {{S::kDelete, {"readme.txt", "maps\\town.txt"}}, {S::kRename, {"gfx\\title.jaz", "gfx/cover.jaz"}}},
         {"gfx\\cover.jaz (renamed)"},
         "Unsaved: 1 renamed, 2 deleted (hidden)"},
        {"renamed, then replaced under its new name",
         {{S::kRename, {"maps\\town.txt", "town.txt"}}, {S::kReplace, {"town.txt", "notes.txt"}}},
         {"readme.txt", "town.txt (renamed, replaced)", "gfx\\title.jaz"},
         "Unsaved: 1 replaced, 1 renamed"},
        {"an added member renamed, then deleted",
         {{S::kAdd, {"notes.txt"}}, {S::kRename, {"notes.txt", "docs\\notes.txt"}}, {S::kDelete, {"docs\\notes.txt"}}},
         {"readme.txt", "maps\\town.txt", "gfx\\title.jaz"},
         "Unsaved: no change left"},
        {"an added picture renamed",
         {{S::kAdd, {"title.jaz.jpg"}}, {S::kRename, {"title.jaz", "gfx\\cover.jaz"}}},
         {"readme.txt", "maps\\town.txt", "gfx\\title.jaz", "gfx\\cover.jaz (new)"},
         "Unsaved: 1 added"},
        {"a deleted name taken again",
         {{S::kDelete, {"readme.txt"}}, {S::kRename, {"maps\\town.txt", "readme.txt"}}},
         {"readme.txt (renamed)", "gfx\\title.jaz"},
         "Unsaved: 1 renamed, 1 deleted (hidden)"},
        {"undo takes back the last step only",
         {{S::kDelete, {"readme.txt"}}, {S::kRename, {"maps\\town.txt", "maps\\city.txt"}}, {S::kUndo, {}}},
         {"maps\\town.txt", "gfx\\title.jaz"},
         "Unsaved: 1 deleted (hidden)"},
        {"undo of everything",
         {{S::kAdd, {"notes.txt"}}, {S::kUndo, {}}, {S::kUndo, {}, "nothing to undo"}},
         {"readme.txt", "maps\\town.txt", "gfx\\title.jaz"},
         ""},
        {"refusals change nothing",
         {{S::kAdd, {"notes.txt", "icon.jaz"}, "name the picture"},
          {S::kAdd, {"empty.jaz.jpg"}, "picture is empty"},
          {S::kAdd, {"notes.txt", "other/notes.txt"}, "is stored as \"notes.txt\" too"},
          {S::kAdd, {"none.txt"}, "no such file"},
          {S::kAdd, {"bad"}, "icon.jaz: a member of that name is read as a .jaz picture"},
          {S::kReplace, {"readme.txt", "none.txt"}, "no such file"},
          {S::kReplace, {"gfx\\title.jaz", "empty.jaz.jpg"}, "picture is empty"},
          {S::kRename, {"gfx\\title.jaz", "title.jpg"}, "it is a .jaz picture"},
          {S::kRename, {"readme.txt", "readme.jaz"}, "it is a plain member"},
          {S::kRename, {"readme.txt", "maps\\town.txt"}, "delete it first"},
          {S::kRename, {"readme.txt", "a\\..\\b.txt"}, "\"..\" element"},
          {S::kRename, {"readme.txt", "abcdefghijklmnopqrstuvwxyz012345"}, "at most 31"},
          {S::kRename, {"readme.txt", ""}, "empty name"},
          {S::kRename, {"readme.txt", "maps\\"}, ""},  // a name that names no file (its own wording)
          {S::kRename, {"readme.txt", "readme.txt"}}},  // the same name: no change
         {"readme.txt", "maps\\town.txt", "gfx\\title.jaz"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, because saving rewrites the archive in place and the next case
        // expects the three original members.
        Files f;
        TEditSession session;
        session.Reset(f.Rows());
        for (const Step& step : c.steps) {
            const std::string said = Take(session, f, step);
            // Two checks are needed: with an expected part of "", the search succeeds even on an
            // empty answer, so only the first check would notice that the step was taken.
            if (step.refused) {
                EXPECT_NE(said, "") << "taken, where it should be refused";
                EXPECT_NE(said.find(step.refused), std::string::npos) << said;
            } else {
                EXPECT_EQ(said, "");
            }
        }
        EXPECT_EQ(Shown(session), c.shown);
        EXPECT_EQ(session.PendingText(), c.pending);
        EXPECT_EQ(session.Dirty(), std::string(c.pending) != "");
        // With nothing pending there is nothing to save, and the case ends here.
        if (!session.Dirty()) continue;

        // Saved, the archive holds what the rows show, in their order.
        TEditOptions options;
        options.archive = f.archive;
        // The edits are taken after the last step, so they carry the outcome of all steps, undone
        // ones left out.
        options.edits = session.Edits();
        uint64_t touched = 0;
        // Counts the members the writer reports as done; the total has to agree with the session's
        // own Touched() below.
        options.done = [&](const TEditedMember&) { ++touched; };
        RecordingSink sink;
        ASSERT_NO_THROW(EditArchive(options, sink));
        std::vector<std::string> names;
        // Plain stored names without the marks Shown() adds, since the archive holds no marks.
        for (size_t index : session.Shown()) names.push_back(session.Rows()[index].row.info.name);
        EXPECT_EQ(ArchiveNames(f.archive), names);
        EXPECT_EQ(touched, session.Touched());
    }
}

// A renamed member's content is read from the archive by its old name; a replaced one's from
// its file.
TEST(EditSession, WhereARowsContentComesFrom) {
    Files f;
    TEditSession session;
    session.Reset(f.Rows());
    // Asserted rather than expected: the checks below describe rows that make sense only if both
    // steps were taken.
    ASSERT_EQ(session.Rename(1, "maps\\city.txt"), "");
    ASSERT_EQ(session.Replace(0, f.dir / "notes.txt"), "");
    const TPendingRow& renamed = session.Rows()[1];
    EXPECT_EQ(renamed.ArchiveMember().name, "maps\\town.txt");
    // Nothing has been saved, so reading the archive again still gives the old entry; the rename
    // must leave the row pointing at that same place.
    EXPECT_EQ(renamed.ArchiveMember().entryStart, f.Rows()[1].info.entryStart);
    EXPECT_EQ(renamed.file, "");
    const TPendingRow& replaced = session.Rows()[0];
    EXPECT_EQ(replaced.file, f.dir / "notes.txt");
    // The size of the file's "new notes", 9 bytes, and not the 7 of the archive's "Read me".
    EXPECT_EQ(replaced.row.unpacked, 9);
    // Undo is named after the latest step, the Replace, and not after the Rename before it.
    EXPECT_EQ(session.UndoName(), "Replace");
}

TEST(EditSession, SaveEndTexts) {
    TJobEnd end;
    // A job that neither failed nor was cancelled has nothing to tell, and gives an empty text.
    EXPECT_EQ(SaveEndText(end, "set.paq"), "");
    end.cancelled = true;
    EXPECT_EQ(SaveEndText(end, "set.paq"),
              "Saving cancelled: set.paq is as it was, and the changes are still here to save.");
    // Starts from a fresh end, so that the cancelled flag set above does not decide the text for a
    // failure.
    end = TJobEnd{};
    end.failed = true;
    end.error = "notes.txt: cannot be stored as \"x\": why";
    // Only the parts that matter are looked for: which archive, the reason, and the assurance that
    // the archive is unchanged. The wording between them may vary.
    const std::string text = SaveEndText(end, "set.paq");
    EXPECT_NE(text.find("Saving the changes to set.paq failed:"), std::string::npos) << text;
    EXPECT_NE(text.find("notes.txt: cannot be stored"), std::string::npos) << text;
    EXPECT_NE(text.find("set.paq is as it was"), std::string::npos) << text;
}

}  // namespace
