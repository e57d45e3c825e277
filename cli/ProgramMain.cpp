#include "cli/ProgramMain.h"

#include <exception>
#include <functional>
#include <iostream>
#include <ostream>

#include "platform/StopRequest.h"
#include "platform/Text.h"

#ifdef _WIN32
#include <io.h>

#include "platform/win32/StdStreams.h"
#define RAV_ISATTY(fd) _isatty(fd)
#else
#include <signal.h>
#include <unistd.h>

#include "platform/posix/StdStreams.h"
#define RAV_ISATTY(fd) isatty(fd)
#endif

namespace {

// A console's outFailure for an out that writes through buffer: the system's words for the
// buffer's failed write.
template <class Buffer>
std::function<std::string()> WriteFailureOf(const Buffer& buffer) {
    return [&buffer] { return buffer.Failure() != 0 ? SystemErrorText(static_cast<int>(buffer.Failure())) : std::string(); };
}

#ifdef _WIN32
// The arguments of wmain as UTF-8; "/?" asks for the help, as with Windows' own tools (no
// file can have that name).
std::vector<std::string> ProgramArguments(int argc, wchar_t** argv) {
    std::vector<std::string> args = Utf8Arguments(argc, argv);
    for (std::string& a : args) {
        if (a == "/?") a = "--help";
    }
    return args;
}
#else
std::vector<std::string> ProgramArguments(int argc, char** argv) { return {argv + 1, argv + argc}; }
#endif

}  // namespace

int ProgramMain(const char* program, TFrontEnd front, int argc, TArgChar** argv) {
#ifndef _WIN32
    // A file-size limit then fails the write ("Stream write error") instead of killing us.
    signal(SIGXFSZ, SIG_IGN);
#endif
    // A stop request (an interrupt or a termination request; on Windows Ctrl+C, Ctrl+Break or
    // closing the console) stops the run at its next step: the file being written is removed,
    // the lines so far reach standard output, and the exit status is the shell's for it.
    InstallStopHandlers();
    const std::vector<std::string> args = ProgramArguments(argc, argv);
#ifdef _WIN32
    TStdStreamBuf outBuf(STD_OUTPUT_HANDLE), errBuf(STD_ERROR_HANDLE);
    std::ostream out(&outBuf), err(&errBuf);
#else
    TFdStreamBuf outBuf(STDOUT_FILENO);
    std::ostream out(&outBuf);
    std::ostream& err = std::cerr;
#endif
    TConsole console{out, err, RAV_ISATTY(2) != 0, nullptr, &ProcessStopRequest()};
    console.outIsTerminal = RAV_ISATTY(1) != 0;
    console.outFailure = WriteFailureOf(outBuf);
#ifdef _WIN32
    // Member bytes on standard output pass unchanged; a JSON document keeps its UTF-8.
    console.binaryOut = [&outBuf] { outBuf.SetMode(TStdStreamBuf::TMode::kBinary); };
    console.utf8Out = [&outBuf] { outBuf.SetMode(TStdStreamBuf::TMode::kUtf8); };
#endif
    const int status = RunGuarded(program, front, args, console);
    out.flush();
    err.flush();
    return status;
}

int RunGuarded(const char* program, TFrontEnd front, const std::vector<std::string>& args, TConsole& console) {
    int status = 1;
    try {
        status = front(args, console);
    } catch (const std::exception& e) {
        ReportError(console, program, ShownText(e.what()));
    } catch (...) {
        ReportError(console, program, "unexpected failure");
    }
    return FinishOutput(program, console, status);
}
