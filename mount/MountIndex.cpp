/*
 * Turns an archive's run of entries into a tree of folders and files. Build takes each entry from
 * the walk, has MemberPath split its output name into elements, makes missing folders through
 * Folder, then adds the file or replaces the one already at that path. Nodes refer to each other
 * and to files_ by index, so the vectors can grow without breaking a link.
 */
#include "mount/MountIndex.h"

#include <climits>

#include "extract/Extraction.h"
#include "paq/EntryWalk.h"
#include "paq/MemberNames.h"
#include "paq/PaqReader.h"
#include "platform/FileSystem.h"

int64_t TMountIndex::PictureSize(int32_t statedSize) {
    return statedSize > kLeadInSize ? int64_t(statedSize) - kLeadInSize : 0;
}

std::vector<std::string> TMountIndex::MemberPath(const std::string& storedName, bool image, std::string* why) {
    std::vector<std::string> elements;
    std::string fault;
    if (HasParentElement(storedName)) {
        fault = "its name leads outside the output folder";
    } else if (fault = StoredNameFault(storedName); fault.empty()) {
        fault = NoFileFault(storedName);
    }
    if (fault.empty()) {
        TMemberInfo member;
        member.name = storedName;
        member.image = image;
        const std::string path = MemberOutputName(member);
        size_t start = 0;
        // i runs one past the last character, so the end of the path closes the last element as a
        // slash would: "a//./b.txt" gives "a" and "b.txt".
        for (size_t i = 0; i <= path.size(); ++i) {
            if (i < path.size() && path[i] != '/') continue;
            const std::string element = path.substr(start, i - start);
            start = i + 1;
            if (element.empty() || element == ".") continue;
            elements.push_back(element);
        }
        if (fault.empty() && elements.empty()) fault = "its name ends in a folder, not a file";
    }
    if (!fault.empty()) {
        elements.clear();
        if (why) *why = fault;
    }
    return elements;
}

int64_t TMountIndex::Find(const std::string& path) const {
    const auto it = paths_.find(path);
    return it == paths_.end() ? -1 : int64_t(it->second);
}

int64_t TMountIndex::Child(uint32_t folder, const std::string& name) const {
    // Files are not in this map, so a file's node passed as folder gives -1.
    const auto it = folderPaths_.find(folder);
    if (it == folderPaths_.end()) return -1;
    // The root's own path is "/", so joining it like the others would look up "//name".
    return Find(folder == 0 ? "/" + name : it->second + "/" + name);
}

// Returns the node at path, making the folder under parent when nothing is there. If a file holds
// the path, clash is set and that file's node comes back, which must not be used as a parent.
uint32_t TMountIndex::Folder(uint32_t parent, const std::string& name, const std::string& path, bool& clash) {
    const auto it = paths_.find(path);
    if (it != paths_.end()) {
        clash = !nodes_[it->second].folder;
        return it->second;
    }
    const uint32_t node = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(TMountNode{name, true, -1, 0, {}});
    nodes_[parent].children.push_back(node);
    // FillStat adds this count to 2 for the folder's link count.
    ++nodes_[parent].folders;
    paths_.emplace(path, node);
    folderPaths_.emplace(node, path);
    return node;
}

void TMountIndex::Build(TStream& archive, const TWarn& warn) {
    nodes_.assign(1, TMountNode{std::string(), true, -1, 0, {}});
    files_.clear();
    paths_.clear();
    paths_.emplace("/", 0);
    folderPaths_.clear();
    folderPaths_.emplace(0, "/");

    RefuseOtherFormats(archive);
    TEntryWalk walk(archive);
    TPaqEntry entry;
    const auto leaveOut = [&](const std::string& why) {
        warn("left out member \"" + DisplayName(entry.name) + "\": " + why);
    };
    for (;;) {
        try {
            if (!walk.Next(entry)) break;
        } catch (const Exception& e) {
            // What the walk found before stays; the rest of the archive cannot be reached.
            warn(e.Message());
            break;
        }
        std::string why;
        const std::vector<std::string> elements = MemberPath(entry.name, entry.image, &why);
        if (elements.empty()) {
            leaveOut(why);
            continue;
        }
        uint32_t parent = 0;
        std::string path;
        bool clash = false;
        // A clash needs a file already at path, whose parent folders then exist too, so a member
        // left out here leaves no empty folders behind.
        for (size_t i = 0; i + 1 < elements.size() && !clash; ++i) {
            path += "/" + elements[i];
            parent = Folder(parent, elements[i], path, clash);
        }
        if (clash) {
            // The loop stopped at the clash, so for "a/b/c.txt" with a file at "a/b", path is
            // "/a/b".
            leaveOut("its folder \"" + path.substr(1) + "\" is a file");
            continue;
        }
        path += "/" + elements.back();

        TMountFile file;
        file.storedName = entry.name;
        file.dataStart = entry.dataStart;
        file.length = entry.length;
        file.whole = entry.whole;
        file.picture = entry.image;
        if (entry.image) {
            file.statedSize = entry.hasImageHeader ? static_cast<int32_t>(entry.statedSize) : 0;
            file.size = PictureSize(file.statedSize);
        } else {
            file.size = entry.length;
        }

        const auto it = paths_.find(path);
        if (it != paths_.end()) {
            TMountNode& node = nodes_[it->second];
            if (node.folder) {
                leaveOut("a folder of that name holds other members");
                continue;
            }
            // The node keeps its place in its folder and its file index: members x, y, x leave two
            // files, x still first but with the third member's data.
            files_[size_t(node.file)] = std::move(file);  // the later member wins
            continue;
        }
        const uint32_t node = static_cast<uint32_t>(nodes_.size());
        nodes_.push_back(TMountNode{elements.back(), false, static_cast<int32_t>(files_.size()), 0, {}});
        files_.push_back(std::move(file));
        nodes_[parent].children.push_back(node);
        paths_.emplace(path, node);
    }

    TRunTotals totals;
    totals.unframedBytes = walk.UnframedBytes();
    totals.firstUnframed = walk.FirstUnframed();
    totals.entries = walk.Entries();
    const std::string passedOver = PassedOverWarning(totals, true);
    if (!passedOver.empty()) {
        // With no entries the same text becomes the error, even when a failed walk has already
        // warned.
        if (walk.Entries() == 0) throw ENotPaqArchive(passedOver);
        warn(passedOver);
    }
}
