#include <gtest/gtest.h>

#include <algorithm>

#include "core/crawl/FakeRunHost.h"
#include "core/crawl/RunTexts.h"
#include "core/crawl/ShopCrawlers.h"

namespace vantrel {
namespace {

using fake::FakeRunHost;
using fake::G;

const std::string kShop = "http://shop2.tmall.com";
// Uses the w-777-0 key from CapturedHost's link. The doubled "&&" is part of the expected address.
const std::string kAsynBase = kShop + "/i/asynSearch.htm?mid=w-777-0&path=/search.htm&&search=y&pageNo=1";
const std::string kSearch = kShop + "/search.htm?search=y";

std::string AsynAddress(int n) {
    return kShop + "/i/asynSearch.htm?mid=w-777-0&path=/search.htm&&search=y&pageNo=" + std::to_string(n);
}

// The asynchronous answer: escaped quotes, the upper pager, the items, the lower pager.
std::string AsynPage(const std::string& pager, const std::vector<std::string>& links) {
    // The item links lie between the upper pager and the previous-page link. The 4040 link after
    // the previous-page link must not be listed.
    std::string s = "<div class=\\\"ui-page-s\\\"><b class=\\\"ui-page-s-len\\\">" + pager + "</b></div>";
    for (const auto& l : links) {
        s += "<dd><a href=\\\"//" + l + "\\\">x</a></dd>\r\n";
    }
    s += "<a class=\\\"ui-page-prev\\\">" + G("上一页</a>") + "<a>2</a>";
    s += "<a href=\\\"//detail.tmall.com/item.htm?id=4040&rn=1\\\">after the pager</a>";
    return s;
}

// The shop's search page as fetched (quotes kept), with the listing key.
std::string SearchPage(const std::string& key, const std::string& pager, const std::vector<std::string>& links) {
    // The key sits in a quoted asynSearch link, and the 5050 link after the previous-page mark
    // must not be listed.
    std::string s = "<a href=\"//shop2.tmall.com/i/asynSearch.htm?mid=w-" + key + "-0&x=1\">x</a>";
    s += "<b class=\"ui-page-s-len\">" + pager + "</b>";
    for (const auto& l : links) {
        s += "<dd><a href=\"//" + l + "\">x</a></dd>\r\n";
    }
    s += G("<a>上一页</a>");
    s += "<a href=\"//detail.tmall.com/item.htm?id=5050&rn=1\">after the pager</a>";
    return s;
}

void CapturedHost(FakeRunHost& h, const std::string& shop = kShop) {
    h.shop = shop;
    h.state.SetListingPageText("<a href=//shop2.tmall.com/i/asynSearch.htm?mid=w-777-0&x=1>x</a>");
}

TEST(TmallShopCrawler, AsynchronousBranchCollectsLinksWithAnAmpersand) {
    FakeRunHost h;
    CapturedHost(h);
    // Page 1: 1001 and 1003 are kept; 1002 is followed by the closing quote rather than "&", so it
    // is dropped; the repeated 1001 is not listed twice.
    h.Serve(kAsynBase,
            AsynPage("1/3", {"detail.tmall.com/item.htm?id=1001&rn=a", "detail.tmall.com/item.htm?id=1002",
                             "detail.tmall.com/item.htm?id=1003&rn=b", "detail.tmall.com/item.htm?id=1001&rn=c"}));
    // Five empty answers make the crawler give up on page 2 without a pause. The sixth body, and
    // its id 9, is never fetched.
    h.Serve(AsynAddress(2),
            std::vector<std::string>{"", "", "", "", "", AsynPage("2/3", {"detail.tmall.com/item.htm?id=9"})});
    h.Serve(AsynAddress(3), AsynPage("3/3", {"detail.tmall.com/item.htm?id=1002&rn=z"}));
    TmallShopCrawler(h);
    // 1002 is followed by the closing quote on page 1: nothing; with "&" on page 3: added once.
    EXPECT_EQ(h.state.Items.Text(),
              "http://detail.tmall.com/item.htm?id=1001\r\n"
              "http://detail.tmall.com/item.htm?id=1003\r\n"
              "http://detail.tmall.com/item.htm?id=1002\r\n");
    // Page 2 was empty 5 times: 5 attempts, nothing from it, the crawl went on.
    EXPECT_EQ(h.FetchCount(AsynAddress(2)), 5);
    EXPECT_EQ(h.FetchCount(AsynAddress(3)), 1);
    EXPECT_EQ(h.fetched.front(), kAsynBase);
    EXPECT_EQ(h.armAnalysis, 1);
    EXPECT_EQ(h.clearBrowser, 0);
    EXPECT_TRUE(h.finished.empty());
    EXPECT_TRUE(h.pauses.empty());
}

TEST(TmallShopCrawler, OtherTmallHostsUseTheGlobalPrefix) {
    FakeRunHost h;
    CapturedHost(h, "http://shop3.tmall.hk");
    // For a tmall.hk shop only the detail.tmall.hk/hk/ link is kept. The detail.tmall.com link on
    // the same page is skipped.
    h.Serve("http://shop3.tmall.hk/i/asynSearch.htm?mid=w-777-0&path=/search.htm&&search=y&pageNo=1",
            AsynPage("1/1", {"detail.tmall.hk/hk/item.htm?id=31&rn=1", "detail.tmall.com/item.htm?id=32&rn=1"}));
    TmallShopCrawler(h);
    EXPECT_EQ(h.state.Items.Text(), "http://detail.tmall.hk/hk/item.htm?id=31\r\n");
}

TEST(TmallShopCrawler, AnswerWithoutBothCutMarkersYieldsNothing) {
    FakeRunHost h;
    CapturedHost(h);
    // The answer holds the pager mark but no previous-page link, so nothing is cut out. The
    // analysis is armed all the same.
    h.Serve(kAsynBase, "<a href=\\\"//detail.tmall.com/item.htm?id=1001&rn=a\\\">ui-page-s-len</a>");
    TmallShopCrawler(h);
    EXPECT_EQ(h.state.Items.Text(), "");
    EXPECT_EQ(h.armAnalysis, 1);
}

TEST(TmallShopCrawler, KeySearchRereadsTheSearchPageAndGivesUpAfterFiveAttempts) {
    FakeRunHost h;
    h.shop = kShop;
    // No key in the captured text: each attempt clears the browser state, then fetches search.htm.
    // After kTmallKeySearchAttempts failures, NetworkTimeoutCookies is shown and the run is
    // finished.
    h.state.SetListingPageText("<html>no key</html>");
    TmallShopCrawler(h);
    EXPECT_EQ(h.fetched, std::vector<std::string>(kTmallKeySearchAttempts, kSearch));
    EXPECT_EQ(h.clearBrowser, kTmallKeySearchAttempts);
    EXPECT_EQ(h.events[0], "ClearBrowserState");
    EXPECT_EQ(h.events[1], "Fetch " + kSearch);
    EXPECT_EQ(h.statuses, std::vector<std::string>{texts::NetworkTimeoutCookies()});
    EXPECT_EQ(h.finished, std::vector<std::string>{texts::NetworkTimeoutCookies()});
    EXPECT_EQ(h.armAnalysis, 0);
}

TEST(TmallShopCrawler, DefaultRenderErrorReadsTheSearchPages) {
    FakeRunHost h;
    h.shop = kShop;
    h.state.SetListingPageText("");
    // The first search read is empty; the second yields key 888. Its asynchronous answer is a
    // render error, so page 2 is read from search.htm with pageNo. Each of the two key attempts
    // cleared the browser state once.
    h.Serve(kSearch, std::vector<std::string>{"", SearchPage("888", "1/2", {"detail.tmall.com/item.htm?id=1&a=1"})});
    const std::string asyn = kShop + "/i/asynSearch.htm?mid=w-888-0&path=/search.htm&&search=y&pageNo=1";
    h.Serve(asyn, "<html>default render error</html>");
    h.Serve(kShop + "/search.htm?search=y&pageNo=2", SearchPage("888", "2/2", {"detail.tmall.com/item.htm?id=2&a=1"}));
    TmallShopCrawler(h);
    EXPECT_EQ(h.fetched, (std::vector<std::string>{kSearch, kSearch, asyn, kShop + "/search.htm?search=y&pageNo=2"}));
    EXPECT_EQ(h.clearBrowser, 2);
    // The ids between the upper pager and the previous-page link only.
    EXPECT_EQ(h.state.Items.Text(),
              "http://detail.tmall.com/item.htm?id=1\r\nhttp://detail.tmall.com/item.htm?id=2\r\n");
    EXPECT_EQ(h.armAnalysis, 1);
    EXPECT_TRUE(h.finished.empty());
}

TEST(TmallShopCrawler, DefaultRenderErrorWithCapturedPageGoesToTheRedirectCheck) {
    FakeRunHost h;
    h.shop = kShop;
    // The captured page has lost its quotes: no PageSizeMark, but a script redirect.
    h.state.SetListingPageText(
        "<a href=//shop2.tmall.com/i/asynSearch.htm?mid=w-777-0&x=1>x</a><b class=ui-page-s-len>1/4</b>"
        "<script>window.location.href='http://login.tmall.com/?redirect=x&y=1';</script>");
    h.state.SetBrowserTargetUrl("old");
    h.Serve(kAsynBase, "default render error");
    TmallShopCrawler(h);
    EXPECT_EQ(h.fetched, std::vector<std::string>{kAsynBase});
    EXPECT_EQ(h.state.BrowserTargetUrl(), "http://login.tmall.com/?redirect=x&y=1");
    EXPECT_EQ(h.state.ListingPageText(), "");
    EXPECT_EQ(h.events, (std::vector<std::string>{"Fetch " + kAsynBase, "ClearBrowserState", "ReopenLoginWindow",
                                                  "ArmAnalysis"}));
    EXPECT_TRUE(h.finished.empty());
}

// The script redirect names where the login window (or the run's next fetch) goes: only to the marketplace. Any
// other target ends the crawl as a page without a redirect does.
TEST(TmallShopCrawler, AScriptRedirectOffTheMarketplaceIsNotFollowed) {
    struct RedirectCase {
        std::string target;
        bool followed;
    };
    // Refused targets cover another host, an explicit port, userinfo, a non-http scheme, a
    // scheme-relative address and an empty string. The https case passes despite its upper-case
    // host and trailing dot, and so does a taobao.com host. A refused target keeps "old" and shows
    // NetworkTimeoutCookies. In both cases the analysis is armed and the run is not finished.
    for (const RedirectCase& c : std::vector<RedirectCase>{
             {"http://192.168.1.1:8080/cgi-bin/reboot.cgi?confirm=1", false},
             {"http://login.tmall.com:8443/", false},
             {"http://login.tmall.com@127.0.0.1/", false},
             {"file:///etc/passwd", false},
             {"javascript:alert(1)", false},
             {"//login.tmall.com/", false},
             {"", false},
             {"https://LOGIN.TMALL.COM./?redirect=x", true},
             {"http://shop2.taobao.com/search.htm", true},
         }) {
        FakeRunHost h;
        h.shop = kShop;
        h.state.SetListingPageText(
            "<a href=//shop2.tmall.com/i/asynSearch.htm?mid=w-777-0&x=1>x</a>"
            "<script>window.location.href='" +
            c.target + "';</script>");
        h.state.SetBrowserTargetUrl("old");
        h.Serve(kAsynBase, "default render error");
        TmallShopCrawler(h);
        EXPECT_EQ(h.state.BrowserTargetUrl(), c.followed ? c.target : "old") << c.target;
        EXPECT_EQ(std::count(h.events.begin(), h.events.end(), "ReopenLoginWindow"), c.followed ? 1 : 0) << c.target;
        EXPECT_EQ(h.statuses,
                  c.followed ? std::vector<std::string>{} : std::vector<std::string>{texts::NetworkTimeoutCookies()})
            << c.target;
        EXPECT_EQ(h.armAnalysis, 1) << c.target;
        EXPECT_TRUE(h.finished.empty()) << c.target;
    }
}

TEST(TmallShopCrawler, NoPagerNoRedirectShowsTheTimeoutAndStillArmsTheAnalysis) {
    FakeRunHost h;
    CapturedHost(h);
    // The captured page has neither a pager nor a redirect. The timeout text is shown, but the run
    // is not finished and the analysis is still armed last.
    h.Serve(kAsynBase, "default render error");
    TmallShopCrawler(h);
    EXPECT_EQ(h.statuses, std::vector<std::string>{texts::NetworkTimeoutCookies()});
    EXPECT_TRUE(h.finished.empty());
    EXPECT_EQ(h.armAnalysis, 1);
    EXPECT_EQ(h.events.back(), "ArmAnalysis");
}

TEST(TmallShopCrawler, HostilePagerIsCapped) {
    FakeRunHost h;
    CapturedHost(h);
    h.Serve(kAsynBase, AsynPage("1/999999999", {}));
    // Every later page lists an item not seen before: at most kMaxListingPages pages all the same.
    h.pageFor = [next = 5000](const std::string&) mutable {
        return AsynPage("2/999999999", {"detail.tmall.com/item.htm?id=" + std::to_string(next++) + "&rn=1"});
    };
    TmallShopCrawler(h);
    // Progress reports the capped total as its count, not the pager's.
    EXPECT_EQ(h.progress.back().count, kMaxListingPages);
    EXPECT_EQ(h.progress.size(), static_cast<std::size_t>(kMaxListingPages));
    EXPECT_EQ(h.fetched.size(), static_cast<std::size_t>(kMaxListingPages));
    EXPECT_EQ(h.armAnalysis, 1);
}

TEST(TmallShopCrawler, AsynchronousPagingStopsAfterTwoPagesInARowWithoutANewItem) {
    FakeRunHost h;
    CapturedHost(h);
    h.Serve(kAsynBase, AsynPage("1/10000000", {"detail.tmall.com/item.htm?id=1001&rn=a"}));
    // Five empty answers make up one barren page. Page 3 only repeats 1001 and is the second
    // barren page in a row, giving 1 + 5 + 1 fetches.
    h.Serve(AsynAddress(2), "");  // empty 5 times: one page without items
    h.Serve(AsynAddress(3), AsynPage("3/10000000", {"detail.tmall.com/item.htm?id=1001&rn=b"}));
    TmallShopCrawler(h);
    EXPECT_EQ(h.fetched.size(), 1u + 5u + 1u);
    EXPECT_EQ(h.fetched.back(), AsynAddress(3));
    EXPECT_EQ(h.state.Items.Text(), "http://detail.tmall.com/item.htm?id=1001\r\n");
    EXPECT_EQ(h.statuses, std::vector<std::string>{PagingStoppedText()});
    EXPECT_EQ(h.events.back(), "ArmAnalysis");
}

TEST(TmallShopCrawler, SearchPagePagingStopsAfterTwoPagesInARowWithoutANewItem) {
    FakeRunHost h;
    h.shop = kShop;
    h.Serve(kSearch, SearchPage("888", "1/10000000", {"detail.tmall.com/item.htm?id=1&a=1"}));
    const std::string asyn = kShop + "/i/asynSearch.htm?mid=w-888-0&path=/search.htm&&search=y&pageNo=1";
    h.Serve(asyn, "<html>default render error</html>");
    // Past the shop's end the search page repeats its last page.
    h.pageFor = [](const std::string&) {
        return SearchPage("888", "9/10000000", {"detail.tmall.com/item.htm?id=1&a=1"});
    };
    TmallShopCrawler(h);
    EXPECT_EQ(h.fetched, (std::vector<std::string>{kSearch, asyn, kShop + "/search.htm?search=y&pageNo=2",
                                                   kShop + "/search.htm?search=y&pageNo=3"}));
    EXPECT_EQ(h.state.Items.Text(), "http://detail.tmall.com/item.htm?id=1\r\n");
    EXPECT_EQ(h.statuses, std::vector<std::string>{PagingStoppedText()});
    EXPECT_EQ(h.armAnalysis, 1);
}

TEST(TmallShopCrawler, CancellationStopsQuietly) {
    FakeRunHost h;
    CapturedHost(h);
    h.Serve(kAsynBase, AsynPage("1/30", {}));
    // The fourth fetch cancels the asynchronous paging. The crawl ends without arming the analysis
    // and without finishing the run.
    h.cancelAfterFetches = 4;
    TmallShopCrawler(h);
    EXPECT_EQ(h.fetched.size(), 4u);
    EXPECT_EQ(h.armAnalysis, 0);
    EXPECT_TRUE(h.finished.empty());
}

TEST(TmallShopCrawler, CancelledKeySearchDoesNotFinishTheRun) {
    FakeRunHost h;
    h.shop = kShop;
    // Nothing is served, so each key search reads "". The cancel after the second fetch stops the
    // attempts without the five-attempt failure's FinishRun.
    h.cancelAfterFetches = 2;
    TmallShopCrawler(h);
    EXPECT_EQ(h.fetched.size(), 2u);
    EXPECT_TRUE(h.finished.empty());
    EXPECT_EQ(h.armAnalysis, 0);
}

}  // namespace
}  // namespace vantrel
