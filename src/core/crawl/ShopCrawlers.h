// The shop listing crawlers: each reads the captured listing page, fetches further listing pages and
// appends item lines to the run's ItemIdList, then arms the analysis (or ends the run on failure).
//
// Every page is fetched with host.Fetch followed by web::PageText. host.Cancelled() is checked before
// every request; a cancelled crawl stops quietly (neither ArmAnalysis nor FinishRun).
#pragma once

#include <string>
#include <string_view>

#include "core/crawl/RunHost.h"

namespace vantrel {

void TaobaoShopCrawler(RunHost& host);    // asynchronous listing ("?mid=w")
void TaobaoSearchCrawler(RunHost& host);  // the shop's search pages ("page-info")
void TmallShopCrawler(RunHost& host);

// A pager's count is used unchanged, but never more than this many pages are read in one crawl.
inline constexpr int kMaxListingPages = 10000;
// Paging also stops once this many pages in a row brought no item that the crawl had not met on an earlier
// page: a pager may claim far more pages than the shop has, and past its real end the marketplace lists
// nothing or repeats a page. The status line then shows PagingStoppedText and the analysis follows as usual.
inline constexpr int kBarrenPagesBeforeStop = 2;
const std::string& PagingStoppedText();  // "已到店铺最后一页（连续两页没有新商品），停止翻页"
// Attempts of the Tmall listing-key search (each clears the browser state and re-reads the search page)
// before the crawl gives up with NetworkTimeoutCookies.
inline constexpr int kTmallKeySearchAttempts = 5;

// A line that can stand in ItemIdList: not empty, without a line break (which would split it) and not ending
// inside a GBK character (a page cut after a lead byte: the character search would pair that byte with the CR
// of the line end and run the line into the next one).
bool UsableItemLine(std::string_view line);

// The page count read from the text after a pager's "/": its leading decimal number truncated toward
// zero; below 1 gives 1, above kMaxListingPages gives kMaxListingPages.
int ListingPageCount(std::string_view afterSlash);

}  // namespace vantrel
