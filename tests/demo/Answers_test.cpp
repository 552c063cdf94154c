// The demo marketplace over HTTP: the bytes of its answers, the listing cuts, the login wall, the security check
// and the faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "Embedded.h"
#include "Market.h"
#include "Pages.h"
#include "demo/DemoClient.h"
#include "demo/DemoTestSupport.h"

namespace vantrel::demo {
namespace {

using testing::Between;
using testing::Client;
using testing::FindItemOf;
using testing::G;
using testing::LinkedIds;
using testing::Reply;

// One DemoMarket is shared by every TEST_F of this suite. It is built and started once before the
// first test and deleted after the last. Tests that need other ServerOptions build their own
// market on the stack instead.
class DemoAnswers : public ::testing::Test {
protected:
    // A failed Start is reported as a fatal failure of the suite setup. market_ still points at
    // the unstarted market, so TearDownTestSuite deletes it either way.
    static void SetUpTestSuite() {
        market_ = new DemoMarket();
        ASSERT_TRUE(market_->Start());
    }
    static void TearDownTestSuite() {
        // market_ is reset to nullptr so that a repeated run of the suite does not see a freed
        // pointer before SetUpTestSuite runs again.
        delete market_;
        market_ = nullptr;
    }
    const Catalogue& cat() const { return market_->Catalogue(); }
    // A new Client is built for every call, so cookies set by one answer are not sent with the
    // next request made through Get. Tests that need a cookie jar keep one Client of their own.
    Reply Get(const std::string& address) { return Client(market_->Port()).Get(address); }

    // The pointer is static so that every test object created by gtest sees the same running
    // market.
    static DemoMarket* market_;
};

// The static member needs this out-of-class definition. It stays null until SetUpTestSuite runs.
DemoMarket* DemoAnswers::market_ = nullptr;

// An item is complete when its missing bit set is zero, meaning its pages carry every optional
// marker checked below.
bool Complete(const Item& i) {
    return i.missing == 0;
}

// Each case is one request and what its answer must show. status and contentType are compared
// exactly, and present and absent are searched as substrings of the body.
struct Case {
    std::string name;
    std::string address;
    long status;
    std::string contentType;
    bool gbk;                          // markers are given in UTF-8 and looked for as GBK bytes
    std::vector<std::string> present;  // every one must occur
    std::vector<std::string> absent;   // none may occur
};

// Each case is built from catalogue values picked by predicate, never from fixed ids. Even-index
// and odd-index complete items show the two page spellings: the even item on ShopKind::TaobaoAsync
// must carry "rateCounterApi:" and not the spaced form, and the odd item on ShopKind::TaobaoSearch
// must carry the reverse.
TEST_F(DemoAnswers, PagesAndCountersCarryTheirMarkersByteForByte) {
    const Item& tb =
        FindItemOf(cat(), ShopKind::TaobaoAsync, [](const Item& i) { return Complete(i) && i.index % 2 == 0; });
    const Item& tbOdd =
        FindItemOf(cat(), ShopKind::TaobaoSearch, [](const Item& i) { return Complete(i) && i.index % 2; });
    const Item& tm = FindItemOf(cat(), ShopKind::TmallMain, Complete);
    const Item& hk = FindItemOf(cat(), ShopKind::TmallGlobal, Complete);
    // Picks the item whose lowestPrice is the quoted literal '无', so the price-history page must
    // print those quotes as they are.
    const Item& none = FindItemOf(cat(), ShopKind::TaobaoAsync, [](const Item& i) { return i.lowestPrice == "'无'"; });
    const Item& noHistory =
        FindItemOf(cat(), ShopKind::TmallMain, [](const Item& i) { return i.historyStyle == HistoryStyle::NoHistory; });
    const Shop& async = cat().ShopOf(ShopKind::TaobaoAsync);
    const Shop& mall = cat().ShopOf(ShopKind::TmallMain);
    const Shop& redirect = cat().ShopOf(ShopKind::TmallRedirect);
    // Three answer types are expected: GBK HTML for pages, GBK javascript for the counters, and
    // UTF-8 JSON for the history and short-link services.
    const std::string gbkHtml = "text/html; charset=gbk";
    const std::string js = "application/javascript; charset=gbk";
    const std::string json = "application/json; charset=utf-8";
    // The short-link case sends this address percent-encoded by UrlEncodeGbk. Its gbk flag is
    // false, so url_long is matched in its UTF-8 form, and the link must end in
    // Catalogue::ShortLinkFor of the same text.
    const std::string longGbk = G("http://item.taobao.com/item.htm?id=1 你好");

    // The absent lists guard against the wrong spelling leaking in. An item of one market asked
    // for on the other market's host must be 404 without any title suffix. The escaped
    // asynchronous answers must not hold unescaped "page-info\">". A failing short link must show
    // no t.cn link. An item without history must show ret:-1 and no quoted group.
    const std::vector<Case> cases = {
        {"taobao item",
         "http://item.taobao.com/item.htm?id=" + tb.id,
         200,
         gbkHtml,
         true,
         {"<title>" + tb.title + "-淘宝网</title>", "tb-rmb-num\">" + tb.listPrice + "<", "ICCP_1_" + tb.id + ",",
          "\"//detailskip.taobao.com/json/ifq.htm?stm=" + std::to_string(tb.nowMs) + "&id=" + tb.id, "&ct=1\",",
          "rateCounterApi:\"//rate.taobao.com/detailCount.do?itemId=" + tb.id + "\",",
          "<div class=\"tb-pic tb-s50\"><a href=\"#\"><img data-src=\"//" + tb.imagePath + "_50x50.jpg\"",
          "dbst : " + std::to_string(tb.listedMs) + ",", "{\"now\":" + std::to_string(tb.nowMs) + ","},
         {"rateCounterApi   :"}},
        {"taobao item, other spellings",
         "http://item.taobao.com/item.htm?id=" + tbOdd.id,
         200,
         gbkHtml,
         true,
         {"rateCounterApi   : '//rate.taobao.com/detailCount.do?itemId=" + tbOdd.id + "',",
          "wholeSibUrl: '//detailskip.taobao.com/json/ifq.htm?"},
         {"rateCounterApi:"}},
        {"tmall item",
         "http://detail.tmall.com/item.htm?id=" + tm.id,
         200,
         gbkHtml,
         true,
         {"<title>" + tm.title + "-tmall.com天猫</title>", "\"defaultItemPrice\": \"" + tm.listPrice + "\" ,",
          "ICCP_1_" + tm.id + ",", "\"//detailskip.taobao.com/json/ifq.htm?id=" + tm.id + "&sid=",
          "\",\"initCspuExtraApi\":\"//detailskip.taobao.com/json/ifq.htm?id=" + tm.id, "\"spuId\":" + tm.spuId + ",",
          "<ul id=\"J_UlThumb\"", "<img src=\"//" + tm.imagePath + "_60x60q90.jpg\"",
          "date=" + std::to_string(tm.listedMs) + "\""},
         {"update", "-淘宝网"}},
        {"tmall.hk item",
         "http://detail.tmall.hk/hk/item.htm?id=" + hk.id,
         200,
         gbkHtml,
         true,
         {"<title>" + hk.title + "-tmall.hk天猫国际</title>"},
         {}},
        {"tmall item on the other domain",
         "http://detail.tmall.com/item.htm?id=" + hk.id,
         404,
         gbkHtml,
         true,
         {},
         {"-tmall."}},
        {"unknown item",
         "http://item.taobao.com/item.htm?id=599999999999",
         404,
         gbkHtml,
         true,
         {"宝贝不存在"},
         {"-淘宝网</title>"}},
        {"favourites",
         "http://count.taobao.com/counter3?keys=ICCP_1_" + tb.id + "&callback=json",
         200,
         js,
         false,
         {"json({\"ICCP_1_" + tb.id + "\":" + tb.favourites + "});"},
         {}},
        {"sales",
         "http://detailskip.taobao.com/json/ifq.htm?stm=1&id=" + tb.id + "&sid=1&q=1",
         200,
         js,
         false,
         {"\t\tquanity:\t" + tb.deals30d + ",\r\n", "\t\tconfirmGoods:\t" + tb.receipts30d + "},"},
         {"\"quanity\""}},
        {"sales, quote-less address of a tmall page",
         "http://detailskip.taobao.com/json/ifq.htm?id=" + tm.id + "&sid=2&q=1,initCspuExtraApi://",
         200,
         js,
         false,
         {"quanity:\t" + tm.deals30d + ","},
         {}},
        {"reviews",
         "http://rate.taobao.com/detailCount.do?itemId=" + tb.id + "&callback=jsonp120",
         200,
         js,
         false,
         {"jsonp120({\"count\":{\"" + tb.id + "\":" + tb.reviews + "}})"},
         {}},
        {"review summary",
         "http://dsr-rate.tmall.com/list_dsr_info.htm?itemId=" + tm.id + "&spuId=" + tm.spuId + "&callback=jsonp160",
         200,
         js,
         false,
         {"jsonp160({\"dsr\":{", ",\"rateTotal\":" + tm.reviews + ",", "\"spuId\":" + tm.spuId + ","},
         {}},
        {"price history",
         "http://price-history.invalid/price/?id=" + tb.id,
         200,
         gbkHtml,
         true,
         {"当前价：<b>" + tb.salePrice + "</b>", "最低价：<span>" + tb.lowestPrice + "</span>"},
         {}},
        {"price history without lowest price",
         "http://price-history.invalid/price/?id=" + none.id,
         200,
         gbkHtml,
         true,
         {"最低价：<span>'无'</span>"},
         {}},
        {"item history, none",
         "http://item-history.invalid/item-history/" + noHistory.id + "?_=",
         200,
         json,
         false,
         {"ret:-1"},
         {"[\""}},
        {"short link",
         "http://short-link.invalid/tools/curl.php?uu=" + UrlEncodeGbk(longGbk),
         200,
         json,
         false,
         {Catalogue::ShortLinkFor(longGbk) + "\"", "\"url_long\":\"http://item.taobao.com/item.htm?id=1 你好\""},
         {}},
        {"short link failing",
         "http://short-link.invalid/tools/curl.php?uu=http%3A%2F%2Ffail.example%2F",
         200,
         json,
         false,
         {"\"result\":false"},
         {"http://t.cn/"}},
        {"shop home",
         "http://asyn-shop.taobao.com/",
         200,
         gbkHtml,
         true,
         {"<title>首页-小蜜蜂家居生活馆-淘宝网</title>"},
         {}},
        {"shop home without the name", "http://global-shop.tmall.hk/", 200, gbkHtml, true, {"<title>"}, {"首页-"}},
        {"taobao search page",
         "http://search-shop.taobao.com/search.htm?orderType=hotsell_desc",
         200,
         gbkHtml,
         true,
         {"<span class=\"page-info\">1/2</span>",
          "item.htm?id=" + cat().ItemsOf(cat().ShopOf(ShopKind::TaobaoSearch))[0]->id + "&scene=taobao_shop\"",
          "&amp;on_comment=1\"", "&pageNo=2\""},
         {"?mid=w", "pageNum"}},
        {"search page without pageNo",
         "http://pagenum-shop.taobao.com/search.htm?orderType=hotsell_desc",
         200,
         gbkHtml,
         true,
         {"<span class=\"page-info\">1/2</span>", "&pageNum=2\""},
         {"pageNo"}},
        {"search page of the asynchronous shop",
         async.searchAddress,
         200,
         gbkHtml,
         true,
         {"/i/asynSearch.htm?mid=w-" + async.key + "-0&wid="},
         {}},
        {"taobao asynchronous answer",
         "http://asyn-shop.taobao.com/i/asynSearch.htm?path=/search.htm&search=y&pageNo=1&mid=w-" + async.key + "-0",
         200,
         gbkHtml,
         true,
         {"<span class=\\\"page-info\\\">1/3</span>", "\\\">下一页</a>", "&scene=taobao_shop\\\""},
         {"&amp;on_comment", "&amp;scene", "page-info\">"}},
        {"taobao asynchronous answer, wrong key",
         "http://asyn-shop.taobao.com/i/asynSearch.htm?path=/search.htm&search=y&pageNo=1&mid=w-1-0",
         200,
         gbkHtml,
         true,
         {"没有找到"},
         {"item.htm?id="}},
        {"tmall search page",
         mall.searchAddress,
         200,
         gbkHtml,
         true,
         {"?mid=w-" + mall.key + "-0&", "<b class=\"ui-page-s-len\">1/3</b>", "\">上一页</a>",
          "//detail.tmall.com/item.htm?id=" + cat().ItemsOf(mall)[1]->id + "&"},
         {}},
        {"tmall asynchronous answer page 2",
         "http://mall-shop.tmall.com/i/asynSearch.htm?mid=w-" + mall.key + "-0&path=/search.htm&&search=y&pageNo=2",
         200,
         gbkHtml,
         true,
         {"<b class=\\\"ui-page-s-len\\\">2/3</b>", "\\\">上一页</a>"},
         {}},
        {"render error",
         "http://render-error.tmall.com/i/asynSearch.htm?mid=w-" + cat().ShopOf(ShopKind::TmallRenderError).key +
             "-0&path=/search.htm&&search=y&pageNo=1",
         200,
         gbkHtml,
         true,
         {"default render error"},
         {"item.htm?id="}},
        {"redirect script",
         redirect.searchAddress,
         200,
         gbkHtml,
         true,
         {"window.location.href='http://redirect-shop.tmall.com/search.htm?search=y&tbpm=1';",
          "?mid=w-" + redirect.key + "-0&"},
         {"ui-page-s-len"}},
        {"redirect target",
         redirect.redirectTarget,
         200,
         gbkHtml,
         true,
         {"?mid=w-" + redirect.redirectKey + "-0&", "ui-page-s-len\">1/1<"},
         {"window.location"}},
        {"unknown path", "http://mall-shop.tmall.com/nothing.htm", 404, gbkHtml, true, {"页面不存在"}, {}},
    };
    // SCOPED_TRACE labels every failure with the case name. ASSERT_EQ on rc returns from the whole
    // test at the first transport failure, so the remaining cases are not sent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply r = Get(c.address);
        ASSERT_EQ(r.rc, CURLE_OK);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.contentType, c.contentType);
        for (const std::string& m : c.present) {
            // When the case sets gbk, the marker goes through G before the search, and it is used
            // raw otherwise. Streaming m names the marker that failed.
            EXPECT_NE(r.body.find(c.gbk ? G(m) : m), std::string::npos) << m;
        }
        for (const std::string& m : c.absent) {
            EXPECT_EQ(r.body.find(c.gbk ? G(m) : m), std::string::npos) << m;
        }
    }
}

// Every optional marker is really gone from the pages of the items that lack it, and only that marker.
TEST_F(DemoAnswers, ItemsLackExactlyTheirMissingMarkers) {
    // flag is one bit of Item::missing. Each market has its own marker for it on the item page,
    // and kNoServerTime has no marker on the tmall pages, so those shops are skipped for it.
    const struct {
        unsigned flag;
        std::string taobao, tmall;  // the marker on each market's item page ("" when not applicable)
    } cases[] = {
        {kNoListPrice, "tb-rmb-num", "defaultItemPrice"},
        {kNoFavourites, "ICCP_1_", "ICCP_1_"},
        {kNoSales, "detailskip.taobao.com/json/ifq.htm?", "detailskip.taobao.com/json/ifq.htm?"},
        {kNoReviews, "rateCounterApi", "spuId"},
        {kNoPicture, "tb-pic tb-s50", "J_UlThumb"},
        {kNoListingTime, "dbst", "date="},
        {kNoServerTime, "now\":", ""},
    };
    for (const auto& c : cases) {
        // ShopKind::TmallRedirect is not in this list, so its items are not fetched here.
        for (ShopKind kind : {ShopKind::TaobaoAsync, ShopKind::TaobaoSearch, ShopKind::TaobaoSearchPageNum,
                              ShopKind::TmallMain, ShopKind::TmallGlobal, ShopKind::TmallRenderError}) {
            const bool tmall = IsTmall(kind);
            const std::string& marker = tmall ? c.tmall : c.taobao;
            for (const Item* item : cat().ItemsOf(cat().ShopOf(kind))) {
                // Only complete items and items whose missing value equals this flag exactly are
                // fetched. An item lacking a different marker, or several at once, is skipped for
                // this flag.
                if (marker.empty() || (item->missing != c.flag && item->missing != 0)) {
                    continue;
                }
                SCOPED_TRACE(item->id + " " + marker);
                const Reply r = Get(cat().ItemPageAddress(*item));
                ASSERT_EQ(r.status, 200);
                // The marker must be absent exactly when the item lacks this flag. For example, an
                // item with missing == kNoPicture must not show "tb-pic tb-s50", while every
                // complete item of those shops must.
                EXPECT_EQ(r.body.find(marker) == std::string::npos, item->missing == c.flag);
            }
        }
    }
    // Price history is checked for every catalogue item with a bit test rather than equality, so
    // items lacking other markers too are counted. At least two must lack prices, so the absent
    // branch really runs.
    int withoutPrices = 0;
    for (const Item& item : cat().Items()) {
        const Reply r = Get("http://price-history.invalid/price/?id=" + item.id);
        const bool none = (item.missing & kNoPriceHistory) != 0;
        withoutPrices += none;
        EXPECT_EQ(r.body.find(G("当前价：<b>")) == std::string::npos, none) << item.id;
        EXPECT_EQ(r.body.find(G("最低价：<")) == std::string::npos, none) << item.id;
    }
    EXPECT_GE(withoutPrices, 2);
}

// The listing pages hold every item once, in catalogue order, inside the cut the crawlers make; the
// recommended items of the asynchronous answers lie outside it.
TEST_F(DemoAnswers, ListingCutsHoldExactlyTheShopsItems) {
    // Both links go through G like the other GBK markers. nextLink bounds the asynchronous shop's
    // cut at both ends, and prevLink ends the tmall cuts.
    const std::string nextLink = G(">下一页</a>"), prevLink = G("上一页</a>");
    // For each shop, every page from 1 to PageCount is fetched, and the region a crawler would cut
    // is taken. The linked ids in it are then checked per page for count and, all pages joined,
    // for catalogue order.
    for (const Shop& shop : cat().Shops()) {
        SCOPED_TRACE(shop.host);
        std::vector<std::string> found;
        for (int n = 1; n <= shop.PageCount(); ++n) {
            std::string region;
            const std::string pageNo = "pageNo=" + std::to_string(n);
            switch (shop.kind) {
                // The cut is what Between returns from nextLink to nextLink. The foreign ids must
                // still be in the whole body, so the count check below shows that those
                // recommended items lie outside the cut.
                case ShopKind::TaobaoAsync: {
                    const Reply r = Get(shop.address + "/i/asynSearch.htm?path=/search.htm&search=y&" + pageNo +
                                        "&mid=w-" + shop.key + "-0");
                    region = Between(r.body, nextLink, nextLink);
                    for (const std::string& id : cat().ForeignIds()) {
                        EXPECT_NE(r.body.find(id), std::string::npos);
                    }
                    break;
                }
                case ShopKind::TmallMain:
                case ShopKind::TmallGlobal:
                case ShopKind::TmallRedirect: {
                    // Listings of ShopKind::TmallRedirect answer under redirectKey, the key of the
                    // page the redirect leads to. Every other tmall shop uses its own key.
                    const std::string& key = shop.kind == ShopKind::TmallRedirect ? shop.redirectKey : shop.key;
                    const Reply r = Get(shop.address + "/i/asynSearch.htm?mid=w-" + key +
                                        "-0&path=/search.htm&&search=y&" + pageNo);
                    region = Between(r.body, "ui-page-s-len", prevLink);
                    for (const std::string& id : cat().ForeignIds()) {
                        EXPECT_NE(r.body.find(id), std::string::npos);
                    }
                    break;
                }
                // The asynchronous answer of this shop is a render error with no item links, so
                // the items are read from the search page itself, between the pager and the
                // previous-page link.
                case ShopKind::TmallRenderError:
                    region = Between(Get(shop.address + "/search.htm?search=y&" + pageNo).body, "ui-page-s-len\">",
                                     prevLink);
                    break;
                // For the plain search shops the whole body is the region.
                // ShopKind::TaobaoSearchPageNum takes its page number as pageNum, and the others
                // take it as pageNo.
                default:
                    region =
                        Get(shop.address + "/search.htm?orderType=hotsell_desc&" +
                            (shop.kind == ShopKind::TaobaoSearchPageNum ? "pageNum=" : "pageNo=") + std::to_string(n))
                            .body;
                    break;
            }
            const auto ids = LinkedIds(region);
            // Every page holds pageSize items except the last, which holds what is left. With 25
            // items and pageSize 10, page 3 expects min(10, 25 - 20) = 5.
            EXPECT_EQ(ids.size(), static_cast<std::size_t>(std::min(
                                      shop.pageSize, static_cast<int>(shop.items.size()) - (n - 1) * shop.pageSize)))
                << "page " << n;
            // Pages are appended in order, so the final comparison catches ids out of order across
            // pages, repeated or dropped.
            found.insert(found.end(), ids.begin(), ids.end());
        }
        std::vector<std::string> want;
        for (const Item* item : cat().ItemsOf(shop)) {
            want.push_back(item->id);
        }
        EXPECT_EQ(found, want);
    }
}

// For each history style, one item of that style is fetched, and its answer is split the way the
// price-history window reads it. The values are then compared with the catalogue's days.
TEST_F(DemoAnswers, ItemHistoryIsGroupsOfFourQuotedValues) {
    for (HistoryStyle style :
         {HistoryStyle::Normal, HistoryStyle::CommaInTitle, HistoryStyle::EmptyValues, HistoryStyle::Zeros}) {
        const Item& item =
            FindItemOf(cat(), ShopKind::TaobaoAsync, [style](const Item& i) { return i.historyStyle == style; });
        const auto days = cat().History(item);
        // At least ten days are required, so the comparisons below cover several groups and not
        // just one.
        ASSERT_GE(days.size(), 10u);
        const Reply r = Get("http://item-history.invalid/item-history/" + item.id + "?_=");
        // Read the answer the way the price-history window does: fields at ",", the value between the quotes.
        std::vector<std::string> values;
        std::size_t start = 0;
        while (start < r.body.size()) {
            // find returns npos after the last comma, and min clamps it to the body size, so the
            // last field runs to the end. start then passes the size, which ends the loop.
            const std::size_t comma = std::min(r.body.find(',', start), r.body.size());
            const std::string field = r.body.substr(start, comma - start);
            values.push_back(Between(field, "\"", "\""));
            start = comma + 1;
        }
        std::vector<std::string> want;
        for (const HistoryDay& d : days) {
            // Values are expected in the order date, price in cents, sales, title. A title "a,b"
            // is split at its comma into the fields "a and b"], so the test expects "a" followed
            // by "]".
            for (const std::string& v : {d.date, d.priceCents, d.sales, d.title}) {
                const std::size_t comma = v.find(',');
                want.push_back(v.substr(0, comma));
                if (comma != std::string::npos) {
                    want.push_back("]");  // the rest of a title cut at its "," reads up to the closing quote
                }
            }
        }
        SCOPED_TRACE(static_cast<int>(style));
        EXPECT_EQ(r.body.substr(0, 3), "[[\"");
        EXPECT_EQ(values, want);
        // Only a title cut at a comma adds a value, so CommaInTitle is the only style whose value
        // count is not a multiple of four.
        EXPECT_EQ(values.size() % 4 != 0, style == HistoryStyle::CommaInTitle);
        // Only the EmptyValues style may put an empty quoted pair anywhere in the answer, and the
        // Zeros style alone has a first-day price of "0".
        EXPECT_EQ(r.body.find("\"\"") != std::string::npos, style == HistoryStyle::EmptyValues);
        EXPECT_EQ(days[0].priceCents == "0", style == HistoryStyle::Zeros);
    }
}

// Which answer a host and path get: the case of the host and its port do not count, the path is taken
// percent-decoded, the first matching route wins (faults and the login form on every host, then the shops), and a
// path of one service on another host is not found.
TEST_F(DemoAnswers, EachServiceAnswersOnlyItsOwnHostsAndPaths) {
    // Three complete items, one per market host, give the item addresses of the routing cases.
    const Item& tb = FindItemOf(cat(), ShopKind::TaobaoAsync, Complete);
    const Item& hk = FindItemOf(cat(), ShopKind::TmallGlobal, Complete);
    const Item& tm = FindItemOf(cat(), ShopKind::TmallMain, Complete);
    const std::string gbkHtml = "text/html; charset=gbk";
    const std::string notFound = "<title>页面不存在</title>";
    const struct {
        std::string name;
        std::string address;
        long status;
        std::string contentType;  // not looked at for a redirect
        std::string marker;       // in the headers or the body (UTF-8, looked for as GBK bytes)
    } cases[] = {
        {"fault on a shop host", "http://mall-shop.tmall.com/_fault/500", 500, gbkHtml, "服务器繁忙"},
        {"the not-found fault", "http://item.taobao.com/_fault/404", 404, gbkHtml, notFound},
        {"unknown fault", "http://item.taobao.com/_fault/nothing", 404, gbkHtml, notFound},
        {"cookie fault", "http://x.invalid/_fault/setcookie?name=a&value=b", 200, "text/plain", "Set-Cookie: a=b;"},
        {"login form on an item host", "http://item.taobao.com/member/login.jhtml", 302, "", "Location: /\r\n"},
        {"login form on a shop host", "http://mall-shop.tmall.com/member/login.jhtml", 302, "",
         "Location: " + cat().ShopOf(ShopKind::TmallMain).searchAddress + "\r\n"},
        {"review path on a shop host", "http://asyn-shop.taobao.com/detailCount.do?itemId=" + tb.id, 404, gbkHtml,
         notFound},
        {"host in capitals with a port", "http://ITEM.Taobao.com:8080/item.htm?id=" + tb.id, 200, gbkHtml,
         "ICCP_1_" + tb.id},
        {"percent-encoded path", "http://item.taobao.com/item%2Ehtm?id=" + tb.id, 200, gbkHtml, "ICCP_1_" + tb.id},
        {"tmall.hk item without /hk", "http://detail.tmall.hk/item.htm?id=" + hk.id, 200, gbkHtml,
         "-tmall.hk天猫国际</title>"},
        {"/hk path on the tmall host", "http://detail.tmall.com/hk/item.htm?id=" + tm.id, 404, gbkHtml, notFound},
        {"counter path on the review host", "http://rate.taobao.com/counter3?keys=ICCP_1_" + tb.id, 404, gbkHtml,
         notFound},
        {"security form sent by GET", "http://sec.taobao.com/verify.do?q=a%3Db", 302, "",
         "Location: http://sec.taobao.com/query.htm?a=b\r\n"},
        {"other path on the security host", "http://sec.taobao.com/item.htm", 404, gbkHtml, notFound},
        {"price history without the slash", "http://price-history.invalid/price?id=" + tb.id, 200, gbkHtml,
         "当前价：<b>" + tb.salePrice + "</b>"},
        {"item history on another host", "http://price-history.invalid/item-history/" + tb.id, 404, gbkHtml, notFound},
        {"speech text in tex", "http://tts.baidu.com/text2audio?tex=abc", 200, "audio/mpeg", "ID3"},
        {"png picture", "http://gw.alicdn.com/bao/1.png", 200, "image/jpeg", ""},
        {"gif picture", "http://gw.alicdn.com/bao/1.gif", 200, "image/jpeg", ""},
        {"other file on the picture host", "http://gw.alicdn.com/bao/1.css", 404, gbkHtml, notFound},
        {"picture name on another host", "http://item.taobao.com/bao/1.jpg", 404, gbkHtml, notFound},
        {"unknown host", "http://example.invalid/", 404, gbkHtml, notFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A Client built here rather than through Get passes false as the second argument. That
        // way the 302 cases see the redirect answer and its Location header rather than the page
        // it leads to.
        const Reply r = Client(market_->Port()).Get(c.address, false);
        ASSERT_EQ(r.rc, CURLE_OK);
        EXPECT_EQ(r.status, c.status);
        // Redirect cases leave contentType empty, so the type is only compared for the other
        // statuses.
        if (c.status != 302) {
            EXPECT_EQ(r.contentType, c.contentType);
        }
        // headers and body are joined, so markers such as Location and Set-Cookie count as well as
        // page text.
        EXPECT_NE((r.headers + r.body).find(G(c.marker)), std::string::npos);
    }
}

// The speech answer must equal the DemoMp3 bytes exactly and start with "ID3". An empty text
// parameter gets an answer holding err_no instead, and the picture host answers image/jpeg.
TEST_F(DemoAnswers, SpeechServiceAnswersTheCompiledInMp3) {
    const Reply r = Get("http://tts.baidu.com/text2audio?lan=zh&ie=UTF-8&text=%E4%BD%A0%E5%A5%BD");
    EXPECT_EQ(r.contentType, "audio/mpeg");
    ASSERT_EQ(r.body, std::string(DemoMp3()));
    EXPECT_GT(r.body.size(), 1000u);
    EXPECT_EQ(r.body.substr(0, 3), "ID3");
    const Reply empty = Get("http://tts.baidu.com/text2audio?lan=zh&ie=UTF-8&text=");
    EXPECT_NE(empty.body.find("err_no"), std::string::npos);
    const Reply picture = Get("http://img.alicdn.com/bao/uploaded/i1/1/TB1x.jpg");
    EXPECT_EQ(picture.contentType, "image/jpeg");
    EXPECT_EQ(picture.body.substr(0, 2), "\xFF\xD8");
}

// The login round runs twice, first by GET and then by POST. Each round uses a new Client, so the
// cookie won in the first round is not present in the second.
TEST(DemoLoginWall, SearchPagesAskForALoginUntilTheFormIsSubmitted) {
    ServerOptions options;
    options.loginWall = true;
    DemoMarket market(options);
    ASSERT_TRUE(market.Start());
    const Shop& shop = market.Catalogue().ShopOf(ShopKind::TmallMain);
    for (bool post : {false, true}) {
        SCOPED_TRACE(post ? "POST" : "GET");
        Client browser(market.Port());
        // Before login, the search page is the login form, whose redirectURL leads back to the
        // search page, and it holds no listing link with "?mid=w".
        const Reply wall = browser.Get(shop.searchAddress);
        ASSERT_NE(wall.body.find(G("<form id=\"J_Form\" method=\"post\" action=\"/member/login.jhtml\">")),
                  std::string::npos);
        EXPECT_NE(wall.body.find("name=\"redirectURL\" value=\"http://mall-shop.tmall.com/search.htm?search=y\""),
                  std::string::npos);
        EXPECT_EQ(wall.body.find("?mid=w"), std::string::npos);
        const std::string back = "http%3A%2F%2Fmall-shop.tmall.com%2Fsearch.htm%3Fsearch%3Dy";
        // Either form of login must set demo_login for the .tmall.com domain. The client then ends
        // on the search address (in.url) with the shop's real listing.
        const Reply in = post ? browser.Post(shop.address + "/member/login.jhtml",
                                             "redirectURL=" + back + "&TPL_username=demo&TPL_password=demo")
                              : browser.Get(shop.address + "/member/login.jhtml?redirectURL=" + back);
        EXPECT_NE(in.headers.find("Set-Cookie: demo_login=1; Path=/; Domain=.tmall.com"), std::string::npos);
        EXPECT_EQ(in.url, shop.searchAddress);
        EXPECT_NE(in.body.find("?mid=w-" + shop.key + "-0"), std::string::npos);
        // The cookie covers the other shops of the market and the asynchronous answers.
        EXPECT_NE(browser.Get("http://render-error.tmall.com/search.htm?search=y").body.find("ui-page-s-len"),
                  std::string::npos);
        EXPECT_NE(
            browser.Get(shop.address + "/i/asynSearch.htm?mid=w-" + shop.key + "-0&pageNo=1").body.find("item.htm"),
            std::string::npos);
        // The cookie's domain is .tmall.com, so a shop on the other market still answers with the
        // login form.
        EXPECT_NE(browser.Get("http://asyn-shop.taobao.com/search.htm").body.find("J_Form"), std::string::npos);
    }
    // A visitor without the cookie keeps getting the login page, also for the asynchronous answer.
    Client other(market.Port());
    // A client without the cookie gets the login form for the search page and for the asynchronous
    // answer alike.
    EXPECT_NE(other.Get10(shop.searchAddress).body.find("J_Form"), std::string::npos);
    EXPECT_NE(other.Get10(shop.address + "/i/asynSearch.htm?mid=w-" + shop.key + "-0").body.find("J_Form"),
              std::string::npos);
    // Switched off at run time: the listing again.
    market.SetLoginWall(false);
    EXPECT_EQ(other.Get(shop.searchAddress).body.find("J_Form"), std::string::npos);
}

// The flood options: listing pages with fresh ids and a pager without end, long titles, fresh cookies.
TEST(DemoFlood, ListingsTitlesAndCookiesFloodAsAsked) {
    // Each listing page gets three fresh ids, item titles are padded to at least 5000 bytes, and
    // every answer sets four fresh cookies.
    ServerOptions options;
    options.floodIds = 3;
    options.floodTitleBytes = 5000;
    options.floodCookies = 4;
    DemoMarket market(options);
    ASSERT_TRUE(market.Start());
    Client browser(market.Port());
    const Shop& search = market.Catalogue().ShopOf(ShopKind::TaobaoSearch);
    const Shop& mall = market.Catalogue().ShopOf(ShopKind::TmallMain);
    struct Page {
        std::string address;
        int page;
        std::string pager;
        std::string link;
    };
    // The pager reads n/10000 whatever the shop's real page count, so page 77 is answered even
    // though the catalogue has far fewer items.
    const std::vector<Page> pages = {
        {search.address + "/search.htm?orderType=hotsell_desc&pageNo=2", 2, "2/10000<",
         "//item.taobao.com/item.htm?id="},
        {search.address + "/search.htm?orderType=hotsell_desc&pageNo=77", 77, "77/10000<",
         "//item.taobao.com/item.htm?id="},
        {mall.address + "/i/asynSearch.htm?mid=w-" + mall.key + "-0&pageNo=5", 5, "5/10000<",
         "//detail.tmall.com/item.htm?id="},
    };
    std::set<std::string> flooded;
    for (const Page& p : pages) {
        const Reply r = browser.Get(p.address);
        EXPECT_NE(r.body.find(p.pager), std::string::npos) << p.address;
        for (int k = 0; k < 3; ++k) {
            // The ids expected on a page are those pages::FloodId gives for that page number and k
            // from 0 to 2. None may be a catalogue item.
            const std::string id = pages::FloodId(p.page, k, 3);
            EXPECT_NE(r.body.find(p.link + id), std::string::npos) << id;
            EXPECT_EQ(market.Catalogue().FindItem(id), nullptr) << id;
            flooded.insert(id);
        }
        // Four fresh cookies on every answer.
        std::size_t set = 0;
        for (std::size_t at = r.headers.find("Set-Cookie: demo_flood_"); at != std::string::npos;
             at = r.headers.find("Set-Cookie: demo_flood_", at + 1)) {
            ++set;
        }
        EXPECT_EQ(set, 4u) << p.address;
    }
    // Three pages of three ids give nine distinct ids only if no id repeats across pages.
    EXPECT_EQ(flooded.size(), 9u);  // no id on two pages
    const std::string cookies = browser.Cookies();
    // Three answers with four fresh cookies each give the twelve line ends expected in the
    // client's cookie text.
    EXPECT_EQ(std::count(cookies.begin(), cookies.end(), '\n'), 12) << cookies;

    // The flooded title must keep the catalogue title at its start, after the 7 bytes of
    // "<title>", and be at least 5000 bytes long up to "</title>".
    const Item& item = *market.Catalogue().ItemsOf(search).front();
    const Reply page = browser.Get("http://item.taobao.com/item.htm?id=" + item.id);
    const std::size_t open = page.body.find("<title>");
    const std::size_t close = page.body.find("</title>");
    ASSERT_NE(close, std::string::npos);
    EXPECT_GE(close - open, 5000u);
    EXPECT_EQ(page.body.substr(open + 7, G(item.title).size()), G(item.title));
}

// With securityCheckAfter set to 3, the sales and detailCount counters share one count. The third
// counter request gets the security check instead of data, and so does every later one.
TEST(DemoSecurityCheck, NthCounterRequestAsksForTheCheckUntilItIsPassed) {
    ServerOptions options;
    options.securityCheckAfter = 3;
    DemoMarket market(options);
    ASSERT_TRUE(market.Start());
    const Catalogue& cat = market.Catalogue();
    const Item& item = FindItemOf(cat, ShopKind::TaobaoAsync, [](const Item& i) { return i.missing == 0; });
    const std::string sales = "http://detailskip.taobao.com/json/ifq.htm?id=" + item.id + "&q=1";
    const std::string reviews = "http://rate.taobao.com/detailCount.do?itemId=" + item.id + "&callback=jsonp120";
    const std::string marker = "sec.taobao.com/query.htm?";

    Client analyser(market.Port());
    // Requests one and two, sales then detailCount, are answered with data, and request three,
    // sales again, is the check.
    EXPECT_NE(analyser.Get10(sales).body.find("quanity:"), std::string::npos);
    EXPECT_NE(analyser.Get10(reviews).body.find(item.id + "\":"), std::string::npos);
    const Reply check = analyser.Get10(sales);
    ASSERT_NE(check.body.find(marker), std::string::npos);
    EXPECT_EQ(check.body.find("quanity"), std::string::npos);
    // The check body must end at the closing brace with no line end after it.
    EXPECT_EQ(check.body.back(), '}');  // no line end after it: a cut without the quotes ends at the brace
    // The query text up to the next quote is kept, to build the check page address that the
    // browser opens below.
    const std::string query = Between(check.body, marker, "\"");
    const std::string review = analyser.Get10(reviews).body;
    EXPECT_NE(review.find(marker), std::string::npos);
    // Request four, detailCount, also gets the check, yet still names the item id.
    EXPECT_NE(review.find(item.id), std::string::npos);  // the review loop stops at once and sees the check
    // Both checks are counted, and the counter request count includes the requests answered with a
    // check.
    EXPECT_EQ(market.SecurityChecksServed(), 2);
    EXPECT_EQ(market.CounterRequestCount(), 4);

    // The check page in the browser, the form, then the page without the prompt.
    Client browser(market.Port());
    const std::string checkPage = "http://sec.taobao.com/query.htm?" + query;
    const Reply page = browser.Get(checkPage);
    EXPECT_NE(page.body.find("SecurityMatrix"), std::string::npos);
    EXPECT_NE(page.body.find(G("请输入验证码证明咱是正常人")), std::string::npos);
    EXPECT_NE(page.body.find("action=\"/verify.do\""), std::string::npos);
    // Posting the form with any checkcode and the percent-encoded query sets demo_sec_pass for
    // .taobao.com. It also redirects back to the check page, which now shows no prompt.
    const Reply passed = browser.Post("http://sec.taobao.com/verify.do", "checkcode=abcd&q=" + UrlEncodeGbk(query));
    EXPECT_NE(passed.headers.find("Set-Cookie: demo_sec_pass=1; Path=/; Domain=.taobao.com"), std::string::npos);
    EXPECT_EQ(passed.url, checkPage);
    EXPECT_NE(passed.body.find("SecurityMatrix"), std::string::npos);
    EXPECT_EQ(passed.body.find(G("请输入验证码证明咱是正常人")), std::string::npos);
    // With the pass cookie the counters answer again; without it they keep asking.
    EXPECT_NE(browser.Get10(sales).body.find("quanity:\t" + item.deals30d), std::string::npos);
    EXPECT_NE(browser.Get10(reviews).body.find(item.id + "\":" + item.reviews), std::string::npos);
    EXPECT_NE(analyser.Get10(sales).body.find(marker), std::string::npos);
    // ResetCounters restarts the count, so the analyser's next sales request is the first one
    // again and gets data.
    market.ResetCounters();
    EXPECT_NE(analyser.Get10(sales).body.find("quanity:"), std::string::npos);
}

TEST(DemoFaults, FaultPathsMisbehaveAsDocumented) {
    DemoMarket market;
    ASSERT_TRUE(market.Start());
    Client c(market.Port());

    // With ms=20 and chunks=4, the body must be a multiple of four bytes whose first and last
    // quarters are equal.
    const Reply slow = c.Get("http://item.taobao.com/_fault/slow?ms=20&chunks=4");
    EXPECT_EQ(slow.rc, CURLE_OK);
    EXPECT_EQ(slow.body.size() % 4, 0u);
    EXPECT_EQ(slow.body.substr(0, slow.body.size() / 4), slow.body.substr(slow.body.size() / 4 * 3));

    // The connection ends after exactly 5000 bytes, so the transfer result is CURLE_PARTIAL_FILE
    // with those bytes kept.
    const Reply cut = c.Get10("http://item.taobao.com/_fault/cut?after=5000");
    EXPECT_EQ(cut.rc, CURLE_PARTIAL_FILE);
    EXPECT_EQ(cut.body, std::string(5000, 'x'));

    const Reply error = c.Get("http://item.taobao.com/_fault/500");
    EXPECT_EQ(error.status, 500);
    EXPECT_NE(error.body.find(G("服务器繁忙")), std::string::npos);

    // The size parameter sets the exact body length, here 3000001 bytes, and the transfer must
    // still succeed.
    const Reply huge = c.Get10("http://x.invalid/_fault/huge?size=3000001");
    EXPECT_EQ(huge.rc, CURLE_OK);
    EXPECT_EQ(huge.body.size(), 3000001u);

    // std::string keeps the bytes past the NUL, so the text before it and after it are checked
    // separately.
    const Reply zero = c.Get("http://item.taobao.com/_fault/zero");
    const std::size_t nul = zero.body.find('\0');
    ASSERT_NE(nul, std::string::npos);
    EXPECT_NE(zero.body.substr(0, nul).find("BEFORE-ZERO"), std::string::npos);
    EXPECT_NE(zero.body.substr(nul).find("AFTER-ZERO"), std::string::npos);

    // A route that keeps redirecting ends in the client's too-many-redirects error.
    EXPECT_EQ(c.Get("http://item.taobao.com/_fault/loop").rc, CURLE_TOO_MANY_REDIRECTS);

    // The redirect sets demo_redirect and leads to the echo. The echo must show that cookie sent
    // in the follow-up request, and the cookie text must list it for shop.taobao.com.
    const Reply redirected = c.Get("http://shop.taobao.com/_fault/redirect");
    EXPECT_EQ(redirected.url, "http://shop.taobao.com/_fault/echo");
    EXPECT_NE(c.Cookies().find("shop.taobao.com demo_redirect=1"), std::string::npos);
    EXPECT_NE(redirected.body.find("Cookie: demo_redirect=1"), std::string::npos);

    // The echo shows the request as sent: HTTP/1.0, the Host of the address, GBK bytes of the query unchanged.
    const std::string gbkQuery = "q=" + G("女装");
    // The request line must be exactly the path with the query bytes as given, followed by
    // HTTP/1.0.
    const Reply echo = c.Get10("http://shop.taobao.com/_fault/echo?" + gbkQuery);
    EXPECT_EQ(echo.body.substr(0, echo.body.find('\n')), "GET /_fault/echo?" + gbkQuery + " HTTP/1.0");
    EXPECT_NE(echo.body.find("Host: shop.taobao.com\n"), std::string::npos);
    // The echo answer itself must say Connection: close in its headers.
    EXPECT_NE(echo.headers.find("Connection: close"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::demo
