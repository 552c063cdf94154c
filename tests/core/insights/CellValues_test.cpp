/*
 * Table-driven tests for the cell readers PriceValue, CountValue and WeekHourOf; in every case
 * shown, each returns a value only for the exact text forms it accepts and nullopt otherwise.
 */
#include "core/insights/CellValues.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/text/Encoding.h"

namespace vantrel::insights {
namespace {

TEST(PriceValue, ReadsOnlyTheFormsTheTableWrites) {
    // A price is digits with an optional fraction after the point. Signs, spaces, exponents, hex,
    // ranges, full-width digits, the 万 suffix and an embedded NUL all fail, and 1000000000000000
    // is refused while 99999999999999.99 is read.
    const struct {
        std::string cell;
        std::optional<double> value;
    } cases[] = {
        {"12", 12},
        {"12.50", 12.5},
        {"0", 0},
        {"0.99", 0.99},
        {"99999999999999.99", 99999999999999.99},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"12.00-15.00", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"+3", std::nullopt},
        {"-3", std::nullopt},
        {"12.", std::nullopt},
        {".5", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {Utf8ToGbk("1.2万"), std::nullopt},
        {Utf8ToGbk("１２"), std::nullopt},   // full-width digits
        {"1000000000000000", std::nullopt},  // kPriceLimit
        {std::string("12\0", 3), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PriceValue(c.cell), c.value) << c.cell;
    }
}

TEST(CountValue, ReadsDigitsOnly) {
    // Leading zeros are read ("007" is 7); INT64_MAX is the largest count, and one more is refused
    // rather than wrapped.
    const struct {
        std::string cell;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"0", 0},
        {"1200", 1200},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"-1", std::nullopt},
        {"12.0", std::nullopt},
        {"1,200", std::nullopt},
        {" 5", std::nullopt},
        {Utf8ToGbk("1.2万"), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CountValue(c.cell), c.value) << c.cell;
    }
}

TEST(WeekHourOf, GivesMondayFirstWeekdayAndHourOfRealDatesOnly) {
    // Weekdays run from Monday 0 to Sunday 6. Only "YYYY-MM-DD HH:MM:SS" with two-digit month, day
    // and time fields and nothing around it is read, and the date must exist: 2000-02-29 passes,
    // while 2015-02-29 and 2100-02-29 fail. Five-digit years are read, but the first second of
    // 1601 and 30828-09-14 02:48:05 fall outside the range.
    const struct {
        std::string cell;
        std::optional<WeekHour> at;
    } cases[] = {
        {"2016-01-01 00:00:00", WeekHour{4, 0}},   // a Friday
        {"2016-01-03 23:59:59", WeekHour{6, 23}},  // Sunday, last second of the week
        {"2016-01-04 00:00:00", WeekHour{0, 0}},   // Monday, first second of the next
        {"2016-02-29 12:30:00", WeekHour{0, 12}},  // leap day
        {"2000-02-29 01:00:00", WeekHour{1, 1}},   // leap by the 400-year rule
        {"1970-01-01 08:00:00", WeekHour{3, 8}},
        {"1969-12-31 23:00:00", WeekHour{2, 23}},
        {"1601-01-01 00:00:01", WeekHour{0, 0}},
        {"1601-01-01 00:00:00", std::nullopt},   // clamped: a count below the range, no real time
        {"30828-09-14 02:48:05", std::nullopt},  // clamped at the other end
        {"30828-09-14 02:48:04", WeekHour{3, 2}},
        {"2015-02-29 12:00:00", std::nullopt},
        {"2100-02-29 12:00:00", std::nullopt},
        {"2016-04-31 12:00:00", std::nullopt},
        {"2016-13-01 00:00:00", std::nullopt},
        {"2016-00-10 00:00:00", std::nullopt},
        {"2016-01-00 00:00:00", std::nullopt},
        {"2016-01-01 24:00:00", std::nullopt},
        {"2016-01-01 23:60:00", std::nullopt},
        {"2016-01-01 23:00:60", std::nullopt},
        {"2016-1-01 00:00:00", std::nullopt},
        {"2016-01-01T00:00:00", std::nullopt},
        {"2016-01-01 00:00:00 ", std::nullopt},
        {"2016-01-01 00:00", std::nullopt},
        {"2016/01/01 00:00:00", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"-2016-01-01 00:00:00", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WeekHourOf(c.cell), c.at) << c.cell;
    }
}

}  // namespace
}  // namespace vantrel::insights
