/*
 * Drives the Taobao item analyser against a fake host that serves canned answers per address and
 * records fetches, pauses, statuses, progress and cell writes. For each line of the item list, the
 * analyser appends a numbered row and fetches the item page. It then fetches the favourites
 * counter, the sales and review counters that the page names, and last the price page, writing
 * whatever cells it can read. The tests pin the retry bounds and pauses, the security-check
 * hand-off and its polling, cancellation, the per-run item limit, the listing-cycle arithmetic and
 * the caps on cell size.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/analysis/ItemAnalysers.h"
#include "core/analysis/ResultTable.h"
#include "core/crawl/FakeRunHost.h"
#include "core/crawl/RunTexts.h"
#include "core/text/TimeText.h"

namespace vantrel {
namespace {

using fake::CounterAddress;
using fake::FakeRunHost;
using fake::G;
using fake::PriceAddress;

// The analyser fetches the http form, while the item url cell shows the https form, as the
// full-row test checks.
std::string ItemAddress(const std::string& id) {
    return "http://item.taobao.com/item.htm?id=" + id;
}
std::string SalesAddress(const std::string& id) {
    // The analyser adds the callback parameter itself, so the page only names the part before
    // &callback.
    return "http://detailskip.taobao.com/json/ifq.htm?id=" + id + "&sid=9";
}
std::string ReviewAddress(const std::string& id) {
    return "http://rate.taobao.com/detailCount.do?itemId=" + id + "&callback=jsonp120";
}

// Switches for the parts of the generated page, so a test can drop or respell one marker while the
// rest stays as in the full-row test.
struct ItemPageOptions {
    bool sales = true;
    bool singleQuotedReview = false;
    bool dbst = true;
    bool now = true;
    // Listing time in milliseconds written after dbst; the default gives the listed time
    // 2016-01-01 00:00:00 in the full-row test.
    std::string ms = "1451577600000";
};

// The analyser strips the title's marketplace suffix, the spaces round the list price and the
// image size suffix, as the full-row cells show.
std::string ItemPage(const std::string& id, const ItemPageOptions& p = {}) {
    std::string s = G("<html><head><title>好物 连衣裙-淘宝网</title></head><body>\r\n");
    s += "<em class=\"tb-rmb-num\"> 128.00 </em>\r\n";
    // The favourites answer served by ServeItem is keyed by this same ICCP_1_<id> key.
    s += "<script>var g_config = { counterApi: x, keys: \"ICCP_1_" + id + "\", other: 1 };\r\n";
    if (p.sales) {
        s += "  sibUrl: '//detailskip.taobao.com/json/ifq.htm?id=" + id + "&sid=9',\r\n";
    }
    if (p.singleQuotedReview) {
        s += "  rateCounterApi   : '//rate.taobao.com/detailCount.do?itemId=" + id + "',\r\n";
    } else {
        s += "  rateCounterApi:\"//rate.taobao.com/detailCount.do?itemId=" + id + "\",\r\n";
    }
    if (p.dbst) {
        s += "  dbst : " + p.ms + ",\r\n";
    }
    if (p.now) {
        // The server time N that the listing cycle is measured against; without it the machine
        // clock is used.
        s += "  \"now\": 1452000000000, \r\n";
    }
    s += "</script><img class=\"tb-pic tb-s50\" data-src=\"//img.example.com/bao/" + id + ".jpg_50x50.jpg\">";
    s += "</body></html>";
    return s;
}

// Serves every address the analyser fetches for one item; a test then replaces single answers with
// a later Serve call for the same address.
void ServeItem(FakeRunHost& h, const std::string& id, const ItemPageOptions& p = {}) {
    h.Serve(ItemAddress(id), ItemPage(id, p));
    h.Serve(CounterAddress(id), "json({\"ICCP_1_" + id + "\":678});");
    // The tab before confirmGoods checks that spacing between the fields is tolerated.
    h.Serve(SalesAddress(id), "jsonp({quanity: 52, \tconfirmGoods: 40})");
    h.Serve(ReviewAddress(id), "jsonp120({\"count\":{\"" + id + "\":321}})");
    // A lowest price given as '无' ends up as "-" in its cell.
    h.Serve(PriceAddress(id), G("<p>当前价：<b>99.00</b></p><p>最低价：<span>'无'</span></p>"));
}

// Each appended line becomes one row, in order, and is one item the analyser walks.
void HostWithItems(FakeRunHost& h, const std::vector<std::string>& ids) {
    h.shop = "http://shop1.taobao.com";
    for (const auto& id : ids) {
        h.state.Items.AppendLine(id);
    }
}

TEST(TaobaoItemAnalyser, FillsEveryCellWithSaleAndLowestPriceLast) {
    FakeRunHost h;
    HostWithItems(h, {"12345"});
    ServeItem(h, "12345");
    TaobaoItemAnalyser(h);
    ASSERT_EQ(h.table.RowCount(), 1);
    EXPECT_EQ(h.Cell(0, kSeq), "1");
    EXPECT_EQ(h.Cell(0, kTitle), G("好物 连衣裙"));
    EXPECT_EQ(h.Cell(0, kListPrice), "128.00");
    EXPECT_EQ(h.Cell(0, kSalePrice), "99.00");
    EXPECT_EQ(h.Cell(0, kLowestPrice), "-");
    EXPECT_EQ(h.Cell(0, kFavourites), "678");
    EXPECT_EQ(h.Cell(0, kDeals30d), "52");
    EXPECT_EQ(h.Cell(0, kReceipts30d), "40");
    EXPECT_EQ(h.Cell(0, kReviews), "321");
    EXPECT_EQ(h.Cell(0, kItemUrl), "https://item.taobao.com/item.htm?id=12345");
    EXPECT_EQ(h.Cell(0, kImageUrl), "http://img.example.com/bao/12345.jpg");
    EXPECT_EQ(h.Cell(0, kItemId), "12345");
    // Worked example: L is 2016-01-01 00:00:00 and N is 2016-01-05 13:20:00, so the first L + k
    // weeks at or after N has k = 1. Delisting is then 2016-01-08 and publishing falls one week
    // before it.
    EXPECT_EQ(h.Cell(0, kListedAt), "2016-01-01 00:00:00");
    EXPECT_EQ(h.Cell(0, kPublishedAt), "2016-01-01 00:00:00");
    EXPECT_EQ(h.Cell(0, kDelistAt), "2016-01-08 00:00:00");
    // Columns 3 and 4 are filled from the price page, which is the last fetch, so they are written
    // last; column 0 is absent because AppendRow fills it.
    EXPECT_EQ(h.cellOrder, (std::vector<int>{1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 3, 4}));
    EXPECT_EQ(h.statuses, std::vector<std::string>{texts::Downloading()});
    EXPECT_EQ(h.finished, std::vector<std::string>{texts::Finished()});
    EXPECT_EQ(h.events.front(), "SetStatus " + texts::Downloading());
    // The old table is cleared right after the first status is set.
    EXPECT_EQ(h.events[1], "ClearResults");
    EXPECT_EQ(h.events.back(), "FinishRun " + texts::Finished());
    EXPECT_EQ(h.fetched, (std::vector<std::string>{ItemAddress("12345"), CounterAddress("12345"), SalesAddress("12345"),
                                                   ReviewAddress("12345"), PriceAddress("12345")}));
    // 1 ms after the item page, 50 ms after the price try.
    EXPECT_EQ(h.pauses, (std::vector<int>{1, 50}));
    // Progress is reported once per item, with the item id as detail.
    ASSERT_EQ(h.progress.size(), 1u);
    EXPECT_EQ(h.progress[0].stage, Stage::Analysis);
    EXPECT_EQ(h.progress[0].n, 1);
    EXPECT_EQ(h.progress[0].count, 1);
    EXPECT_EQ(h.progress[0].detail, "12345");
}

// The single-quoted rateCounterApi with extra spaces must be found whether or not the sibUrl line
// comes before it.
TEST(TaobaoItemAnalyser, ReviewAddressInTheSingleQuotedSpelling) {
    for (bool sales : {true, false}) {
        FakeRunHost h;
        HostWithItems(h, {"777"});
        ItemPageOptions p;
        p.sales = sales;
        p.singleQuotedReview = true;
        ServeItem(h, "777", p);
        TaobaoItemAnalyser(h);
        EXPECT_EQ(h.FetchCount(ReviewAddress("777")), 1) << sales;
        EXPECT_EQ(h.Cell(0, kReviews), "321") << sales;
    }
}

// The review counter's address is the page's own choice: one that leads off the marketplace is never asked (the
// page could otherwise make the program send requests to any host and port of the user's network), and the cell
// stays empty as when the page names no counter.
TEST(TaobaoItemAnalyser, AReviewCounterOffTheMarketplaceIsNeverAsked) {
    struct CounterCase {
        std::string api;  // as the page writes it
        bool asked;
    };
    // Refused cases are loopback, private hosts, other ports, userinfo, lookalike suffixes, a
    // backslash and a marketplace name in the path. Letter case and port 80 do not matter, and the
    // Tmall review host is accepted.
    for (const CounterCase& c : std::vector<CounterCase>{
             {"//192.168.1.1:8080/cgi-bin/reboot.cgi?confirm=1", false},
             {"//127.0.0.1/detailCount.do?itemId=7", false},
             {"//rate.taobao.com:8080/detailCount.do?itemId=7", false},
             {"//rate.taobao.com@10.0.0.1/detailCount.do?itemId=7", false},
             {"//rate.taobao.com.evil.example/detailCount.do?itemId=7", false},
             {"//evil.example\\.taobao.com/detailCount.do?itemId=7", false},
             {"//evil.example/rate.taobao.com/detailCount.do?itemId=7", false},
             {"//RATE.TAOBAO.COM:80/detailCount.do?itemId=7", true},
             {"//rate.tmall.com/detailCount.do?itemId=7", true},
         }) {
        FakeRunHost h;
        HostWithItems(h, {"7"});
        ServeItem(h, "7");
        std::string page = ItemPage("7");
        const std::string normal = "//rate.taobao.com/detailCount.do?itemId=7";
        // Swaps the normal counter address in the page for the case's spelling.
        page.replace(page.find(normal), normal.size(), c.api);
        h.Serve(ItemAddress("7"), page);
        // This is the address the analyser would ask if it took the page's choice.
        const std::string counter = "http:" + c.api + "&callback=jsonp120";
        h.Serve(counter, "jsonp120({\"count\":{\"7\":321}})");
        TaobaoItemAnalyser(h);
        EXPECT_EQ(h.FetchCount(counter), c.asked ? 1 : 0) << c.api;
        EXPECT_EQ(h.Cell(0, kReviews), c.asked ? "321" : "") << c.api;
        // A refused counter empties only the review cell; sales, prices and the run's end are
        // unaffected.
        EXPECT_EQ(h.Cell(0, kDeals30d), "52") << c.api;
        EXPECT_EQ(h.Cell(0, kSalePrice), "99.00") << c.api;
        EXPECT_EQ(h.finished, std::vector<std::string>{texts::Finished()}) << c.api;
    }
}

TEST(TaobaoItemAnalyser, ListingCycleWhenTheListingTimeIsAfterNow) {
    FakeRunHost h;
    HostWithItems(h, {"5"});
    ItemPageOptions p;
    p.ms = "1452600000000";  // L = 1452628800 > N
    ServeItem(h, "5", p);
    TaobaoItemAnalyser(h);
    // With L after N no weeks are added, so delisting is L itself and publishing is seven days
    // earlier.
    EXPECT_EQ(h.Cell(0, kListedAt), "2016-01-12 20:00:00");
    EXPECT_EQ(h.Cell(0, kPublishedAt), "2016-01-05 20:00:00");
    EXPECT_EQ(h.Cell(0, kDelistAt), "2016-01-12 20:00:00");
}

TEST(TaobaoItemAnalyser, ListingCycleFarInThePastIsComputedInOneStep) {
    FakeRunHost h;
    HostWithItems(h, {"5"});
    ItemPageOptions p;
    // Walking week by week from here up to N would take about 1.5e10 steps, so the boundary has to
    // be computed directly.
    p.ms = "-9000000000000000000";
    ServeItem(h, "5", p);
    TaobaoItemAnalyser(h);
    // E lies in [N, N + 7 days), N = 2016-01-05 13:20:00.
    EXPECT_GE(h.Cell(0, kDelistAt), "2016-01-05 13:20:00");
    EXPECT_LT(h.Cell(0, kDelistAt), "2016-01-12 13:20:00");
    EXPECT_EQ(h.finished, std::vector<std::string>{texts::Finished()});
}

TEST(TaobaoItemAnalyser, HostileTimeValuesStayBounded) {
    // Overflowing exponents, a number past 64 bits and a non-number must each still give filled
    // time cells and a normal finish.
    for (const char* ms : {"1e400", "-1e400", "99999999999999999999999", "x"}) {
        FakeRunHost h;
        HostWithItems(h, {"5"});
        ItemPageOptions p;
        p.ms = ms;
        ServeItem(h, "5", p);
        std::string page = ItemPage("5", p);
        page.replace(page.find("1452000000000"), 13, "1e999");  // a hostile server time as well
        h.Serve(ItemAddress("5"), page);
        TaobaoItemAnalyser(h);
        EXPECT_FALSE(h.Cell(0, kListedAt).empty()) << ms;
        EXPECT_FALSE(h.Cell(0, kDelistAt).empty()) << ms;
        EXPECT_EQ(h.finished, std::vector<std::string>{texts::Finished()}) << ms;
    }
}

TEST(TaobaoItemAnalyser, WithoutDbstTheTimeCellsStayEmptyAndAreNotReused) {
    FakeRunHost h;
    HostWithItems(h, {"1", "2"});
    ServeItem(h, "1");
    ItemPageOptions p;
    p.dbst = false;
    ServeItem(h, "2", p);
    TaobaoItemAnalyser(h);
    EXPECT_EQ(h.Cell(0, kDelistAt), "2016-01-08 00:00:00");
    // Item 2's page has no dbst, so its time cells stay empty instead of keeping item 1's values,
    // while its other cells are read as usual.
    EXPECT_EQ(h.Cell(1, kListedAt), "");
    EXPECT_EQ(h.Cell(1, kPublishedAt), "");
    EXPECT_EQ(h.Cell(1, kDelistAt), "");
    EXPECT_EQ(h.Cell(1, kReviews), "321");
}

TEST(TaobaoItemAnalyser, WithoutServerTimeNIsTheMachinesClock) {
    FakeRunHost h;
    HostWithItems(h, {"1"});
    ItemPageOptions p;
    p.now = false;
    ServeItem(h, "1", p);
    TaobaoItemAnalyser(h);
    const std::int64_t now = DateTimeToUnix(LocalNow());
    // E is the first boundary L + k weeks at or after the current time.
    std::int64_t e = 1451606400;
    while (e < now) {
        e += 604800;
    }
    const std::string delist = h.Cell(0, kDelistAt);
    // Two neighbouring boundaries are accepted, leaving a week of slack between the analyser's
    // clock reading and this one.
    EXPECT_TRUE(delist == FormatTimeText(UnixToDateTime(e)) || delist == FormatTimeText(UnixToDateTime(e + 604800)))
        << delist;
}

TEST(TaobaoItemAnalyser, FavouritesWithoutTheKeyLeaveTheCellEmpty) {
    FakeRunHost h;
    HostWithItems(h, {"12345"});
    ServeItem(h, "12345");
    // A counter answer without the ICCP_1_ key leaves favourites empty, but the sales fetch still
    // goes ahead.
    h.Serve(CounterAddress("12345"), "json({})");
    TaobaoItemAnalyser(h);
    EXPECT_EQ(h.Cell(0, kFavourites), "");
    EXPECT_EQ(h.Cell(0, kDeals30d), "52");
}

TEST(TaobaoItemAnalyser, PricesAreTriedFiveTimesFiftyMillisecondsApart) {
    FakeRunHost h;
    HostWithItems(h, {"12345"});
    ServeItem(h, "12345");
    // A price page without its markers counts as a failed try, and each try is followed by a 50 ms
    // pause. After five tries the cell stays empty and the run still finishes.
    h.Serve(PriceAddress("12345"), "nothing");
    TaobaoItemAnalyser(h);
    EXPECT_EQ(h.FetchCount(PriceAddress("12345")), 5);
    EXPECT_EQ(h.pauseCount[50], 5);
    EXPECT_EQ(h.Cell(0, kSalePrice), "");
    EXPECT_EQ(h.finished, std::vector<std::string>{texts::Finished()});
}

TEST(TaobaoItemAnalyser, SalesAreTriedTenTimes) {
    FakeRunHost h;
    HostWithItems(h, {"12345"});
    ServeItem(h, "12345");
    // Answers that are neither data nor a security check are given up after ten tries, and no
    // check is started.
    h.Serve(SalesAddress("12345"), "busy");
    h.Serve(ReviewAddress("12345"), "busy");
    TaobaoItemAnalyser(h);
    EXPECT_EQ(h.FetchCount(SalesAddress("12345")), 10);
    EXPECT_EQ(h.FetchCount(ReviewAddress("12345")), 10);
    EXPECT_EQ(h.armSecurity, 0);
    EXPECT_EQ(h.Cell(0, kDeals30d), "");
}

// The check address is the JSON url field, and the analyser must take it only up to the closing
// quote.
const std::string kSecurityAnswer =
    "{\"url\":\"http://sec.taobao.com/query.htm?action=QueryAction&smApp=detailskip\",\"x\":1}";

TEST(TaobaoItemAnalyser, SecurityCheckOnTheSalesRequestHandsOffAndFetchesAgain) {
    FakeRunHost h;
    HostWithItems(h, {"12345"});
    ServeItem(h, "12345");
    // Ten security answers use up the normal tries, the host is asked once to show the check, and
    // the eleventh fetch brings the data.
    std::vector<std::string> answers(10, kSecurityAnswer);
    answers.push_back("jsonp({quanity: 7, confirmGoods: 6})");
    h.Serve(SalesAddress("12345"), answers);
    TaobaoItemAnalyser(h);
    ASSERT_EQ(h.armSecurity, 1);
    EXPECT_EQ(h.securityTargets[0], "http://sec.taobao.com/query.htm?action=QueryAction&smApp=detailskip");
    EXPECT_EQ(h.securityPurposes[0], RunState::Purpose::SecurityCheck);
    EXPECT_EQ(h.securityPending[0], 1);
    EXPECT_EQ(h.FetchCount(SalesAddress("12345")), 11);
    EXPECT_EQ(h.Cell(0, kDeals30d), "7");
    EXPECT_EQ(h.Cell(0, kReceipts30d), "6");
    EXPECT_EQ(h.finished, std::vector<std::string>{texts::Finished()});
}

TEST(TaobaoItemAnalyser, SecurityCheckWaitsUntilTheWindowClearsTheFlag) {
    FakeRunHost h;
    HostWithItems(h, {"12345"});
    ServeItem(h, "12345");
    h.Serve(SalesAddress("12345"), std::vector<std::string>(10, kSecurityAnswer));
    h.pages[SalesAddress("12345")].push_back("jsonp({quanity: 7, confirmGoods: 6})");
    // The "window" is another thread: it passes the check only after the analyser has polled three times.
    std::thread window;
    // The callback runs when the analyser arms the check. The thread it starts clears the flag
    // only after three poll pauses, so the analyser must keep polling rather than read the state
    // once.
    h.onSecurityCheck = [&window](FakeRunHost& host) {
        window = std::thread([&host] {
            while (host.pollPauses.load() < 3) {
                std::this_thread::yield();
            }
            host.state.EndSecurityCheck();
        });
    };
    TaobaoItemAnalyser(h);
    // The thread is started inside the callback, so it is joined here before the host it refers to
    // goes out of scope.
    window.join();
    EXPECT_EQ(h.armSecurity, 1);
    EXPECT_GE(h.pollPauses.load(), 3);
    EXPECT_EQ(h.FetchCount(SalesAddress("12345")), 11);
    EXPECT_EQ(h.Cell(0, kDeals30d), "7");
    EXPECT_EQ(h.finished, std::vector<std::string>{texts::Finished()});
}

TEST(TaobaoItemAnalyser, SecurityCheckOnTheReviewRequestEndsTheQueryAtTheQuote) {
    FakeRunHost h;
    HostWithItems(h, {"12345"});
    ServeItem(h, "12345");
    std::vector<std::string> answers(10, kSecurityAnswer);
    answers.push_back("jsonp120({\"count\":{\"12345\":5}})");
    h.Serve(ReviewAddress("12345"), answers);
    TaobaoItemAnalyser(h);
    ASSERT_EQ(h.armSecurity, 1);
    EXPECT_EQ(h.securityTargets[0], "http://sec.taobao.com/query.htm?action=QueryAction&smApp=detailskip");
    EXPECT_EQ(h.Cell(0, kReviews), "5");
}

TEST(TaobaoItemAnalyser, CancelledWhileWaitingForTheCheckStopsQuietly) {
    FakeRunHost h;
    HostWithItems(h, {"12345", "2"});
    ServeItem(h, "12345");
    h.Serve(SalesAddress("12345"), kSecurityAnswer);
    // Cancelling during the check hand-off must end the wait without finishing the run or starting
    // item 2.
    h.onSecurityCheck = [](FakeRunHost& host) { host.cancelled = true; };
    TaobaoItemAnalyser(h);
    EXPECT_EQ(h.armSecurity, 1);
    EXPECT_TRUE(h.finished.empty());
    EXPECT_EQ(h.table.RowCount(), 1);
}

TEST(TaobaoItemAnalyser, EmptyListEndsWithTheDownloadFailure) {
    FakeRunHost h;
    h.shop = "http://shop1.taobao.com";
    // A stale row from an earlier run must be cleared even when there is nothing to analyse.
    h.table.AppendRow("old");
    TaobaoItemAnalyser(h);
    EXPECT_EQ(h.table.RowCount(), 0);
    EXPECT_EQ(h.finished, std::vector<std::string>{texts::DownloadFailed()});
    EXPECT_TRUE(h.fetched.empty());
}

TEST(TaobaoItemAnalyser, ItemPageLoopIsBoundedAndTheRunGoesOn) {
    FakeRunHost h;
    HostWithItems(h, {"404", "12345"});
    // A page without the item markers is retried kItemPageTries times. Its row then keeps only its
    // number, address and id, and the next item is analysed as usual.
    h.Serve(ItemAddress("404"), "<html>gone</html>");
    ServeItem(h, "12345");
    TaobaoItemAnalyser(h);
    EXPECT_EQ(h.FetchCount(ItemAddress("404")), kItemPageTries);
    ASSERT_EQ(h.table.RowCount(), 2);
    for (int c = 0; c < kColumnCount; ++c) {
        if (c == kSeq || c == kItemUrl || c == kItemId) {
            EXPECT_FALSE(h.Cell(0, c).empty()) << c;
        } else {
            EXPECT_EQ(h.Cell(0, c), "") << c;
        }
    }
    EXPECT_EQ(h.Cell(0, kItemUrl), "https://item.taobao.com/item.htm?id=404");
    EXPECT_EQ(h.Cell(0, kItemId), "404");
    EXPECT_EQ(h.Cell(1, kTitle), G("好物 连衣裙"));
    // The pause grows from 1 ms to at most 200 ms.
    std::vector<int> expected{1, 2, 4, 8, 16, 32, 64, 128};
    // Each pause doubles the one before, and every try after the eighth pauses for the cap.
    expected.resize(kItemPageTries, kItemPageMaxPauseMs);
    EXPECT_EQ(std::vector<int>(h.pauses.begin(), h.pauses.begin() + kItemPageTries), expected);
    EXPECT_EQ(h.finished, std::vector<std::string>{texts::Finished()});
}

TEST(TaobaoItemAnalyser, ItemPageLoopStopsOnceAMinuteHasGoneOnTheItem) {
    // How long each try of a page that never comes takes -> how many tries the item gets.
    for (auto [fetchMs, tries] :
         std::vector<std::pair<int, int>>{{30000, 2}, {25000, 3}, {59999, 1}, {60000, 1}, {1000, kItemPageTries}}) {
        FakeRunHost h;
        const fake::HostClockForAnalysers clock(h);
        HostWithItems(h, {"404", "12345"});
        h.Serve(ItemAddress("404"), "<html>stalled</html>");
        ServeItem(h, "12345");
        // At 30000 ms a try, two tries reach a full minute, so there is no third. At 25000 ms, two
        // tries total 50000 ms, so a third is made.
        h.fetchMs = fetchMs;
        TaobaoItemAnalyser(h);
        EXPECT_EQ(h.FetchCount(ItemAddress("404")), tries) << fetchMs;
        ASSERT_EQ(h.table.RowCount(), 2) << fetchMs;
        EXPECT_EQ(h.Cell(0, kItemUrl), "https://item.taobao.com/item.htm?id=404") << fetchMs;
        EXPECT_EQ(h.Cell(0, kItemId), "404") << fetchMs;
        EXPECT_EQ(h.Cell(0, kTitle), "") << fetchMs;
        // The budget is per item: the next one starts afresh.
        EXPECT_EQ(h.Cell(1, kTitle), G("好物 连衣裙")) << fetchMs;
        EXPECT_EQ(h.finished, std::vector<std::string>{texts::Finished()}) << fetchMs;
    }
}

TEST(TaobaoItemAnalyser, TitleCharacterReferencesAreDecoded) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {G("日式 陶瓷餐具套装 &amp; 家用"), G("日式 陶瓷餐具套装 & 家用")},
        {G("&lt;b&gt;&quot;新&quot;&#39;款"), G("<b>\"新\"'款")},
        {G("&#20013;&#x6587;&#X6587;&#183;&#065;"), G("中文文·A")},
        {"&amp;lt; &amp;amp;", "&lt; &amp;"},  // decoded once
        // Other references, characters GBK does not hold, control characters and malformed ones stay.
        {"&nbsp;&copy;&AMP;&apos;&#x1F600;&#8364;&#27;&#0;&#x7F;&#xD800;&#1114112;&#;&#x;&#12a;&amp &#0000000065;",
         "&nbsp;&copy;&AMP;&apos;&#x1F600;&#8364;&#27;&#0;&#x7F;&#xD800;&#1114112;&#;&#x;&#12a;&amp &#0000000065;"},
        {std::string(5000, '&') + "&gt;", std::string(5000, '&') + ">"},
    };
    for (const auto& [title, cell] : cases) {
        FakeRunHost h;
        HostWithItems(h, {"12345"});
        ServeItem(h, "12345");
        std::string page = ItemPage("12345");
        // Only the title text is swapped, so any difference in the cell comes from decoding.
        page.replace(page.find(G("好物 连衣裙")), G("好物 连衣裙").size(), title);
        h.Serve(ItemAddress("12345"), page);
        TaobaoItemAnalyser(h);
        EXPECT_EQ(h.Cell(0, kTitle), cell) << title.substr(0, 100);
    }
}

TEST(TaobaoItemAnalyser, HugeCellsAreCutAtACharacterBoundary) {
    // One ASCII byte first, so that a cut by bytes alone would fall inside a character.
    std::string huge = "9";
    for (int i = 0; i < 40000; ++i) {
        huge += G("中");
    }
    FakeRunHost h;
    HostWithItems(h, {"12345"});
    ServeItem(h, "12345");
    std::string page = ItemPage("12345");
    page.replace(page.find(G("好物 连衣裙")), G("好物 连衣裙").size(), huge);
    // The list price, the image address and the favourites count get the same long text, each
    // checked against its own cap.
    page.replace(page.find(" 128.00 "), 8, huge);
    page.replace(page.find("img.example.com"), 0, huge);
    h.Serve(ItemAddress("12345"), page);
    h.Serve(CounterAddress("12345"), "json({\"ICCP_1_12345\":" + huge + "});");
    TaobaoItemAnalyser(h);
    ASSERT_EQ(h.table.RowCount(), 1);
    struct Limit {
        int column;
        std::string prefix;  // what the cell starts with
        std::size_t bytes;
    };
    const std::vector<Limit> limits = {
        {kTitle, huge, 2 * kMaxTitleCharacters - 1},  // "9" and 7999 characters
        {kListPrice, huge, kMaxCellBytes - 1},        // "9" and 127 characters: one more would need 257 bytes
        {kFavourites, huge, kMaxCellBytes - 1},
        {kImageUrl, "http://" + huge, kMaxAddressCellBytes},  // "http://9" and 1020 characters
    };
    for (const Limit& l : limits) {
        EXPECT_EQ(h.Cell(0, l.column), l.prefix.substr(0, l.bytes)) << l.column;
    }
    EXPECT_EQ(h.Cell(0, kItemId), "12345");
    EXPECT_EQ(h.finished, std::vector<std::string>{texts::Finished()});
}

TEST(TaobaoItemAnalyser, AFullItemListIsAnalysedAndTheStatusSaysSo) {
    // Two items per run: three lines are given and none is served, so rows exist only up to the
    // limit.
    SetMaxItemsPerRunForTests(2);
    FakeRunHost h;
    HostWithItems(h, {"1", "2", "3"});
    TaobaoItemAnalyser(h);
    // Reset right after the run, before any check, so the limit does not carry into later tests.
    SetMaxItemsPerRunForTests(0);
    EXPECT_EQ(h.table.RowCount(), 2);
    EXPECT_EQ(h.statuses, (std::vector<std::string>{texts::Downloading(), texts::ItemLimitReached(2)}));
    EXPECT_EQ(h.finished, std::vector<std::string>{texts::Finished()});
}

TEST(TaobaoItemAnalyser, ItemPageIsRetriedUntilItComes) {
    FakeRunHost h;
    HostWithItems(h, {"12345"});
    ServeItem(h, "12345");
    // An empty answer and a page with only a title are not taken as the item page, so the third
    // answer is the one read.
    h.Serve(ItemAddress("12345"), std::vector<std::string>{"", "<title>x</title>", ItemPage("12345")});
    TaobaoItemAnalyser(h);
    EXPECT_EQ(h.FetchCount(ItemAddress("12345")), 3);
    EXPECT_EQ(h.Cell(0, kListPrice), "128.00");
}

TEST(TaobaoItemAnalyser, RowsFollowTheLinesAndEmptyLinesGetOnlyTheirNumber) {
    FakeRunHost h;
    h.shop = "http://shop1.taobao.com";
    h.state.Items.AppendLine("1");
    // An empty line still gets its row and number, but nothing is fetched for it.
    h.state.Items.AppendLine("");
    h.state.Items.AppendLine("3");
    ServeItem(h, "1");
    ServeItem(h, "3");
    TaobaoItemAnalyser(h);
    ASSERT_EQ(h.table.RowCount(), 3);
    EXPECT_EQ(h.Cell(0, kSeq), "1");
    EXPECT_EQ(h.Cell(1, kSeq), "2");
    EXPECT_EQ(h.Cell(2, kSeq), "3");
    EXPECT_EQ(h.Cell(1, kItemUrl), "");
    EXPECT_EQ(h.Cell(2, kItemId), "3");
    EXPECT_EQ(h.FetchCount(ItemAddress("")), 0);
}

TEST(TaobaoItemAnalyser, CancellationStopsQuietly) {
    FakeRunHost h;
    HostWithItems(h, {"1", "2", "3"});
    ServeItem(h, "1");
    ServeItem(h, "2");
    ServeItem(h, "3");
    // Each item takes five fetches, so the seventh is the second item's second fetch. Its row
    // already exists, hence two rows and no finish message.
    h.cancelAfterFetches = 7;  // during the second item
    TaobaoItemAnalyser(h);
    EXPECT_EQ(h.fetched.size(), 7u);
    EXPECT_EQ(h.table.RowCount(), 2);
    EXPECT_TRUE(h.finished.empty());
}

}  // namespace
}  // namespace vantrel
