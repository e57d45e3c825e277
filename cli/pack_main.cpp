#include <iostream>
#include <string>
#include <vector>

#include "cli/PackCommandLine.h"
#include "platform/StopRequest.h"

#ifndef _WIN32
#include <signal.h>
#endif

int main(int argc, char** argv) {
#ifndef _WIN32
    // A file-size limit then fails the write ("Stream write error") instead of killing us.
    signal(SIGXFSZ, SIG_IGN);
#endif
    // An interrupt or a termination request stops the pack between pieces of work, which
    // removes its temporary file; the exit status is then the shell's for the signal.
    InstallStopHandlers();
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    TConsole console{std::cout, std::cerr, false, nullptr};
    const int status = RunPackCommandLine(args, console);
    std::cout.flush();
    return status;
}
