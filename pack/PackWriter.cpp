#include "pack/PackWriter.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "paq/PictureAt.h"
#include "inflate/Deflate.h"
#include "manifest/Manifest.h"
#include "pack/ManifestSource.h"
#include "paq/ImageHeader.h"
#include "paq/PaqWriter.h"
#include "platform/FileSystem.h"
#include "platform/OrderedWorkers.h"
#include "platform/StopRequest.h"
#include "platform/Streams.h"
#include "platform/Text.h"

namespace {

using TOutcome = TPackedMember::TOutcome;

constexpr size_t kCopyBuffer = 256 * 1024;
// The archive is written in pieces of this size at least: a repack that copies most members
// would otherwise make a few system calls for each.
constexpr size_t kWriteBuffer = 1024 * 1024;
constexpr int kZlibDefaultLevel = 6;  // what zlib's Z_DEFAULT_COMPRESSION means

// An image member's data made from its picture: its header and stated size, and either the
// stream made (followed by the manifest's tail, when tail is set) or, for a stream no setting
// reproduces, nothing here (the manifest's payload follows).
struct TEncodedPicture {
    std::string header;
    uint32_t statedSize = 0;
    bool unchanged = false;     // the picture is the one the manifest recorded
    bool copyOriginal = false;  // unchanged: data holds its member's data from the original, checked
    std::vector<uint8_t> data;
    bool keptPayload = false;
    std::unique_ptr<TMemoryStream> stream;
    uint32_t streamCrc = 0;
    bool tail = false;          // the stream was made with the manifest's settings
};

// Reads and deflates pictures on worker threads, each with a deflater of its own, a few
// ahead of the writer, which takes them in order. A picture's failure reaches the writer
// when it takes that picture.
class TPictureEncoder {
public:
    using TEncode = std::function<TEncodedPicture(const TMemberSource&, TDeflateWorkspace&)>;

    TPictureEncoder(std::vector<const TMemberSource*> jobs, TEncode encode)
        : jobs_(std::move(jobs)), encode_(std::move(encode)) {
        const unsigned threads = std::min(CoreCount(), 8u);
        // Each picture costs 1: the workers hold at most two a thread ahead of the writer.
        workers_ = std::make_unique<TOrderedWorkers<TEncodedPicture, TDeflateWorkspace>>(
            static_cast<unsigned>(std::min<size_t>(threads, jobs_.size())), static_cast<int64_t>(2 * threads));
        HandOver();
    }

    // The next picture's data, in the order of the jobs.
    TEncodedPicture Take() {
        TEncodedPicture e;
        if (!workers_->Take(e)) throw EAbort("The pictures' encoding ended early");
        HandOver();
        return e;
    }

private:
    // Hands over pictures while the workers have room for them.
    void HandOver() {
        for (; next_ < jobs_.size() && workers_->HasRoomFor(1); ++next_) {
            workers_->Submit([this, job = jobs_[next_]](TDeflateWorkspace& w) { return encode_(*job, w); }, 1);
        }
    }

    std::vector<const TMemberSource*> jobs_;
    TEncode encode_;
    std::unique_ptr<TOrderedWorkers<TEncodedPicture, TDeflateWorkspace>> workers_;
    size_t next_ = 0;
};

// The archive's file, written in pieces of kWriteBuffer bytes or more. Flush() writes what is
// held; a write that fails throws as the file's own writes do. What is held grows with what is
// written, so a small archive takes no buffer of the full size.
class TBufferedOutput final : public TStream {
public:
    explicit TBufferedOutput(TStream& file) : file_(file) {}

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
    TStream& file_;
    std::vector<uint8_t> held_;
};

// Where a dry run's archive goes: every byte is counted and dropped.
class TDiscardOutput final : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t count) override {
        if (count <= 0) return 0;
        position_ += count;
        end_ = std::max(end_, position_);
        return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t from = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soEnd ? end_ : position_;
        position_ = from + offset;
        return position_;
    }

private:
    int64_t position_ = 0, end_ = 0;
};

// Where a picture inflated from the original goes to be compared with its file: each piece
// written is compared with the file's next bytes; the first difference ends the inflating.
class TComparingOutput final : public TStream {
public:
    struct EDiffers {};

    explicit TComparingOutput(TStream& file) : file_(file) {}

    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* data, int64_t count) override {
        if (count <= 0) return 0;
        if (piece_.size() < static_cast<size_t>(count)) piece_.resize(static_cast<size_t>(count));
        if (file_.Read(piece_.data(), count) != count ||
            std::memcmp(piece_.data(), data, static_cast<size_t>(count)) != 0) {
            throw EDiffers{};
        }
        position_ += count;
        return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        if (origin == TSeekOrigin::soCurrent && offset == 0) return position_;
        throw EStreamError(kInvalidStreamOperation);
    }

private:
    TStream& file_;
    std::vector<uint8_t> piece_;
    int64_t position_ = 0;
};

// Reads the whole file at path into buffer after `offset` bytes already there; refuses a
// file that changes size or cannot be read to its end.
void ReadWholeFile(const std::string& path, std::vector<uint8_t>& buffer, size_t offset) {
    TFileStream in(path, TFileMode::fmOpenRead);
    const int64_t size = in.Size();
    if (size > TPaqWriter::kMaxArchiveSize) {
        throw EPackError("The archive would reach 2 GiB with \"" + ShownText(path) + "\": paq archives must stay below 2 GiB");
    }
    buffer.resize(offset + static_cast<size_t>(size));
    uint8_t extra;
    if (in.Read(buffer.data() + offset, size) != size || in.Read(&extra, 1) != 0) {
        throw EReadError("Could not read all of " + ShownText(path) + ": it changed or failed while it was packed");
    }
}

[[noreturn]] void ThrowTooLarge(const std::string& stored) {
    throw EPackError("The archive would reach 2 GiB with member \"" + DisplayName(stored) +
                     "\": paq archives must stay below 2 GiB");
}

// A picture's file read whole after room for the lead-in its member's content starts with.
// Refuses an empty picture (an image member without one cannot be unpacked) and one that
// would take the archive to 2 GiB.
std::vector<uint8_t> ReadPictureFile(const TMemberSource& m) {
    std::vector<uint8_t> inflated;
    ReadWholeFile(m.path, inflated, kLeadInSize);
    if (inflated.size() > uint64_t(TPaqWriter::kMaxArchiveSize)) ThrowTooLarge(m.stored);
    if (inflated.size() == kLeadInSize) {
        throw Refusal(m.relative, "the picture is empty, and an image member without a picture cannot be unpacked");
    }
    return inflated;
}

std::unique_ptr<TMemoryStream> Deflated(const std::vector<uint8_t>& inflated, const TDeflateSettings& settings,
                                        TDeflateWorkspace& workspace) {
    auto stream = std::make_unique<TMemoryStream>();
    DeflateToStream(inflated.data(), inflated.size(), settings, *stream, workspace);
    return stream;
}

class TPackWriter {
public:
    TPackWriter(const std::string& archive, TManifestSource* source, const TPackOptions& options, TStatusSink& status,
                const std::function<void()>& beforeRename)
        : archive_(archive), source_(source), options_(options), status_(status), beforeRename_(beforeRename) {}

    TPackTotals Run(const std::vector<TMemberSource>& members) {
        Write(members);
        return totals_;
    }

private:
    void Write(const std::vector<TMemberSource>& members) {
        try {
            WriteArchiveBeside(
                archive_, options_.dryRun, [&](TArchiveOutput& output) { WriteMembers(output.Writer(), members); },
                beforeRename_);
        } catch (...) {
            writer_ = nullptr;
            encoder_.reset();  // waits for the pictures under way
            throw;
        }
    }

    void WriteMembers(TPaqWriter& writer, const std::vector<TMemberSource>& members) {
        writer_ = &writer;
        if (source_) {
            // An original shorter than its 4-byte preamble held no member: one that has
            // members now gets a whole preamble, or readers would take the first entry's
            // bytes for the rest of it.
            std::string preamble = source_->Manifest().preamble;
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
        const TFileStream* original = source_ ? source_->Original() : nullptr;
        const std::string originalName = options_.original, manifestPath = source_ ? source_->Path() : "";
        const bool fromArchive = source_ && source_->FromArchive();
        const int64_t archiveSize = source_ ? static_cast<int64_t>(source_->Manifest().archiveSize) : 0;
        if (!pictures.empty()) {
            encoder_ = std::make_unique<TPictureEncoder>(pictures, [=](const TMemberSource& m, TDeflateWorkspace& w) {
                if (fromArchive && m.recorded) {
                    return EncodeAgainstArchive(m, level, *original, archiveSize, originalName, w);
                }
                return EncodePicture(m, level, original, originalName, manifestPath, w);
            });
        }
        for (const TMemberSource& m : members) {
            ThrowIfStopRequested(options_.stop);
            TOutcome outcome;
            try {
                outcome = WriteMember(m);
            } catch (Exception& e) {
                // Errors that do not name the member get its name.
                const std::string shown = DisplayName(m.stored);
                if (e.Member().empty() && e.Message().find(shown) == std::string::npos &&
                    (m.path.empty() || e.Message().find(m.path) == std::string::npos)) {
                    e.SetMember(shown);
                }
                throw;
            }
            if (options_.done) options_.done(TPackedMember{outcome, m.stored, m.leftOut});
        }
        ThrowIfStopRequested(options_.stop);
        encoder_.reset();
        if (source_) WriteBlob(source_->Manifest().trailer, "", true);
        writer_ = nullptr;
    }

    // Writes one member, or leaves it out, with its status line; gives what became of it.
    TOutcome WriteMember(const TMemberSource& m) {
        const TManifestMember* r = m.recorded;
        const std::string shown = DisplayName(m.stored);
        if (!m.leftOut.empty()) {
            // The gap stays: besides header windows, it holds the members an unpack with
            // patterns passed over, which nobody asked to leave out.
            WriteBlob(r->gap, m.stored, true);
            status_.Add("Left out: " + shown + " (" + m.leftOut + ")");
            ++totals_.leftOut;
            return TOutcome::LeftOut;
        }
        if (!source_) status_.Add("Packing: " + shown);
        if (r) WriteBlob(r->gap, m.stored, true);
        TOutcome outcome = r ? TOutcome::Unchanged : TOutcome::New;
        if (r && r->kind == TMemberKind::Kept) {
            writer_->WriteEntryHeader(m.stored, r->data.Size());
            WriteBlob(r->data, m.stored, false);
        } else if (m.stamped) {
            writer_->WriteEntryHeader(m.stored, r->length);
            source_->CopyFromOriginal(*m.recorded, m.originalData, *writer_);
            if (m.image) ++totals_.pictures;
        } else if (m.image) {
            outcome = WriteImage(m);
            ++totals_.pictures;
        } else {
            outcome = WritePlain(m);
        }
        ++totals_.members;
        if (!source_) return TOutcome::Packed;
        struct TLine {
            const char* prefix;
            uint64_t* count;
        };
        const TLine line = outcome == TOutcome::Unchanged ? TLine{"Unchanged: ", &totals_.unchanged}
                           : outcome == TOutcome::Changed ? TLine{"Changed: ", &totals_.changed}
                           : outcome == TOutcome::New     ? TLine{"New: ", &totals_.added}
                                                          : TLine{"Packing: ", &totals_.uncompared};
        status_.Add(line.prefix + shown);
        ++*line.count;
        return outcome;
    }

    TOutcome WritePlain(const TMemberSource& m) {
        TFileStream in(m.path, TFileMode::fmOpenRead);
        const int64_t size = in.Size();
        writer_->WriteEntryHeader(m.stored, uint64_t(size));
        // As large as the file, up to kCopyBuffer; kept for the next file.
        const auto want = static_cast<size_t>(std::min<int64_t>(size, static_cast<int64_t>(kCopyBuffer)));
        if (buffer_.size() < want) buffer_.resize(want);
        uint32_t crc = 0;
        const TManifestMember* r = m.recorded;
        // Without a manifest's checksum, a file of the member's size is compared with the
        // member's bytes in the original as it is written.
        bool same = r && source_->FromArchive() && uint64_t(size) == r->length;
        if (same && original_.size() < buffer_.size()) original_.resize(buffer_.size());
        int64_t at = static_cast<int64_t>(m.originalData);
        for (int64_t left = size; left > 0;) {
            ThrowIfStopRequested(options_.stop);
            const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buffer_.size()));
            if (in.Read(buffer_.data(), n) != n) ThrowChanged(m.path);
            crc = Crc32(buffer_.data(), static_cast<size_t>(n), crc);
            if (same) {
                if (source_->Original()->ReadAt(original_.data(), n, at) != n) {
                    TManifestSource::ThrowOriginalChanged(options_.original);
                }
                same = std::memcmp(original_.data(), buffer_.data(), static_cast<size_t>(n)) == 0;
                at += n;
            }
            writer_->WriteData(buffer_.data(), n);
            left -= n;
        }
        uint8_t extra;
        if (in.Read(&extra, 1) != 0) ThrowChanged(m.path);
        if (!r) return TOutcome::New;
        if (source_->FromArchive()) return same ? TOutcome::Unchanged : TOutcome::Changed;
        if (uint64_t(size) != r->length) return TOutcome::Changed;
        if (!r->haveDataCrc) return TOutcome::Uncompared;
        return crc == r->dataCrc ? TOutcome::Unchanged : TOutcome::Changed;
    }

    [[noreturn]] static void ThrowChanged(const std::string& path) {
        throw EReadError("Could not read all of " + ShownText(path) + ": it changed or failed while it was packed");
    }

    // Reads a picture and makes its image member's data, apart from what the manifest holds.
    // Runs on its own thread: touches nothing of the run.
    // With the original archive at hand, an unchanged picture's member is copied from it, here,
    // at its offset, and checked.
    static TEncodedPicture EncodePicture(const TMemberSource& m, int level, const TFileStream* original,
                                         const std::string& originalName, const std::string& manifestPath,
                                         TDeflateWorkspace& workspace) {
        const TManifestMember* r = m.recorded;
        TEncodedPicture e;
        // The inflated content: the lead-in, then the picture.
        std::vector<uint8_t> inflated = ReadPictureFile(m);
        const size_t pictureSize = inflated.size() - kLeadInSize;
        e.unchanged = r && pictureSize == r->pictureSize && Crc32(inflated.data() + kLeadInSize, pictureSize) == r->pictureCrc;
        std::memcpy(inflated.data(), r ? r->leadIn.data() : kNewLeadIn, kLeadInSize);
        e.header = r ? r->header : std::string(kNewImageHeader, kImageIgnoredSize);
        e.statedSize = e.unchanged ? r->statedSize : static_cast<uint32_t>(inflated.size());
        if (e.unchanged && original && r->haveDataCrc) {
            e.copyOriginal = true;
            // The picture is done with: its storage takes the member's data.
            e.data = std::move(inflated);
            e.data.resize(r->length);
            if (original->ReadAt(e.data.data(), r->length, static_cast<int64_t>(m.originalData)) != r->length) {
                TManifestSource::ThrowOriginalChanged(originalName);
            }
            if (Crc32(e.data.data(), e.data.size()) != r->dataCrc) TManifestSource::ThrowOriginalDiffers(originalName, manifestPath, *r);
            return e;
        }
        if (e.unchanged && !r->deflated) {
            e.keptPayload = true;
            return e;
        }
        TDeflateSettings settings;
        if (e.unchanged) settings = r->settings;
        else settings.level = level;
        e.stream = Deflated(inflated, settings, workspace);
        e.streamCrc = Crc32(e.stream->Memory(), static_cast<size_t>(e.stream->Size()));
        e.tail = e.unchanged;
        return e;
    }

    // A picture packed against the original archive without a manifest: when its file holds
    // exactly what the member's stream inflates to (the sizes compared first, then the bytes
    // as the stream is inflated in pieces), the member is copied from the original by the
    // writer; otherwise the picture is encoded anew at the level asked, keeping the member's
    // image header bytes and, when its stream gives them, its lead-in.
    static TEncodedPicture EncodeAgainstArchive(const TMemberSource& m, int level, const TFileStream& original,
                                                int64_t archiveSize, const std::string& originalName,
                                                TDeflateWorkspace& workspace) {
        const TManifestMember& r = *m.recorded;
        TEncodedPicture e;
        const int64_t dataStart = static_cast<int64_t>(m.originalData);
        if (SameAsInflated(m, original, archiveSize)) {
            e.unchanged = e.copyOriginal = true;
            return e;
        }
        std::vector<uint8_t> inflated = ReadPictureFile(m);
        std::memcpy(inflated.data(), kNewLeadIn, kLeadInSize);
        // The lead-in is in the stream's first bytes; a stream that does not give it gets the new one.
        const int64_t stream = int64_t(r.length) - std::min<int64_t>(r.length, kImageHeaderSize);
        std::vector<uint8_t> head(static_cast<size_t>(std::min<int64_t>(stream, 64 * 1024)));
        if (!head.empty()) {
            const auto wanted = static_cast<int64_t>(head.size());
            if (original.ReadAt(head.data(), wanted, dataStart + kImageHeaderSize) != wanted) {
                TManifestSource::ThrowOriginalChanged(originalName);
            }
            uint8_t leadIn[kLeadInSize];
            if (InflatePrefix(head.data(), head.size(), leadIn, kLeadInSize, workspace)) {
                std::memcpy(inflated.data(), leadIn, kLeadInSize);
            }
        }
        e.header = r.header;
        e.statedSize = static_cast<uint32_t>(inflated.size());
        TDeflateSettings settings;
        settings.level = level;
        e.stream = Deflated(inflated, settings, workspace);
        e.streamCrc = Crc32(e.stream->Memory(), static_cast<size_t>(e.stream->Size()));
        return e;
    }

    // Whether a picture's file holds what its member's stream inflates to, the stream checked
    // whole as an unpack checks it: a stream that is damaged anywhere makes no picture to match.
    static bool SameAsInflated(const TMemberSource& m, const TFileStream& original, int64_t archiveSize) {
        const TManifestMember& r = *m.recorded;
        TFileStream in(m.path, TFileMode::fmOpenRead);
        if (in.Size() != int64_t(r.statedSize) - kLeadInSize) return false;
        TComparingOutput compare(in);
        try {
            InflatePictureAt(original, archiveSize, static_cast<int64_t>(m.originalData), r.length,
                             static_cast<int32_t>(r.statedSize), compare, nullptr, nullptr);
        } catch (const TComparingOutput::EDiffers&) {
            return false;
        } catch (const EDecompressionError&) {
            return false;
        } catch (const EStreamError&) {
            return false;
        }
        uint8_t extra;
        return in.Read(&extra, 1) == 0;
    }

    TOutcome WriteImage(const TMemberSource& m) {
        TEncodedPicture e = encoder_->Take();
        const TManifestMember* r = m.recorded;
        if (e.copyOriginal && e.data.empty()) {
            writer_->WriteEntryHeader(m.stored, r->length);
            source_->CopyFromOriginal(*r, m.originalData, *writer_);
            return TOutcome::Unchanged;
        }
        if (e.copyOriginal) {
            writer_->WriteEntryHeader(m.stored, r->length);
            writer_->WriteData(e.data.data(), static_cast<int64_t>(e.data.size()));
            return TOutcome::Unchanged;
        }
        if (e.keptPayload) {
            writer_->WriteEntryHeader(m.stored, kImageHeaderSize + r->payload.Size());
            WriteImageHeader(e.header, e.statedSize);
            WriteBlob(r->payload, m.stored, false);
            return TOutcome::Unchanged;
        }
        const std::string header = ImageHeaderBytes(e.header, e.statedSize);
        const uint64_t streamSize = uint64_t(e.stream->Size());
        bool tail = e.tail;
        if (tail && !source_->Remade(*r, header, e.streamCrc, streamSize)) {
            if (options_.warn) {
                options_.warn(DisplayName(m.stored), "the deflate settings on line " + std::to_string(r->line) +
                                                         " of the manifest do not remake its stream; the picture "
                                                         "is stored in a stream of their own making");
            }
            tail = false;
        }
        const uint64_t tailSize = tail ? r->tail.Size() : 0;
        writer_->WriteEntryHeader(m.stored, kImageHeaderSize + streamSize + tailSize);
        writer_->WriteData(header.data(), static_cast<int64_t>(header.size()));
        writer_->WriteData(e.stream->Memory(), e.stream->Size());
        if (tailSize) WriteBlob(r->tail, m.stored, false);
        if (!r) return TOutcome::New;
        return tail ? TOutcome::Unchanged : TOutcome::Changed;
    }

    void WriteBlob(const TManifestBlob& blob, const std::string& forName, bool raw) {
        source_->WriteBlob(blob, *writer_, forName, raw);
    }

    void WriteImageHeader(const std::string& header, uint32_t statedSize) {
        const std::string bytes = ImageHeaderBytes(header, statedSize);
        writer_->WriteData(bytes.data(), static_cast<int64_t>(bytes.size()));
    }

    const std::string& archive_;
    TManifestSource* source_;
    const TPackOptions& options_;
    TStatusSink& status_;
    const std::function<void()>& beforeRename_;
    TPaqWriter* writer_ = nullptr;
    std::vector<uint8_t> buffer_;
    std::vector<uint8_t> original_;  // the original's bytes a file is compared with
    std::unique_ptr<TPictureEncoder> encoder_;
    TPackTotals totals_;
};

// The archive's output for WriteArchiveBeside: the writer over the buffered file, and raw
// copies into it, made inside the system where it can.
class TFileOutput final : public TArchiveOutput {
public:
    TFileOutput(TStream& out, TBufferedOutput* buffered, TFileStream* file)
        : writer_(out), buffered_(buffered), file_(file) {}

    TPaqWriter& Writer() override { return writer_; }

    void CopyRaw(const TFileStream& source, int64_t offset, int64_t count, const std::string& forName,
                 const std::string& sourceName, const TStopFlag* stop) override {
        const int64_t at = writer_.Size();  // where the bytes go in the archive
        writer_.CountRaw(count, forName);
        if (file_) buffered_->Flush();
        // The kernel copies quickly between files where the bytes keep their place within a
        // page. Bytes that move within a page (everything after a member that changed size) it
        // copies more slowly, and reading and writing them here copies each byte twice: they
        // are spliced through a pipe instead, copied once inside the kernel. Bytes that move
        // forward by less than a cache line are the exception: a copy that writes just ahead
        // of what it reads next runs at half speed, slower than reading and writing them.
        const int64_t forward = ((at - offset) % kPageSize + kPageSize) % kPageSize;
        if (file_ && (forward == 0 || forward > kCacheLine)) {
            const bool samePlaceInPage = forward == 0;
            // In pieces, so that a stop is seen within a large copy.
            for (int64_t left = count; left > 0;) {
                ThrowIfStopRequested(stop);
                const int64_t n = std::min<int64_t>(left, kCopyPiece);
                const int64_t moved =
                    samePlaceInPage ? file_->CopyRangeAt(source, offset, n) : file_->SpliceRangeAt(source, offset, n);
                offset += moved;
                left -= moved;
                count -= moved;
                if (moved < n) break;
            }
        }
        // The rest (all of it in a dry run, or on a system without the call) is read and
        // written in large pieces, straight to the file: what the buffer held is written.
        TStream& to = file_ ? static_cast<TStream&>(*file_) : *discard_;
        if (count > 0 && buffer_.size() < kReadPiece) buffer_.resize(kReadPiece);
        for (int64_t left = count; left > 0;) {
            ThrowIfStopRequested(stop);
            const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buffer_.size()));
            if (source.ReadAt(buffer_.data(), n, offset) != n) {
                throw EReadError("The archive changed while it was being read: " + ShownText(sourceName) +
                                 " holds fewer bytes than it did");
            }
            to.WriteBuffer(buffer_.data(), n);
            offset += n;
            left -= n;
        }
    }

    void SetDiscard(TStream* discard) { discard_ = discard; }

private:
    static constexpr int64_t kCopyPiece = 16 * 1024 * 1024;
    static constexpr size_t kReadPiece = 1024 * 1024;
    static constexpr int64_t kPageSize = 4096;
    static constexpr int64_t kCacheLine = 64;
    TPaqWriter writer_;
    TBufferedOutput* buffered_;
    TFileStream* file_;
    TStream* discard_ = nullptr;
    std::vector<uint8_t> buffer_;
};

}  // namespace

void WriteArchiveBeside(const std::string& archivePath, bool dryRun, const std::function<void(TArchiveOutput&)>& write,
                        const std::function<void()>& beforeRename) {
    const std::string temporary =
        dryRun ? std::string() : UnusedTemporaryPath(ExtractFilePath(archivePath) + "." + ExtractFileName(archivePath));
    bool created = false;
    try {
        if (dryRun) {
            TDiscardOutput discard;
            TFileOutput output(discard, nullptr, nullptr);
            output.SetDiscard(&discard);
            write(output);
        } else {
            TFileStream file(temporary, TFileMode::fmCreate);
            created = true;
            TBufferedOutput out(file);
            TFileOutput output(out, &out, &file);
            write(output);
            out.Flush();
        }
        if (beforeRename) beforeRename();
        if (!dryRun) RenameReplacing(temporary, archivePath);
    } catch (...) {
        if (created) DeleteFileAt(temporary);
        throw;
    }
}

TArchiveBeingReplaced::TArchiveBeingReplaced(const std::string& path) : path_(path) {
    existed_ = GetFileStamp(path_, stamp_, &identity_);
}

void TArchiveBeingReplaced::ThrowIfChanged(const std::string& shown, const std::string& doing) const {
    TFileStamp now;
    TFileIdentity identity;
    if (!existed_ || !GetFileStamp(path_, now, &identity) || !(now == stamp_) || !(identity == identity_)) {
        throw EReadError("The archive " + shown + " changed while it was being " + doing + ": it was left as it is");
    }
}

TNewPicture EncodeNewPicture(const TMemberSource& m, int level, TDeflateWorkspace& workspace) {
    std::vector<uint8_t> inflated = ReadPictureFile(m);
    TNewPicture p;
    p.pictureSize = inflated.size() - kLeadInSize;
    p.pictureCrc = Crc32(inflated.data() + kLeadInSize, p.pictureSize);
    std::memcpy(inflated.data(), kNewLeadIn, kLeadInSize);
    p.settings.level = level < 0 ? kZlibDefaultLevel : level;
    const std::unique_ptr<TMemoryStream> stream = Deflated(inflated, p.settings, workspace);
    p.data = ImageHeaderBytes(std::string(kNewImageHeader, kImageIgnoredSize), static_cast<uint32_t>(inflated.size()));
    p.data.append(reinterpret_cast<const char*>(stream->Memory()), static_cast<size_t>(stream->Size()));
    return p;
}

TPackTotals WritePack(const std::string& archivePath, const std::vector<TMemberSource>& members,
                      TManifestSource* source, const TPackOptions& options, TStatusSink& status,
                      const std::function<void()>& beforeRename) {
    return TPackWriter(archivePath, source, options, status, beforeRename).Run(members);
}
