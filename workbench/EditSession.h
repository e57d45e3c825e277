// Changes to the open archive that wait for Save: the rows as they will be (added, replaced,
// renamed, deleted), the steps that made them, taken back one at a time by Undo, and the
// edits Save hands the archive's writer. The rules are the writer's own: a step it would
// refuse is refused here, when it is taken, with the same reason. No window code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pack/Editing.h"
#include "workbench/MemberList.h"
#include "workbench/WorkbenchModel.h"

// A row as it will be once saved.
struct TPendingRow {
    TMemberRow row;        // its stored name now (info.name) and shown name; sizes from its file when it has one
    long entry = -1;       // its index in the archive as read; -1: a member added
    std::string original;  // its stored name in the archive ("" when added)
    std::string file;      // the file its content will come from (UTF-8); "": the archive's own
    bool deleted = false;

    bool Added() const { return entry < 0; }
    bool Replaced() const { return entry >= 0 && !file.empty(); }
    bool Renamed() const { return entry >= 0 && row.info.name != original; }
    // The member it is in the archive, to read its content from (a renamed one by its old name).
    TMemberInfo ArchiveMember() const;
};

// A file to store under a name, with what was found of it when it was picked.
struct TFileToStore {
    std::string file;     // UTF-8 path
    std::string stored;   // the stored name it gets
    uint64_t size = 0;
    bool picture = false;
};

class TEditSession {
public:
    // The archive as read: every row unchanged, nothing to undo.
    void Reset(std::vector<TMemberRow> rows);

    // The rows: the archive's in its order, then those added, deleted ones among them.
    const std::vector<TPendingRow>& Rows() const { return rows_; }
    // The rows to show (not deleted), by index into Rows().
    std::vector<size_t> Shown() const;
    bool Dirty() const { return !steps_.empty(); }

    // Each step below either changes the rows and can be taken back by Undo, or changes
    // nothing and gives the reason, in a text to show (every file it refuses named).

    // Files stored as a pack stores them, under their own names at the top of the archive: a
    // NAME.jaz.jpg picture as the picture NAME.jaz; the files under a folder under the
    // folder's name (FOLDER\NAME). A file whose name a member has takes its place; the others
    // are added at the end. All are taken, or none.
    std::string Add(const std::vector<std::string>& files);
    // A member's content from a file: a picture's from any file, as its picture.
    std::string Replace(size_t row, const std::string& file);
    // Deletes the members of the rows, and every other of the same name.
    std::string Delete(const std::vector<size_t>& rows);
    // Renames a member (and any other of its name) to a name as typed (UTF-8, either slash
    // separating folders). The same name is no change and no step.
    std::string Rename(size_t row, const std::string& typed);

    // Takes back the last step; false when there is none.
    bool Undo();
    // What Undo would take back ("Add", "Replace", "Delete", "Rename"); "" when nothing.
    std::string UndoName() const;

    // The edits that make the archive what the rows show, in the order the steps were taken.
    std::vector<TArchiveEdit> Edits() const;
    // The members Save touches (each reported once as it is written), for its progress.
    uint64_t Touched() const;

    // "Unsaved: 2 added, 1 renamed, 3 deleted (hidden)"; "" when nothing is pending.
    std::string PendingText() const;

private:
    struct TStep {
        enum class TKind { kPut, kDelete, kRename } kind = TKind::kPut;
        std::string name;                 // what Undo names
        std::vector<TFileToStore> puts;   // kPut
        std::vector<std::string> names;   // kDelete: the stored names deleted
        std::string from, to;             // kRename: stored names
    };
    void Apply(const TStep& step);
    // The row (by index) of the member a stored name finds now: the last one not deleted.
    long Live(const std::string& stored) const;

    std::vector<TMemberRow> base_;
    std::vector<TPendingRow> rows_;
    std::vector<TStep> steps_;
};

// The stored name a file gets when it is added, from its name alone, as a pack names it
// (NAME.jaz.jpg: the picture NAME.jaz); false with the reason when it cannot be stored.
bool StoredNameOfFile(const std::string& fileName, std::string& stored, bool& picture, std::string& why);

// The Kind column's mark for a row with a pending change ("new", "replaced", "renamed",
// "renamed, replaced"); "" for an unchanged row.
std::string PendingMark(const TPendingRow& row);

// The question asked before unsaved changes would be lost (Yes saves, No drops them).
std::string SaveQuestion(const std::string& archiveName);

// The job that saves: the edits over the archive (or into output, for Save As), each member
// touched counted in progress, after() called after each; the status lines go to end.lines.
TWriteJob::TWork SaveWork(TEditOptions options, TAfterMember after);

// The text a Save's end shows, when it failed or was cancelled: the archive as it was, the
// changes still pending. Empty when it was saved.
std::string SaveEndText(const TJobEnd& end, const std::string& archiveName);
