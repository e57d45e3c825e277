// What dragging members out of the list decides without a window: the extraction the drag
// makes (Extract's, into a folder of its own), the files and folders it hands to the drop, the
// work that runs it, and the text shown when it fails.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "workbench/JobSteps.h"
#include "workbench/MemberList.h"
#include "workbench/ShownText.h"
#include "workbench/WorkbenchModel.h"

// A drag of the chosen members (archive indices) of list out of archive, extracted into
// folder (one made for the drag, empty) when a drop asks for them.
struct TDragOut {
    TExtractRequest request;
    // The names right under the folder that the members' files are in, or are: each file of
    // a member at the top, and each folder above the others once, in the members' order.
    std::vector<std::string> items;
};
TDragOut PlanDragOut(const TMemberList& list, const std::vector<size_t>& chosen, const std::string& archive,
                     const std::string& folder);

// The items of a drag whose extraction has run: those there now under the folder, asked of
// there (a member that failed left no file; a run that failed or was cancelled, none after it).
using TItemThere = std::function<bool(const std::string& item)>;
std::vector<std::string> ItemsWritten(const TDragOut& drag, const TItemThere& there);

// The text a drag shows once it ends when its extraction failed or passed members by: what
// failed and why, and what was handed over all the same. "" when nothing failed.
std::string DragOutEndText(const TJobEnd& end, const std::string& archiveName, const TNumberText& numbers);
