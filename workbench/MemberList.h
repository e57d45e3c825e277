// The members of the open archive as the workbench shows them: the rows in archive order, the
// order they are shown in (a column's sort, either way), the filter that picks the rows shown,
// and the totals the status bar gives. No window code: the list view asks it for rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "paq/MemberNames.h"
#include "workbench/MemberFind.h"

struct TMemberRow {
    TMemberInfo info;
    std::string name;       // the stored name as shown, UTF-8 (the command line's display rule)
    int64_t unpacked = -1;  // the size it unpacks to; -1 when a picture states none usable
};

// One of the list's columns; the order is the columns' order on screen.
enum class TColumn { kName, kKind, kStored, kUnpacked };
constexpr int kColumnCount = 4;

// The row of a member: its shown name and the size it unpacks to, as the command line's
// --list gives it (a picture's stated size less its 4-byte lead-in; a plain member's length).
TMemberRow MakeRow(const TMemberInfo& member);

struct TTotals {
    uint64_t members = 0;
    uint64_t stored = 0;
    uint64_t unpacked = 0;  // the members whose unpacked size is known
};

class TMemberList {
public:
    // A new archive's rows, in archive order: shown all, in that order, with no filter.
    void Assign(std::vector<TMemberRow> rows);

    size_t Count() const { return rows_.size(); }
    // A row by its index in archive order.
    const TMemberRow& Row(size_t index) const { return rows_[index]; }
    size_t ShownCount() const { return shown_.size(); }
    // The row shown at a place in the list (0 is the top).
    const TMemberRow& Shown(size_t place) const { return rows_[shown_[place]]; }
    // Its index in archive order.
    size_t ShownIndex(size_t place) const { return shown_[place]; }
    // The place where a row (by archive index) is shown; -1 when the filter hides it.
    long PlaceOf(size_t index) const;

    // Sorts by column: a second sort by the same column reverses the order. Rows that compare
    // equal stay in archive order either way.
    void SortBy(TColumn column);
    bool Sorted() const { return sorted_; }
    TColumn SortColumn() const { return column_; }
    bool Descending() const { return descending_; }

    // Shows the rows whose stored name the filter's text matches (TNameFilter: a plain word
    // anywhere in the name, a pattern with the rules of ravmoor-unpack -i); an empty text
    // shows every row. text is UTF-8, as typed. Raises EBadPattern for a pattern that cannot
    // be read (the filter stays as it was).
    void SetFilter(const std::string& text);
    // The filter shown; none when every name passes.
    const TNameFilter* Filter() const { return filter_.get(); }

    // The folders of the rows' names, made anew for each archive.
    const TFolderTree& Folders() const { return folders_; }
    // Shows only the rows in a folder of the tree and the folders under it (0, the root: all
    // of them). A new archive starts at the root.
    void SetFolder(size_t node);
    size_t Folder() const { return folder_; }

    TTotals AllTotals() const;
    TTotals ShownTotals() const;
    // The totals of rows at the given places.
    TTotals TotalsAt(const std::vector<size_t>& places) const;

private:
    void Refilter();

    std::vector<TMemberRow> rows_;
    std::vector<size_t> order_;      // every row's index, in the sort order
    std::vector<size_t> shown_;      // the indices the filter lets through, in the sort order
    std::vector<long> placeOf_;      // index -> place in shown_, or -1
    std::shared_ptr<const TNameFilter> filter_;  // none: every row
    TFolderTree folders_;
    size_t folder_ = 0;                // the folder shown (a node of folders_)
    bool sorted_ = false;
    TColumn column_ = TColumn::kName;
    bool descending_ = false;
};
