// Finding members by name: the filter's rule (a plain word anywhere in the name, a pattern as
// the command line reads it), what the status bar says when nothing matches, and the folder
// tree made from the stored names. No window code: the list and the tree view ask these.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class TWildcard;
struct TMemberRow;

// True when the filter's text is a pattern: it holds '*', '?' or '['.
bool IsNamePattern(const std::string& text);

// What the filter box holds, made ready for matching. A pattern matches as ravmoor-unpack -i
// matches (the whole name, a leading folder, or the last element); any other text matches a
// name that holds it anywhere, letter case aside, either slash matching either slash. Text is
// UTF-8 as typed; a character no stored name can hold matches none. Raises EBadPattern for a
// pattern that cannot be read.
class TNameFilter {
public:
    explicit TNameFilter(const std::string& text);
    ~TNameFilter();

    bool Matches(const std::string& storedName) const;
    bool IsPattern() const { return pattern_ != nullptr; }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
    std::shared_ptr<const TWildcard> pattern_;  // none: a plain word
    std::u32string word_;                       // a plain word's characters, folded
};

// What the status bar says when the filter (in the folder shown, "" for every folder) shows no
// member of an archive that has some: "No member's name contains “npc”.", "No member's name
// matches “*.bak”.", "No member in maps\town has a name that contains “npc”."
std::string NoMatchText(const TNameFilter& filter, const std::string& folder);

// One folder of the tree: the stored names' folders at every level, each once whatever the
// letter case or slash it is written with (as the file system makes them).
struct TFolderNode {
    std::string name;       // its own name as shown (UTF-8); the root's is empty
    std::string path;       // the folders down to it, joined by '\' (UTF-8); the root's is empty
    size_t parent = 0;      // the root is its own parent
    size_t depth = 0;       // the root: 0
    size_t members = 0;     // the members in it and in the folders under it
    size_t end = 0;         // the nodes under it are those after it, up to (not including) end
    std::vector<size_t> children;  // by name, letter case aside
};

class TFolderTree {
public:
    // The folders of rows' shown names (their parts before the last '\' or '/'; empty parts
    // are passed over). Node 0 is the root: every member. The nodes come in the tree's order,
    // each folder before those under it.
    void Build(const std::vector<TMemberRow>& rows);

    size_t Count() const { return nodes_.size(); }
    const TFolderNode& Node(size_t node) const { return nodes_[node]; }
    // The folder a row (by archive index) lies in itself.
    size_t FolderOf(size_t row) const { return rowFolder_[row]; }
    // Whether a row lies in the folder or in a folder under it.
    bool Holds(size_t node, size_t row) const {
        const size_t at = rowFolder_[row];
        return at >= node && at < nodes_[node].end;
    }
    // The node of a folder by its path (either slash, letter case aside); -1 when there is none.
    long Find(const std::string& path) const;

private:
    std::vector<TFolderNode> nodes_;
    std::vector<size_t> rowFolder_;
};
