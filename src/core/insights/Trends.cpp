#include "core/insights/Trends.h"

#include <algorithm>

#include <string>

#include <limits>

#include "core/insights/CellValues.h"
#include "core/insights/Figures.h"

namespace vantrel::insights {

namespace {

// The run's item ids, sorted, each once.
std::vector<std::string> ItemIds(const ResultTable& table) {
    std::vector<std::string> ids;
    ids.reserve(static_cast<std::size_t>(table.RowCount()));
    for (int r = 0; r < table.RowCount(); ++r) {
        if (const std::string& id = table.Cell(r, kItemId); !id.empty()) {
            ids.push_back(id);
        }
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// The median sale price (as PriceFigures gives it) and the total of the 30-day deals (as SalesFigures gives it),
// without the rest of those figures: a trend reads them for every stored run.
std::optional<double> MedianSalePrice(const ResultTable& table) {
    std::vector<double> prices;
    prices.reserve(static_cast<std::size_t>(table.RowCount()));
    for (int r = 0; r < table.RowCount(); ++r) {
        if (const auto sale = PriceValue(table.Cell(r, kSalePrice))) {
            prices.push_back(*sale);
        }
    }
    return prices.empty() ? std::nullopt : Median(std::move(prices));
}

std::int64_t TotalDeals(const ResultTable& table) {
    constexpr std::int64_t kTop = std::numeric_limits<std::int64_t>::max();
    std::int64_t total = 0;
    for (int r = 0; r < table.RowCount(); ++r) {
        if (const auto deals = CountValue(table.Cell(r, kDeals30d))) {
            total = *deals > kTop - total ? kTop : total + *deals;
        }
    }
    return total;
}

// How many of the sorted ids `from` are not in the sorted ids `in`.
int CountMissing(const std::vector<std::string>& from, const std::vector<std::string>& in) {
    std::size_t missing = 0;
    auto it = in.begin();
    for (const std::string& id : from) {
        it = std::lower_bound(it, in.end(), id);
        missing += it == in.end() || *it != id ? 1 : 0;
    }
    return static_cast<int>(missing);
}

}  // namespace

void TrendsBuilder::Add(std::int64_t id, std::int64_t startedAt, const ResultTable& table) {
    Run run;
    run.point.runId = id;
    run.point.startedAt = startedAt;
    run.point.items = table.RowCount();
    run.point.medianSalePrice = MedianSalePrice(table);
    run.point.totalDeals = TotalDeals(table);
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
