#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "platform/StopRequest.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define RAV_ISATTY(fd) _isatty(fd)
#else
#include <signal.h>
#include <unistd.h>
#define RAV_ISATTY(fd) isatty(fd)
#endif

int main(int argc, char** argv) {
#ifndef _WIN32
    // A file-size limit then fails the write ("Stream write error") instead of killing us.
    signal(SIGXFSZ, SIG_IGN);
#endif
    // An interrupt stops the run at its next step: the member being written is removed and
    // the lines so far reach standard output before the program ends.
    InstallStopHandlers();
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    TConsole console{std::cout, std::cerr, RAV_ISATTY(2) != 0, nullptr, &ProcessStopRequest()};
    console.outIsTerminal = RAV_ISATTY(1) != 0;
#ifdef _WIN32
    // Member bytes on standard output must not get carriage returns added.
    console.binaryOut = [] { _setmode(_fileno(stdout), _O_BINARY); };
#endif
    const int status = RunCommandLine(args, console);
    std::cout.flush();
    return status;
}
