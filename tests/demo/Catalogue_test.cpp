/*
 * Checks the demo Catalogue: one seed fixes every served byte, item ids are unique twelve-digit
 * strings that FindItem resolves, a large shop splits into full pages, the default catalogue holds
 * every missing-cell marker and history style, and expected rows and lines follow each shop kind.
 * Each test builds Catalogue objects from Options. It then compares their items with the text the
 * pages functions render, or with Expected and ExpectedLines.
 */
#include <gtest/gtest.h>

#include <set>

#include "Catalogue.h"
#include "Pages.h"
#include "demo/DemoTestSupport.h"

namespace vantrel::demo {
namespace {

using testing::G;

TEST(DemoCatalogue, SameSeedGivesTheSameBytesAndAnotherSeedOtherItems) {
    // a and b share a seed, so they must render identically; c differs only by seed, so its ids
    // and shop keys must differ.
    const Catalogue a({.seed = 42}), b({.seed = 42}), c({.seed = 43});
    const Shop& shop = a.ShopOf(ShopKind::TaobaoAsync);
    EXPECT_EQ(pages::AsyncAnswer(a, shop, 2), pages::AsyncAnswer(b, b.ShopOf(ShopKind::TaobaoAsync), 2));
    // Indexing b by a's positions relies on equal options giving the same number of items.
    for (std::size_t i = 0; i < a.Items().size(); ++i) {
        const Item& x = a.Items()[i];
        const Item& y = b.Items()[i];
        // Joining three pages per item lets one assertion cover the item page, price history and
        // history answer. ASSERT stops at the first differing item instead of reporting every
        // later one.
        ASSERT_EQ(pages::TaobaoItemPage(a, x) + pages::PriceHistoryPage(x.id, &x) + pages::ItemHistoryAnswer(a, &x),
                  pages::TaobaoItemPage(b, y) + pages::PriceHistoryPage(y.id, &y) + pages::ItemHistoryAnswer(b, &y));
    }
    EXPECT_NE(a.Items()[0].id, c.Items()[0].id);
    EXPECT_NE(a.ShopOf(ShopKind::TmallMain).key, c.ShopOf(ShopKind::TmallMain).key);
}

TEST(DemoCatalogue, IdsAreUniqueTwelveDigitsAndFoundAgain) {
    // The defaults and a 10000-item-per-shop catalogue, so uniqueness and lookup are checked at a
    // large size too.
    for (const Options& options : {Options{}, Options{.seed = 9, .itemsPerShop = 10000, .pageSize = 20}}) {
        const Catalogue cat(options);
        std::set<std::string> seen;
        for (const Item& item : cat.Items()) {
            ASSERT_EQ(item.id.size(), 12u);
            ASSERT_EQ(item.id.find_first_not_of("0123456789"), std::string::npos);
            // insert reports false in .second for a duplicate, which fails and prints the id.
            ASSERT_TRUE(seen.insert(item.id).second) << item.id;
            // Pointer equality: FindItem must return the very element held in Items(), not just an
            // equal item.
            ASSERT_EQ(cat.FindItem(item.id), &item);
        }
        // Foreign ids go into the same set, so they must not collide with catalogue ids, and
        // FindItem must not find them.
        for (const std::string& id : cat.ForeignIds()) {
            EXPECT_TRUE(seen.insert(id).second) << id;
            EXPECT_EQ(cat.FindItem(id), nullptr);
        }
        // Both a too-short id and a twelve-character id with letters give nullptr.
        EXPECT_EQ(cat.FindItem("123"), nullptr);
        EXPECT_EQ(cat.FindItem("5abcdefghijk"), nullptr);
    }
}

TEST(DemoCatalogue, LargeCatalogueHasFiveHundredPagesPerShopAndItsLastItemOnTheLastPage) {
    const Catalogue cat({.seed = 1, .itemsPerShop = 10000, .pageSize = 20});
    const Shop& shop = cat.ShopOf(ShopKind::TmallMain);
    ASSERT_EQ(shop.items.size(), 10000u);
    // 10000 items at 20 per page give 10000 / 20 = 500 pages.
    EXPECT_EQ(shop.PageCount(), 500);
    EXPECT_EQ(cat.ShopOf(ShopKind::TaobaoEmpty).items.size(), 0u);
    const std::string last = pages::AsyncAnswer(cat, shop, 500);
    // The searched text is GBK and has a backslash before the quote, matching the escaped markup
    // inside the async answer.
    EXPECT_NE(last.find(G("ui-page-s-len\\\">500/500<")), std::string::npos);
    std::vector<std::string> lastTwenty;
    // Page 500 holds ItemsOf positions (500 - 1) * 20 = 9980 through 9999.
    for (std::size_t i = 9980; i < 10000; ++i) {
        lastTwenty.push_back(cat.ItemsOf(shop)[i]->id);
    }
    // Only links between the pager and the previous-page link are read, and LinkedIds drops
    // repeats, so an item linked twice counts once.
    EXPECT_EQ(testing::LinkedIds(testing::Between(last, "ui-page-s-len", G("上一页</a>"))), lastTwenty);
}

// The default catalogue is the fixture of the other tests: every peculiarity must occur in it, on both markets.
TEST(DemoCatalogue, DefaultCatalogueHoldsEveryMissingMarkerAndHistoryStyle) {
    const Catalogue cat;
    for (bool tmall : {false, true}) {
        unsigned flags = 0;
        std::set<HistoryStyle> styles;
        bool allMissing = false;
        for (const Item& item : cat.Items()) {
            if (IsTmall(cat.Shops()[static_cast<std::size_t>(item.shop)].kind) != tmall) {
                continue;
            }
            // 0xFF marks an item with every cell missing; other items add their flag bits to the
            // market's union.
            if (item.missing != 0xFFu) {
                flags |= item.missing;
            } else {
                allMissing = true;
            }
            styles.insert(item.historyStyle);
        }
        SCOPED_TRACE(tmall ? "tmall" : "taobao");
        // The union must reach all eight bits; kNoServerTime is OR-ed in for Tmall, so Tmall items
        // need not carry it.
        EXPECT_EQ(flags | (tmall ? unsigned{kNoServerTime} : 0u), 0xFFu);
        // Only the Taobao side must contain a fully missing item.
        EXPECT_TRUE(allMissing || tmall);
        EXPECT_EQ(styles.size(), 5u);
    }
    // Across both markets, at least one lowest price is the quoted placeholder and at least one
    // list price is a " - " range.
    EXPECT_TRUE(
        std::any_of(cat.Items().begin(), cat.Items().end(), [](const Item& i) { return i.lowestPrice == "'无'"; }));
    EXPECT_TRUE(std::any_of(cat.Items().begin(), cat.Items().end(),
                            [](const Item& i) { return i.listPrice.find(" - ") != std::string::npos; }));
}

// Listing times: the shown period is the seven days around the page's server time, seen from the listing time.
TEST(DemoCatalogue, ExpectedTimeCellsFollowTheListingCycle) {
    const Catalogue cat;
    int checked = 0;
    for (const Item& item : cat.Items()) {
        const ExpectedRow row = cat.Expected(item);
        const bool tmall = IsTmall(cat.Shops()[static_cast<std::size_t>(item.shop)].kind);
        // Items whose cell 13 is unknown or empty have no period to check.
        if (!row.known[13] || row.cells[13].empty()) {
            continue;
        }
        // Tmall: cell 12 is a dash, and cells 13 and 14 run exactly one week (604800 seconds) from
        // the listing time.
        if (tmall) {
            EXPECT_EQ(row.cells[12], "-");
            EXPECT_EQ(row.cells[13], TimeTextUtc(item.listedMs / 1000));
            EXPECT_EQ(row.cells[14], TimeTextUtc(item.listedMs / 1000 + 604800));
        } else {
            const std::string now = TimeTextUtc(item.nowMs / 1000);
            // The Taobao listing time is shifted by 28800 seconds (eight hours) before it is
            // formatted.
            const std::int64_t listed = item.listedMs / 1000 + 28800;
            EXPECT_EQ(row.cells[12], TimeTextUtc(listed));
            // The cells are compared as strings; the fixed-width zero-padded format makes string
            // order equal time order, so the page's time lies after the start and at or before the
            // end.
            EXPECT_LT(row.cells[13], now) << item.id;
            EXPECT_GE(row.cells[14], now) << item.id;
            // Both ends lie a whole number of weeks after the listing time.
            bool found = false;
            // Steps week by week from the listing time for at most 52 weeks, looking for an end e
            // whose previous week e - 604800 is the start.
            for (std::int64_t e = listed; e <= listed + 52 * 604800 && !found; e += 604800) {
                found = TimeTextUtc(e) == row.cells[14] && TimeTextUtc(e - 604800) == row.cells[13];
            }
            EXPECT_TRUE(found) << item.id;
        }
        ++checked;
    }
    // Keeps the test from passing vacuously when most items are skipped.
    EXPECT_GT(checked, 100);
    // Two known epoch values pin TimeTextUtc's format and padding.
    EXPECT_EQ(TimeTextUtc(1451606400), "2016-01-01 00:00:00");
    EXPECT_EQ(TimeTextUtc(1457161689), "2016-03-05 07:08:09");
}

TEST(DemoCatalogue, ExpectedLinesFollowTheShopKind) {
    const Catalogue cat;
    // Taobao shops list bare ids; Tmall shops list detail URLs, and the Global shop uses another
    // host.
    const struct {
        ShopKind kind;
        std::string prefix;
    } cases[] = {
        {ShopKind::TaobaoAsync, ""},
        {ShopKind::TaobaoSearchPageNum, ""},
        {ShopKind::TmallMain, "http://detail.tmall.com/item.htm?id="},
        {ShopKind::TmallGlobal, "http://detail.tmall.hk/hk/item.htm?id="},
        {ShopKind::TmallRedirect, "http://detail.tmall.com/item.htm?id="},
    };
    for (const auto& c : cases) {
        const Shop& shop = cat.ShopOf(c.kind);
        const auto lines = cat.ExpectedLines(shop);
        ASSERT_EQ(lines.size(), shop.items.size());
        ASSERT_FALSE(lines.empty());
        // The first expected line belongs to the first item in ItemsOf order.
        EXPECT_EQ(lines.front(), c.prefix + cat.ItemsOf(shop).front()->id);
        // Cell 9 is an https item link chosen only by market: even the Global shop, whose listing
        // host differs, gets the same Tmall link as the others.
        EXPECT_EQ(
            cat.Expected(*cat.ItemsOf(shop).front()).cells[9],
            (c.prefix.empty() ? "https://item.taobao.com/item.htm?id=" : "https://detail.tmall.com/item.htm?id=") +
                cat.ItemsOf(shop).front()->id);
    }
}

}  // namespace
}  // namespace vantrel::demo
