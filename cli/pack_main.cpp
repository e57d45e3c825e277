#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/PackCommandLine.h"
#include "platform/StopRequest.h"

#ifdef _WIN32
#include "platform/win32/StdStreams.h"
#else
#include <signal.h>
#endif

namespace {
// No fault ends the program with an uncaught exception.
int Run(const std::vector<std::string>& args, TConsole& console) {
    try {
        return RunPackCommandLine(args, console);
    } catch (const std::exception& e) {
        console.out.flush();
        console.err << "ravmoor-pack: " << e.what() << '\n';
    } catch (...) {
        console.out.flush();
        console.err << "ravmoor-pack: unexpected failure\n";
    }
    return 1;
}
}  // namespace

#ifdef _WIN32
// The arguments come as UTF-16 (linked with -municode), so that any name can be given.
int wmain(int argc, wchar_t** argv) {
    // Ctrl+C, Ctrl+Break and closing the console stop the pack between pieces of work, which
    // removes its temporary file.
    InstallStopHandlers();
    std::vector<std::string> args = Utf8Arguments(argc, argv);
    // "/?" asks for the help, as with Windows' own tools; no file can have that name.
    for (std::string& a : args) {
        if (a == "/?") a = "--help";
    }
    TStdStreamBuf outBuf(STD_OUTPUT_HANDLE), errBuf(STD_ERROR_HANDLE);
    std::ostream out(&outBuf), err(&errBuf);
    TConsole console{out, err, false, nullptr};
    const int status = Run(args, console);
    out.flush();
    err.flush();
    return status;
}
#else
int main(int argc, char** argv) {
    // A file-size limit then fails the write ("Stream write error") instead of killing us.
    signal(SIGXFSZ, SIG_IGN);
    // An interrupt or a termination request stops the pack between pieces of work, which
    // removes its temporary file; the exit status is then the shell's for the signal.
    InstallStopHandlers();
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    TConsole console{std::cout, std::cerr, false, nullptr};
    const int status = Run(args, console);
    std::cout.flush();
    return status;
}
#endif
