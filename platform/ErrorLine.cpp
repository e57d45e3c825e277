#include "platform/ErrorLine.h"

#include "platform/Text.h"

// A message about the archive itself ("Cannot open file ARCHIVE") ends in its path, so the
// archive is named once; a member's output path may hold the archive's name and names some
// other file.
std::string ErrorLine(const std::string& archive, const Exception& e, TErrorParts parts) {
    const std::string message = ShownText(e.Message()), shownArchive = ShownText(archive),
                      member = ShownText(e.Member());
    std::string line;
    if (parts == TErrorParts::kEvery) {
        line += shownArchive + ": ";
        if (!member.empty()) line += member + ": ";
    } else {
        const bool named = e.Member().empty() && message.size() >= shownArchive.size() &&
                           message.compare(message.size() - shownArchive.size(), shownArchive.size(), shownArchive) == 0;
        if (!archive.empty() && !named) line += shownArchive + ": ";
        if (!member.empty() && message.find('"' + member + '"') == std::string::npos) line += member + ": ";
    }
    line += message;
    if (!e.Reason().empty()) line += ": " + ShownText(e.Reason());
    return line;
}
