/*
 * Compares two result tables by item id: items only in the later table, items only in the earlier
 * one, and per-field changes for items in both. Each table is indexed once by the first row of
 * each id. ForEachFirstRow then walks rows in table order, skipping repeated ids, for each of
 * CompareRuns' three passes. FieldChange decides whether one cell changed: by number when
 * CellNumber reads both cells, by text otherwise.
 */
#include "core/history/RunCompare.h"

#include <array>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/history/HistoryStore.h"

namespace vantrel::history {
namespace {

struct FieldColumn {
    ChangedField field;
    int column;
};
// Walked in this order for each item, so an item's changes come out title, sale price, favourites,
// deals, reviews.
constexpr std::array<FieldColumn, 5> kFields = {{{ChangedField::Title, kTitle},
                                                 {ChangedField::SalePrice, kSalePrice},
                                                 {ChangedField::Favourites, kFavourites},
                                                 {ChangedField::Deals30d, kDeals30d},
                                                 {ChangedField::Reviews, kReviews}}};

// Row index by item id: the first row of each id, rows without one left out.
std::unordered_map<std::string_view, int> IndexById(const ResultTable& table) {
    // The keys view the table's own cell strings, so the index is only valid while the table is
    // alive and unchanged.
    std::unordered_map<std::string_view, int> index;
    index.reserve(static_cast<std::size_t>(table.RowCount()));
    for (int r = 0; r < table.RowCount(); ++r) {
        const std::string& id = table.Cell(r, kItemId);
        if (!id.empty()) {
            // emplace leaves an existing entry as it is, so a repeated id keeps its first row.
            index.emplace(id, r);
        }
    }
    return index;
}

// The rows that first carry their id, in table order.
template <typename Visit>
void ForEachFirstRow(const ResultTable& table, const std::unordered_map<std::string_view, int>& index, Visit visit) {
    for (int r = 0; r < table.RowCount(); ++r) {
        const std::string& id = table.Cell(r, kItemId);
        // A repeated id maps to an earlier row, so only its first row passes this test.
        if (!id.empty() && index.at(id) == r) {
            visit(r, id);
        }
    }
}

// Integers below 2^53 have an exact double (2^53 itself may be 2^53 + 1 rounded); counts from there on are
// compared as their text.
constexpr double kExactCount = 9007199254740992.0;

// Sale prices always compare as numbers. Other fields compare as numbers only below 2^53 in size;
// a count of 2^53 + 1 falls back to text.
bool Exact(ChangedField field, double value) {
    return field == ChangedField::SalePrice || std::fabs(value) < kExactCount;
}

// For example, before 80 and after 100 give delta 20 and percent 25; before 0 gives a delta but no
// percent. When either side is no number, or too large, the texts decide and delta and percent
// stay empty.
std::optional<Change> FieldChange(ChangedField field, const std::string& before, const std::string& after) {
    Change change;
    change.kind = ChangeKind::Changed;
    change.field = field;
    if (field != ChangedField::Title) {
        const auto a = CellNumber(before);
        const auto b = CellNumber(after);
        if (a && b && Exact(field, *a) && Exact(field, *b)) {
            if (*a == *b) {
                return std::nullopt;
            }
            change.delta = *b - *a;
            if (*a != 0) {
                change.percent = (*b - *a) / *a * 100.0;
            }
        } else if (before == after) {
            return std::nullopt;
        }
    } else if (before == after) {
        return std::nullopt;
    }
    change.before = before;
    change.after = after;
    return change;
}

}  // namespace

std::string_view ChangeKindName(ChangeKind kind) {
    switch (kind) {
        case ChangeKind::Added:
            return "new";
        case ChangeKind::Removed:
            return "removed";
        case ChangeKind::Changed:
            break;
    }
    return "changed";
}

std::string_view FieldName(ChangedField field) {
    switch (field) {
        case ChangedField::Title:
            return "title";
        case ChangedField::SalePrice:
            return "sale_price";
        case ChangedField::Deals30d:
            return "deals_30d";
        case ChangedField::Favourites:
            return "favourites";
        case ChangedField::Reviews:
            break;
    }
    return "reviews";
}

// A changed item compares its first row in each table even when those rows differ, e.g. row 5
// before and row 2 after.
std::vector<Change> CompareRuns(const ResultTable& before, const ResultTable& after) {
    const auto beforeIndex = IndexById(before);
    const auto afterIndex = IndexById(after);
    std::vector<Change> changes;
    ForEachFirstRow(after, afterIndex, [&](int r, const std::string& id) {
        if (!beforeIndex.contains(id)) {
            changes.push_back({ChangeKind::Added, id, ChangedField::Title, {}, after.Cell(r, kTitle), {}, {}});
        }
    });
    ForEachFirstRow(before, beforeIndex, [&](int r, const std::string& id) {
        if (!afterIndex.contains(id)) {
            changes.push_back({ChangeKind::Removed, id, ChangedField::Title, before.Cell(r, kTitle), {}, {}, {}});
        }
    });
    ForEachFirstRow(after, afterIndex, [&](int r, const std::string& id) {
        const auto found = beforeIndex.find(id);
        if (found == beforeIndex.end()) {
            return;
        }
        for (const FieldColumn& f : kFields) {
            if (auto change = FieldChange(f.field, before.Cell(found->second, f.column), after.Cell(r, f.column))) {
                change->itemId = id;
                changes.push_back(std::move(*change));
            }
        }
    });
    return changes;
}

}  // namespace vantrel::history
