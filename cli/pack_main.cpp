#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/PackCommandLine.h"
#include "cli/ProgramMain.h"
#include "platform/StopRequest.h"

#ifdef _WIN32
#include "platform/win32/StdStreams.h"
#else
#include <signal.h>
#include <unistd.h>
#endif

#ifdef _WIN32
// The arguments come as UTF-16 (linked with -municode), so that any name can be given.
int wmain(int argc, wchar_t** argv) {
    // Ctrl+C, Ctrl+Break and closing the console stop the pack between pieces of work, which
    // removes its temporary file.
    InstallStopHandlers();
    const std::vector<std::string> args = WindowsArguments(argc, argv);
    TStdStreamBuf outBuf(STD_OUTPUT_HANDLE), errBuf(STD_ERROR_HANDLE);
    std::ostream out(&outBuf), err(&errBuf);
    TConsole console{out, err, false, nullptr, &ProcessStopRequest()};
    console.outFailure = WriteFailureOf(outBuf);
    const int status = RunGuarded("ravmoor-pack", RunPackCommandLine, args, console);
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
    std::vector<std::string> args(argv + 1, argv + argc);
    TFdStreamBuf outBuf(STDOUT_FILENO);
    std::ostream out(&outBuf);
    TConsole console{out, std::cerr, false, nullptr, &ProcessStopRequest()};
    console.outFailure = WriteFailureOf(outBuf);
    return RunGuarded("ravmoor-pack", RunPackCommandLine, args, console);
}
#endif
