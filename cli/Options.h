// Reading a program's arguments into options and operands, the same way for both programs:
// short options combine ("-qk", "-qCDIR", "-qC DIR"), a long option's value follows '=' or
// comes as the next argument ("--directory=DIR", "--directory DIR"), options may come after
// operands, and "--" ends the options. A long option is known only by its whole name: a
// shortened one ("--dir") is refused as unknown, so that an option added later never changes
// what an existing command line means.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/CommandLine.h"

struct TOptionSpec {
    int code;              // what the program's handler switches on
    char letter;           // the short option ('C'), or 0 for none
    const char* name;      // the long option without its dashes ("directory"), or nullptr for none
    const char* needs;     // the value it takes, as usage errors name it ("a folder"); nullptr for none
    bool emptyIsMissing;   // an empty value ("--manifest=") is as good as none
};

// A mistake in the arguments: the program reports it with ReportUsageError and exits with 2.
class EUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Called for each option, in the order given: the spelling it was given with ("-C",
// "--directory") and its value (empty for an option that takes none). Returns false to stop
// reading (--help, --version).
using TOnOption = std::function<bool(const TOptionSpec& option, const std::string& spelling, const std::string& value)>;

// Reads args (without the program name) against options, calling onOption for each option and
// adding each operand to operands. Throws EUsageError for an unknown option or a missing value,
// when reading gets to it; what onOption throws passes through. Returns false when onOption
// stopped the reading.
bool ReadOptions(const std::vector<std::string>& args, const std::vector<TOptionSpec>& options,
                 const TOnOption& onOption, std::vector<std::string>& operands);

// --help and --version, which every program has: codes no program's own option uses, their
// entries for an option table, and their answer.
constexpr int kHelpOption = -1;
constexpr int kVersionOption = -2;
constexpr TOptionSpec kHelpSpec{kHelpOption, 'h', "help", nullptr, false};
constexpr TOptionSpec kVersionSpec{kVersionOption, 0, "version", nullptr, false};
// For kHelpOption writes usage, for kVersionOption the program's version, copyright and
// licence, to out, and returns true (reading then stops); returns false for any other code.
bool AnswerHelpOrVersion(int code, TConsole& console, const char* program, const char* usage);

// "PROGRAM: WHAT" and the pointer to --help on err. Returns 2, the exit status of a usage error.
int ReportUsageError(TConsole& console, const char* program, const std::string& what);
