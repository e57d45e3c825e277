// Numbers, paths and totals as the workbench shows them to people, without a window: UTF-8
// texts the window puts on screen.
#pragma once

#include <cstdint>
#include <string>

#include "workbench/MemberList.h"

// Numbers as people read them: counts grouped in threes with the user's separator (65,536),
// sizes in bytes below a kilobyte, else in KB, MB, GB or TB with one decimal.
struct TNumberText {
    std::string separator = ",";

    std::string Count(uint64_t value) const;
    std::string Size(uint64_t bytes) const;
    // A count and its noun, singular for one: "1 member", "2 members".
    std::string Counted(uint64_t value, const char* one, const char* many) const;
};

// The last part of a path (after its last "\" or "/"); the path itself when it has none.
std::string FileNameOf(const std::string& path);
// The folder of a path, without its separator; "." for a bare name.
std::string FolderOf(const std::string& path);

// "65,536 members, 12.0 MB (14.5 MB unpacked)", or after what (when given) and a colon
// "Shown: 2, 8 bytes (8 bytes unpacked)"; without the part in brackets when short.
std::string TotalsText(const char* what, const TTotals& totals, bool shortForm, const TNumberText& numbers);
