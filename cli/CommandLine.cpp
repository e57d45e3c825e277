#include "cli/CommandLine.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>

#include "cli/Options.h"
#include "extract/Extraction.h"
#include "paq/Wildcard.h"
#include "pack/ManifestRecorder.h"
#include "platform/ErrorLine.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Streams.h"
#include "platform/Text.h"


namespace {

const char kProgram[] = "ravmoor-unpack";

const char kUsage[] =
    "Usage: ravmoor-unpack [OPTION]... ARCHIVE...\n"
    "Unpack Ravmoor .paq archives. Every member is written under its stored name\n"
    "into the archive's folder; .jaz images are inflated and written as .jpg files.\n"
    "\n"
    "  -C, --directory DIR    write under DIR (which must exist) instead\n"
    "  -i, --include PATTERN  take only the members PATTERN matches (repeatable)\n"
    "  -x, --exclude PATTERN  pass over the members PATTERN matches (repeatable)\n"
    "  -l, --list             list the members without writing anything\n"
    "      --json             with --list: print one JSON document instead\n"
    "  -t, --test             read and check every member (pictures inflated and their\n"
    "                         checksums checked, names checked), write nothing, and list\n"
    "                         every fault\n"
    "  -K, --keep-going       carry on past a member that fails, list the failures at\n"
    "                         the end; the other members are written whole\n"
    "  -O, --to-stdout        write the members' bytes to standard output\n"
    "  -k, --keep-old-files   a member whose file exists is an error; nothing is replaced\n"
    "      --skip-old-files   pass over members whose file exists, saying so\n"
    "  -q, --quiet            print no status lines, only errors\n"
    "      --manifest FILE    (one archive) also write FILE, from which ravmoor-pack\n"
    "                         --manifest rebuilds the archive byte for byte\n"
    "  -h, --help             show this help and exit\n"
    "      --version          show the version and exit\n"
    "\n"
    "Patterns match stored names: '*' any run of characters and '?' any one\n"
    "character within one folder level, '[a-z]' and '[!a-z]' one character of a set.\n"
    "'\\' and '/' both separate folders; letter case is ignored. A pattern matches a\n"
    "member by its whole name, by a leading folder ('maps'), or, when it has no\n"
    "separator, by its last name ('*.txt').\n"
    "\n"
    "Short options combine ('-tq', '-qC DIR'); '--' ends the options.\n"
    "\n"
    "Exit status: 0 when every archive was unpacked, 1 when any failed (a member\n"
    "failed, with --keep-going; a fault was found, with --test) or an --include\n"
    "pattern matched no member, 2 for a usage error, 130 or 143 when interrupted\n"
    "(the member being written is removed).\n";

enum class TMode { kUnpack, kList, kTest, kToStdout };

struct TOptions {
    std::vector<std::string> archives;
    std::string directory;
    std::string manifest;
    bool haveDirectory = false;
    TMode mode = TMode::kUnpack;
    std::string modeOption;  // the option that chose the mode, for conflicts
    bool json = false;
    bool quiet = false;
    bool keepGoing = false;
    TExisting existing = TExisting::kReplace;
    std::string existingOption;  // the option that chose it, for conflicts
    std::vector<TWildcard> includes, excludes;
};

// Decides which members a run takes and remembers which --include patterns matched.
class TMemberPicker {
public:
    explicit TMemberPicker(const TOptions& options)
        : options_(options), matched_(options.includes.size(), false) {}

    bool Take(const std::string& storedName) {
        bool included = options_.includes.empty();
        for (size_t i = 0; i < options_.includes.size(); ++i) {
            if (options_.includes[i].Matches(storedName)) included = matched_[i] = true;
        }
        if (!included) return false;
        for (const TWildcard& x : options_.excludes) {
            if (x.Matches(storedName)) return false;
        }
        return true;
    }

    // The --include patterns that matched no member so far.
    std::vector<std::string> Unmatched() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < matched_.size(); ++i) {
            if (!matched_[i]) out.push_back(options_.includes[i].Text());
        }
        return out;
    }

private:
    const TOptions& options_;
    std::vector<bool> matched_;
};

// Prints status lines on standard output and, on a terminal, a one-line progress indicator
// on standard error for runs that last a while.
class TConsoleSink final : public TStatusSink {
public:
    TConsoleSink(TConsole& console, bool quiet) : console_(console), quiet_(quiet) {}
    ~TConsoleSink() override { ClearProgress(); }

    void Clear() override {}
    void Add(const std::string& line) override {
        if (quiet_) return;
        ClearProgress();
        console_.out << line << '\n';
    }
    void Progress(int64_t done, int64_t total) override {
        if (!console_.errIsTerminal || total <= 0) return;
        const auto now = Clock::now();
        if (now - started_ < std::chrono::milliseconds(500) || now - shown_ < std::chrono::milliseconds(100)) return;
        shown_ = now;
        char line[96];
        std::snprintf(line, sizeof line, "\r%3d%%  %.1f of %.1f MiB", static_cast<int>(done * 100 / total),
                      done / 1048576.0, total / 1048576.0);
        console_.out.flush();
        console_.err << line << std::flush;
        showing_ = true;
    }

private:
    using Clock = std::chrono::steady_clock;
    void ClearProgress() {
        if (!showing_) return;
        console_.err << "\r\033[K" << std::flush;
        showing_ = false;
    }

    TConsole& console_;
    bool quiet_;
    bool showing_ = false;
    Clock::time_point started_ = Clock::now();
    Clock::time_point shown_{};
};

// A write-only stream over the console's standard output (for --to-stdout), or over nothing
// at all (console == nullptr: the bytes are counted and dropped, for --test). A write that
// standard output does not take fails with the system's reason.
class TOutputStream final : public TStream {
public:
    explicit TOutputStream(TConsole* console) : console_(console) {}
    int64_t Read(void*, int64_t) override { throw EStreamError(kInvalidStreamOperation); }
    int64_t Write(const void* buffer, int64_t count) override {
        if (count <= 0) return 0;
        if (console_ && !console_->out.write(static_cast<const char*>(buffer), count)) {
            console_->outFailureShown = true;  // the run reports it
            throw StdoutWriteError(*console_);
        }
        written_ += count;
        return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        if (offset != 0 || origin == TSeekOrigin::soBeginning) throw EStreamError(kInvalidStreamOperation);
        return written_;
    }
    int64_t Size() override { return written_; }

private:
    TConsole* console_;
    int64_t written_ = 0;
};

// --list: a line per member with its stored length, the size it unpacks to (for a picture,
// what its header states less the 4-byte lead-in; "?" when the header states no size it can
// be unpacked to), a "jaz" mark for images and the stored name, then a total. On a terminal
// the columns get a heading; piped, the output holds only the members and the total.
void ListOne(const std::string& archive, bool withTitle, bool withHeading, TMemberPicker& picker,
             std::ostream& out) {
    if (withTitle) out << ShownText(archive) << ":\n";
    if (withHeading) out << "    Stored    Unpacked  Type  Name\n";
    uint64_t members = 0, images = 0, bytes = 0;
    ListArchive(archive, [&](const TMemberInfo& m) {
        if (!picker.Take(m.name)) return;
        char unpacked[24] = "?";
        if (!m.image) {
            std::snprintf(unpacked, sizeof unpacked, "%lu", static_cast<unsigned long>(m.length));
        } else if (m.statedSize > 4 && m.statedSize <= 0x7FFFFFFF) {  // unpacking reads it as signed 32-bit
            std::snprintf(unpacked, sizeof unpacked, "%lu", static_cast<unsigned long>(m.statedSize - 4));
        }
        char columns[64];
        std::snprintf(columns, sizeof columns, "%10lu  %10s  %-4s  ", static_cast<unsigned long>(m.length),
                      unpacked, m.image ? "jaz" : "");
        out << columns << DisplayName(m.name) << '\n';
        ++members;
        images += m.image;
        bytes += m.length;
    });
    out << members << " members, " << images << " jaz images, " << bytes << " bytes\n";
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// An archive as JSON. Text fields are UTF-8: the stored name decoded from its code page,
// with its exact bytes beside it in hex, since a decoded name does not always give them back.
nlohmann::ordered_json ListJson(const std::string& archive, TMemberPicker& picker) {
    nlohmann::ordered_json members = nlohmann::ordered_json::array();
    uint64_t images = 0, bytes = 0;
    ListArchive(archive, [&](const TMemberInfo& m) {
        if (!picker.Take(m.name)) return;
        nlohmann::ordered_json j;
        j["name"] = ToUtf8(StoredNameText(m.name));
        j["name_hex"] = Hex(m.name);
        j["length"] = m.length;
        j["image"] = m.image;
        if (m.image) j["stated_size"] = m.statedSize >= 0 ? nlohmann::ordered_json(m.statedSize) : nlohmann::ordered_json();
        j["output"] = ToUtf8(ArgumentText(MemberOutputName(m)));
        members.push_back(std::move(j));
        images += m.image;
        bytes += m.length;
    });
    const size_t count = members.size();
    return {{"archive", ToUtf8(ArgumentText(archive))},
            {"members", std::move(members)},
            {"totals", {{"members", count}, {"images", images}, {"bytes", bytes}}}};
}

// --test: reads the archive as an unpack would, into nothing, with a line per member, going on
// past every member that fails.
void TestOne(const std::string& archive, const std::string& folder, TMemberPicker& picker, TConsole& console,
             bool quiet, const TStopFlag* stop, TRunTotals& totals) {
    TOutputStream nowhere(nullptr);
    TConsoleSink silent(console, true);
    TRunOptions run;
    run.take = [&](const TMemberInfo& m) { return picker.Take(m.name); };
    run.target = &nowhere;
    run.stop = stop;
    run.sofar = &totals;
    run.keepGoing = true;
    run.done = [&](const TMemberInfo& m) {
        if (!quiet) console.out << "OK: " << DisplayName(m.name) << '\n';
    };
    run.failed = [&](const TMemberFailure& f) {
        if (!quiet) console.out << "FAILED: " << DisplayName(f.name) << '\n';
    };
    if (!quiet) console.out << "Testing paq file: " << ShownText(ExtractFileName(archive)) << '\n';
    ExtractArchive(archive, folder, silent, run);
}

enum TOptionCode { kDirectory, kInclude, kExclude, kList, kJson, kTest, kToStdout, kKeepOld, kSkipOld, kQuiet,
                   kManifest, kKeepGoing };

const std::vector<TOptionSpec> kOptions = {
    {kDirectory, 'C', "directory", "a folder", false},
    {kInclude, 'i', "include", "a pattern", false},
    {kExclude, 'x', "exclude", "a pattern", false},
    {kList, 'l', "list", nullptr, false},
    {kJson, 0, "json", nullptr, false},
    {kTest, 't', "test", nullptr, false},
    {kToStdout, 'O', "to-stdout", nullptr, false},
    {kKeepOld, 'k', "keep-old-files", nullptr, false},
    {kSkipOld, 0, "skip-old-files", nullptr, false},
    {kQuiet, 'q', "quiet", nullptr, false},
    {kManifest, 0, "manifest", "a file", true},
    {kKeepGoing, 'K', "keep-going", nullptr, false},
    kHelpSpec,
    kVersionSpec,
};

// Returns 0 on success, 2 after a usage error (already reported).
int Parse(const std::vector<std::string>& args, TOptions& options, TConsole& console, bool& done) {
    auto setMode = [&](TMode mode, const std::string& option) {
        if (options.mode != TMode::kUnpack && options.mode != mode) {
            throw EUsageError("options '" + options.modeOption + "' and '" + option + "' cannot be used together");
        }
        options.mode = mode;
        options.modeOption = option;
    };
    auto setExisting = [&](TExisting existing, const std::string& option) {
        if (options.existing != TExisting::kReplace && options.existing != existing) {
            throw EUsageError("options '" + options.existingOption + "' and '" + option + "' cannot be used together");
        }
        options.existing = existing;
        options.existingOption = option;
    };
    auto onOption = [&](const TOptionSpec& o, const std::string& spelling, const std::string& value) {
        if (AnswerHelpOrVersion(o.code, console, kProgram, kUsage)) return false;
        switch (o.code) {
            case kList: setMode(TMode::kList, spelling); break;
            case kTest: setMode(TMode::kTest, spelling); break;
            case kToStdout: setMode(TMode::kToStdout, spelling); break;
            case kKeepOld: setExisting(TExisting::kKeep, spelling); break;
            case kSkipOld: setExisting(TExisting::kSkip, spelling); break;
            case kJson: options.json = true; break;
            case kQuiet: options.quiet = true; break;
            case kKeepGoing: options.keepGoing = true; break;
            case kManifest: options.manifest = value; break;
            case kDirectory:
                options.directory = value;
                options.haveDirectory = true;
                break;
            case kInclude: options.includes.emplace_back(value); break;
            case kExclude: options.excludes.emplace_back(value); break;
        }
        return true;
    };
    try {
        if (!ReadOptions(args, kOptions, onOption, options.archives)) {
            done = true;
            return 0;
        }
        if (options.json && options.mode != TMode::kList) throw EUsageError("option '--json' needs '--list'");
        if (options.archives.empty()) throw EUsageError("no archive given");
        if (!options.manifest.empty() && (options.archives.size() > 1 || options.mode != TMode::kUnpack)) {
            throw EUsageError("option '--manifest' takes one archive to unpack");
        }
        // A manifest must describe every member, and a list fails only as a whole.
        if (options.keepGoing && !options.manifest.empty()) {
            throw EUsageError("options '--keep-going' and '--manifest' cannot be used together");
        }
        if (options.keepGoing && options.mode == TMode::kList) {
            throw EUsageError("options '" + options.modeOption + "' and '--keep-going' cannot be used together");
        }
    } catch (const EUsageError& e) {
        return ReportUsageError(console, kProgram, e.what());
    } catch (const EBadPattern& e) {
        return ReportUsageError(console, kProgram, e.Message());
    }
    if (options.haveDirectory && !DirectoryExists(options.directory)) {
        ReportError(console, kProgram, "no such folder: " + ShownText(options.directory));
        return 2;
    }
    return 0;
}

}  // namespace

EWriteError StdoutWriteError(const TConsole& console) {
    EWriteError error(std::string(kStreamWriteError) + " (standard output)");
    if (console.outFailure) error.SetReason(console.outFailure());
    return error;
}

void ReportError(TConsole& console, const char* program, const std::string& line) {
    console.out.flush();
    console.err << program << ": " << line << '\n' << std::flush;
}

int FinishOutput(const char* program, TConsole& console, int status) {
    if (console.out.flush()) return status;
    if (!console.outFailureShown) {
        ReportError(console, program, ErrorLine("", StdoutWriteError(console)));
        console.outFailureShown = true;
    }
    return status == 0 ? 1 : status;
}

int RunCommandLine(const std::vector<std::string>& args, TConsole& console) {
    TOptions options;
    bool done = false;
    if (const int status = Parse(args, options, console, done); status != 0 || done) return status;

    if (options.mode == TMode::kToStdout && console.binaryOut) console.binaryOut();
    TOutputStream toStdout(&console);
    nlohmann::ordered_json jsonArchives = nlohmann::ordered_json::array();
    const TStopFlag* stop = console.stop;
    auto stopStatus = [&] { return stop ? stop->load() : 0; };

    int status = 0;
    for (const std::string& arg : options.archives) {
        TMemberPicker picker(options);
        std::string archive = arg;
        auto report = [&](const std::string& line, const std::string& message, const std::string& reason) {
            ReportError(console, kProgram, line);
            if (options.json) {
                nlohmann::ordered_json j{{"archive", ToUtf8(ArgumentText(archive))}, {"error", ToUtf8(ArgumentText(message))}};
                if (!reason.empty()) j["reason"] = ToUtf8(ArgumentText(reason));
                jsonArchives.push_back(std::move(j));
            }
            status = 1;
        };
        auto warn = [&](const std::string& line) { ReportError(console, kProgram, ShownText(archive) + ": " + line); };
        TRunOptions run;
        run.take = [&](const TMemberInfo& m) { return picker.Take(m.name); };
        run.stop = stop;
        run.keepGoing = options.keepGoing;
        // Kept up to date by the run, so that a failure still reports the bytes passed over
        // before it.
        TRunTotals totals;
        run.sofar = &totals;
        // What the run met before it ended or failed, told before its error (walked: it got to
        // the archive's end). Bytes in which no entry header was found are no part of any
        // member: say so; a test counts them as a fault. Then the members that failed in a run
        // that went on past them, each with its own error line, then how many failed and that
        // the others are whole.
        auto reportSoFar = [&](bool walked) {
            const std::string warning = PassedOverWarning(totals, walked);
            if (!warning.empty()) {
                warn(warning);
                if (options.mode == TMode::kTest) status = 1;
            }
            if (totals.failures.empty()) return;
            for (const TMemberFailure& f : totals.failures) ReportError(console, kProgram, ErrorLine(archive, f.error));
            const uint64_t failed = totals.failures.size();
            const bool test = options.mode == TMode::kTest;
            std::string line = std::to_string(failed) + (failed == 1 ? " member" : " members") +
                               (test ? " with faults" : " failed");
            if (totals.members > 0) {
                line += "; the other " + std::to_string(totals.members) + (test ? " tested " : " written ") +
                        (totals.members == 1 ? "is" : "are") + " whole";
            }
            warn(line);
            status = 1;
        };
        try {
            // The paths reach the file system as given: ".." after a link means what it means
            // to the shell, not what folding the text would make of it.
            const std::string folder = options.haveDirectory ? options.directory : ArchiveFolder(archive);
            switch (options.mode) {
                case TMode::kList:
                    if (options.json) {
                        jsonArchives.push_back(ListJson(archive, picker));
                    } else {
                        ListOne(archive, options.archives.size() > 1, console.outIsTerminal, picker, console.out);
                    }
                    break;
                case TMode::kTest:
                    TestOne(archive, folder, picker, console, options.quiet, stop, totals);
                    break;
                case TMode::kToStdout: {
                    TConsoleSink silent(console, true);
                    run.target = &toStdout;
                    ExtractArchive(archive, folder, silent, run);
                    break;
                }
                case TMode::kUnpack: {
                    TConsoleSink sink(console, options.quiet);
                    run.existing = options.existing;
                    if (options.manifest.empty()) {
                        ExtractArchive(archive, folder, sink, run);
                        break;
                    }
                    // Members passed over by patterns are kept with the bytes between entries.
                    TSearchOptions searches;
                    searches.stop = stop;
                    TManifestRecorder recorder(ExpandFileName(options.manifest), searches);
                    run.observer = &recorder;
                    ExtractArchive(archive, folder, sink, run);
                    recorder.Finish(archive, folder);
                    break;
                }
            }
            reportSoFar(true);
            if (options.mode == TMode::kTest && totals.unframedBytes == 0 && totals.failures.empty() &&
                !options.quiet) {
                console.out << "No faults found: " << totals.members << " members, " << totals.images
                            << " jaz images inflated\n";
            }
            // As in tar: a pattern that names nothing is a mistake worth an error, after the run.
            for (const std::string& pattern : picker.Unmatched()) {
                ReportError(console, kProgram,
                            "no member of " + ShownText(archive) + " matches '" + ShownText(pattern) + "'");
                status = 1;
            }
        } catch (const EAbort&) {
            status = 1;
        } catch (const Exception& e) {
            // A failure that comes of an interrupt (a write cut short by the signal) is the
            // interrupt, reported by the exit status alone.
            if (stopStatus() == 0) {
                reportSoFar(false);
                report(ErrorLine(archive, e), e.Message(), e.Reason());
            }
        } catch (const std::bad_alloc&) {
            reportSoFar(false);
            report(ErrorLine(archive, Exception("out of memory"), TErrorParts::kEvery), "out of memory", "");
        } catch (const std::exception& e) {
            reportSoFar(false);
            report(ErrorLine(archive, Exception(e.what()), TErrorParts::kEvery), e.what(), "");
        }
        console.out.flush();
        if (stopStatus() != 0) return stopStatus();
    }
    if (options.json) {
        if (console.utf8Out) console.utf8Out();
        const nlohmann::ordered_json& document = options.archives.size() == 1 ? jsonArchives.at(0) : jsonArchives;
        console.out << document.dump(2) << '\n';
    }
    return status;
}
