/*
 * Tests CompareRuns by turning each Change into one pipe-joined line, so every case compares a
 * whole result as a vector of strings. Table builds a ResultTable from R rows, and each case lists
 * its expected lines in order: new items in the later table's order, then removed items in the
 * earlier table's order, then changes, field by field. Cases cover numbers written differently,
 * percentages, cells without a number, counts too large for a double, awkward bytes, duplicate ids
 * and rows without an id.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/history/RunCompare.h"
#include "core/text/Encoding.h"

namespace vantrel::history {
namespace {

// A row: item id, title, sale price, 30-day deals, favourites, reviews.
struct R {
    // The numeric defaults let a case written as {id, title} keep every number equal on both
    // sides, so only the fields it sets can differ.
    std::string id;
    std::string title;
    std::string price = "10.00";
    std::string deals = "5";
    std::string favourites = "7";
    std::string reviews = "9";
};

ResultTable Table(const std::vector<R>& rows) {
    ResultTable t;
    for (const R& r : rows) {
        // Rows are labelled "1", "2", ... by position; AppendRow gives the index that SetCell then
        // fills.
        const int row = t.AppendRow(std::to_string(t.RowCount() + 1));
        t.SetCell(row, kItemId, r.id);
        t.SetCell(row, kTitle, r.title);
        t.SetCell(row, kSalePrice, r.price);
        t.SetCell(row, kDeals30d, r.deals);
        t.SetCell(row, kFavourites, r.favourites);
        t.SetCell(row, kReviews, r.reviews);
    }
    return t;
}

// One change as a line: kind, id, field, before, after, delta, percent (as %.2f, "" when absent).
std::string Line(const Change& c) {
    // Formats a present value with two decimals and an absent one as empty text, so a delta of -5
    // reads "-5.00" and a missing percent leaves the last field empty.
    const auto number = [](const std::optional<double>& v) {
        if (!v) {
            return std::string();
        }
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.2f", *v);
        return std::string(buffer);
    };
    // Fields are not escaped, so an awkward title may contain the separator; lines are only
    // compared whole, never split.
    return std::string(ChangeKindName(c.kind)) + "|" + c.itemId + "|" + std::string(FieldName(c.field)) + "|" +
           c.before + "|" + c.after + "|" + number(c.delta) + "|" + number(c.percent);
}

std::vector<std::string> Lines(const std::vector<Change>& changes) {
    std::vector<std::string> lines;
    for (const Change& c : changes) {
        lines.push_back(Line(c));
    }
    return lines;
}

// Tab, CR, LF, the separator, a comma and quotes, an embedded NUL (added as a one-char string
// because a char literal would end there), high bytes, GBK text and a lone trailing 0x81.
std::string Awkward() {
    return "\t\r\n|,\"'" + std::string(1, '\0') + "\x7f\x80\xff" + Utf8ToGbk("连衣裙") + "\x81";
}

// Worked numbers: a price from 20.00 to 15.00 gives a delta of -5.00 and -25.00 percent (-5 / 20);
// favourites 7 to 8 give 1.00 and 14.29; reviews 9 to 1.2 give -7.80 and -86.67. A field whose old
// or new value is not a number, such as empty, "-" or a price range, gets no delta, and a change
// from zero gets a delta but no percent.
TEST(CompareRuns, Cases) {
    const struct {
        const char* name;
        std::vector<R> before;
        std::vector<R> after;
        std::vector<std::string> expected;
    } cases[] = {
        {"both empty", {}, {}, {}},
        {"everything new", {}, {{"1", "a"}, {"2", "b"}}, {"new|1|title||a||", "new|2|title||b||"}},
        {"everything removed", {{"1", "a"}, {"2", "b"}}, {}, {"removed|1|title|a|||", "removed|2|title|b|||"}},
        {"nothing changed", {{"1", "a"}}, {{"1", "a"}}, {}},
        {"same number written differently", {{"1", "a", "12.5", "05"}}, {{"1", "a", "12.50", "5"}}, {}},
        {"price down, deals up",
         {{"1", "a", "20.00", "10"}},
         {{"1", "a", "15.00", "12"}},
         {"changed|1|sale_price|20.00|15.00|-5.00|-25.00", "changed|1|deals_30d|10|12|2.00|20.00"}},
        {"from zero: no percentage",
         {{"1", "a", "10.00", "0"}},
         {{"1", "a", "10.00", "4"}},
         {"changed|1|deals_30d|0|4|4.00|"}},
        {"cells that became empty or no number",
         {{"1", "a", "10.00", "5", "7", "9"}},
         {{"1", "a", "", "-", "7", "1.2"}},
         {"changed|1|sale_price|10.00|||", "changed|1|deals_30d|5|-||", "changed|1|reviews|9|1.2|-7.80|-86.67"}},
        {"a price range",
         {{"1", "a", "10.00-12.00"}},
         {{"1", "a", "10.00-13.00"}},
         {"changed|1|sale_price|10.00-12.00|10.00-13.00||"}},
        {"title and favourites, fields in their order",
         {{"1", "a", "10.00", "5", "7"}},
         {{"1", "b", "10.00", "5", "8"}},
         {"changed|1|title|a|b||", "changed|1|favourites|7|8|1.00|14.29"}},
        {"a title with every awkward byte",
         {{"1", "a"}},
         {{"1", Awkward()}},
         {"changed|1|title|a|" + Awkward() + "||"}},
        {"awkward title equal", {{"1", Awkward()}}, {{"1", Awkward()}}, {}},
        {"duplicate ids: the first row counts",
         {{"1", "a", "10.00"}, {"1", "dup", "99.00"}},
         {{"1", "a", "10.00"}, {"1", "other", "1.00"}},
         {}},
        // Counts beyond 2^53 have no exact double: they are compared as text, without a difference.
        {"a count beyond 2^53",
         {{"1", "a", "10.00", "0"}},
         {{"1", "a", "10.00", "99999999999999999999"}},
         {"changed|1|deals_30d|0|99999999999999999999||"}},
        {"counts that differ beyond a double's precision",
         {{"1", "a", "10.00", "5", "9007199254740992"}},
         {{"1", "a", "10.00", "5", "9007199254740993"}},
         {"changed|1|favourites|9007199254740992|9007199254740993||"}},
        {"an equal count beyond 2^53",
         {{"1", "a", "10.00", "99999999999999999999"}},
         {{"1", "a", "10.00", "99999999999999999999"}},
         {}},
        {"rows without an id are left out", {{"", "x"}, {"1", "a"}}, {{"", "y"}, {"1", "a"}}, {}},
        {"new, removed and changed in their groups, in list order",
         {{"1", "a"}, {"2", "b"}, {"3", "c", "10.00"}},
         {{"4", "d"}, {"3", "c", "11.00"}, {"5", "e"}, {"1", "a"}},
         {"new|4|title||d||", "new|5|title||e||", "removed|2|title|b|||",
          "changed|3|sale_price|10.00|11.00|1.00|10.00"}},
    };
    for (const auto& c : cases) {
        // The case name labels any failure.
        EXPECT_EQ(Lines(CompareRuns(Table(c.before), Table(c.after))), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace vantrel::history
