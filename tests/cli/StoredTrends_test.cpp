#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/InsightsCommands.h"
#include "core/history/HistoryStore.h"

namespace vantrel::cli {
namespace {

using history::HistoryStore;
using history::RunOutcome;
using history::StoredRow;

const std::string kShop = "http://trend-shop.taobao.com";

// Day `day`'s rows: items come and go, prices and deals move, one id is listed twice, one cell is no number.
std::vector<StoredRow> DayRows(int day) {
    std::vector<StoredRow> rows;
    for (int i = day % 3; i < 12 + day % 5; ++i) {
        ItemRecord cells;
        cells[kSeq] = std::to_string(rows.size() + 1);
        cells[kItemId] = std::to_string(600 + (i == 7 ? 3 : i));
        cells[kSalePrice] = (i + day) % 6 == 0 ? "-" : std::to_string(10 + (i * day) % 9) + ".50";
        cells[kDeals30d] = std::to_string((i + 1) * day);
        rows.push_back(StoredRow{static_cast<int>(rows.size()) + 1, cells});
    }
    return rows;
}

// The trends as the whole tables of the shop's finished runs (and the chosen one) give them.
std::vector<insights::TrendPoint> TrendsFromTables(HistoryStore& store, const history::RunSummary& chosen) {
    std::vector<insights::RunTable> tables;
    for (const history::RunSummary& run : store.Runs(kShop)) {
        if (run.id == chosen.id || run.outcome == RunOutcome::Finished) {
            tables.push_back({run.id, run.startedAt, store.Table(run.id)});
        }
    }
    return insights::Trends(tables);
}

void ExpectStoredTrendsAsTables(HistoryStore& store, const std::string& stage) {
    for (const history::RunSummary& chosen : store.Runs(kShop)) {
        const auto expected = TrendsFromTables(store, chosen);
        for (int reading = 1; reading <= 2; ++reading) {  // the second one from the kept points
            const auto points = StoredShopTrends(store, chosen);
            const std::string what =
                stage + ", run " + std::to_string(chosen.id) + ", reading " + std::to_string(reading);
            ASSERT_EQ(points.size(), expected.size()) << what;
            for (std::size_t i = 0; i < points.size(); ++i) {
                EXPECT_EQ(points[i].runId, expected[i].runId) << what;
                EXPECT_EQ(points[i].startedAt, expected[i].startedAt) << what;
                EXPECT_EQ(points[i].items, expected[i].items) << what;
                EXPECT_EQ(points[i].medianSalePrice, expected[i].medianSalePrice) << what;
                EXPECT_EQ(points[i].totalDeals, expected[i].totalDeals) << what;
                EXPECT_EQ(points[i].newItems, expected[i].newItems) << what << ", point " << i;
                EXPECT_EQ(points[i].removedItems, expected[i].removedItems) << what << ", point " << i;
            }
        }
    }
}

// The insights' trends keep each run's point in the history; what they give stays that of the whole tables when
// a run is continued and rewritten, when runs are pruned, and when a new run takes a pruned run's id.
TEST(StoredShopTrends, KeptPointsGiveWhatTheWholeTablesGive) {
    const auto folder = std::filesystem::temp_directory_path() / ("vantrel-stored-trends-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    {
        HistoryStore store(HistoryStore::FileIn(folder));
        const std::int64_t start = 1700000000;
        std::vector<std::int64_t> ids;
        for (int day = 1; day <= 40; ++day) {
            const std::int64_t run = store.BeginRun(kShop, start + day * 86400, "test");
            store.AppendRows(run, DayRows(day));
            if (day % 9 != 5) {
                store.EndRun(run, day % 6 == 5 ? RunOutcome::Failed : RunOutcome::Finished, "", start + day * 86400);
            }
            ids.push_back(run);
        }
        ExpectStoredTrendsAsTables(store, "recorded");
        EXPECT_GT(store.Kept(kShop, "trends").size(), 30u);

        const std::int64_t middle = ids[19];
        store.ReopenRun(middle, 4);
        std::vector<StoredRow> rest = DayRows(33);
        rest.erase(rest.begin(), rest.begin() + 3);
        for (StoredRow& row : rest) {
            row.cells[kDeals30d] = "1";
        }
        store.AppendRows(middle, rest);
        store.EndRun(middle, RunOutcome::Finished, "", start + 20 * 86400);
        ExpectStoredTrendsAsTables(store, "continued");

        EXPECT_EQ(store.Prune(kShop, 0, start + 10 * 86400 + 1), 9);  // day 5 has no end time
        ExpectStoredTrendsAsTables(store, "pruned");
        store.Prune(kShop, 0, start + 41 * 86400);
        const std::int64_t again = store.BeginRun(kShop, start + 50 * 86400, "test");
        store.AppendRows(again, DayRows(2));
        store.EndRun(again, RunOutcome::Finished, "", start + 50 * 86400);
        ASSERT_EQ(again, ids[32]) << "the latest run without an end time is day 32's: the next run takes day 33's id";
        ExpectStoredTrendsAsTables(store, "after a pruned id came back");
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vantrel::cli
