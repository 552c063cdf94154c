/*
 * Checks EvaluateRules, which compares one shop's earlier and later result tables. It returns
 * alerts for new, removed, retitled and repriced items and for rising deal counts. TableOf turns
 * Item rows into a ResultTable, and Kinds reduces alerts to tuples so that a whole expected list,
 * order included, is compared in one assertion. The first test places each case just at or just
 * below a default threshold; the second runs one pair of tables under default, all-off and
 * stricter rules. The expected lists put new items first, then removed ones, then each matched
 * item's title, price and deal changes in row order.
 */
#include "core/watch/Rules.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace vantrel::watch {
namespace {

// Cells are kept as text, so a test can also feed values such as "-" that are not numbers.
struct Item {
    std::string id;
    std::string title;
    std::string price;
    std::string deals;
};

ResultTable TableOf(const std::vector<Item>& items) {
    ResultTable table;
    for (const Item& item : items) {
        const int r = table.AppendRow(std::to_string(table.RowCount() + 1));
        table.SetCell(r, kItemId, item.id);
        table.SetCell(r, kTitle, item.title);
        table.SetCell(r, kSalePrice, item.price);
        table.SetCell(r, kDeals30d, item.deals);
        // The link is made from the id; the first test checks each alert's link against this same
        // form.
        table.SetCell(r, kItemUrl, "http://item.example/" + item.id);
    }
    return table;
}

using Found = std::tuple<AlertKind, std::string, std::string, std::string>;  // kind, item, before, after

// Keeps kind, item id, before and after; shop, run, time, link and title are checked separately.
std::vector<Found> Kinds(const std::vector<Alert>& alerts) {
    std::vector<Found> found;
    for (const Alert& a : alerts) {
        found.emplace_back(a.kind, a.itemId, a.before, a.after);
    }
    return found;
}

TEST(WatchRules, EachRuleFiresAtItsThresholdAndNotBelow) {
    // "\xc0\xb6" is GBK: the titles stay bytes.
    const ResultTable before = TableOf({
        {"1", "A", "100", "10"},             // price -5 %: down at the default 5
        {"2", "B", "100", "10"},             // price -4.99 %: nothing
        {"3", "C", "100", "10"},             // price +10 %: up
        {"4", "D", "100", "10"},             // price +9.9 %: nothing
        {"5", "E", "100", "20"},             // deals +50 % and +10: up
        {"6", "F", "100", "4"},              // deals +150 % but only +6: nothing
        {"7", "G", "100", "0"},              // deals from 0 to 10: up (no percentage from 0)
        {"8", "H", "100", "0"},              // deals from 0 to 9: nothing
        {"9", "old \xc0\xb6", "100", "10"},  // title changed
        {"10", "gone", "50", "1"},           // removed
        {"11", "K", "0", "10"},              // price from 0: no percentage, nothing
        {"12", "L", "-", "-"},               // text cells that change: nothing
    });
    // Rows come in another order and item 10 is missing, so matching has to be by item id, not by
    // position.
    const ResultTable after = TableOf({
        {"13", "new one", "9.90", "0"},  // added
        {"1", "A", "95", "10"},
        {"2", "B", "95.01", "10"},
        {"3", "C", "110", "10"},
        {"4", "D", "109.9", "10"},
        {"5", "E", "100", "30"},
        {"6", "F", "100", "10"},
        {"7", "G", "100", "10"},
        {"8", "H", "100", "9"},
        {"9", "new \xc0\xb6", "100", "10"},
        {"11", "K", "5", "10"},
        {"12", "L", "12", "7"},
    });
    const std::vector<Alert> alerts = EvaluateRules(AlertRules{}, before, after, "http://shop1.example", 42, 1000);
    const std::vector<Found> expected = {
        {AlertKind::NewItem, "13", "", "new one"},
        {AlertKind::RemovedItem, "10", "gone", ""},
        {AlertKind::PriceDown, "1", "100", "95"},
        {AlertKind::PriceUp, "3", "100", "110"},
        {AlertKind::DealsUp, "5", "20", "30"},
        {AlertKind::DealsUp, "7", "0", "10"},
        {AlertKind::TitleChanged, "9", "old \xc0\xb6", "new \xc0\xb6"},
    };
    EXPECT_EQ(Kinds(alerts), expected);
    for (const Alert& a : alerts) {
        EXPECT_EQ(a.shopKey, "http://shop1.example");
        EXPECT_EQ(a.run, 42);
        EXPECT_EQ(a.time, 1000);
        EXPECT_EQ(a.link, "http://item.example/" + a.itemId);
    }
    // The title of a removed item is its last one; of a renamed item its new one.
    EXPECT_EQ(alerts[1].title, "gone");
    EXPECT_EQ(alerts[6].title, "new \xc0\xb6");
}

// Item 1 is retitled and falls from 100 to 80 (−20 %). Item 2 rises from 100 to 130 (+30 %) and
// its deals from 20 to 200 (+900 %, +180). Item 3 goes and item 4 comes. Under strict, −20 % falls
// short of 25, +30 % meets 30 and still alerts, and the deals miss both 1000 % and 200.
TEST(WatchRules, RulesSwitchedOffOrRaisedKeepTheirAlertsBack) {
    const ResultTable before = TableOf({{"1", "A", "100", "10"}, {"2", "B", "100", "20"}, {"3", "C", "10", "1"}});
    const ResultTable after = TableOf({{"1", "A2", "80", "10"}, {"2", "B", "130", "200"}, {"4", "D", "1", "1"}});
    struct Case {
        const char* name;
        AlertRules rules;
        std::vector<AlertKind> kinds;
    };
    // With these values no alert is expected, even for the −20 % and +900 % changes.
    AlertRules none;
    none.newItems = none.removedItems = none.titleChanged = false;
    none.priceDropPercent = 0;
    none.priceRisePercent = -1;
    none.dealsUpPercent = 0;
    AlertRules strict;  // drop of 25 %, rise of 30 %, deals +1000 % and at least 200
    strict.priceDropPercent = 25;
    strict.priceRisePercent = 30;
    strict.dealsUpPercent = 1000;
    strict.dealsUpMin = 200;
    const Case cases[] = {
        {"defaults",
         AlertRules{},
         {AlertKind::NewItem, AlertKind::RemovedItem, AlertKind::TitleChanged, AlertKind::PriceDown, AlertKind::PriceUp,
          AlertKind::DealsUp}},
        {"all off", none, {}},
        {"strict", strict, {AlertKind::NewItem, AlertKind::RemovedItem, AlertKind::TitleChanged, AlertKind::PriceUp}},
    };
    for (const Case& c : cases) {
        std::vector<AlertKind> kinds;
        for (const Alert& a : EvaluateRules(c.rules, before, after, "http://s.example", std::nullopt, 1)) {
            kinds.push_back(a.kind);
        }
        EXPECT_EQ(kinds, c.kinds) << c.name;
    }
}

}  // namespace
}  // namespace vantrel::watch
