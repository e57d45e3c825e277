// What the two command-line programs' entry points share.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "cli/CommandLine.h"

#ifdef _WIN32
#include "platform/win32/StdStreams.h"
#endif

// Runs a front end so that no fault ends the program with an uncaught exception: what it lets
// out is reported as "PROGRAM: WHAT" like any other failure, with exit status 1.
template <class Front>
int RunGuarded(const char* program, Front front, const std::vector<std::string>& args, TConsole& console) {
    try {
        return front(args, console);
    } catch (const std::exception& e) {
        console.out.flush();
        console.err << program << ": " << e.what() << '\n';
    } catch (...) {
        console.out.flush();
        console.err << program << ": unexpected failure\n";
    }
    return 1;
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
