// The insights page of vantrel-cli as text and as JSON, on small tables whose figures are known.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/InsightsCommands.h"
#include "core/text/Encoding.h"

namespace vantrel::cli {
namespace {

// Seven cells of one item, in the order TableOf stores them: delist time, listing time, sale
// price, lowest price, 30-day deals, title in UTF-8, item id.
struct Row {
    std::string delist, listed, sale, lowest, deals, title, id;
};

// Each row's sequence cell is RowCount() + 1 read before AppendRow, so rows are numbered "1", "2",
// … in input order; titles pass through Utf8ToGbk so a test can write them in UTF-8 while the
// table holds GBK.
ResultTable TableOf(const std::vector<Row>& rows) {
    ResultTable table;
    for (const Row& row : rows) {
        const int r = table.AppendRow(std::to_string(table.RowCount() + 1));
        table.SetCell(r, kDelistAt, row.delist);
        table.SetCell(r, kListedAt, row.listed);
        table.SetCell(r, kSalePrice, row.sale);
        table.SetCell(r, kLowestPrice, row.lowest);
        table.SetCell(r, kDeals30d, row.deals);
        table.SetCell(r, kTitle, Utf8ToGbk(row.title));
        table.SetCell(r, kItemId, row.id);
    }
    return table;
}

// A trailing line end adds no empty line; HasLine then needs each expected line exactly, leading
// blanks included.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The grid row of a weekday in the text: its label, then per hour a blank and two shade characters (or "· "),
// without blanks at the end.
std::string GridRow(const std::string& label, const std::vector<std::pair<int, std::string>>& shaded) {
    std::string line = label;
    for (int h = 0; h < 24; ++h) {
        std::string cell = "· ";
        for (const auto& [hour, shade] : shaded) {
            if (hour == h) {
                cell = shade + shade;
            }
        }
        // Each cell gets a blank before it, so hour 0 shaded ░ gives the label then " ░░", and
        // each unshaded hour after it adds " · ".
        line += " " + cell;
    }
    // Only the last cell's trailing ASCII blank is cut; the dot is multi-byte UTF-8 and stays.
    return line.substr(0, line.find_last_not_of(' ') + 1);
}

bool HasLine(const std::vector<std::string>& lines, const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// Four items delist on Sunday at 23:xx, one on Monday at 00:xx (across the week's end), two on Wednesday at 09:xx.
ResultTable WeekTable() {
    // 2016-01-03 is a Sunday, so A–D fall on Sundays, E on a Monday, F and G on Wednesdays; the
    // priced items are 10.00, 12.00, 19.99, 25.00, 30.00, 40.00 and the deal figures 100, 0, 5, 7,
    // 1, 2.
    return TableOf({
        {"2016-01-03 23:10:00", "-", "10.00", "12.00", "100", "A", "1"},
        {"2016-01-10 23:59:59", "-", "12.00", "-", "0", "B", "2"},
        {"2016-01-17 23:00:00", "-", "19.99", "15.00", "5", "C", "3"},
        {"2016-01-24 23:30:00", "-", "25.00", "20.00", "-", "D", "4"},
        {"2016-01-04 00:00:00", "-", "-", "", "7", "E", "5"},
        {"2016-01-06 09:00:00", "2016-01-01 08:00:00", "30.00", "31.00", "1", "F", "6"},
        {"2016-01-13 09:15:00", "-", "40.00", "-", "2", "G", "7"},
        {"-", "-", "", "", "", "H", "8"},
    });
}

TEST(InsightsText, HeatmapIsASevenByTwentyFourGridShadedByCount) {
    const ResultTable table = WeekTable();
    const std::vector<std::string> lines = Lines(InsightsText(MakeInsightsPage(table, {})));
    // Four blanks under the weekday label, then " 00" to " 23": one three-character column per
    // hour, like GridRow's cells.
    std::string hours = "    ";
    for (int h = 0; h < 24; ++h) {
        hours += (h < 10 ? " 0" : " ") + std::to_string(h);
    }
    EXPECT_TRUE(HasLine(lines, "下架时间分布（周 × 小时，已计 7 件；无时间 1 件）"));
    EXPECT_TRUE(HasLine(lines, hours));
    // Shade levels are quarters of the busiest cell (4 items): 1 -> ░, 2 -> ▒, 4 -> █.
    EXPECT_TRUE(HasLine(lines, GridRow("周一", {{0, "░"}})));
    EXPECT_TRUE(HasLine(lines, GridRow("周二", {})));
    // Both Wednesday items delist at 09:xx: 2 of the busiest cell's 4 is half, the ▒ level.
    EXPECT_TRUE(HasLine(lines, GridRow("周三", {{9, "▒"}})));
    // 23:59:59 still falls in hour 23, and E's Monday 00:00:00 lands in Monday's hour 0, not
    // Sunday's.
    EXPECT_TRUE(HasLine(lines, GridRow("周日", {{23, "█"}})));
    EXPECT_TRUE(HasLine(lines, "    · 无  ░▒▓█ 由少到多，█ 最多一格 4 件"));
    // Only one item has a listing time: a grid of its own with one full cell, on Friday at 08.
    EXPECT_TRUE(HasLine(lines, "上新时间分布（周 × 小时，已计 1 件；无时间 7 件）"));
    // With one listed item the busiest cell holds 1, so that cell is full; 2016-01-01 was a
    // Friday.
    EXPECT_TRUE(HasLine(lines, GridRow("周五", {{8, "█"}})));
    // Six prices: the median is the mean of the middle two, (19.99 + 25.00) / 2 = 22.495, printed
    // with two decimals.
    EXPECT_TRUE(HasLine(lines, "中位售价 22.50 元；最低 10.00 元；最高 40.00 元"));
    // Bands of 5 yuan from 10, the empty ones kept; bars of 40 characters for all priced items.
    EXPECT_TRUE(HasLine(lines, "价格分布（售价；有价 6 件，无价 2 件；每档 5 元）"));
    // 10.00 and 12.00 fall in 10–15: 2 of 6 is 33.3%, and a 40-character bar scaled by 2/6 is
    // 13.3, drawn as 13 characters.
    EXPECT_TRUE(HasLine(lines, "  10–15 元      2 件  33.3%  █████████████"));
    // 19.99 ends 15–20 and 25.00 opens 25–30, so this band is empty but still printed, with no bar
    // and no trailing blanks.
    EXPECT_TRUE(HasLine(lines, "  20–25 元      0 件   0.0%"));
    // A (10.00 under 12.00) and F (30.00 under 31.00); rows whose lowest price is "-" or empty are
    // not compared.
    EXPECT_TRUE(HasLine(lines, "低于历史最低价：2 件"));
    // 115 = 100 + 0 + 5 + 7 + 1 + 2 over six ranked items; 10% of six gives one item here, whose
    // 100 deals are 87.0% of 115.
    EXPECT_TRUE(HasLine(lines, "30天成交合计 115；前 10% 的商品（1 件）成交 100，占 87.0%"));
    // Only B has 0; D and H have no figure at all and are not counted here.
    EXPECT_TRUE(HasLine(lines, "无成交的商品：1 件"));
    EXPECT_TRUE(HasLine(lines, "   1.      100  A（1）"));
}

TEST(InsightsText, ATableWithoutTimesOrNumbersSaysSoInsteadOfAnEmptyGrid) {
    const ResultTable table = TableOf({{"-", "-", "-", "-", "-", "A", "1"}, {"", "", "", "", "", "B", "2"}});
    const std::string text = InsightsText(MakeInsightsPage(table, {}));
    const std::vector<std::string> lines = Lines(text);
    EXPECT_TRUE(HasLine(lines, "下架时间分布（周 × 小时，已计 0 件；无时间 2 件）"));
    EXPECT_TRUE(HasLine(lines, "没有商品有售价"));
    // With a total of 0 the share is shown as "-" instead of dividing by zero.
    EXPECT_TRUE(HasLine(lines, "30天成交合计 0；前 10% 的商品（0 件）成交 0，占 -"));
    // Neither grid rows nor the top-items heading appear when nothing is placed or ranked.
    EXPECT_EQ(text.find("周一"), std::string::npos);
    EXPECT_EQ(text.find("成交最多的商品"), std::string::npos);
}

TEST(InsightsText, ShopBytesNeverReachTheTerminalAsControls) {
    // Escape sequences, a bell, CR LF, a tab and DEL in one title.
    const std::string hostile = "Bad\x1b]0;owned\x07\r\nline\ttab\x7f\x1b[2J";
    ResultTable table = TableOf({{"2016-01-04 00:00:00", "-", "10", "-", "5", hostile, "9\x1b[31m"}});
    InsightsSubject subject;
    subject.shopAddress = "http://shop\x1b[1m.taobao.com";
    const std::string text = InsightsText(MakeInsightsPage(table, subject));
    // Every byte is printable, non-ASCII or a line end; tabs count as controls too.
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        EXPECT_TRUE((b >= 0x20 && b != 0x7f) || ch == '\n') << "byte " << int{b};
    }
    const std::vector<std::string> lines = Lines(text);
    EXPECT_EQ(lines.at(0), "店铺洞察：http://shop [1m.taobao.com");
    // Each control byte becomes exactly one blank: bell, CR and LF after "owned" give three, the
    // tab one, DEL and the escape before [2J two.
    EXPECT_TRUE(HasLine(lines, "   1.        5  Bad ]0;owned   line tab  [2J（9 [31m）"));

    // JSON keeps the text whole (escaped), for scripts.
    const auto json = nlohmann::json::parse(InsightsJson(MakeInsightsPage(table, subject)));
    // The JSON title equals the raw bytes: controls survive there as JSON escapes.
    EXPECT_EQ(json["sales"]["top_items"][0]["title"], hostile);
    EXPECT_EQ(json["shop"], subject.shopAddress);
}

TEST(InsightsJson, CarriesEveryFigureOfTheCore) {
    const ResultTable table = WeekTable();
    InsightsSubject subject{"http://demo-shop.taobao.com", 12, 1452000000};
    // Run id, start, items, median sale price, total deals, new and removed items; each nullopt
    // must come out as JSON null.
    const std::vector<insights::TrendPoint> trends = {{11, 1451000000, 7, 15.5, 90, std::nullopt, std::nullopt},
                                                      {12, 1452000000, 8, std::nullopt, 115, 2, 1}};
    const auto json = nlohmann::json::parse(InsightsJson(MakeInsightsPage(table, subject, trends)));
    // The core's figures for the same table are the reference, so the heatmaps are compared cell
    // by cell against them.
    const insights::ShopFigures f = insights::ComputeFigures(table);

    EXPECT_EQ(json["shop"], "http://demo-shop.taobao.com");
    EXPECT_EQ(json["run"], (nlohmann::json{{"id", 12}, {"started_at", 1452000000}}));
    EXPECT_EQ(json["items"], 8);
    for (const auto& [key, map] : {std::pair{"delist_heatmap", f.delist}, std::pair{"listed_heatmap", f.listed}}) {
        SCOPED_TRACE(key);
        const auto& heat = json[key];
        ASSERT_EQ(heat["counts"].size(), 7u);
        for (int d = 0; d < 7; ++d) {
            ASSERT_EQ(heat["counts"][d].size(), 24u);
            for (int h = 0; h < 24; ++h) {
                // Counts are indexed [weekday][hour], Monday first, as the labels below confirm;
                // [6][23] is Sunday 23:xx.
                EXPECT_EQ(heat["counts"][d][h], map.counts[d][h]) << d << " " << h;
            }
        }
        EXPECT_EQ(heat["without_time"], map.withoutTime);
        EXPECT_EQ(heat["placed"], map.Placed());
        EXPECT_EQ(heat["weekdays"][0], "周一");
        EXPECT_EQ(heat["weekdays"][6], "周日");
    }
    EXPECT_EQ(json["delist_heatmap"]["column"], "delist_at");
    EXPECT_EQ(json["listed_heatmap"]["column"], "listed_at");
    EXPECT_EQ(json["delist_heatmap"]["counts"][6][23], 4);

    const auto& prices = json["prices"];
    EXPECT_EQ(prices["priced"], 6);
    EXPECT_EQ(prices["without_price"], 2);
    // JSON keeps the unrounded median, unlike the text's 22.50.
    EXPECT_EQ(prices["median"], 22.495);  // between 19.99 and 25.00
    EXPECT_EQ(prices["lowest"], 10.0);
    EXPECT_EQ(prices["highest"], 40.0);
    EXPECT_EQ(prices["band_step"], 5);
    ASSERT_EQ(prices["bands"].size(), f.prices.bands.size());
    // share is the fraction 2/6 where the text shows 33.3%.
    EXPECT_EQ(prices["bands"][0], (nlohmann::json{{"low", 10}, {"high", 15}, {"count", 2}, {"share", 2.0 / 6}}));
    EXPECT_EQ(prices["below_lowest"], 2);
    EXPECT_EQ(prices["below_lowest_items"][0]["item_id"], "1");
    EXPECT_EQ(prices["below_lowest_items"][1],
              (nlohmann::json{
                  {"seq", "6"}, {"item_id", "6"}, {"title", "F"}, {"sale_price", "30.00"}, {"lowest_price", "31.00"}}));

    const auto& sales = json["sales"];
    EXPECT_EQ(sales["ranked"], 6);
    EXPECT_EQ(sales["total_deals"], 115);
    EXPECT_EQ(sales["top_count"], 1);
    EXPECT_EQ(sales["top_deals"], 100);
    EXPECT_DOUBLE_EQ(sales["top_share"].get<double>(), 100.0 / 115);
    EXPECT_EQ(sales["without_deal"], 1);
    // D's "-" and H's "" have no figure; B's 0 is a figure and counts as without deal.
    EXPECT_EQ(sales["without_figure"], 2);
    EXPECT_EQ(sales["top_items"],
              (nlohmann::json::array({{{"rank", 1}, {"seq", "1"}, {"item_id", "1"}, {"title", "A"}, {"deals", 100}}})));

    ASSERT_EQ(json["trends"].size(), 2u);
    EXPECT_EQ(json["trends"][0], (nlohmann::json{{"run", 11},
                                                 {"started_at", 1451000000},
                                                 {"items", 7},
                                                 {"median_sale_price", 15.5},
                                                 {"total_deals", 90},
                                                 {"new_items", nullptr},
                                                 {"removed_items", nullptr}}));
    EXPECT_TRUE(json["trends"][1]["median_sale_price"].is_null());
    EXPECT_EQ(json["trends"][1]["new_items"], 2);
}

TEST(InsightsJson, AbsentFiguresAreNullAndATableOfNoStoredRunHasNoRun) {
    const ResultTable table;
    const auto json = nlohmann::json::parse(InsightsJson(MakeInsightsPage(table, {})));
    // With no run id in the subject the "run" key is left out, not set to null.
    EXPECT_FALSE(json.contains("run"));
    EXPECT_EQ(json["items"], 0);
    EXPECT_TRUE(json["prices"]["median"].is_null());
    EXPECT_TRUE(json["prices"]["lowest"].is_null());
    EXPECT_TRUE(json["prices"]["bands"].empty());
    EXPECT_TRUE(json["sales"]["top_share"].is_null());
    EXPECT_TRUE(json["trends"].empty());
}

}  // namespace
}  // namespace vantrel::cli
