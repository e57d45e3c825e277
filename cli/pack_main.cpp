#include <iostream>
#include <string>
#include <vector>

#include "cli/PackCommandLine.h"

#ifndef _WIN32
#include <signal.h>
#endif

int main(int argc, char** argv) {
#ifndef _WIN32
    // A file-size limit then fails the write ("Stream write error") instead of killing us.
    signal(SIGXFSZ, SIG_IGN);
#endif
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    TConsole console{std::cout, std::cerr, false, nullptr};
    const int status = RunPackCommandLine(args, console);
    std::cout.flush();
    return status;
}
