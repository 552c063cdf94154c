/*
 * Tests the shop figures computed from a ResultTable. TimeHeatmap places each row's time cell into
 * a weekday-by-hour grid of counts and row indices, and counts cells without a readable time
 * apart. ComputeFigures builds the delisting and listing grids, and PriceFigures bands sale prices
 * on a round step with their median, extremes and rows below their lowest price. SalesFigures
 * ranks items by 30-day deals and sums the top tenth, while TableOf and ColumnOf build the inputs
 * with row indices following the order of the given cells.
 */
#include "core/insights/Figures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "core/text/TimeText.h"

namespace vantrel::insights {
namespace {

// A table whose rows hold the given cells (column -> text); the other cells stay empty.
ResultTable TableOf(const std::vector<std::map<int, std::string>>& rows) {
    ResultTable table;
    for (const auto& cells : rows) {
        const int r = table.AppendRow(std::to_string(table.RowCount() + 1));
        for (const auto& [column, text] : cells) {
            table.SetCell(r, column, text);
        }
    }
    return table;
}

// One row per cell with only the given column filled, so row i holds cells[i].
ResultTable ColumnOf(int column, const std::vector<std::string>& cells) {
    std::vector<std::map<int, std::string>> rows;
    for (const std::string& cell : cells) {
        rows.push_back({{column, cell}});
    }
    return TableOf(rows);
}

// The grid as (weekday, hour) -> count, leaving out the empty cells.
std::map<std::pair<int, int>, int> Filled(const Heatmap& map) {
    std::map<std::pair<int, int>, int> filled;
    for (int d = 0; d < kWeekdays; ++d) {
        for (int h = 0; h < kHours; ++h) {
            if (const int n = map.counts[static_cast<std::size_t>(d)][static_cast<std::size_t>(h)]; n > 0) {
                filled[{d, h}] = n;
            }
        }
    }
    return filled;
}

// The presence check is an ASSERT, so a failure returns before *actual is read from an empty
// optional; EXPECT_DOUBLE_EQ then allows for rounding error.
void ExpectNear(std::optional<double> actual, std::optional<double> expected) {
    ASSERT_EQ(actual.has_value(), expected.has_value());
    if (expected) {
        EXPECT_DOUBLE_EQ(*actual, *expected);
    }
}

const std::vector<int>& RowsAt(const Heatmap& map, int weekday, int hour) {
    return map.rows[static_cast<std::size_t>(weekday)][static_cast<std::size_t>(hour)];
}

// 2016-01-03 and 2016-01-10 are Sundays and 2016-01-04 is a Monday, so two instants land at (6,
// 23) and two at (0, 0), and each cell lists its rows in table order.
TEST(TimeHeatmap, SundayNightAndMondayMorningFallOnEitherSideOfTheWeek) {
    const ResultTable table = ColumnOf(
        kDelistAt, {"2016-01-03 23:59:59", "2016-01-04 00:00:00", "2016-01-10 23:05:00", "2016-01-04 00:59:59"});
    const Heatmap map = TimeHeatmap(table, kDelistAt);
    EXPECT_EQ(Filled(map), (std::map<std::pair<int, int>, int>{{{6, 23}, 2}, {{0, 0}, 2}}));
    EXPECT_EQ(RowsAt(map, 6, 23), (std::vector<int>{0, 2}));
    EXPECT_EQ(RowsAt(map, 0, 0), (std::vector<int>{1, 3}));
    EXPECT_EQ(map.withoutTime, 0);
    EXPECT_EQ(map.Placed(), 4);
    EXPECT_EQ(map.Busiest(), 2);
}

TEST(TimeHeatmap, ItemsWithoutATimeAreCountedApartNeverPlaced) {
    // "-" is what a Tmall row shows as its listing time; the rest is what a damaged cell could hold.
    const ResultTable table =
        ColumnOf(kListedAt, {"-", "", "2016-02-30 10:00:00", "2016-01-01", "x", "-", "2016-01-01 10:00:00 "});
    const Heatmap map = TimeHeatmap(table, kListedAt);
    // All seven cells lack a readable time: "-", empty, 2016-02-30, a date without a time, plain
    // text, and a trailing space.
    EXPECT_EQ(map.withoutTime, table.RowCount());
    EXPECT_EQ(map.Placed(), 0);
    EXPECT_EQ(map.Busiest(), 0);
    EXPECT_TRUE(Filled(map).empty());

    const Heatmap empty = TimeHeatmap(ResultTable(), kDelistAt);
    EXPECT_EQ(empty.withoutTime, 0);
    EXPECT_EQ(empty.Placed(), 0);
}

TEST(TimeHeatmap, EveryItemInOneCellAndOneItemAlone) {
    std::vector<std::string> cells;
    // Each step of 604800 seconds is one week, and the added week minutes stay below 50, so every
    // instant remains inside hour 9.
    for (int week = 0; week < 50; ++week) {
        // Wednesdays from 2016-01-06 on, at 09:mm.
        cells.push_back(FormatTimeText(UnixToDateTime(1452070800 + week * 604800 + week % 60 * 60)));
    }
    const Heatmap map = TimeHeatmap(ColumnOf(kDelistAt, cells), kDelistAt);
    EXPECT_EQ(Filled(map), (std::map<std::pair<int, int>, int>{{{2, 9}, 50}}));
    // All 50 rows, 0 to 49, fall in the one cell, which therefore gives the busiest count.
    std::vector<int> all(50);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(RowsAt(map, 2, 9), all);
    EXPECT_EQ(map.Busiest(), 50);

    const Heatmap one = TimeHeatmap(ColumnOf(kDelistAt, {"2016-01-08 00:00:00"}), kDelistAt);
    EXPECT_EQ(Filled(one), (std::map<std::pair<int, int>, int>{{{4, 0}, 1}}));
    EXPECT_EQ(one.Busiest(), 1);
}

TEST(TimeHeatmap, TenThousandItemsLandWhereTheirInstantsSay) {
    std::vector<std::string> cells;
    std::array<std::array<int, kHours>, kWeekdays> expected{};
    int without = 0;
    // Every 97th index, 104 of them from 0 to 9991, gets "-" or an empty cell, leaving 9896
    // placed. The expected grid takes the weekday from whole days since 1970-01-01, a Thursday and
    // so index 3, and the hour from the seconds into the day.
    for (std::int64_t i = 0; i < 10000; ++i) {
        if (i % 97 == 0) {
            cells.emplace_back(i % 2 == 0 ? "-" : "");
            ++without;
            continue;
        }
        const std::int64_t t = 1441036800 + i * 3607 + i * i % 86400;
        cells.push_back(FormatTimeText(UnixToDateTime(t)));
        const std::int64_t days = t / 86400;
        ++expected[static_cast<std::size_t>((days + 3) % 7)][static_cast<std::size_t>(t % 86400 / 3600)];
    }
    const Heatmap map = TimeHeatmap(ColumnOf(kDelistAt, cells), kDelistAt);
    EXPECT_EQ(map.counts, expected);
    EXPECT_EQ(map.withoutTime, without);
    EXPECT_EQ(map.Placed(), 10000 - without);
}

TEST(ComputeFigures, TakesDelistingFromItsColumnAndListingFromTheListingColumn) {
    const ResultTable table = TableOf({
        {{kListedAt, "2016-01-04 08:00:00"}, {kPublishedAt, "2016-01-05 09:00:00"}, {kDelistAt, "2016-01-12 09:00:00"}},
        {{kListedAt, "-"}, {kPublishedAt, "2016-01-06 10:00:00"}, {kDelistAt, "2016-01-13 10:00:00"}},
    });
    // Listing must come from kListedAt, not kPublishedAt: published times would fill (1, 9) and
    // (2, 10), while the listed grid holds only the Monday 08:00 row and counts the "-" row as
    // without a time.
    const ShopFigures figures = ComputeFigures(table);
    EXPECT_EQ(figures.items, 2);
    EXPECT_EQ(Filled(figures.delist), (std::map<std::pair<int, int>, int>{{{1, 9}, 1}, {{2, 10}, 1}}));
    EXPECT_EQ(Filled(figures.listed), (std::map<std::pair<int, int>, int>{{{0, 8}, 1}}));
    EXPECT_EQ(figures.listed.withoutTime, 1);
}

// One PriceFigures case: the price cells, the expected step, each band as (low, count), the median
// and extremes, and the number of cells without a price.
struct BandCase {
    std::vector<std::string> prices;
    std::int64_t step;
    std::vector<std::pair<std::int64_t, int>> bands;  // low, count
    std::optional<double> median, lowest, highest;
    int unpriced;
};

TEST(PriceFigures, BandsStartAtRoundNumbersAndCoverEveryPrice) {
    // Bands start at a multiple of the step at or below the lowest price and run to the band
    // holding the highest, keeping empty bands in between; a price on a boundary opens the higher
    // band, as 20 and 1000 show. For 10, 19.99, 20 and 35.5 the step is 5, giving six bands from
    // 10 to 35 and a median of (19.99 + 20) / 2 = 19.995. From 100, a top of 107.99 keeps a step
    // of 1, while 108 moves to a step of 2.
    const BandCase cases[] = {
        {{"12.50"}, 1, {{12, 1}}, 12.5, 12.5, 12.5, 0},
        {{"0.5", "0.99"}, 1, {{0, 2}}, 0.745, 0.5, 0.99, 0},
        {{"10", "19.99", "20", "35.5"}, 5, {{10, 1}, {15, 1}, {20, 1}, {25, 0}, {30, 0}, {35, 1}}, 19.995, 10, 35.5, 0},
        {{"9", "1000"}, 200, {{0, 1}, {200, 0}, {400, 0}, {600, 0}, {800, 0}, {1000, 1}}, 504.5, 9, 1000, 0},
        {{"100", "107.99"},
         1,
         {{100, 1}, {101, 0}, {102, 0}, {103, 0}, {104, 0}, {105, 0}, {106, 0}, {107, 1}},
         103.995,
         100,
         107.99,
         0},
        {{"100", "108"}, 2, {{100, 1}, {102, 0}, {104, 0}, {106, 0}, {108, 1}}, 104, 100, 108, 0},
        {{"-", "", "12.00-15.00", "30", "30", "30"}, 1, {{30, 3}}, 30, 30, 30, 3},
        {{"-", ""}, 0, {}, std::nullopt, std::nullopt, std::nullopt, 2},
        {{}, 0, {}, std::nullopt, std::nullopt, std::nullopt, 0},
    };
    for (const BandCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.prices));
        const PricePicture p = PriceFigures(ColumnOf(kSalePrice, c.prices));
        EXPECT_EQ(p.step, c.step);
        std::vector<std::pair<std::int64_t, int>> bands;
        // Each band spans exactly one step and its share is its count over the priced cells; with
        // no priced cells there are no bands, so the division never runs with zero.
        for (const PriceBand& b : p.bands) {
            bands.emplace_back(b.low, b.count);
            EXPECT_EQ(b.high, b.low + p.step);
            EXPECT_DOUBLE_EQ(b.share, static_cast<double>(b.count) / p.priced);
        }
        EXPECT_EQ(bands, c.bands);
        ExpectNear(p.median, c.median);
        EXPECT_EQ(p.lowest, c.lowest);
        EXPECT_EQ(p.highest, c.highest);
        EXPECT_EQ(p.unpriced, c.unpriced);
        EXPECT_EQ(p.priced + p.unpriced, static_cast<int>(c.prices.size()));
        EXPECT_LE(p.bands.size(), static_cast<std::size_t>(kMaxPriceBands));
    }
}

TEST(PriceFigures, BelowLowestNeedsBothPricesAsNumbers) {
    const ResultTable table = TableOf({
        {{kSalePrice, "10.00"}, {kLowestPrice, "12.00"}},  // below
        {{kSalePrice, "12.00"}, {kLowestPrice, "12.00"}},  // at it
        {{kSalePrice, "13.00"}, {kLowestPrice, "12.00"}},
        {{kSalePrice, "10.00"}, {kLowestPrice, "-"}},  // no lowest recorded
        {{kSalePrice, "-"}, {kLowestPrice, "5.00"}},
        {{kSalePrice, ""}, {kLowestPrice, "5.00"}},
        {{kSalePrice, "9.99"}, {kLowestPrice, "10"}},  // below
    });
    // Only rows 0 and 6 count: the sale price must be strictly below a readable lowest price, so
    // an equal price, a "-" lowest and an unreadable sale price are all left out.
    EXPECT_EQ(PriceFigures(table).belowLowest, (std::vector<int>{0, 6}));
}

TEST(PriceFigures, TenThousandPricesFromOneCentToAHundredYuan) {
    std::vector<std::string> prices;
    // Prices run from 0.01 to 100.00 with two decimals, the cents zero-padded so that 5 cents
    // reads "0.05".
    for (int cents = 1; cents <= 10000; ++cents) {
        prices.push_back(std::to_string(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") +
                         std::to_string(cents % 100));
    }
    const PricePicture p = PriceFigures(ColumnOf(kSalePrice, prices));
    EXPECT_EQ(p.priced, 10000);
    EXPECT_EQ(p.step, 20);
    std::vector<std::pair<std::int64_t, int>> bands;
    for (const PriceBand& b : p.bands) {
        bands.emplace_back(b.low, b.count);
    }
    // The first band lacks 0.00 and holds 1999 prices, the next four hold 2000 each, and 100.00
    // alone opens the sixth; the middle prices 50.00 and 50.01 give the median 50.005.
    EXPECT_EQ(bands, (std::vector<std::pair<std::int64_t, int>>{
                         {0, 1999}, {20, 2000}, {40, 2000}, {60, 2000}, {80, 2000}, {100, 1}}));
    ExpectNear(p.median, 50.005);
    EXPECT_EQ(p.lowest, 0.01);
    EXPECT_EQ(p.highest, 100.0);
}

// Input need not be sorted: {9, 1, 5, 3} sorts to 1, 3, 5, 9 and gives (3 + 5) / 2 = 4.
TEST(Median, MiddleValueOrMeanOfTheTwoMiddleOnes) {
    EXPECT_EQ(Median({}), std::nullopt);
    EXPECT_EQ(Median({7}), 7.0);
    EXPECT_EQ(Median({9, 1, 5}), 5.0);
    EXPECT_EQ(Median({9, 1, 5, 3}), 4.0);
    EXPECT_EQ(Median({2, 2, 2, 8}), 2.0);
    EXPECT_EQ(Median({19.99, 25}), 22.495);
    // Prices finer than the snap: the median stays between the middle values, or is them when they are equal.
    EXPECT_EQ(Median({9.99911021, 9.99911021}), 9.99911021);
    const double between = *Median({1.00000001, 1.00000002});
    EXPECT_GE(between, 1.00000001);
    EXPECT_LE(between, 1.00000002);
}

// One SalesFigures case: deal cells, the ranked rows in order, the total, the size, deals and
// share of the top group, items at zero deals and cells without a readable count.
struct SalesCase {
    std::vector<std::string> deals;
    std::vector<int> rankedRows;
    std::int64_t total;
    int topCount;
    std::int64_t topDeals;
    std::optional<double> topShare;
    int withoutDeal;
    int withoutFigure;
};

TEST(SalesFigures, TopTenthOfTheRankedItemsAndItemsWithoutDeals) {
    // Readable counts are ranked highest first, with ties in table order; zeros are ranked but
    // counted as without a deal, while "-", empty, "1.2" and " 3" are not ranked. The top group is
    // a tenth of the ranked items rounded up, 1 for ten and 2 for eleven, and its share is unset
    // when the total is zero. Two INT64_MAX counts give a total of INT64_MAX rather than wrapping.
    const SalesCase cases[] = {
        {{"100", "0", "-", ""}, {0, 1}, 100, 1, 100, 1.0, 1, 2},
        {{"5", "7", "5", "9"}, {3, 1, 0, 2}, 26, 1, 9, 9.0 / 26, 0, 0},  // equal counts keep the table order
        {{"0", "0"}, {0, 1}, 0, 1, 0, std::nullopt, 2, 0},
        {{"-", "1.2", " 3"}, {}, 0, 0, 0, std::nullopt, 0, 3},
        {{}, {}, 0, 0, 0, std::nullopt, 0, 0},
        {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
         {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
         55,
         1,
         10,
         10.0 / 55,
         0,
         0},
        {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"},
         {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
         66,
         2,
         21,
         21.0 / 66,
         0,
         0},
        {{"9223372036854775807", "9223372036854775807"}, {0, 1}, INT64_MAX, 1, INT64_MAX, 1.0, 0, 0},
    };
    for (const SalesCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.deals));
        const SalesConcentration s = SalesFigures(ColumnOf(kDeals30d, c.deals));
        std::vector<int> rows;
        for (const RankedItem& item : s.ranking) {
            rows.push_back(item.row);
            // Each ranked item's deals, printed back, must equal its own cell, which ties the item
            // to its row.
            EXPECT_EQ(std::to_string(item.deals), c.deals[static_cast<std::size_t>(item.row)]);
        }
        EXPECT_EQ(rows, c.rankedRows);
        EXPECT_EQ(s.totalDeals, c.total);
        EXPECT_EQ(s.topCount, c.topCount);
        EXPECT_EQ(s.topDeals, c.topDeals);
        ExpectNear(s.topShare, c.topShare);
        EXPECT_EQ(s.withoutDeal, c.withoutDeal);
        EXPECT_EQ(s.withoutFigure, c.withoutFigure);
    }
}

TEST(SalesFigures, TenThousandItemsWhereEveryTenthSellsAHundred) {
    std::vector<std::string> deals;
    // Rows ending in 3 sell 100, rows ending in 7 sell nothing and the other 8000 sell 1, so the
    // total is 108000 and the top 1000 are exactly the 100-sellers.
    for (int i = 0; i < 10000; ++i) {
        deals.emplace_back(i % 10 == 3 ? "100" : i % 10 == 7 ? "0" : "1");
    }
    const SalesConcentration s = SalesFigures(ColumnOf(kDeals30d, deals));
    ASSERT_EQ(s.ranking.size(), 10000u);
    EXPECT_EQ(s.topCount, 1000);
    EXPECT_EQ(s.topDeals, 100000);
    EXPECT_EQ(s.totalDeals, 100000 + 8000);
    EXPECT_DOUBLE_EQ(*s.topShare, 100000.0 / 108000);
    EXPECT_EQ(s.withoutDeal, 1000);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(s.ranking[static_cast<std::size_t>(i)].row, i * 10 + 3);
    }
    // Zero-sellers are still ranked, last and in table order, so the final entry is row 9997.
    EXPECT_EQ(s.ranking.back().row, 9997);
}

}  // namespace
}  // namespace vantrel::insights
