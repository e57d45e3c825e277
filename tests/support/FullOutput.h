// Standard output that stops taking bytes, as on a full disk, for runs of the command-line
// programs as their mains run them.
#pragma once

#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/ProgramMain.h"

// Takes `room` bytes, then fails as a full disk does.
class FullOutput : public std::streambuf {
public:
    explicit FullOutput(size_t room) : room_(room) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        if (taken_ >= room_) return traits_type::eof();
        ++taken_;
        return c;
    }

private:
    size_t room_, taken_ = 0;
};

// A run of a program as its main runs it, with standard output going to a FullOutput and,
// unless reasonKnown is false, "No space left on device" as the system's reason.
struct FullOutputRun {
    FullOutput buffer;
    std::ostream out{&buffer};
    std::ostringstream err;
    int status = -1;
    FullOutputRun(const char* program, int (*front)(const std::vector<std::string>&, TConsole&), size_t room,
                  const std::vector<std::string>& args, bool reasonKnown = true)
        : buffer(room) {
        TConsole console{out, err, false, nullptr};
        if (reasonKnown) console.outFailure = [] { return std::string("No space left on device"); };
        status = RunGuarded(program, front, args, console);
    }
};

