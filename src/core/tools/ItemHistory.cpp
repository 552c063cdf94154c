/*
 * Turns an item-history service's answer into rows of date, price, sales count and title, and
 * turns those rows into chart points. ParseItemHistory splits the answer with SplitHistoryFields
 * and takes fields four at a time: date, price in hundredths, sales count and title. A price,
 * count or title that is missing or not above zero repeats the last usable one from earlier in the
 * same answer. HistoryChartSeries reads the rows back: it parses each date with ParseHistoryDate,
 * numbers the points and tracks the lowest positive price.
 */
#include "core/tools/ItemHistory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/platform/Config.h"
#include "core/text/TextOps.h"

namespace vantrel::tools {
namespace {

constexpr double kEpsilon = 0.0000001;

// A price or a sales count worth showing and carrying over: above 0 and finite ("1e999" reads as infinity,
// which the list would show as "inf" and the chart could not scale to).
bool Usable(double v) {
    // isfinite also turns away NaN, which fails every comparison but would still show as text.
    return v > kEpsilon && std::isfinite(v);
}

// Leading and trailing blanks (the single character " ") removed.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    return s;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads 1..maxDigits decimal digits at s[i], advancing i; -1 when there is none.
int ReadNumber(std::string_view s, std::size_t& i, std::size_t maxDigits) {
    int value = 0;
    std::size_t n = 0;
    while (i < s.size() && IsDigit(s[i]) && n < maxDigits) {
        value = value * 10 + (s[i] - '0');
        ++i;
        ++n;
    }
    return n == 0 ? -1 : value;
}

bool IsLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1..12, because kDays is indexed with m - 1.
int DaysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

}  // namespace

// The address ends at "?_=" with nothing after it.
std::string ItemHistoryAddress(std::string_view itemId) {
    std::string address = "http://";
    address += config::ItemHistoryHost;
    address += "/item-history/";
    address += itemId;
    address += "?_=";
    return address;
}

// Splits on commas outside double quotes. The quotes stay in the field text, and a quote after an
// unescaped backslash does not toggle quoting. For example, `"a,b",c` gives `"a,b"` and `c`. Two
// commas in a row give an empty field, and "a," gives only "a". A byte of 0x80 or more is copied
// together with the byte after it, so a trail byte equal to ',' or '"' is never read as a marker.
std::vector<std::string> SplitHistoryFields(std::string_view text) {
    std::vector<std::string> fields;
    std::string current;
    bool quoted = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x80) {  // a GBK character: lead byte and trail byte together, never a marker
            current.push_back(text[i]);
            if (i + 1 < text.size()) {
                current.push_back(text[++i]);
            }
            escaped = false;
            continue;
        }
        const char c = text[i];
        if (c == ',' && !quoted) {
            fields.push_back(std::move(current));
            current.clear();
            escaped = false;
            continue;
        }
        current.push_back(c);
        if (c == '"' && !escaped) {
            quoted = !quoted;
        }
        // A backslash escapes only the next character: with "\\" the second one resets escaped to
        // false.
        escaped = c == '\\' && !escaped;
    }
    if (!current.empty()) {  // a trailing empty piece after a final "," is not a field
        fields.push_back(std::move(current));
    }
    return fields;
}

// Thirteen significant digits drop the binary noise of the division by 100, so "12990" shows as
// "129.9".
std::string FormatHistoryPrice(double price) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.13g", price);
    return buffer;
}

ItemHistory ParseItemHistory(std::string_view text) {
    ItemHistory result;
    // An answer holding "ret:-1" means there is no history: no rows, only the flag.
    if (text::Contains(text, "ret:-1")) {
        result.noHistory = true;
        return result;
    }
    const std::string replaced = text::ReplaceAll(text, "\"\"", "\" \"");
    const std::vector<std::string> fields = SplitHistoryFields(replaced);

    // The last usable value of each kind, filling the gaps of later days; every fetch starts afresh.
    struct {
        std::string LastPrice = "0";
        std::string LastSales = "0";
        std::string LastTitle;
    } carry;
    int serial = 0;
    HistoryRow* row = nullptr;
    // k counts from 1, so k % 4 is 1 for a date, 2 for a price, 3 for a count and 0 for a title. A
    // trailing group of fewer than four fields leaves the missing cells of its row unset. row
    // always points at a row by case 2, because case 1 comes first in every group and re-takes the
    // pointer after emplace_back.
    for (std::size_t k = 1; k <= fields.size(); ++k) {
        const std::string v = text::PieceAfter(fields[k - 1], "\"");
        switch (k % 4) {
            case 1:
                ++serial;
                result.rows.emplace_back();
                row = &result.rows.back();
                (*row)[kHistSerial] = std::to_string(serial);
                (*row)[kHistDate] = v;
                break;
            case 2: {
                // The price arrives in hundredths: "1999" becomes 19.99. A value of 0 or less
                // keeps the carried price, which starts as "0".
                const double p = text::Number(v) / 100;
                if (Usable(p)) {
                    carry.LastPrice = FormatHistoryPrice(p);
                }
                (*row)[kHistPrice] = carry.LastPrice;
                break;
            }
            case 3:
                if (Usable(text::Number(v))) {
                    // The count is carried as the field's own text, not reformatted.
                    carry.LastSales = v;
                }
                (*row)[kHistSales] = carry.LastSales;
                break;
            default:
                if (!TrimBlanks(v).empty()) {
                    carry.LastTitle = v;
                }
                (*row)[kHistTitle] = carry.LastTitle;
                break;
        }
    }
    return result;
}

// Accepts eight digits "YYYYMMDD", or a four-digit year, then '-', '/' or '.', then a month, the
// same separator again and a day, each one or two digits. Either form may be followed by a blank
// and more text. "2024.3.5 10:00" gives 2024-03-05; "2024-3/5" fails on the mixed separators.
std::optional<HistoryDate> ParseHistoryDate(std::string_view text) {
    text = TrimBlanks(text);
    HistoryDate d;
    std::size_t i = 0;
    if (text.size() >= 8 && std::all_of(text.begin(), text.begin() + 8, IsDigit) &&
        (text.size() == 8 || text[8] == ' ')) {
        d.year = ReadNumber(text, i, 4);
        d.month = ReadNumber(text, i, 2);
        d.day = ReadNumber(text, i, 2);
    } else {
        d.year = ReadNumber(text, i, 4);
        // The year must have exactly four digits.
        if (i != 4 || i >= text.size()) {
            return std::nullopt;
        }
        const char sep = text[i];
        if (sep != '-' && sep != '/' && sep != '.') {
            return std::nullopt;
        }
        ++i;
        d.month = ReadNumber(text, i, 2);
        if (i >= text.size() || text[i] != sep) {
            return std::nullopt;
        }
        ++i;
        d.day = ReadNumber(text, i, 2);
        if (i < text.size() && text[i] != ' ') {
            return std::nullopt;
        }
    }
    // The month is checked before DaysInMonth indexes with it. ReadNumber's -1 for a missing part
    // fails these range checks too. "2023-02-29" fails because 2023 has a 28-day February.
    if (d.year < 1970 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > DaysInMonth(d.year, d.month)) {
        return std::nullopt;
    }
    return d;
}

HistorySeries HistoryChartSeries(const std::vector<HistoryRow>& rows) {
    HistorySeries series;
    // An empty list is not "all dated", so an empty series has no date axis to rely on.
    series.allDated = !rows.empty();
    for (const HistoryRow& row : rows) {
        HistoryPoint point;
        point.serial = static_cast<int>(series.points.size()) + 1;
        point.date = ParseHistoryDate(row[kHistDate]);
        point.price = text::Number(row[kHistPrice]);
        point.sales = text::Number(row[kHistSales]);
        series.allDated = series.allDated && point.date.has_value();
        const int index = static_cast<int>(series.points.size());
        // The strict < keeps the first of several equal lowest prices. Rows with price 0 never
        // count.
        if (point.price > kEpsilon && (series.lowest < 0 || point.price < series.points[series.lowest].price)) {
            series.lowest = index;
        }
        series.points.push_back(point);
    }
    return series;
}

}  // namespace vantrel::tools
