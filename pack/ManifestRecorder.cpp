#include "pack/ManifestRecorder.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <system_error>

#include "paq/PictureAt.h"
#include "inflate/DecompressionStream.h"
#include "inflate/Deflate.h"
#include "paq/ImageHeader.h"
#include "paq/EntryWalk.h"
#include "paq/PaqReader.h"
#include "platform/BackgroundJob.h"
#include "platform/FileSystem.h"
#include "platform/FileTree.h"
#include "platform/OrderedWorkers.h"
#include "platform/PieceRing.h"
#include "platform/StopRequest.h"
#include "platform/Streams.h"

namespace {
constexpr int64_t kPiece = 64 * 1024;

// The time the file system gives a file made now: the stamp of a file made at path, which
// is removed again. False when none could be made.
bool ProbeTime(const std::string& path, TFileStamp& now) {
    try {
        { TFileStream probe(path, TFileMode::fmCreateNew); }
    } catch (const Exception&) {
        return false;
    }
    const bool known = GetFileStamp(path, now);
    DeleteFileAt(path);
    return known;
}

std::string ReadAt(TStream& archive, int64_t start, int64_t length) {
    std::string out(static_cast<size_t>(length), '\0');
    archive.SetPosition(start);
    archive.ReadBuffer(&out[0], length);
    return out;
}

// CRC-32 of length bytes of the archive from start.
uint32_t CrcOfRange(TStream& archive, int64_t start, int64_t length, std::vector<uint8_t>& piece) {
    archive.SetPosition(start);
    uint32_t crc = 0;
    // The piece is kept from one member to the next and grows only for a longer one.
    const auto want = static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(length, 0), kPiece * 4));
    if (piece.size() < want) piece.resize(want);
    for (int64_t left = length; left > 0;) {
        const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(piece.size()));
        archive.ReadBuffer(piece.data(), n);
        crc = Crc32(piece.data(), static_cast<size_t>(n), crc);
        left -= n;
    }
    return crc;
}

// Runs a step on one of the files the recorder writes (what) and tells a failure of it by the
// name the user knows, with the system's reason: the temporary file beside it is no name of
// theirs.
template <class TStep>
void OnOwnFile(const std::string& what, TStep step) {
    auto with = [](auto error, const Exception& cause) {
        error.SetReason(cause.Reason().empty() ? cause.Message() : cause.Reason());
        return error;
    };
    try {
        step();
    } catch (const EWriteError& e) {
        throw with(EWriteError("Cannot write " + what), e);
    } catch (const EFCreateError& e) {
        throw with(EFCreateError("Cannot create " + what), e);
    } catch (const EInOutError& e) {
        throw with(EInOutError(e.ErrorCode(), "Cannot create " + what), e);
    }
}
}  // namespace

// One image member's settings search: its own copies of the stream (with whatever follows it
// in the member) and of the inflated bytes (lead-in, then picture), and what the search found.
// A worker has it from the moment it is handed over until its result is taken.
struct TSettingsSearch {
    size_t record = 0;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> inflated;
    size_t bytes = 0;
    bool deflated = false;
    TDeflateSettings settings;
    size_t streamEnd = 0;
    uint32_t pictureCrc = 0;

    size_t Capacity() const { return payload.capacity() + inflated.capacity(); }
    // Ready for another member, keeping the storage.
    void Reset() {
        payload.clear();
        inflated.clear();
        record = bytes = streamEnd = 0;
        deflated = false;
        settings = TDeflateSettings{};
        pictureCrc = 0;
    }
};

// Searches run on worker threads in the order they were added; their results are taken in
// that same order, on the recorder's thread, as soon as they are ready (or when the bytes
// held would pass the workers' budget, or at the end). Stopping abandons the searches under
// way.
class TSettingsSearches {
public:
    using TSearch = std::shared_ptr<TSettingsSearch>;
    using TTake = std::function<void(TSettingsSearch&)>;

    TSettingsSearches(const TSearchOptions& options, TTake take)
        : finder_(options.finder ? options.finder : static_cast<TSettingsFinder>(FindDeflateSettings)),
          take_(std::move(take)) {
        const unsigned workers = options.workers ? options.workers : std::min(CoreCount(), 8u);
        const size_t bound = options.pendingBytes ? options.pendingBytes : workers * (size_t{8} << 20);
        budget_ = static_cast<int64_t>(std::min<size_t>(bound, INT64_MAX));
        // Each thread keeps its deflater from one search to the next.
        workers_ = std::make_unique<TOrderedWorkers<TSearch, TDeflateWorkspace>>(workers, budget_);
    }
    ~TSettingsSearches() { Stop(); }
    TSettingsSearches(const TSettingsSearches&) = delete;
    TSettingsSearches& operator=(const TSettingsSearches&) = delete;

    // A search to fill: one taken before, with its storage, when there is one (it spares the
    // page faults of fresh storage for every member).
    TSearch Fresh() {
        if (spare_.empty()) return std::make_shared<TSettingsSearch>();
        TSearch search = std::move(spare_.back());
        spare_.pop_back();
        spareBytes_ -= search->Capacity();
        return search;
    }

    // Takes the results that are ready, and earlier ones in turn while the workers have no
    // room for this one, then hands it over.
    void Add(TSearch search) {
        const auto bytes = static_cast<int64_t>(search->bytes);
        TakeReady();
        while (!workers_->HasRoomFor(bytes)) TakeOne();
        workers_->Submit(
            [search, this](TDeflateWorkspace& workspace) {
                Run(*search, workspace);
                return search;
            },
            bytes);
    }

    // Takes, in order, the results that are ready. A search's error is raised when its turn
    // comes.
    void TakeReady() {
        TSearch head;
        while (workers_->TryTake(head)) Took(std::move(head));
    }

    // Waits for every search and takes its result, in order; no search comes after.
    void TakeAll() {
        workers_->Close();
        while (TakeOne()) {
        }
    }

    // Abandons the searches under way and waits for their threads to end.
    void Stop() {
        abandon_.store(1);
        if (workers_) peak_ = workers_->PeakCost();
        workers_.reset();
    }

    size_t Peak() const { return static_cast<size_t>(workers_ ? workers_->PeakCost() : peak_); }

private:
    // Waits for the oldest search and takes its result; false when none is left.
    bool TakeOne() {
        TSearch head;
        if (!workers_->Take(head)) return false;
        Took(std::move(head));
        return true;
    }

    void Took(TSearch head) {
        take_(*head);
        // Storage is kept for later members up to a quarter of the budget.
        if (static_cast<int64_t>(spareBytes_ + head->Capacity()) <= budget_ / 4) {
            head->Reset();
            spareBytes_ += head->Capacity();
            spare_.push_back(std::move(head));
        }
    }

    void Run(TSettingsSearch& s, TDeflateWorkspace& workspace) const {
        s.pictureCrc = Crc32(s.inflated.data() + kLeadInSize, s.inflated.size() - kLeadInSize);
        s.deflated = finder_(s.inflated.data(), s.inflated.size(), s.payload.data(), s.payload.size(), s.settings,
                             s.streamEnd, workspace, &abandon_);
    }

    TSettingsFinder finder_;
    TTake take_;
    int64_t budget_ = 0;
    TStopFlag abandon_{0};
    std::unique_ptr<TOrderedWorkers<TSearch, TDeflateWorkspace>> workers_;
    int64_t peak_ = 0;            // the workers' peak, kept once they are gone
    std::vector<TSearch> spare_;  // taken searches kept for their storage
    size_t spareBytes_ = 0;
};

TManifestRecorder::TManifestRecorder(std::string manifestPath, TSearchOptions options)
    : manifestPath_(std::move(manifestPath)), options_(options) {}

TManifestRecorder::~TManifestRecorder() {
    searches_.reset();
    Discard();
}

size_t TManifestRecorder::PeakPendingBytes() const { return searches_ ? searches_->Peak() : 0; }

void TManifestRecorder::Discard() {
    companion_.reset();
    if (!companionTemporary_.empty()) DeleteFileAt(companionTemporary_);
    companionTemporary_.clear();
}

std::string TManifestRecorder::CompanionWhat() const {
    return "the manifest's companion file " + CompanionFileName(manifestPath_);
}

void TManifestRecorder::Append(const uint8_t* data, size_t size) {
    OnOwnFile(CompanionWhat(), [&] {
        if (!companion_) {
            companionTemporary_ = UnusedTemporaryPath(CompanionFileName(manifestPath_));
            companion_ = std::make_unique<TFileStream>(companionTemporary_, TFileMode::fmCreate);
        }
        companion_->WriteBuffer(data, static_cast<int64_t>(size));
    });
    companionCrc_ = Crc32(data, size, companionCrc_);
    companionSize_ += size;
}

TManifestBlob TManifestRecorder::Keep(const uint8_t* data, size_t size) {
    TManifestBlob blob;
    if (size <= kInlineLimit) {
        blob.bytes.assign(reinterpret_cast<const char*>(data), size);
        return blob;
    }
    blob.external = true;
    blob.offset = companionSize_;
    blob.length = size;
    Append(data, size);
    return blob;
}

TManifestBlob TManifestRecorder::KeepRange(TStream& archive, int64_t start, int64_t length) {
    if (length <= int64_t(kInlineLimit)) {
        const std::string bytes = ReadAt(archive, start, length);
        return Keep(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    TManifestBlob blob;
    blob.external = true;
    blob.offset = companionSize_;
    blob.length = uint64_t(length);
    archive.SetPosition(start);
    std::vector<uint8_t> piece(static_cast<size_t>(std::min(length, kPiece)));
    for (int64_t left = length; left > 0;) {
        const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(piece.size()));
        archive.ReadBuffer(piece.data(), n);
        Append(piece.data(), static_cast<size_t>(n));
        left -= n;
    }
    return blob;
}

void TManifestRecorder::MemberBytes(int64_t offset, const uint8_t* data, size_t size) {
    // Chunks of one member follow each other; any other offset begins another member.
    if (offset != seenEnd_) {
        seenStart_ = offset;
        seenCrc_ = 0;
    }
    seenCrc_ = Crc32(data, size, seenCrc_);
    seenEnd_ = offset + static_cast<int64_t>(size);
}

void TManifestRecorder::PictureBytes(const uint8_t* data, size_t size) {
    pictureCrc_ = Crc32(data, size, pictureCrc_);
    pictureBytes_ += size;
}

void TManifestRecorder::MemberWritten(const TMemberWritten& written) {
    TRecord record;
    TManifestMember& m = record.member;
    m.name = written.name;
    m.length = written.length;
    record.entryStart = written.entryStart;
    record.dataStart = written.dataStart;
    record.outputPath = written.outputPath;
    record.passedOver = written.passedOver;
    const bool image = written.payload && written.picture && written.imageIgnored;
    if (image) {
        // A picture's data: its image header, then the payload.
        const std::string header = ImageHeaderBytes(*written.imageIgnored, written.statedSize);
        record.dataCrc = Crc32(header.data(), header.size());
        record.dataCrc = Crc32(written.payload->Memory(), static_cast<size_t>(written.payload->Size()), record.dataCrc);
        record.haveDataCrc = true;
        m.header = *written.imageIgnored;
        m.statedSize = written.statedSize;
    } else if (written.length == 0 ||
               (seenStart_ == written.dataStart && seenEnd_ == written.dataStart + int64_t(written.length))) {
        record.dataCrc = written.length == 0 ? 0 : seenCrc_;
        record.haveDataCrc = true;
    }
    seenStart_ = seenEnd_ = -1;
    if (written.streamed && written.imageIgnored) {
        // Its data's checksum is read in Finish, with its settings.
        m.kind = TMemberKind::Image;
        m.header = *written.imageIgnored;
        m.statedSize = written.statedSize;
        m.pictureSize = pictureBytes_;
        m.pictureCrc = pictureCrc_;
        record.streamed = true;
    }
    pictureBytes_ = 0;
    pictureCrc_ = 0;
    if (!image) {
        records_.push_back(std::move(record));
        if (searches_) searches_->TakeReady();
        return;
    }
    m.kind = TMemberKind::Image;
    const uint8_t* payload = written.payload->Memory();
    const size_t payloadSize = static_cast<size_t>(written.payload->Size());
    const uint8_t* picture = written.picture->Memory();
    const size_t pictureSize = static_cast<size_t>(written.picture->Size());
    if (!searches_) {
        searches_ = std::make_unique<TSettingsSearches>(options_, [this](TSettingsSearch& s) { TakeSearchResult(s); });
    }
    // The run's streams are reused for the next member: the search gets its own copies,
    // each made once.
    TSettingsSearches::TSearch search = searches_->Fresh();
    search->record = records_.size();
    search->payload.assign(payload, payload + payloadSize);
    search->inflated.reserve(kLeadInSize + pictureSize);
    search->inflated.resize(kLeadInSize);
    // The run has inflated past the lead-in, so its bytes are there.
    if (!InflatePrefix(payload, payloadSize, search->inflated.data(), kLeadInSize, workspace_)) throw EZlibError("error");
    m.leadIn.assign(reinterpret_cast<const char*>(search->inflated.data()), kLeadInSize);
    search->inflated.insert(search->inflated.end(), picture, picture + pictureSize);
    m.pictureSize = pictureSize;
    search->bytes = search->Capacity();
    records_.push_back(std::move(record));
    searches_->Add(std::move(search));
}

namespace {

// The first size inflated bytes of a picture's stream (lead-in first), read again from the
// archive for each try. A job inflates them a few pieces ahead on a thread of its own while
// the search deflates on the calling thread, so that the two use two cores; where no thread
// can be started, they are inflated as they are read.
class TInflatedAgain final : public TRereadable {
public:
    TInflatedAgain(TStream& stream, uint64_t size) : inflater_(stream), size_(size) {}
    ~TInflatedAgain() override { StopInflating(); }

    void Rewind() override {
        StopInflating();
        inflater_.Seek(0, TSeekOrigin::soBeginning);
        if (here_) return;
        ring_ = std::make_unique<TPieceRing>(kRingPieces, kRingPiece);
        piece_ = nullptr;
        at_ = 0;
        try {
            job_.Start([this, &ring = *ring_](const TStopFlag&) {
                try {
                    for (uint64_t left = size_; left > 0;) {
                        TPieceRing::TPiece* piece = ring.Empty();
                        if (!piece) return;  // the search has moved on: nothing more is wanted
                        const auto n = static_cast<size_t>(std::min<uint64_t>(left, kRingPiece));
                        inflater_.ReadBuffer(piece->data.get(), static_cast<int64_t>(n));
                        piece->used = n;
                        ring.Filled();
                        left -= n;
                    }
                    ring.Close();
                } catch (...) {
                    ring.Close(std::current_exception());
                }
            });
        } catch (const std::system_error&) {
            here_ = true;
            ring_.reset();
        }
    }

    void Read(uint8_t* buffer, size_t count) override {
        if (here_) {
            inflater_.ReadBuffer(buffer, static_cast<int64_t>(count));
            return;
        }
        while (count > 0) {
            if (!piece_) {
                // Raises what the inflating met; nothing left means a read past size.
                piece_ = ring_ ? ring_->Full() : nullptr;
                at_ = 0;
                if (!piece_) throw EReadError(kStreamReadError);
            }
            const size_t n = std::min(count, piece_->used - at_);
            std::memcpy(buffer, piece_->data.get() + at_, n);
            buffer += n;
            count -= n;
            at_ += n;
            if (at_ == piece_->used) {
                piece_ = nullptr;
                ring_->Drained();
            }
        }
    }

private:
    static constexpr size_t kRingPieces = 8;
    static constexpr size_t kRingPiece = size_t{256} << 10;

    // The job ends, whatever it was doing, before the inflater is touched again.
    void StopInflating() {
        if (ring_) ring_->Cancel();
        job_.Join();
        piece_ = nullptr;
    }

    TDecompressionStream inflater_;
    const uint64_t size_;
    bool here_ = false;  // no thread could be started: inflated as read
    std::unique_ptr<TPieceRing> ring_;
    const TPieceRing::TPiece* piece_ = nullptr;
    size_t at_ = 0;
    TBackgroundJob job_;
};

// A range of the archive, read again from its start for each try.
class TRangeAgain final : public TRereadable {
public:
    TRangeAgain(const TFileStream& archive, int64_t start, int64_t end) : range_(archive, start, end), start_(start) {}
    void Rewind() override { range_.SetPosition(start_); }
    void Read(uint8_t* buffer, size_t count) override { range_.ReadBuffer(buffer, static_cast<int64_t>(count)); }

private:
    TArchiveRange range_;
    int64_t start_;
};

}  // namespace

// A picture too large to hold, streamed by the run: its lead-in and settings, found by reading
// its stream from the archive in pieces, and the bytes the settings cannot give (from keepFrom,
// the same archive) into the companion.
void TManifestRecorder::SearchStreamed(const TFileStream& archive, TStream& keepFrom, TRecord& r) {
    TManifestMember& m = r.member;
    const int64_t start = r.dataStart + kImageHeaderSize;
    const int64_t end = r.dataStart + int64_t(m.length);
    TArchiveRange inflateFrom(archive, start, end);
    TInflatedAgain inflated(inflateFrom, kLeadInSize + m.pictureSize);
    TRangeAgain stream(archive, start, end);
    uint8_t leadIn[kLeadInSize];
    inflated.Rewind();
    inflated.Read(leadIn, kLeadInSize);
    m.leadIn.assign(reinterpret_cast<const char*>(leadIn), kLeadInSize);
    TDeflateSettings settings;
    uint64_t streamEnd = 0;
    const auto streamSize = static_cast<uint64_t>(end - start);
    m.deflated = FindDeflateSettingsIn(inflated, kLeadInSize + m.pictureSize, stream, streamSize, settings, streamEnd,
                                       workspace_, options_.stop);
    // A search given up for a stop found nothing.
    ThrowIfStopRequested(options_.stop);
    if (m.deflated) {
        m.settings = settings;
        m.tail = KeepRange(keepFrom, start + int64_t(streamEnd), int64_t(streamSize - streamEnd));
    } else {
        m.payload = KeepRange(keepFrom, start, int64_t(streamSize));
    }
}

// What a finished search found goes into its member, and the bytes the settings cannot give
// (the stream's tail, or a stream no setting reproduces) into the companion, in member order.
void TManifestRecorder::TakeSearchResult(TSettingsSearch& search) {
    TManifestMember& m = records_[search.record].member;
    m.pictureCrc = search.pictureCrc;
    m.deflated = search.deflated;
    if (m.deflated) {
        m.settings = search.settings;
        m.tail = Keep(search.payload.data() + search.streamEnd, search.payload.size() - search.streamEnd);
    } else {
        m.payload = Keep(search.payload.data(), search.payload.size());
    }
}

void TManifestRecorder::Finish(const std::string& archivePath, const std::string& outputFolder) {
    if (searches_) {
        searches_->TakeAll();
        searches_->Stop();
    }
    // A member cannot be rebuilt from a file that is another member's: its data is kept whole.
    // A file is the last member's that wrote it; one that no member wrote (it was there before
    // the run, and the members at its name were passed over) is the last of those members':
    // the pack takes it for that member, changed unless it holds the member's bytes.
    std::vector<TFileIdentity> identities(records_.size());
    std::set<TFileIdentity> written, later;
    for (size_t i = 0; i < records_.size(); ++i) {
        if (!GetFileIdentity(records_[i].outputPath, identities[i])) {
            throw EFOpenError(CannotOpenFileMessage(records_[i].outputPath));
        }
        if (!records_[i].passedOver) written.insert(identities[i]);
    }
    for (size_t i = records_.size(); i-- > 0;) {
        TRecord& r = records_[i];
        const bool ownsFile = !r.passedOver || !written.count(identities[i]);
        if (!ownsFile || !later.insert(identities[i]).second) r.member.kind = TMemberKind::Kept;
    }

    const std::string manifestTemporary = UnusedTemporaryPath(manifestPath_);
    const std::string manifestWhat = "the manifest " + manifestPath_;
    try {
        std::unique_ptr<TFileStream> out;
        OnOwnFile(manifestWhat, [&] { out = std::make_unique<TFileStream>(manifestTemporary, TFileMode::fmCreate); });
        StampFiles(manifestTemporary);
        TManifest manifest;
        {
            TFileStream archive(archivePath, TFileMode::fmOpenRead);
            const int64_t size = archive.Size();
            manifest.archiveSize = uint64_t(size);
            int64_t end = std::min<int64_t>(TEntryWalk::kPreambleSize, size);
            manifest.preamble = ReadAt(archive, 0, end);
            // The pictures too large to hold, in member order, as the searches beside the run
            // took theirs: what they keep comes after what those kept.
            for (TRecord& r : records_) {
                if (r.streamed) SearchStreamed(archive, archive, r);
            }
            std::vector<uint8_t> piece;
            for (TRecord& r : records_) {
                TManifestMember& m = r.member;
                // What the member's data was, so that a pack can tell an unchanged member from a
                // changed one and check the bytes it copies from the original: taken as the run
                // passed it (read here only for a run that did not hand it over).
                if (m.kind != TMemberKind::Kept) {
                    m.haveDataCrc = true;
                    m.dataCrc = r.haveDataCrc ? r.dataCrc : CrcOfRange(archive, r.dataStart, m.length, piece);
                }
                // The header windows the reader passed over before this entry.
                m.gap = KeepRange(archive, end, r.entryStart - end);
                if (m.kind == TMemberKind::Kept) {
                    m.data = KeepRange(archive, r.dataStart, m.length);
                }
                end = r.dataStart + m.length;
                manifest.members.push_back(m);
            }
            manifest.trailer = KeepRange(archive, end, size - end);
        }
        const std::string fullArchive = ExpandFileName(archivePath);
        const std::string fullFolder = IncludeTrailingPathDelimiter(ExpandFileName(outputFolder));
        if (IsPathInside(fullArchive, fullFolder) && fullArchive.size() > fullFolder.size()) {
            manifest.archiveInTree = fullArchive.substr(fullFolder.size());
        }
        manifest.companionSize = companionSize_;
        manifest.companionCrc = companionCrc_;

        const std::string text = FormatManifest(manifest);
        OnOwnFile(manifestWhat, [&] {
            out->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
            out.reset();
        });
        if (companion_) {
            companion_.reset();
            OnOwnFile(CompanionWhat(), [&] { RenameReplacing(companionTemporary_, CompanionFileName(manifestPath_)); });
            companionTemporary_.clear();
        }
        OnOwnFile(manifestWhat, [&] { RenameReplacing(manifestTemporary, manifestPath_); });
    } catch (...) {
        DeleteFileAt(manifestTemporary);
        throw;
    }
}

// Each member's file as it stands once the run is over, for a pack to tell, without reading
// it, that it has not changed since: its time, kept while the file has the member's size and
// was written strictly before the time the file system gives a file made just before the file
// is looked at. Any change after that look then gets another time. A file written within the
// clock's current tick could be changed again within that tick and keep its size and time:
// it is looked at again after the clock has moved on, within a short wait, or gets no time
// (a pack reads it). The first probe is the manifest's temporary file, made after every
// member's file.
void TManifestRecorder::StampFiles(const std::string& probe) {
    TFileStamp now;
    if (!GetFileStamp(probe, now)) return;
    std::vector<size_t> left;
    for (size_t i = 0; i < records_.size(); ++i) {
        // A file the run passed over was not written by it: its time tells nothing.
        if (records_[i].member.kind != TMemberKind::Kept && !records_[i].passedOver) left.push_back(i);
    }
    // Clocks that tick every few milliseconds (most file systems, Windows) move on within the
    // wait; coarser ones (FAT's 2 seconds) leave the latest files without a time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    for (;;) {
        std::vector<size_t> racy;
        for (const size_t i : left) {
            TManifestMember& m = records_[i].member;
            const uint64_t size = m.kind == TMemberKind::Image ? m.pictureSize : m.length;
            TFileStamp stamp;
            if (!GetFileStamp(records_[i].outputPath, stamp) || stamp.size != size || stamp.modified < 0) continue;
            if (stamp.modified >= now.modified) {
                racy.push_back(i);
                continue;
            }
            m.haveModified = true;
            m.modified = stamp.modified;
        }
        if (racy.empty() || std::chrono::steady_clock::now() >= deadline) return;
        left.swap(racy);
        PauseFor(std::chrono::milliseconds(1));
        if (!ProbeTime(UnusedTemporaryPath(manifestPath_), now)) return;
    }
}
