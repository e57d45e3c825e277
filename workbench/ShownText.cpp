/*
 * Formats counts, sizes, paths and totals as text. Count does the digit grouping, Counted adds a
 * noun to it, and Size and TotalsText build on both, so the separator set in TNumberText reaches
 * them all.
 */
#include "workbench/ShownText.h"

#include <cstdio>

std::string TNumberText::Count(uint64_t value) const {
    const std::string digits = std::to_string(value);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A separator goes in where the digits left divide by three: in 65536 that is at i = 2,
        // giving 65,536.
        if (i > 0 && (digits.size() - i) % 3 == 0) text += separator;
        text += digits[i];
    }
    return text;
}

std::string TNumberText::Size(uint64_t bytes) const {
    if (bytes < 1024) return Counted(bytes, "byte", "bytes");
    const char* units[] = {"KB", "MB", "GB", "TB"};
    double value = bytes / 1024.0;
    int unit = 0;
    // Stops at TB, so larger sizes stay in TB with an ungrouped number: 2048 TB shows as "2048.0
    // TB".
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string TNumberText::Counted(uint64_t value, const char* one, const char* many) const {
    return Count(value) + " " + (value == 1 ? one : many);
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string TotalsText(const char* what, const TTotals& totals, bool shortForm, const TNumberText& numbers) {
    std::string text = what ? std::string(what) + ": " + numbers.Count(totals.members)
                            : numbers.Counted(totals.members, "member", "members");
    text += ", " + numbers.Size(totals.stored);
    return shortForm ? text : text + " (" + numbers.Size(totals.unpacked) + " unpacked)";
}
