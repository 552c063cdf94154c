// The figures of one shop's result table: when its items relist, where its prices lie and which few items carry its
// sales. Pure functions of the table; the desktop window and vantrel-cli show the same numbers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/analysis/ResultTable.h"

namespace vantrel::insights {

inline constexpr int kWeekdays = 7;  // 0 = Monday .. 6 = Sunday
inline constexpr int kHours = 24;

// Items per weekday × hour of one time column, as its cells show the time.
struct Heatmap {
    int column = kDelistAt;
    std::array<std::array<int, kHours>, kWeekdays> counts{};
    // The rows (table order) of every cell, for showing the first items of a cell.
    std::array<std::array<std::vector<int>, kHours>, kWeekdays> rows{};
    // Rows whose cell holds no time ("-", empty or any other text): counted here, never placed in the grid.
    int withoutTime = 0;

    int Placed() const;   // items in the grid
    int Busiest() const;  // the largest count of one cell (0 when the grid is empty)
};

// The heatmap of column (kDelistAt, kListedAt or kPublishedAt).
Heatmap TimeHeatmap(const ResultTable& table, int column);

// Sale-price bands. The band rule: the step is the smallest of 1, 2, 5, 10, 20, 50, 100, ... yuan for which the bands
// from the lowest price rounded down to a multiple of the step up to the highest price number at most kMaxPriceBands;
// each band holds the prices p with low <= p < low + step, so every band starts at a round number, the bands touch,
// and the first holds the lowest price and the last the highest. Bands between them may be empty and are kept, so a
// chart shows the gaps. No priced item gives no band.
inline constexpr int kMaxPriceBands = 8;

struct PriceBand {
    std::int64_t low = 0;   // yuan, inclusive
    std::int64_t high = 0;  // yuan, exclusive (low + step)
    int count = 0;
    double share = 0;  // count / priced items
};

struct PricePicture {
    int priced = 0;         // rows whose sale price (售价) is a number
    int unpriced = 0;       // the others: counted apart
    std::int64_t step = 0;  // yuan; 0 without bands
    std::vector<PriceBand> bands;
    std::optional<double> median;  // of the sale prices; the mean of the two middle ones for an even count
    std::optional<double> lowest;
    std::optional<double> highest;
    // Rows (table order) whose sale price is below their lowest recorded price (历史最低价); a row without both
    // numbers is never among them.
    std::vector<int> belowLowest;
};

PricePicture PriceFigures(const ResultTable& table);

struct RankedItem {
    int row = 0;
    std::int64_t deals = 0;
};

// How the shop's 30-day deals (30天成交) spread over its items.
struct SalesConcentration {
    // Every row with a deals number, most deals first; equal counts keep the table order.
    std::vector<RankedItem> ranking;
    std::int64_t totalDeals = 0;
    // The top 10 % of the ranked items (rounded up, at least one when any item is ranked) and their deals.
    int topCount = 0;
    std::int64_t topDeals = 0;
    // topDeals / totalDeals; none when the shop has no deal at all.
    std::optional<double> topShare;
    int withoutDeal = 0;    // ranked items with 0 deals
    int withoutFigure = 0;  // rows whose deals cell is not a number: neither ranked nor counted as 0
};

SalesConcentration SalesFigures(const ResultTable& table);

// Everything the insights page shows for one table.
struct ShopFigures {
    int items = 0;  // rows of the table
    Heatmap delist;
    Heatmap listed;
    PricePicture prices;
    SalesConcentration sales;
};

ShopFigures ComputeFigures(const ResultTable& table);

// The middle of values (sorted here); none for no value.
std::optional<double> Median(std::vector<double> values);

}  // namespace vantrel::insights
