/*
 * Checks that Trends turns stored run tables into one TrendPoint per run, ordered by start time
 * with the run id breaking ties, and that StoredTrends gives the same points while reading only
 * the runs whose kept points cannot stand in for them. StoredRun builds a run table from item
 * triples. ExpectSamePoints compares two point lists field by field. The StoredTrends test passes
 * a loader callback that records which run ids it was asked for, so each case can check exactly
 * which tables were read again.
 */
#include "core/insights/Trends.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::insights {
namespace {

// The text stored in one result row's item id, sale price and deals cells.
struct Item {
    std::string id, salePrice, deals;
};

// Each row is appended with its 1-based position as text, so three items give rows "1" to "3". An
// empty item list gives a run with no rows.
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
    // The point for the oldest run has no run before it, so its new and removed counts are empty
    // rather than zero.
    const std::vector<TrendPoint> points = Trends(runs);
    ASSERT_EQ(points.size(), 3u);

    EXPECT_EQ(points[0].runId, 5);
    EXPECT_EQ(points[0].startedAt, 1000);
    EXPECT_EQ(points[0].items, 3);
    // The middle of 10.00, 12.00 and 14.50.
    EXPECT_EQ(points[0].medianSalePrice, 12.0);
    // 10 + 7: the empty deals cell of item "3" adds nothing.
    EXPECT_EQ(points[0].totalDeals, 17);
    EXPECT_EQ(points[0].newItems, std::nullopt);
    EXPECT_EQ(points[0].removedItems, std::nullopt);

    EXPECT_EQ(points[1].runId, 7);
    EXPECT_EQ(points[1].items, 5);               // rows, the duplicate and the row without an id included
    EXPECT_EQ(points[1].medianSalePrice, 20.5);  // 1, 11, 30, 30
    // 5 + 0 + 0 + 1: the "-" cell adds nothing, the duplicate adds its 0, and the row without an
    // id still adds its deals.
    EXPECT_EQ(points[1].totalDeals, 6);
    EXPECT_EQ(points[1].newItems, 1);      // "4", counted once
    EXPECT_EQ(points[1].removedItems, 1);  // "1"

    EXPECT_EQ(points[2].runId, 9);
    EXPECT_EQ(points[2].items, 0);
    // With no rows there is no price to take a median of, yet the total is 0 rather than empty.
    EXPECT_EQ(points[2].medianSalePrice, std::nullopt);
    EXPECT_EQ(points[2].totalDeals, 0);
    // Zero, not empty, because run 7 comes before it.
    EXPECT_EQ(points[2].newItems, 0);
    // Run 7's distinct non-empty ids "2", "3" and "4" are all gone. The empty id is not counted.
    EXPECT_EQ(points[2].removedItems, 3);
}

TEST(Trends, RunsStartedAtTheSameSecondFollowTheirIds) {
    const std::vector<TrendPoint> points =
        Trends({StoredRun(4, 500, {{"a", "1", "1"}}), StoredRun(2, 500, {{"b", "1", "1"}}), StoredRun(3, 100, {})});
    ASSERT_EQ(points.size(), 3u);
    // Run 3 starts first at 100. Runs 2 and 4 share 500 and follow id order, so run 4 is compared
    // with run 2: "a" is new and "b" is removed.
    EXPECT_EQ(points[0].runId, 3);
    EXPECT_EQ(points[1].runId, 2);
    EXPECT_EQ(points[2].runId, 4);
    EXPECT_EQ(points[2].newItems, 1);
    EXPECT_EQ(points[2].removedItems, 1);
    // An empty list of runs gives no points.
    EXPECT_TRUE(Trends({}).empty());
}

// Appends the given context to every failure, and the run id to failures of the optional fields.
void ExpectSamePoints(const std::vector<TrendPoint>& got, const std::vector<TrendPoint>& expected,
                      const std::string& what) {
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].runId, expected[i].runId) << what;
        EXPECT_EQ(got[i].startedAt, expected[i].startedAt) << what;
        EXPECT_EQ(got[i].items, expected[i].items) << what;
        EXPECT_EQ(got[i].medianSalePrice, expected[i].medianSalePrice) << what << ", run " << got[i].runId;
        EXPECT_EQ(got[i].totalDeals, expected[i].totalDeals) << what;
        EXPECT_EQ(got[i].newItems, expected[i].newItems) << what << ", run " << got[i].runId;
        EXPECT_EQ(got[i].removedItems, expected[i].removedItems) << what << ", run " << got[i].runId;
    }
}

// Kept points stand in for the runs whose rows (and whose run before) are as they were; every other run, and the
// run before it, is read again, and the points are those of the whole tables.
TEST(StoredTrends, KeptPointsStandInOnlyForUnchangedRuns) {
    // Run 4 starts at 150, before run 2, so the start order 1, 4, 2, 3, 5 differs from id order.
    // Run 2 carries the largest int64 deals count, and run 5 carries a duplicate id and an empty
    // id.
    std::map<std::int64_t, RunTable> tables;
    for (const RunTable& run : {StoredRun(1, 100, {{"a", "1.10", "1"}, {"b", "0.30", "5"}, {"c", "-", ""}}),
                                StoredRun(2, 200, {{"a", "1.10", "2"}, {"d", "7", "9223372036854775807"}}),
                                StoredRun(3, 300, {}), StoredRun(4, 150, {{"b", "2", "3"}, {"e", "0.1", "4"}}),
                                StoredRun(5, 400, {{"a", "12.345", "1"}, {"a", "1", "1"}, {"", "3", "3"}})}) {
        tables[run.id] = run;
    }
    std::vector<TrendRun> runs;
    for (const auto& [id, run] : tables) {
        // Each run's rows version is ten times its id, so a case can bump one version to mark that
        // run's rows as changed.
        runs.push_back({id, run.startedAt, 10 * id});
    }
    std::vector<KeptPoint> kept;
    // Reads the given runs through StoredTrends and checks its points against a full Trends over
    // the same tables in the given order. Returns the points StoredTrends hands back for keeping,
    // and leaves in loaded the ids the loader was asked for.
    const auto read = [&](const std::vector<TrendRun>& given, const std::vector<KeptPoint>& from,
                          std::vector<std::int64_t>& loaded) {
        std::vector<RunTable> wanted;
        for (const TrendRun& run : given) {
            wanted.push_back(tables[run.id]);
        }
        std::vector<KeptPoint> keep;
        const auto points = StoredTrends(
            given, from,
            [&](const std::vector<std::int64_t>& ids,
                const std::function<void(std::int64_t, const ResultTable&)>& visit) {
                loaded = ids;
                for (const std::int64_t id : ids) {
                    visit(id, tables[id].table);
                }
            },
            keep);
        ExpectSamePoints(points, Trends(wanted), "points");
        return keep;
    };
    std::vector<std::int64_t> loaded;
    // With nothing kept, every run is read, and one point per run comes back for keeping.
    kept = read(runs, {}, loaded);
    EXPECT_EQ(loaded, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(kept.size(), 5u);
    // Fed its own kept points back unchanged, StoredTrends needs no table at all.
    read(runs, kept, loaded = {});
    EXPECT_TRUE(loaded.empty()) << "every point was kept";

    struct Case {
        const char* what;
        std::function<void(std::vector<TrendRun>&, std::vector<KeptPoint>&)> change;
        std::vector<std::int64_t> loaded;  // r: the runs by id; k: the kept points, in start order (1, 4, 2, 3, 5)
    };
    // Traced in start order 1, 4, 2, 3, 5. Bumping run 4 rereads 4 with run 1 before it, and run
    // 2, whose run before is 4. Bumping run 1 rereads 1, then 4. Dropping run 2 makes 4 the run
    // before 3. An unreadable or negative point for run 5 rereads 5 and 3. A point kept for other
    // rows rereads only run 1, which has no run before it. Swapping the data of runs 2 and 3
    // rereads both, with 4 and 2 before them.
    const std::vector<Case> cases = {
        {"a run's rows changed", [](auto& r, auto&) { r[3].rowsVersion++; }, {1, 2, 4}},
        {"the first run's rows changed", [](auto& r, auto&) { r[0].rowsVersion++; }, {1, 4}},
        {"a run left out", [](auto& r, auto&) { r.erase(r.begin() + 1); }, {3, 4}},
        {"a kept point that does not read", [](auto&, auto& k) { k[4].data = "1 2 x"; }, {3, 5}},
        {"a kept point with a negative count", [](auto&, auto& k) { k[4].data = "1 -2 - 0 3 30 0 0"; }, {3, 5}},
        {"a point kept for other rows", [](auto&, auto& k) { k[0].rowsVersion = 99; }, {1}},
        {"a point kept against another run before", [](auto&, auto& k) { std::swap(k[3].data, k[2].data); }, {2, 3, 4}},
    };
    for (const Case& c : cases) {
        // Each case starts from fresh copies, so no change carries over into the next case.
        std::vector<TrendRun> changedRuns = runs;
        std::vector<KeptPoint> changedKept = kept;
        c.change(changedRuns, changedKept);
        read(changedRuns, changedKept, loaded = {});
        EXPECT_EQ(loaded, c.loaded) << c.what;
    }
}

}  // namespace
}  // namespace vantrel::insights
