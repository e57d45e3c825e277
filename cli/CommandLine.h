// The command-line front end: argument parsing, status lines on standard output, errors on
// standard error, exit status. Separate from main() so that it can be tested in-process.
#pragma once

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/StopRequest.h"

struct TConsole {
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;  // show a progress indicator on err during long runs
    // Called before member bytes go to out (--to-stdout): makes out carry bytes unchanged.
    std::function<void()> binaryOut;
    // A request to stop (ProcessStopRequest in the program): runs stop at their next step,
    // and the exit status is the request's value.
    const TStopFlag* stop = nullptr;
    bool outIsTerminal = false;  // out is a terminal: --list heads its columns
    // Called before a UTF-8 document goes to out (--list --json): out then keeps its bytes
    // where it would otherwise convert text to the console's encoding (Windows).
    std::function<void()> utf8Out = nullptr;
    // The system's words for why a write to out failed ("No space left on device"); empty
    // when none failed or the reason is not known.
    std::function<std::string()> outFailure = nullptr;
    bool outFailureShown = false;  // a failed write to out has been reported on err
};

// args excludes the program name. Returns the exit status: 0 when every archive was
// extracted (or listed, tested), 1 when any failed or a pattern picked nothing, 2 for a
// usage error; when a stop was requested, the request's value (130, 143).
int RunCommandLine(const std::vector<std::string>& args, TConsole& console);

// The error for output that standard output did not take: "Stream write error (standard
// output)", with the system's reason where console knows it.
EWriteError StdoutWriteError(const TConsole& console);

// Every error and warning either program prints: "PROGRAM: LINE" on err, after what is
// waiting for out, so that the two streams read in order where they meet.
void ReportError(TConsole& console, const char* program, const std::string& line);

// The end of every run of either program: flushes out, and when anything written to it was
// lost (a full disk, a closed pipe) and no error has said so yet, reports that on err as
// "PROGRAM: Stream write error (standard output): REASON". Returns the exit status: 1 for
// such a loss after a run that would have succeeded, else status.
int FinishOutput(const char* program, TConsole& console, int status);
