/*
 * Computes what the insights page shows for one ResultTable through four independent passes over
 * its rows: a weekday-by-hour heatmap for each of two time columns, price figures from the sale
 * and lowest-price columns, and the spread of 30-day deals. Cells are read with PriceValue,
 * CountValue and WeekHourOf, and a cell that does not parse is counted apart (withoutTime,
 * unpriced, withoutFigure) rather than taken as zero. Results refer to rows by index in table
 * order; nothing is shared between the passes.
 */
#include "core/insights/Figures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/insights/CellValues.h"

namespace vantrel::insights {

int Heatmap::Placed() const {
    int placed = 0;
    for (const auto& day : counts) {
        for (const int n : day) {
            placed += n;
        }
    }
    return placed;
}

int Heatmap::Busiest() const {
    int busiest = 0;
    for (const auto& day : counts) {
        // Every day holds kHours entries, so max_element never returns end.
        busiest = std::max(busiest, *std::max_element(day.begin(), day.end()));
    }
    return busiest;
}

Heatmap TimeHeatmap(const ResultTable& table, int column) {
    Heatmap map;
    map.column = column;
    for (int r = 0; r < table.RowCount(); ++r) {
        const auto at = WeekHourOf(table.Cell(r, column));
        if (!at) {
            ++map.withoutTime;
            continue;
        }
        // WeekHourOf gives weekday 0..6 and hour 0..23, so both indices stay inside the arrays.
        const auto d = static_cast<std::size_t>(at->weekday);
        const auto h = static_cast<std::size_t>(at->hour);
        ++map.counts[d][h];
        // Rows arrive in increasing r, so each cell's list stays in table order.
        map.rows[d][h].push_back(r);
    }
    return map;
}

std::optional<double> Median(std::vector<double> values) {
    if (values.empty()) {
        return std::nullopt;
    }
    const std::size_t mid = values.size() / 2;
    // Puts the mid-th smallest value at mid with nothing larger before it; for {25, 19.99}, mid is
    // 1 and upper is 25.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    const double upper = values[mid];
    if (values.size() % 2 == 1) {
        return upper;
    }
    // The lower middle value is the largest of the left part: 19.99 in that example.
    const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
    // Snapped to a millionth of a yuan, so that the mean of 19.99 and 25 is 22.495 and not a binary neighbour of it;
    // never beyond the two values themselves (prices finer than a millionth stay as they are).
    return std::clamp(std::round((lower + upper) / 2 * 1e6) / 1e6, lower, upper);
}

namespace {

// a + b for counts that are never negative; a sum beyond the 64-bit range stays at its top rather than wrapping.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    constexpr std::int64_t kTop = std::numeric_limits<std::int64_t>::max();
    // Requires a >= 0 so that kTop - a cannot overflow.
    return b > kTop - a ? kTop : a + b;
}

// The band step for prices whose whole yuan run from low to high (see kMaxPriceBands).
std::int64_t BandStep(std::int64_t low, std::int64_t high) {
    static constexpr std::int64_t kMantissas[] = {1, 2, 5};
    // Tries 1, 2, 5, 10, 20, 50, ...; for prices 3 to 47, step 5 still gives 10 bands and step 10
    // gives 5. The loop ends because once step exceeds high the count is 1.
    for (std::int64_t scale = 1;; scale *= 10) {
        for (const std::int64_t m : kMantissas) {
            const std::int64_t step = m * scale;
            if (high / step - low / step + 1 <= kMaxPriceBands) {
                return step;
            }
        }
    }
}

void FillBands(PricePicture& picture, const std::vector<double>& prices) {
    // Prices are non-negative and below kPriceLimit, so the floor fits in int64.
    const auto yuan = [](double price) { return static_cast<std::int64_t>(std::floor(price)); };
    const std::int64_t low = yuan(*picture.lowest);
    const std::int64_t high = yuan(*picture.highest);
    const std::int64_t step = BandStep(low, high);
    const std::int64_t first = low / step;
    picture.step = step;
    picture.bands.resize(static_cast<std::size_t>(high / step - first + 1));
    for (std::size_t i = 0; i < picture.bands.size(); ++i) {
        picture.bands[i].low = (first + static_cast<std::int64_t>(i)) * step;
        picture.bands[i].high = picture.bands[i].low + step;
    }
    for (const double price : prices) {
        // With step 10 and first 0, the price 47.90 has yuan 47 and lands in band 4 (40 to 50).
        ++picture.bands[static_cast<std::size_t>(yuan(price) / step - first)].count;
    }
    for (PriceBand& band : picture.bands) {
        // priced is above zero here, since FillBands runs only when a price exists.
        band.share = static_cast<double>(band.count) / static_cast<double>(picture.priced);
    }
}

}  // namespace

PricePicture PriceFigures(const ResultTable& table) {
    PricePicture picture;
    std::vector<double> prices;
    for (int r = 0; r < table.RowCount(); ++r) {
        const auto sale = PriceValue(table.Cell(r, kSalePrice));
        if (!sale) {
            ++picture.unpriced;
            continue;
        }
        prices.push_back(*sale);
        // Compared only when both cells parse, so a row with no lowest price never counts as below
        // it.
        if (const auto lowest = PriceValue(table.Cell(r, kLowestPrice)); lowest && *sale < *lowest) {
            picture.belowLowest.push_back(r);
        }
    }
    picture.priced = static_cast<int>(prices.size());
    if (prices.empty()) {
        return picture;
    }
    const auto [lowest, highest] = std::minmax_element(prices.begin(), prices.end());
    picture.lowest = *lowest;
    picture.highest = *highest;
    picture.median = Median(prices);
    FillBands(picture, prices);
    return picture;
}

SalesConcentration SalesFigures(const ResultTable& table) {
    SalesConcentration sales;
    for (int r = 0; r < table.RowCount(); ++r) {
        const auto deals = CountValue(table.Cell(r, kDeals30d));
        if (!deals) {
            ++sales.withoutFigure;
            continue;
        }
        sales.ranking.push_back({r, *deals});
        sales.totalDeals = SaturatingAdd(sales.totalDeals, *deals);
        sales.withoutDeal += *deals == 0 ? 1 : 0;
    }
    std::stable_sort(sales.ranking.begin(), sales.ranking.end(),
                     [](const RankedItem& a, const RankedItem& b) { return a.deals > b.deals; });
    const auto ranked = static_cast<int>(sales.ranking.size());
    // Rounds up: 11 ranked items give 2, 1 gives 1, 0 gives 0.
    sales.topCount = (ranked + 9) / 10;
    for (int i = 0; i < sales.topCount; ++i) {
        sales.topDeals = SaturatingAdd(sales.topDeals, sales.ranking[static_cast<std::size_t>(i)].deals);
    }
    if (sales.totalDeals > 0) {
        // Left empty when every ranked item has 0 deals, avoiding a division by zero.
        sales.topShare = static_cast<double>(sales.topDeals) / static_cast<double>(sales.totalDeals);
    }
    return sales;
}

ShopFigures ComputeFigures(const ResultTable& table) {
    ShopFigures figures;
    figures.items = table.RowCount();
    figures.delist = TimeHeatmap(table, kDelistAt);
    figures.listed = TimeHeatmap(table, kListedAt);
    figures.prices = PriceFigures(table);
    figures.sales = SalesFigures(table);
    return figures;
}

}  // namespace vantrel::insights
