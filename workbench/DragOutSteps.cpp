#include "workbench/DragOutSteps.h"

#include <algorithm>

#include "paq/MemberNames.h"
#include "platform/ErrorLine.h"
#include "platform/Errors.h"
#include "ui/AppRules.h"

namespace {

// Names compare as the file system compares them: on Windows without regard to letter case
// (as far as the stored names' letters go).
std::string FileSystemKey(std::string name) {
#ifdef _WIN32
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
#endif
    return name;
}

}  // namespace

TDragOut PlanDragOut(const TMemberList& list, const std::vector<size_t>& chosen, const std::string& archive,
                     const std::string& folder) {
    TDragOut drag;
    drag.request = PlanExtract(list, chosen, archive, folder, nullptr);
    std::vector<std::string> keys;
    for (size_t index : chosen) {
        const std::string name = MemberOutputName(list.Row(index).info);
        const std::string item = name.substr(0, name.find_first_of("\\/"));
        // A name that leads out of the folder, or names it, is refused by the extraction.
        if (item.empty() || item == "." || item == "..") continue;
        const std::string key = FileSystemKey(item);
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        keys.push_back(key);
        drag.items.push_back(item);
    }
    return drag;
}

std::vector<std::string> ItemsWritten(const TDragOut& drag, const TItemThere& there) {
    std::vector<std::string> written;
    for (const std::string& item : drag.items) {
        if (there(item)) written.push_back(item);
    }
    return written;
}

std::string DragOutEndText(const TJobEnd& end, const std::string& archiveName, const TNumberText& numbers) {
    const uint64_t failures = end.extracted.failures.size();
    if (!end.failed && failures == 0) return "";
    const uint64_t written = end.extracted.members;
    std::string text = "Extracting the members dragged out of " + archiveName;
    if (end.failed) {
        text += " failed:\r\n\r\n" + ErrorBoxText(end.error) + "\r\n\r\n";
        if (!end.member.empty()) text += "No file of " + end.member + " was left. ";
        if (written == 0) return text + "Nothing was handed to the drop.";
        return text + "Only the " + numbers.Counted(written, "file", "files") + " written before it " +
               (written == 1 ? "was" : "were") + " handed to the drop.";
    }
    // The run went on past the members that failed: each left no file; the rest are whole.
    text += ": " + numbers.Counted(failures, "member", "members") + " failed and left no file:\r\n\r\n";
    for (const TMemberFailure& failure : end.extracted.failures) text += ErrorLine("", failure.error) + "\r\n";
    text += "\r\n";
    if (written == 0) return text + "Nothing was handed to the drop.";
    return text + "The " + numbers.Counted(written, "file", "files") + " written " +
           (written == 1 ? "is whole and was" : "are whole and were") + " handed to the drop.";
}
