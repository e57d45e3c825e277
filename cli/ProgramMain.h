// The one shape of both command-line programs' entry points: read the arguments, run the
// front end guarded, finish the output.
#pragma once

#include <string>
#include <vector>

#include "cli/CommandLine.h"

// A program's front end: args without the program name; returns the exit status.
using TFrontEnd = int (*)(const std::vector<std::string>& args, TConsole& console);

#ifdef _WIN32
// The arguments come as UTF-16 (linked with -municode), so that any name can be given.
using TArgChar = wchar_t;
#define RAV_MAIN wmain
#else
using TArgChar = char;
#define RAV_MAIN main
#endif

// The whole of a program's main: sets up the stop handlers and the console over the standard
// streams, and runs front on the arguments with RunGuarded.
int ProgramMain(const char* program, TFrontEnd front, int argc, TArgChar** argv);

// Runs a front end so that no fault ends the program with an uncaught exception: what it lets
// out is reported as "PROGRAM: WHAT" like any other failure, with exit status 1. Then its
// output is flushed and checked: output that standard output did not take is a failure too.
int RunGuarded(const char* program, TFrontEnd front, const std::vector<std::string>& args, TConsole& console);
