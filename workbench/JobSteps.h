// What extract and pack back decide without a window: which members, which folder to offer,
// what to ask, the work a job does, and the text its progress and its end show. The window
// asks the questions, shows the texts and starts the work; every text here is UTF-8, its lines
// separated by "\r\n" as a message box shows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "extract/Extraction.h"
#include "pack/Packing.h"
#include "workbench/MemberList.h"
#include "workbench/ShownText.h"
#include "workbench/WorkbenchModel.h"

// ---- the folder offered ----------------------------------------------------------------------

// The folder Pack Back's question offers: the one last extracted into or packed back this
// session, else the open archive's folder, else none (""). (Extract offers a folder of its own:
// see ExtractFolderToOffer.)
std::string FolderToOffer(const std::string& lastFolder, const std::string& archive);

// ---- the job under way --------------------------------------------------------------------

// What the job that writes does: an extraction, the dry run of a pack that shows its plan, or
// the pack itself; a test of the archive, which writes nothing; or a Save of the changes made
// to the archive.
enum class TJobKind { kNone, kExtract, kPlan, kPack, kTest, kSave };

// Whether the job reads the archive beside the other readers (an extraction, a test) rather than
// having it alone (a pack, or its plan, may write over it).
bool SharesTheArchive(TJobKind kind);

// The line beside a job's progress bar: what it does and how far it has come.
std::string ProgressText(TJobKind kind, const TJobProgress& progress, bool cancelling, const TNumberText& numbers);

// The question asked when the window is closed during a job.
std::string CloseQuestion(TJobKind kind);

// ---- extract ----------------------------------------------------------------------------------

// The members to extract, by archive index in archive order: every one of count, or those
// selected (archive indices in any order).
std::vector<size_t> MembersToExtract(bool all, size_t count, std::vector<size_t> selected);

// The folder question's prompt: "Extract the 2 selected members of set1.paq into this folder:".
std::string ExtractPrompt(bool all, size_t members, const std::string& archiveName, const TNumberText& numbers);

// An extraction as the window sets it up: what it reads and writes, which members, and what
// becomes of files that are there already.
struct TExtractRequest {
    std::string archive, folder;        // UTF-8
    std::vector<char> wanted;           // by archive index: 1 for a member to extract
    uint64_t members = 0, bytes = 0;    // the members chosen and their stored bytes
    uint64_t existing = 0;              // of them, those whose file is in the folder already
    TExisting existingFiles = TExisting::kReplace;
};

// Whether a file of that output name (MemberOutputName, relative to the folder) is there.
using TFileThere = std::function<bool(const std::string& outputName)>;

// The extraction of the chosen members (archive indices) of list into folder.
TExtractRequest PlanExtract(const TMemberList& list, const std::vector<size_t>& chosen, const std::string& archive,
                            const std::string& folder, const TFileThere& there);

// Makes a folder with the folders above it; "" once it is there, else what went wrong.
std::string MakeFolder(const std::string& folder);

// The job's work: the extraction asked for, going on past a member that fails, calling after
// once each member is written or has failed.
TWriteJob::TWork ExtractWork(TExtractRequest request, TAfterMember after);

// The text a job's end shows, and whether it tells of a failure; list: the members that failed,
// a line each as the unpack words it, shown below the text (empty when none failed).
struct TEndText {
    std::string text;
    bool failed = false;
    std::string list;
};

// The end of an extraction from the archive named archiveName into folder: what was
// written, the members that failed (it goes on past them) and that the rest are whole, what
// ended it early (and what stays), or that it was cancelled.
TEndText ExtractEndText(const TJobEnd& end, const std::string& archiveName, const std::string& folder,
                        const TNumberText& numbers);

// ---- pack back ------------------------------------------------------------------------------

// The manifest of FOLDER as the command line's examples name it: FOLDER.manifest beside it.
std::string ManifestBeside(const std::string& folder);

// The archives a pack back may copy its unchanged members from, the first that the manifest
// was made from taken: the archive open (when one is), and FOLDER.paq beside the folder.
std::vector<std::string> OriginalCandidates(const std::string& archive, const std::string& folder);

// The plan's work: a dry run of the pack over the first candidate the manifest was made from
// or, without a manifest (empty), over the first candidate that is a file, packed against
// (kept in the end's original).
TWriteJob::TWork PlanWork(const std::string& folder, const std::string& manifest,
                          const std::vector<std::string>& candidates, TAfterMember after);

// The plan of a pack as its dry run gave it: one line of counts, and the names under each
// heading (changed, new, left out, not compared, unchanged), from what became of each member.
struct TPackPlanText {
    std::string source;  // what the pack is made from: a manifest, an archive, the files alone
    std::string target;  // where it goes
    std::string summary;
    std::string list;
    uint64_t members = 0;  // the members: what the pack's progress counts
};
TPackPlanText PlanText(const std::vector<TPackedMember>& members, const TPackTotals& totals);

// Where the pack is offered to go: over the archive the manifest was made from, else
// FOLDER.paq beside the folder.
std::string PackTargetToOffer(const std::string& original, const std::string& folder);

// The pack's work: folder with its manifest into target, its unchanged members copied from
// original (none: ""). The target may be the original itself: the new archive is written
// beside it while it is read, and takes its place once whole.
TWriteJob::TWork PackWork(const std::string& target, const std::string& folder, const std::string& manifest,
                          const std::string& original, TAfterMember after);

// The end of a pack (or its plan) that failed: the pack's own messages, every file it refuses
// named, and that nothing was written.
std::string PackFailureText(const TJobEnd& end, const std::string& folder);

// The end of a pack into target that did not fail: cancelled (targetExisted: the target is
// there, as it was), or done: how many members, the target on a line of its own, and what
// became of them.
std::string PackEndText(const TJobEnd& end, const std::string& target, bool targetExisted, const TNumberText& numbers);
