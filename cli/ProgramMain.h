// What the two command-line programs' entry points share.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "platform/Text.h"

#ifdef _WIN32
#include "platform/win32/StdStreams.h"
#else
#include "platform/posix/StdStreams.h"
#endif

// A console's outFailure for an out that writes through buffer: the system's words for the
// buffer's failed write.
template <class Buffer>
std::function<std::string()> WriteFailureOf(const Buffer& buffer) {
    return [&buffer] { return buffer.Failure() != 0 ? SystemErrorText(static_cast<int>(buffer.Failure())) : std::string(); };
}

// Runs a front end so that no fault ends the program with an uncaught exception: what it lets
// out is reported as "PROGRAM: WHAT" like any other failure, with exit status 1. Then its
// output is flushed and checked: output that standard output did not take is a failure too.
template <class Front>
int RunGuarded(const char* program, Front front, const std::vector<std::string>& args, TConsole& console) {
    int status = 1;
    try {
        status = front(args, console);
    } catch (const std::exception& e) {
        console.out.flush();
        console.err << program << ": " << ShownText(e.what()) << '\n';
    } catch (...) {
        console.out.flush();
        console.err << program << ": unexpected failure\n";
    }
    return FinishOutput(program, console, status);
}

#ifdef _WIN32
// The arguments of wmain (UTF-16) as UTF-8; "/?" asks for the help, as with Windows' own
// tools (no file can have that name).
inline std::vector<std::string> WindowsArguments(int argc, wchar_t** argv) {
    std::vector<std::string> args = Utf8Arguments(argc, argv);
    for (std::string& a : args) {
        if (a == "/?") a = "--help";
    }
    return args;
}
#endif
