#include "pack/Editing.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "paq/Wildcard.h"
#include "inflate/Deflate.h"
#include "manifest/Manifest.h"
#include "pack/ManifestSource.h"
#include "pack/PackPlan.h"
#include "pack/PackWriter.h"
#include "pack/Packing.h"
#include "paq/EntryWalk.h"
#include "paq/ImageHeader.h"
#include "paq/MemberNames.h"
#include "paq/PaqWriter.h"
#include "platform/FileSystem.h"
#include "platform/FileTree.h"
#include "platform/Streams.h"
#include "platform/Text.h"

namespace {

using TOutcome = TEditedMember::TOutcome;

constexpr size_t kReadBuffer = 256 * 1024;

// A member of the changed archive, as the edits leave it.
struct TSlot {
    int entry = -1;                       // the archive's entry it comes from; -1: a new member
    std::string name;                     // its stored name now
    const TMemberSource* file = nullptr;  // the file that replaces or makes it
};

// The archive's entries, with where each one's gap (the bytes a reader passes over before
// its header) begins, and where the bytes after the last entry begin.
struct TArchiveLayout {
    int64_t size = 0;
    std::string preamble;
    std::vector<TPaqEntry> entries;
    std::vector<int64_t> gapStart;
    int64_t trailerStart = 0;
};

TArchiveLayout ReadLayout(TFileStream& in, const std::string& shown) {
    TArchiveLayout layout;
    TEntryWalk walk(in);
    layout.size = walk.Size();
    layout.preamble.resize(static_cast<size_t>(std::min<int64_t>(TEntryWalk::kPreambleSize, layout.size)));
    if (!layout.preamble.empty() &&
        in.ReadAt(&layout.preamble[0], int64_t(layout.preamble.size()), 0) != int64_t(layout.preamble.size())) {
        throw EReadError("The archive changed while it was being read");
    }
    int64_t end = int64_t(layout.preamble.size());
    TPaqEntry e;
    while (walk.Next(e)) {
        if (!e.whole) {
            throw EReadError("The archive " + shown + " ends inside member \"" + DisplayName(e.name) +
                             "\": it is damaged, and an edit would carry the damage over");
        }
        layout.gapStart.push_back(end);
        layout.entries.push_back(e);
        end = e.DataEnd();
    }
    layout.trailerStart = end;
    return layout;
}

// A name given on the command line as a stored name: backslash-separated, without a
// separator at its end.
std::string StoredFromGiven(const std::string& given) {
    std::string stored;
    if (!StoredNameFromNative(given, stored)) {
        throw EPackError("\"" + ShownText(given) + "\" has a character with no Windows-1252 byte, which no stored name can hold");
    }
    while (!stored.empty() && stored.back() == '\\') stored.pop_back();
    return stored;
}

// A path given from a root or a drive, rather than relative to the edit's folder.
bool IsFullPath(const std::string& path) {
#ifdef _WIN32
    return (path.size() >= 2 && path[1] == ':') || (!path.empty() && (path[0] == '\\' || path[0] == '/'));
#else
    return !path.empty() && path[0] == '/';
#endif
}

[[noreturn]] void ThrowRenameRefused(const std::string& from, const std::string& to, const std::string& why) {
    EPackError e("cannot be renamed to \"" + DisplayName(to) + "\": " + why);
    e.SetMember(DisplayName(from));
    throw e;
}

// Applies the edits to the archive's members; deleted[i] tells whether entry i went.
class TEditPlanner {
public:
    // puts: the file of each Put edit, in the order of the edits.
    TEditPlanner(const TArchiveLayout& layout, const std::vector<TMemberSource>& updates,
                 const std::vector<TMemberSource>& puts)
        : updates_(updates), puts_(puts) {
        for (size_t i = 0; i < layout.entries.size(); ++i) slots_.push_back(TSlot{int(i), layout.entries[i].name, nullptr});
    }

    void Apply(const std::vector<TArchiveEdit>& edits) {
        std::vector<std::string> unmatched;
        bool updated = false;
        size_t put = 0;
        for (const TArchiveEdit& edit : edits) {
            switch (edit.kind) {
                case TArchiveEdit::TKind::Update:
                    // Every file to add or replace was gathered at once: they take their
                    // places at the first update.
                    if (!updated) Update();
                    updated = true;
                    break;
                case TArchiveEdit::TKind::Delete:
                    if (!Delete(TWildcard(edit.what))) unmatched.push_back(edit.what);
                    break;
                case TArchiveEdit::TKind::Rename:
                    Rename(StoredFromGiven(edit.what), StoredFromGiven(edit.to), true, ShownText(edit.what));
                    break;
                case TArchiveEdit::TKind::Put: Place(puts_[put++]); break;
                case TArchiveEdit::TKind::DeleteMember: {
                    const size_t before = slots_.size();
                    slots_.erase(std::remove_if(slots_.begin(), slots_.end(),
                                                [&](const TSlot& s) { return s.name == edit.what; }),
                                 slots_.end());
                    if (slots_.size() == before) unmatched.push_back(DisplayName(edit.what));
                    break;
                }
                case TArchiveEdit::TKind::RenameMember: Rename(edit.what, edit.to, false, DisplayName(edit.what)); break;
            }
        }
        if (!unmatched.empty()) {
            std::string list;
            for (const std::string& u : unmatched) list += (list.empty() ? "\"" : ", \"") + ShownText(u) + "\"";
            throw EPackError("No member matches " + list + ": nothing was deleted, and the archive was left as it is");
        }
    }

    const std::vector<TSlot>& Slots() const { return slots_; }

private:
    void Update() {
        for (const TMemberSource& u : updates_) Place(u);
    }

    // A file in place of the member of its stored name, or a new member at the end.
    void Place(const TMemberSource& u) {
        // A name the archive holds twice is replaced where it stands last: that is the
        // member an unpack leaves in its file.
        const auto it = std::find_if(slots_.rbegin(), slots_.rend(), [&](const TSlot& s) { return s.name == u.stored; });
        if (it != slots_.rend()) it->file = &u;
        else slots_.push_back(TSlot{-1, u.stored, &u});
    }

    bool Delete(const TWildcard& pattern) {
        const size_t before = slots_.size();
        slots_.erase(std::remove_if(slots_.begin(), slots_.end(), [&](const TSlot& s) { return pattern.Matches(s.name); }),
                     slots_.end());
        return slots_.size() != before;
    }

    // Renames the members named from or, where none is and folders may be renamed, every
    // member under the folder from.
    void Rename(const std::string& from, const std::string& to, bool folders, const std::string& shownFrom) {
        std::vector<size_t> hits;
        for (size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i].name == from) hits.push_back(i);
        }
        // No member of that name: a folder, every member under it.
        const bool folder = hits.empty() && folders;
        if (folder) {
            for (size_t i = 0; i < slots_.size(); ++i) {
                const std::string& name = slots_[i].name;
                if (!from.empty() && name.size() > from.size() && name.compare(0, from.size(), from) == 0 &&
                    (name[from.size()] == '\\' || name[from.size()] == '/')) {
                    hits.push_back(i);
                }
            }
        }
        if (hits.empty()) {
            EPackError e("cannot be renamed: no member or folder has that name");
            e.SetMember(shownFrom);
            throw e;
        }
        // The names that stay: a new name may not be one of them. (A renamed member may take a
        // name another renamed member gives up.)
        std::vector<bool> renamed(slots_.size(), false);
        for (const size_t i : hits) renamed[i] = true;
        std::unordered_set<std::string> staying;
        for (size_t j = 0; j < slots_.size(); ++j) {
            if (!renamed[j]) staying.insert(slots_[j].name);
        }
        std::vector<std::string> names;
        for (const size_t i : hits) {
            const std::string& old = slots_[i].name;
            const std::string name = folder ? to + old.substr(from.size()) : to;
            if (const std::string why = RenameFault(old, name); !why.empty()) ThrowRenameRefused(old, name, why);
            if (staying.count(name) != 0) {
                ThrowRenameRefused(old, name, "a member of that name is in the archive (delete it first)");
            }
            names.push_back(name);
        }
        for (size_t k = 0; k < hits.size(); ++k) slots_[hits[k]].name = names[k];
    }

    const std::vector<TMemberSource>& updates_;
    const std::vector<TMemberSource>& puts_;
    std::vector<TSlot> slots_;
};

// The manifest must describe the archive as it stands: its size, preamble, and each member's
// name, length and place.
void CheckManifestDescribes(const TManifestSource& source, const TArchiveLayout& layout, const std::string& archive) {
    const TManifest& m = source.Manifest();
    const std::string head = "The manifest " + ShownText(source.Path()) + " ";
    if (m.version < 2) {
        throw EManifestError(head + "is of version 1, which an edit cannot rewrite: unpack again with --manifest to make a new one");
    }
    auto differs = [&](const std::string& what) {
        throw EManifestError(head + "does not describe the archive " + ShownText(archive) + ": " + what);
    };
    if (m.archiveSize != uint64_t(layout.size)) {
        differs("the archive has " + std::to_string(layout.size) + " bytes, where the manifest says " +
                std::to_string(m.archiveSize));
    }
    if (m.preamble != layout.preamble) differs("its first bytes differ");
    if (m.members.size() != layout.entries.size()) {
        differs("it has " + std::to_string(layout.entries.size()) + " members, where the manifest names " +
                std::to_string(m.members.size()));
    }
    for (size_t i = 0; i < m.members.size(); ++i) {
        const TManifestMember& r = m.members[i];
        const TPaqEntry& e = layout.entries[i];
        if (r.name != e.name || r.length != e.length || int64_t(r.gap.Size()) != e.entryStart - layout.gapStart[i]) {
            differs("line " + std::to_string(r.line) + ": member \"" + DisplayName(r.name) + "\" is not the archive's member " +
                    std::to_string(i + 1) + " (\"" + DisplayName(e.name) + "\")");
        }
    }
    if (int64_t(m.trailer.Size()) != layout.size - layout.trailerStart) differs("the bytes after its last member differ");
}

class TEditWriter {
public:
    TEditWriter(const TEditOptions& options, const TArchiveLayout& layout, const TFileStream& in, const std::string& archive,
                const TManifest* manifest, TStatusSink& status)
        : options_(options), layout_(layout), in_(in), archive_(archive), manifest_(manifest), status_(status) {}

    // Writes the changed archive; fills the new manifest when there is one.
    void Write(TArchiveOutput& output, const std::vector<TSlot>& slots) {
        output_ = &output;
        TPaqWriter& w = output.Writer();
        if (manifest_) {
            newManifest_ = *manifest_;
            newManifest_.members.clear();
        }
        std::string preamble = layout_.preamble;
        // An archive shorter than its preamble held no member: one that has members now gets
        // a whole preamble, or readers would take the first entry's bytes for the rest of it.
        if (!slots.empty() && preamble.size() < sizeof kNewPreamble) {
            preamble.append(kNewPreamble + preamble.size(), sizeof kNewPreamble - preamble.size());
        }
        w.WriteRaw(preamble.data(), int64_t(preamble.size()), "");

        std::vector<int> slotOf(layout_.entries.size(), -1);
        for (size_t s = 0; s < slots.size(); ++s) {
            if (slots[s].entry >= 0) slotOf[size_t(slots[s].entry)] = int(s);
        }
        for (size_t i = 0; i < layout_.entries.size(); ++i) {
            ThrowIfStopRequested(options_.stop);
            if (slotOf[i] < 0) {
                Line(TEditedMember{TOutcome::Deleted, layout_.entries[i].name, {}}, "Deleted: " + DisplayName(layout_.entries[i].name));
                ++totals_.deleted;
            } else {
                WriteSlot(slots[size_t(slotOf[i])]);
            }
        }
        for (const TSlot& s : slots) {
            ThrowIfStopRequested(options_.stop);
            if (s.entry < 0) WriteSlot(s);
        }
        Copy(layout_.trailerStart, layout_.size - layout_.trailerStart, "");
        FlushCopy();
        ThrowIfStopRequested(options_.stop);
        if (manifest_) {
            newManifest_.archiveSize = uint64_t(w.Size());
            newManifest_.preamble = preamble;
        }
        output_ = nullptr;
    }

    const TEditTotals& Totals() const { return totals_; }
    const TManifest& NewManifest() const { return newManifest_; }

private:
    void WriteSlot(const TSlot& s) {
        ++totals_.members;
        const TPaqEntry* e = s.entry >= 0 ? &layout_.entries[size_t(s.entry)] : nullptr;
        const TManifestMember* r = manifest_ && e ? &manifest_->members[size_t(s.entry)] : nullptr;
        const int64_t gapStart = e ? layout_.gapStart[size_t(s.entry)] : 0;
        if (e && !s.file && s.name == e->name) {
            // Untouched: its gap and whole entry, as they are.
            Copy(gapStart, e->DataEnd() - gapStart, e->name);
            if (r) newManifest_.members.push_back(*r);
            ++totals_.unchanged;
            return;
        }
        if (e) Copy(gapStart, e->entryStart - gapStart, e->name);
        FlushCopy();
        TManifestMember m;
        if (r) m = *r;
        m.name = s.name;
        m.line = 0;
        if (!s.file) {
            // Renamed: a new entry header, then its data as it is.
            output_->Writer().WriteEntryHeader(s.name, e->length);
            Copy(e->dataStart, e->length, s.name);
            Line(TEditedMember{TOutcome::Renamed, s.name, e->name}, "Renamed: " + DisplayName(e->name) + " -> " + DisplayName(s.name));
            ++totals_.renamed;
        } else {
            try {
                if (s.file->image) WritePicture(*s.file, s.name, m);
                else WritePlain(*s.file, s.name, m);
            } catch (Exception& x) {
                if (x.Member().empty()) x.SetMember(ShownText(s.file->relative));
                throw;
            }
            if (e) {
                Line(TEditedMember{TOutcome::Replaced, s.name, {}}, "Replaced: " + DisplayName(s.name));
                ++totals_.replaced;
            } else {
                Line(TEditedMember{TOutcome::Added, s.name, {}}, "Added: " + DisplayName(s.name));
                ++totals_.added;
            }
        }
        if (manifest_) newManifest_.members.push_back(m);
    }

    // name: the member's name now, which a rename after the file was put may have changed.
    void WritePlain(const TMemberSource& f, const std::string& name, TManifestMember& m) {
        TFileStream file(f.path, TFileMode::fmOpenRead);
        const int64_t size = file.Size();
        TPaqWriter& w = output_->Writer();
        w.WriteEntryHeader(name, uint64_t(size));
        buffer_.resize(static_cast<size_t>(std::min<int64_t>(size, int64_t(kReadBuffer))));
        uint32_t crc = 0;
        for (int64_t left = size; left > 0;) {
            ThrowIfStopRequested(options_.stop);
            const int64_t n = std::min<int64_t>(left, int64_t(buffer_.size()));
            if (file.Read(buffer_.data(), n) != n) ThrowFileChanged(f.path);
            crc = Crc32(buffer_.data(), size_t(n), crc);
            w.WriteData(buffer_.data(), n);
            left -= n;
        }
        uint8_t extra;
        if (file.Read(&extra, 1) != 0) ThrowFileChanged(f.path);
        TManifestMember plain;
        plain.kind = TMemberKind::Plain;
        plain.gap = m.gap;
        plain.length = static_cast<uint32_t>(size);
        plain.haveDataCrc = true;
        plain.dataCrc = crc;
        plain.name = m.name;
        m = plain;
    }

    void WritePicture(const TMemberSource& f, const std::string& name, TManifestMember& m) {
        const TNewPicture p = EncodeNewPicture(f, options_.level, workspace_);
        TPaqWriter& w = output_->Writer();
        w.WriteEntryHeader(name, p.data.size());
        w.WriteData(p.data.data(), int64_t(p.data.size()));
        // What the manifest needs to make the same member again from the picture.
        TManifestMember image;
        image.kind = TMemberKind::Image;
        image.name = m.name;
        image.gap = m.gap;
        image.length = static_cast<uint32_t>(p.data.size());
        image.haveDataCrc = true;
        image.dataCrc = Crc32(p.data.data(), p.data.size());
        image.header.assign(kNewImageHeader, kImageIgnoredSize);
        image.statedSize = static_cast<uint32_t>(p.pictureSize + kLeadInSize);
        image.leadIn.assign(kNewLeadIn, kLeadInSize);
        image.pictureSize = p.pictureSize;
        image.pictureCrc = p.pictureCrc;
        image.deflated = true;
        image.settings = p.settings;
        m = image;
    }

    [[noreturn]] static void ThrowFileChanged(const std::string& path) {
        throw EReadError("Could not read all of " + ShownText(path) + ": it changed or failed while it was read");
    }

    // Bytes of the archive copied as they are; ranges that follow each other are copied in one.
    void Copy(int64_t offset, int64_t count, const std::string& forName) {
        if (count <= 0) return;
        if (copyCount_ > 0 && copyOffset_ + copyCount_ == offset) {
            copyCount_ += count;
        } else {
            FlushCopy();
            copyOffset_ = offset;
            copyCount_ = count;
        }
        copyName_ = forName;
    }

    void FlushCopy() {
        if (copyCount_ <= 0) return;
        output_->CopyRaw(in_, copyOffset_, copyCount_, copyName_, archive_, options_.stop);
        copyCount_ = 0;
    }

    void Line(const TEditedMember& member, const std::string& line) {
        status_.Add(line);
        if (options_.done) options_.done(member);
    }

    const TEditOptions& options_;
    const TArchiveLayout& layout_;
    const TFileStream& in_;
    const std::string& archive_;
    const TManifest* manifest_;
    TStatusSink& status_;
    TArchiveOutput* output_ = nullptr;
    TManifest newManifest_;
    TEditTotals totals_;
    TDeflateWorkspace workspace_;
    std::vector<uint8_t> buffer_;
    int64_t copyOffset_ = 0, copyCount_ = 0;
    std::string copyName_;
};

}  // namespace

std::string StoredNameRefusal(const std::string& to) {
    if (to.empty()) return "an empty name names no file";
    if (to.size() > TPaqWriter::kMaxNameLength) {
        return "the name is " + std::to_string(to.size()) + " bytes long; paq archives hold at most 31";
    }
    if (HasParentElement(to)) return "a \"..\" element cannot be stored";
    if (const std::string fault = NoFileFault(to); !fault.empty()) return fault;
    return StoredNameFault(to);
}

std::string RenameFault(const std::string& from, const std::string& to) {
    if (const std::string fault = StoredNameRefusal(to); !fault.empty()) return fault;
    const bool wasPicture = IsImageMember(from), picture = IsImageMember(to);
    if (wasPicture && !picture) {
        return "it is a .jaz picture, and a name without the .jaz extension would make its data a plain member's";
    }
    if (!wasPicture && picture) {
        return "it is a plain member, and a .jaz name would have its data read as a picture, which it is not";
    }
    return "";
}

TEditTotals EditArchive(const TEditOptions& options, TStatusSink& status) {
    const std::string archive = ExpandFileName(options.archive);
    const std::string output = options.output.empty() ? archive : ExpandFileName(options.output);
    const std::string folder = IncludeTrailingPathDelimiter(ExpandFileName(options.folder));
    const std::string shown = ShownText(options.archive);
    const TArchiveBeingReplaced replaced(archive);
    if (!replaced.Existed() || DirectoryExists(archive)) {
        throw EPackError("No such archive: an edit changes an archive that exists, and a pack makes a new one");
    }
    auto in = std::make_unique<TFileStream>(archive, TFileMode::fmOpenRead);
    const TArchiveLayout layout = ReadLayout(*in, shown);

    TPackFiles files;
    files.Exclude(archive);
    files.Read(archive, "the archive being edited");
    std::unique_ptr<TManifestSource> source;
    std::string manifestPath;
    if (!options.manifest.empty()) {
        manifestPath = ExpandFileName(options.manifest);
        files.Exclude(manifestPath);
        files.Read(manifestPath, "the manifest");
        files.Exclude(CompanionFileName(manifestPath));
        files.Read(CompanionFileName(manifestPath), "the manifest's companion file");
        source = std::make_unique<TManifestSource>(manifestPath, options.stop);
        CheckManifestDescribes(*source, layout, options.archive);
    }

    // The files to add or replace, named as a pack names them.
    std::vector<TMemberSource> updates;
    TPackOptions gather;
    gather.folder = options.folder;
    gather.exclude = options.exclude;
    bool anyUpdate = false, everything = false;
    for (const TArchiveEdit& edit : options.edits) {
        if (edit.kind != TArchiveEdit::TKind::Update) continue;
        anyUpdate = true;
        if (edit.what.empty()) everything = true;
        else gather.paths.push_back(edit.what);
    }
    if (everything) gather.paths.clear();
    if (anyUpdate) {
        if (!DirectoryExists(folder)) throw EPackError("No such folder: " + ShownText(options.folder));
        updates = PlanPack(gather, folder, nullptr, files);
    }

    // The files of Put edits, each under the stored name it is given.
    std::vector<TMemberSource> puts;
    for (const TArchiveEdit& edit : options.edits) {
        if (edit.kind != TArchiveEdit::TKind::Put) continue;
        TMemberSource s;
        s.stored = edit.to;
        s.relative = edit.what;
        s.path = ExpandFileName(IsFullPath(edit.what) ? edit.what : folder + edit.what);
        s.image = IsImageMember(edit.to);
        auto refuse = [&](const std::string& why) {
            EPackError e("cannot be stored as \"" + DisplayName(edit.to) + "\": " + why);
            e.SetMember(ShownText(edit.what));
            return e;
        };
        if (const std::string why = StoredNameRefusal(edit.to); !why.empty()) throw refuse(why);
        TFileIdentity identity;
        TFileStamp stamp;
        if (DirectoryExists(s.path) || !GetFileStamp(s.path, stamp, &identity)) {
            throw EPackError("No such file: " + ShownText(edit.what));
        }
        if (files.excluded.count(identity)) throw refuse("it is a file this edit changes");
        if (s.image && stamp.size == 0) {
            throw refuse("the picture is empty, and an image member without a picture cannot be unpacked");
        }
        files.read.emplace(identity, "the file \"" + ShownText(edit.what) + "\"");
        puts.push_back(std::move(s));
    }

    TEditPlanner planner(layout, updates, puts);
    planner.Apply(options.edits);

    // The output must be none of the files the edit reads.
    TFileIdentity target;
    if (!options.output.empty() && GetFileIdentity(output, target)) {
        const auto it = files.read.find(target);
        if (it != files.read.end()) {
            throw EPackError("Cannot write the changed archive to " + ShownText(options.output) + ": it is " + it->second +
                             ", which this edit reads; choose another name");
        }
    }
    // The manifest describes the archive it was made from, which a change written elsewhere
    // leaves as it is: rewriting it would lose the round trip of the archive that stays.
    if (!options.output.empty() && source) {
        throw EPackError("Cannot rewrite the manifest " + ShownText(options.manifest) + " for " +
                         ShownText(options.output) + ": it describes " + shown +
                         ", which stays as it is; copy the archive with its manifest and change the copy");
    }

    status.Add("Editing paq file: " + ShownText(ExtractFileName(archive)));
    if (!options.output.empty()) status.Add("Writing to: " + ShownText(options.output));
    if (anyUpdate) status.Add("Taking files from: " + ShownText(folder));

    TEditWriter writer(options, layout, *in, options.archive, source ? &source->Manifest() : nullptr, status);
    std::string manifestTemporary;
    try {
        WriteArchiveBeside(
            output, options.dryRun, [&](TArchiveOutput& out) { writer.Write(out, planner.Slots()); },
            [&] {
                // The archive must be the one the edit read from first to last: a change to it
                // meanwhile would be lost when its replacement is renamed over it.
                replaced.ThrowIfChanged(shown, "edited");
                // Windows renames nothing over a file held open.
                in.reset();
                if (source && !options.dryRun) {
                    manifestTemporary = UnusedTemporaryPath(manifestPath + ".");
                    const std::string text = FormatManifest(writer.NewManifest());
                    TFileStream out(manifestTemporary, TFileMode::fmCreate);
                    out.WriteBuffer(text.data(), int64_t(text.size()));
                }
            });
        if (!manifestTemporary.empty()) RenameReplacing(manifestTemporary, manifestPath);
    } catch (...) {
        if (!manifestTemporary.empty()) DeleteFileAt(manifestTemporary);
        throw;
    }
    const TEditTotals& t = writer.Totals();
    status.Add("Done! " + std::to_string(t.members) + " members: " + std::to_string(t.added) + " added, " +
               std::to_string(t.replaced) + " replaced, " + std::to_string(t.deleted) + " deleted, " +
               std::to_string(t.renamed) + " renamed, " + std::to_string(t.unchanged) + " unchanged");
    if (options.dryRun) status.Add("Dry run: nothing was written");
    return t;
}
