// How a shop moves over its stored runs: one point per run. The runs come in as plain tables (whoever stores them
// loads them), so the figures stay those of the tables themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/analysis/ResultTable.h"

namespace vantrel::insights {

struct RunTable {
    std::int64_t id = 0;
    std::int64_t startedAt = 0;  // seconds since 1970-01-01 UTC
    ResultTable table;
};

struct TrendPoint {
    std::int64_t runId = 0;
    std::int64_t startedAt = 0;
    int items = 0;                          // rows of the run
    std::optional<double> medianSalePrice;  // none when no row has a sale price
    std::int64_t totalDeals = 0;            // the sum of the 30-day deals that are numbers
    // Item ids (淘ID) in this run and not in the one before, and the other way round; none for the first run.
    // Rows without an id take no part; an id listed twice counts once.
    std::optional<int> newItems;
    std::optional<int> removedItems;
};

// One point per run, oldest first (by start time, then by run id; the order of runs does not matter).
std::vector<TrendPoint> Trends(const std::vector<RunTable>& runs);

}  // namespace vantrel::insights
