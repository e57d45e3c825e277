// The rules for stored names: which members are images, which names reach outside the
// output folder, and the file a member is written to.
#pragma once

#include <cstdint>
#include <string>

struct TMemberInfo {
    std::string name;     // stored name, bytes as stored
    uint32_t length = 0;  // entry length
    bool image = false;   // a .jaz member, converted on extraction
    // An image member's stated inflated size (its 4-byte lead-in included), as listed;
    // -1 when not read (an extraction run, or an image member too short to hold it).
    int64_t statedSize = -1;
    // Where its entry header begins in the archive, as listed; -1 when not known.
    int64_t entryStart = -1;
};

// True when the stored name's extension (from its last dot, with no folder end after it),
// with A-Z lowered, is ".jaz".
bool IsImageMember(const std::string& storedName);

// True when an element of the stored name (between separators, either slash) is exactly "..".
bool HasParentElement(const std::string& storedName);

// The output file's name under the output folder: the stored name in native form, with
// ".jpg" added for an image member.
std::string MemberOutputName(const TMemberInfo& member);
