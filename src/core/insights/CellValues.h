// The numbers and times of result-table cells, read back exactly as the analysers write them (GBK text).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantrel::insights {

inline constexpr double kPriceLimit = 1e15;  // yuan

// A price cell: digits with at most one decimal point between digits ("12", "12.50"). Anything else is no price,
// never a zero: "-", an empty cell, a range "12.00-15.00", blanks, a sign, "1.2万". A value of kPriceLimit or more
// is no price either (no shop sells at it, and the price bands count in whole yuan).
std::optional<double> PriceValue(std::string_view cell);

// A count cell: digits only ("0", "1200"). Anything else, or a count beyond the 64-bit range, is no count.
std::optional<std::int64_t> CountValue(std::string_view cell);

// Weekday (0 = Monday .. 6 = Sunday) and hour (0..23) of a time cell "YYYY-MM-DD hh:mm:ss", read as the cell shows
// it (no time-zone shift). A cell of any other form, naming no real date and time ("2016-02-30"), or holding one of
// the clamped ends of the time range (kEarliestTimeText, kLatestTimeText), gives none.
struct WeekHour {
    int weekday = 0;
    int hour = 0;
    friend bool operator==(const WeekHour&, const WeekHour&) = default;
};
std::optional<WeekHour> WeekHourOf(std::string_view cell);

}  // namespace vantrel::insights
