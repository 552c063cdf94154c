/*
 * Runs the Tmall item analyser on the same fake host, with item lines that are full item addresses
 * rather than bare ids. The analyser reads the id from the line and fetches the item page. It then
 * fetches the favourites counter, the sales query the page names, the review summary keyed by the
 * page's spuId, and last the price page. The listed-time cell is always "-", and publishing and
 * delisting come from a date parameter in the page, with delisting one week after publishing.
 */
#include <gtest/gtest.h>

#include "core/analysis/ItemAnalysers.h"
#include "core/analysis/ResultTable.h"
#include "core/crawl/FakeRunHost.h"
#include "core/crawl/RunTexts.h"

namespace vantrel {
namespace {

using fake::CounterAddress;
using fake::FakeRunHost;
using fake::G;
using fake::PriceAddress;

// Each list line is a full item address, and the analyser reads the id from it.
std::string Line(const std::string& id) {
    return "http://detail.tmall.com/item.htm?id=" + id;
}
// The query is whatever the page's initApi puts after ifq.htm?, cut as the delimiter tests below
// show.
std::string SalesAddress(const std::string& query) {
    return "http://detailskip.taobao.com/json/ifq.htm?" + query;
}
// The spuId comes from the page's itemDO block, not from the line.
std::string ReviewAddress(const std::string& id, const std::string& spu) {
    return "http://dsr-rate.tmall.com/list_dsr_info.htm?itemId=" + id + "&spuId=" + spu + "&callback=jsonp160";
}

// salesTail follows &sid=5 inside initApi, so a test can choose what ends the sales query; an
// empty date drops the image that carries it.
std::string ItemPage(const std::string& id, const std::string& date = "1451234567000",
                     const std::string& salesTail = "\",") {
    std::string s = G("<html><head><title>好物 天猫款-tmall.com天猫</title></head><body>\r\n");
    // The list price is taken from defaultItemPrice with its spaces trimmed, and spuId 456 goes
    // into the review address.
    s += "<script>TShop.Setup({\"itemDO\":{\"defaultItemPrice\":\" 99.00 \",\"spuId\":\"456\",\"x\":1},\r\n";
    s += "\"counterApi\":\"//count.taobao.com/counter3?keys=ICCP_1_" + id + ",SM_368_dsr-1\",\r\n";
    s += "\"initApi\":\"//detailskip.taobao.com/json/ifq.htm?id=" + id + "&sid=5" + salesTail + "\r\n";
    s += "});</script>\r\n";
    // The first thumbnail gives the image cell, with the size suffix after .jpg dropped.
    s += "<ul id=\"J_UlThumb\"><li><img src=\"//img.example.com/i1/" + id + ".jpg_60x60q90.jpg\"></li></ul>\r\n";
    if (!date.empty()) {
        s += "<img src=\"//log.example.com/x.gif?date=" + date + "&r=1\">\r\n";
    }
    s += "</body></html>";
    return s;
}

void ServeItem(FakeRunHost& h, const std::string& id, const std::string& date = "1451234567000") {
    h.Serve(Line(id), ItemPage(id, date));
    h.Serve(CounterAddress(id), "json({\"ICCP_1_" + id + "\":12});");
    h.Serve(SalesAddress("id=" + id + "&sid=5"), "jsonp({quanity: 52, confirmGoods: 40})");
    // The review cell takes rateTotal.
    h.Serve(ReviewAddress(id, "456"), "jsonp160({\"dsr\":{\"gradeAvg\":4.8,\"rateTotal\":789}})");
    h.Serve(PriceAddress(id), G("<p>当前价：<b>88.00</b></p><p>最低价：<span>66.00</span></p>"));
}

void HostWithLines(FakeRunHost& h, const std::vector<std::string>& lines) {
    h.shop = "http://shop2.tmall.com";
    for (const auto& l : lines) {
        h.state.Items.AppendLine(l);
    }
}

TEST(TmallItemAnalyser, FillsEveryCellWithSaleAndLowestPriceLast) {
    FakeRunHost h;
    HostWithLines(h, {Line("123")});
    ServeItem(h, "123");
    TmallItemAnalyser(h);
    ASSERT_EQ(h.table.RowCount(), 1);
    EXPECT_EQ(h.Cell(0, kSeq), "1");
    EXPECT_EQ(h.Cell(0, kTitle), G("好物 天猫款"));
    EXPECT_EQ(h.Cell(0, kListPrice), "99.00");
    EXPECT_EQ(h.Cell(0, kSalePrice), "88.00");
    EXPECT_EQ(h.Cell(0, kLowestPrice), "66.00");
    EXPECT_EQ(h.Cell(0, kFavourites), "12");
    EXPECT_EQ(h.Cell(0, kDeals30d), "52");
    EXPECT_EQ(h.Cell(0, kReceipts30d), "40");
    EXPECT_EQ(h.Cell(0, kReviews), "789");
    EXPECT_EQ(h.Cell(0, kItemUrl), "https://detail.tmall.com/item.htm?id=123");
    EXPECT_EQ(h.Cell(0, kImageUrl), "http://img.example.com/i1/123.jpg");
    EXPECT_EQ(h.Cell(0, kItemId), "123");
    // Worked example: the date 1451234567000 ms gives the published time 2015-12-27 16:42:47, and
    // delisting adds 604800 seconds to reach 2016-01-03 16:42:47.
    EXPECT_EQ(h.Cell(0, kListedAt), "-");
    EXPECT_EQ(h.Cell(0, kPublishedAt), "2015-12-27 16:42:47");
    EXPECT_EQ(h.Cell(0, kDelistAt), "2016-01-03 16:42:47");
    // The price page is fetched last, so its two cells are written last, as for Taobao.
    EXPECT_EQ(h.cellOrder, (std::vector<int>{1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 3, 4}));
    EXPECT_EQ(h.fetched, (std::vector<std::string>{Line("123"), CounterAddress("123"), SalesAddress("id=123&sid=5"),
                                                   ReviewAddress("123", "456"), PriceAddress("123")}));
    EXPECT_EQ(h.finished, std::vector<std::string>{texts::Finished()});
    EXPECT_EQ(h.armSecurity, 0);
    ASSERT_EQ(h.progress.size(), 1u);
    EXPECT_EQ(h.progress[0].detail, "123");
}

TEST(TmallItemAnalyser, DateWithZerosInItsSecondsIsReadWhole) {
    FakeRunHost h;
    HostWithLines(h, {Line("123")});
    // The whole number must be read despite its run of zeros, which gives exactly 2016-01-01
    // 00:00:00 and one week later.
    ServeItem(h, "123", "1451606400000");
    TmallItemAnalyser(h);
    EXPECT_EQ(h.Cell(0, kPublishedAt), "2016-01-01 00:00:00");
    EXPECT_EQ(h.Cell(0, kDelistAt), "2016-01-08 00:00:00");
}

// Numbers past 64 bits in either direction, an overflowing exponent and a non-number must still
// fill both time cells and finish the run.
TEST(TmallItemAnalyser, HostileDatesStayBounded) {
    for (const char* date : {"99999999999999999999999", "-99999999999999999999999", "1e999", "abc"}) {
        FakeRunHost h;
        HostWithLines(h, {Line("123")});
        ServeItem(h, "123", date);
        TmallItemAnalyser(h);
        EXPECT_FALSE(h.Cell(0, kPublishedAt).empty()) << date;
        EXPECT_FALSE(h.Cell(0, kDelistAt).empty()) << date;
        EXPECT_EQ(h.finished, std::vector<std::string>{texts::Finished()}) << date;
    }
}

TEST(TmallItemAnalyser, WithoutDateTheTimeCellsStayEmpty) {
    FakeRunHost h;
    HostWithLines(h, {Line("123")});
    ServeItem(h, "123", "");
    TmallItemAnalyser(h);
    // Without a date, the fixed "-" is the only time cell that is filled.
    EXPECT_EQ(h.Cell(0, kListedAt), "-");
    EXPECT_EQ(h.Cell(0, kPublishedAt), "");
    EXPECT_EQ(h.Cell(0, kDelistAt), "");
}

TEST(TmallItemAnalyser, SalesQueryEndsAtTheFirstDelimiterByCharacters) {
    struct Case {
        std::string tail;   // what follows "&sid=5" in the page (its quotes are deleted before the cut)
        std::string query;  // the query asked for
    };
    // Each delimiter ends the query at its first occurrence, and the last case shows the cut
    // stepping over a two-byte character instead of splitting its bytes.
    const std::vector<Case> cases{
        {"\",", "id=123&sid=5"},
        {" x", "id=123&sid=5"},
        {"<x", "id=123&sid=5"},
        {">x", "id=123&sid=5"},
        {"'x", "id=123&sid=5"},
        {"}x", "id=123&sid=5"},
        {")x", "id=123&sid=5"},
        // A GBK character whose trail byte is "}" does not end the query.
        {"&t=\x81}z)", "id=123&sid=5&t=\x81}z"},
    };
    for (const auto& c : cases) {
        FakeRunHost h;
        HostWithLines(h, {Line("123")});
        ServeItem(h, "123");
        // The page is rebuilt with the case's tail, and only the expected query is served, so a
        // single fetch of it shows where the cut fell.
        h.Serve(Line("123"), ItemPage("123", "1451234567000", c.tail));
        h.Serve(SalesAddress(c.query), "jsonp({quanity: 3, confirmGoods: 2})");
        TmallItemAnalyser(h);
        EXPECT_EQ(h.FetchCount(SalesAddress(c.query)), 1) << c.tail;
        EXPECT_EQ(h.Cell(0, kDeals30d), "3") << c.tail;
    }
}

TEST(TmallItemAnalyser, SalesQueryAtTheEndOfThePageRunsToTheEnd) {
    FakeRunHost h;
    HostWithLines(h, {Line("9")});
    // No delimiter follows the query, so it takes the rest of the page.
    h.Serve(Line("9"), "<title>t-tmall.com</title>detailskip.taobao.com/json/ifq.htm?id=9&q=1");
    TmallItemAnalyser(h);
    EXPECT_EQ(h.FetchCount(SalesAddress("id=9&q=1")), 1);
}

TEST(TmallItemAnalyser, PageWithoutMarkersStillHasItsAddressIdAndDash) {
    FakeRunHost h;
    HostWithLines(h, {Line("7")});
    // Only the title suffix is present, so the row gets just its number, address, id and the fixed
    // "-".
    h.Serve(Line("7"), "<html>-tmall.com</html>");
    TmallItemAnalyser(h);
    for (int c = 0; c < kColumnCount; ++c) {
        if (c == kSeq || c == kItemUrl || c == kItemId || c == kListedAt) {
            EXPECT_FALSE(h.Cell(0, c).empty()) << c;
        } else {
            EXPECT_EQ(h.Cell(0, c), "") << c;
        }
    }
    EXPECT_EQ(h.Cell(0, kListedAt), "-");
}

TEST(TmallItemAnalyser, ItemPageLoopIsBoundedAndTheRunGoesOn) {
    // How long each try of the missing page takes -> its tries: the try bound, or a minute on the item.
    for (auto [fetchMs, tries] : std::vector<std::pair<int, int>>{{0, kItemPageTries}, {30000, 2}}) {
        FakeRunHost h;
        // At zero ms a try only the try bound applies, while at 30000 ms a try a minute is reached
        // after two tries.
        const fake::HostClockForAnalysers clock(h);
        HostWithLines(h, {Line("404"), Line("123")});
        ServeItem(h, "123");
        h.fetchMs = fetchMs;
        TmallItemAnalyser(h);
        EXPECT_EQ(h.FetchCount(Line("404")), tries) << fetchMs;
        ASSERT_EQ(h.table.RowCount(), 2);
        EXPECT_EQ(h.Cell(0, kItemUrl), "https://detail.tmall.com/item.htm?id=404");
        EXPECT_EQ(h.Cell(0, kItemId), "404");
        EXPECT_EQ(h.Cell(0, kListedAt), "-");
        EXPECT_EQ(h.Cell(0, kTitle), "");
        EXPECT_EQ(h.Cell(0, kSalePrice), "");
        EXPECT_EQ(h.Cell(1, kTitle), G("好物 天猫款"));
        EXPECT_EQ(h.finished, std::vector<std::string>{texts::Finished()});
    }
}

TEST(TmallItemAnalyser, TitleCharacterReferencesAreDecoded) {
    // The third case keeps an unknown name, a reference outside what is decoded, a control
    // character and a reference missing its semicolon as written.
    const std::vector<std::pair<std::string, std::string>> cases{
        {G("日式 陶瓷餐具套装 &amp; 家用"), G("日式 陶瓷餐具套装 & 家用")},
        {G("&quot;新&quot;&#39;&lt;&gt;&#x4E2D;"), G("\"新\"'<>中")},
        {"&nbsp;&#x1F600;&#9;&amp", "&nbsp;&#x1F600;&#9;&amp"},
    };
    for (const auto& [title, cell] : cases) {
        FakeRunHost h;
        HostWithLines(h, {Line("123")});
        ServeItem(h, "123");
        std::string page = ItemPage("123");
        page.replace(page.find(G("好物 天猫款")), G("好物 天猫款").size(), title);
        h.Serve(Line("123"), page);
        TmallItemAnalyser(h);
        EXPECT_EQ(h.Cell(0, kTitle), cell) << title;
        EXPECT_EQ(h.Cell(0, kListPrice), "99.00") << title;  // the rest of the page is read as before
    }
}

TEST(TmallItemAnalyser, LineWithoutIdIsNotFetchedAndDoesNotReuseAnId) {
    FakeRunHost h;
    // The middle line is a bare number, not an item address, so it yields no id; its row still
    // gets a number and "-".
    HostWithLines(h, {Line("123"), "4567", Line("8")});
    ServeItem(h, "123");
    ServeItem(h, "8");
    TmallItemAnalyser(h);
    ASSERT_EQ(h.table.RowCount(), 3);
    EXPECT_EQ(h.Cell(1, kSeq), "2");
    EXPECT_EQ(h.Cell(1, kListedAt), "-");
    EXPECT_EQ(h.Cell(1, kItemId), "");
    EXPECT_EQ(h.Cell(1, kItemUrl), "");
    EXPECT_EQ(h.FetchCount("4567"), 0);
    // Item 123's price page is asked only once, so the middle row does not inherit its id.
    EXPECT_EQ(h.FetchCount(PriceAddress("123")), 1);
    EXPECT_EQ(h.Cell(2, kItemId), "8");
}

TEST(TmallItemAnalyser, EmptyListEndsWithTheDownloadFailure) {
    FakeRunHost h;
    // Appending and then clearing leaves an empty list, which ends the run with the download
    // failure and no rows.
    h.state.Items.AppendLine("x");
    h.state.Items.Clear();
    TmallItemAnalyser(h);
    EXPECT_EQ(h.finished, std::vector<std::string>{texts::DownloadFailed()});
    EXPECT_EQ(h.table.RowCount(), 0);
}

TEST(TmallItemAnalyser, CancellationStopsQuietly) {
    FakeRunHost h;
    HostWithLines(h, {Line("1"), Line("2")});
    ServeItem(h, "1");
    ServeItem(h, "2");
    // Cancelling after the third fetch stops inside the first item, leaving one row and no finish
    // message.
    h.cancelAfterFetches = 3;
    TmallItemAnalyser(h);
    EXPECT_EQ(h.fetched.size(), 3u);
    EXPECT_EQ(h.table.RowCount(), 1);
    EXPECT_TRUE(h.finished.empty());
}

}  // namespace
}  // namespace vantrel
