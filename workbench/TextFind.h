// Find in texts: which members are texts, a search of one text's lines fed piece by piece
// (UTF-8 or Windows-1252, letter case aside), and the search of an archive's texts on a
// background job with its progress and the lines it found. No window code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/BackgroundJob.h"
#include "workbench/MemberList.h"
#include "workbench/WorkbenchModel.h"

// Whether a member's first bytes read as text: no NUL, and nearly all of them printable in
// Windows-1252 (tabs and line ends included). The preview shows such a member as text, and
// Find in Texts searches it.
bool LooksLikeText(std::string_view bytes);
// The same for a text in UTF-8, whose bytes above 0x7F are parts of its characters.
bool LooksLikeUtf8Text(std::string_view bytes);

// A line found: its number (the first is 1, as the text view counts lines: CR LF, a lone CR
// and a lone LF each end one), the line (UTF-8, cut after kFoundLineChars characters), and
// where in it the first match lies, in characters, and where the line starts in the text's bytes.
struct TFoundLine {
    uint64_t line = 0;
    uint64_t offset = 0;
    std::string text;
    size_t column = 0, length = 0;
};
constexpr size_t kFoundLineChars = 400;

// The search of one text for what was typed (UTF-8), letter case aside as in names. The text
// is read as UTF-8 (a leading byte-order mark passed over) until a line that is not valid
// UTF-8 shows it to be Windows-1252; from that line on it is read as such. Each line with a
// match is found once.
class TTextSearch {
public:
    explicit TTextSearch(const std::string& query);
    // The text's next bytes; a line may run on from one piece to the next.
    void Feed(std::string_view bytes);
    // The text has ended: its last line (without a line end) is searched too.
    void Finish();
    const std::vector<TFoundLine>& Found() const { return found_; }
    bool ReadAsUtf8() const { return utf8_; }

private:
    void EndLine();
    void StartOver();  // the first bytes are all there: on from them

    bool HasAscii(bool& ascii) const;

    std::u32string query_;  // folded
    std::string asciiQuery_;  // the same when it is ASCII through; else empty
    std::u32string text_, folded_;  // the line under way's characters (kept for their room)
    std::string line_;      // the bytes of the line under way
    uint64_t lineNumber_ = 1;
    uint64_t fed_ = 0;        // the bytes fed before the piece under way
    uint64_t lineStart_ = 0;  // where the line under way starts
    bool afterCr_ = false;  // the last byte fed was a CR: a LF next ends no other line
    bool atStart_ = true;   // nothing fed yet: a byte-order mark may come
    bool utf8_ = true;
    std::vector<TFoundLine> found_;
};

// What Find in Texts found in one member: its lines, or why it could not be read.
struct TFoundMember {
    size_t member = 0;       // archive index
    std::vector<TFoundLine> lines;
    std::string error;       // the unpack's message, when it could not be read
};

struct TTextFindResult {
    unsigned number = 0;     // which search this is
    std::string query;
    std::vector<TFoundMember> found;  // in archive order: members with a match or an error
    uint64_t texts = 0;      // the members searched as texts
    uint64_t lines = 0;      // the lines found, over all members
    bool cut = false;        // it stopped at kMaxFoundLines
    bool stopped = false;    // cancelled
};
constexpr uint64_t kMaxFoundLines = 10000;

// Searches the plain members among rows (pictures are never texts) that read as text for
// query, in archive order, reading each from archive (opened shared with other readers, in a
// shared turn at it when one is given). progress counts the plain members looked at and their
// bytes; totals are set by the caller. A member that cannot be read is kept with its error
// and the search goes on. Stops with result.stopped once stop is set. after is called after
// each plain member.
void FindInTexts(const std::string& archive, const std::vector<TMemberRow>& rows, const std::string& query,
                 const TStopFlag& stop, TJobProgress& progress, TTextFindResult& result, TArchiveTurn* turn = nullptr,
                 const TAfterMember& after = {});

// The plain members' count and bytes: the totals FindInTexts' progress counts up to.
void TextFindTotals(const std::vector<TMemberRow>& rows, TJobProgress& progress);

// What the results' summary line says: "12 lines in 3 texts (of 40 searched)", "No text
// holds “npc” (40 searched)", with "; 1 member could not be read" and the cut or cancel.
std::string TextFindSummary(const TTextFindResult& result);

// A search of an archive's texts on a background job. A search started replaces the one under
// way (asked to stop and waited for); its result is kept for Take.
class TTextFindJob {
public:
    TTextFindJob() = default;
    ~TTextFindJob() { Stop(); }
    TTextFindJob(const TTextFindJob&) = delete;
    TTextFindJob& operator=(const TTextFindJob&) = delete;

    // ended(number) is called on the job's thread once the result is kept.
    void Start(unsigned number, const std::string& archive, std::vector<TMemberRow> rows, const std::string& query,
               TArchiveTurn& turn, std::function<void(unsigned)> ended, TAfterMember after = {});
    bool Running() const { return job_.Started() && !job_.Ended(); }
    void Cancel() { job_.RequestStop(); }
    bool Cancelling() const { return Running() && job_.StopRequested(); }
    const TJobProgress& Progress() const { return *progress_; }
    // The result of search number, if it is the one kept.
    std::unique_ptr<TTextFindResult> Take(unsigned number);
    // Asks the search to stop and waits for it; its result is dropped.
    void Stop();

private:
    std::unique_ptr<TJobProgress> progress_ = std::make_unique<TJobProgress>();
    TGuarded<std::unique_ptr<TTextFindResult>> result_;
    TBackgroundJob job_;  // last: it ends before what it writes to goes
};
