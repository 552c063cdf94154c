#include "core/insights/Trends.h"

#include <algorithm>
#include <set>
#include <string>

#include "core/insights/Figures.h"

namespace vantrel::insights {

namespace {

std::set<std::string> ItemIds(const ResultTable& table) {
    std::set<std::string> ids;
    for (int r = 0; r < table.RowCount(); ++r) {
        if (const std::string& id = table.Cell(r, kItemId); !id.empty()) {
            ids.insert(id);
        }
    }
    return ids;
}

int CountMissing(const std::set<std::string>& from, const std::set<std::string>& in) {
    return static_cast<int>(
        std::count_if(from.begin(), from.end(), [&in](const std::string& id) { return !in.contains(id); }));
}

}  // namespace

std::vector<TrendPoint> Trends(const std::vector<RunTable>& runs) {
    std::vector<const RunTable*> order;
    order.reserve(runs.size());
    for (const RunTable& run : runs) {
        order.push_back(&run);
    }
    std::sort(order.begin(), order.end(), [](const RunTable* a, const RunTable* b) {
        return a->startedAt != b->startedAt ? a->startedAt < b->startedAt : a->id < b->id;
    });
    std::vector<TrendPoint> points;
    points.reserve(order.size());
    std::set<std::string> previous;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const RunTable& run = *order[i];
        TrendPoint point;
        point.runId = run.id;
        point.startedAt = run.startedAt;
        point.items = run.table.RowCount();
        point.medianSalePrice = PriceFigures(run.table).median;
        point.totalDeals = SalesFigures(run.table).totalDeals;
        std::set<std::string> ids = ItemIds(run.table);
        if (i > 0) {
            point.newItems = CountMissing(ids, previous);
            point.removedItems = CountMissing(previous, ids);
        }
        previous = std::move(ids);
        points.push_back(point);
    }
    return points;
}

}  // namespace vantrel::insights
