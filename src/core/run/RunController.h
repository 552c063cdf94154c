// The steps of a shop run that need no window: its start, the choice of crawler and analyser, and running them.
// The desktop program and vantrel-cli share them.
#pragma once

#include <string_view>

#include "core/crawl/RunHost.h"

namespace vantrel {

enum class CrawlerKind { None, TaobaoShop, TaobaoSearch, TmallShop };

// Start of a new run (the hosts' StartRun): empties ItemIdList and ListingPageText and sets the analysis to start
// at the first line, so that a run never analyses the items of an earlier shop. Within one run the crawl stages append.
void BeginRun(RunState& state);

CrawlerKind ChooseCrawler(std::string_view shopAddress, std::string_view listingPageText);
// Runs the chosen crawler / the analyser for the shop kind on the calling thread (Taobao analyser when the
// address's ShopKindOf is Taobao, else the Tmall analyser). CrawlerKind::None does nothing.
void RunCrawler(CrawlerKind kind, RunHost& host);
void RunAnalyser(std::string_view shopAddress, RunHost& host);

}  // namespace vantrel
