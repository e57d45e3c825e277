/*
 * Pure string functions that work byte by byte; code-page knowledge enters only through the lower
 * function passed to ApplicationTitle.
 */
#include "ui/AppRules.h"

std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string ApplicationTitle(const std::string& modulePath,
                             const std::function<std::string(std::string)>& lower) {
    const size_t folderEnd = modulePath.find_last_of("\\/:");
    std::string name = folderEnd == std::string::npos ? modulePath : modulePath.substr(folderEnd + 1);
    const size_t dot = name.find('.');
    if (dot != std::string::npos) name.erase(dot);
    if (name.size() > 1) name = name.substr(0, 1) + lower(name.substr(1));
    return name;
}

std::string ErrorBoxText(const std::string& message) {
    // Without the cast, a platform with signed char would see bytes above 0x7F as negative and
    // leave the full stop off.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}
