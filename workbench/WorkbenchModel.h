// What the workbench works on, without a window: reading an archive's members, extracting and
// packing back on a background job with their progress and ends, and reading a member for its
// preview, the newest request first. Each tells of its end through a callback, called on the
// job's thread: the window turns it into a message it posts itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "extract/Extraction.h"
#include "pack/Packing.h"
#include "paq/MemberNames.h"
#include "platform/BackgroundJob.h"
#include "platform/Errors.h"
#include "workbench/MemberList.h"

// The archive's readers (the reading of the list, the preview, an extraction) open it shared
// with one another and read it side by side, each in a shared turn at it. A pack opens the
// archive it copies from shared with nobody, and may write over it: it takes the archive alone,
// so that a reader waits for it instead of failing, and it for them. Turns are never taken on
// the window's own thread.
using TArchiveTurn = TSharedTurn;

// The message of the exception being handled, in one wording wherever the workbench shows
// an error: an Exception's line as the command line prints it after its name, "out of memory"
// for an allocation that failed, any other's own text. Call it only inside a catch block.
std::string CurrentErrorMessage();

// ---- the reading of an archive --------------------------------------------------------------

RAV_ERROR_KIND(EFileNotArchive, Exception);

// Reads the headers of the archive at path (UTF-8, opened shared with other readers) into rows. A file without one member in it
// is no archive (EFileNotArchive), unless it is exactly a preamble (an archive with no
// members). Stops with EAbort once stop is set.
std::vector<TMemberRow> ReadMembers(const std::string& path, const TStopFlag& stop);

// What a reading of an archive gives back.
struct TListing {
    unsigned number = 0;        // which reading this is
    std::string path;           // UTF-8
    std::vector<TMemberRow> rows;
    bool failed = false;
    bool stopped = false;
    std::string message;        // what failed (CurrentErrorMessage)
};

// Reads an archive's members on a background job. A reading started replaces the one under
// way (asked to stop and waited for); its listing is kept for Take.
class TListingJob {
public:
    // ended(number) is called on the job's thread once the listing is kept.
    void Start(unsigned number, const std::string& path, TArchiveTurn& turn, std::function<void(unsigned)> ended);
    // The listing of reading number, if it is the one kept.
    std::unique_ptr<TListing> Take(unsigned number);
    // Asks the reading to stop and waits for it; its listing is dropped.
    void Stop();

private:
    TGuarded<std::unique_ptr<TListing>> listed_;
    TBackgroundJob job_;  // last: it ends before what it writes to goes
};

// ---- the jobs that write ------------------------------------------------------------------

// How far a job has come: counted by the job, read by the window on a timer.
struct TJobProgress {
    std::atomic<uint64_t> members{0}, bytes{0};
    uint64_t totalMembers = 0, totalBytes = 0;  // set before the job starts; 0 bytes: not counted
};

// What a job gives back once it has ended. error is the line the command line prints for the
// failure (after its name): member, message and reason; refused holds one such line for each
// file a pack cannot store.
struct TJobEnd {
    bool failed = false, cancelled = false;
    std::string error;
    std::string member;               // the member or file the failure names, when it names one
    std::vector<std::string> refused;
    TRunTotals extracted;
    TPackTotals packed;
    std::vector<std::string> lines;   // a pack's status lines
    std::vector<TPackedMember> members;  // a pack: what became of each member, in archive order
    std::string original;             // a pack: the archive unchanged members were copied from
};

// The one job that writes (an extraction or a pack): its work, its progress and its end.
// Whatever the work raises becomes the end's failure (or its Cancel, when a stop was asked
// for); ended is then called on the job's thread, and the end is taken with Finish.
class TWriteJob {
public:
    using TWork = std::function<void(TJobEnd& end, const TStopFlag& stop, TJobProgress& progress)>;

    void Start(uint64_t totalMembers, uint64_t totalBytes, TWork work, std::function<void()> ended);
    bool Running() const { return job_.Started(); }
    void Cancel() { job_.RequestStop(); }
    bool Cancelling() const { return job_.Started() && job_.StopRequested(); }
    // Waits for the job (it has ended or is about to) and gives its end (none when no job ran).
    std::unique_ptr<TJobEnd> Finish();
    const TJobProgress& Progress() const { return *progress_; }

private:
    std::unique_ptr<TJobProgress> progress_ = std::make_unique<TJobProgress>();
    TGuarded<std::unique_ptr<TJobEnd>> end_;
    TBackgroundJob job_;  // last: it ends before what it writes to goes
};

// Runs a job's work where it stands, on this thread, as the job that writes runs it: what
// the work raises becomes the end's failure (or its Cancel, when a stop was asked for).
void RunJobWork(const TWriteJob::TWork& work, TJobEnd& end, const TStopFlag& stop, TJobProgress& progress);

// What a job may do after each member: nothing, as users have it; tests pause there.
using TAfterMember = std::function<void()>;

// Extracts the members of archive (opened shared with other readers) whose place in archive
// order is marked in wanted into folder, counting each member written (and its bytes) in
// progress; it goes on past a member that fails (counted in progress too), and its totals go
// to end, with the members that failed, and when it ends early, the members written before.
void RunExtract(const std::string& archive, const std::string& folder, const std::vector<char>& wanted,
                TExisting existing, const TStopFlag& stop, TJobEnd& end, TJobProgress& progress,
                const TAfterMember& after = {});

// Packs folder with its manifest into archive, or, without an archive, runs the pack dry: its
// lines, what became of each member and the totals go to end, each member counted in progress.
void RunPack(const std::string& archive, const std::string& folder, const std::string& manifest,
             const std::string& original, const TStopFlag& stop, TJobEnd& end, TJobProgress& progress,
             const TAfterMember& after = {});

// The archive a manifest was made from, among the candidates (UTF-8 paths): the first whose
// size is the one the manifest records (the pack checks every member it copies); none: "".
std::string OriginalOf(const std::string& manifest, const std::vector<std::string>& candidates, const TStopFlag& stop);

// The archive a folder without a manifest is packed against, among the candidates (UTF-8
// paths): the first that is a file (the pack walks it and compares every file with its
// member); none: "".
std::string ArchiveToPackAgainst(const std::vector<std::string>& candidates);

// What a pack back is made from, in a sentence for its plan (names as the user sees them;
// empty manifest or original: none).
std::string PackSourceText(const std::string& folder, const std::string& manifest, const std::string& original);

// ---- the preview ----------------------------------------------------------------------------

// Bytes of a plain member read for its preview, and of those the hex view shows.
constexpr int64_t kPreviewTextBytes = 64 << 10;
constexpr int64_t kPreviewHexBytes = 4 << 10;

// A member's bytes as read for its preview: a picture inflated, the start of a plain member
// (at most kPreviewTextBytes), or the line of the error that reading it raised (the one an
// unpack of it gives); stopped when a stop cut the reading short. The archive is opened shared
// with other readers, in a shared turn at it when a turn is given.
struct TMemberBytes {
    std::string bytes;
    std::string error;
    bool stopped = false;
};
// limit: the bytes of a plain member read at most (more than kPreviewTextBytes to show a line
// further down).
TMemberBytes ReadForPreview(const std::string& archive, const TMemberInfo& member, const TStopFlag& stop,
                            TArchiveTurn* turn = nullptr, int64_t limit = kPreviewTextBytes);

// Work asked for again and again where only the newest request counts (a preview): a request
// stops the one being made (at its next look at its stop flag) and never waits for it; only
// the newest request's result is kept, and announced with made(number) on the job's thread.
template <class TResult>
class TLatestRequest {
public:
    using TMake = std::function<TResult(const TStopFlag& stop)>;

    TLatestRequest() = default;
    ~TLatestRequest() { Quit(); }
    TLatestRequest(const TLatestRequest&) = delete;
    TLatestRequest& operator=(const TLatestRequest&) = delete;

    // number: above 0, and above every number asked for before.
    void Ask(unsigned number, TMake make, std::function<void(unsigned)> made) {
        StopAll();
        newest_.store(number);
        auto job = std::make_unique<TBackgroundJob>();
        job->Start([this, number, make = std::move(make), made = std::move(made)](const TStopFlag& stop) {
            TResult result = make(stop);
            const bool kept = made_.With([&](std::optional<std::pair<unsigned, TResult>>& slot) {
                if (stop.load() || newest_.load() != number) return false;  // no longer wanted
                slot.emplace(number, std::move(result));
                return true;
            });
            if (kept && made) made(number);
        });
        jobs_.push_back(std::move(job));
    }
    // Drops what was asked for: the request being made stops, and no result is kept.
    void Cancel() {
        StopAll();
        newest_.store(0);
        made_.With([](std::optional<std::pair<unsigned, TResult>>& slot) { slot.reset(); });
    }
    // The result made for request number, if it is the one kept.
    std::optional<TResult> Take(unsigned number) {
        return made_.With([number](std::optional<std::pair<unsigned, TResult>>& slot) -> std::optional<TResult> {
            if (!slot || slot->first != number) return std::nullopt;
            std::optional<TResult> result(std::move(slot->second));
            slot.reset();
            return result;
        });
    }
    // Stops every request and waits for them (when the window goes).
    void Quit() {
        Cancel();
        jobs_.clear();
    }

private:
    // Asks every request to stop; those that have ended are waited for and let go.
    void StopAll() {
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            (*it)->RequestStop();
            it = (*it)->Ended() ? jobs_.erase(it) : std::next(it);
        }
    }

    std::atomic<unsigned> newest_{0};
    TGuarded<std::optional<std::pair<unsigned, TResult>>> made_;
    std::list<std::unique_ptr<TBackgroundJob>> jobs_;  // last: they end before what they use goes
};
