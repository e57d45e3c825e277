// What the workbench decides, without a window, to keep the user's files safe and to check an
// archive: the folder an extraction offers, the question about files that are there already,
// where a pack back goes, and the Test command's work and the text its end shows. Texts are
// UTF-8, their lines separated by "\r\n".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "workbench/JobSteps.h"

// ---- the folders offered ----------------------------------------------------------------------

// The folder an extraction offers: a folder beside the archive named after it without its
// extension ("D:\games\set1.paq" gives "D:\games\set1"), with " files" added to a name that has
// no extension, so as not to take the archive's own name; "" when no archive is open.
std::string ExtractFolderToOffer(const std::string& archive);

// Where a pack back of folder is offered to go: where that folder was packed into last this
// session (lastFolder, lastTarget: the last pack back's), else over the archive it is packed
// against (the open one, or the one its manifest was made from), else FOLDER.paq beside it.
std::string PackTargetDefault(const std::string& folder, const std::string& lastFolder, const std::string& lastTarget,
                              const std::string& original);

// The plan's line that says where the pack goes, and whether it replaces a file there.
std::string PackTargetLine(const std::string& target, bool targetExists);

// ---- files there already ----------------------------------------------------------------------

// A file in the way of a member, by the member's output name (relative to the folder), and
// when it was last written (nanoseconds since 1970-01-01 UTC, as TFileStamp keeps it).
struct TFileInTheWay {
    std::string name;
    int64_t modified = 0;
};

// What becomes of the files that are there already. The question's default is kSkip: it loses
// nothing, as every file there stays as it is.
enum class TExistingAnswer { kReplace, kSkip, kCancel };
constexpr TExistingAnswer kExistingDefault = TExistingAnswer::kSkip;

// The question about the files in the way: how many there are, where; whether the folder is
// the one packed back this session (edited); and the files written since the archive was, the
// newest first, each with its time as when() gives it (edits come first among them).
struct TExistingQuestion {
    std::string text;
    std::string newerHeading;
    std::string newerList;  // a line per file; empty when none is newer
};
using TWhenText = std::function<std::string(int64_t modified)>;
TExistingQuestion ExistingQuestion(const std::vector<TFileInTheWay>& files, const std::string& folder,
                                   const std::string& archiveName, int64_t archiveModified, bool edited,
                                   const TNumberText& numbers, const TWhenText& when);

// A time as the question lists it, in the local time zone: "2026-12-18 14:05".
std::string LocalTimeText(int64_t modified);

// ---- test ---------------------------------------------------------------------------------------

// The Test command's work: every member of archive read and checked as an unpack reads it
// (pictures inflated), written nowhere, going on past every member that fails; each member
// counted in progress (with its stored bytes) whether it is whole or not.
TWriteJob::TWork TestWork(const std::string& archive, TAfterMember after);

// The text a test's end shows: that every member is whole, or the faults (each as the unpack
// words it) in list, and what the rest are.
TEndText TestEndText(const TJobEnd& end, const std::string& archiveName, const TNumberText& numbers);
