#include "cli/PackCommandLine.h"

#include <new>
#include <ostream>

#include "extract/Wildcard.h"
#include "pack/Packing.h"
#include "platform/ErrorLine.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

#ifndef RAV_VERSION
#define RAV_VERSION "dev"
#endif

namespace {

const char kProgram[] = "ravmoor-pack";

const char kUsage[] =
    "Usage: ravmoor-pack [OPTION]... ARCHIVE [PATH]...\n"
    "Pack files into a Ravmoor .paq archive. PATHs are files or folders under the folder of\n"
    "-C (default: the current folder); with none, everything under it is packed. A file\n"
    "NAME.jaz.jpg becomes the image member NAME.jaz; every other file a plain member.\n"
    "\n"
    "  -C, --directory DIR    take member names relative to DIR\n"
    "      --manifest FILE    rebuild in the order of FILE, written by ravmoor-unpack --manifest:\n"
    "                         unchanged files get exactly their original bytes, members whose\n"
    "                         file is gone are left out, new files come after the others\n"
    "      --from ORIGINAL    (with --manifest) copy unchanged members from ORIGINAL, the\n"
    "                         archive the manifest was made from, instead of encoding them;\n"
    "                         a file that kept the size and time it was unpacked with is\n"
    "                         taken as unchanged without being read\n"
    "      --checksum         (with --from) read every file to find the changed ones, even\n"
    "                         one that kept its size and time (a tool may change a file and\n"
    "                         keep both)\n"
    "  -x, --exclude PATTERN  leave out the files and members PATTERN matches (repeatable)\n"
    "  -0 ... -9              compression level of newly encoded pictures (default: 6)\n"
    "  -n, --dry-run          do everything but write: print what the pack would do (each\n"
    "                         member's line and the totals) and leave ARCHIVE as it is\n"
    "  -q, --quiet            print no status lines, only errors\n"
    "  -h, --help             show this help and exit\n"
    "      --version          show the version and exit\n"
    "\n"
    "Patterns are those of ravmoor-unpack -x: '*', '?' and '[a-z]' within one folder level,\n"
    "'\\' and '/' both separate folders, letter case is ignored; a pattern without a separator\n"
    "matches a name's last part ('*~'). A picture matches by its member name and its file name.\n"
    "\n"
    "Exit status: 0 when the archive was written, 1 when packing failed, 2 for a usage error,\n"
    "130 or 143 when interrupted.\n";

class TPackConsoleSink final : public TStatusSink {
public:
    TPackConsoleSink(std::ostream& out, bool quiet) : out_(out), quiet_(quiet) {}
    void Clear() override {}
    void Add(const std::string& line) override {
        if (!quiet_) out_ << line << '\n';
    }

private:
    std::ostream& out_;
    bool quiet_;
};

int UsageError(TConsole& console, const std::string& what) {
    console.err << kProgram << ": " << ShownText(what) << "\nTry '" << kProgram << " --help' for more information.\n";
    return 2;
}

struct TParsed {
    TPackOptions options;
    bool quiet = false;
    std::vector<TWildcard> excludes;
};

// Fills parsed; returns -1 to go on, or the exit status when parsing ends the program.
// Short options combine ("-qC DIR", "-q9", "-xPATTERN"); "--" ends the options.
int Parse(const std::vector<std::string>& args, TParsed& parsed, TConsole& console) {
    TPackOptions& options = parsed.options;
    std::vector<std::string> operands;
    bool optionsEnd = false;
    options.folder = ".";
    // The value of an option that takes one: the rest of its argument, or the next argument.
    auto takeValue = [&](size_t& i, const std::string& rest, std::string& value) {
        if (!rest.empty()) {
            value = rest;
            return true;
        }
        if (i + 1 == args.size()) return false;
        value = args[++i];
        return true;
    };
    auto longValue = [](const std::string& a, const char* name, std::string& value) {
        const std::string prefix = std::string(name) + "=";
        if (a.rfind(prefix, 0) != 0) return false;
        value = a.substr(prefix.size());
        return true;
    };
    try {
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            std::string value;
            if (optionsEnd || a.empty() || a[0] != '-' || a == "-") {
                operands.push_back(a);
            } else if (a == "--") {
                optionsEnd = true;
            } else if (a == "--help") {
                console.out << kUsage;
                return 0;
            } else if (a == "--version") {
                console.out << kProgram << " " << RAV_VERSION << '\n' << RAV_COPYRIGHT << "\nReleased under the MIT licence.\n";
                return 0;
            } else if (a == "--quiet") {
                parsed.quiet = true;
            } else if (a == "--directory" || longValue(a, "--directory", value)) {
                if (a == "--directory" && !takeValue(i, "", value)) return UsageError(console, "option '" + a + "' needs a folder");
                options.folder = value;
            } else if (a == "--manifest" || longValue(a, "--manifest", value)) {
                if (a == "--manifest" && !takeValue(i, "", value)) value.clear();
                if (value.empty()) return UsageError(console, "option '--manifest' needs a file");
                options.manifest = value;
            } else if (a == "--from" || longValue(a, "--from", value)) {
                if (a == "--from" && !takeValue(i, "", value)) value.clear();
                if (value.empty()) return UsageError(console, "option '--from' needs an archive");
                options.original = value;
            } else if (a == "--dry-run") {
                options.dryRun = true;
            } else if (a == "--checksum") {
                options.checksum = true;
            } else if (a == "--exclude" || longValue(a, "--exclude", value)) {
                if (a == "--exclude" && !takeValue(i, "", value)) return UsageError(console, "option '--exclude' needs a pattern");
                parsed.excludes.emplace_back(value);
            } else if (a[1] == '-') {
                return UsageError(console, "unknown option '" + a + "'");
            } else {
                for (size_t j = 1; j < a.size(); ++j) {
                    const char c = a[j];
                    if (c == 'q') {
                        parsed.quiet = true;
                    } else if (c == 'n') {
                        options.dryRun = true;
                    } else if (c == 'h') {
                        console.out << kUsage;
                        return 0;
                    } else if (c >= '0' && c <= '9') {
                        options.level = c - '0';
                    } else if (c == 'C' || c == 'x') {
                        if (!takeValue(i, a.substr(j + 1), value)) {
                            return UsageError(console, std::string("option '-") + c + "' needs " +
                                                           (c == 'C' ? "a folder" : "a pattern"));
                        }
                        if (c == 'C') options.folder = value;
                        else parsed.excludes.emplace_back(value);
                        break;
                    } else {
                        return UsageError(console, std::string("unknown option '-") + c + "'");
                    }
                }
            }
        }
    } catch (const EBadPattern& e) {
        return UsageError(console, e.Message());
    }
    if (operands.empty()) return UsageError(console, "no archive given");
    if (!options.original.empty() && options.manifest.empty()) {
        return UsageError(console, "option '--from' needs '--manifest'");
    }
    options.archive = operands[0];
    options.paths.assign(operands.begin() + 1, operands.end());
    if (!DirectoryExists(options.folder)) {
        console.err << kProgram << ": no such folder: " << ShownText(options.folder) << '\n';
        return 2;
    }
    return -1;
}

// "ravmoor-pack: ARCHIVE: MEMBER-OR-FILE: MESSAGE: REASON", the parts that are known.
void ReportError(TConsole& console, const std::string& archive, const Exception& e) {
    console.out.flush();
    console.err << kProgram << ": " << ErrorLine(archive, e, TErrorParts::kEvery) << '\n';
}

}  // namespace

int RunPackCommandLine(const std::vector<std::string>& args, TConsole& console) {
    TParsed parsed;
    if (const int status = Parse(args, parsed, console); status >= 0) return status;
    TPackOptions& options = parsed.options;
    const std::vector<TWildcard>& excludes = parsed.excludes;
    if (!excludes.empty()) {
        options.exclude = [&excludes](const std::string& stored) {
            for (const TWildcard& x : excludes) {
                if (x.Matches(stored)) return true;
            }
            return false;
        };
    }
    options.warn = [&](const std::string& member, const std::string& what) {
        console.out.flush();
        console.err << kProgram << ": " << ShownText(options.archive) << ": " << ShownText(member) << ": warning: "
                    << ShownText(what) << '\n';
    };
    options.stop = console.stop;
    int status = 0;
    try {
        TPackConsoleSink sink(console.out, parsed.quiet);
        PackArchive(options, sink);
    } catch (const EInterrupted&) {
        const int request = console.stop ? console.stop->load() : 0;
        status = request ? request : 130;
    } catch (const EAbort&) {
        status = 1;
    } catch (const ENamesRefused& e) {
        for (const EPackError& each : e.Each()) ReportError(console, options.archive, each);
        if (e.Each().size() > 1) ReportError(console, options.archive, EPackError(e.Message() + "; nothing was written"));
        status = 1;
    } catch (const Exception& e) {
        ReportError(console, options.archive, e);
        status = 1;
    } catch (const std::bad_alloc&) {
        ReportError(console, options.archive, Exception("out of memory"));
        status = 1;
    }
    console.out.flush();
    return status;
}
