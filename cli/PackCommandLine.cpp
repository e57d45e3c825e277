/*
 * Turns the arguments of ravmoor-pack into one run of PackArchive or EditArchive, and the outcome
 * of that run into an exit status. Parse fills a TParsed from the option table and refuses
 * combinations that make no sense, before the archive is touched. RunPackCommandLine then adds the
 * callbacks and the stop flag, which Parse leaves unset, and picks the call by mode. For a change,
 * EditOptions copies the finished pack options into a TEditOptions, so it has to run after they
 * are complete. Status lines go to console.out through the sink, while errors and warnings take a
 * separate route through ReportError.
 */
#include "cli/PackCommandLine.h"

#include <new>
#include <ostream>

#include "cli/Options.h"
#include "paq/Wildcard.h"
#include "pack/Editing.h"
#include "pack/Packing.h"
#include "platform/ErrorLine.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"


namespace {

const char kProgram[] = "ravmoor-pack";

// An option lives in four places that must agree: its line here, its code in TOptionCode, its
// entry in Options() and its case in Parse. The exit statuses at the end are those
// RunPackCommandLine returns.
const char kUsage[] =
    "Usage: ravmoor-pack [OPTION]... ARCHIVE [PATH]...\n"
    "  or:  ravmoor-pack --update [OPTION]... ARCHIVE [PATH]...\n"
    "  or:  ravmoor-pack --delete [OPTION]... ARCHIVE NAME...\n"
    "  or:  ravmoor-pack --rename [OPTION]... ARCHIVE OLD NEW [OLD NEW]...\n"
    "Pack files into a Ravmoor .paq archive. PATHs are files or folders under the folder of\n"
    "-C (default: the current folder); with none, everything under it is packed. A file\n"
    "NAME.jaz.jpg becomes the image member NAME.jaz; every other file a plain member.\n"
    "\n"
    "Change an existing archive (every member not named is copied byte for byte):\n"
    "  -u, --update           add or replace the members of PATHs (named as a pack names\n"
    "                         them); a member that exists is replaced in its place, a new\n"
    "                         one goes at the end of the archive, where a pack with a\n"
    "                         manifest puts new files too\n"
    "  -d, --delete           delete the members NAMEs match (names or -x patterns; a NAME\n"
    "                         that matches nothing is an error and nothing is written)\n"
    "      --rename           rename member OLD to NEW, or every member under folder OLD;\n"
    "                         a .jaz picture keeps a .jaz name\n"
    "  -o, --output FILE      write the changed archive to FILE, leaving ARCHIVE as it is\n"
    "      --manifest FILE    (with a change) the manifest ARCHIVE was unpacked with: it is\n"
    "                         rewritten to describe the changed archive\n"
    "\n"
    "  -C, --directory DIR    take member names relative to DIR\n"
    "      --manifest FILE    rebuild in the order of FILE, written by ravmoor-unpack --manifest:\n"
    "                         unchanged files get exactly their original bytes, members whose\n"
    "                         file is gone are left out, new files come after the others\n"
    "      --from ORIGINAL    copy unchanged members from ORIGINAL instead of encoding them.\n"
    "                         With --manifest: the archive the manifest was made from; a\n"
    "                         file that kept the size and time it was unpacked with is taken\n"
    "                         as unchanged without being read. Without: ORIGINAL gives the\n"
    "                         members and their order; a file is unchanged when it holds the\n"
    "                         member's bytes (a picture: what its member inflates to), files\n"
    "                         it does not hold come after its members, members whose file is\n"
    "                         gone are left out. ARCHIVE may be ORIGINAL itself: it is\n"
    "                         replaced once the new archive is whole\n"
    "      --checksum         (with --from) read every file to find the changed ones, even\n"
    "                         one that kept its size and time (a tool may change a file and\n"
    "                         keep both)\n"
    "  -x, --exclude PATTERN  leave out the files and members PATTERN matches (repeatable)\n"
    "  -0 ... -9              compression level of newly encoded pictures (default: 6)\n"
    "  -n, --dry-run          do everything but write: print what the pack or change would\n"
    "                         do (each member's line and the totals) and leave ARCHIVE as it is\n"
    "  -q, --quiet            print no status lines, only errors\n"
    "  -h, --help             show this help and exit\n"
    "      --version          show the version and exit\n"
    "\n"
    "Patterns are those of ravmoor-unpack -x: '*', '?' and '[a-z]' within one folder level,\n"
    "'\\' and '/' both separate folders, letter case is ignored; a pattern without a separator\n"
    "matches a name's last part ('*~'). A picture matches by its member name and its file name.\n"
    "\n"
    "A change is written to a temporary file beside the archive and renamed over it when\n"
    "whole: a failure, an interrupt or an archive changed meanwhile leaves it as it was.\n"
    "\n"
    "Exit status: 0 when the archive was written, 1 when packing failed, 2 for a usage error,\n"
    "130 or 143 when interrupted.\n";

// Writes status lines straight to the console's output. With quiet set it drops them, which leaves
// errors and warnings alone because they do not pass through the sink.
class TPackConsoleSink final : public TStatusSink {
public:
    TPackConsoleSink(std::ostream& out, bool quiet) : out_(out), quiet_(quiet) {}
    // A line already written to a stream cannot be taken back, so there is nothing to do.
    void Clear() override {}
    void Add(const std::string& line) override {
        if (!quiet_) out_ << line << '\n';
    }

private:
    // Borrowed, not owned: the console has to outlive the sink.
    std::ostream& out_;
    bool quiet_;
};

// kPack also stands for "no mode option seen yet", which the conflict check in Parse relies on.
enum class TMode { kPack, kUpdate, kDelete, kRename };

struct TParsed {
    TMode mode = TMode::kPack;
    std::string modeSpelling;  // the option that chose the mode, for usage errors
    std::string output;
    // The archive comes first, then PATHs, NAMEs or OLD NEW pairs depending on the mode; loops
    // over the names therefore start at index 1.
    std::vector<std::string> operands;
    TPackOptions options;
    bool quiet = false;
    // The exclude callback keeps a reference to this vector, so it must stay alive and unchanged
    // until the run has ended.
    std::vector<TWildcard> excludes;
};

// Codes count up from 0 and so cannot meet the negative codes of --help and --version. kUpdate,
// kDelete and kRename can share their names with TMode's values because those are scoped.
enum TOptionCode { kDirectory, kManifest, kFrom, kChecksum, kExclude, kLevel, kDryRun, kQuiet, kUpdate, kDelete, kRename, kOutput };

// The compression levels -0 ... -9 are ten short options of one code.
std::vector<TOptionSpec> Options() {
    // The entries with true as their last field refuse an empty value. Parse can therefore read an
    // empty manifest, original or output as "option not given".
    std::vector<TOptionSpec> options = {
        {kDirectory, 'C', "directory", "a folder", false},
        {kManifest, 0, "manifest", "a file", true},
        {kFrom, 0, "from", "an archive", true},
        {kChecksum, 0, "checksum", nullptr, false},
        {kExclude, 'x', "exclude", "a pattern", false},
        {kDryRun, 'n', "dry-run", nullptr, false},
        {kQuiet, 'q', "quiet", nullptr, false},
        {kUpdate, 'u', "update", nullptr, false},
        {kDelete, 'd', "delete", nullptr, false},
        {kRename, 0, "rename", nullptr, false},
        {kOutput, 'o', "output", "a file", true},
        kHelpSpec,
        kVersionSpec,
    };
    // These have no long name, so the spelling is a dash and the digit, from which Parse reads the
    // level.
    for (char digit = '0'; digit <= '9'; ++digit) options.push_back({kLevel, digit, nullptr, nullptr, false});
    return options;
}

// Fills parsed; returns -1 to go on, or the exit status when parsing ends the program.
int Parse(const std::vector<std::string>& args, TParsed& parsed, TConsole& console) {
    static const std::vector<TOptionSpec> kOptions = Options();
    TPackOptions& options = parsed.options;
    std::vector<std::string>& operands = parsed.operands;
    // Set before reading, so that a -C replaces it; when an option with a value is repeated, the
    // last one wins, except -x, which collects.
    options.folder = ".";
    // Repeating a mode is allowed, a second different one is not: "-u --update" passes, "-u -d"
    // throws. The latest spelling is kept, so errors quote what the user typed.
    auto mode = [&](TMode m, const std::string& spelling) {
        if (parsed.mode != TMode::kPack && parsed.mode != m) {
            throw EUsageError("options '" + parsed.modeSpelling + "' and '" + spelling + "' cannot be combined");
        }
        parsed.mode = m;
        parsed.modeSpelling = spelling;
    };
    auto onOption = [&](const TOptionSpec& o, const std::string& spelling, const std::string& value) {
        // Options are handled in the order given, so a mistake before --help is reported instead
        // of the help, and one after it is never reached.
        if (AnswerHelpOrVersion(o.code, console, kProgram, kUsage)) return false;
        switch (o.code) {
            case kQuiet: parsed.quiet = true; break;
            case kDryRun: options.dryRun = true; break;
            case kChecksum: options.checksum = true; break;
            // For "-9" the character at index 1 is '9', and '9' - '0' gives 9.
            case kLevel: options.level = spelling[1] - '0'; break;
            case kDirectory: options.folder = value; break;
            case kManifest: options.manifest = value; break;
            case kFrom: options.original = value; break;
            // The pattern is compiled here; a malformed one throws EBadPattern, which passes
            // through ReadOptions to the handler below and becomes a usage error.
            case kExclude: parsed.excludes.emplace_back(value); break;
            case kUpdate: mode(TMode::kUpdate, spelling); break;
            case kDelete: mode(TMode::kDelete, spelling); break;
            case kRename: mode(TMode::kRename, spelling); break;
            case kOutput: parsed.output = value; break;
        }
        return true;
    };
    try {
        if (!ReadOptions(args, kOptions, onOption, operands)) return 0;
        // The checks from here on wait until all arguments are read, because options may come in
        // any order and after operands.
        if (operands.empty()) throw EUsageError("no archive given");
        if (parsed.mode == TMode::kPack) {
            if (!parsed.output.empty()) throw EUsageError("option '-o' needs '--update', '--delete' or '--rename'");
        } else {
            // Begins with the quote that closes the option's name: '--from' and '-d' give "option
            // '--from' cannot be used with '-d'".
            const std::string with = "' cannot be used with '" + parsed.modeSpelling + "'";
            if (!options.original.empty()) throw EUsageError("option '--from" + with);
            if (options.checksum) throw EUsageError("option '--checksum" + with);
            if (parsed.mode != TMode::kUpdate && !parsed.excludes.empty()) {
                throw EUsageError("option '-x" + with + ": it leaves out files of a pack or an update");
            }
            if (parsed.mode == TMode::kDelete) {
                if (operands.size() < 2) throw EUsageError("'" + parsed.modeSpelling + "' needs a NAME to delete");
                // Built only to have a malformed pattern throw now, as a usage error, before the
                // archive is opened; the object itself is dropped.
                for (size_t i = 1; i < operands.size(); ++i) TWildcard check(operands[i]);
            }
            // The archive plus whole pairs makes an odd count of at least 3: "A old new" has 3 and
            // passes, "A old new old2" has 4 and is refused.
            if (parsed.mode == TMode::kRename && (operands.size() < 3 || operands.size() % 2 == 0)) {
                throw EUsageError("'--rename' needs pairs of names: OLD NEW [OLD NEW]...");
            }
        }
    } catch (const EUsageError& e) {
        return ReportUsageError(console, kProgram, e.what());
    } catch (const EBadPattern& e) {
        return ReportUsageError(console, kProgram, e.Message());
    }
    options.archive = operands[0];
    options.paths.assign(operands.begin() + 1, operands.end());
    // Deleting and renaming take no files from the folder, so a missing one does not stop them.
    // The status is that of a usage error, but without the pointer to --help.
    if ((parsed.mode == TMode::kPack || parsed.mode == TMode::kUpdate) && !DirectoryExists(options.folder)) {
        ReportError(console, kProgram, "no such folder: " + ShownText(options.folder));
        return 2;
    }
    return -1;
}

// "ravmoor-pack: ARCHIVE: MEMBER-OR-FILE: MESSAGE: REASON", the parts that are known.
void ReportPackError(TConsole& console, const std::string& archive, const Exception& e) {
    ReportError(console, kProgram, ErrorLine(archive, e, TErrorParts::kEvery));
}

// The change asked for, with the pack's folder, manifest, level, exclusions and stop.
TEditOptions EditOptions(const TParsed& parsed) {
    const TPackOptions& pack = parsed.options;
    TEditOptions edit;
    edit.archive = pack.archive;
    edit.output = parsed.output;
    edit.folder = pack.folder;
    edit.manifest = pack.manifest;
    edit.level = pack.level;
    edit.exclude = pack.exclude;
    edit.stop = pack.stop;
    edit.dryRun = pack.dryRun;
    const std::vector<std::string>& names = parsed.operands;
    switch (parsed.mode) {
        case TMode::kUpdate:
            // With no PATH, one update with an empty name is still added, so that the list of
            // edits is not empty.
            if (names.size() == 1) edit.edits.push_back(TArchiveEdit::Update(""));
            for (size_t i = 1; i < names.size(); ++i) edit.edits.push_back(TArchiveEdit::Update(names[i]));
            break;
        case TMode::kDelete:
            for (size_t i = 1; i < names.size(); ++i) edit.edits.push_back(TArchiveEdit::Delete(names[i]));
            break;
        case TMode::kRename:
            // Steps by pairs: for A, a, b, c, d it renames a to b at i = 1 and c to d at i = 3.
            for (size_t i = 1; i + 1 < names.size(); i += 2) edit.edits.push_back(TArchiveEdit::Rename(names[i], names[i + 1]));
            break;
        case TMode::kPack: break;
    }
    return edit;
}

}  // namespace

int RunPackCommandLine(const std::vector<std::string>& args, TConsole& console) {
    TParsed parsed;
    // Parse returns -1 to go on; 0 (help or version shown) and 2 (usage error) end the program
    // here.
    if (const int status = Parse(args, parsed, console); status >= 0) return status;
    TPackOptions& options = parsed.options;
    const std::vector<TWildcard>& excludes = parsed.excludes;
    if (!excludes.empty()) {
        // One matching pattern is enough to leave a name out. Without patterns the callback stays
        // empty.
        options.exclude = [&excludes](const std::string& stored) {
            for (const TWildcard& x : excludes) {
                if (x.Matches(stored)) return true;
            }
            return false;
        };
    }
    options.warn = [&](const std::string& member, const std::string& what) {
        ReportError(console, kProgram, ShownText(options.archive) + ": " + ShownText(member) + ": warning: " + ShownText(what));
    };
    options.stop = console.stop;
    int status = 0;
    try {
        TPackConsoleSink sink(console.out, parsed.quiet);
        if (parsed.mode == TMode::kPack) PackArchive(options, sink);
        else EditArchive(EditOptions(parsed), sink);
    } catch (const EInterrupted&) {
        // The stop flag holds the exit status itself, for instance 143; 130 serves when there is
        // no flag or it reads 0.
        const int request = console.stop ? console.stop->load() : 0;
        status = request ? request : 130;
    } catch (const EAbort&) {
        // Ends with a failure status but prints nothing.
        status = 1;
    } catch (const ENamesRefused& e) {
        // Each refused name gets its own line, and a closing summary follows only when there are
        // several: three names give four lines, one name gives one.
        for (const EPackError& each : e.Each()) ReportPackError(console, options.archive, each);
        if (e.Each().size() > 1) ReportPackError(console, options.archive, EPackError(e.Message() + "; nothing was written"));
        status = 1;
    } catch (const Exception& e) {
        ReportPackError(console, options.archive, e);
        status = 1;
    } catch (const std::bad_alloc&) {
        // Wrapped in an Exception so that the line names the archive like other failures;
        // RunGuarded would report it without that name.
        ReportPackError(console, options.archive, Exception("out of memory"));
        status = 1;
    }
    // The sink ends lines with '\n', which does not flush, so the lines written before a failure
    // are pushed out here too.
    console.out.flush();
    return status;
}
