/*
 * Builds the shop insights page and the `insights` command around it. MakeInsightsPage computes a
 * table's figures once and keeps a pointer to the table. InsightsText and InsightsJson then render
 * the same page, the first as shaded grids and aligned columns, the second as JSON.
 * RunInsightsCommand parses the command line, turns a SHOP_ADDRESS into a shop key, applies the
 * common options and opens the history for reading. ShowInsights then picks the run, loads its
 * table and adds the trends from StoredShopTrends. StoredShopTrends reuses points kept in the
 * history and writes the refreshed set back. WriteInsightsFile serves a shop run's --insights
 * file, with no run and no trends.
 */
#include "cli/InsightsCommands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <utility>

#include <CLI/CLI.hpp>

#include "cli/HistoryReading.h"
#include "cli/TableOutput.h"
#include "core/crawl/RunTexts.h"
#include "core/crawl/ShopAddress.h"
#include "core/history/HistoryStore.h"
#include "core/history/Sqlite.h"
#include "core/platform/CommonOptions.h"
#include "core/platform/DataFolder.h"
#include "core/platform/FileIO.h"
#include "core/run/StartUp.h"
#include "core/text/Encoding.h"

namespace vantrel::cli {

const std::string_view kInsightsHelp =
    "Shop insights (from the shop history):\n"
    "  vantrel-cli insights [--data-dir DIR] [--format text|json] (--run RUN | SHOP_ADDRESS)\n"
    "      the delisting and listing times per weekday and hour (7 x 24 grids), the sale-price bands, the sales\n"
    "      concentration and the trends over the shop's runs, for RUN or the shop's latest finished run";

namespace {

using nlohmann::ordered_json;
using namespace insights;

// Row labels of the heatmap: kWeekdayNames[d] labels counts[d] on the terminal, and the whole
// array is written as "weekdays" in the JSON.
constexpr std::array<std::string_view, kWeekdays> kWeekdayNames = {"周一", "周二", "周三", "周四",
                                                                   "周五", "周六", "周日"};
// From few to many items in a cell.
constexpr std::array<std::string_view, 4> kShades = {"░", "▒", "▓", "█"};
// Marks a cell with no items; AppendHeatmap also compares against it to decide how a cell is
// padded.
constexpr std::string_view kEmptyCell = "·";
// Characters of the bar of a price band that holds every priced item.
constexpr double kBarWidth = 40;
// Top items listed on the terminal (the JSON lists the whole top 10 %).
constexpr int kTopItemsShown = 10;

// snprintf into a 64-byte buffer, so longer output is cut at 63 bytes. Arguments pass through C
// varargs, so callers hand over c_str() pointers and cast 64-bit counts to long long to match
// %lld.
template <typename... Args>
std::string Printf(const char* format, Args... args) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// Prices and shares as the table and a seller write them: "12.50", "12.5%".
// Half a cent rounds up; the nudge absorbs the binary error of decimal prices (22.495 is stored as 22.49499...).
std::string Money(double yuan) {
    // Worked example: 22.495 * 100 is 2249.4999…; adding 0.5 gives 2249.9999…, and the 1e-6 lifts
    // it past 2250, so floor gives 2250 and the result is "22.50".
    return Printf("%.2f", std::floor(yuan * 100 + 0.5 + 1e-6) / 100);
}

std::string Percent(double share) {
    // Share is a fraction: 0.125 gives "12.5%" (the %% writes the percent sign).
    return Printf("%.1f%%", share * 100);
}

// Shop text is stored as GBK; it is converted to UTF-8 first, then its control bytes are blanked.
std::string Safe(const std::string& gbk) {
    return TerminalText(GbkToUtf8(gbk));
}

// "YYYY-MM-DD hh:mm" in the machine's time zone.
std::string LocalMinute(std::int64_t seconds) {
    return LocalTimeText(seconds, "%Y-%m-%d %H:%M");
}

// The shade of a cell holding n of the busiest cell's most items.
std::string_view Shade(int n, int busiest) {
    // Also covers an empty map (busiest 0), so the division below never divides by zero.
    if (n <= 0 || busiest <= 0) {
        return kEmptyCell;
    }
    // Rounds 4n/busiest up, so any non-empty cell gets at least the lightest shade. With busiest
    // 10: n = 3 gives (12 + 9) / 10 = 2, the second shade; n = 10 gives 4, the darkest. With
    // busiest 100, n = 1 gives (4 + 99) / 100 = 1.
    const int level = std::clamp((4 * n + busiest - 1) / busiest, 1, 4);
    return kShades[static_cast<std::size_t>(level - 1)];
}

void AppendHeatmap(std::string& out, const std::string& heading, const Heatmap& map) {
    out += heading + "（周 × 小时，已计 " + std::to_string(map.Placed()) + " 件；无时间 " +
           std::to_string(map.withoutTime) + " 件）\n";
    // Returning here also keeps Busiest() from being read for a map with nothing placed.
    if (map.Placed() == 0) {
        out += "  没有商品有这个时间\n";
        return;
    }
    const int busiest = map.Busiest();
    out += "    ";
    for (int h = 0; h < kHours; ++h) {
        out += Printf(" %02d", h);
    }
    out += '\n';
    for (int d = 0; d < kWeekdays; ++d) {
        out += kWeekdayNames[static_cast<std::size_t>(d)];
        for (int h = 0; h < kHours; ++h) {
            const std::string_view shade =
                Shade(map.counts[static_cast<std::size_t>(d)][static_cast<std::size_t>(h)], busiest);
            out += ' ';
            out += shade;
            // A filled cell repeats its shade to fill two positions, while an empty dot is padded
            // with a blank. Either way each cell takes a blank and two positions, matching the
            // three characters of each " %02d" hour heading.
            out += shade == kEmptyCell ? std::string_view(" ") : shade;
        }
        // Drops the blanks that empty cells leave at the end of a row. The row always begins with
        // a weekday name, so back() is never taken on an empty string.
        while (out.back() == ' ') {
            out.pop_back();
        }
        out += '\n';
    }
    out += "    " + std::string(kEmptyCell) + " 无  ";
    for (const std::string_view shade : kShades) {
        out += shade;
    }
    out += " 由少到多，█ 最多一格 " + std::to_string(busiest) + " 件\n";
}

// Bands are written one per line, with the label right-aligned, the count, the share and a bar of
// full blocks scaled to the share.
void AppendPrices(std::string& out, const PricePicture& p) {
    out += "价格分布（售价；有价 " + std::to_string(p.priced) + " 件，无价 " + std::to_string(p.unpriced) + " 件";
    if (p.step > 0) {
        out += "；每档 " + std::to_string(p.step) + " 元";
    }
    out += "）\n";
    std::vector<std::string> labels;
    std::size_t width = 0;
    for (const PriceBand& band : p.bands) {
        labels.push_back(std::to_string(band.low) + "–" + std::to_string(band.high));
        // Width is in bytes. Every label holds the same multi-byte dash, so padding by bytes still
        // lines up the numbers.
        width = std::max(width, labels.back().size());
    }
    for (std::size_t i = 0; i < p.bands.size(); ++i) {
        const PriceBand& band = p.bands[i];
        out += "  " + std::string(width - labels[i].size(), ' ') + labels[i] +
               Printf(" 元 %6d 件 %6s", band.count, Percent(band.share).c_str());
        // kBarWidth blocks stand for a share of 1: a share of 0.5 gives 20 blocks, and 0.01 rounds
        // to 0, which leaves no bar and no gap.
        const auto bar = static_cast<int>(std::lround(band.share * kBarWidth));
        if (bar > 0) {
            out += "  ";
        }
        for (int b = 0; b < bar; ++b) {
            out += kShades.back();
        }
        out += '\n';
    }
    // Lowest and highest are dereferenced under the same test as the median, so all three are
    // expected to be present together.
    if (p.median) {
        out += "中位售价 " + Money(*p.median) + " 元；最低 " + Money(*p.lowest) + " 元；最高 " + Money(*p.highest) +
               " 元\n";
    } else {
        out += "没有商品有售价\n";
    }
    out += "低于历史最低价：" + std::to_string(p.belowLowest.size()) + " 件\n";
}

// Ranked items are printed in the order ComputeFigures left them, numbered from 1, at most
// kTopItemsShown. Title and id are fetched from the table by each item's row.
void AppendSales(std::string& out, const ResultTable& table, const SalesConcentration& s) {
    out += "销量集中度（30天成交；有数据 " + std::to_string(s.ranking.size()) + " 件，无数据 " +
           std::to_string(s.withoutFigure) + " 件）\n";
    out += "30天成交合计 " + std::to_string(s.totalDeals) + "；前 10% 的商品（" + std::to_string(s.topCount) +
           " 件）成交 " + std::to_string(s.topDeals) + "，占 " + (s.topShare ? Percent(*s.topShare) : "-") + "\n";
    out += "无成交的商品：" + std::to_string(s.withoutDeal) + " 件\n";
    const int shown = std::min(kTopItemsShown, static_cast<int>(s.ranking.size()));
    if (shown > 0) {
        out += "成交最多的商品：\n";
    }
    for (int i = 0; i < shown; ++i) {
        const RankedItem& item = s.ranking[static_cast<std::size_t>(i)];
        out += Printf("  %2d. %8lld  ", i + 1, static_cast<long long>(item.deals)) +
               Safe(table.Cell(item.row, kTitle)) + "（" + Safe(table.Cell(item.row, kItemId)) + "）\n";
    }
}

// One line per trend point under a fixed heading; the printf widths keep the columns under that
// heading.
void AppendTrends(std::string& out, const std::vector<TrendPoint>& trends) {
    out += "趋势（" + std::to_string(trends.size()) + " 次运行）\n";
    out += "  运行      开始时间          商品   中位售价   30天成交   新增   消失\n";
    const auto optionalCount = [](const std::optional<int>& n) { return n ? std::to_string(*n) : std::string("-"); };
    for (const TrendPoint& t : trends) {
        out += Printf("  %-8lld  ", static_cast<long long>(t.runId)) + LocalMinute(t.startedAt) +
               Printf("  %5d  %9s  %9lld  %5s  %5s\n", t.items,
                      t.medianSalePrice ? Money(*t.medianSalePrice).c_str() : "-", static_cast<long long>(t.totalDeals),
                      optionalCount(t.newItems).c_str(), optionalCount(t.removedItems).c_str());
    }
}

// An absent figure becomes JSON null rather than a number.
ordered_json OptionalNumber(const std::optional<double>& value) {
    return value ? ordered_json(*value) : ordered_json();
}

ordered_json HeatmapJson(const Heatmap& map) {
    ordered_json counts = ordered_json::array();
    for (const auto& day : map.counts) {
        // Each day's 24 counts become one inner array, giving the [7][24] layout.
        counts.push_back(day);
    }
    return {
        {"column", std::string(kJsonFieldNames[static_cast<std::size_t>(map.column)])},
        {"weekdays", kWeekdayNames},
        {"counts", std::move(counts)},
        {"placed", map.Placed()},
        {"without_time", map.withoutTime},
    };
}

// Cells go through GbkToUtf8 only, not TerminalText, because the JSON dump escapes control
// characters itself.
ordered_json PricesJson(const ResultTable& table, const PricePicture& p) {
    ordered_json bands = ordered_json::array();
    for (const PriceBand& band : p.bands) {
        bands.push_back({{"low", band.low}, {"high", band.high}, {"count", band.count}, {"share", band.share}});
    }
    ordered_json below = ordered_json::array();
    for (const int row : p.belowLowest) {
        below.push_back({{"seq", GbkToUtf8(table.Cell(row, kSeq))},
                         {"item_id", GbkToUtf8(table.Cell(row, kItemId))},
                         {"title", GbkToUtf8(table.Cell(row, kTitle))},
                         {"sale_price", GbkToUtf8(table.Cell(row, kSalePrice))},
                         {"lowest_price", GbkToUtf8(table.Cell(row, kLowestPrice))}});
    }
    return {
        {"priced", p.priced},
        {"without_price", p.unpriced},
        {"median", OptionalNumber(p.median)},
        {"lowest", OptionalNumber(p.lowest)},
        {"highest", OptionalNumber(p.highest)},
        {"band_step", p.step},
        {"bands", std::move(bands)},
        {"below_lowest", p.belowLowest.size()},
        {"below_lowest_items", std::move(below)},
    };
}

ordered_json SalesJson(const ResultTable& table, const SalesConcentration& s) {
    ordered_json top = ordered_json::array();
    // Indexes ranking directly for the first topCount entries, so topCount must not exceed
    // ranking.size().
    for (int i = 0; i < s.topCount; ++i) {
        const RankedItem& item = s.ranking[static_cast<std::size_t>(i)];
        top.push_back({{"rank", i + 1},
                       {"seq", GbkToUtf8(table.Cell(item.row, kSeq))},
                       {"item_id", GbkToUtf8(table.Cell(item.row, kItemId))},
                       {"title", GbkToUtf8(table.Cell(item.row, kTitle))},
                       {"deals", item.deals}});
    }
    return {
        {"ranked", s.ranking.size()},
        {"total_deals", s.totalDeals},
        {"top_count", s.topCount},
        {"top_deals", s.topDeals},
        {"top_share", OptionalNumber(s.topShare)},
        {"without_deal", s.withoutDeal},
        {"without_figure", s.withoutFigure},
        {"top_items", std::move(top)},
    };
}

ordered_json TrendsJson(const std::vector<TrendPoint>& trends) {
    const auto optionalCount = [](const std::optional<int>& n) { return n ? ordered_json(*n) : ordered_json(); };
    ordered_json points = ordered_json::array();
    for (const TrendPoint& t : trends) {
        points.push_back({{"run", t.runId},
                          {"started_at", t.startedAt},
                          {"items", t.items},
                          {"median_sale_price", OptionalNumber(t.medianSalePrice)},
                          {"total_deals", t.totalDeals},
                          {"new_items", optionalCount(t.newItems)},
                          {"removed_items", optionalCount(t.removedItems)}});
    }
    return points;
}

}  // namespace

// The page keeps only the address of table, so the table must outlive the page. The figures are
// computed once here, and both renderers read them.
InsightsPage MakeInsightsPage(const ResultTable& table, InsightsSubject subject, std::vector<TrendPoint> trends) {
    InsightsPage page;
    page.subject = std::move(subject);
    page.table = &table;
    page.figures = ComputeFigures(table);
    page.trends = std::move(trends);
    return page;
}

std::string InsightsText(const InsightsPage& page) {
    const ShopFigures& f = page.figures;
    std::string out = "店铺洞察";
    // The address part of the heading appears only when there is an address, and the run part only
    // when the page comes from a stored run.
    if (!page.subject.shopAddress.empty()) {
        out += "：" + Safe(page.subject.shopAddress);
    }
    if (page.subject.runId) {
        out += "（运行 " + std::to_string(*page.subject.runId);
        if (page.subject.startedAt) {
            out += "，" + LocalMinute(*page.subject.startedAt);
        }
        out += "）";
    }
    out += "\n商品 " + std::to_string(f.items) + " 件\n\n";
    AppendHeatmap(out, "下架时间分布", f.delist);
    out += '\n';
    AppendHeatmap(out, "上新时间分布", f.listed);
    out += '\n';
    AppendPrices(out, f.prices);
    out += '\n';
    AppendSales(out, *page.table, f.sales);
    // A page with no trends (such as a shop run's own table) leaves out the whole section.
    if (!page.trends.empty()) {
        out += '\n';
        AppendTrends(out, page.trends);
    }
    return out;
}

std::string InsightsJson(const InsightsPage& page) {
    const ShopFigures& f = page.figures;
    ordered_json json = ordered_json::object();
    // "shop" is always written, as an empty string when the address is empty; "run" is added only
    // for a stored run, while "trends" is always an array, possibly empty.
    json["shop"] = GbkToUtf8(page.subject.shopAddress);
    if (page.subject.runId) {
        json["run"] = {{"id", *page.subject.runId},
                       {"started_at", page.subject.startedAt ? ordered_json(*page.subject.startedAt) : ordered_json()}};
    }
    json["items"] = f.items;
    json["delist_heatmap"] = HeatmapJson(f.delist);
    json["listed_heatmap"] = HeatmapJson(f.listed);
    json["prices"] = PricesJson(*page.table, f.prices);
    json["sales"] = SalesJson(*page.table, f.sales);
    json["trends"] = TrendsJson(page.trends);
    // A byte that is not UTF-8 becomes U+FFFD rather than ending the program.
    return json.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

// The page has only the shop address, with no run and no trends, and its JSON is passed to
// WriteFileAtomic. On failure the path is reported through say and false returned; on success the
// path is also reported.
bool WriteInsightsFile(const ResultTable& table, const std::string& shopAddress, const std::filesystem::path& file,
                       const std::function<void(std::string_view)>& say) {
    InsightsSubject subject;
    subject.shopAddress = shopAddress;
    if (!WriteFileAtomic(file, InsightsJson(MakeInsightsPage(table, std::move(subject))))) {
        say("无法写入洞察文件：" + file.string());
        return false;
    }
    say("洞察：" + file.string());
    return true;
}

std::vector<insights::TrendPoint> StoredShopTrends(history::HistoryStore& store, const history::RunSummary& chosen) {
    // Key under which this command's points are kept in the history.
    constexpr std::string_view kName = "trends";
    // The chosen run always counts, even when it did not finish; every other run counts only when
    // finished.
    const auto included = [&chosen](const history::RunSummary& run) {
        return run.id == chosen.id || run.outcome == history::RunOutcome::Finished;
    };
    std::vector<insights::TrendRun> runs;
    // Runs are gathered in the order store.Runs gives them, each with its rowsVersion, so
    // StoredTrends can tell which kept points still match their run.
    for (const history::RunSummary& run : store.Runs(chosen.shopAddress)) {
        if (included(run)) {
            runs.push_back({run.id, run.startedAt, run.rowsVersion});
        }
    }
    std::vector<insights::KeptPoint> kept;
    for (history::KeptFigures& k : store.Kept(chosen.shopAddress, kName)) {
        kept.push_back({k.run, k.rowsVersion, std::move(k.data)});
    }
    std::vector<insights::KeptPoint> keep;
    // StoredTrends gets the runs, the kept points and a callback that decodes only the run ids it
    // asks for. It fills keep with the points to store.
    auto points = insights::StoredTrends(
        runs, kept,
        [&](const std::vector<std::int64_t>& ids, const std::function<void(std::int64_t, const ResultTable&)>& visit) {
            store.ForEachTable(
                chosen.shopAddress,
                [&ids](const history::RunSummary& run) { return std::binary_search(ids.begin(), ids.end(), run.id); },
                [&visit](const history::RunSummary& run, const ResultTable& table) { visit(run.id, table); },
                {kSalePrice, kLowestPrice, kDeals30d, kItemId});
        },
        keep);
    std::vector<history::KeptFigures> figures;
    figures.reserve(keep.size());
    for (insights::KeptPoint& k : keep) {
        figures.push_back({k.id, k.rowsVersion, std::move(k.data)});
    }
    // Only SqliteError is swallowed here; any other exception passes up to the caller.
    try {
        store.Keep(kName, figures);
    } catch (const history::SqliteError&) {  // kept only to save the next reading time: nothing is lost
    }
    return points;
}

namespace {

using history::HistoryStore;

// With a run id, the run is looked up by id alone and shop is not used. Without one, the first
// finished run in store.Runs(shop) order is taken. Either way the page is printed on stdout and 0
// returned, or a message is said and 1 returned.
int ShowInsights(HistoryStore& store, std::optional<std::int64_t> runId, const std::string& shop, InsightsFormat format,
                 const std::function<void(std::string_view)>& say) {
    std::optional<history::RunSummary> chosen;
    if (runId) {
        chosen = store.Run(*runId);
        if (!chosen) {
            say("没有这次分析：" + std::to_string(*runId));
            return 1;
        }
    } else {
        for (const history::RunSummary& run : store.Runs(shop)) {
            if (run.outcome == history::RunOutcome::Finished) {
                chosen = run;
                break;
            }
        }
        if (!chosen) {
            say("该店铺没有完成的分析：" + GbkToUtf8(shop));
            return 1;
        }
    }
    // The table is a local that outlives page, which points at it.
    const ResultTable table = store.Table(chosen->id);
    InsightsSubject subject{chosen->shopAddress, chosen->id, chosen->startedAt};
    const InsightsPage page = MakeInsightsPage(table, std::move(subject), StoredShopTrends(store, *chosen));
    const std::string out = format == InsightsFormat::Json ? InsightsJson(page) : InsightsText(page);
    // Written as raw bytes so the UTF-8 reaches stdout unchanged.
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

}  // namespace

// Returns nothing for any other first word, so the caller can try its other commands.
std::optional<int> RunInsightsCommand(int argc, char** argv, const std::function<void(std::string_view)>& say) {
    if (argc < 2 || std::string_view(argv[1]) != "insights") {
        return std::nullopt;
    }
    const std::string name = "vantrel-cli insights";
    CLI::App app("vantrel-cli insights: the figures of a shop's recorded run.", name);
    auto formatter = std::make_shared<CLI::Formatter>();
    formatter->label("Usage", "usage");
    app.formatter(formatter);
    app.footer(std::string(kInsightsHelp));
    CommonArguments commonArguments;
    std::string formatName = "text";
    std::optional<std::int64_t> runId;
    std::string shopText;
    AddCommonArguments(app, commonArguments);
    app.add_option("--format", formatName, "text (default: grids and figures for the terminal) or json")
        ->type_name("FORMAT")
        ->check(CLI::IsMember(std::vector<std::string>(kInsightsFormatNames.begin(), kInsightsFormatNames.end())));
    auto* run =
        app.add_option("--run", runId, "the run's id (from the history command)")->type_name("RUN")->check(RunIdText());
    auto* shopOption = app.add_option("SHOP_ADDRESS", shopText, "the shop: its latest finished run");
    // Giving both --run and SHOP_ADDRESS becomes a parse error, exit status 2.
    run->excludes(shopOption);
    // Says the message, prints the usage line on stderr and yields exit status 2.
    const auto badCommandLine = [&](const std::string& message) {
        say(name + ": " + message);
        const std::string usage = formatter->make_usage(&app, name) + "Run with --help for more information.\n";
        std::fwrite(usage.data(), 1, usage.size(), stderr);
        return 2;
    };
    try {
        // Skips the program name, so "insights" stands in argv[0]'s place and CLI11 reads only
        // what follows it.
        app.parse(argc - 1, argv + 1);
    } catch (const CLI::Success& e) {
        // CLI::Success is what --help raises; app.exit prints the help and returns 0.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return badCommandLine(e.what());
    }
    // Neither is required on its own, so their absence is checked here.
    if (!runId && shopText.empty()) {
        return badCommandLine("--run RUN or SHOP_ADDRESS is required");
    }
    std::string shop;
    if (!runId) {
        // The typed UTF-8 address is converted to GBK before ShopKeyOf. An address it rejects ends
        // the command with status 2.
        std::optional<std::string> key = ShopKeyOf(Utf8ToGbk(shopText));
        if (!key) {
            say(GbkToUtf8(texts::BadAddress()));
            return 2;
        }
        shop = std::move(*key);
    }
    CommonOptions common;
    common.market = commonArguments.market;
    common.dataDir = commonArguments.dataDir;
    // The options must be applied before DataFolder and ReadHistoryOfCommand run, because both
    // work from the folder the options set.
    if (std::string error; !ApplyCommonOptions(common, ProgramFolder(), error)) {
        return badCommandLine(error);
    }
    const std::filesystem::path folder = DataFolder();
    const auto store = ReadHistoryOfCommand(common, name, say);
    if (!store) {
        return 1;
    }
    // IsMember already limited the name to "text" or "json", so anything other than "json" means
    // Text.
    const InsightsFormat format = formatName == "json" ? InsightsFormat::Json : InsightsFormat::Text;
    try {
        return ShowInsights(*store, runId, shop, format, say);
    } catch (const std::exception& e) {
        // An exception raised while reading (a damaged file, for one) is reported with the history
        // file's path and gives status 1.
        say(HistoryReadFailure(HistoryStore::FileIn(folder), e));
        return 1;
    }
}

}  // namespace vantrel::cli
