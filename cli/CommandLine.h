// The command-line front end: argument parsing, status lines on standard output, errors on
// standard error, exit status. Separate from main() so that it can be tested in-process.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

struct TConsole {
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;  // show a progress indicator on err during long runs
    // Called before member bytes go to out (--to-stdout): makes out carry bytes unchanged.
    std::function<void()> binaryOut;
    bool outIsTerminal = false;  // out is a terminal: --list heads its columns
};

// args excludes the program name. Returns the exit status: 0 when every archive was
// extracted (or listed, tested), 1 when any failed or a pattern picked nothing, 2 for a
// usage error.
int RunCommandLine(const std::vector<std::string>& args, TConsole& console);
