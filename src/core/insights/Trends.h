// How a shop moves over its stored runs: one point per run. The runs come in as plain tables (whoever stores them
// loads them), so the figures stay those of the tables themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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

// The same points from runs given one at a time (in any order): only each run's figures and item ids are kept,
// so a year of runs never has to be in memory at once.
class TrendsBuilder {
public:
    void Add(std::int64_t id, std::int64_t startedAt, const ResultTable& table);
    std::vector<TrendPoint> Points() const;

private:
    struct Run {
        TrendPoint point;
        std::vector<std::string> ids;  // sorted, each once
    };
    std::vector<Run> runs_;
};

// A stored run as the trends see it: rowsVersion changes whenever its rows change.
struct TrendRun {
    std::int64_t id = 0;
    std::int64_t startedAt = 0;
    std::int64_t rowsVersion = 0;
};

// A run's point as an earlier reading kept it (data as StoredTrends writes it).
struct KeptPoint {
    std::int64_t id = 0;
    std::int64_t rowsVersion = 0;
    std::string data;
};

// The same points as Trends over the stored runs, without reading the runs whose point was kept for the same rows
// version and the same run before it (with its rows version). `load(ids, visit)` gives the tables of the runs
// asked for (ids ascending; only the sale price, lowest price, 30-day deals and id columns are read); `keep`
// receives the points worked out anew, to be kept for the next reading. Kept data that does not read back is
// worked out again.
std::vector<TrendPoint> StoredTrends(
    const std::vector<TrendRun>& runs, const std::vector<KeptPoint>& kept,
    const std::function<void(const std::vector<std::int64_t>&,
                             const std::function<void(std::int64_t, const ResultTable&)>&)>& load,
    std::vector<KeptPoint>& keep);

}  // namespace vantrel::insights
