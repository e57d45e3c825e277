/*
 * Runs the workbench's archive work on background jobs and hands each result back through a
 * guarded slot. A job builds its result privately, moves it into the slot and then calls its
 * callback, so whoever the callback wakes finds the result there to take. Exceptions from the work
 * do not leave a job: they become flags and a message in the listing, the end or the preview
 * bytes. Before a slot is cleared or a new write job set up, the running job is stopped and
 * joined, so no late result lands in it.
 */
#include "workbench/WorkbenchModel.h"

#include <new>

#include "extract/ListedMember.h"
#include "pack/ManifestSource.h"
#include "paq/EntryWalk.h"
#include "platform/ErrorLine.h"
#include "platform/FileSystem.h"
#include "platform/FileTree.h"
#include "platform/Streams.h"
#include "platform/StatusSink.h"

std::string CurrentErrorMessage() {
    try {
        // Rethrows the exception in flight to sort it by type. With none in flight, a bare throw
        // calls std::terminate.
        throw;
    } catch (const Exception& e) {
        return ErrorLine("", e);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// ---- the reading of an archive --------------------------------------------------------------

std::vector<TMemberRow> ReadMembers(const std::string& path, const TStopFlag& stop) {
    std::vector<TMemberRow> rows;
    ListArchive(
        path,
        [&](const TMemberInfo& member) {
            // Throwing is how a stop gets out of the callback; it is looked at once for each
            // member, before its row is added.
            if (stop.load()) throw EAbort("Operation aborted");
            rows.push_back(MakeRow(member));
        },
        true);
    if (rows.empty()) {
        // No rows and a size other than the bare preamble's is an error. A file of just that size,
        // or one whose stamp cannot be read, gives an empty list instead.
        TFileStamp stamp;
        if (GetFileStamp(path, stamp) && stamp.size != TEntryWalk::kPreambleSize) {
            throw EFileNotArchive("It is not a paq archive: no member was found in it");
        }
    }
    return rows;
}

void TListingJob::Start(unsigned number, const std::string& path, TArchiveTurn& turn,
                        std::function<void(unsigned)> ended) {
    // The path is copied into the job but the turn is held by reference, so the turn must outlive
    // the job.
    job_.Start([this, number, path, &turn, ended = std::move(ended)](const TStopFlag& stop) {
        auto result = std::make_unique<TListing>();
        result->number = number;
        result->path = path;
        try {
            // The shared turn covers the reading alone and is given back before the listing is
            // stored or announced.
            result->rows = turn.Shared([&] { return ReadMembers(path, stop); });
        } catch (const EAbort&) {
            result->stopped = true;
        } catch (...) {
            result->failed = true;
            result->message = CurrentErrorMessage();
        }
        listed_.With([&](std::unique_ptr<TListing>& listed) { listed = std::move(result); });
        if (ended) ended(number);
    });
}

std::unique_ptr<TListing> TListingJob::Take(unsigned number) {
    return listed_.With([number](std::unique_ptr<TListing>& listed) {
        // A match moves the listing out, so a second Take of the same number gives null. Another
        // number leaves the kept listing where it is.
        return listed && listed->number == number ? std::move(listed) : nullptr;
    });
}

void TListingJob::Stop() {
    job_.RequestStop();
    // The join comes before the reset: a job still finishing could otherwise store its listing
    // after the slot was emptied.
    job_.Join();
    listed_.With([](std::unique_ptr<TListing>& listed) { listed.reset(); });
}

// ---- the jobs that write ------------------------------------------------------------------

namespace {

// The status lines of a pack, kept.
class TPackSink final : public TStatusSink {
public:
    explicit TPackSink(std::vector<std::string>& lines) : lines_(lines) {}
    // Clearing is ignored, so that lines already added stay in the job's end.
    void Clear() override {}
    void Add(const std::string& line) override { lines_.push_back(line); }

private:
    std::vector<std::string>& lines_;
};

}  // namespace

// What the work wrote into end before it threw stays there, so a cancelled or failed job still
// reports its partial totals and lines.
void RunJobWork(const TWriteJob::TWork& work, TJobEnd& end, const TStopFlag& stop, TJobProgress& progress) {
    try {
        work(end, stop, progress);
    } catch (const EInterrupted&) {
        end.cancelled = true;
    } catch (const Exception& e) {
        // With a stop set, a failed write ends as cancelled, but refused names end as failed, and
        // each refusal gets its own line.
        const auto* refused = dynamic_cast<const ENamesRefused*>(&e);
        // A failure that comes of a Cancel (a write cut short) is the Cancel; files refused
        // before anything is written are not.
        if (stop.load() && !refused) end.cancelled = true;
        else end.failed = true;
        end.error = CurrentErrorMessage();
        end.member = e.Member();
        if (refused) {
            for (const EPackError& each : refused->Each()) end.refused.push_back(ErrorLine("", each));
        }
    } catch (...) {
        // Whatever is not an Exception, such as std::bad_alloc, counts as a failure even when a
        // stop was asked for.
        end.failed = true;
        end.error = CurrentErrorMessage();
    }
}

void TWriteJob::Start(uint64_t totalMembers, uint64_t totalBytes, TWork work, std::function<void()> ended) {
    job_.RequestStop();
    // The old job works on *progress_ by reference, so it must be over before that object is
    // replaced. References got earlier from Progress() are no longer valid afterwards.
    job_.Join();
    progress_ = std::make_unique<TJobProgress>();
    progress_->totalMembers = totalMembers;
    progress_->totalBytes = totalBytes;
    end_.With([](std::unique_ptr<TJobEnd>& end) { end.reset(); });
    job_.Start([this, work = std::move(work), ended = std::move(ended)](const TStopFlag& stop) {
        auto end = std::make_unique<TJobEnd>();
        RunJobWork(work, *end, stop, *progress_);
        end_.With([&](std::unique_ptr<TJobEnd>& kept) { kept = std::move(end); });
        if (ended) ended();
    });
}

std::unique_ptr<TJobEnd> TWriteJob::Finish() {
    // Joining first means the end has been stored by the time it is taken. It is moved out, so a
    // second call gives null.
    job_.Join();
    return end_.With([](std::unique_ptr<TJobEnd>& end) { return std::move(end); });
}

void RunExtract(const std::string& archive, const std::string& folder, const std::vector<char>& wanted,
                TExisting existing, const TStopFlag& stop, TJobEnd& end, TJobProgress& progress,
                const TAfterMember& after) {
    TRunOptions run;
    size_t next = 0;  // the place in archive order of the member asked about
    run.take = [&](const TMemberInfo&) {
        const size_t at = next++;
        // Relies on being asked once per member, in archive order. With wanted {1, 0, 1}, places 0
        // and 2 are taken, and place 3 and beyond are not.
        return at < wanted.size() && wanted[at] != 0;
    };
    run.done = [&](const TMemberInfo& member) {
        ++progress.members;
        progress.bytes += member.length;
        if (after) after();
    };
    // A member that fails is counted as gone by, and the run goes on with the next one.
    run.keepGoing = true;
    run.failed = [&](const TMemberFailure&) {
        // Only the member count moves, not the bytes, so after a failure the bytes can end below
        // their total while the members still reach theirs.
        ++progress.members;
        if (after) after();
    };
    run.stop = &stop;
    run.existing = existing;
    run.sharedRead = true;
    // The totals are kept up to date: a failure or a Cancel still tells what was written whole.
    run.sofar = &end.extracted;
    TSilentSink sink;
    ExtractArchive(archive, folder, sink, run);
}

void RunPack(const std::string& archive, const std::string& folder, const std::string& manifest,
             const std::string& original, const TStopFlag& stop, TJobEnd& end, TJobProgress& progress,
             const TAfterMember& after) {
    TPackOptions options;
    options.archive = archive;
    options.folder = folder;
    options.manifest = manifest;
    options.original = original;
    options.stop = &stop;
    options.dryRun = archive.empty();
    options.done = [&](const TPackedMember& member) {
        end.members.push_back(member);
        ++progress.members;
        if (after) after();
    };
    // Lines and members reach end as they come and survive a throw; the packed totals are set only
    // when PackArchive returns.
    TPackSink sink(end.lines);
    end.packed = PackArchive(options, sink);
}

std::string OriginalOf(const std::string& manifest, const std::vector<std::string>& candidates, const TStopFlag& stop) {
    const TManifestSource source(manifest, &stop);
    for (const std::string& candidate : candidates) {
        TFileStamp stamp;
        // Size alone decides: with 5000 recorded and candidates of 4000, 5000 and 5000 bytes, the
        // second is returned.
        if (!candidate.empty() && GetFileStamp(candidate, stamp) && stamp.size == source.Manifest().archiveSize) {
            return candidate;
        }
    }
    return "";
}

std::string ArchiveToPackAgainst(const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates) {
        TFileStamp stamp;
        // A stamp alone does not prove a file, so folders are ruled out separately.
        if (!candidate.empty() && GetFileStamp(candidate, stamp) && !DirectoryExists(candidate)) return candidate;
    }
    return "";
}

std::string PackSourceText(const std::string& folder, const std::string& manifest, const std::string& original) {
    // A manifest takes precedence: the folder is named only in the sentences for a pack without
    // one.
    if (!manifest.empty()) {
        return "With its manifest " + manifest +
               (original.empty() ? ": every member is made from its file."
                                 : "; unchanged members are copied from " + original + ".");
    }
    if (original.empty()) {
        return "No manifest beside " + folder + " and no archive to pack against: every file is packed anew, in "
               "name order.";
    }
    return "No manifest beside " + folder + ": packed against " + original +
           ", in its members' order. Files that hold their member's bytes are copied from it; new files come last.";
}

// ---- the preview ----------------------------------------------------------------------------

TMemberBytes ReadForPreview(const std::string& archive, const TMemberInfo& member, const TStopFlag& stop,
                            TArchiveTurn* turn, int64_t limit) {
    TMemberBytes read;
    try {
        TMemoryStream bytes;
        auto readIt = [&] { ReadListedMember(archive, member, limit, bytes, &stop, true); };
        if (turn) {
            turn->Shared(readIt);
        } else {
            readIt();
        }
        // Copied out after the turn is given back, yet inside the try, so running out of memory
        // here also becomes the error text.
        read.bytes.assign(reinterpret_cast<const char*>(bytes.Memory()), static_cast<size_t>(bytes.Size()));
    } catch (const EAbort&) {
        // Starts afresh so that a stopped read carries neither bytes nor an error.
        read = TMemberBytes{};
        read.stopped = true;
    } catch (...) {
        read = TMemberBytes{};
        read.error = CurrentErrorMessage();
    }
    return read;
}
