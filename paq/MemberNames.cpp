#include "paq/MemberNames.h"

#include "platform/FileSystem.h"

bool IsImageMember(const std::string& storedName) {
    // The extension runs from the last dot to the end, unless a folder end follows that dot.
    size_t dot = std::string::npos;
    for (size_t i = 0; i < storedName.size(); ++i) {
        const char c = storedName[i];
        if (IsLeadByte(static_cast<unsigned char>(c)) && i + 1 < storedName.size()) {
            ++i;
        } else if (c == '.') {
            dot = i;
        } else if (c == '\\' || c == ':') {  // a folder end follows the dot
            dot = std::string::npos;
        }
    }
    if (dot == std::string::npos || storedName.size() - dot != 4) return false;
    static const char kExt[] = ".jaz";
    for (size_t i = 0; i < 4; ++i) {
        char c = storedName[dot + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kExt[i]) return false;
    }
    return true;
}

bool HasParentElement(const std::string& storedName) {
    size_t start = 0;
    for (size_t i = 0; i <= storedName.size(); ++i) {
        if (i == storedName.size() || storedName[i] == '\\' || storedName[i] == '/') {
            if (i - start == 2 && storedName[start] == '.' && storedName[start + 1] == '.') return true;
            start = i + 1;
        }
    }
    return false;
}

std::string MemberOutputName(const TMemberInfo& member) {
    return NativeName(member.name) + (member.image ? ".jpg" : "");
}
