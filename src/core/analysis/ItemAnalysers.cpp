// The Taobao and Tmall item analysers over the run host.
#include "core/analysis/ItemAnalysers.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/analysis/ResultTable.h"
#include "core/crawl/FetchRetry.h"
#include "core/crawl/ItemIdList.h"
#include "core/crawl/RunTexts.h"
#include "core/platform/Config.h"
#include "core/text/Encoding.h"
#include "core/text/TextOps.h"
#include "core/text/TimeText.h"
#include "core/web/AddressPolicy.h"

namespace vantrel {
namespace {

using text::Case;
using text::Contains;
using text::DeleteAll;
using text::PieceAfter;
using text::PieceBefore;
using text::ReplaceAll;
using text::StripSpaces;

constexpr std::int64_t kWeek = 604800;

const std::string& TaobaoTitleEnd() {
    return GbkText<"-淘宝网</title>">();
}
const std::string& CurrentPriceMark() {
    return GbkText<"当前价：<b>">();
}
const std::string& LowestPriceMark() {
    return GbkText<"最低价：<">();
}
const std::string& NoLowestPrice() {
    return GbkText<"'无'">();
}
std::string DetailSkipMarker() {
    return std::string(config::DetailSkipHost) + "/json/ifq.htm?";
}
std::string SecurityCheckMarker() {
    return std::string(config::SecurityCheckHost) + "/query.htm?";
}

// Every cell of a row goes through here, cut to its column's limit.
void PutCell(RunHost& host, int row, int column, std::string text) {
    host.SetCell(row, column, CappedCell(column, std::move(text)));
}

std::string TimeCell(std::int64_t v) {
    return FormatTimeText(UnixToDateTime(v));
}

// Whole leading number of a text, as an integer (0 when there is none).
std::int64_t LeadingInteger(std::string_view s) {
    return text::Trunc(text::Number(StripSpaces(s)));
}

struct ClockSetting {
    std::mutex lock;
    AnalyserClock clock;
};

ClockSetting& TheClock() {
    static auto* c = new ClockSetting;  // never destroyed: an analysis thread may outlive static destruction
    return *c;
}

std::chrono::steady_clock::time_point Now() {
    AnalyserClock clock;
    {
        ClockSetting& c = TheClock();
        std::lock_guard<std::mutex> l(c.lock);
        clock = c.clock;
    }
    return clock ? clock() : std::chrono::steady_clock::now();
}

enum class Outcome { Done, Missing, Cancelled };

// The bounded item-page loop: fetch until the page is not empty and holds stopMark.
Outcome FetchItemPage(RunHost& host, const std::string& address, std::string_view stopMark, std::string& page) {
    RetryPolicy policy;
    policy.tries = kItemPageTries;
    policy.pauseMs = 1;
    policy.maxPauseMs = kItemPageMaxPauseMs;
    policy.budget = kItemPageTimeBudget;
    policy.clock = Now;
    const auto complete = [stopMark](std::string_view p) { return !p.empty() && Contains(p, stopMark); };
    switch (FetchWithRetry(
        host, policy, [&] { return FetchPage(host, address); }, complete, page)) {
        case RetryEnd::Accepted:
            return Outcome::Done;
        case RetryEnd::Cancelled:
            return Outcome::Cancelled;
        case RetryEnd::GaveUp:
            break;
    }
    page.clear();
    return Outcome::Missing;
}

// Security-check hand-off to the login window: false when the pass was cancelled while waiting.
bool AwaitSecurityCheck(RunHost& host, const std::string& query) {
    RunState& state = host.State();
    state.BeginSecurityCheck("http://" + std::string(config::SecurityCheckHost) + "/query.htm?" + query);
    host.ArmSecurityCheck();
    while (state.VerifyPending.load() == 1) {
        if (host.Cancelled() || !host.Pause(100)) {
            return false;
        }
    }
    return !host.Cancelled();
}

// Favourites counter: false when cancelled.
bool Favourites(RunHost& host, int row, const std::string& page) {
    if (!Contains(page, "ICCP_1_")) {
        return true;
    }
    const std::string key = StripSpaces(DeleteAll(PieceBefore(PieceAfter(page, "ICCP_1_"), ","), "\""));
    if (host.Cancelled()) {
        return false;
    }
    const std::string resp = DeleteAll(FetchPage(host, "http://" + std::string(config::CounterHost) +
                                                           "/counter3?keys=ICCP_1_" + key + "&callback=json"),
                                       "\"");
    if (Contains(resp, key + ":")) {
        PutCell(host, row, kFavourites, PieceBefore(PieceAfter(resp, key + ":"), "}"));
    }
    return true;
}

// A sales-counter answer made cuttable: no spaces or tabs, every "}" a ",".
std::string CleanSalesAnswer(std::string_view body) {
    return ReplaceAll(DeleteAll(StripSpaces(body), "\t"), "}", ",");
}

void SalesCells(RunHost& host, int row, const std::string& resp) {
    if (Contains(resp, "quanity:")) {
        PutCell(host, row, kDeals30d, PieceBefore(PieceAfter(resp, "quanity:"), ","));
    }
    if (Contains(resp, "confirmGoods:")) {
        PutCell(host, row, kReceipts30d, PieceBefore(PieceAfter(resp, "confirmGoods:"), ","));
    }
}

// Current and lowest price from the price-history site: false when cancelled.
bool Prices(RunHost& host, int row, const std::string& id) {
    const std::string address = "http://" + std::string(config::PriceHistoryHost) + "/price/?id=" + id;
    RetryPolicy policy;
    policy.tries = 5;
    policy.pauseMs = 50;
    const auto hasPrice = [](std::string_view answer) { return Contains(answer, CurrentPriceMark()); };
    std::string resp;
    if (FetchWithRetry(
            host, policy, [&] { return FetchPage(host, address); }, hasPrice, resp) == RetryEnd::Cancelled) {
        return false;
    }
    if (Contains(resp, CurrentPriceMark())) {
        PutCell(host, row, kSalePrice, PieceBefore(PieceAfter(resp, CurrentPriceMark()), "</"));
    }
    if (Contains(resp, LowestPriceMark())) {
        PutCell(
            host, row, kLowestPrice,
            ReplaceAll(PieceAfter(PieceBefore(PieceAfter(resp, LowestPriceMark()), "</"), ">"), NoLowestPrice(), "-"));
    }
    return true;
}

// The frame of a pass: one row per ItemIdList line; item(i, n, line) returns false when the pass was cancelled.
// A run taken up again (FirstAnalysisLine above 1) keeps the rows the table holds and starts at that line.
template <typename Item>
void RunFrame(RunHost& host, Item item) {
    const int first = std::max(1, host.State().FirstAnalysisLine.load());
    host.SetStatus(texts::Downloading());
    if (first == 1) {
        host.ClearResults();
    }
    const std::string listText = host.State().Items.Text();
    if (!Contains(listText, "\r\n")) {
        host.FinishRun(texts::DownloadFailed());
        return;
    }
    if (host.State().Items.Overflowed()) {
        // The crawl stopped at the item limit: say so for the whole analysis, not only for the crawl's end.
        host.SetStatus(texts::ItemLimitReached(MaxItemsPerRun()));
    }
    const std::vector<std::string> lines = ItemIdList::SplitLines(listText);
    const int n = static_cast<int>(lines.size());
    for (int i = first; i <= n; ++i) {
        if (host.Cancelled() || !item(i, n, lines[static_cast<std::size_t>(i - 1)])) {
            return;
        }
    }
    if (host.Cancelled()) {
        return;
    }
    host.FinishRun(texts::Finished());
}

// ---- Taobao ----

// ListingCycle: E = L, then E + 604800 while E < N; computed in one step (no walk week by week, so a
// hostile L or N cannot make it slow), without overflow: the result lies in [N, N + 604800).
std::int64_t ListingCycle(std::int64_t listed, std::int64_t now) {
    if (listed >= now) {
        return listed;
    }
    // now - listed as an unsigned count (exact: the true difference is below 2^64).
    const std::uint64_t diff = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(listed);
    const std::uint64_t week = static_cast<std::uint64_t>(kWeek);
    const std::uint64_t up = (week - diff % week) % week;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(now) + up);
}

// A counter that the item page points to, read with up to kCounterTries tries until its cleaned answer is good.
struct CounterRequest {
    std::string address;
    std::string (*clean)(std::string_view raw);
    std::function<bool(std::string_view cleaned)> good;
    // Where the security-check query is cut from: the answer as it came, or the cleaned one.
    bool queryFromRaw = false;
};

constexpr int kCounterTries = 10;

// Reads a counter into `answer` (the last cleaned answer); when the answer asks for the security check, waits
// for it to be passed and reads the counter again. False when cancelled.
bool ReadCounter(RunHost& host, const CounterRequest& request, std::string& answer) {
    std::string raw;
    const auto readAll = [&] {
        const auto fetchOnce = [&] {
            raw = FetchPage(host, request.address);
            return request.clean(raw);
        };
        return FetchWithRetry(host, RetryPolicy::Tries(kCounterTries), fetchOnce, request.good, answer) !=
               RetryEnd::Cancelled;
    };
    if (!readAll()) {
        return false;
    }
    const std::string marker = SecurityCheckMarker();
    if (!Contains(answer, marker)) {
        return true;
    }
    const std::string& source = request.queryFromRaw ? raw : answer;
    return AwaitSecurityCheck(host, PieceBefore(PieceAfter(source, marker), "\"")) && readAll();
}

// Title and list price of a Taobao item page.
void TaobaoTitleCells(RunHost& host, int row, const std::string& page) {
    PutCell(host, row, kTitle, DecodeTitleReferences(PieceBefore(PieceAfter(page, "<title>"), TaobaoTitleEnd())));
    const std::string priceMark = "tb-rmb-num\">";
    if (Contains(page, priceMark)) {
        PutCell(host, row, kListPrice, StripSpaces(PieceBefore(PieceAfter(page, priceMark), "<")));
    }
}

// The 30-day sales counters, when the page points to them. The page's single quotes become double ones here,
// and the later steps read it so. False when cancelled.
bool TaobaoSales(RunHost& host, int row, std::string& page) {
    const std::string skipMarker = DetailSkipMarker();
    if (!Contains(page, skipMarker)) {
        return true;
    }
    page = ReplaceAll(page, "'", "\"");
    const CounterRequest request{StripSpaces("http://" + std::string(config::DetailSkipHost) + "/json/ifq.htm?" +
                                             PieceBefore(PieceAfter(page, skipMarker), "\"")),
                                 CleanSalesAnswer,
                                 [](std::string_view answer) { return Contains(answer, "quanity:"); }};
    std::string resp;
    if (!ReadCounter(host, request, resp)) {
        return false;
    }
    SalesCells(host, row, resp);
    return true;
}

// The page's rate-counter address written as "rateCounterApi:\"...\"" whatever its spacing and quotes; the later
// steps read the page so.
void NormaliseRateCounter(std::string& page) {
    page = ReplaceAll(page, "rateCounterApi   : '", "rateCounterApi:\"", Case::Insensitive);
    page = ReplaceAll(page, "',", "\"");
    // Ten rounds at most; once neither pair is left the rounds still to come would change nothing, and each
    // one copies the whole page.
    for (int k = 0; k < 10 && (Contains(page, " :") || Contains(page, ": ")); ++k) {
        page = ReplaceAll(page, " :", ":");
        page = ReplaceAll(page, ": ", ":");
    }
}

std::string CleanReviewAnswer(std::string_view raw) {
    return ReplaceAll(DeleteAll(raw, "\""), "}", ",");
}

// The review counter, when the (normalised) page points to it. False when cancelled.
bool TaobaoReviews(RunHost& host, int row, const std::string& id, const std::string& page) {
    const std::string rateMark = "rateCounterApi:\"";
    if (!Contains(page, rateMark)) {
        return true;
    }
    // The security-check query is cut from the answer before its double quotes were deleted, so that it ends at
    // the quote that closes the address.
    const CounterRequest request{
        StripSpaces(DeleteAll("http:" + PieceBefore(PieceAfter(page, rateMark), "\"") + "&callback=jsonp120", "\"")),
        CleanReviewAnswer, [&id](std::string_view answer) { return Contains(answer, id); }, true};
    if (!web::IsMarketplaceAddress(request.address)) {
        return !host.Cancelled();  // the page names a host off the marketplace: no figure, as without the marker
    }
    std::string resp;
    if (!ReadCounter(host, request, resp)) {
        return false;
    }
    if (Contains(resp, id + ":")) {
        PutCell(host, row, kReviews, PieceBefore(PieceAfter(resp, id + ":"), ","));
    }
    return true;
}

// Listing time L, current time N and the listing cycle. Without "dbst" the cells stay empty.
void TaobaoListingTimes(RunHost& host, int row, const std::string& page) {
    if (!Contains(page, "dbst")) {
        return;
    }
    const double ms = text::Number(StripSpaces(PieceAfter(PieceBefore(PieceAfter(page, "dbst"), ","), ":")));
    const std::int64_t listed = text::Trunc(ms / 1000 + 28800);
    PutCell(host, row, kListedAt, TimeCell(listed));

    const std::string nowMark = "now\":";
    const std::int64_t now = Contains(page, nowMark)
                                 ? LeadingInteger(PieceAfter(page, nowMark)) / 1000  // server milliseconds to seconds
                                 : DateTimeToUnix(LocalNow());
    const std::int64_t end = ListingCycle(listed, now);
    PutCell(host, row, kPublishedAt, TimeCell(end - kWeek));
    PutCell(host, row, kDelistAt, TimeCell(end));
}

std::string TaobaoItemAddress(const std::string& id, std::string_view scheme) {
    return std::string(scheme) + "://" + std::string(config::ItemPageHost) + "/item.htm?id=" + id;
}

// Item address, picture and id, in this order.
void TaobaoAddressCells(RunHost& host, int row, const std::string& id, const std::string& page) {
    PutCell(host, row, kItemUrl, TaobaoItemAddress(id, "https"));
    if (Contains(page, "tb-pic tb-s50")) {
        PutCell(host, row, kImageUrl,
                "http://" + PieceAfter(PieceBefore(PieceAfter(page, "tb-pic tb-s50"), "_50x50.jpg"), "data-src=\"//"));
    }
    PutCell(host, row, kItemId, id);
}

// The cells read from the item page and the counters it points to. False when cancelled.
bool TaobaoPageCells(RunHost& host, int row, const std::string& id, std::string page) {
    TaobaoTitleCells(host, row, page);
    if (!Favourites(host, row, page) || !TaobaoSales(host, row, page)) {
        return false;
    }
    NormaliseRateCounter(page);  // whether or not the page has a review counter
    if (!TaobaoReviews(host, row, id, page)) {
        return false;
    }
    TaobaoAddressCells(host, row, id, page);
    TaobaoListingTimes(host, row, page);
    return true;
}

bool TaobaoItem(RunHost& host, int i, int n, const std::string& id) {
    host.Progress(Stage::Analysis, i, n, id);
    const int row = host.AppendRow(std::to_string(i));
    if (id.empty()) {
        return true;  // an empty line: nothing to fetch, column 0 only
    }
    std::string page;
    switch (FetchItemPage(host, TaobaoItemAddress(id, "http"), TaobaoTitleEnd(), page)) {
        case Outcome::Cancelled:
            return false;
        case Outcome::Missing:
            PutCell(host, row, kItemUrl, TaobaoItemAddress(id, "https"));
            PutCell(host, row, kItemId, id);
            return true;
        case Outcome::Done:
            break;
    }
    return TaobaoPageCells(host, row, id, std::move(page)) && Prices(host, row, id);
}

// ---- Tmall ----

// The sales query of a Tmall page (its quotes already deleted): after the marker up to the first comma, blank, "<",
// ">", single quote,
// "}" or ")" (scanning by GBK characters), or to the end of the piece.
std::string TmallSalesQuery(std::string_view page, std::string_view marker) {
    const std::string piece = PieceAfter(page, marker);
    std::size_t i = 0;
    while (i < piece.size()) {
        const auto c = static_cast<unsigned char>(piece[i]);
        if (c >= 0x80) {
            i += 2;
            continue;
        }
        if (c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '<' || c == '>' || c == '\'' ||
            c == '}' || c == ')') {
            break;
        }
        ++i;
    }
    return piece.substr(0, std::min(i, piece.size()));
}

std::string TmallItemAddress(const std::string& id) {
    return "https://" + std::string(config::MallDetailHost) + "/item.htm?id=" + id;
}

// The sales counters, when the page points to them: one try. False when cancelled.
bool TmallSales(RunHost& host, int row, const std::string& page) {
    const std::string skipMarker = DetailSkipMarker();
    if (!Contains(page, skipMarker)) {
        return true;
    }
    const std::string url = StripSpaces("http://" + std::string(config::DetailSkipHost) + "/json/ifq.htm?" +
                                        TmallSalesQuery(page, skipMarker));
    if (host.Cancelled()) {
        return false;
    }
    SalesCells(host, row, CleanSalesAnswer(FetchPage(host, url)));
    return true;
}

// The review count from the rate service, when the page names its product: one try. False when cancelled.
bool TmallReviews(RunHost& host, int row, const std::string& id, const std::string& page) {
    if (!Contains(page, "spuId:")) {
        return true;
    }
    const std::string spu = PieceBefore(PieceAfter(page, "spuId:"), ",");
    const std::string url =
        StripSpaces(DeleteAll("http://" + std::string(config::MallRateHost) + "/list_dsr_info.htm?itemId=" + id +
                                  "&spuId=" + spu + "&callback=jsonp160",
                              "\""));
    if (host.Cancelled()) {
        return false;
    }
    const std::string resp = CleanReviewAnswer(FetchPage(host, url));
    if (Contains(resp, "rateTotal:")) {
        PutCell(host, row, kReviews, PieceBefore(PieceAfter(resp, "rateTotal:"), ","));
    }
    return true;
}

// Item address, picture, id, the listing time "-" and the publishing times, in this order.
void TmallAddressAndTimeCells(RunHost& host, int row, const std::string& id, const std::string& page) {
    PutCell(host, row, kItemUrl, TmallItemAddress(id));
    if (Contains(page, "J_UlThumb")) {
        PutCell(host, row, kImageUrl,
                "http://" + PieceAfter(PieceBefore(PieceAfter(page, "J_UlThumb"), "_60x60q90.jpg"), "src=//"));
    }
    PutCell(host, row, kItemId, id);
    PutCell(host, row, kListedAt, "-");
    if (Contains(page, "date=")) {
        const std::int64_t t = LeadingInteger(PieceAfter(page, "date=")) / 1000;  // milliseconds to seconds
        PutCell(host, row, kPublishedAt, TimeCell(t));
        PutCell(host, row, kDelistAt, TimeCell(t + kWeek));
    }
}

// The cells read from the item page (its quotes deleted after the title) and the counters it points to. False
// when cancelled.
bool TmallPageCells(RunHost& host, int row, const std::string& id, const std::string& fetched) {
    if (Contains(fetched, "<title>")) {
        PutCell(host, row, kTitle, DecodeTitleReferences(PieceBefore(PieceAfter(fetched, "<title>"), "-tmall.")));
    }
    const std::string page = DeleteAll(fetched, "\"");
    if (Contains(page, "defaultItemPrice:")) {
        PutCell(host, row, kListPrice, StripSpaces(PieceBefore(PieceAfter(page, "defaultItemPrice:"), ",")));
    }
    if (!Favourites(host, row, page) || !TmallSales(host, row, page) || !TmallReviews(host, row, id, page)) {
        return false;
    }
    TmallAddressAndTimeCells(host, row, id, page);
    return true;
}

bool TmallItem(RunHost& host, int i, int n, const std::string& line) {
    const std::string id = Contains(line, "id=") ? PieceAfter(line, "id=") : std::string();
    host.Progress(Stage::Analysis, i, n, id);
    const int row = host.AppendRow(std::to_string(i));
    if (id.empty()) {
        // A line without an id: nothing to fetch; never the id of an earlier line.
        PutCell(host, row, kListedAt, "-");
        return true;
    }
    std::string page;
    switch (FetchItemPage(host, line, "-tmall.", page)) {
        case Outcome::Cancelled:
            return false;
        case Outcome::Missing:
            PutCell(host, row, kItemUrl, TmallItemAddress(id));
            PutCell(host, row, kItemId, id);
            PutCell(host, row, kListedAt, "-");
            return true;
        case Outcome::Done:
            break;
    }
    return TmallPageCells(host, row, id, page) && Prices(host, row, id);
}

}  // namespace

void SetAnalyserClockForTests(AnalyserClock clock) {
    ClockSetting& c = TheClock();
    std::lock_guard<std::mutex> l(c.lock);
    c.clock = std::move(clock);
}

void TaobaoItemAnalyser(RunHost& host) {
    RunFrame(host, [&host](int i, int n, const std::string& id) { return TaobaoItem(host, i, n, id); });
}

void TmallItemAnalyser(RunHost& host) {
    RunFrame(host, [&host](int i, int n, const std::string& line) { return TmallItem(host, i, n, line); });
}

}  // namespace vantrel
