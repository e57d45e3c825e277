/*
 * Holds the open archive's unsaved changes as a list of steps laid over the rows first read from
 * it. Add, Replace, Delete and Rename check their input, build one step and pass it to Apply,
 * which alters the rows and records the step; a refusal returns its reason before Apply, so
 * nothing has changed by then. Undo starts again from the first rows and replays the steps but the
 * last. For a save, Edits turns the same steps into edits in the order taken, SaveWork runs the
 * writer with the options given, and SaveEndText words a failure or a cancel.
 */
#include "workbench/EditSession.h"

#include <algorithm>
#include <set>

#include "paq/MemberNames.h"
#include "platform/FileSystem.h"
#include "platform/FileTree.h"
#include "platform/Text.h"
#include "ui/AppRules.h"
#include "workbench/ShownText.h"

namespace {

// A row for a file's content under a stored name: a plain member's length is its file's size;
// a picture's stored size is known once it is encoded.
TMemberRow RowOfFile(const TFileToStore& put) {
    TMemberInfo info;
    info.name = put.stored;
    info.image = put.picture;
    // The length field has 32 bits, so a larger size is held at its maximum: a file of 5368709120
    // bytes gets length 4294967295, while unpacked below keeps the true size.
    info.length = put.picture ? 0 : static_cast<uint32_t>(std::min<uint64_t>(put.size, UINT32_MAX));
    TMemberRow row = MakeRow(info);
    row.unpacked = static_cast<int64_t>(put.size);
    return row;
}

// "NAME: why" lines, one for each file refused, after a first line.
std::string Refusals(const std::string& head, const std::vector<std::string>& lines) {
    std::string text = head;
    for (const std::string& line : lines) text += "\r\n" + line;
    return text;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// What a file is when it is picked: its size; false with the reason when it is no file.
bool LookAtFile(const std::string& file, uint64_t& size, std::string& why) {
    // The folder test comes first so that a folder gets its own reason. size is set only on
    // success and why only on refusal, so a caller may pass in a why that is already empty and
    // test it afterwards.
    TFileStamp stamp;
    if (DirectoryExists(file)) {
        why = "it is a folder";
        return false;
    }
    if (!GetFileStamp(file, stamp)) {
        why = "no such file";
        return false;
    }
    size = stamp.size;
    return true;
}

// A file picked, or found under a folder picked: its path, and its name as the archive will
// know it (a folder's files under the folder's name); why it is refused, when it is.
struct TPicked {
    // An empty refused means no objection so far; Add still checks the file's size and stored
    // name.
    std::string path, name, refused;
};

// The files under a folder, as a pack finds them: links and other things that are no files
// are refused, never followed.
void Walk(const std::string& folder, const std::string& name, std::vector<TPicked>& picked) {
    // The order of the tests matters. A link is refused before the folder test, so a link to a
    // folder is never entered, and a folder whose name cannot be encoded is refused as one entry
    // without listing what is under it. An exception thrown on the way leaves the entries found so
    // far in picked; Add catches it.
    for (const TFolderEntry& entry : ListFolder(folder)) {
        const std::string path = folder + kPathDelim + entry.name, inside = name + kPathDelim + entry.name;
        if (entry.link) {
            picked.push_back({path, inside, "it is a link, which an archive cannot hold"});
        } else if (entry.special) {
            picked.push_back({path, inside, "it is neither a file nor a folder (a pipe, a socket or a device)"});
        } else if (!entry.encodable) {
            picked.push_back({path, inside, "its name has a character with no Windows-1252 byte"});
        } else if (entry.folder) {
            Walk(path, inside, picked);
        } else if (entry.file) {
            picked.push_back({path, inside, ""});
        }
    }
}

}  // namespace

TMemberInfo TPendingRow::ArchiveMember() const {
    // A copy, so the pending row keeps its new name. For an added row original is empty, and so is
    // the name returned.
    TMemberInfo member = row.info;
    member.name = original;
    return member;
}

// Turns a file's name into its stored name in three checks: the encoding, the picture form, then
// the general refusals. "logo.jaz.jpg" becomes "logo.jaz" with picture set, while a plain file
// named "logo.jaz" is refused, because its bytes would later be read as a picture. stored may
// already be written when the result is false, so use it only on true.
bool StoredNameOfFile(const std::string& fileName, std::string& stored, bool& picture, std::string& why) {
    picture = false;
    if (!StoredNameFromNative(fileName, stored)) {
        why = "its name has a character with no Windows-1252 byte";
        return false;
    }
    std::string member;
    if (PictureMemberName(stored, member)) {
        stored = member;
        picture = true;
    } else if (IsImageMember(stored)) {
        why = "a member of that name is read as a .jaz picture; name the picture " + fileName + ".jpg";
        return false;
    }
    why = StoredNameRefusal(stored);
    return why.empty();
}

// Each row remembers its place and name in the archive (entry, original). Later steps leave both
// alone, and Added, Replaced and Renamed are worked out by comparing against them.
void TEditSession::Reset(std::vector<TMemberRow> rows) {
    base_ = std::move(rows);
    steps_.clear();
    rows_.clear();
    rows_.reserve(base_.size());
    for (size_t i = 0; i < base_.size(); ++i) {
        TPendingRow row;
        row.row = base_[i];
        row.entry = static_cast<long>(i);
        row.original = base_[i].info.name;
        rows_.push_back(std::move(row));
    }
}

// Gives indices into rows_, not positions on screen: with the second of three rows deleted the
// answer is 0, 2. The editing methods take these same indices.
std::vector<size_t> TEditSession::Shown() const {
    std::vector<size_t> shown;
    shown.reserve(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (!rows_[i].deleted) shown.push_back(i);
    }
    return shown;
}

// Searches from the end, so of several live rows with one name the last is found; the loop's form
// also copes with no rows at all. Names must match byte for byte, letter case included.
long TEditSession::Live(const std::string& stored) const {
    for (size_t i = rows_.size(); i-- > 0;) {
        if (!rows_[i].deleted && rows_[i].row.info.name == stored) return static_cast<long>(i);
    }
    return -1;
}

// Makes no checks of its own: the public methods have refused bad input already, and Undo replays
// only steps that passed. Rows are marked deleted, never erased, so indices stay good from step to
// step.
void TEditSession::Apply(const TStep& step) {
    switch (step.kind) {
        case TStep::TKind::kPut:
            for (const TFileToStore& put : step.puts) {
                // A deleted row is not found here. Deleting a.txt and then adding a.txt leaves the
                // old row deleted and puts a new row, with entry -1, at the end.
                const long at = Live(put.stored);
                TPendingRow* row = nullptr;
                if (at >= 0) {
                    row = &rows_[static_cast<size_t>(at)];
                } else {
                    // Growing the vector can move its rows, so the pointer is taken after it has
                    // grown and is not kept for the next file.
                    rows_.emplace_back();
                    row = &rows_.back();
                }
                // Copied before the row is overwritten, because entryStart must outlive the new
                // content for ArchiveMember to return it. entry and original are not touched, so
                // an archive row now counts as replaced and an added row still counts as added.
                const TMemberInfo kept = row->row.info;
                row->row = RowOfFile(put);
                row->row.info.entryStart = kept.entryStart;
                row->file = put.file;
            }
            break;
        case TStep::TKind::kDelete:
            for (TPendingRow& row : rows_) {
                // Every live row of the name is marked, duplicates too, since a step knows members
                // by name alone.
                if (!row.deleted && std::find(step.names.begin(), step.names.end(), row.row.info.name) != step.names.end()) {
                    row.deleted = true;
                }
            }
            break;
        case TStep::TKind::kRename:
            for (TPendingRow& row : rows_) {
                if (!row.deleted && row.row.info.name == step.from) {
                    // original keeps the old name, so renaming a member back to it makes Renamed()
                    // false again, though both steps remain to undo.
                    row.row.info.name = step.to;
                    row.row.name = DisplayName(step.to);
                }
            }
            break;
    }
    // Recording here is what lets Undo rebuild steps_ simply by applying the steps again.
    steps_.push_back(step);
}

// Works in two passes: first folders are opened out into a flat list of picked files, then each
// file is checked. Refusals are gathered rather than returned at the first, so the text names them
// all, and the step is applied only when there are none.
std::string TEditSession::Add(const std::vector<std::string>& files) {
    TStep step;
    step.name = "Add";
    std::vector<std::string> refused;
    std::set<std::string> names;
    std::vector<TPicked> picked;
    for (const std::string& file : files) {
        if (!DirectoryExists(file)) {
            picked.push_back({file, FileNameOf(file), ""});
            continue;
        }
        // Marks where this folder's files begin, so the sort below orders them alone and the picks
        // before keep their places.
        const size_t first = picked.size();
        try {
            Walk(file, FileNameOf(file), picked);
        } catch (const Exception& error) {
            // A folder that cannot be read becomes a refused entry, which makes the whole Add fail
            // instead of storing part of the folder.
            picked.push_back({file, FileNameOf(file), error.Message()});
        }
        // A folder's files in the order of their names, as a pack adds them.
        std::sort(picked.begin() + static_cast<std::ptrdiff_t>(first), picked.end(),
                  [](const TPicked& a, const TPicked& b) { return a.name < b.name; });
    }
    for (const TPicked& each : picked) {
        const std::string& file = each.path;
        TFileToStore put;
        put.file = file;
        std::string why = each.refused;
        // Stops at the first objection. The calls also fill put.size, put.stored and put.picture,
        // which are good only once all three tests have passed.
        if (!why.empty() || !LookAtFile(file, put.size, why) ||
            !StoredNameOfFile(each.name, put.stored, put.picture, why)) {
            refused.push_back(file + ": " + why);
            continue;
        }
        if (put.picture && put.size == 0) {
            refused.push_back(file + ": the picture is empty, and an image member without a picture cannot be unpacked");
            continue;
        }
        // Only the files of this Add are compared: a.txt picked from two different folders clashes
        // here, while a name some member already has passes and replaces that member in Apply.
        if (!names.insert(put.stored).second) {
            refused.push_back(file + ": another file picked is stored as " + Quoted(DisplayName(put.stored)) + " too");
            continue;
        }
        step.puts.push_back(std::move(put));
    }
    if (!refused.empty()) {
        return Refusals(refused.size() == 1 ? "This file cannot be added, so none was:"
                                            : "These files cannot be added, so none was:",
                        refused);
    }
    if (step.puts.empty()) return "No file to add.";
    Apply(step);
    return "";
}

// The member keeps its stored name and kind; the name of the file picked plays no part, so no name
// check is needed.
std::string TEditSession::Replace(size_t index, const std::string& file) {
    if (index >= rows_.size() || rows_[index].deleted) return "No member to replace.";
    const TPendingRow& row = rows_[index];
    TFileToStore put;
    put.file = file;
    put.stored = row.row.info.name;
    put.picture = row.row.info.image;
    std::string why;
    if (!LookAtFile(file, put.size, why)) return file + ": " + why;
    if (put.picture && put.size == 0) {
        return file + ": the picture is empty, and an image member without a picture cannot be unpacked";
    }
    TStep step;
    step.kind = TStep::TKind::kPut;
    step.name = "Replace";
    step.puts.push_back(std::move(put));
    Apply(step);
    return "";
}

std::string TEditSession::Delete(const std::vector<size_t>& indices) {
    TStep step;
    step.kind = TStep::TKind::kDelete;
    step.name = "Delete";
    for (size_t index : indices) {
        if (index >= rows_.size() || rows_[index].deleted) continue;
        const std::string& name = rows_[index].row.info.name;
        // Each name is kept once, so two selected rows of one name give a single delete edit.
        if (std::find(step.names.begin(), step.names.end(), name) == step.names.end()) step.names.push_back(name);
    }
    if (step.names.empty()) return "No member to delete.";
    Apply(step);
    return "";
}

std::string TEditSession::Rename(size_t index, const std::string& typed) {
    if (index >= rows_.size() || rows_[index].deleted) return "No member to rename.";
    // A copy, not a reference: Apply writes the new name into this very row.
    const std::string from = rows_[index].row.info.name;
    std::string given = typed;
    std::replace(given.begin(), given.end(), '/', '\\');
    std::string to;
    const std::string head = DisplayName(from) + " cannot be renamed to " + Quoted(typed) + ": ";
    if (!StoredNameFromNative(given, to)) return head + "the name has a character with no Windows-1252 byte";
    // Comes before the other checks, since the member itself would be found by Live and refused as
    // a clash. The empty result means success, and no step is recorded.
    if (to == from) return "";
    if (const std::string why = RenameFault(from, to); !why.empty()) return head + why;
    if (Live(to) >= 0) return head + "a member of that name is in the archive (delete it first)";
    TStep step;
    step.kind = TStep::TKind::kRename;
    step.name = "Rename";
    step.from = from;
    step.to = to;
    Apply(step);
    return "";
}

bool TEditSession::Undo() {
    if (steps_.empty()) return false;
    std::vector<TStep> steps = std::move(steps_);
    steps.pop_back();
    // Moving base_ into the parameter empties it, and Reset then moves the rows back in. Reset
    // also clears steps_, which is why the steps to replay were taken out first.
    Reset(std::move(base_));
    for (const TStep& step : steps) Apply(step);
    return true;
}

std::string TEditSession::UndoName() const { return steps_.empty() ? std::string() : steps_.back().name; }

std::vector<TArchiveEdit> TEditSession::Edits() const {
    std::vector<TArchiveEdit> edits;
    // The steps are handed over as taken, not reduced to their net effect, because later names
    // depend on earlier steps: after renaming a to b, a delete of b makes sense only behind the
    // rename.
    for (const TStep& step : steps_) {
        switch (step.kind) {
            case TStep::TKind::kPut:
                for (const TFileToStore& put : step.puts) edits.push_back(TArchiveEdit::Put(put.file, put.stored));
                break;
            case TStep::TKind::kDelete:
                for (const std::string& name : step.names) edits.push_back(TArchiveEdit::DeleteMember(name));
                break;
            case TStep::TKind::kRename: edits.push_back(TArchiveEdit::RenameMember(step.from, step.to)); break;
        }
    }
    return edits;
}

uint64_t TEditSession::Touched() const {
    uint64_t touched = 0;
    for (const TPendingRow& row : rows_) {
        // A row counts once however much was done to it, and a member added and then deleted
        // counts for nothing.
        if (row.Added() ? !row.deleted : (row.deleted || row.Replaced() || row.Renamed())) ++touched;
    }
    return touched;
}

std::string TEditSession::PendingText() const {
    if (!Dirty()) return "";
    uint64_t added = 0, replaced = 0, renamed = 0, deleted = 0;
    for (const TPendingRow& row : rows_) {
        if (row.Added()) {
            added += !row.deleted;
        } else if (row.deleted) {
            ++deleted;
        } else {
            // One row can count in both: a member renamed and replaced reads "Unsaved: 1 replaced,
            // 1 renamed", though Touched counts it once.
            replaced += row.Replaced();
            renamed += row.Renamed();
        }
    }
    std::string text;
    auto part = [&](uint64_t count, const char* what) {
        if (count) text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + what;
    };
    part(added, "added");
    part(replaced, "replaced");
    part(renamed, "renamed");
    part(deleted, "deleted (hidden)");
    // Steps can cancel out, as when an added file is deleted again; the session is still dirty
    // then, so the text says no change is left.
    return "Unsaved: " + (text.empty() ? std::string("no change left") : text);
}

std::string PendingMark(const TPendingRow& row) {
    if (row.Added()) return "new";
    // The pair is tested before either one alone, which would otherwise hide the other. An added
    // row stays "new" even after a rename.
    if (row.Renamed() && row.Replaced()) return "renamed, replaced";
    if (row.Renamed()) return "renamed";
    if (row.Replaced()) return "replaced";
    return "";
}

std::string SaveQuestion(const std::string& archiveName) {
    return "Save the changes to " + archiveName + "?\r\n\r\nNo drops them; the archive stays as it is.";
}

namespace {

// Keeps a Save's status lines for its end.
class TLinesSink final : public TStatusSink {
public:
    explicit TLinesSink(std::vector<std::string>& lines) : lines_(lines) {}
    void Clear() override { lines_.clear(); }
    void Add(const std::string& line) override { lines_.push_back(line); }

private:
    // Only a reference: the vector must outlive the sink, as end.lines does in SaveWork.
    std::vector<std::string>& lines_;
};

}  // namespace

TWriteJob::TWork SaveWork(TEditOptions options, TAfterMember after) {
    return [options = std::move(options), after = std::move(after)](TJobEnd& end, const TStopFlag& stop,
                                                                     TJobProgress& progress) {
        // Each run works on its own copy, since stop and done refer to things that last only for
        // this run. The options and after are captured by value because the job runs after
        // SaveWork has returned.
        TEditOptions run = options;
        run.stop = &stop;
        run.done = [&](const TEditedMember&) {
            ++progress.members;
            if (after) after();
        };
        TLinesSink sink(end.lines);
        EditArchive(run, sink);
    };
}

std::string SaveEndText(const TJobEnd& end, const std::string& archiveName) {
    const std::string kept = archiveName + " is as it was, and the changes are still here to save.";
    if (end.failed) {
        std::string text = "Saving the changes to " + archiveName + " failed:\r\n\r\n";
        for (const std::string& line : end.refused) text += line + "\r\n";
        // A single refused line stands as the whole reason; with none, or several, the error's own
        // text follows.
        if (end.refused.size() != 1) text += ErrorBoxText(end.error) + "\r\n";
        return text + "\r\n" + kept;
    }
    if (end.cancelled) return "Saving cancelled: " + kept;
    return "";
}
