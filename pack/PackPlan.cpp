#include "pack/PackPlan.h"

#include <algorithm>
#include <utility>

#include "manifest/Manifest.h"
#include "pack/ManifestSource.h"
#include "paq/MemberNames.h"
#include "paq/PaqWriter.h"
#include "platform/FileSystem.h"
#include "platform/Streams.h"
#include "platform/Text.h"

void TPackFiles::Exclude(const std::string& path) {
    TFileIdentity identity;
    if (GetFileIdentity(path, identity)) excluded.insert(identity);
}

void TPackFiles::Read(const std::string& path, const std::string& what) {
    TFileIdentity identity;
    if (GetFileIdentity(path, identity)) read.emplace(identity, what);
}

EPackError Refusal(const std::string& relative, const std::string& why) {
    EPackError e("cannot be packed: " + why);
    e.SetMember(ShownText(relative));
    return e;
}

namespace {

// A file found under the packed folder.
struct TTreeFile {
    std::string relative;  // native path under the folder
    std::string path;      // full native path
    bool encodable = true;
    bool haveIdentity = false;
    TFileIdentity identity;
    uint32_t names = 0;    // how many names (hard links) the file has
};

// Files met so far, each with the relative paths it was met by.
using TNamedFiles = std::map<TFileIdentity, std::vector<std::string>>;

// Whether a file was met before by this very name. Another name of the same file is another
// member (a hard link is one more name for the same bytes), unless the file has a single name:
// then the two paths are spellings of it (letter case, a short name on Windows).
bool MetBefore(const TNamedFiles& met, const TTreeFile& f) {
    const auto it = met.find(f.identity);
    if (it == met.end()) return false;
    if (f.names <= 1) return true;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const std::string& name) { return NameKey(name) == NameKey(f.relative); });
}

int64_t FileSize(const std::string& path) {
    TFileStream in(path, TFileMode::fmOpenRead);
    return in.Size();
}

// A path not taken from the folder packed: one with a drive ("C:..."), or one from a root,
// a server's share included, which begins with a backslash or a '/' (Windows takes one for the other).
bool IsAbsolute(const std::string& path) {
#ifdef _WIN32
    return (path.size() >= 2 && path[1] == ':') || (!path.empty() && (path[0] == '\\' || path[0] == '/'));
#else
    return !path.empty() && path[0] == '/';
#endif
}

constexpr const char* kThroughALink = "its path passes through a link in the folder";

// A link is neither stored nor followed: an archive holds files only, and what a link leads
// to may lie outside the folder.
std::string LinkRefusal(bool toFolder) {
    return std::string("it is a link") + (toFolder ? " to a folder" : "") +
           ", which an archive cannot hold, and the pack follows no link";
}

class TPlanner {
public:
    TPlanner(const TPackOptions& options, const std::string& folder, TManifestSource* source, TPackFiles& files)
        : options_(options), folder_(folder), source_(source), files_(files) {}

    std::vector<TMemberSource> Plan() {
        std::vector<TTreeFile> files = GatherFiles();
        std::vector<TMemberSource> planned;
        TNamedFiles claimed;  // the files of manifest members
        if (source_) {
            const TManifest& manifest = source_->Manifest();
            for (size_t i = 0; i < manifest.members.size(); ++i) {
                const TManifestMember& m = manifest.members[i];
                TMemberSource s;
                s.stored = m.name;
                s.recorded = &m;
                s.image = m.kind == TMemberKind::Image;
                if (source_->Original()) s.originalData = source_->OriginalData(i);
                if (source_->NoFile(i)) {
                    // No file stands for it: it goes over from the original as it is.
                    s.relative = DisplayName(m.name);
                    planned.push_back(s);
                    continue;
                }
                s.relative = CheckedOutputName(m);
                s.path = folder_ + s.relative;
                TFileIdentity identity;
                TFileStamp stamp;
                bool link = false;
                const bool there = GetFileStamp(s.path, stamp, &identity, &link);
                if (link) ManifestFault(m, kThroughALink);
                // A kept member stands for an earlier version of a file a later member wrote:
                // when that file is gone, so is it.
                if (!there) {
                    s.leftOut = "its file is gone";
                } else {
                    if (m.kind != TMemberKind::Kept) claimed[identity].push_back(s.relative);
                    if (Excluded(m.name, IsImageMember(m.name))) {
                        s.leftOut = "excluded";
                    } else if (m.kind != TMemberKind::Kept) {
                        files_.read.emplace(identity, "the file of member \"" + DisplayName(m.name) + "\"");
                        // An emptied picture is refused when it is read, in its turn.
                        s.stamped = Unedited(m, stamp);
                    }
                }
                if (m.kind == TMemberKind::Kept) s.path.clear();
                planned.push_back(s);
            }
        }
        std::vector<TMemberSource> added;
        TNamedFiles seen;
        for (TTreeFile& f : files) {
            if (Identity(f)) {
                if (files_.excluded.count(f.identity) || MetBefore(claimed, f)) continue;
                if (MetBefore(seen, f)) continue;  // given twice
                seen[f.identity].push_back(f.relative);
            }
            TMemberSource s;
            bool excluded = false;
            if (!SourceOf(f, s, excluded)) continue;
            if (f.haveIdentity) files_.read.emplace(f.identity, "the file \"" + ShownText(s.relative) + "\"");
            added.push_back(s);
        }
        std::sort(added.begin(), added.end(),
                  [](const TMemberSource& a, const TMemberSource& b) { return a.stored < b.stored; });
        for (size_t i = 1; i < added.size(); ++i) {
            if (added[i].stored == added[i - 1].stored) {
                Refuse(added[i].relative, "\"" + ShownText(added[i - 1].relative) + "\" has the same stored name");
            }
        }
        if (!refusals_.empty()) {
            std::stable_sort(refusals_.begin(), refusals_.end(),
                             [](const EPackError& a, const EPackError& b) { return a.Member() < b.Member(); });
            throw ENamesRefused(std::move(refusals_));
        }
        planned.insert(planned.end(), added.begin(), added.end());
        return planned;
    }

private:
    bool Excluded(const std::string& stored, bool image) const {
        if (!options_.exclude) return false;
        return options_.exclude(stored) || (image && options_.exclude(stored + ".jpg"));
    }

    [[noreturn]] void ManifestFault(const TManifestMember& m, const std::string& what) const {
        if (source_->FromArchive()) {
            EPackError e("member \"" + DisplayName(m.name) + "\": " + what);
            e.SetMember(options_.original);
            throw e;
        }
        EManifestError e("line " + std::to_string(m.line) + ": member \"" + DisplayName(m.name) + "\": " + what);
        e.SetMember(options_.manifest);
        throw e;
    }

    std::vector<TTreeFile> GatherFiles() {
        std::vector<TTreeFile> files;
        if (options_.paths.empty()) {
            Walk(folder_, "", files);
            return files;
        }
        for (const std::string& given : options_.paths) {
            const std::string full = ExpandFileName(IsAbsolute(given) ? given : folder_ + given);
            if (IncludeTrailingPathDelimiter(full) == folder_) {
                Walk(folder_, "", files);
                continue;
            }
            if (!IsPathInside(full, folder_)) throw EPackError("Cannot pack \"" + given + "\": it is not under " + folder_);
            std::string relative = full.substr(folder_.size());
            while (!relative.empty() && (relative.back() == kPathDelim || relative.back() == '/')) relative.pop_back();
            const std::string path = folder_ + relative;
            // Nothing is read through a link, on the way to the path or at it.
            if (HasLinkBelow(folder_, ExtractFilePath(relative))) {
                Refuse(relative, kThroughALink);
            } else if (PathKind(path) == TPathKind::pkLink) {
                if (!LinkExcluded(relative)) Refuse(relative, LinkRefusal(DirectoryExists(path)));
            } else if (DirectoryExists(path)) {
                Walk(path + kPathDelim, relative + kPathDelim, files);
            } else if (PathExists(path)) {
                TTreeFile f;
                f.relative = relative;
                f.path = path;
                files.push_back(f);
            } else {
                throw EPackError("No such file or folder: " + given);
            }
        }
        return files;
    }

    void Walk(const std::string& folder, const std::string& relative, std::vector<TTreeFile>& files) {
        TFileIdentity self;
        // A folder already on the way down (a mount of a folder above it) would be walked for
        // ever.
        const bool known = GetFileIdentity(folder, self);
        if (known && !walking_.insert(self).second) return;
        for (const TFolderEntry& entry : ListFolder(folder)) {
            if (entry.link) {
                if (!LinkExcluded(relative + entry.name)) {
                    Refuse(relative + entry.name, LinkRefusal(entry.linkToFolder));
                }
            } else if (entry.special) {
                Refuse(relative + entry.name, "it is neither a file nor a folder (a pipe, a socket or a device)");
            } else if (entry.folder) {
                Walk(folder + entry.name + kPathDelim, relative + entry.name + kPathDelim, files);
            } else if (entry.file) {
                TTreeFile f;
                f.relative = relative + entry.name;
                f.path = folder + entry.name;
                f.encodable = entry.encodable;
                f.haveIdentity = entry.haveIdentity;
                f.identity = entry.identity;
                f.names = entry.names;
                files.push_back(f);
            }
        }
        if (known) walking_.erase(self);
    }

    static bool Identity(TTreeFile& f) {
        if (!f.haveIdentity) f.haveIdentity = GetFileIdentity(f.path, f.identity, &f.names);
        return f.haveIdentity;
    }

    // Whether an exclusion names a link (by the stored name it would have): it is then passed
    // over, as the user asked, instead of refused.
    bool LinkExcluded(const std::string& relative) const {
        std::string stored;
        return options_.exclude && StoredNameFromNative(relative, stored) && options_.exclude(stored);
    }

    // The stored name of a file and whether it becomes an image member; false (with the
    // refusal noted) when it cannot be stored. *excluded tells an exclusion apart.
    bool SourceOf(const TTreeFile& f, TMemberSource& s, bool& excluded) {
        excluded = false;
        s.path = f.path;
        s.relative = f.relative;
        if (!f.encodable || !StoredNameFromNative(f.relative, s.stored)) {
            return Refuse(f.relative, "its name has a character with no Windows-1252 byte");
        }
        std::string member;
        if (PictureMemberName(s.stored, member)) {
            if (options_.exclude && options_.exclude(s.stored)) return excluded = true, false;
            s.stored = std::move(member);
            s.image = true;
        }
        if (Excluded(s.stored, false)) return excluded = true, false;
        if (!s.image && IsImageMember(s.stored)) {
            return Refuse(f.relative, "a member of that name is read as a .jaz image; name the picture " + ShownText(f.relative) +
                                          ".jpg");
        }
        if (s.stored.size() > TPaqWriter::kMaxNameLength) {
            return Refuse(f.relative, "its stored name \"" + DisplayName(s.stored) + "\" is " +
                                          std::to_string(s.stored.size()) + " bytes long; paq archives hold at most 31");
        }
        if (HasParentElement(s.stored)) return Refuse(f.relative, "a \"..\" element cannot be stored");
        if (const std::string fault = StoredNameFault(s.stored); !fault.empty()) return Refuse(f.relative, fault);
        return !s.image || CheckPicture(s);
    }

    // An empty picture makes an image member that no reader can unpack.
    bool CheckPicture(const TMemberSource& s) {
        if (FileSize(s.path) > 0) return true;
        return Refuse(s.relative, "the picture is empty, and an image member without a picture cannot be unpacked");
    }

    bool Refuse(const std::string& relative, const std::string& why) {
        refusals_.push_back(Refusal(relative, why));
        return false;
    }

    // A manifest member's name passes the checks a member of an archive passes when it is
    // unpacked: the file it names lies in the folder, reached through no link inside it.
    std::string CheckedOutputName(const TManifestMember& m) {
        const bool image = IsImageMember(m.name);
        if (m.kind != TMemberKind::Kept && image != (m.kind == TMemberKind::Image)) {
            ManifestFault(m, image ? "a plain member with the name of a .jaz image" : "an image member without a .jaz name");
        }
        if (const std::string fault = NoFileFault(m.name); !fault.empty()) {
            ManifestFault(m, m.name.empty() ? "an empty name, which no file can have" : fault);
        }
        // A name that begins at a root or a drive is read where the unpack wrote it: under
        // the folder, the leading separator adding nothing (the full path is checked below).
        if (HasParentElement(m.name)) ManifestFault(m, "its name leads outside the folder");
        // What the unpack on this system refuses to write (a device name, a name Windows
        // changes or does not allow) is no file here either.
        if (const std::string fault = StoredNameFault(m.name); !fault.empty()) ManifestFault(m, fault);
        const std::string relative = MemberOutputName(TMemberInfo{m.name, m.length, image});
        if (!IsPathInside(ExpandFileName(folder_ + relative), folder_)) ManifestFault(m, "its name leads outside the folder");
        // The folders on the way; the file itself is looked at with its stamp (see Plan).
        // Members come folder by folder: a folder found whole and free of links for the member
        // before is not looked at again.
        const std::string memberFolder = ExtractFilePath(relative);
        if (memberFolder != checkedFolder_) {
            bool missing = false;
            if (HasLinkBelow(folder_, memberFolder, 0, &missing)) ManifestFault(m, kThroughALink);
            checkedFolder_ = missing ? std::string() : memberFolder;
        }
        return relative;
    }

    // Whether a member's file, with the original archive at hand, can be taken as unchanged
    // without being read: it has the size and the time the unpack left it with.
    bool Unedited(const TManifestMember& m, const TFileStamp& stamp) const {
        if (!source_->Original() || options_.checksum || !m.haveDataCrc || !m.haveModified) return false;
        const uint64_t size = m.kind == TMemberKind::Image ? m.pictureSize : m.length;
        return size > 0 && stamp.size == size && stamp.modified == m.modified;
    }

    const TPackOptions& options_;
    const std::string& folder_;
    TManifestSource* source_;
    TPackFiles& files_;
    std::set<TFileIdentity> walking_;
    std::string checkedFolder_;  // the folder of the last manifest member checked, when whole and free of links
    std::vector<EPackError> refusals_;
};

}  // namespace

std::vector<TMemberSource> PlanPack(const TPackOptions& options, const std::string& folder, TManifestSource* source,
                                    TPackFiles& files) {
    return TPlanner(options, folder, source, files).Plan();
}
