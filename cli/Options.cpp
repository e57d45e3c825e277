#include "cli/Options.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>


#include "platform/BackgroundJob.h"
#include "platform/Text.h"

#ifndef RAV_VERSION
#define RAV_VERSION "dev"
#endif
#ifndef RAV_COPYRIGHT
#define RAV_COPYRIGHT ""
#endif

namespace {

// What getopt_long made of one argument (or of one letter of a bundle).
struct TFound {
    const TOptionSpec* option = nullptr;  // nullptr: an operand, in value
    std::string spelling, value;
};

const TOptionSpec* ByLetter(const std::vector<TOptionSpec>& options, int letter) {
    for (const TOptionSpec& o : options) {
        if (o.letter != 0 && static_cast<unsigned char>(o.letter) == static_cast<unsigned char>(letter)) return &o;
    }
    return nullptr;
}

const TOptionSpec* ByName(const std::vector<TOptionSpec>& options, const std::string& name) {
    for (const TOptionSpec& o : options) {
        if (o.name != nullptr && name == o.name) return &o;
    }
    return nullptr;
}

std::string Needs(const std::string& spelling, const TOptionSpec& option) {
    return "option '" + spelling + "' needs " + option.needs;
}

// Runs getopt_long over args and gives what it found, in order. A usage error ends the reading:
// it comes back in error, after what was found before it. getopt_long keeps its place in
// globals: the caller lets one reading run at a time.
std::vector<TFound> ScanAlone(const std::vector<std::string>& args, const std::vector<TOptionSpec>& options,
                         std::string& error) {
    // '-': operands come back in their places (code 1) and nothing is reordered, whatever
    // POSIXLY_CORRECT says; ':': a missing value is told from an unknown option.
    std::string shortOptions = "-:";
    std::vector<option> longOptions;
    for (const TOptionSpec& o : options) {
        if (o.letter != 0) shortOptions += std::string(1, o.letter) + (o.needs ? ":" : "");
        if (o.name != nullptr) longOptions.push_back({o.name, o.needs ? required_argument : no_argument, nullptr, 0});
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    std::vector<std::string> text{""};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& t : text) argv.push_back(&t[0]);
    argv.push_back(nullptr);
    const int argc = static_cast<int>(text.size());

    std::vector<TFound> found;
    opterr = 0;  // the messages are ours
    optind = 0;  // starts a new reading (glibc and MinGW both take 0 so)
    int letterArg = 0;        // the argument whose letters are being read
    size_t letterAt = 0;      // where in it the next letter is
    for (;;) {
        // The argument getopt_long reads next; a long option always starts one.
        const int at = std::max(optind, 1);
        if (at != letterArg) {
            letterArg = at;
            letterAt = 1;
        }
        const bool longForm = at < argc && std::strncmp(argv[at], "--", 2) == 0 && argv[at][2] != '\0';
        const int c = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
        if (c == -1) break;
        if (longForm) {
            // Checked by its whole name here: getopt_long takes any unambiguous prefix.
            const std::string given = argv[at];
            const std::string name = given.substr(2, given.find('=') - 2);
            const TOptionSpec* o = ByName(options, name);
            const bool valueGiven = given.find('=') != std::string::npos;
            if (o == nullptr || (valueGiven && o->needs == nullptr)) {  // unknown, or "--quiet=x"
                error = "unknown option '" + given + "'";
                return found;
            }
            const std::string spelling = "--" + name;
            if (c == ':' || c == '?' || (o->emptyIsMissing && optarg != nullptr && *optarg == '\0')) {
                error = Needs(spelling, *o);
                return found;
            }
            found.push_back({o, spelling, o->needs && optarg ? optarg : ""});
        } else if (c == 1) {
            found.push_back({nullptr, "", optarg});
        } else {
            // The letter read, from the argument itself: what getopt_long gives back for a
            // letter it does not know ('-' within a bundle) is not the same everywhere.
            const char letter = argv[at][letterAt++];
            const std::string spelling = std::string("-") + letter;
            const TOptionSpec* o = c == '?' ? nullptr : ByLetter(options, letter);
            if (o == nullptr) {
                error = "unknown option '" + spelling + "'";
                return found;
            }
            if (c == ':' || (o->emptyIsMissing && o->needs && *optarg == '\0')) {
                error = Needs(spelling, *o);
                return found;
            }
            found.push_back({o, spelling, o->needs ? optarg : ""});
        }
    }
    for (int i = optind; i < argc; ++i) found.push_back({nullptr, "", argv[i]});  // after "--"
    return found;
}

// One reading of getopt_long's globals at a time.
TGuarded<int> gGetopt;

std::vector<TFound> Scan(const std::vector<std::string>& args, const std::vector<TOptionSpec>& options,
                         std::string& error) {
    return gGetopt.With([&](int&) { return ScanAlone(args, options, error); });
}

}  // namespace

bool ReadOptions(const std::vector<std::string>& args, const std::vector<TOptionSpec>& options,
                 const TOnOption& onOption, std::vector<std::string>& operands) {
    std::string error;
    for (const TFound& f : Scan(args, options, error)) {
        if (f.option == nullptr) {
            operands.push_back(f.value);
        } else if (!onOption(*f.option, f.spelling, f.value)) {
            return false;
        }
    }
    if (!error.empty()) throw EUsageError(error);
    return true;
}

bool AnswerHelpOrVersion(int code, TConsole& console, const char* program, const char* usage) {
    if (code == kHelpOption) {
        console.out << usage;
        return true;
    }
    if (code == kVersionOption) {
        console.out << program << " " << RAV_VERSION << '\n' << RAV_COPYRIGHT << "\nReleased under the MIT licence.\n";
        return true;
    }
    return false;
}

int ReportUsageError(TConsole& console, const char* program, const std::string& what) {
    ReportError(console, program, ShownText(what));
    console.err << "Try '" << program << " --help' for more information.\n";
    return 2;
}
