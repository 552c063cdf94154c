// What changed between two runs of a shop: items that came, items that went, and for items in both the sale
// price, the 30-day deals, the favourites, the reviews and the title.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/ResultTable.h"

namespace vantrel::history {

enum class ChangeKind { Added, Removed, Changed };
enum class ChangedField { Title, SalePrice, Favourites, Deals30d, Reviews };  // in column order

// "new", "removed", "changed"; "title", "sale_price", "favourites", "deals_30d", "reviews".
std::string_view ChangeKindName(ChangeKind kind);
std::string_view FieldName(ChangedField field);

struct Change {
    ChangeKind kind = ChangeKind::Changed;
    std::string itemId;
    // Added and Removed: Title, with the item's title in after or before.
    ChangedField field = ChangedField::Title;
    std::string before;  // the cell in the earlier run (GBK); empty for an added item
    std::string after;   // the cell in the later run; empty for a removed item
    // When both cells are numbers: after - before, and that as a percentage of before (unless before is 0).
    std::optional<double> delta;
    std::optional<double> percent;
};

// Items are matched by their id cell; a row without an id is left out, and when an id comes twice in a run its
// first row counts. Order: added items (in the later run's order), removed items (in the earlier run's order),
// then the changes of the items in both (in the later run's order, fields in the order of ChangedField). A number
// cell counts as changed when its number changed ("12.5" and "12.50" are the same) or, when either cell is no
// number, when its text changed; a title when any byte changed.
std::vector<Change> CompareRuns(const ResultTable& before, const ResultTable& after);

}  // namespace vantrel::history
