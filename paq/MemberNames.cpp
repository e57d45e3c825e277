/*
 * Classifies stored names and derives output names and folders from them, keeping no state between
 * calls. Except in the search for "..", the scans step over the second byte of a double-byte
 * character, which may equal a separator's byte. MemberOutputName appends the picture suffix and
 * PictureMemberName strips the same one, so the two must change together.
 */
#include "paq/MemberNames.h"

#include <utility>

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
    // The dot is counted, so "a.jaz" passes with 5 - 1 = 4; a bare ".jaz" passes too.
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
        // The pass at i == size closes the last element, so "a\.." is caught at its end, with
        // start 2 and i 4.
        if (i == storedName.size() || storedName[i] == '\\' || storedName[i] == '/') {
            if (i - start == 2 && storedName[start] == '.' && storedName[start + 1] == '.') return true;
            start = i + 1;
        }
    }
    return false;
}

namespace {
constexpr char kPictureSuffix[] = ".jpg";
constexpr size_t kPictureSuffixSize = sizeof kPictureSuffix - 1;
}  // namespace

std::string MemberOutputName(const TMemberInfo& member) {
    return NativeName(member.name) + (member.image ? kPictureSuffix : "");
}

bool PictureMemberName(const std::string& fileName, std::string& member) {
    const size_t n = fileName.size();
    // The suffix is compared with case, and a bare ".jpg" is refused because nothing would be left
    // of the name.
    if (n <= kPictureSuffixSize || fileName.compare(n - kPictureSuffixSize, kPictureSuffixSize, kPictureSuffix) != 0) {
        return false;
    }
    std::string name = fileName.substr(0, n - kPictureSuffixSize);
    // "a.jaz.jpg" gives "a.jaz", while "a.jpg" fails here and leaves member untouched.
    if (!IsImageMember(name)) return false;
    member = std::move(name);
    return true;
}

std::vector<std::string> MemberFolderLevels(const std::string& folder) {
    std::vector<std::string> levels;
    for (size_t i = 0; i < folder.size(); ++i) {
        if (IsLeadByte(static_cast<unsigned char>(folder[i])) && i + 1 < folder.size()) {
            ++i;
        } else if ((folder[i] == '\\' || folder[i] == '/') && i > 0) {
            // For "a\b" this adds "a", and the line after the loop adds "a\b". A leading separator
            // adds no empty level.
            levels.push_back(folder.substr(0, i));
        }
    }
    levels.push_back(folder);
    return levels;
}

namespace {
// Index of the last folder end of a stored name, or npos; the second byte of a double-byte
// character ends nothing.
size_t LastMemberFolderEnd(const std::string& name) {
    size_t end = std::string::npos;
    for (size_t i = 0; i < name.size(); ++i) {
        if (IsLeadByte(static_cast<unsigned char>(name[i])) && i + 1 < name.size()) {
            ++i;
        } else if (IsStoredFolderEnd(name[i]) || name[i] == '/') {
            end = i;
        }
    }
    return end;
}
}  // namespace

std::string MemberFolder(const std::string& name) {
    const size_t end = LastMemberFolderEnd(name);
    return end == std::string::npos ? std::string() : name.substr(0, end);
}

std::string NoFileFault(const std::string& name) {
    if (name.empty()) return "its name is empty";
    const size_t end = LastMemberFolderEnd(name);
    const std::string last = end == std::string::npos ? name : name.substr(end + 1);
    // A last element of ".." is not refused here; HasParentElement tests for it.
    if (last.empty() || last == ".") return "its name ends in a folder, not a file";
    return std::string();
}


