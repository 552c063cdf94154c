// vantrel-cli's shop insights: the figures of a result table (and the trends of a shop's stored runs) as a page for
// the terminal or as JSON for scripts, for `vantrel-cli insights` and for `--insights FILE.json` on a shop run.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/ResultTable.h"
#include "core/insights/Figures.h"
#include "core/insights/Trends.h"

namespace vantrel::history {
class HistoryStore;
struct RunSummary;
}  // namespace vantrel::history

namespace vantrel::cli {

enum class InsightsFormat { Text, Json };

// The names that `insights --format` takes, in the order of InsightsFormat.
inline constexpr std::array<std::string_view, 2> kInsightsFormatNames = {"text", "json"};

// What the figures are of: the shop, and the stored run when they come from one.
struct InsightsSubject {
    std::string shopAddress;  // GBK; may be empty
    std::optional<std::int64_t> runId;
    std::optional<std::int64_t> startedAt;  // seconds since 1970-01-01 UTC
};

// The figures of table, ready to print. trends may be empty (a table that is no stored run has none).
struct InsightsPage {
    InsightsSubject subject;
    const ResultTable* table = nullptr;
    insights::ShopFigures figures;
    std::vector<insights::TrendPoint> trends;
};

InsightsPage MakeInsightsPage(const ResultTable& table, InsightsSubject subject,
                              std::vector<insights::TrendPoint> trends = {});

// UTF-8 for the terminal: the two heatmaps as 7 × 24 grids of shaded characters (weekdays down, hours across),
// then the price bands and figures, the sales concentration with the top items, and the trends. Titles and
// addresses from the shop pass TerminalText, so no byte of theirs reaches the terminal as a control.
std::string InsightsText(const InsightsPage& page);

// Every figure as one JSON object (UTF-8, ending with a line end). Its fields never change name:
//   shop, run {id, started_at} (only for a stored run), items,
//   delist_heatmap / listed_heatmap {column, weekdays, counts [7][24], placed, without_time},
//   prices {priced, without_price, median, lowest, highest, band_step, bands [{low, high, count, share}],
//           below_lowest, below_lowest_items [{seq, item_id, title, sale_price, lowest_price}]},
//   sales {ranked, total_deals, top_count, top_deals, top_share, without_deal, without_figure,
//          top_items [{rank, seq, item_id, title, deals}]}  (top_items: the top 10 %),
//   trends [{run, started_at, items, median_sale_price, total_deals, new_items, removed_items}].
// A figure that does not exist (the median of no price, the share of no deal, new items of a first run) is null.
std::string InsightsJson(const InsightsPage& page);

// Writes the JSON of the shop run's table to file and says so, or says why it could not (say: a UTF-8 line to
// stderr). False when the file could not be written.
// The insights command's text for --help.
extern const std::string_view kInsightsHelp;

// When argv[1] is "insights", runs `vantrel-cli insights [--data-dir DIR] [--format text|json] (--run RUN |
// SHOP_ADDRESS)` and returns its exit status: 0, 1 when the history holds no such run or cannot be read, 2 for a bad
// command line. The figures are those of the run (RUN, or the shop's latest finished run); the trends are over the
// shop's finished runs (and RUN when it did not finish). Nothing when argv[1] is another word.
std::optional<int> RunInsightsCommand(int argc, char** argv, const std::function<void(std::string_view)>& say);

// The trends over the shop's finished runs (and `chosen` when it did not finish). Each run's point is kept in the
// history once worked out, so a reading decodes only the runs that are new or changed since the last one; a
// history that cannot be written to still gives the trends.
std::vector<insights::TrendPoint> StoredShopTrends(history::HistoryStore& store, const history::RunSummary& chosen);

bool WriteInsightsFile(const ResultTable& table, const std::string& shopAddress, const std::filesystem::path& file,
                       const std::function<void(std::string_view)>& say);

}  // namespace vantrel::cli
