#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/ProgramMain.h"
#include "platform/StopRequest.h"

#ifdef _WIN32
#include <io.h>

#include "platform/win32/StdStreams.h"
#define RAV_ISATTY(fd) _isatty(fd)
#else
#include <signal.h>
#include <unistd.h>
#define RAV_ISATTY(fd) isatty(fd)
#endif

#ifdef _WIN32
// The arguments come as UTF-16 (linked with -municode), so that any name can be given.
int wmain(int argc, wchar_t** argv) {
    // Ctrl+C, Ctrl+Break and closing the console stop the run at its next step: the member
    // being written is removed and the lines so far are written before the program ends.
    InstallStopHandlers();
    const std::vector<std::string> args = WindowsArguments(argc, argv);
    TStdStreamBuf outBuf(STD_OUTPUT_HANDLE), errBuf(STD_ERROR_HANDLE);
    std::ostream out(&outBuf), err(&errBuf);
    TConsole console{out, err, RAV_ISATTY(2) != 0, nullptr, &ProcessStopRequest()};
    console.outIsTerminal = RAV_ISATTY(1) != 0;
    // Member bytes on standard output pass unchanged; a JSON document keeps its UTF-8.
    console.binaryOut = [&outBuf] { outBuf.SetMode(TStdStreamBuf::TMode::kBinary); };
    console.utf8Out = [&outBuf] { outBuf.SetMode(TStdStreamBuf::TMode::kUtf8); };
    console.outFailure = WriteFailureOf(outBuf);
    const int status = RunGuarded("ravmoor-unpack", RunCommandLine, args, console);
    out.flush();
    err.flush();
    return status;
}
#else
int main(int argc, char** argv) {
    // A file-size limit then fails the write ("Stream write error") instead of killing us.
    signal(SIGXFSZ, SIG_IGN);
    // An interrupt stops the run at its next step: the member being written is removed and
    // the lines so far reach standard output before the program ends.
    InstallStopHandlers();
    std::vector<std::string> args(argv + 1, argv + argc);
    TFdStreamBuf outBuf(STDOUT_FILENO);
    std::ostream out(&outBuf);
    TConsole console{out, std::cerr, RAV_ISATTY(2) != 0, nullptr, &ProcessStopRequest()};
    console.outIsTerminal = RAV_ISATTY(1) != 0;
    console.outFailure = WriteFailureOf(outBuf);
    return RunGuarded("ravmoor-unpack", RunCommandLine, args, console);
}
#endif
