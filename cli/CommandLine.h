// The command-line front end: argument parsing, status lines on standard output, errors on
// standard error, exit status. Separate from main() so that it can be tested in-process.
#pragma once

#include <ostream>
#include <string>
#include <vector>

struct TConsole {
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;  // show a progress indicator on err during long runs
};

// args excludes the program name. Returns the exit status: 0 when every archive was
// extracted (or listed), 1 when any failed, 2 for a usage error.
int RunCommandLine(const std::vector<std::string>& args, TConsole& console);
