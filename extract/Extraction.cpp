#include "extract/Extraction.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

#include "extract/MemberReader.h"
#include "extract/MemberWriter.h"
#include "paq/PaqReader.h"
#include "platform/BackgroundJob.h"
#include "platform/FileSystem.h"
#include "platform/OrderedWorkers.h"
#include "platform/StopRequest.h"
#include "platform/Streams.h"
#include "platform/Text.h"

namespace {

// What the members waiting for the writer may hold in memory, their pictures included.
// A few pictures ahead of the writer keep every inflating thread busy; more would only make
// them work in memory that is no longer in the cache.
constexpr int64_t kQueueBudget = int64_t{1} << 20;

// The output folder with its separator; an empty one is the current folder.
std::string WithSeparator(const std::string& folder) {
    return folder.empty() ? std::string(".") + kPathDelim : IncludeTrailingPathDelimiter(folder);
}

// The next member in archive order; null at the archive's end. Raises what ended the walk.
using TNextItem = std::function<TMemberItemPtr()>;

// The writer's loop, on the calling thread: every member in archive order, until the end. What
// the walk found is noted for each member, and once more where the walk ended.
void WriteAll(TMemberWriter& writer, TMemberReader& reader, const TNextItem& next, const TRunOptions& options) {
    for (;;) {
        TMemberItemPtr item;
        try {
            item = next();
        } catch (...) {
            writer.Note(reader.Found());
            throw;
        }
        if (!item) {
            writer.Note(reader.Found());
            return;
        }
        writer.Note(item->found);
        ThrowIfStopRequested(options.stop);
        try {
            writer.Write(*item);
        } catch (const EAbort&) {
            throw;
        } catch (const Exception& e) {
            // A member the archive ends inside is where the walk ends: the run's failure.
            if (!options.keepGoing || !item->whole) throw;
            TMemberFailure failure{item->member.name, e};
            if (options.failed) options.failed(failure);
            writer.Totals().failures.push_back(std::move(failure));
        }
        reader.Recycle(*item);
    }
}

using TWorkers = TOrderedWorkers<TMemberItemPtr>;

// The reading job: every taken member to the workers, pictures to be inflated there, up to
// the archive's end, or until the writer has stopped taking them. What ends the walk is
// raised, and given back by the job.
void ReadAll(TMemberReader& reader, TWorkers& workers) {
    while (const TMemberItemPtr item = reader.Next()) {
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
        if (!handed) return;
    }
}

// The pipeline: a reading job walks the archive and hands every member over through the
// ordered workers, whose threads inflate the pictures; the calling thread takes the members
// back in archive order and writes them. The job's end closes the hand-over; what ended it
// travels back through the job. Returns false, having done nothing, when no thread can be
// started.
bool RunPipeline(TMemberReader& reader, TMemberWriter& writer, const TRunOptions& options) {
    std::unique_ptr<TWorkers> workers;
    TBackgroundJob reading;
    try {
        // The writer keeps a core busy and inflates the oldest picture itself whenever no
        // worker has started it: one worker fewer than the cores keeps every core working
        // without threads taking turns on one.
        workers = std::make_unique<TWorkers>(std::clamp(CoreCount(), 2u, 5u) - 1, kQueueBudget);
        reading.Start([&reader, &w = *workers](const TStopFlag&) { ReadAll(reader, w); },
                      [&w = *workers] { w.Close(); });
    } catch (const std::system_error&) {
        return false;
    }
    // However the writer ends, the reading job is stopped and waited for before the archive
    // and the reader go.
    struct TStopReading {
        TWorkers& workers;
        TBackgroundJob& reading;
        ~TStopReading() {
            workers.Cancel();
            reading.Join();
        }
    } stopReading{*workers, reading};
    WriteAll(
        writer, reader,
        [&w = *workers, &reading]() -> TMemberItemPtr {
            TMemberItemPtr item;
            if (w.Take(item)) return item;
            // Closed: the reading job has ended, at the archive's end or with its failure.
            if (const std::exception_ptr failure = reading.Join()) std::rethrow_exception(failure);
            return nullptr;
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
    TFileStream archive(archivePath, options.sharedRead ? TFileMode::fmOpenReadShared : TFileMode::fmOpenRead);
    const std::string folder = WithSeparator(outputFolder);
    status.Add("Opening paq file: " + ShownText(ExtractFileName(archivePath)));
    RefuseOtherFormats(archive);
    status.Add("Inflating to: " + ShownText(RealFolderName(folder)));
    TMemberReader reader(archive, options);
    TMemberWriter writer(archive, reader.ArchiveSize(), folder, status, options);
    if (options.oneThread || !RunPipeline(reader, writer, options)) {
        WriteAll(
            writer, reader,
            [&reader]() -> TMemberItemPtr {
                TMemberItemPtr item = reader.Next();
                if (item) TMemberReader::Inflate(*item);
                return item;
            },
            options);
    }
    const TRunTotals totals = writer.Totals();
    status.Add("Done! " + std::to_string(totals.members) + " files inflated");
    status.Add(std::to_string(totals.images) + " jaz files converted");
    return totals;
}

void ListArchive(const std::string& archivePath, const std::function<void(const TMemberInfo&)>& visit,
                 bool sharedRead) {
    TFileStream archive(archivePath, sharedRead ? TFileMode::fmOpenReadShared : TFileMode::fmOpenRead);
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
