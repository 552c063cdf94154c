// libFuzzer target: the shop figures (insights/Figures.h) over a result table of arbitrary cells.
//
// The input is the table: rows separated by LF, cells by TAB (at most 15 per row, the rest dropped), GBK as it
// comes. Besides "no crash, no sanitizer report" it checks that every row is counted exactly once in each figure
// (placed or without a time; priced or not; ranked or without a deals figure), that the price bands touch, start at
// multiples of their step and hold every priced item, that the median lies between the lowest and highest price,
// that the ranking runs from most to fewest deals, and that a cell is read as the same number wherever it is read.
// The whole input is also a run's kept trend point (insights/Trends.h): it is either read as a sound point or
// worked out again from the table, and a point worked out and kept reads back as the same point.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "core/insights/CellValues.h"
#include "core/insights/Figures.h"
#include "core/insights/Trends.h"

namespace {

using namespace vantrel;
using namespace vantrel::insights;

ResultTable TableOf(std::string_view input) {
    ResultTable table;
    while (!input.empty()) {
        const std::size_t end = std::min(input.find('\n'), input.size());
        std::string_view line = input.substr(0, end);
        input.remove_prefix(std::min(end + 1, input.size()));
        const int row = table.AppendRow("");
        for (int column = 0; column < kColumnCount; ++column) {
            const std::size_t tab = std::min(line.find('\t'), line.size());
            table.SetCell(row, column, std::string(line.substr(0, tab)));
            if (tab == line.size()) {
                break;
            }
            line.remove_prefix(tab + 1);
        }
    }
    return table;
}

void CheckHeatmap(const ResultTable& table, const Heatmap& map) {
    CHECK(map.Placed() + map.withoutTime == table.RowCount());
    for (int d = 0; d < kWeekdays; ++d) {
        for (int h = 0; h < kHours; ++h) {
            const auto& rows = map.rows[static_cast<std::size_t>(d)][static_cast<std::size_t>(h)];
            CHECK(static_cast<int>(rows.size()) ==
                  map.counts[static_cast<std::size_t>(d)][static_cast<std::size_t>(h)]);
            for (const int row : rows) {
                const auto at = WeekHourOf(table.Cell(row, map.column));
                CHECK(at && at->weekday == d && at->hour == h);
            }
        }
    }
}

void CheckPrices(const ResultTable& table, const PricePicture& p) {
    CHECK(p.priced + p.unpriced == table.RowCount());
    CHECK(p.bands.size() <= static_cast<std::size_t>(kMaxPriceBands));
    CHECK(p.bands.empty() == (p.priced == 0));
    int banded = 0;
    for (std::size_t i = 0; i < p.bands.size(); ++i) {
        const PriceBand& band = p.bands[i];
        CHECK(band.low % p.step == 0 && band.high == band.low + p.step);
        CHECK(i == 0 || band.low == p.bands[i - 1].high);
        banded += band.count;
    }
    CHECK(banded == p.priced);
    if (p.priced > 0) {
        CHECK(*p.lowest <= *p.median && *p.median <= *p.highest);
        CHECK(static_cast<double>(p.bands.front().low) <= *p.lowest);
        CHECK(*p.highest < static_cast<double>(p.bands.back().high));
    }
    for (const int row : p.belowLowest) {
        const auto sale = PriceValue(table.Cell(row, kSalePrice));
        const auto lowest = PriceValue(table.Cell(row, kLowestPrice));
        CHECK(sale && lowest && *sale < *lowest);
    }
}

void CheckSales(const ResultTable& table, const SalesConcentration& s) {
    const auto ranked = static_cast<int>(s.ranking.size());
    CHECK(ranked + s.withoutFigure == table.RowCount());
    CHECK(s.topCount == (ranked + 9) / 10);
    int zero = 0;
    for (int i = 0; i < ranked; ++i) {
        const RankedItem& item = s.ranking[static_cast<std::size_t>(i)];
        CHECK(CountValue(table.Cell(item.row, kDeals30d)) == item.deals);
        CHECK(i == 0 || s.ranking[static_cast<std::size_t>(i - 1)].deals >= item.deals);
        zero += item.deals == 0 ? 1 : 0;
    }
    CHECK(zero == s.withoutDeal);
    CHECK(s.topDeals <= s.totalDeals);
    CHECK(s.topShare.has_value() == (s.totalDeals > 0));
}

}  // namespace

bool SamePoint(const TrendPoint& a, const TrendPoint& b) {
    return a.runId == b.runId && a.startedAt == b.startedAt && a.items == b.items &&
           a.medianSalePrice == b.medianSalePrice && a.totalDeals == b.totalDeals && a.newItems == b.newItems &&
           a.removedItems == b.removedItems;
}

void CheckKeptPoint(const ResultTable& table, std::string_view input) {
    const std::vector<TrendRun> runs = {{1, 100, 7}};
    bool loaded = false;
    const auto load = [&](const std::vector<std::int64_t>& ids,
                          const std::function<void(std::int64_t, const ResultTable&)>& visit) {
        loaded = true;
        CHECK(ids.size() == 1 && ids[0] == 1);
        visit(1, table);
    };
    std::vector<KeptPoint> keep;
    const auto points = StoredTrends(runs, {{1, 7, std::string(input)}}, load, keep);
    CHECK(points.size() == 1 && points[0].runId == 1 && points[0].startedAt == 100);
    if (!loaded) {
        CHECK(points[0].items >= 0 && points[0].totalDeals >= 0 && !points[0].newItems && keep.empty());
        return;
    }
    CHECK(keep.size() == 1 && SamePoint(points[0], Trends({{1, 100, table}})[0]));
    loaded = false;
    std::vector<KeptPoint> again;
    const auto read = StoredTrends(runs, keep, load, again);
    CHECK(!loaded && again.empty() && read.size() == 1 && SamePoint(read[0], points[0]));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ResultTable table = TableOf(std::string_view(reinterpret_cast<const char*>(data), size));
    const ShopFigures figures = ComputeFigures(table);
    CHECK(figures.items == table.RowCount());
    CheckHeatmap(table, figures.delist);
    CheckHeatmap(table, figures.listed);
    CheckPrices(table, figures.prices);
    CheckSales(table, figures.sales);
    CheckKeptPoint(table, std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
