/*
 * Turns the changes CompareRuns finds between a shop's earlier and later result tables into
 * alerts, keeping only those the shop's rules ask for. KindOf picks an alert kind for each change,
 * or none. EvaluateRules then fills in each alert's title and link from the table that holds the
 * item, looked up by id.
 */
#include "core/watch/Rules.h"

#include <string>
#include <unordered_map>

#include "core/history/RunCompare.h"

namespace vantrel::watch {
namespace {

// The first row of each item id, as CompareRuns matches them.
std::unordered_map<std::string, int> RowsById(const ResultTable& table) {
    // emplace keeps the first row when an id repeats, and rows with an empty id are skipped.
    std::unordered_map<std::string, int> rows;
    for (int r = 0; r < table.RowCount(); ++r) {
        const std::string& id = table.Cell(r, kItemId);
        if (!id.empty()) {
            rows.emplace(id, r);
        }
    }
    return rows;
}

// This holds a reference, so it must not outlive the table. An unknown id gives a static empty
// string, which keeps the returned reference valid.
struct ItemCells {
    const ResultTable& table;
    std::unordered_map<std::string, int> rows;
    const std::string& Cell(const std::string& id, int column) const {
        static const std::string kNone;
        const auto found = rows.find(id);
        return found == rows.end() ? kNone : table.Cell(found->second, column);
    }
};

// Added and Removed depend only on their flags. A Changed entry is judged by its field. Favourites
// and reviews never make an alert, and a threshold of 0 turns its check off. With priceDropPercent
// 10, a change of -12.5 % gives PriceDown and -8 % gives none.
std::optional<AlertKind> KindOf(const AlertRules& rules, const history::Change& change) {
    using history::ChangedField;
    using history::ChangeKind;
    switch (change.kind) {
        case ChangeKind::Added:
            return rules.newItems ? std::optional(AlertKind::NewItem) : std::nullopt;
        case ChangeKind::Removed:
            return rules.removedItems ? std::optional(AlertKind::RemovedItem) : std::nullopt;
        case ChangeKind::Changed:
            break;
    }
    switch (change.field) {
        case ChangedField::Title:
            return rules.titleChanged ? std::optional(AlertKind::TitleChanged) : std::nullopt;
        case ChangedField::SalePrice:
            // A price from or to 0 has no percentage: no alert (a placeholder price, not a repricing).
            if (change.percent && rules.priceDropPercent > 0 && *change.percent <= -rules.priceDropPercent) {
                return AlertKind::PriceDown;
            }
            if (change.percent && rules.priceRisePercent > 0 && *change.percent >= rules.priceRisePercent) {
                return AlertKind::PriceUp;
            }
            return std::nullopt;
        // With dealsUpMin 5 and dealsUpPercent 20, a rise from 10 to 14 (delta 4) gives no alert.
        // A rise from 0 to 6 has no percentage and alerts on its delta alone.
        case ChangedField::Deals30d:
            // From 0 deals there is no percentage: the count alone decides.
            if (rules.dealsUpPercent > 0 && change.delta && *change.delta > 0 && *change.delta >= rules.dealsUpMin &&
                (!change.percent || *change.percent >= rules.dealsUpPercent)) {
                return AlertKind::DealsUp;
            }
            return std::nullopt;
        case ChangedField::Favourites:
        case ChangedField::Reviews:
            break;
    }
    return std::nullopt;
}

}  // namespace

std::vector<Alert> EvaluateRules(const AlertRules& rules, const ResultTable& before, const ResultTable& after,
                                 const std::string& shopKey, std::optional<std::int64_t> run, std::int64_t time) {
    const ItemCells earlier{before, RowsById(before)};
    const ItemCells later{after, RowsById(after)};
    std::vector<Alert> alerts;
    for (history::Change& change : history::CompareRuns(before, after)) {
        const std::optional<AlertKind> kind = KindOf(rules, change);
        if (!kind) {
            continue;
        }
        // A removed item exists only in the earlier table.
        const ItemCells& source = change.kind == history::ChangeKind::Removed ? earlier : later;
        Alert alert;
        alert.shopKey = shopKey;
        alert.run = run;
        alert.kind = *kind;
        // Title and link are read while change.itemId still holds the id; it is moved away two
        // lines below.
        alert.title = source.Cell(change.itemId, kTitle);
        alert.link = source.Cell(change.itemId, kItemUrl);
        alert.itemId = std::move(change.itemId);
        alert.before = std::move(change.before);
        alert.after = std::move(change.after);
        alert.time = time;
        alerts.push_back(std::move(alert));
    }
    return alerts;
}

}  // namespace vantrel::watch
