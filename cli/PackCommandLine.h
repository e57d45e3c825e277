// The front end of ravmoor-pack: argument parsing, status lines on standard output, errors
// on standard error, exit status. Separate from main() so that it can be tested in-process.
#pragma once

#include <string>
#include <vector>

#include "cli/CommandLine.h"

// args excludes the program name. Returns 0 when the archive was written, 1 when packing
// failed, 2 for a usage error.
int RunPackCommandLine(const std::vector<std::string>& args, TConsole& console);
