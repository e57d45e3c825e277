// The rules for stored names: which members are images, which names reach outside the
// output folder, and the file a member is written to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The stored name of the member whose picture file is named fileName (stored form): the
// name without its ".jpg", when that is an image member's name. False for any other name.
bool PictureMemberName(const std::string& fileName, std::string& member);

// The folder part of a stored name: up to, not including, its last folder end (a backslash, on
// Windows a colon too) or forward slash. A forward slash separates folders in the output path
// too, so its folders are made like the others.
std::string MemberFolder(const std::string& name);

// The folders of a member folder, outermost first: each leading part that ends before a
// backslash or a forward slash, and the member folder itself.
std::vector<std::string> MemberFolderLevels(const std::string& folder);

// Why a stored name names no file that could be written ("" when it names one): it is empty,
// or it ends in a folder end, or in "." (the folder itself). Both an unpack and a pack refuse
// such a member, before any of its folders is made.
std::string NoFileFault(const std::string& name);
