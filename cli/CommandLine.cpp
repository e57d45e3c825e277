#include "cli/CommandLine.h"

#include <chrono>
#include <cstdio>
#include <new>

#include "extract/Extraction.h"
#include "extract/ManifestRecorder.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

#ifndef RAV_VERSION
#define RAV_VERSION "dev"
#endif

namespace {

const char kProgram[] = "ravmoor-unpack";

const char kUsage[] =
    "Usage: ravmoor-unpack [OPTION]... ARCHIVE...\n"
    "Unpack Ravmoor .paq archives. Every member is written under its stored name into the\n"
    "archive's folder; .jaz images are inflated and written as .jpg files.\n"
    "\n"
    "  -C, --directory DIR  write under DIR (which must exist) instead\n"
    "  -l, --list           list the members without writing anything\n"
    "  -q, --quiet          print no status lines, only errors\n"
    "      --manifest FILE  (one archive) also write FILE, from which ravmoor-pack --manifest\n"
    "                       rebuilds the archive byte for byte\n"
    "  -h, --help           show this help and exit\n"
    "      --version        show the version and exit\n"
    "\n"
    "Exit status: 0 when every archive was unpacked, 1 when any failed, 2 for a usage error.\n";

struct TOptions {
    std::vector<std::string> archives;
    std::string directory;
    std::string manifest;
    bool haveDirectory = false;
    bool list = false;
    bool quiet = false;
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

void ListOne(const std::string& archive, bool withTitle, std::ostream& out) {
    if (withTitle) out << archive << ":\n";
    uint64_t members = 0, images = 0, bytes = 0;
    ListArchive(archive, [&](const TMemberInfo& m) {
        char length[24];
        std::snprintf(length, sizeof length, "%10lu", static_cast<unsigned long>(m.length));
        out << length << (m.image ? "  jaz  " : "       ") << DisplayName(m.name) << '\n';
        ++members;
        images += m.image;
        bytes += m.length;
    });
    out << members << " members, " << images << " jaz images, " << bytes << " bytes\n";
}

// Returns 0 on success, 2 after a usage error (already reported).
int Parse(const std::vector<std::string>& args, TOptions& options, TConsole& console, bool& done) {
    auto usageError = [&](const std::string& what) {
        console.err << kProgram << ": " << what << "\nTry '" << kProgram << " --help' for more information.\n";
        return 2;
    };
    bool optionsEnd = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnd || a.empty() || a[0] != '-' || a == "-") {
            options.archives.push_back(a);
        } else if (a == "--") {
            optionsEnd = true;
        } else if (a == "-h" || a == "--help") {
            console.out << kUsage;
            done = true;
            return 0;
        } else if (a == "--version") {
            console.out << kProgram << " " << RAV_VERSION << '\n';
            done = true;
            return 0;
        } else if (a == "-l" || a == "--list") {
            options.list = true;
        } else if (a == "-q" || a == "--quiet") {
            options.quiet = true;
        } else if (a == "-C" || a == "--directory") {
            if (++i == args.size()) return usageError("option '" + a + "' needs a folder");
            options.directory = args[i];
            options.haveDirectory = true;
        } else if (a == "--manifest" || (a.rfind("--manifest=", 0) == 0 && a.size() > 11)) {
            if (a == "--manifest" && ++i == args.size()) return usageError("option '--manifest' needs a file");
            options.manifest = a == "--manifest" ? args[i] : a.substr(11);
        } else if (a.rfind("--directory=", 0) == 0) {
            options.directory = a.substr(12);
            options.haveDirectory = true;
        } else if (a.size() > 2 && a.rfind("-C", 0) == 0) {
            options.directory = a.substr(2);
            options.haveDirectory = true;
        } else {
            return usageError("unknown option '" + a + "'");
        }
    }
    if (options.archives.empty()) return usageError("no archive given");
    if (!options.manifest.empty() && (options.archives.size() > 1 || options.list)) {
        return usageError("--manifest takes exactly one archive to unpack");
    }
    if (options.haveDirectory && !DirectoryExists(options.directory)) {
        console.err << kProgram << ": no such folder: " << options.directory << '\n';
        return 2;
    }
    return 0;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, TConsole& console) {
    TOptions options;
    bool done = false;
    if (const int status = Parse(args, options, console, done); status != 0 || done) return status;

    int status = 0;
    for (const std::string& arg : options.archives) {
        try {
            const std::string archive = ExpandFileName(arg);
            if (options.list) {
                ListOne(archive, options.archives.size() > 1, console.out);
            } else {
                const std::string folder = options.haveDirectory
                                               ? IncludeTrailingPathDelimiter(ExpandFileName(options.directory))
                                               : ArchiveFolder(archive);
                TConsoleSink sink(console, options.quiet);
                if (options.manifest.empty()) {
                    ExtractArchive(archive, folder, sink);
                } else {
                    TManifestRecorder recorder(ExpandFileName(options.manifest));
                    ExtractArchive(archive, folder, sink, &recorder);
                    recorder.Finish(archive);
                }
            }
        } catch (const EAbort&) {
            status = 1;
        } catch (const Exception& e) {
            console.out.flush();
            console.err << kProgram << ": " << e.Message() << '\n';
            status = 1;
        } catch (const std::bad_alloc&) {
            console.out.flush();
            console.err << kProgram << ": out of memory\n";
            status = 1;
        }
        console.out.flush();
    }
    return status;
}
