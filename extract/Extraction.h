// One extraction run: walks a paq archive and writes every member under an output folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "paq/MemberObserver.h"
#include "paq/MemberNames.h"
#include "platform/StatusSink.h"
#include "platform/Errors.h"
#include "platform/StopRequest.h"

class TStream;

// A member refused because its name would put it outside the output folder.
RAV_ERROR_KIND(EUnsafeMemberName, Exception);

// A member that failed in a run that keeps going: its stored name and the error it failed
// with, tied to the member as the error of a run that stops would be.
struct TMemberFailure {
    std::string name;
    Exception error{""};
};

struct TRunTotals {
    uint64_t members = 0;  // members written (plain and image)
    uint64_t images = 0;   // image members converted to .jpg
    uint64_t skipped = 0;  // members passed over because their file exists (TExisting::kSkip)
    // Bytes passed over because no entry header was found in them, and the offset of the
    // first of them (-1 when none).
    int64_t unframedBytes = 0;
    int64_t firstUnframed = -1;
    uint64_t entries = 0;  // entry headers found, of members taken or not
    // With TRunOptions::keepGoing: the members that failed, in archive order.
    std::vector<TMemberFailure> failures;
};

// The warning for the bytes a run passed over ("" when none), without the archive's name:
// "N bytes passed over: no entry header found in them (from offset X)". When the run got to
// the archive's end (walked) and found no entry header at all, the file is said to be no paq
// archive: "not a paq archive: no entry header found in the N bytes after its preamble".
std::string PassedOverWarning(const TRunTotals& totals, bool walked);

// What a run does with a member whose output name is taken already.
enum class TExisting {
    kReplace,  // the file is replaced
    kKeep,     // the member fails: "Cannot create file NAME", reason "File exists"
    kSkip,     // the member is passed over with a line "Skipping: NAME (file exists)"
};


// Pictures above this size (of stream or stated) are never held whole in memory by default.
// Every real picture is far smaller and keeps the whole, faster route.
constexpr int64_t kWholePictureLimit = int64_t{4} << 20;

// Which members a run takes and where their bytes go. The defaults write every member to
// its own file under the output folder.
struct TRunOptions {
    // Asked once per member, in archive order, on the thread that reads the archive (see
    // oneThread). A member it turns down is passed over without reading its data: no status
    // line, no file, not counted. Empty: every member is taken.
    std::function<bool(const TMemberInfo&)> take;
    // When set, every taken member's bytes (pictures inflated) go to this stream, one after
    // the other, and nothing is made on disk: no folders, no files. Names are still checked
    // as for a write to the output folder.
    TStream* target = nullptr;
    // Called after each taken member has been read (and written) whole.
    std::function<void(const TMemberInfo&)> done;
    // Told of every member written to its own file, and of every member passed over because
    // its file existed (not used with a target).
    TRunObserver* observer = nullptr;
    // A member whose output name is taken: replaced, an error, or passed over.
    TExisting existing = TExisting::kReplace;
    // Looked at before every member and between the pieces of a member's data: once it is
    // set, the run stops with EInterrupted, and the member being written is removed.
    const TStopFlag* stop = nullptr;
    // Runs the whole extraction on the calling thread. By default a reading thread walks the
    // archive and reads the members, pictures are inflated on a few threads, and the calling
    // thread writes the members in archive order; lines, errors and files are the same either
    // way. The callbacks are called on the calling thread, except take, which is called on
    // the reading thread (in archive order, never twice at once, and only during the run).
    bool oneThread = false;
    // When set, kept up to date as the run goes (from its start, on the calling thread): after
    // a failure it still tells what the run had written and passed over before it.
    TRunTotals* sofar = nullptr;
    // A picture whose zlib stream or stated size is above this many bytes is not held in
    // memory: the writer inflates it in pieces, in its turn, straight from the archive to its
    // file (or the target). Lines, errors and files are the same either way, except that a
    // failing picture may leave part of itself in a target. With an observer, only when it
    // TakesStreamedPictures: any other is handed every picture whole.
    int64_t wholePictureLimit = kWholePictureLimit;
    // Carry on past a member that fails (a picture that cannot be inflated, a name refused, a
    // file that cannot be made or written): the failure goes to the totals' failures (and to
    // failed, when set), the member leaves nothing behind as always, and the run goes on with
    // the next member. What ends the walk itself (an archive cut short inside an entry, or one
    // that changed or failed under the run) and a stop still end the run, raised as ever.
    bool keepGoing = false;
    // With keepGoing: told of each failure as it happens, on the calling thread.
    std::function<void(const TMemberFailure&)> failed;
    // Opens the archive shared with other readers (on Windows; by default it is shared with
    // nobody while the run holds it): a writer still cannot open it.
    bool sharedRead = false;
};

// The folder of an archive path, with its separator ("./" for a bare file name): what a run
// writes into by default.
std::string ArchiveFolder(const std::string& archivePath);

// Opens archivePath as given (read only; on Windows shared with nobody, or with other readers
// when options.sharedRead is set), adds
// "Opening paq file: NAME", refuses a file that is plainly of another format (see
// RefuseOtherFormats), adds "Inflating to: FOLDER" (the folder the files really go to),
// writes every member under outputFolder (its separator is added when missing; an empty one
// is the current folder) and adds the two summary lines. A member is refused, with
// EUnsafeMemberName, when its output would lie outside the output folder, pass through a link
// inside it, or be the archive itself. Any failure raises an error after the run has
// released everything it opened; the lines added so far and the files written before the
// failing member stay. A member that fails leaves no file of its own behind.
TRunTotals ExtractArchive(const std::string& archivePath, const std::string& outputFolder,
                          TStatusSink& status, const TRunOptions& options = {});

// The output name of a member relative to the output folder, as a native path: the stored
// name as a native name, with ".jpg" appended for an image member.

// Walks the archive's headers, seeking past member data, and calls visit for each member.
// A file plainly of another format is refused first, as by an extraction run.
// An image member's header is read for its stated size; every member's entryStart is set.
// An archive cut short inside an entry raises the same error as an extraction run.
// sharedRead: the archive is open shared with other readers (see TRunOptions::sharedRead).
void ListArchive(const std::string& archivePath, const std::function<void(const TMemberInfo&)>& visit,
                 bool sharedRead = false);
