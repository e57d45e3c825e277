#include "cli/PackCommandLine.h"

#include <new>
#include <ostream>

#include "pack/Packing.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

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
    "  -C, --directory DIR  take member names relative to DIR\n"
    "      --manifest FILE  rebuild in the order of FILE, written by ravmoor-unpack --manifest:\n"
    "                       unchanged files get exactly their original bytes\n"
    "  -0 ... -9            compression level of newly encoded pictures (default: 6)\n"
    "  -q, --quiet          print no status lines, only errors\n"
    "  -h, --help           show this help and exit\n"
    "      --version        show the version and exit\n"
    "\n"
    "Exit status: 0 when the archive was written, 1 when packing failed, 2 for a usage error.\n";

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
    console.err << kProgram << ": " << what << "\nTry '" << kProgram << " --help' for more information.\n";
    return 2;
}

// Fills options; returns -1 to go on, or the exit status when parsing ends the program.
int Parse(const std::vector<std::string>& args, TPackOptions& options, bool& quiet, TConsole& console) {
    std::vector<std::string> operands;
    bool optionsEnd = false;
    options.folder = ".";
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string* { return ++i == args.size() ? nullptr : &args[i]; };
        if (optionsEnd || a.empty() || a[0] != '-' || a == "-") {
            operands.push_back(a);
        } else if (a == "--") {
            optionsEnd = true;
        } else if (a == "-h" || a == "--help") {
            console.out << kUsage;
            return 0;
        } else if (a == "--version") {
            console.out << kProgram << " " << RAV_VERSION << '\n' << RAV_COPYRIGHT << "\nReleased under the MIT licence.\n";
            return 0;
        } else if (a == "-q" || a == "--quiet") {
            quiet = true;
        } else if (a.size() == 2 && a[1] >= '0' && a[1] <= '9') {
            options.level = a[1] - '0';
        } else if (a == "-C" || a == "--directory") {
            const std::string* v = value();
            if (!v) return UsageError(console, "option '" + a + "' needs a folder");
            options.folder = *v;
        } else if (a.rfind("--directory=", 0) == 0) {
            options.folder = a.substr(12);
        } else if (a.size() > 2 && a.rfind("-C", 0) == 0) {
            options.folder = a.substr(2);
        } else if (a == "--manifest") {
            const std::string* v = value();
            if (!v || v->empty()) return UsageError(console, "option '--manifest' needs a file");
            options.manifest = *v;
        } else if (a.rfind("--manifest=", 0) == 0 && a.size() > 11) {
            options.manifest = a.substr(11);
        } else {
            return UsageError(console, "unknown option '" + a + "'");
        }
    }
    if (operands.empty()) return UsageError(console, "no archive given");
    options.archive = operands[0];
    options.paths.assign(operands.begin() + 1, operands.end());
    if (!DirectoryExists(options.folder)) {
        console.err << kProgram << ": no such folder: " << options.folder << '\n';
        return 2;
    }
    return -1;
}

}  // namespace

int RunPackCommandLine(const std::vector<std::string>& args, TConsole& console) {
    TPackOptions options;
    bool quiet = false;
    if (const int status = Parse(args, options, quiet, console); status >= 0) return status;
    int status = 0;
    try {
        TPackConsoleSink sink(console.out, quiet);
        PackArchive(options, sink);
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
    return status;
}
