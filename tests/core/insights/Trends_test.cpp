#include "core/insights/Trends.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantrel::insights {
namespace {

struct Item {
    std::string id, salePrice, deals;
};

RunTable StoredRun(std::int64_t id, std::int64_t startedAt, const std::vector<Item>& items) {
    RunTable run;
    run.id = id;
    run.startedAt = startedAt;
    for (const Item& item : items) {
        const int r = run.table.AppendRow(std::to_string(run.table.RowCount() + 1));
        run.table.SetCell(r, kItemId, item.id);
        run.table.SetCell(r, kSalePrice, item.salePrice);
        run.table.SetCell(r, kDeals30d, item.deals);
    }
    return run;
}

TEST(Trends, OnePointPerRunOldestFirstWithTheItemsThatCameAndWent) {
    // Given newest first, as a history listing shows them.
    const std::vector<RunTable> runs = {
        StoredRun(9, 3000, {}),  // the shop came back empty
        StoredRun(7, 2000,
                  {{"2", "11.00", "5"}, {"3", "-", "-"}, {"4", "30", "0"}, {"4", "30", "0"}, {"", "1.00", "1"}}),
        StoredRun(5, 1000, {{"1", "10.00", "10"}, {"2", "12.00", "7"}, {"3", "14.50", ""}}),
    };
    const std::vector<TrendPoint> points = Trends(runs);
    ASSERT_EQ(points.size(), 3u);

    EXPECT_EQ(points[0].runId, 5);
    EXPECT_EQ(points[0].startedAt, 1000);
    EXPECT_EQ(points[0].items, 3);
    EXPECT_EQ(points[0].medianSalePrice, 12.0);
    EXPECT_EQ(points[0].totalDeals, 17);
    EXPECT_EQ(points[0].newItems, std::nullopt);
    EXPECT_EQ(points[0].removedItems, std::nullopt);

    EXPECT_EQ(points[1].runId, 7);
    EXPECT_EQ(points[1].items, 5);               // rows, the duplicate and the row without an id included
    EXPECT_EQ(points[1].medianSalePrice, 20.5);  // 1, 11, 30, 30
    EXPECT_EQ(points[1].totalDeals, 6);
    EXPECT_EQ(points[1].newItems, 1);      // "4", counted once
    EXPECT_EQ(points[1].removedItems, 1);  // "1"

    EXPECT_EQ(points[2].runId, 9);
    EXPECT_EQ(points[2].items, 0);
    EXPECT_EQ(points[2].medianSalePrice, std::nullopt);
    EXPECT_EQ(points[2].totalDeals, 0);
    EXPECT_EQ(points[2].newItems, 0);
    EXPECT_EQ(points[2].removedItems, 3);
}

TEST(Trends, RunsStartedAtTheSameSecondFollowTheirIds) {
    const std::vector<TrendPoint> points =
        Trends({StoredRun(4, 500, {{"a", "1", "1"}}), StoredRun(2, 500, {{"b", "1", "1"}}), StoredRun(3, 100, {})});
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].runId, 3);
    EXPECT_EQ(points[1].runId, 2);
    EXPECT_EQ(points[2].runId, 4);
    EXPECT_EQ(points[2].newItems, 1);
    EXPECT_EQ(points[2].removedItems, 1);
    EXPECT_TRUE(Trends({}).empty());
}

}  // namespace
}  // namespace vantrel::insights
