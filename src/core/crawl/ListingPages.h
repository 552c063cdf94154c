// Walking a shop's listing pages: the pages of a pager read one after the other into ItemIdList, with the
// progress line, the cancel checks and the early stop that every shop crawler shares.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/crawl/FetchRetry.h"
#include "core/crawl/RunHost.h"
#include "core/text/TextOps.h"

namespace vantrel {

// A pager's count is used unchanged, but never more than this many pages are read in one crawl.
inline constexpr int kMaxListingPages = 10000;
// Paging also stops once this many pages in a row brought no item that the crawl had not met on an earlier
// page: a pager may claim far more pages than the shop has, and past its real end the marketplace lists
// nothing or repeats a page. The status line then shows PagingStoppedText and the analysis follows as usual.
inline constexpr int kBarrenPagesBeforeStop = 2;
const std::string& PagingStoppedText();  // "已到店铺最后一页（连续两页没有新商品），停止翻页"

// Paging stops, too, once ItemIdList is full (ItemIdList::Overflowed): the status line then shows
// texts::ItemLimitReached and the analysis takes the lines listed so far.

// A line that can stand in ItemIdList: not empty, at most kMaxItemLineBytes long, without a line break (which
// would split it) and not ending inside a GBK character (a page cut after a lead byte: the character search
// would pair that byte with the CR of the line end and run the line into the next one).
bool UsableItemLine(std::string_view line);

// The page count read from the text after a pager's "/": its leading decimal number truncated toward
// zero; below 1 gives 1, above kMaxListingPages gives kMaxListingPages.
int ListingPageCount(std::string_view afterSlash);

// Page count of a pager: PieceAfter(page, mark), up to `end`, after "/".
int PagerCount(std::string_view page, std::string_view mark, std::string_view end);

// baseAddress with its "pageNo=1" made "pageNo=n".
std::string NumberedPageAddress(std::string_view baseAddress, int n, text::Case c = text::Case::Sensitive);

// The items of one crawl's pages: usable lines go to ItemIdList, and the lines this crawl has not met before
// count for the early stop (ItemIdList may hold lines of an earlier crawl).
class ListingItems {
public:
    explicit ListingItems(RunHost& host) : host_(host) {}

    void Collect(std::string_view line);
    // Ends page n of count: true when paging should stop before the next page.
    bool EndPage(int n, int count);
    // Whether the item list refused a line because it is full.
    bool Full() const;

private:
    RunHost& host_;
    std::unordered_set<std::string> met_;
    int newOnPage_ = 0;
    int barren_ = 0;  // pages in a row without a new line
};

struct ListingWalk {
    int count = 1;  // the pager's count
    // The address of page n, asked for when page n is due (so after page n - 1 was read).
    std::function<std::string(int n)> pageAddress;
    // How page n >= 2 is fetched (one try by default) and what counts as a good answer (any, when empty);
    // a page that never comes good is read as the last try gave it.
    RetryPolicy fetch;
    std::function<bool(std::string_view page)> goodPage;
    // Reads page n's items.
    std::function<void(int n, const std::string& page, ListingItems& items)> readPage;
    int pauseAfterPageMs = 0;  // after each page has been read; 0: none
};

// Reads pages 1..walk.count: page 1 is firstPage (the crawler has it already), page n >= 2 is fetched. Each page
// is reported by host.Progress before it is read. False when the run was cancelled on the way (the crawl then
// stops quietly); true when the pages are done or paging stopped early.
bool WalkListingPages(RunHost& host, const ListingWalk& walk, std::string firstPage);

}  // namespace vantrel
