#include "core/insights/CellValues.h"

#include <charconv>
#include <cstddef>

#include "core/text/TimeText.h"

namespace vantrel::insights {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t DigitsFrom(std::string_view text, std::size_t i) {
    std::size_t end = i;
    while (end < text.size() && IsDigit(text[end])) {
        ++end;
    }
    return end - i;
}

// The value of exactly `count` digits at text[at], or -1 when they are not all there.
int FixedDigits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size() || DigitsFrom(text, at) < count) {
        return -1;
    }
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool IsLeapYear(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(std::int64_t year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (negative before it).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (m + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<double> PriceValue(std::string_view cell) {
    const std::size_t whole = DigitsFrom(cell, 0);
    if (whole == 0) {
        return std::nullopt;
    }
    std::size_t end = whole;
    if (end < cell.size() && cell[end] == '.') {
        const std::size_t fraction = DigitsFrom(cell, end + 1);
        if (fraction == 0) {
            return std::nullopt;  // "12."
        }
        end += 1 + fraction;
    }
    if (end != cell.size()) {
        return std::nullopt;
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
    if (ec != std::errc() || ptr != cell.data() + cell.size() || !(value < kPriceLimit)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> CountValue(std::string_view cell) {
    if (cell.empty() || DigitsFrom(cell, 0) != cell.size()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
    if (ec != std::errc() || ptr != cell.data() + cell.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<WeekHour> WeekHourOf(std::string_view cell) {
    // A time clamped to an end of the range is no time: it would pile up as Monday 00h (or a Monday 02h).
    if (cell == kEarliestTimeText || cell == kLatestTimeText) {
        return std::nullopt;
    }
    // The year has as many digits as it needs (at most 9 here); every other field has two.
    const std::size_t yearDigits = DigitsFrom(cell, 0);
    if (yearDigits == 0 || yearDigits > 9 || cell.size() != yearDigits + 15) {
        return std::nullopt;
    }
    const std::size_t y = yearDigits;
    if (cell[y] != '-' || cell[y + 3] != '-' || cell[y + 6] != ' ' || cell[y + 9] != ':' || cell[y + 12] != ':') {
        return std::nullopt;
    }
    const int month = FixedDigits(cell, y + 1, 2);
    const int day = FixedDigits(cell, y + 4, 2);
    const int hour = FixedDigits(cell, y + 7, 2);
    const int minute = FixedDigits(cell, y + 10, 2);
    const int second = FixedDigits(cell, y + 13, 2);
    std::int64_t year = 0;
    std::from_chars(cell.data(), cell.data() + y, year);
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59) {
        return std::nullopt;
    }
    // 1970-01-01 was a Thursday (weekday 3 when Monday is 0).
    const std::int64_t weekday = (DaysFromCivil(year, month, day) % 7 + 7 + 3) % 7;
    return WeekHour{static_cast<int>(weekday), hour};
}

}  // namespace vantrel::insights
