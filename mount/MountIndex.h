// The tree a mounted archive shows: every member that an unpack would write, under the path
// it would write it to, with the folders of those paths. Built by one walk over the archive;
// nothing of the members' data is read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class TStream;

// One member shown as a file.
struct TMountFile {
    std::string storedName;   // bytes as stored, for messages
    int64_t dataStart = 0;    // where its data begins in the archive
    uint32_t length = 0;      // bytes of member data
    bool whole = true;        // all its bytes lie inside the archive
    bool picture = false;     // an image member, shown as its inflated picture
    int32_t statedSize = 0;   // a picture's stated size, lead-in included (0 when it has none)
    int64_t size = 0;         // the file's size: the length, or the picture's bytes
};

// A folder or a file of the tree. Node 0 is the root folder.
struct TMountNode {
    std::string name;               // its name in its folder (the root's is empty)
    bool folder = false;
    int32_t file = -1;              // index into Files() for a file
    uint32_t folders = 0;           // a folder's folders
    std::vector<uint32_t> children;  // a folder's entries, in the order they were made
};

class TMountIndex {
public:
    // Says why a member is left out of the tree, or what the walk could not read.
    using TWarn = std::function<void(const std::string& line)>;

    // Walks archive (from its start) and builds the tree. A member whose name cannot be a file
    // (one the unpack refuses), or whose path needs a folder where an earlier member is a file
    // (or the other way round), is left out with a warning; of two members with one path the
    // later wins. A walk that fails part way (the archive ends inside an entry header) keeps
    // what it found and warns. Raises ENotPaqArchive for a file in which no entry header is
    // found at all.
    void Build(TStream& archive, const TWarn& warn);

    const std::vector<TMountNode>& Nodes() const { return nodes_; }
    const std::vector<TMountFile>& Files() const { return files_; }

    // The node at path ("/" the root, "/a/b.txt" below it); -1 when nothing is there.
    int64_t Find(const std::string& path) const;
    // The node called name in folder node `folder`; -1 when there is none (or folder is a file).
    int64_t Child(uint32_t folder, const std::string& name) const;

    // The size a picture of that stated size is shown with: the bytes after the lead-in, 0
    // when it states no more than the lead-in (such a picture cannot be read).
    static int64_t PictureSize(int32_t statedSize);

    // The path an unpack writes a stored name to, as its elements (empty and "." elements
    // dropped, as the file system drops them); empty with *why set when the unpack refuses it.
    static std::vector<std::string> MemberPath(const std::string& storedName, bool image, std::string* why);

private:
    uint32_t Folder(uint32_t parent, const std::string& name, const std::string& path, bool& clash);

    std::vector<TMountNode> nodes_;
    std::vector<TMountFile> files_;
    std::unordered_map<std::string, uint32_t> paths_;  // "/a/b" to its node
    std::unordered_map<uint32_t, std::string> folderPaths_;  // a folder's node to its "/a/b"
};
