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

void TrendsBuilder::Add(std::int64_t id, std::int64_t startedAt, const ResultTable& table) {
    Run run;
    run.point.runId = id;
    run.point.startedAt = startedAt;
    run.point.items = table.RowCount();
    run.point.medianSalePrice = PriceFigures(table).median;
    run.point.totalDeals = SalesFigures(table).totalDeals;
    run.ids = ItemIds(table);
    runs_.push_back(std::move(run));
}

std::vector<TrendPoint> TrendsBuilder::Points() const {
    std::vector<const Run*> order;
    order.reserve(runs_.size());
    for (const Run& run : runs_) {
        order.push_back(&run);
    }
    std::sort(order.begin(), order.end(), [](const Run* a, const Run* b) {
        return a->point.startedAt != b->point.startedAt ? a->point.startedAt < b->point.startedAt
                                                        : a->point.runId < b->point.runId;
    });
    std::vector<TrendPoint> points;
    points.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        TrendPoint point = order[i]->point;
        if (i > 0) {
            point.newItems = CountMissing(order[i]->ids, order[i - 1]->ids);
            point.removedItems = CountMissing(order[i - 1]->ids, order[i]->ids);
        }
        points.push_back(point);
    }
    return points;
}

std::vector<TrendPoint> Trends(const std::vector<RunTable>& runs) {
    TrendsBuilder builder;
    for (const RunTable& run : runs) {
        builder.Add(run.id, run.startedAt, run.table);
    }
    return builder.Points();
}

}  // namespace vantrel::insights
