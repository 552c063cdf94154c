// The shop listing crawlers: each reads the captured listing page, fetches further listing pages and
// appends item lines to the run's ItemIdList, then arms the analysis (or ends the run on failure).
//
// Every page is fetched with host.Fetch followed by web::PageText. host.Cancelled() is checked before
// every request; a cancelled crawl stops quietly (neither ArmAnalysis nor FinishRun).
#pragma once

#include "core/crawl/ListingPages.h"
#include "core/crawl/RunHost.h"

namespace vantrel {

void TaobaoShopCrawler(RunHost& host);    // asynchronous listing ("?mid=w")
void TaobaoSearchCrawler(RunHost& host);  // the shop's search pages ("page-info")
void TmallShopCrawler(RunHost& host);

// Attempts of the Tmall listing-key search (each clears the browser state and re-reads the search page)
// before the crawl gives up with NetworkTimeoutCookies.
inline constexpr int kTmallKeySearchAttempts = 5;

}  // namespace vantrel
