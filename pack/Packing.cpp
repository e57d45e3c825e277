#include "pack/Packing.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <map>
#include <memory>
#include <set>

#include "extract/Extraction.h"
#include "extract/PaqReader.h"
#include "inflate/Deflate.h"
#include "manifest/Manifest.h"
#include "pack/PaqWriter.h"
#include "platform/FileSystem.h"
#include "platform/FileTree.h"
#include "platform/Streams.h"

const char kNewPreamble[4] = {'P', 'A', 'Q', '\x01'};
const char kNewImageHeader[5] = {0, 0, 0, 0, 0};
const char kNewLeadIn[4] = {0, 0, 0, 0};

namespace {

constexpr size_t kCopyBuffer = 256 * 1024;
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
    bool keptPayload = false;
    std::unique_ptr<TMemoryStream> stream;
    bool tail = false;
};

struct TMemberSource;

// Reads and deflates pictures on worker threads, a few ahead of the writer, which takes
// them in order. A picture's failure reaches the writer when it takes that picture.
class TPictureEncoder {
public:
    using TEncode = TEncodedPicture (*)(const TMemberSource&, int level);

    TPictureEncoder(std::vector<const TMemberSource*> jobs, int level, TEncode encode)
        : jobs_(std::move(jobs)), level_(level), encode_(encode), promises_(jobs_.size()) {
        for (auto& p : promises_) futures_.push_back(p.get_future());
        const unsigned workers = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 8));
        window_ = 2 * workers;
        for (unsigned i = 0; i < workers && i < jobs_.size(); ++i) threads_.emplace_back([this] { Work(); });
    }
    ~TPictureEncoder() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }
    TPictureEncoder(const TPictureEncoder&) = delete;
    TPictureEncoder& operator=(const TPictureEncoder&) = delete;

    TEncodedPicture Take() {
        TEncodedPicture e = futures_[taken_].get();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++taken_;
        }
        wake_.notify_all();
        return e;
    }

private:
    void Work() {
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || next_ >= jobs_.size() || next_ < taken_ + window_; });
                if (stop_ || next_ >= jobs_.size()) return;
                i = next_++;
            }
            try {
                promises_[i].set_value(encode_(*jobs_[i], level_));
            } catch (...) {
                promises_[i].set_exception(std::current_exception());
            }
        }
    }

    std::vector<const TMemberSource*> jobs_;
    int level_;
    TEncode encode_;
    std::vector<std::promise<TEncodedPicture>> promises_;
    std::vector<std::future<TEncodedPicture>> futures_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    size_t next_ = 0, taken_ = 0, window_ = 2;
    bool stop_ = false;
};

// One member to write, from a file or from the manifest.
struct TMemberSource {
    std::string stored;                      // stored name
    std::string path;                        // the file holding its bytes or its picture ("" for kept data)
    std::string relative;                    // how the file is named in messages
    bool image = false;
    const TManifestMember* recorded = nullptr;
};

[[noreturn]] void Refuse(const std::string& relative, const std::string& why) {
    throw EPackError("Cannot pack \"" + relative + "\": " + why);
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

class TPackRun {
public:
    TPackRun(const TPackOptions& options, TStatusSink& status) : options_(options), status_(status) {}

    TPackTotals Run() {
        archive_ = ExpandFileName(options_.archive);
        folder_ = IncludeTrailingPathDelimiter(ExpandFileName(options_.folder));
        if (!DirectoryExists(folder_)) throw EPackError("No such folder: " + options_.folder);
        status_.Add("Creating paq file: " + ExtractFileName(archive_));
        status_.Add("Packing from: " + folder_);

        Exclude(archive_);
        if (!options_.manifest.empty()) {
            manifestPath_ = ExpandFileName(options_.manifest);
            Exclude(manifestPath_);
            Exclude(CompanionFileName(manifestPath_));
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
        }
        std::vector<TTreeFile> files = GatherFiles();
        std::vector<TMemberSource> members = Plan(files);
        Write(members);
        status_.Add("Done! " + std::to_string(totals_.members) + " files packed");
        status_.Add(std::to_string(totals_.pictures) + " jaz files compressed");
        return totals_;
    }

private:
    void Exclude(const std::string& path) {
        TFileIdentity identity;
        if (GetFileIdentity(path, identity)) excluded_.insert(identity);
    }

    // ---- the manifest and its companion ----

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

    // Writes a blob of the manifest: bytes from its text or a range of the companion.
    void WriteBlob(const TManifestBlob& blob, const std::string& forName, bool raw) {
        if (!blob.external) {
            if (raw) writer_->WriteRaw(blob.bytes.data(), static_cast<int64_t>(blob.bytes.size()), forName);
            else writer_->WriteData(blob.bytes.data(), static_cast<int64_t>(blob.bytes.size()));
            return;
        }
        if (!companion_ || blob.offset > manifest_->companionSize ||
            blob.length > manifest_->companionSize - blob.offset) {
            throw EManifestError("The manifest " + manifestPath_ + " points past the end of its companion file");
        }
        companion_->SetPosition(static_cast<int64_t>(blob.offset));
        std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(blob.length, kBlobPiece)));
        for (uint64_t left = blob.length; left > 0;) {
            const int64_t n = static_cast<int64_t>(std::min<uint64_t>(left, piece.size()));
            companion_->ReadBuffer(piece.data(), n);
            if (raw) writer_->WriteRaw(piece.data(), n, forName);
            else writer_->WriteData(piece.data(), n);
            left -= uint64_t(n);
        }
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

    // The stored name of a file, and whether it becomes an image member.
    TMemberSource SourceOf(const TTreeFile& f) {
        TMemberSource s;
        s.path = f.path;
        s.relative = f.relative;
        if (!f.encodable || !StoredNameFromNative(f.relative, s.stored)) {
            Refuse(f.relative, "its name has a character with no Windows-1252 byte");
        }
        const size_t n = s.stored.size();
        if (n > 4 && s.stored.compare(n - 4, 4, ".jpg") == 0 && IsImageMember(s.stored.substr(0, n - 4))) {
            s.stored.resize(n - 4);
            s.image = true;
        } else if (IsImageMember(s.stored)) {
            Refuse(f.relative, "a member of that name is read as a .jaz image; name the picture " + f.relative + ".jpg");
        }
        if (s.stored.size() > TPaqWriter::kMaxNameLength) {
            Refuse(f.relative, "its stored name \"" + DisplayName(s.stored) + "\" is " + std::to_string(s.stored.size()) +
                                   " bytes long; paq archives hold at most 31");
        }
        if (HasParentElement(s.stored)) Refuse(f.relative, "a \"..\" element cannot be stored");
        return s;
    }

    std::vector<TMemberSource> Plan(std::vector<TTreeFile>& files) {
        std::vector<TMemberSource> planned;
        std::set<TFileIdentity> claimed;
        if (manifest_) {
            for (const TManifestMember& m : manifest_->members) {
                TMemberSource s;
                s.stored = m.name;
                s.recorded = &m;
                s.image = m.kind == TMemberKind::Image;
                if (m.kind != TMemberKind::Kept) {
                    s.relative = MemberOutputName(TMemberInfo{m.name, m.length, s.image});
                    s.path = folder_ + s.relative;
                    TFileIdentity identity;
                    if (!GetFileIdentity(s.path, identity) || DirectoryExists(s.path)) {
                        throw EPackError("The file " + s.path + " of member \"" + DisplayName(m.name) +
                                         "\" is in the manifest but missing");
                    }
                    claimed.insert(identity);
                }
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
            added.push_back(SourceOf(f));
        }
        std::sort(added.begin(), added.end(),
                  [](const TMemberSource& a, const TMemberSource& b) { return a.stored < b.stored; });
        for (size_t i = 1; i < added.size(); ++i) {
            if (added[i].stored == added[i - 1].stored) {
                Refuse(added[i].relative, "\"" + added[i - 1].relative + "\" has the same stored name");
            }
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
                TFileStream out(temporary, TFileMode::fmCreate);
                created = true;
                TPaqWriter writer(out);
                writer_ = &writer;
                if (manifest_) {
                    writer.WriteRaw(manifest_->preamble.data(), static_cast<int64_t>(manifest_->preamble.size()), "");
                } else {
                    writer.WriteRaw(kNewPreamble, sizeof kNewPreamble, "");
                }
                std::vector<const TMemberSource*> pictures;
                for (const TMemberSource& m : members) {
                    if (m.image && !(m.recorded && m.recorded->kind == TMemberKind::Kept)) pictures.push_back(&m);
                }
                const int level = options_.level < 0 ? kZlibDefaultLevel : options_.level;
                if (!pictures.empty()) encoder_ = std::make_unique<TPictureEncoder>(pictures, level, EncodePicture);
                for (const TMemberSource& m : members) WriteMember(m);
                encoder_.reset();
                if (manifest_) WriteBlob(manifest_->trailer, "", true);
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

    void WriteMember(const TMemberSource& m) {
        status_.Add("Packing: " + DisplayName(m.stored));
        const TManifestMember* r = m.recorded;
        if (r) WriteBlob(r->gap, m.stored, true);
        if (r && r->kind == TMemberKind::Kept) {
            writer_->WriteEntryHeader(m.stored, r->data.Size());
            WriteBlob(r->data, m.stored, false);
        } else if (m.image) {
            WriteImage(m);
            ++totals_.pictures;
        } else {
            WritePlain(m);
        }
        ++totals_.members;
    }

    void WritePlain(const TMemberSource& m) {
        TFileStream in(m.path, TFileMode::fmOpenRead);
        const int64_t size = in.Size();
        writer_->WriteEntryHeader(m.stored, uint64_t(size));
        buffer_.resize(kCopyBuffer);
        for (int64_t left = size; left > 0;) {
            const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buffer_.size()));
            if (in.Read(buffer_.data(), n) != n) ThrowChanged(m.path);
            writer_->WriteData(buffer_.data(), n);
            left -= n;
        }
        uint8_t extra;
        if (in.Read(&extra, 1) != 0) ThrowChanged(m.path);
    }

    [[noreturn]] static void ThrowChanged(const std::string& path) {
        throw EReadError("Could not read all of " + path + ": it changed or failed while it was packed");
    }

    // Reads a picture and makes its image member's data, apart from what the manifest holds.
    // Runs on its own thread: touches nothing of the run.
    static TEncodedPicture EncodePicture(const TMemberSource& m, int level) {
        const TManifestMember* r = m.recorded;
        TEncodedPicture e;
        // The inflated content: the lead-in, then the picture.
        std::vector<uint8_t> inflated;
        ReadWholeFile(m.path, inflated, 4);
        if (inflated.size() > uint64_t(TPaqWriter::kMaxArchiveSize)) ThrowTooLarge(m.stored);
        const size_t pictureSize = inflated.size() - 4;
        const bool unchanged =
            r && pictureSize == r->pictureSize && Crc32(inflated.data() + 4, pictureSize) == r->pictureCrc;
        std::memcpy(inflated.data(), r ? r->leadIn.data() : kNewLeadIn, 4);
        e.header = r ? r->header : std::string(kNewImageHeader, 5);
        e.statedSize = unchanged ? r->statedSize : static_cast<uint32_t>(inflated.size());
        if (unchanged && !r->deflated) {
            e.keptPayload = true;
            return e;
        }
        TDeflateSettings settings;
        if (unchanged) settings = r->settings;
        else settings.level = level;
        e.stream = std::make_unique<TMemoryStream>();
        DeflateToStream(inflated.data(), inflated.size(), settings, *e.stream);
        e.tail = unchanged;
        return e;
    }

    void WriteImage(const TMemberSource& m) {
        TEncodedPicture e = encoder_->Take();
        const TManifestMember* r = m.recorded;
        if (e.keptPayload) {
            writer_->WriteEntryHeader(m.stored, 9 + r->payload.Size());
            WriteImageHeader(e.header, e.statedSize);
            WriteBlob(r->payload, m.stored, false);
            return;
        }
        const uint64_t tail = e.tail ? r->tail.Size() : 0;
        writer_->WriteEntryHeader(m.stored, 9 + uint64_t(e.stream->Size()) + tail);
        WriteImageHeader(e.header, e.statedSize);
        writer_->WriteData(e.stream->Memory(), e.stream->Size());
        if (tail) WriteBlob(r->tail, m.stored, false);
    }

    [[noreturn]] static void ThrowTooLarge(const std::string& stored) {
        throw EPackError("The archive would reach 2 GiB with member \"" + DisplayName(stored) +
                         "\": paq archives must stay below 2 GiB");
    }

    void WriteImageHeader(const std::string& header, uint32_t statedSize) {
        const std::string bytes = header + Le32Bytes(statedSize);
        writer_->WriteData(bytes.data(), static_cast<int64_t>(bytes.size()));
    }

    const TPackOptions& options_;
    TStatusSink& status_;
    std::string archive_, folder_, manifestPath_;
    std::set<TFileIdentity> excluded_, walking_;
    std::unique_ptr<TManifest> manifest_;
    std::unique_ptr<TFileStream> companion_;
    TPaqWriter* writer_ = nullptr;
    std::vector<uint8_t> buffer_;
    std::unique_ptr<TPictureEncoder> encoder_;
    TPackTotals totals_;
};

}  // namespace

TPackTotals PackArchive(const TPackOptions& options, TStatusSink& status) {
    TPackRun run(options, status);
    return run.Run();
}
