#include "pack/Packing.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <map>
#include <memory>
#include <set>

#include "inflate/Deflate.h"
#include "manifest/Manifest.h"
#include "paq/ImageHeader.h"
#include "paq/MemberNames.h"
#include "paq/PaqWriter.h"
#include "platform/FileSystem.h"
#include "platform/FileTree.h"
#include "platform/OrderedWorkers.h"
#include "platform/StopRequest.h"
#include "platform/Streams.h"

const char kNewPreamble[4] = {'P', 'A', 'Q', '\x01'};
const char kNewImageHeader[5] = {0, 0, 0, 0, 0};
const char kNewLeadIn[4] = {0, 0, 0, 0};

ENamesRefused::ENamesRefused(std::vector<EPackError> each)
    : EPackError(each.size() == 1 ? each[0].Member() + ": " + each[0].Message()
                                  : std::to_string(each.size()) + " files cannot be packed"),
      each_(std::move(each)) {}

namespace {

constexpr size_t kCopyBuffer = 256 * 1024;
// The archive is written, and the original read, in pieces of this size at least: a repack
// that copies most members would otherwise make a few system calls for each.
constexpr size_t kWriteBuffer = 1024 * 1024;
constexpr size_t kOriginalWindow = 1024 * 1024;
constexpr size_t kBlobPiece = 64 * 1024;
constexpr int kZlibDefaultLevel = 6;  // what zlib's Z_DEFAULT_COMPRESSION means

// A file found under the packed folder.
struct TTreeFile {
    std::string relative;  // native path under the folder
    std::string path;      // full native path
    bool encodable = true;
    bool haveIdentity = false;
    TFileIdentity identity;
};

// An image member's data made from its picture: its header and stated size, and either the
// stream made (followed by the manifest's tail, when tail is set) or, for a stream no setting
// reproduces, nothing here (the manifest's payload follows).
struct TEncodedPicture {
    std::string header;
    uint32_t statedSize = 0;
    bool unchanged = false;     // the picture is the one the manifest recorded
    bool copyOriginal = false;  // unchanged, and its member is copied from the original archive
    bool copied = false;        // ... and data holds that member's data, already checked
    std::vector<uint8_t> data;
    bool keptPayload = false;
    std::unique_ptr<TMemoryStream> stream;
    uint32_t streamCrc = 0;
    bool tail = false;          // the stream was made with the manifest's settings
};

struct TMemberSource;

// Reads and deflates pictures on worker threads, each with a deflater of its own, a few
// ahead of the writer, which takes them in order. A picture's failure reaches the writer
// when it takes that picture.
class TPictureEncoder {
public:
    using TEncode = std::function<TEncodedPicture(const TMemberSource&, TDeflateWorkspace&)>;

    TPictureEncoder(std::vector<const TMemberSource*> jobs, TEncode encode)
        : jobs_(std::move(jobs)), encode_(std::move(encode)) {
        const unsigned threads = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 8));
        ahead_ = 2 * threads;
        workers_ = std::make_unique<TOrderedWorkers<TEncodedPicture, TDeflateWorkspace>>(
            static_cast<unsigned>(std::min<size_t>(threads, jobs_.size())), static_cast<int64_t>(ahead_));
        HandOver();
    }

    // The next picture's data, in the order of the jobs.
    TEncodedPicture Take() {
        TEncodedPicture e;
        if (!workers_->Take(e)) throw EAbort("The pictures' encoding ended early");
        ++taken_;
        HandOver();
        return e;
    }

private:
    // Keeps the workers up to ahead_ pictures in front of the writer.
    void HandOver() {
        for (; next_ < jobs_.size() && next_ < taken_ + ahead_; ++next_) {
            workers_->Submit([this, job = jobs_[next_]](TDeflateWorkspace& w) { return encode_(*job, w); }, 1);
        }
    }

    std::vector<const TMemberSource*> jobs_;
    TEncode encode_;
    std::unique_ptr<TOrderedWorkers<TEncodedPicture, TDeflateWorkspace>> workers_;
    size_t next_ = 0, taken_ = 0, ahead_ = 2;
};

// The archive's file, written in pieces of kWriteBuffer bytes or more. Flush() writes what is
// held; a write that fails throws as the file's own writes do.
class TBufferedOutput final : public TStream {
public:
    explicit TBufferedOutput(TFileStream& file) : file_(file) { held_.reserve(kWriteBuffer); }

    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* data, int64_t count) override {
        if (count <= 0) return 0;
        const auto* bytes = static_cast<const uint8_t*>(data);
        if (held_.size() + static_cast<size_t>(count) > kWriteBuffer) {
            Flush();
            if (static_cast<size_t>(count) >= kWriteBuffer) {
                file_.WriteBuffer(bytes, count);
                return count;
            }
        }
        held_.insert(held_.end(), bytes, bytes + count);
        return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        Flush();
        return file_.Seek(offset, origin);
    }
    int LastSystemError() const override { return file_.LastSystemError(); }

    void Flush() {
        if (held_.empty()) return;
        file_.WriteBuffer(held_.data(), static_cast<int64_t>(held_.size()));
        held_.clear();
    }

private:
    TFileStream& file_;
    std::vector<uint8_t> held_;
};

// One member to write, from a file or from the manifest.
struct TMemberSource {
    std::string stored;                      // stored name
    std::string path;                        // the file holding its bytes or its picture ("" for kept data)
    std::string relative;                    // how the file is named in messages
    bool image = false;
    const TManifestMember* recorded = nullptr;
    uint64_t originalData = 0;               // with an original archive: where its data lies there
    bool stamped = false;                    // its file has the size and time the manifest records:
                                             // its data is copied from the original, the file unread
    std::string leftOut;                     // a manifest member left out: why ("" when written)
};

EPackError Refusal(const std::string& relative, const std::string& why) {
    EPackError e("cannot be packed: " + why);
    e.SetMember(relative);
    return e;
}

// Reads the whole file at path into buffer after `offset` bytes already there; refuses a
// file that changes size or cannot be read to its end.
void ReadWholeFile(const std::string& path, std::vector<uint8_t>& buffer, size_t offset) {
    TFileStream in(path, TFileMode::fmOpenRead);
    const int64_t size = in.Size();
    if (size > TPaqWriter::kMaxArchiveSize) {
        throw EPackError("The archive would reach 2 GiB with \"" + path + "\": paq archives must stay below 2 GiB");
    }
    buffer.resize(offset + static_cast<size_t>(size));
    uint8_t extra;
    if (in.Read(buffer.data() + offset, size) != size || in.Read(&extra, 1) != 0) {
        throw EReadError("Could not read all of " + path + ": it changed or failed while it was packed");
    }
}

int64_t FileSize(const std::string& path) {
    TFileStream in(path, TFileMode::fmOpenRead);
    return in.Size();
}

class TPackRun {
public:
    TPackRun(const TPackOptions& options, TStatusSink& status) : options_(options), status_(status) {}

    TPackTotals Run() {
        archive_ = ExpandFileName(options_.archive);
        folder_ = IncludeTrailingPathDelimiter(ExpandFileName(options_.folder));
        if (!DirectoryExists(folder_)) throw EPackError("No such folder: " + options_.folder);
        if (!options_.original.empty() && options_.manifest.empty()) {
            throw EPackError("An original archive to copy from needs the manifest it was unpacked with");
        }
        status_.Add("Creating paq file: " + ExtractFileName(archive_));
        status_.Add("Packing from: " + folder_);

        Exclude(archive_);
        if (!options_.manifest.empty()) {
            manifestPath_ = ExpandFileName(options_.manifest);
            Exclude(manifestPath_);
            Input(manifestPath_, "the manifest");
            Exclude(CompanionFileName(manifestPath_));
            Input(CompanionFileName(manifestPath_), "the manifest's companion file");
            LoadManifest();
            // The original archive, when it was unpacked beside its members, is no member.
            if (!manifest_->archiveInTree.empty()) {
                const std::string original = folder_ + manifest_->archiveInTree;
                TFileIdentity identity;
                if (GetFileIdentity(original, identity) && !DirectoryExists(original)) {
                    TFileStream in(original, TFileMode::fmOpenRead);
                    if (uint64_t(in.Size()) == manifest_->archiveSize) excluded_.insert(identity);
                }
            }
            if (!options_.original.empty()) OpenOriginal();
        }
        std::vector<TTreeFile> files = GatherFiles();
        std::vector<TMemberSource> members = Plan(files);
        CheckTarget();
        Write(members);
        status_.Add("Done! " + std::to_string(totals_.members) + " files packed");
        status_.Add(std::to_string(totals_.pictures) + " jaz files packed");
        if (manifest_) {
            std::string counts = std::to_string(totals_.unchanged) + " unchanged, " + std::to_string(totals_.changed) +
                                 " changed, " + std::to_string(totals_.added) + " new, " +
                                 std::to_string(totals_.leftOut) + " left out";
            if (totals_.uncompared) counts += ", " + std::to_string(totals_.uncompared) + " not compared";
            status_.Add(counts);
        }
        return totals_;
    }

private:
    void Exclude(const std::string& path) {
        TFileIdentity identity;
        if (GetFileIdentity(path, identity)) excluded_.insert(identity);
    }

    // A file the run reads: the archive written must not be it.
    void Input(const std::string& path, const std::string& what) {
        TFileIdentity identity;
        if (GetFileIdentity(path, identity)) inputs_.emplace(identity, what);
    }

    void CheckTarget() {
        TFileIdentity target;
        if (!GetFileIdentity(archive_, target)) return;
        const auto it = inputs_.find(target);
        if (it == inputs_.end()) return;
        throw EPackError("it is " + it->second + ", which this pack reads: choose another name for the archive");
    }

    bool Excluded(const std::string& stored, bool image) const {
        if (!options_.exclude) return false;
        return options_.exclude(stored) || (image && options_.exclude(stored + ".jpg"));
    }

    [[noreturn]] void ManifestFault(const TManifestMember& m, const std::string& what) const {
        EManifestError e("line " + std::to_string(m.line) + ": member \"" + DisplayName(m.name) + "\": " + what);
        e.SetMember(options_.manifest);
        throw e;
    }

    // ---- the manifest, its companion and the original archive ----

    void LoadManifest() {
        std::string text;
        {
            TFileStream in(manifestPath_, TFileMode::fmOpenRead);
            text.resize(static_cast<size_t>(in.Size()));
            in.ReadBuffer(&text[0], static_cast<int64_t>(text.size()));
        }
        try {
            manifest_ = std::make_unique<TManifest>(ParseManifest(text));
        } catch (const EManifestError& e) {
            throw EManifestError("The manifest " + manifestPath_ + " is damaged: " + e.Message());
        }
        const std::string companionPath = CompanionFileName(manifestPath_);
        if (manifest_->companionSize == 0) return;
        try {
            companion_ = std::make_unique<TFileStream>(companionPath, TFileMode::fmOpenRead);
        } catch (const EFOpenError&) {
            throw EManifestError("The manifest's companion file " + companionPath + " is missing or cannot be read");
        }
        uint32_t crc = 0;
        std::vector<uint8_t> piece(kBlobPiece);
        int64_t total = 0;
        while (const int64_t n = companion_->Read(piece.data(), static_cast<int64_t>(piece.size()))) {
            crc = Crc32(piece.data(), static_cast<size_t>(n), crc);
            total += n;
        }
        if (uint64_t(total) != manifest_->companionSize || crc != manifest_->companionCrc) {
            throw EManifestError("The companion file " + companionPath + " does not belong to the manifest " +
                                 manifestPath_);
        }
    }

    // The archive the manifest was made from: its size and preamble must be the recorded ones;
    // each member copied from it is checked against its checksum as it is copied.
    void OpenOriginal() {
        const std::string path = ExpandFileName(options_.original);
        if (manifest_->version < 2) {
            throw EManifestError("The manifest " + manifestPath_ +
                                 " is of version 1, which holds no checksums to check an original archive "
                                 "against: unpack again with --manifest to make a new one");
        }
        original_ = std::make_unique<TFileStream>(path, TFileMode::fmOpenRead);
        Input(path, "the original archive");
        const int64_t size = original_->Size();
        std::string preamble(manifest_->preamble.size(), '\0');
        if (!preamble.empty()) original_->ReadBuffer(&preamble[0], static_cast<int64_t>(preamble.size()));
        if (uint64_t(size) != manifest_->archiveSize || preamble != manifest_->preamble) {
            throw EManifestError("The archive " + options_.original + " is not the one the manifest " + manifestPath_ +
                                 " was made from (" + std::to_string(size) + " bytes, where the manifest says " +
                                 std::to_string(manifest_->archiveSize) + ")");
        }
        originalOffsets_ = MemberDataOffsets(*manifest_);
    }

    // Reads a blob of the manifest in pieces.
    void ForEachPieceOf(const TManifestBlob& blob, const std::function<void(const void*, int64_t)>& piece) {
        if (!blob.external) {
            if (!blob.bytes.empty()) piece(blob.bytes.data(), static_cast<int64_t>(blob.bytes.size()));
            return;
        }
        // The parser has checked that the range lies in the companion, whose size is checked.
        companion_->SetPosition(static_cast<int64_t>(blob.offset));
        std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(blob.length, kBlobPiece)));
        for (uint64_t left = blob.length; left > 0;) {
            ThrowIfStopRequested(options_.stop);
            const int64_t n = static_cast<int64_t>(std::min<uint64_t>(left, buffer.size()));
            companion_->ReadBuffer(buffer.data(), n);
            piece(buffer.data(), n);
            left -= uint64_t(n);
        }
    }

    // Writes a blob of the manifest: bytes from its text or a range of the companion.
    void WriteBlob(const TManifestBlob& blob, const std::string& forName, bool raw) {
        ForEachPieceOf(blob, [&](const void* data, int64_t n) {
            if (raw) writer_->WriteRaw(data, n, forName);
            else writer_->WriteData(data, n);
        });
    }

    uint32_t BlobCrc(const TManifestBlob& blob) {
        uint32_t crc = 0;
        ForEachPieceOf(blob, [&](const void* data, int64_t n) { crc = Crc32(data, static_cast<size_t>(n), crc); });
        return crc;
    }

    // ---- the files ----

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
            const std::string relative = full.substr(folder_.size());
            if (DirectoryExists(full)) {
                Walk(IncludeTrailingPathDelimiter(full), IncludeTrailingPathDelimiter(relative), files);
            } else if (PathExists(full)) {
                TTreeFile f;
                f.relative = relative;
                f.path = full;
                files.push_back(f);
            } else {
                throw EPackError("No such file or folder: " + given);
            }
        }
        return files;
    }

    static bool IsAbsolute(const std::string& path) {
#ifdef _WIN32
        return path.size() >= 2 && (path[1] == ':' || (path[0] == '\\' && path[1] == '\\'));
#else
        return !path.empty() && path[0] == '/';
#endif
    }

    void Walk(const std::string& folder, const std::string& relative, std::vector<TTreeFile>& files) {
        TFileIdentity self;
        // A folder already on the way down (through a link) would be walked for ever.
        const bool known = GetFileIdentity(folder, self);
        if (known && !walking_.insert(self).second) return;
        for (const TFolderEntry& entry : ListFolder(folder)) {
            if (entry.folder) {
                Walk(folder + entry.name + kPathDelim, relative + entry.name + kPathDelim, files);
            } else if (entry.file) {
                TTreeFile f;
                f.relative = relative + entry.name;
                f.path = folder + entry.name;
                f.encodable = entry.encodable;
                f.haveIdentity = entry.haveIdentity;
                f.identity = entry.identity;
                files.push_back(f);
            }
        }
        if (known) walking_.erase(self);
    }

    bool Identity(TTreeFile& f) {
        if (!f.haveIdentity) f.haveIdentity = GetFileIdentity(f.path, f.identity);
        return f.haveIdentity;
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
        const size_t n = s.stored.size();
        if (n > 4 && s.stored.compare(n - 4, 4, ".jpg") == 0 && IsImageMember(s.stored.substr(0, n - 4))) {
            if (options_.exclude && options_.exclude(s.stored)) return excluded = true, false;
            s.stored.resize(n - 4);
            s.image = true;
        }
        if (Excluded(s.stored, false)) return excluded = true, false;
        if (!s.image && IsImageMember(s.stored)) {
            return Refuse(f.relative, "a member of that name is read as a .jaz image; name the picture " + f.relative +
                                          ".jpg");
        }
        if (s.stored.size() > TPaqWriter::kMaxNameLength) {
            return Refuse(f.relative, "its stored name \"" + DisplayName(s.stored) + "\" is " +
                                          std::to_string(s.stored.size()) + " bytes long; paq archives hold at most 31");
        }
        if (HasParentElement(s.stored)) return Refuse(f.relative, "a \"..\" element cannot be stored");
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
        const std::string relative = MemberOutputName(TMemberInfo{m.name, m.length, image});
        if (HasParentElement(m.name) || !IsPathInside(ExpandFileName(folder_ + relative), folder_)) {
            ManifestFault(m, "its name leads outside the folder");
        }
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
    static constexpr const char* kThroughALink = "its path passes through a link in the folder";

    // Whether a member's file, with the original archive at hand, can be taken as unchanged
    // without being read: it has the size and the time the unpack left it with.
    bool Unedited(const TManifestMember& m, const TFileStamp& stamp) const {
        if (!original_ || options_.checksum || !m.haveDataCrc || !m.haveModified) return false;
        const uint64_t size = m.kind == TMemberKind::Image ? m.pictureSize : m.length;
        return size > 0 && stamp.size == size && stamp.modified == m.modified;
    }

    std::vector<TMemberSource> Plan(std::vector<TTreeFile>& files) {
        std::vector<TMemberSource> planned;
        std::set<TFileIdentity> claimed;
        if (manifest_) {
            for (size_t i = 0; i < manifest_->members.size(); ++i) {
                const TManifestMember& m = manifest_->members[i];
                TMemberSource s;
                s.stored = m.name;
                s.recorded = &m;
                s.image = m.kind == TMemberKind::Image;
                if (original_) s.originalData = originalOffsets_[i];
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
                    if (m.kind != TMemberKind::Kept) claimed.insert(identity);
                    if (Excluded(m.name, IsImageMember(m.name))) {
                        s.leftOut = "excluded";
                    } else if (m.kind != TMemberKind::Kept) {
                        inputs_.emplace(identity, "the file of member \"" + DisplayName(m.name) + "\"");
                        // An emptied picture is refused when it is read, in its turn.
                        s.stamped = Unedited(m, stamp);
                    }
                }
                if (m.kind == TMemberKind::Kept) s.path.clear();
                planned.push_back(s);
            }
        }
        std::vector<TMemberSource> added;
        std::set<TFileIdentity> seen;
        for (TTreeFile& f : files) {
            if (Identity(f)) {
                if (excluded_.count(f.identity) || claimed.count(f.identity)) continue;
                if (!seen.insert(f.identity).second) continue;  // given twice
            }
            TMemberSource s;
            bool excluded = false;
            if (!SourceOf(f, s, excluded)) continue;
            if (f.haveIdentity) inputs_.emplace(f.identity, "the file \"" + s.relative + "\"");
            added.push_back(s);
        }
        std::sort(added.begin(), added.end(),
                  [](const TMemberSource& a, const TMemberSource& b) { return a.stored < b.stored; });
        for (size_t i = 1; i < added.size(); ++i) {
            if (added[i].stored == added[i - 1].stored) {
                Refuse(added[i].relative, "\"" + added[i - 1].relative + "\" has the same stored name");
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

    // ---- writing ----

    void Write(const std::vector<TMemberSource>& members) {
        const std::string temporary = UnusedTemporaryPath(ExtractFilePath(archive_) + "." + ExtractFileName(archive_));
        bool created = false;
        try {
            {
                TFileStream file(temporary, TFileMode::fmCreate);
                created = true;
                TBufferedOutput out(file);
                TPaqWriter writer(out);
                writer_ = &writer;
                if (manifest_) {
                    // An original shorter than its 4-byte preamble held no member: one that has
                    // members now gets a whole preamble, or readers would take the first entry's
                    // bytes for the rest of it.
                    std::string preamble = manifest_->preamble;
                    const bool anyMember = std::any_of(members.begin(), members.end(),
                                                       [](const TMemberSource& m) { return m.leftOut.empty(); });
                    if (anyMember && preamble.size() < sizeof kNewPreamble) {
                        preamble.append(kNewPreamble + preamble.size(), sizeof kNewPreamble - preamble.size());
                    }
                    writer.WriteRaw(preamble.data(), static_cast<int64_t>(preamble.size()), "");
                } else {
                    writer.WriteRaw(kNewPreamble, sizeof kNewPreamble, "");
                }
                std::vector<const TMemberSource*> pictures;
                for (const TMemberSource& m : members) {
                    if (m.image && m.leftOut.empty() && !m.stamped) pictures.push_back(&m);
                }
                const int level = options_.level < 0 ? kZlibDefaultLevel : options_.level;
                const TFileStream* original = original_.get();
                const std::string originalName = options_.original, manifestPath = manifestPath_;
                if (!pictures.empty()) {
                    encoder_ = std::make_unique<TPictureEncoder>(pictures, [=](const TMemberSource& m, TDeflateWorkspace& w) {
                        return EncodePicture(m, level, original, originalName, manifestPath, w);
                    });
                }
                for (const TMemberSource& m : members) {
                    ThrowIfStopRequested(options_.stop);
                    try {
                        WriteMember(m);
                    } catch (Exception& e) {
                        // Errors that do not name the member get its name.
                        const std::string shown = DisplayName(m.stored);
                        if (e.Member().empty() && e.Message().find(shown) == std::string::npos &&
                            (m.path.empty() || e.Message().find(m.path) == std::string::npos)) {
                            e.SetMember(shown);
                        }
                        throw;
                    }
                }
                ThrowIfStopRequested(options_.stop);
                encoder_.reset();
                if (manifest_) WriteBlob(manifest_->trailer, "", true);
                out.Flush();
                writer_ = nullptr;
            }
            RenameReplacing(temporary, archive_);
        } catch (...) {
            writer_ = nullptr;
            encoder_.reset();  // waits for the pictures under way
            if (created) DeleteFileAt(temporary);
            throw;
        }
    }

    enum class TOutcome { Unchanged, Changed, New, Uncompared };

    void WriteMember(const TMemberSource& m) {
        const TManifestMember* r = m.recorded;
        const std::string shown = DisplayName(m.stored);
        if (!m.leftOut.empty()) {
            // The gap stays: besides header windows, it holds the members an unpack with
            // patterns passed over, which nobody asked to leave out.
            WriteBlob(r->gap, m.stored, true);
            status_.Add("Left out: " + shown + " (" + m.leftOut + ")");
            ++totals_.leftOut;
            return;
        }
        if (!manifest_) status_.Add("Packing: " + shown);
        if (r) WriteBlob(r->gap, m.stored, true);
        TOutcome outcome = r ? TOutcome::Unchanged : TOutcome::New;
        if (r && r->kind == TMemberKind::Kept) {
            writer_->WriteEntryHeader(m.stored, r->data.Size());
            WriteBlob(r->data, m.stored, false);
        } else if (m.stamped) {
            writer_->WriteEntryHeader(m.stored, r->length);
            CopyFromOriginal(m);
            if (m.image) ++totals_.pictures;
        } else if (m.image) {
            outcome = WriteImage(m);
            ++totals_.pictures;
        } else {
            outcome = WritePlain(m);
        }
        ++totals_.members;
        if (!manifest_) return;
        static const char* const kLines[] = {"Unchanged: ", "Changed: ", "New: ", "Packing: "};
        status_.Add(kLines[static_cast<int>(outcome)] + shown);
        uint64_t* const counts[] = {&totals_.unchanged, &totals_.changed, &totals_.added, &totals_.uncompared};
        ++*counts[static_cast<int>(outcome)];
    }

    TOutcome WritePlain(const TMemberSource& m) {
        TFileStream in(m.path, TFileMode::fmOpenRead);
        const int64_t size = in.Size();
        writer_->WriteEntryHeader(m.stored, uint64_t(size));
        buffer_.resize(kCopyBuffer);
        uint32_t crc = 0;
        for (int64_t left = size; left > 0;) {
            ThrowIfStopRequested(options_.stop);
            const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buffer_.size()));
            if (in.Read(buffer_.data(), n) != n) ThrowChanged(m.path);
            crc = Crc32(buffer_.data(), static_cast<size_t>(n), crc);
            writer_->WriteData(buffer_.data(), n);
            left -= n;
        }
        uint8_t extra;
        if (in.Read(&extra, 1) != 0) ThrowChanged(m.path);
        const TManifestMember* r = m.recorded;
        if (!r) return TOutcome::New;
        if (uint64_t(size) != r->length) return TOutcome::Changed;
        if (!r->haveDataCrc) return TOutcome::Uncompared;
        return crc == r->dataCrc ? TOutcome::Unchanged : TOutcome::Changed;
    }

    [[noreturn]] static void ThrowChanged(const std::string& path) {
        throw EReadError("Could not read all of " + path + ": it changed or failed while it was packed");
    }

    // Reads a picture and makes its image member's data, apart from what the manifest holds.
    // Runs on its own thread: touches nothing of the run.
    // With the original archive at hand, an unchanged picture's member is copied from it; where
    // the original can be read at explicit offsets, that is done here too, and checked.
    static TEncodedPicture EncodePicture(const TMemberSource& m, int level, const TFileStream* original,
                                         const std::string& originalName, const std::string& manifestPath,
                                         TDeflateWorkspace& workspace) {
        const TManifestMember* r = m.recorded;
        TEncodedPicture e;
        // The inflated content: the lead-in, then the picture.
        std::vector<uint8_t> inflated;
        ReadWholeFile(m.path, inflated, 4);
        if (inflated.size() > uint64_t(TPaqWriter::kMaxArchiveSize)) ThrowTooLarge(m.stored);
        const size_t pictureSize = inflated.size() - 4;
        if (pictureSize == 0) {
            throw Refusal(m.relative, "the picture is empty, and an image member without a picture cannot be unpacked");
        }
        e.unchanged = r && pictureSize == r->pictureSize && Crc32(inflated.data() + 4, pictureSize) == r->pictureCrc;
        std::memcpy(inflated.data(), r ? r->leadIn.data() : kNewLeadIn, 4);
        e.header = r ? r->header : std::string(kNewImageHeader, 5);
        e.statedSize = e.unchanged ? r->statedSize : static_cast<uint32_t>(inflated.size());
        if (e.unchanged && original && r->haveDataCrc) {
            e.copyOriginal = true;
            if (original->CanReadAt()) {
                // The picture is done with: its storage takes the member's data.
                e.data = std::move(inflated);
                e.data.resize(r->length);
                if (original->ReadAt(e.data.data(), r->length, static_cast<int64_t>(m.originalData)) != r->length) {
                    throw EReadError("Could not read all of " + originalName + ": it changed or failed while it was packed");
                }
                if (Crc32(e.data.data(), e.data.size()) != r->dataCrc) ThrowOriginalDiffers(originalName, manifestPath, *r);
                e.copied = true;
            }
            return e;
        }
        if (e.unchanged && !r->deflated) {
            e.keptPayload = true;
            return e;
        }
        TDeflateSettings settings;
        if (e.unchanged) settings = r->settings;
        else settings.level = level;
        e.stream = std::make_unique<TMemoryStream>();
        DeflateToStream(inflated.data(), inflated.size(), settings, *e.stream, workspace);
        e.streamCrc = Crc32(e.stream->Memory(), static_cast<size_t>(e.stream->Size()));
        e.tail = e.unchanged;
        return e;
    }

    TOutcome WriteImage(const TMemberSource& m) {
        TEncodedPicture e = encoder_->Take();
        const TManifestMember* r = m.recorded;
        if (e.copyOriginal) {
            writer_->WriteEntryHeader(m.stored, r->length);
            if (e.copied) writer_->WriteData(e.data.data(), static_cast<int64_t>(e.data.size()));
            else CopyFromOriginal(m);
            return TOutcome::Unchanged;
        }
        if (e.keptPayload) {
            writer_->WriteEntryHeader(m.stored, 9 + r->payload.Size());
            WriteImageHeader(e.header, e.statedSize);
            WriteBlob(r->payload, m.stored, false);
            return TOutcome::Unchanged;
        }
        const std::string header = ImageHeaderBytes(e.header, e.statedSize);
        const uint64_t streamSize = uint64_t(e.stream->Size());
        bool tail = e.tail;
        if (tail && !Remade(*r, header, e.streamCrc, streamSize)) {
            if (options_.warn) {
                options_.warn(DisplayName(m.stored), "the deflate settings on line " + std::to_string(r->line) +
                                                         " of the manifest do not remake its stream; the picture "
                                                         "is stored in a stream of their own making");
            }
            tail = false;
        }
        const uint64_t tailSize = tail ? r->tail.Size() : 0;
        writer_->WriteEntryHeader(m.stored, 9 + streamSize + tailSize);
        writer_->WriteData(header.data(), static_cast<int64_t>(header.size()));
        writer_->WriteData(e.stream->Memory(), e.stream->Size());
        if (tailSize) WriteBlob(r->tail, m.stored, false);
        if (!r) return TOutcome::New;
        return tail ? TOutcome::Unchanged : TOutcome::Changed;
    }

    // Whether the stream made with the manifest's settings, with its header and tail, is the
    // member's original data: its length, and its checksum where the manifest holds one.
    bool Remade(const TManifestMember& r, const std::string& header, uint32_t streamCrc, uint64_t streamSize) {
        if (header.size() + streamSize + r.tail.Size() != r.length) return false;
        if (!r.haveDataCrc) return true;
        uint32_t crc = Crc32(header.data(), header.size());
        crc = static_cast<uint32_t>(crc32_combine(crc, streamCrc, static_cast<z_off_t>(streamSize)));
        crc = static_cast<uint32_t>(crc32_combine(crc, BlobCrc(r.tail), static_cast<z_off_t>(r.tail.Size())));
        return crc == r.dataCrc;
    }

    // Copies an unchanged member's data from the original archive, checking it as it goes.
    // Where the original can be read at explicit offsets, picture workers read it too: its
    // position is left alone.
    void CopyFromOriginal(const TMemberSource& m) {
        const TManifestMember& r = *m.recorded;
        if (r.length <= kOriginalWindow) {
            const uint8_t* data = OriginalBytes(m.originalData, r.length);
            if (Crc32(data, r.length) != r.dataCrc) ThrowOriginalDiffers(options_.original, manifestPath_, r);
            writer_->WriteData(data, r.length);
            return;
        }
        buffer_.resize(kCopyBuffer);
        const bool readAt = original_->CanReadAt();
        if (!readAt) original_->SetPosition(static_cast<int64_t>(m.originalData));
        uint32_t crc = 0;
        int64_t at = static_cast<int64_t>(m.originalData);
        for (int64_t left = r.length; left > 0;) {
            ThrowIfStopRequested(options_.stop);
            const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buffer_.size()));
            if (!readAt) {
                original_->ReadBuffer(buffer_.data(), n);
            } else if (original_->ReadAt(buffer_.data(), n, at) != n) {
                throw EReadError("Could not read all of " + options_.original +
                                 ": it changed or failed while it was packed");
            }
            crc = Crc32(buffer_.data(), static_cast<size_t>(n), crc);
            writer_->WriteData(buffer_.data(), n);
            at += n;
            left -= n;
        }
        if (crc != r.dataCrc) ThrowOriginalDiffers(options_.original, manifestPath_, r);
    }

    // length bytes (at most kOriginalWindow) of the original archive from offset, read with
    // those after them up to kOriginalWindow: members copied one after another come from one read.
    const uint8_t* OriginalBytes(uint64_t offset, uint32_t length) {
        if (offset < windowStart_ || offset + length > windowStart_ + window_.size()) {
            const uint64_t n = std::max<uint64_t>(length, std::min<uint64_t>(kOriginalWindow, manifest_->archiveSize - offset));
            window_.resize(static_cast<size_t>(n));
            windowStart_ = offset;
            int64_t got;
            if (original_->CanReadAt()) {
                got = original_->ReadAt(window_.data(), static_cast<int64_t>(n), static_cast<int64_t>(offset));
            } else {
                original_->SetPosition(static_cast<int64_t>(offset));
                got = original_->Read(window_.data(), static_cast<int64_t>(n));
            }
            if (got != static_cast<int64_t>(n)) {
                window_.clear();
                throw EReadError("Could not read all of " + options_.original + ": it changed or failed while it was packed");
            }
        }
        return window_.data() + (offset - windowStart_);
    }

    [[noreturn]] static void ThrowOriginalDiffers(const std::string& original, const std::string& manifestPath,
                                                  const TManifestMember& r) {
        throw EManifestError("The archive " + original + " is not the one the manifest " + manifestPath +
                             " was made from: member \"" + DisplayName(r.name) + "\" differs");
    }

    [[noreturn]] static void ThrowTooLarge(const std::string& stored) {
        throw EPackError("The archive would reach 2 GiB with member \"" + DisplayName(stored) +
                         "\": paq archives must stay below 2 GiB");
    }

    void WriteImageHeader(const std::string& header, uint32_t statedSize) {
        const std::string bytes = ImageHeaderBytes(header, statedSize);
        writer_->WriteData(bytes.data(), static_cast<int64_t>(bytes.size()));
    }

    const TPackOptions& options_;
    TStatusSink& status_;
    std::string archive_, folder_, manifestPath_;
    std::set<TFileIdentity> excluded_, walking_;
    std::string checkedFolder_;  // the folder of the last manifest member checked, when whole and free of links
    std::map<TFileIdentity, std::string> inputs_;  // files the run reads, and what they are
    std::vector<EPackError> refusals_;
    std::unique_ptr<TManifest> manifest_;
    std::unique_ptr<TFileStream> companion_;
    std::unique_ptr<TFileStream> original_;
    std::vector<uint64_t> originalOffsets_;
    TPaqWriter* writer_ = nullptr;
    std::vector<uint8_t> buffer_;
    std::vector<uint8_t> window_;  // bytes of the original archive from windowStart_
    uint64_t windowStart_ = 0;
    std::unique_ptr<TPictureEncoder> encoder_;
    TPackTotals totals_;
};

}  // namespace

TPackTotals PackArchive(const TPackOptions& options, TStatusSink& status) {
    TPackRun run(options, status);
    return run.Run();
}
