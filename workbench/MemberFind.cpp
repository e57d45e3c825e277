/*
 * Decides which member names a filter lets through, and turns the flat list of stored names into a
 * folder tree. A filter becomes either a pattern or a folded word in its constructor, and Matches
 * follows that choice. Build collects folders in the order the rows bring them, numbers them depth
 * first, then sums the members from the last node back to the first. The word search, Build and
 * Find share one folding, so they agree on which spellings are the same.
 */
#include "workbench/MemberFind.h"

#include <algorithm>
#include <map>

#include "paq/Wildcard.h"
#include "platform/Text.h"
#include "workbench/MemberList.h"

namespace {

bool IsSlash(char32_t c) { return c == U'\\' || c == U'/'; }

// Characters folded for a comparison that ignores case, every slash made a backslash.
std::u32string Folded(std::u32string text) {
    for (char32_t& c : text) c = IsSlash(c) ? U'\\' : FoldCase(c);
    return text;
}

// The parts of a name between its slashes (either one), empty ones left out.
std::vector<std::string> Parts(const std::string& name) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Goes one step past the last character, so that the end of the name closes a part just as a
    // slash does: "a//b" gives "a" and "b".
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '\\' || name[i] == '/') {
            if (i > start) parts.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

std::string Quoted(const std::string& text) { return "\xE2\x80\x9C" + text + "\xE2\x80\x9D"; }

}  // namespace

bool IsNamePattern(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

TNameFilter::TNameFilter(const std::string& text) : text_(text) {
    if (IsNamePattern(text)) {
        pattern_ = std::make_shared<const TWildcard>(text);
    } else {
        word_ = Folded(ArgumentText(text));
    }
}

TNameFilter::~TNameFilter() = default;

bool TNameFilter::Matches(const std::string& storedName) const {
    if (pattern_) return pattern_->Matches(storedName);
    if (word_.empty()) return true;
    // The word was folded once in the constructor; the stored name has to go through the same
    // folding here, or equal letters in different case would not meet.
    return Folded(StoredNameText(storedName)).find(word_) != std::u32string::npos;
}

std::string NoMatchText(const TNameFilter& filter, const std::string& folder) {
    const std::string how = filter.IsPattern() ? "matches " : "contains ";
    if (folder.empty()) return "No member's name " + how + Quoted(filter.Text()) + ".";
    return "No member in " + folder + " has a name that " + how + Quoted(filter.Text()) + ".";
}

// ---- the folder tree ----------------------------------------------------------------------

void TFolderTree::Build(const std::vector<TMemberRow>& rows) {
    // The folders as they are met, each with its own members and its sub-folders by their
    // folded names; then laid out in the tree's order.
    struct TMet {
        std::string name;
        std::map<std::u32string, size_t> children;
        size_t own = 0;
    };
    // Entry 0 is the root, present even when there are no rows.
    std::vector<TMet> met(1);
    std::vector<size_t> rowMet(rows.size(), 0);
    for (size_t row = 0; row < rows.size(); ++row) {
        std::vector<std::string> parts = Parts(rows[row].name);
        if (!parts.empty()) parts.pop_back();  // the member's own name
        size_t at = 0;
        for (const std::string& part : parts) {
            const std::u32string key = Folded(ArgumentText(part));
            // The first spelling met names the folder: after "Maps\a", a row "MAPS\b" joins the
            // same entry, still shown as "Maps".
            const auto found = met[at].children.find(key);
            if (found != met[at].children.end()) {
                at = found->second;
            } else {
                met.push_back(TMet{part, {}, 0});
                // The push_back above may move the entries, so met[at] is looked up again instead
                // of being held as a reference.
                met[at].children.emplace(key, met.size() - 1);
                at = met.size() - 1;
            }
        }
        rowMet[row] = at;
        ++met[at].own;
    }

    nodes_.assign(met.size(), TFolderNode{});
    std::vector<size_t> placed(met.size(), 0);  // met -> node
    size_t next = 0;
    // Depth first, each folder's sub-folders by name, letter case aside.
    struct TStep {
        size_t met, parent, depth;
    };
    std::vector<TStep> stack{{0, 0, 0}};
    std::vector<size_t> order;
    while (!stack.empty()) {
        const TStep step = stack.back();
        stack.pop_back();
        // Numbers are given as folders leave the stack, so a parent comes before its children and
        // a subtree fills one unbroken run. Holds relies on that run.
        const size_t node = next++;
        placed[step.met] = node;
        order.push_back(step.met);
        TFolderNode& n = nodes_[node];
        n.name = met[step.met].name;
        n.parent = step.parent;
        n.depth = step.depth;
        n.members = met[step.met].own;
        if (node != 0) {
            // The parent left the stack earlier, so its path is already complete.
            const TFolderNode& up = nodes_[step.parent];
            n.path = up.path.empty() ? n.name : up.path + "\\" + n.name;
            nodes_[step.parent].children.push_back(node);
        }
        std::vector<size_t> subs;
        for (const auto& child : met[step.met].children) subs.push_back(child.second);
        std::sort(subs.begin(), subs.end(), [&](size_t a, size_t b) {
            const int c = CompareNamesIgnoringCase(met[a].name, met[b].name);
            // Names that differ only in case are ordered by their bytes, which keeps the order
            // definite.
            return c != 0 ? c < 0 : met[a].name < met[b].name;
        });
        // Pushed in reverse, so that the first sub-folder by name is popped next.
        for (auto it = subs.rbegin(); it != subs.rend(); ++it) stack.push_back({*it, node, step.depth + 1});
    }
    // Each folder's end and its count of members, the deepest first.
    for (size_t node = nodes_.size(); node-- > 0;) {
        TFolderNode& n = nodes_[node];
        // Children have higher numbers than their parent, so their ends and sums are final here.
        // With the root 0, "a" 1, "a\b" 2 and "c" 3, the ends are 4, 3, 3 and 4.
        n.end = n.children.empty() ? node + 1 : nodes_[n.children.back()].end;
        for (size_t child : n.children) n.members += nodes_[child].members;
    }
    rowFolder_.resize(rows.size());
    for (size_t row = 0; row < rows.size(); ++row) rowFolder_[row] = placed[rowMet[row]];
}

long TFolderTree::Find(const std::string& path) const {
    // Before the first Build there is not even a root. After it, a path without parts, such as "",
    // finds node 0.
    if (nodes_.empty()) return -1;
    size_t at = 0;
    for (const std::string& part : Parts(path)) {
        const std::u32string key = Folded(ArgumentText(part));
        const auto& children = nodes_[at].children;
        const auto found = std::find_if(children.begin(), children.end(),
                                        [&](size_t child) { return Folded(ArgumentText(nodes_[child].name)) == key; });
        if (found == children.end()) return -1;
        at = *found;
    }
    return static_cast<long>(at);
}
