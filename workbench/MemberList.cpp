/*
 * Keeps the rows in archive order and shows them through lists of indices, so sorting and
 * filtering move no row. Refilter walks order_, drops rows outside the chosen folder or refused by
 * the filter, and writes shown_ and placeOf_ together. Assign, SortBy, SetFilter and SetFolder end
 * in Refilter, so a place taken before one of these calls may name another row after it.
 */
#include "workbench/MemberList.h"

#include <algorithm>
#include <numeric>

#include "platform/FileSystem.h"
#include "platform/Text.h"

TMemberRow MakeRow(const TMemberInfo& member) {
    TMemberRow row;
    row.info = member;
    row.name = DisplayName(member.name);
    if (!member.image) {
        row.unpacked = member.length;
    } else if (member.statedSize > 4 && member.statedSize <= 0x7FFFFFFF) {  // an unpack reads it as signed 32-bit
        // A stated 1004 gives 1000; a picture outside the range keeps -1, meaning unknown.
        row.unpacked = member.statedSize - 4;
    }
    return row;
}

void TMemberList::Assign(std::vector<TMemberRow> rows) {
    rows_ = std::move(rows);
    order_.resize(rows_.size());
    std::iota(order_.begin(), order_.end(), size_t{0});
    sorted_ = false;
    descending_ = false;
    filter_.reset();
    // Node numbers belong to one tree, so folder_ returns to the root along with the rebuild.
    folders_.Build(rows_);
    folder_ = 0;
    Refilter();
}

long TMemberList::PlaceOf(size_t index) const { return index < placeOf_.size() ? placeOf_[index] : -1; }

void TMemberList::SortBy(TColumn column) {
    // Must run before column_ is replaced, as it compares with the former column. The first sort,
    // or another column, starts ascending.
    descending_ = sorted_ && column_ == column ? !descending_ : false;
    sorted_ = true;
    column_ = column;
    // -1, 0 or 1 by the column alone; ties fall back to archive order, in either direction.
    auto compare = [this](const TMemberRow& a, const TMemberRow& b) -> int {
        switch (column_) {
            case TColumn::kName: {
                // As the file system compares names: letter case aside, character by character.
                const int c = CompareNamesIgnoringCase(a.name, b.name);
                return c < 0 ? -1 : c > 0 ? 1 : 0;
            }
            case TColumn::kKind: return int(b.info.image) - int(a.info.image);  // pictures first
            case TColumn::kStored: return a.info.length < b.info.length ? -1 : a.info.length > b.info.length;
            // An unknown size, -1, sorts below the known ones.
            case TColumn::kUnpacked: return a.unpacked < b.unpacked ? -1 : a.unpacked > b.unpacked;
        }
        return 0;
    };
    std::sort(order_.begin(), order_.end(), [&](size_t a, size_t b) {
        const int c = compare(rows_[a], rows_[b]);
        if (c != 0) return descending_ ? c > 0 : c < 0;
        // std::sort does not keep equal rows in place, so the index decides: rows 2 and 5 with
        // equal values stay 2, 5 even when descending.
        return a < b;
    });
    Refilter();
}

void TMemberList::SetFilter(const std::string& text) {
    // Made before anything changes: a pattern that cannot be read leaves the filter as it was.
    filter_ = text.empty() ? nullptr : std::make_shared<const TNameFilter>(text);
    Refilter();
}

void TMemberList::SetFolder(size_t node) {
    // A node past the end of the tree falls back to the root.
    folder_ = node < folders_.Count() ? node : 0;
    Refilter();
}

void TMemberList::Refilter() {
    shown_.clear();
    // Rows skipped below keep this -1, which PlaceOf returns for a hidden row.
    placeOf_.assign(rows_.size(), -1);
    for (size_t index : order_) {
        if (folder_ != 0 && !folders_.Holds(folder_, index)) continue;
        if (filter_ && !filter_->Matches(rows_[index].info.name)) continue;
        placeOf_[index] = static_cast<long>(shown_.size());
        shown_.push_back(index);
    }
}

namespace {
void AddTo(TTotals& totals, const TMemberRow& row) {
    ++totals.members;
    totals.stored += row.info.length;
    // An unknown -1 would wrap to a huge unsigned number and spoil the sum.
    if (row.unpacked >= 0) totals.unpacked += static_cast<uint64_t>(row.unpacked);
}
}  // namespace

TTotals TMemberList::AllTotals() const {
    TTotals totals;
    for (const TMemberRow& row : rows_) AddTo(totals, row);
    return totals;
}

TTotals TMemberList::ShownTotals() const {
    TTotals totals;
    for (size_t index : shown_) AddTo(totals, rows_[index]);
    return totals;
}

TTotals TMemberList::TotalsAt(const std::vector<size_t>& places) const {
    TTotals totals;
    for (size_t place : places) {
        // Places past the end of the shown list are passed over.
        if (place < shown_.size()) AddTo(totals, rows_[shown_[place]]);
    }
    return totals;
}
