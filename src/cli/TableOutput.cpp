/*
 * Renders a ResultTable for stdout in three forms, all chosen through FormatTable. Tab-separated
 * and CSV output both go through DelimitedTable: a title line, then one line per row. Each cell is
 * converted from GBK to UTF-8 with its control bytes blanked, and only CSV quotes cells, through
 * CsvField. JSON output keeps cell text unblanked and adds a parsed number for the number columns,
 * using PlainNumber. TerminalText, IsNumberColumn and PlainNumber are also exported for other
 * output code.
 */
#include "cli/TableOutput.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "core/export/Reports.h"
#include "core/text/Encoding.h"

namespace vantrel::cli {

namespace {

std::string TableField(const std::string& gbk) {
    return TerminalText(GbkToUtf8(gbk));
}

// One line of cells for Tsv and Csv; quote(cell) gives the cell as written.
template <typename Quote>
void AppendLine(std::string& out, const ItemRecord& cells, char separator, std::string_view lineEnd, Quote quote) {
    for (int c = 0; c < kColumnCount; ++c) {
        // Adds the separator only between cells, never after the last one.
        out += quote(TableField(cells[static_cast<std::size_t>(c)]));
        if (c + 1 < kColumnCount) {
            out += separator;
        }
    }
    out += lineEnd;
}

std::string DelimitedTable(const ResultTable& table, char separator, std::string_view lineEnd, bool csv) {
    // Tsv needs no quoting: a tab inside a cell is below 0x20, so TableField has already turned it
    // into a blank.
    auto quote = [csv](const std::string& text) { return csv ? CsvField(text) : text; };
    ItemRecord titles;
    for (int c = 0; c < kColumnCount; ++c) {
        // The titles go through the same GBK conversion and blanking as the cells.
        titles[static_cast<std::size_t>(c)] = Columns()[static_cast<std::size_t>(c)].title;
    }
    std::string out;
    AppendLine(out, titles, separator, lineEnd, quote);
    for (int r = 0; r < table.RowCount(); ++r) {
        AppendLine(out, table.Row(r), separator, lineEnd, quote);
    }
    return out;
}

std::string JsonTable(const ResultTable& table) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (int r = 0; r < table.RowCount(); ++r) {
        nlohmann::ordered_json row = nlohmann::ordered_json::object();
        for (int c = 0; c < kColumnCount; ++c) {
            const std::string text = GbkToUtf8(table.Cell(r, c));
            const std::string key(kJsonFieldNames[static_cast<std::size_t>(c)]);
            if (!IsNumberColumn(c)) {
                row[key] = text;
                continue;
            }
            nlohmann::ordered_json value;  // null
            // "12.50" gives value 12.5, "7" gives the integer 7, and "-" or "1.2万" leave the value
            // null.
            if (const auto number = PlainNumber(text)) {
                value =
                    number->integral ? nlohmann::ordered_json(number->integer) : nlohmann::ordered_json(number->real);
            }
            row[key] = {{"text", text}, {"value", value}};
        }
        rows.push_back(std::move(row));
    }
    // A byte that is not UTF-8 becomes U+FFFD rather than ending the program.
    return rows.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

bool IsNumberColumn(int column) {
    const ColumnValue value = ColumnValueOf(column);
    return value == ColumnValue::Count || value == ColumnValue::Price;
}

std::string TerminalText(std::string_view utf8) {
    std::string text(utf8);
    for (char& ch : text) {
        // Only single bytes below 0x20 and 0x7F change. Every byte of a multi-byte UTF-8 sequence
        // is 0x80 or above, so those characters pass intact.
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
            ch = ' ';
        }
    }
    return text;
}

std::optional<CellNumber> PlainNumber(std::string_view text) {
    // A leading minus is skipped for the digit scan but kept in the text handed to from_chars. A
    // lone "-" has no integer digits and is refused.
    std::size_t i = text.starts_with('-') ? 1 : 0;
    const std::size_t intStart = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
    }
    const bool hasInteger = i > intStart;
    bool hasFraction = false;
    if (i < text.size() && text[i] == '.') {
        const std::size_t fracStart = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        hasFraction = i > fracStart;
        if (!hasFraction) {
            return std::nullopt;  // "12."
        }
    }
    // An integer part is required: ".5" and "-.5" are refused, as is any trailing text.
    if (!hasInteger || i != text.size()) {
        return std::nullopt;
    }
    const char* first = text.data();
    const char* last = text.data() + text.size();
    CellNumber number;
    if (!hasFraction) {
        // An integer too large for long long, such as 99999999999999999999, fails here and falls
        // through to the double parse, giving 1e20 with integral false.
        const auto [end, ec] = std::from_chars(first, last, number.integer);
        if (ec == std::errc() && end == last) {
            number.integral = true;
            return number;
        }
    }
    const auto [end, ec] = std::from_chars(first, last, number.real);
    if (ec != std::errc() || end != last) {
        return std::nullopt;
    }
    return number;
}

std::string FormatTable(const ResultTable& table, TableFormat format) {
    switch (format) {
        case TableFormat::Csv:
            return DelimitedTable(table, ',', "\r\n", true);
        case TableFormat::Json:
            return JsonTable(table);
        case TableFormat::Tsv:
            break;
    }
    // Tsv, and any value outside the enum, ends up here.
    return DelimitedTable(table, '\t', "\n", false);
}

}  // namespace vantrel::cli
