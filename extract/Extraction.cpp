#include "extract/Extraction.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "extract/ImageMember.h"
#include "extract/MemberReader.h"
#include "extract/MemberWriter.h"
#include "paq/PaqReader.h"
#include "platform/FileSystem.h"
#include "platform/OrderedWorkers.h"
#include "platform/StopRequest.h"
#include "platform/Streams.h"
#include "platform/Text.h"

namespace {

// What the members waiting for the writer may hold in memory, pictures and pieces together.
// A few pictures ahead of the writer keep every inflating thread busy; more would only make
// them work in memory that is no longer in the cache.
constexpr int64_t kQueueBudget = int64_t{1} << 20;

// The output folder with its separator; an empty one is the current folder.
std::string WithSeparator(const std::string& folder) {
    return folder.empty() ? std::string(".") + kPathDelim : IncludeTrailingPathDelimiter(folder);
}

using TNextItem = std::function<TMemberItemPtr()>;

// The writer's loop, on the calling thread: every item in archive order, until the end.
void WriteAll(TMemberWriter& writer, TMemberReader& reader, const TNextItem& next, const TRunOptions& options) {
    for (;;) {
        const TMemberItemPtr item = next();
        switch (item->kind) {
            case TMemberItem::TKind::kEnd:
                writer.Note(*item);
                return;
            case TMemberItem::TKind::kFailure:
                writer.Note(*item);
                std::rethrow_exception(item->failure);
            case TMemberItem::TKind::kMember:
                writer.Note(*item);
                ThrowIfStopRequested(options.stop);
                writer.Write(*item, next);
                reader.Recycle(*item);
                break;
            case TMemberItem::TKind::kPiece:  // (taken by the member it belongs to)
                break;
        }
    }
}

using TWorkers = TOrderedWorkers<TMemberItemPtr>;

// The reading thread's loop: every item to the workers, pictures to be inflated there, up to
// the end or the failure that ends the walk, or until the writer has stopped taking them.
void ReadAll(TMemberReader& reader, TWorkers& workers) {
    for (;;) {
        const TMemberItemPtr item = reader.Next();
        const TMemberItem::TKind kind = item->kind;
        const int64_t cost = item->Cost();
        bool handed;
        if (item->data == TMemberItem::TData::kPicture && !item->failure) {
            handed = workers.Submit(
                [item] {
                    TMemberReader::Inflate(*item);
                    return item;
                },
                cost);
        } else {
            handed = workers.SubmitReady(item, cost);
        }
        if (!handed || kind == TMemberItem::TKind::kEnd || kind == TMemberItem::TKind::kFailure) return;
    }
}

// The pipeline: a reading thread walks the archive and hands every item over through the
// ordered workers, whose threads inflate the pictures; the calling thread takes the items
// back in archive order and writes them. Returns false, having done nothing, when no thread
// can be started.
bool RunPipeline(TMemberReader& reader, TMemberWriter& writer, const TRunOptions& options) {
    std::unique_ptr<TWorkers> workers;
    std::thread reading;
    std::exception_ptr readingFailure;
    try {
        workers = std::make_unique<TWorkers>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u), kQueueBudget);
        reading = std::thread([&reader, &readingFailure, &w = *workers] {
            try {
                ReadAll(reader, w);
            } catch (...) {  // (memory for the hand-over ran out)
                readingFailure = std::current_exception();
            }
            w.Close();
        });
    } catch (const std::system_error&) {
        return false;
    }
    // However the writer ends, the reading thread is stopped and waited for before the
    // archive and the reader go.
    struct TStopReading {
        TWorkers& workers;
        std::thread& reading;
        ~TStopReading() {
            workers.Cancel();
            reading.join();
        }
    } stopReading{*workers, reading};
    WriteAll(
        writer, reader,
        [&w = *workers, &readingFailure] {
            TMemberItemPtr item;
            if (!w.Take(item)) {
                // The reading thread hands over the end or a failure last: this is reached
                // only when it could not hand anything over.
                if (readingFailure) std::rethrow_exception(readingFailure);
                throw EAbort("The archive's reading ended early");
            }
            return item;
        },
        options);
    return true;
}

}  // namespace

std::string ArchiveFolder(const std::string& archivePath) { return WithSeparator(ExtractFilePath(archivePath)); }

std::string PassedOverWarning(const TRunTotals& totals, bool walked) {
    if (totals.unframedBytes <= 0) return std::string();
    const std::string bytes = std::to_string(totals.unframedBytes);
    if (walked && totals.entries == 0) {
        return "not a paq archive: no entry header found in the " + bytes + " bytes after its preamble";
    }
    return bytes + " bytes passed over: no entry header found in them (from offset " +
           std::to_string(totals.firstUnframed) + ")";
}

TRunTotals ExtractArchive(const std::string& archivePath, const std::string& outputFolder, TStatusSink& status,
                          const TRunOptions& options) {
    if (options.sofar) *options.sofar = TRunTotals();
    TFileStream archive(archivePath, TFileMode::fmOpenRead);
    const std::string folder = WithSeparator(outputFolder);
    status.Add("Opening paq file: " + ShownText(ExtractFileName(archivePath)));
    RefuseOtherFormats(archive);
    status.Add("Inflating to: " + ShownText(RealFolderName(folder)));
    TMemberReader reader(archive, options);
    TMemberWriter writer(archive, reader.ArchiveSize(), folder, status, options);
    if (options.oneThread || !RunPipeline(reader, writer, options)) {
        WriteAll(
            writer, reader,
            [&reader] {
                TMemberItemPtr item = reader.Next();
                TMemberReader::Inflate(*item);
                return item;
            },
            options);
    }
    const TRunTotals totals = writer.Totals();
    status.Add("Done! " + std::to_string(totals.members) + " files inflated");
    status.Add(std::to_string(totals.images) + " jaz files converted");
    return totals;
}

void ListArchive(const std::string& archivePath, const std::function<void(const TMemberInfo&)>& visit) {
    TFileStream archive(archivePath, TFileMode::fmOpenRead);
    RefuseOtherFormats(archive);
    TEntryWalk walk(archive);
    TPaqEntry entry;
    while (walk.Next(entry)) {
        if (!entry.whole) ThrowArchiveEndsInside(entry.name);
        TMemberInfo member{entry.name, entry.length, entry.image};
        member.entryStart = entry.entryStart;
        if (entry.hasImageHeader) member.statedSize = entry.statedSize;
        visit(member);
    }
}
