// The table formats of vantrel-cli's stdout, on small tables whose cells break naive writers.
#include "cli/TableOutput.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/text/Encoding.h"

namespace vantrel::cli {
namespace {

// Joins every column title, converted from GBK, with the separator between them and none after the
// last; FormatTable's first line must equal it.
std::string Header(std::string_view separator) {
    std::string header;
    for (int c = 0; c < kColumnCount; ++c) {
        header += GbkToUtf8(Columns()[static_cast<std::size_t>(c)].title);
        header += c + 1 < kColumnCount ? std::string(separator) : std::string();
    }
    return header;
}

// One row: the title and the sale price as given, every other cell empty.
ResultTable OneRow(const std::string& titleUtf8, const std::string& salePrice) {
    // AppendRow("1") sets the sequence cell and returns the new row's index.
    ResultTable table;
    const int row = table.AppendRow("1");
    table.SetCell(row, kTitle, Utf8ToGbk(titleUtf8));
    table.SetCell(row, kSalePrice, salePrice);
    return table;
}

TEST(TableOutput, PlainNumbersAreTheOnlyNumbers) {
    struct Case {
        std::string text;
        std::optional<double> value;  // nullopt: not a number
        bool integral;
    };
    // PlainNumber takes an optional minus, digits and an optional fraction with digits on both
    // sides of the point; blanks, a plus sign, exponents, grouping commas, units and ranges are
    // refused.
    const Case cases[] = {
        {"12", 12, true},
        {"0", 0, true},
        {"-3", -3, true},
        {"12.50", 12.5, false},
        {"0.05", 0.05, false},
        {"-", std::nullopt, {}},
        {"", std::nullopt, {}},
        {"12.00-15.00", std::nullopt, {}},
        {"1.2万", std::nullopt, {}},
        {" 12", std::nullopt, {}},
        {"+12", std::nullopt, {}},
        {"12.", std::nullopt, {}},
        {".5", std::nullopt, {}},
        {"1e5", std::nullopt, {}},
        {"1,200", std::nullopt, {}},
        {"99999999999999999999", 1e20, false},
    };
    // Twenty digits do not fit a 64-bit integer and come back as the real 1e20, not as a refusal.
    for (const Case& c : cases) {
        const auto number = PlainNumber(c.text);
        ASSERT_EQ(number.has_value(), c.value.has_value()) << c.text;
        if (number) {
            EXPECT_EQ(number->integral, c.integral) << c.text;
            // Compares through whichever member integral selects.
            EXPECT_DOUBLE_EQ(number->integral ? static_cast<double>(number->integer) : number->real, *c.value)
                << c.text;
        }
    }
}

TEST(TableOutput, CsvQuotesCommasAndQuotesAndBlanksControlBytes) {
    // The title carries a comma, quotes, CR LF and an escape sequence; the sale price is a range,
    // text rather than a number.
    const ResultTable table = OneRow("a,\"b\"\r\n\x1b[2Jc", "12.00-15.00");
    const std::string csv = FormatTable(table, TableFormat::Csv);
    // Quotes are doubled inside the quoted cell, CR, LF and the escape byte each become one blank,
    // the range has no comma so stays unquoted, and the row ends in CR LF.
    EXPECT_EQ(csv, Header(",") + "\r\n1,\"a,\"\"b\"\"   [2Jc\",,12.00-15.00,,,,,,,,,,,\r\n");
    // The same cell in the tab-separated table: blanked, not quoted.
    EXPECT_EQ(FormatTable(table, TableFormat::Tsv),
              Header("\t") + "\n1\ta,\"b\"   [2Jc\t\t12.00-15.00\t\t\t\t\t\t\t\t\t\t\t\n");
}

// The CSV on stdout is opened in spreadsheets too: a formula from a page must not run there.
TEST(TableOutput, CsvCellsThatAreFormulasGetALeadingApostrophe) {
    // The formula gains an apostrophe inside its quotes; "-2" also starts with a sign but, being a
    // plain number, is left as it is.
    const ResultTable table = OneRow("=HYPERLINK(\"http://x\",\"y\")", "-2");
    EXPECT_EQ(FormatTable(table, TableFormat::Csv),
              Header(",") + "\r\n1,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",,-2,,,,,,,,,,,\r\n");
}

TEST(TableOutput, EmptyTableIsTheHeaderOrAnEmptyArray) {
    const ResultTable empty;
    // No rows: the header line alone, or an empty JSON array.
    EXPECT_EQ(FormatTable(empty, TableFormat::Tsv), Header("\t") + "\n");
    EXPECT_EQ(FormatTable(empty, TableFormat::Csv), Header(",") + "\r\n");
    EXPECT_EQ(nlohmann::json::parse(FormatTable(empty, TableFormat::Json)), nlohmann::json::array());
}

TEST(TableOutput, JsonKeepsTheRawTextAndEscapesControlBytes) {
    ResultTable table = OneRow("标题\x1b]0;x\x07,\"q\"", "12.50");
    table.SetCell(0, kLowestPrice, "-");
    table.SetCell(0, kFavourites, "1200");
    table.SetCell(0, kItemId, "520000000001");
    // Whatever the converter makes of the lone byte, the cell must still come out as a JSON
    // string.
    table.SetCell(0, kDelistAt, "\x81");  // a lead byte without its trail byte
    const std::string out = FormatTable(table, TableFormat::Json);
    // Escape and bell may appear only as JSON escapes, never raw.
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find('\x07'), std::string::npos);
    const nlohmann::json rows = nlohmann::json::parse(out);
    ASSERT_EQ(rows.size(), 1u);
    const nlohmann::json& row = rows[0];
    ASSERT_EQ(row.size(), static_cast<std::size_t>(kColumnCount));
    EXPECT_EQ(row["title"], "标题\x1b]0;x\x07,\"q\"");
    // Numeric columns become objects holding the text and its PlainNumber value, null when the
    // text is not a plain number.
    EXPECT_EQ(row["seq"], (nlohmann::json{{"text", "1"}, {"value", 1}}));
    EXPECT_EQ(row["sale_price"], (nlohmann::json{{"text", "12.50"}, {"value", 12.5}}));
    EXPECT_EQ(row["lowest_price"], (nlohmann::json{{"text", "-"}, {"value", nullptr}}));
    EXPECT_EQ(row["list_price"], (nlohmann::json{{"text", ""}, {"value", nullptr}}));
    // An integral text stays a JSON integer, not 1200.0.
    EXPECT_TRUE(row["favourites"]["value"].is_number_integer());
    EXPECT_EQ(row["favourites"]["value"], 1200);
    EXPECT_EQ(row["item_id"], "520000000001");  // an identifier, not a quantity
    EXPECT_TRUE(row["delist_at"].is_string());
    // The fields come in column order.
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(out);
    std::size_t c = 0;
    for (const auto& [key, value] : ordered[0].items()) {
        EXPECT_EQ(key, kJsonFieldNames[c++]);
    }
}

}  // namespace
}  // namespace vantrel::cli
