/*
 * Holds the steps of a run that need no window: resetting its state, picking a crawler from the
 * shop kind and the captured listing page, and dispatching to the crawler or the item analyser on
 * the caller's thread.
 */
#include "core/run/RunController.h"

#include "core/analysis/ItemAnalysers.h"
#include "core/crawl/ShopAddress.h"
#include "core/crawl/ShopCrawlers.h"
#include "core/text/TextOps.h"

namespace vantrel {

void BeginRun(RunState& state) {
    state.Items.Clear();
    state.SetListingPageText(std::string());
    // Lines count from 1; ResumeShop moves this past the rows already done.
    state.FirstAnalysisLine = 1;
}

CrawlerKind ChooseCrawler(std::string_view shopAddress, std::string_view listingPageText) {
    switch (ShopKindOf(shopAddress)) {
        case ShopKind::Taobao:
            // For Taobao, a page containing "?mid=w" selects the shop crawler; any other page,
            // empty included, selects the search crawler. Tmall always gets its shop crawler.
            return text::Contains(listingPageText, "?mid=w") ? CrawlerKind::TaobaoShop : CrawlerKind::TaobaoSearch;
        case ShopKind::Tmall:
            return CrawlerKind::TmallShop;
        case ShopKind::None:
            break;
    }
    return CrawlerKind::None;
}

void RunCrawler(CrawlerKind kind, RunHost& host) {
    switch (kind) {
        case CrawlerKind::TaobaoShop:
            TaobaoShopCrawler(host);
            break;
        case CrawlerKind::TaobaoSearch:
            TaobaoSearchCrawler(host);
            break;
        case CrawlerKind::TmallShop:
            TmallShopCrawler(host);
            break;
        case CrawlerKind::None:
            break;
    }
}

void RunAnalyser(std::string_view shopAddress, RunHost& host) {
    // Any address whose kind is not Taobao, ShopKind::None included, gets the Tmall analyser.
    if (ShopKindOf(shopAddress) == ShopKind::Taobao) {
        TaobaoItemAnalyser(host);
    } else {
        TmallItemAnalyser(host);
    }
}

}  // namespace vantrel
