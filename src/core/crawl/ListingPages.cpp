/*
 * Implements the shared listing walk: a pager's count is read and clamped, and page addresses are
 * made by rewriting pageNo=1. WalkListingPages fetches each later page with retries and hands it
 * to the crawler's reader through ListingItems. It stops on a cancel, on a full item list or after
 * barren pages in a row.
 */
#include "core/crawl/ListingPages.h"

#include <cstdint>

#include "core/crawl/RunTexts.h"
#include "core/text/Encoding.h"

namespace vantrel {

bool UsableItemLine(std::string_view line) {
    if (line.empty() || line.size() > kMaxItemLineBytes || line.find('\r') != std::string_view::npos ||
        line.find('\n') != std::string_view::npos) {
        return false;
    }
    std::size_t i = 0;
    while (i < line.size()) {
        // Each byte of 0x80 or above is stepped over as a lead byte with its trail. "12\xB0" has
        // size 3, and i runs 0, 1, 2, 4, so 4 != 3 and the line is refused.
        i += static_cast<unsigned char>(line[i]) >= 0x80 ? 2 : 1;
    }
    return i == line.size();
}

const std::string& PagingStoppedText() {
    return GbkText<"已到店铺最后一页（连续两页没有新商品），停止翻页">();
}

int ListingPageCount(std::string_view afterSlash) {
    // "12.9" gives 12, while "0" or a text without a number gives 1.
    const std::int64_t n = text::Trunc(text::Number(afterSlash));
    if (n < 1) {
        return 1;
    }
    if (n > kMaxListingPages) {
        return kMaxListingPages;
    }
    return static_cast<int>(n);
}

int PagerCount(std::string_view page, std::string_view mark, std::string_view end) {
    return ListingPageCount(text::PieceAfter(text::PieceBefore(text::PieceAfter(page, mark), end), "/"));
}

std::string NumberedPageAddress(std::string_view baseAddress, int n, text::Case c) {
    return text::ReplaceAll(baseAddress, "pageNo=1", "pageNo=" + std::to_string(n), c);
}

void ListingItems::Collect(std::string_view line) {
    if (!UsableItemLine(line)) {
        return;
    }
    ItemIdList& list = host_.State().Items;
    // A line the full list refused is not remembered either: memory stays bounded by the list's limit.
    if (!list.AppendLine(line) && !list.ContainsLine(line)) {
        return;
    }
    // A line counts as new the first time this crawl meets it, even when ItemIdList already held
    // it from an earlier crawl.
    if (met_.emplace(line).second) {
        ++newOnPage_;
    }
}

bool ListingItems::Full() const {
    return host_.State().Items.Overflowed();
}

bool ListingItems::EndPage(int n, int count) {
    // With no new line on pages 3 and 4, barren_ becomes 1 and then 2, so EndPage(4, 10) returns
    // true. On the last page n == count, so it returns false.
    barren_ = newOnPage_ == 0 ? barren_ + 1 : 0;
    newOnPage_ = 0;
    return n < count && barren_ >= kBarrenPagesBeforeStop;
}

bool WalkListingPages(RunHost& host, const ListingWalk& walk, std::string firstPage) {
    ListingItems items(host);
    std::string page = std::move(firstPage);
    const auto good = [&walk](std::string_view answer) { return !walk.goodPage || walk.goodPage(answer); };
    for (int n = 1; n <= walk.count; ++n) {
        const std::string address = walk.pageAddress(n);
        // Page 1 is never fetched. On GaveUp the last answer stays in page and is read as it came,
        // so only a cancel ends the walk here.
        if (n >= 2 &&
            FetchWithRetry(
                host, walk.fetch, [&] { return FetchPage(host, address); }, good, page) == RetryEnd::Cancelled) {
            return false;
        }
        host.Progress(Stage::Crawl, n, walk.count, address);
        walk.readPage(n, page, items);
        // Checked before EndPage, so a page that filled the list ends with the limit text rather
        // than PagingStoppedText.
        if (items.Full()) {
            host.SetStatus(texts::ItemLimitReached(MaxItemsPerRun()));
            return true;
        }
        const bool stop = items.EndPage(n, walk.count);
        // The pause comes before acting on stop, so the stopping page waits too, and a cancel
        // during it returns false.
        if (walk.pauseAfterPageMs > 0 && !host.Pause(walk.pauseAfterPageMs)) {
            return false;
        }
        if (stop) {
            host.SetStatus(PagingStoppedText());
            return true;
        }
    }
    return true;
}

}  // namespace vantrel
