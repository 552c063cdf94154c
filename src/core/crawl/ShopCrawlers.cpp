// The three shop listing crawlers over the run host.
#include "core/crawl/ShopCrawlers.h"

#include <string>
#include <vector>

#include "core/crawl/FetchRetry.h"
#include "core/crawl/RunTexts.h"
#include "core/platform/Config.h"
#include "core/text/Encoding.h"
#include "core/text/TextOps.h"
#include "core/web/AddressPolicy.h"

namespace vantrel {
namespace {

constexpr std::string_view EscapedPagerMark = "page-info\\\">";
constexpr std::string_view kPagerMark = "page-info>";
constexpr std::string_view PageSizeMark = "ui-page-s-len\">";
constexpr std::string_view EscapedPageSizeMark = "ui-page-s-len\\\">";
constexpr std::string_view kItemLink = "item.htm?id=";
constexpr std::string_view kTmallShopKeyMark = "?mid=w-";
constexpr int kTmallListingPageTries = 5;  // tries of each asynchronous listing page after the first

const std::string& NextPageLink() {
    return GbkText<">下一页</a>">();
}
const std::string& PreviousPageLink() {
    return GbkText<"上一页</a>">();
}

void Fail(RunHost& host, const std::string& text) {
    host.SetStatus(text);
    host.FinishRun(text);
}

// The end of a crawl that was not cancelled: the analysis follows.
void ArmAnalysisUnlessCancelled(RunHost& host) {
    if (!host.Cancelled()) {
        host.ArmAnalysis();
    }
}

// Removes the link suffixes that would otherwise stick to an id.
std::string CleanTaobaoText(std::string_view s) {
    std::string r = text::DeleteAll(s, ");");
    r = text::DeleteAll(r, "scene=taobao_shop", text::Case::Insensitive);
    r = text::DeleteAll(r, "scenetaobao_shop", text::Case::Insensitive);
    r = text::DeleteAll(r, "on_comment=1", text::Case::Insensitive);
    return r;
}

std::string LeadingDigits(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
        ++n;
    }
    return std::string(s.substr(0, n));
}

// Each piece of `listing` after a `link` mark, cut to the line it stands for by `line`.
template <typename Line>
void CollectLinks(std::string_view listing, std::string_view link, ListingItems& items, Line line) {
    const std::vector<std::string> pieces = text::Split(listing, link);
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        items.Collect(line(pieces[i]));
    }
}

// ---- Taobao ----

void ReadTaobaoShopPage(const std::string& page, ListingItems& items) {
    std::string part = text::Contains(page, NextPageLink()) ? text::PieceAfter(page, NextPageLink()) : page;
    part = CleanTaobaoText(part);
    // The closing double quote of a link is escaped by a backslash in this answer.
    CollectLinks(part, kItemLink, items,
                 [](const std::string& piece) { return text::DeleteAll(text::PieceBefore(piece, "\\"), "&"); });
}

void ReadTaobaoSearchPage(int n, const std::string& page, ListingItems& items) {
    if (!text::Contains(page, kItemLink)) {
        return;
    }
    const std::string listing = text::DeleteAll(text::DeleteAll(page, "&on_comment=1"), "&amp;on_comment=1");
    CollectLinks(listing, kItemLink, items, [n](const std::string& piece) {
        // Page 1 is the captured page, whose double quotes the login window removed: the id is the run of digits
        // that follows the link's "id=".
        return n == 1 ? LeadingDigits(piece) : text::DeleteAll(CleanTaobaoText(text::PieceBefore(piece, "\"")), "&");
    });
}

// ---- Tmall ----

// The part of an item address before its id: Tmall's own detail host, or the global one for other Tmall hosts.
std::string TmallItemLinkPrefix(const std::string& shop) {
    return text::Contains(shop, config::TmallMainDomainMark)
               ? std::string(config::MallDetailHost) + "/item.htm?id="
               : std::string(config::MallGlobalDetailHost) + "/hk/item.htm?id=";
}

// The Tmall listing-key search, bounded (the program repeated it without end): page is the captured listing page,
// then the last search page read. False when the crawl ends here (cancelled, or failed with its status).
bool FindTmallShopKey(RunHost& host, const std::string& shop, std::string& page) {
    if (text::Contains(page, kTmallShopKeyMark)) {
        return true;
    }
    const RetryPolicy policy = RetryPolicy::Tries(kTmallKeySearchAttempts);
    const auto searchAgain = [&] {
        host.ClearBrowserState();
        return FetchPage(host, shop + "/search.htm?search=y");
    };
    const auto hasKey = [](std::string_view answer) { return text::Contains(answer, kTmallShopKeyMark); };
    switch (FetchWithRetry(host, policy, searchAgain, hasKey, page)) {
        case RetryEnd::Accepted:
            return true;
        case RetryEnd::GaveUp:
            if (!host.Cancelled()) {
                Fail(host, texts::NetworkTimeoutCookies());
            }
            return false;
        case RetryEnd::Cancelled:
            break;
    }
    return false;
}

// The item lines of a Tmall listing: the id after each linkPrefix, up to its "&".
void CollectTmallLinks(std::string_view listing, const std::string& linkPrefix, ListingItems& items) {
    CollectLinks(listing, linkPrefix, items, [&linkPrefix](const std::string& piece) {
        const std::string id = text::PieceBefore(piece, "&");
        // An id with a quote or a broken character is no line (an empty one collects nothing).
        return id.find('"') == std::string::npos && UsableItemLine(id) ? "http://" + linkPrefix + id : std::string();
    });
}

// The shop's search pages, read when its asynchronous listing fails to render. False when cancelled.
bool TmallSearchPages(RunHost& host, const std::string& shop, const std::string& shopPage,
                      const std::string& linkPrefix) {
    if (text::Contains(shopPage, PageSizeMark)) {
        const std::string base = shop + "/search.htm?search=y&pageNo=1";
        ListingWalk walk;
        walk.count = PagerCount(shopPage, PageSizeMark, "<");
        walk.pageAddress = [&base](int n) { return n == 1 ? base : NumberedPageAddress(base, n); };
        walk.readPage = [&linkPrefix](int, const std::string& page, ListingItems& items) {
            CollectTmallLinks(text::PieceBefore(text::PieceAfter(page, PageSizeMark), PreviousPageLink()), linkPrefix,
                              items);
        };
        return WalkListingPages(host, walk, shopPage);
    }
    const std::string redirect = text::Contains(shopPage, "window.location.href='")
                                     ? text::PieceBefore(text::PieceAfter(shopPage, "window.location.href='"), "'")
                                     : std::string();
    if (!web::IsMarketplaceAddress(redirect)) {
        // Neither a pager nor a script redirect to the marketplace: a page may not send the run elsewhere.
        host.SetStatus(texts::NetworkTimeoutCookies());
        return true;
    }
    host.State().SetBrowserTargetUrl(redirect);
    host.State().SetListingPageText(std::string());
    host.ClearBrowserState();
    host.ReopenLoginWindow();
    return true;
}

// The shop's asynchronous listing, whose later pages get a few tries each. False when cancelled.
bool TmallAsynchronousPages(RunHost& host, const std::string& base, const std::string& firstPage,
                            const std::string& linkPrefix) {
    ListingWalk walk;
    walk.count = text::Contains(firstPage, EscapedPageSizeMark) ? PagerCount(firstPage, EscapedPageSizeMark, "<") : 1;
    walk.pageAddress = [&base](int n) { return n == 1 ? base : NumberedPageAddress(base, n); };
    walk.fetch.tries = kTmallListingPageTries;
    walk.goodPage = [](std::string_view page) { return !page.empty(); };
    walk.readPage = [&linkPrefix](int, const std::string& page, ListingItems& items) {
        if (text::Contains(page, "ui-page-s-len") && text::Contains(page, PreviousPageLink())) {
            CollectTmallLinks(text::PieceBefore(text::PieceAfter(page, "ui-page-s-len"), PreviousPageLink()),
                              linkPrefix, items);
        }
    };
    return WalkListingPages(host, walk, firstPage);
}

}  // namespace

void TaobaoShopCrawler(RunHost& host) {
    const std::string captured = host.State().ListingPageText();
    if (!text::Contains(captured, "?mid=w")) {
        Fail(host, texts::NetworkTimeout());
        return;
    }
    const std::string base = host.ShopAddress() + "/i/asynSearch.htm?path=/search.htm&search=y&pageNo=1&mid=w" +
                             text::PieceBefore(text::PieceAfter(captured, "?mid=w"), "&");
    if (host.Cancelled()) {
        return;
    }
    std::string first = FetchPage(host, base);
    ListingWalk walk;
    walk.count = text::Contains(first, EscapedPagerMark) ? PagerCount(first, EscapedPagerMark, "</") : 1;
    walk.pageAddress = [&base](int n) { return n == 1 ? base : NumberedPageAddress(base, n, text::Case::Insensitive); };
    walk.readPage = [](int, const std::string& page, ListingItems& items) { ReadTaobaoShopPage(page, items); };
    if (WalkListingPages(host, walk, std::move(first))) {
        ArmAnalysisUnlessCancelled(host);
    }
}

void TaobaoSearchCrawler(RunHost& host) {
    std::string captured = host.State().ListingPageText();
    if (!text::Contains(captured, kPagerMark)) {
        Fail(host, texts::NetworkTimeout());
        return;
    }
    const std::string base = host.ShopAddress() + "/search.htm?orderType=hotsell_desc";
    std::string pageParam = "pageNo";  // a page without "pageNo" numbers the next one by "pageNum"
    ListingWalk walk;
    walk.count = PagerCount(captured, kPagerMark, "<");
    walk.pageAddress = [&](int n) { return n == 1 ? base : base + "&" + pageParam + "=" + std::to_string(n); };
    walk.readPage = [&pageParam](int n, const std::string& page, ListingItems& items) {
        if (!text::Contains(page, "pageNo")) {
            pageParam = "pageNum";
        }
        ReadTaobaoSearchPage(n, page, items);
    };
    walk.pauseAfterPageMs = 1000;
    if (WalkListingPages(host, walk, std::move(captured))) {
        ArmAnalysisUnlessCancelled(host);
    }
}

void TmallShopCrawler(RunHost& host) {
    std::string page = host.State().ListingPageText();
    const std::string shop = host.ShopAddress();
    if (!FindTmallShopKey(host, shop, page)) {
        return;
    }
    const std::string& shopPage = page;  // the page that holds the listing key
    const std::string base = shop + "/i/asynSearch.htm?mid=w-" +
                             text::PieceBefore(text::PieceAfter(shopPage, kTmallShopKeyMark), "-0") +
                             "-0&path=/search.htm&&search=y&pageNo=1";
    if (host.Cancelled()) {
        return;
    }
    const std::string first = FetchPage(host, base);
    const std::string linkPrefix = TmallItemLinkPrefix(shop);
    const bool done = text::Contains(first, "default render error")
                          ? TmallSearchPages(host, shop, shopPage, linkPrefix)
                          : TmallAsynchronousPages(host, base, first, linkPrefix);
    if (done) {
        ArmAnalysisUnlessCancelled(host);
    }
}

}  // namespace vantrel
