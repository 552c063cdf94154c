/*
 * Tests TaobaoShopCrawler and TaobaoSearchCrawler against a FakeRunHost whose state holds the
 * captured listing page text. The shop crawler reads the asynSearch key from that text and fetches
 * pageNo=1 up to the pager's count, capped at kMaxListingPages. It collects ids between the two
 * next-page links into state.Items and then arms the analysis. The search crawler takes page 1
 * from the captured text, fetches later search.htm pages, and pauses 1000 ms after each page. Both
 * stop after two pages in a row without a new item, or when the item list is full. Both end the
 * run with NetworkTimeout when a needed mark is missing.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/crawl/FakeRunHost.h"
#include "core/crawl/ItemIdList.h"
#include "core/crawl/RunTexts.h"
#include "core/crawl/ShopCrawlers.h"

namespace vantrel {
namespace {

using fake::FakeRunHost;
using fake::G;

const std::string kShop = "http://shop1.taobao.com";
// The first address the crawler is expected to build from the shop address and the w-55-0 key in
// ShopHost's captured link. The captured "&wid=1" does not carry over.
const std::string kBase = kShop + "/i/asynSearch.htm?path=/search.htm&search=y&pageNo=1&mid=w-55-0";

std::string BaseFor(int n) {
    return kShop + "/i/asynSearch.htm?path=/search.htm&search=y&pageNo=" + std::to_string(n) + "&mid=w-55-0";
}

// An asynchronous listing answer: escaped quotes, the pager, items between the two next-page links.
std::string AsynPage(const std::string& pager, const std::vector<std::string>& ids) {
    // Quotes appear escaped, as in the asynchronous answer. Id 999 lies before the first next-page
    // link and id 888 after the second, so any id outside the listed ones shows the crawler read
    // the wrong piece.
    std::string s = "<div class=\\\"pagination\\\"><b class=\\\"page-info\\\">" + pager + "</b>";
    s += "<a href=\\\"//shop1.taobao.com/i/x?item.htm?id=999\\\">" + G(">下一页</a>") + "</div>";
    for (const auto& id : ids) {
        s += "<dl><a href=\\\"//item.taobao.com/item.htm?id=" + id + "\\\" class=\\\"item-name\\\">x</a></dl>\r\n";
    }
    s += "<a href=\\\"//shop1.taobao.com/i/y\\\"" + G(">下一页</a>") +
         "<a href=\\\"//item.taobao.com/item.htm?id=888\\\">";
    return s;
}

void ShopHost(FakeRunHost& h) {
    h.shop = kShop;
    // The captured text has the asynSearch link unquoted. This is the shop mark the crawler needs
    // before its first fetch.
    h.state.SetListingPageText("<a href=//shop1.taobao.com/i/asynSearch.htm?mid=w-55-0&wid=1>x</a>");
}

// Every page not served otherwise lists one item not seen before, so that paging goes on to the pager's count.
void FreshItemOnEveryPage(FakeRunHost& h, std::function<std::string(const std::string& id)> page) {
    // next starts at 5000 and grows on each call, so every page yields a distinct id and the
    // barren-page stop never triggers.
    h.pageFor = [page = std::move(page), next = 5000](const std::string&) mutable {
        return page(std::to_string(next++));
    };
}

TEST(TaobaoShopCrawler, PagerThreeOfTwelveReadsTwelvePages) {
    FakeRunHost h;
    ShopHost(h);
    // In "3/12" only the count after the slash matters: all 12 pages are read, starting from page
    // 1 even though the pager says 3. Progress reports n from 1 to 12, each with count 12.
    h.Serve(kBase, AsynPage("3/12", {"101"}));
    FreshItemOnEveryPage(h, [](const std::string& id) { return AsynPage("4/12", {id}); });
    TaobaoShopCrawler(h);
    ASSERT_EQ(h.fetched.size(), 12u);
    EXPECT_EQ(h.fetched[0], kBase);
    for (int n = 2; n <= 12; ++n) {
        EXPECT_EQ(h.fetched[static_cast<std::size_t>(n - 1)], BaseFor(n));
    }
    EXPECT_EQ(h.fetched[4], kShop + "/i/asynSearch.htm?path=/search.htm&search=y&pageNo=5&mid=w-55-0");
    EXPECT_EQ(h.armAnalysis, 1);
    EXPECT_TRUE(h.finished.empty());
    EXPECT_TRUE(h.pauses.empty());  // back to back
    ASSERT_EQ(h.progress.size(), 12u);
    EXPECT_EQ(h.progress[4].n, 5);
    EXPECT_EQ(h.progress[4].count, 12);
    EXPECT_EQ(h.progress[4].stage, Stage::Crawl);
}

TEST(TaobaoShopCrawler, UnreadableOrZeroPagerGivesOnePage) {
    // None of these pagers yields a positive count, so only the first page is read. Its id is
    // still listed and the analysis armed.
    for (const char* pager : {"3/abc", "0/0", "", "3/-4"}) {
        FakeRunHost h;
        ShopHost(h);
        h.Serve(kBase, AsynPage(pager, {"101"}));
        TaobaoShopCrawler(h);
        EXPECT_EQ(h.fetched.size(), 1u) << pager;
        EXPECT_EQ(h.state.Items.Text(), "101\r\n") << pager;
        EXPECT_EQ(h.armAnalysis, 1);
    }
}

TEST(TaobaoShopCrawler, HostilePagerIsCapped) {
    FakeRunHost h;
    ShopHost(h);
    // A count of 999999999 is cut to kMaxListingPages fetches.
    h.Serve(kBase, AsynPage("1/999999999", {"101"}));
    FreshItemOnEveryPage(h, [](const std::string& id) { return AsynPage("2/999999999", {id}); });
    TaobaoShopCrawler(h);
    EXPECT_EQ(h.fetched.size(), static_cast<std::size_t>(kMaxListingPages));
    EXPECT_EQ(h.armAnalysis, 1);
}

TEST(TaobaoShopCrawler, PagingStopsWhenTheItemListIsFull) {
    // The limit is lowered to 5 and restored by hand after the crawl. The refused second id on
    // page 3 makes the list overflow. Paging then stops with ItemLimitReached as the only status,
    // and the analysis is still armed afterwards.
    SetMaxItemsPerRunForTests(5);
    FakeRunHost h;
    ShopHost(h);
    h.Serve(kBase, AsynPage("1/999999999", {"101", "102"}));
    // Every later page lists two fresh ids.
    h.pageFor = [next = 5000](const std::string&) mutable {
        next += 2;
        return AsynPage("2/999999999", {std::to_string(next), std::to_string(next + 1)});
    };
    TaobaoShopCrawler(h);
    SetMaxItemsPerRunForTests(0);
    EXPECT_EQ(h.fetched.size(), 3u);  // 2 + 2 + 1 of 2: the third page fills the list
    EXPECT_EQ(h.state.Items.LineCount(), 5u);
    EXPECT_EQ(h.state.Items.Text(), "101\r\n102\r\n5002\r\n5003\r\n5004\r\n");
    EXPECT_EQ(h.statuses, std::vector<std::string>{texts::ItemLimitReached(5)});
    EXPECT_EQ(texts::ItemLimitReached(5), G("宝贝数已达上限 5 件，只分析前 5 件"));
    EXPECT_EQ(h.events.back(), "ArmAnalysis");
}

TEST(TaobaoShopCrawler, OverlongIdsAreNotListed) {
    FakeRunHost h;
    ShopHost(h);
    // The over-long id is skipped, while the ids on either side of it are listed.
    h.Serve(kBase, AsynPage("1/1", {"101", std::string(kMaxItemLineBytes + 1, '9'), "102"}));
    TaobaoShopCrawler(h);
    EXPECT_EQ(h.state.Items.Text(), "101\r\n102\r\n");
}

TEST(TaobaoShopCrawler, PagingStopsAfterTwoPagesInARowWithoutANewItem) {
    FakeRunHost h;
    ShopHost(h);
    // Trace: page 1 gives 101 and 102. Page 2 is empty, a first barren page. Page 3 gives 103,
    // which resets the run. Page 4's 104 counts as new because it is new to this crawl, even
    // though Items already held it. Pages 5 and 6 only repeat ids, so the second barren page in a
    // row ends paging with PagingStoppedText.
    h.state.Items.AppendLine("104");  // listed before this crawl: still new to it
    h.Serve(kBase, AsynPage("1/10000000", {"101", "102"}));
    h.Serve(BaseFor(2), "");                                      // nothing
    h.Serve(BaseFor(3), AsynPage("3/10000000", {"103"}));         // a new item: paging goes on
    h.Serve(BaseFor(4), AsynPage("4/10000000", {"104"}));         // new to this crawl
    h.Serve(BaseFor(5), AsynPage("5/10000000", {"104"}));         // past the end: the last page again ...
    h.Serve(BaseFor(6), AsynPage("6/10000000", {"103", "104"}));  // ... twice
    TaobaoShopCrawler(h);
    EXPECT_EQ(h.fetched.back(), BaseFor(6));
    EXPECT_EQ(h.fetched.size(), 6u);
    EXPECT_EQ(h.state.Items.Text(), "104\r\n101\r\n102\r\n103\r\n");
    EXPECT_EQ(h.statuses, std::vector<std::string>{PagingStoppedText()});
    EXPECT_EQ(h.events.back(), "ArmAnalysis");
    EXPECT_EQ(h.armAnalysis, 1);
    EXPECT_TRUE(h.finished.empty());
}

TEST(TaobaoShopCrawler, TwoBarrenLastPagesEndTheCrawlWithoutTheStopText) {
    FakeRunHost h;
    ShopHost(h);
    // Unserved pages 2 and 3 return "". Two barren pages in a row still end quietly here, because
    // the pager's count is reached at the same time.
    h.Serve(kBase, AsynPage("1/3", {"101"}));
    TaobaoShopCrawler(h);  // pages 2 and 3 list nothing, but they are the pager's last pages anyway
    EXPECT_EQ(h.fetched.size(), 3u);
    EXPECT_TRUE(h.statuses.empty());
    EXPECT_EQ(h.armAnalysis, 1);
}

TEST(TaobaoShopCrawler, CollectsIdsBetweenTheNextPageLinksOnceEach) {
    FakeRunHost h;
    ShopHost(h);
    // 303 is already in Items, so it is not listed again. Within and across pages each id appears
    // once, in the order first seen.
    h.state.Items.AppendLine("303");  // collected earlier in this run
    std::string page = AsynPage("1/2", {"101", "202", "101", "303"});
    // Cleaned forms: a scene suffix, an on_comment suffix and a ");" inside the piece.
    page.insert(page.rfind("<a href=\\\"//shop1.taobao.com/i/y"),
                "<a href=\\\"//item.taobao.com/item.htm?id=404&scene=taobao_shop\\\">x</a>"
                "<a href=\\\"//item.taobao.com/item.htm?id=505&on_comment=1\\\">x</a>"
                "<a href=\\\"//item.taobao.com/item.htm?id=606);&SCENE=Taobao_Shop\\\">x</a>");
    h.Serve(kBase, page);
    h.Serve(BaseFor(2), AsynPage("2/2", {"202", "707"}));
    TaobaoShopCrawler(h);
    EXPECT_EQ(h.state.Items.Text(), "303\r\n101\r\n202\r\n404\r\n505\r\n606\r\n707\r\n");
}

TEST(TaobaoShopCrawler, WithoutNextPageLinkTheWholePageCounts) {
    FakeRunHost h;
    ShopHost(h);
    // Without any next-page link and any pager, the whole answer is searched and a single page is
    // read.
    h.Serve(kBase, "<a href=\\\"//item.taobao.com/item.htm?id=11\\\">x</a>");
    TaobaoShopCrawler(h);
    EXPECT_EQ(h.state.Items.Text(), "11\r\n");
}

TEST(TaobaoShopCrawler, AnIdCutInsideACharacterIsNotListed) {
    FakeRunHost h;
    ShopHost(h);
    // The answer ends after the lead byte of a character: that id would swallow the line break after it.
    h.Serve(kBase,
            "<a href=\\\"//item.taobao.com/item.htm?id=11\\\">x</a><a href=\\\"//item.taobao.com/item.htm?id=12\xD2");
    TaobaoShopCrawler(h);
    EXPECT_EQ(h.state.Items.Text(), "11\r\n");
    EXPECT_EQ(ItemIdList::SplitLines(h.state.Items.Text()), std::vector<std::string>{"11"});
    EXPECT_TRUE(UsableItemLine("12\xD2\xA1"));
    EXPECT_FALSE(UsableItemLine("12\xD2"));
}

TEST(TaobaoShopCrawler, OneNextPageLinkGivesTheTextAfterIt) {
    FakeRunHost h;
    ShopHost(h);
    // With a single next-page link, only the text after it counts, so id 11 before it is dropped.
    h.Serve(kBase, "<a href=\\\"//item.taobao.com/item.htm?id=11\\\">x</a>" + G(">下一页</a>") +
                       "<a href=\\\"//item.taobao.com/item.htm?id=12\\\">x</a>");
    TaobaoShopCrawler(h);
    EXPECT_EQ(h.state.Items.Text(), "12\r\n");
}

TEST(TaobaoShopCrawler, WithoutShopMarkFails) {
    FakeRunHost h;
    h.shop = kShop;
    // The captured text has a pager but no asynSearch link. Nothing is fetched, NetworkTimeout is
    // shown and the run is finished, and Items stays empty.
    h.state.SetListingPageText("page-info>1/3<");
    TaobaoShopCrawler(h);
    EXPECT_TRUE(h.fetched.empty());
    EXPECT_EQ(h.armAnalysis, 0);
    ASSERT_EQ(h.finished.size(), 1u);
    EXPECT_EQ(h.finished[0], texts::NetworkTimeout());
    ASSERT_EQ(h.statuses.size(), 1u);
    EXPECT_EQ(h.statuses[0], texts::NetworkTimeout());
    EXPECT_EQ(h.state.Items.Text(), "");
}

TEST(TaobaoShopCrawler, CancellationStopsQuietly) {
    FakeRunHost h;
    ShopHost(h);
    h.Serve(kBase, AsynPage("1/50", {"101"}));
    // The third fetch sets cancelled. The crawl then stops without arming the analysis and without
    // finishing the run.
    h.cancelAfterFetches = 3;
    TaobaoShopCrawler(h);
    EXPECT_EQ(h.fetched.size(), 3u);
    EXPECT_EQ(h.armAnalysis, 0);
    EXPECT_TRUE(h.finished.empty());
}

// ---- TaobaoSearchCrawler ----

// Page 1 as the login window leaves it: no double quotes.
std::string CapturedSearchPage(const std::string& pager, const std::vector<std::string>& ids, bool withPageNo) {
    // Attributes here are unquoted, as the login window captures them. The optional pageNo link
    // decides which query parameter later pages use.
    std::string s = "<div class=pagination><span class=page-info>" + pager + "</span>";
    if (withPageNo) {
        s += "<a href=//shop1.taobao.com/search.htm?pageNo=2>2</a>";
    }
    for (const auto& id : ids) {
        s += "<a href=//item.taobao.com/item.htm?id=" + id + " target=_blank>x</a>";
    }
    return s;
}

std::string FetchedSearchPage(const std::vector<std::string>& ids, bool withPageNo) {
    // Quoted attributes and no pager, as a later page is fetched. The optional pageNo=3 link is
    // seen by the parameter check.
    std::string s = "<div class=\"pagination\">";
    if (withPageNo) {
        s += "<a href=\"//shop1.taobao.com/search.htm?pageNo=3\">3</a>";
    }
    for (const auto& id : ids) {
        s += "<a href=\"//item.taobao.com/item.htm?id=" + id + "\" target=\"_blank\">x</a>";
    }
    return s;
}

std::string SearchAddress(const std::string& param, int n) {
    return kShop + "/search.htm?orderType=hotsell_desc&" + param + "=" + std::to_string(n);
}

// With a "1/1" pager nothing is fetched. Ids come from the captured page as the digits after each
// item link, so "&scene..." and "&amp;on_comment..." tails are dropped.
TEST(TaobaoSearchCrawler, PageOneIdsAreTheDigitsAfterTheLink) {
    FakeRunHost h;
    h.shop = kShop;
    h.state.SetListingPageText(
        CapturedSearchPage("1/1", {"555", "556&scene=taobao_shop", "557&amp;on_comment=1"}, true));
    TaobaoSearchCrawler(h);
    EXPECT_EQ(h.state.Items.Text(), "555\r\n556\r\n557\r\n");
    EXPECT_TRUE(h.fetched.empty());
    EXPECT_EQ(h.armAnalysis, 1);
    ASSERT_EQ(h.pauses.size(), 1u);  // also after the last page
    EXPECT_EQ(h.pauses[0], 1000);
}

TEST(TaobaoSearchCrawler, LaterPagesCutAtTheQuoteAndClean) {
    FakeRunHost h;
    h.shop = kShop;
    h.state.SetListingPageText(CapturedSearchPage("1/3", {"555"}, true));
    // Every tail on the fetched pages is cut away: "&scene=taobao_shop", "&amp;on_comment=1",
    // "&on_comment=1", ");" and even "&scenetaobao_shop". 555 from page 2 is not listed again, and
    // each of the three pages is followed by one 1000 ms pause.
    h.Serve(SearchAddress("pageNo", 2),
            FetchedSearchPage({"777&scene=taobao_shop", "778&amp;on_comment=1", "779&on_comment=1", "555"}, true));
    h.Serve(SearchAddress("pageNo", 3), FetchedSearchPage({"780);", "781&scenetaobao_shop"}, true));
    TaobaoSearchCrawler(h);
    EXPECT_EQ(h.state.Items.Text(), "555\r\n777\r\n778\r\n779\r\n780\r\n781\r\n");
    EXPECT_EQ(h.fetched, (std::vector<std::string>{SearchAddress("pageNo", 2), SearchAddress("pageNo", 3)}));
    EXPECT_EQ(h.pauses, (std::vector<int>{1000, 1000, 1000}));
    EXPECT_EQ(h.armAnalysis, 1);
}

TEST(TaobaoSearchCrawler, SwitchesToPageNumWhenPageOneHasNoPageNo) {
    FakeRunHost h;
    h.shop = kShop;
    // Page 1 has no pageNo link, so later addresses use pageNum instead.
    h.state.SetListingPageText(CapturedSearchPage("1/3", {"555"}, false));
    h.Serve(SearchAddress("pageNum", 2), FetchedSearchPage({"600"}, true));
    h.Serve(SearchAddress("pageNum", 3), FetchedSearchPage({"601"}, true));
    TaobaoSearchCrawler(h);
    // The switch stays for the rest of the crawl, even though page 2 holds "pageNo".
    EXPECT_EQ(h.fetched, (std::vector<std::string>{SearchAddress("pageNum", 2), SearchAddress("pageNum", 3)}));
    EXPECT_EQ(h.state.Items.Text(), "555\r\n600\r\n601\r\n");
}

TEST(TaobaoSearchCrawler, SwitchesWhenALaterPageHasNoPageNo) {
    FakeRunHost h;
    h.shop = kShop;
    // Page 1 has the pageNo link but the fetched page 2 lacks it, so page 3 is requested with
    // pageNum.
    h.state.SetListingPageText(CapturedSearchPage("1/3", {}, true));
    h.Serve(SearchAddress("pageNo", 2), FetchedSearchPage({"600"}, false));
    TaobaoSearchCrawler(h);
    EXPECT_EQ(h.fetched, (std::vector<std::string>{SearchAddress("pageNo", 2), SearchAddress("pageNum", 3)}));
}

TEST(TaobaoSearchCrawler, PagerCounts) {
    for (auto [pager, pages] : std::vector<std::pair<std::string, std::size_t>>{
             {"3/12", 12}, {"1/x", 1}, {"1/0", 1}, {"1/99999999999", kMaxListingPages}}) {
        FakeRunHost h;
        h.shop = kShop;
        h.state.SetListingPageText(CapturedSearchPage(pager, {}, true));
        FreshItemOnEveryPage(h, [](const std::string& id) { return FetchedSearchPage({id}, true); });
        TaobaoSearchCrawler(h);
        EXPECT_EQ(h.fetched.size() + 1, pages) << pager;
        EXPECT_EQ(h.pauseCount[1000], static_cast<int>(pages)) << pager;
    }
}

TEST(TaobaoSearchCrawler, PagingStopsAfterTwoPagesInARowWithoutANewItem) {
    FakeRunHost h;
    h.shop = kShop;
    h.state.SetListingPageText(CapturedSearchPage("1/10000000", {"555"}, true));
    // Page 2 adds 556 and page 3 repeats it. Page 4 is empty, the second page in a row without a
    // new id, so paging stops there.
    h.Serve(SearchAddress("pageNo", 2), FetchedSearchPage({"556", "555"}, true));
    h.Serve(SearchAddress("pageNo", 3), FetchedSearchPage({"556"}, true));
    h.Serve(SearchAddress("pageNo", 4), FetchedSearchPage({}, true));
    TaobaoSearchCrawler(h);
    EXPECT_EQ(h.fetched, (std::vector<std::string>{SearchAddress("pageNo", 2), SearchAddress("pageNo", 3),
                                                   SearchAddress("pageNo", 4)}));
    EXPECT_EQ(h.pauses, (std::vector<int>{1000, 1000, 1000, 1000}));  // also after the last page read
    EXPECT_EQ(h.state.Items.Text(), "555\r\n556\r\n");
    EXPECT_EQ(h.statuses, std::vector<std::string>{PagingStoppedText()});
    EXPECT_EQ(h.events.back(), "ArmAnalysis");
}

TEST(TaobaoSearchCrawler, DuplicatesAreWholeLines) {
    FakeRunHost h;
    h.shop = kShop;
    // Duplicates are whole lines: with 5551 listed, 555 is still new, and so is 55 on page 2.
    h.state.Items.AppendLine("5551");  // a longer id does not hide a shorter one
    h.state.SetListingPageText(CapturedSearchPage("1/2", {"555", "555", "5551"}, true));
    h.Serve(SearchAddress("pageNo", 2), FetchedSearchPage({"555", "55"}, true));
    TaobaoSearchCrawler(h);
    EXPECT_EQ(h.state.Items.Text(), "5551\r\n555\r\n55\r\n");
}

TEST(TaobaoSearchCrawler, WithoutPagerFails) {
    FakeRunHost h;
    h.shop = kShop;
    // The captured text carries a key but no pager. The run ends with NetworkTimeout, and the
    // analysis is not armed.
    h.state.SetListingPageText("<html>?mid=w-1-0</html>");
    TaobaoSearchCrawler(h);
    EXPECT_EQ(h.armAnalysis, 0);
    EXPECT_EQ(h.finished, std::vector<std::string>{texts::NetworkTimeout()});
    EXPECT_EQ(h.statuses, std::vector<std::string>{texts::NetworkTimeout()});
}

TEST(TaobaoSearchCrawler, CancelledDuringPauseStopsQuietly) {
    FakeRunHost h;
    h.shop = kShop;
    h.state.SetListingPageText(CapturedSearchPage("1/5", {"555"}, true));
    // The second fetch sets cancelled, and the 1000 ms pause after that page returns false. The
    // crawl stops before the third page, without arming the analysis or finishing the run.
    h.cancelAfterFetches = 2;
    TaobaoSearchCrawler(h);
    EXPECT_EQ(h.fetched.size(), 2u);
    EXPECT_EQ(h.armAnalysis, 0);
    EXPECT_TRUE(h.finished.empty());
}

}  // namespace
}  // namespace vantrel
