// The dialogs of extract and pack back: the folder to work on, and what a pack will do.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "pack/Packing.h"

// Asks for a folder: an edit box holding folder at first, a Browse button, OK and Cancel.
// True, with folder set to what was given (without spaces around it), when OK was pressed.
bool AskFolder(HWND owner, const std::wstring& title, const std::wstring& prompt, std::wstring& folder);

// Asks for a file to open (save false: one that is there) or an archive to save (asked before
// one is replaced; a name without an extension gets ".paq"). path holds the name suggested, or a folder ending in a separator to start in;
// true, with path set, when one was chosen.
bool AskFileName(HWND owner, bool save, const std::wstring& title, const wchar_t* filter, std::wstring& path);

// The plan of a pack as a dry run gave it: one line of counts, and the names under each
// heading (changed, new, left out, not compared, unchanged), from what became of each member.
struct TPackPlanText {
    std::wstring source;  // what the pack is made from: a manifest, an archive, the files alone
    std::wstring summary;
    std::wstring list;
    uint64_t members = 0;  // the members: what the pack's progress counts
};
TPackPlanText PlanText(const std::vector<TPackedMember>& members, const TPackTotals& totals);

// Shows the plan; true when the user chose to go on and pack.
bool ShowPackPlan(HWND owner, const TPackPlanText& plan);
