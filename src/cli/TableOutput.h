// The result table as vantrel-cli prints it on stdout: tab-separated (the default), CSV or JSON, all UTF-8.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/analysis/ResultTable.h"

namespace vantrel::cli {

enum class TableFormat { Tsv, Csv, Json };

// The names that --format takes, in the order of TableFormat.
inline constexpr std::array<std::string_view, 3> kTableFormatNames = {"tsv", "csv", "json"};

// The JSON field names of the 15 columns, by column index. Scripts rely on them: never rename one.
inline constexpr std::array<std::string_view, kColumnCount> kJsonFieldNames = {
    "seq",     "title", "list_price", "sale_price", "lowest_price", "favourites",   "deals_30d", "receipts_30d",
    "reviews", "url",   "image_url",  "item_id",    "listed_at",    "published_at", "delist_at",
};

// True for the columns whose cells hold a number when they hold one at all (sequence number, prices, counts).
bool IsNumberColumn(int column);

// Text for the terminal: every control byte (below 0x20, and 0x7F) becomes a blank, so that text from a page
// can neither break a line or a row nor reach the terminal as a command (escape sequences, bell).
std::string TerminalText(std::string_view utf8);

// The value of a cell that is a plain decimal number ("12", "-3", "12.50"); nothing for any other text, such as
// "-", a range "12.00-15.00", "1.2万", or a number with blanks or a sign "+".
struct CellNumber {
    bool integral = false;
    long long integer = 0;  // when integral
    double real = 0;        // when not integral
};
std::optional<CellNumber> PlainNumber(std::string_view text);

// The whole table with the column titles first, ending with a line end.
//   Tsv:  one line per row, cells separated by tabs; control bytes in cells become blanks.
//   Csv:  RFC 4180 (comma, CRLF, a cell with a comma or a double quote in double quotes, quotes doubled);
//         control bytes in cells become blanks, as in Tsv.
//   Json: an array of objects keyed by kJsonFieldNames; a number column is {"text": cell, "value": number or
//         null}, every other column is the cell text. Cells keep their text as it is (JSON escapes control bytes).
std::string FormatTable(const ResultTable& table, TableFormat format);

}  // namespace vantrel::cli
