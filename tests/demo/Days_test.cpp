// The demo marketplace's days: day 1 is the fixed catalogue every other test knows; each later day evolves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "Catalogue.h"
#include "DayChanges.h"
#include "Market.h"
#include "Pages.h"
#include "demo/DemoClient.h"
#include "demo/DemoTestSupport.h"

namespace vantrel::demo {
namespace {

// FNV-1a over every byte the catalogue serves: listings, item pages, counters, outside services, expected rows.
std::string Digest(const Catalogue& cat) {
    // The 64-bit FNV offset basis; each byte is XOR-ed in and then multiplied by the FNV prime.
    std::uint64_t h = 0xCBF29CE484222325ull;
    auto add = [&h](std::string_view bytes) {
        for (unsigned char b : bytes) {
            h = (h ^ b) * 0x100000001B3ull;
        }
        h = (h ^ 0xFF) * 0x100000001B3ull;  // a separator, so that moved boundaries change the digest
    };
    // The loop order of shops, lines, pages and items fixes the byte order, so reordering these
    // loops changes the digest even when the content is the same.
    for (const Shop& shop : cat.Shops()) {
        for (const std::string& line : cat.ExpectedLines(shop)) {
            add(line);
        }
        // Pages are numbered from 1; both the search page and the async answer of each page are
        // hashed.
        for (int page = 1; page <= shop.PageCount(); ++page) {
            add(pages::SearchPage(cat, shop, page, shop.key));
            add(pages::AsyncAnswer(cat, shop, page));
        }
        for (const Item* item : cat.ItemsOf(shop)) {
            add(IsTmall(shop.kind) ? pages::TmallItemPage(cat, *item) : pages::TaobaoItemPage(cat, *item));
            add(pages::PriceHistoryPage(item->id, item));
            add(pages::ItemHistoryAnswer(cat, item));
            // The favourites key is ICCP_1_ followed by the id, the same key a counter request
            // names.
            add(pages::FavouritesAnswer(cat, "ICCP_1_" + item->id, ""));
            add(pages::SalesAnswer(item));
            add(pages::ReviewAnswer(item->id, item, ""));
            add(pages::DsrAnswer(item->id, item->spuId, item, ""));
            // An unknown cell hashes as "?", so a cell becoming known or unknown changes the
            // digest.
            const ExpectedRow row = cat.Expected(*item);
            for (std::size_t c = 0; c < row.cells.size(); ++c) {
                add(row.known[c] ? row.cells[c] : "?");
            }
        }
    }
    // 16 hex digits plus the terminator; %016llx zero-pads, so the digest always has 16
    // characters.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// Every test, benchmark and document of the demo counts on the first day's bytes: they never change.
TEST(DemoDays, DayOneServesExactlyTheFixedCatalogue) {
    // One default and one non-default configuration; any change to a day-1 byte, or to the hashing
    // order, changes these strings.
    EXPECT_EQ(Digest(Catalogue()), "87b453844e4825ff");
    EXPECT_EQ(Digest(Catalogue({.seed = 7, .itemsPerShop = 300, .pageSize = 13})), "16af4a314815bca6");
}

// One cell of one item that differs between two days, with both values in UTF-8 so that failures
// print readably.
struct Change {
    std::string id;
    int cell;
    std::string before, after;  // UTF-8
    // Defaulted equality lets EXPECT_EQ compare whole vectors of changes.
    bool operator==(const Change&) const = default;
};

// The printer gtest uses for Change values, also used explicitly in the failure messages below.
std::ostream& operator<<(std::ostream& out, const Change& c) {
    return out << c.id << " cell " << c.cell << ": " << c.before << " -> " << c.after;
}

struct ShopDiff {
    std::vector<std::string> added, removed;  // listing order of the later and the earlier day
    std::vector<Change> changed;              // earlier listing order, then by cell
};

// What a run on each day would show: the ids of the two listings and every known cell of the items on both.
ShopDiff Compare(const Catalogue& before, const Catalogue& after, std::string_view host) {
    // Dereferenced without a check: the host must exist in both catalogues.
    const Shop& was = *before.FindShop(host);
    const Shop& is = *after.FindShop(host);
    ShopDiff diff;
    // An item counts as added only when its id is absent from the whole earlier catalogue, not
    // just from this shop.
    for (const Item* item : after.ItemsOf(is)) {
        if (before.FindItem(item->id) == nullptr) {
            diff.added.push_back(item->id);
        }
    }
    // Likewise, an item counts as removed only when its id is gone from the whole later catalogue.
    for (const Item* old : before.ItemsOf(was)) {
        const Item* now = after.FindItem(old->id);
        if (now == nullptr) {
            diff.removed.push_back(old->id);
            continue;
        }
        const ExpectedRow a = before.Expected(*old), b = after.Expected(*now);
        // Cells 1 to 14 are compared; cell 0 is skipped. A cell counts only when it is known on
        // both days, so a cell turning unknown is never reported as a change.
        for (int c = 1; c < 15; ++c) {
            const auto k = static_cast<std::size_t>(c);
            if (a.known[k] && b.known[k] && a.cells[k] != b.cells[k]) {
                // The cells hold GBK, so they are converted to compare with the UTF-8 values that
                // were written down.
                diff.changed.push_back({old->id, c, GbkToUtf8(a.cells[k]), GbkToUtf8(b.cells[k])});
            }
        }
    }
    return diff;
}

TEST(DemoDays, DayTwoDiffersFromDayOneExactlyAsWrittenDown) {
    // Day 2 uses the default options with only the day changed.
    const Catalogue one, two({.day = 2});
    EXPECT_EQ(two.Day(), 2);
    for (const DayChanges& want : {kDay2AsynShop, kDay2MallShop}) {
        SCOPED_TRACE(want.address);
        const std::string host(want.address.substr(std::string_view("http://").size()));
        ASSERT_NE(one.FindShop(host), nullptr);
        const ShopDiff got = Compare(one, two, host);
        // The written lists become vectors, so their order counts: added in the later listing
        // order, removed in the earlier one.
        EXPECT_EQ(got.added, std::vector<std::string>(want.added.begin(), want.added.end()));
        EXPECT_EQ(got.removed, std::vector<std::string>(want.removed.begin(), want.removed.end()));
        std::vector<Change> changed;
        for (const CellChange& c : want.changed) {
            changed.push_back(
                {std::string(c.id), static_cast<int>(c.cell), std::string(c.before), std::string(c.after)});
        }
        EXPECT_EQ(got.changed, changed);
        // The new items come first, then the remaining ones in their old order.
        std::vector<std::string> lines = got.added;
        for (const std::string& line : one.ExpectedLines(*one.FindShop(host))) {
            // Every expected line ends with the twelve-digit id whatever its prefix, so the last
            // 12 characters are the id.
            const std::string id = line.substr(line.size() - 12);
            if (std::find(got.removed.begin(), got.removed.end(), id) == got.removed.end()) {
                lines.push_back(id);
            }
        }
        std::vector<std::string> listed;
        for (const Item* item : two.ItemsOf(*two.FindShop(host))) {
            listed.push_back(item->id);
        }
        EXPECT_EQ(listed, lines);
    }
}

// Accepts only digits and dots, so placeholders, ranges and empty cells are never compared as
// numbers.
bool IsNumber(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789.") == std::string::npos;
}

double Value(const std::string& s) {
    return std::stod(s);
}

// Whatever the day and the shop size: ids stay unique and findable, the shop grows by one item a day, one title a
// shop changes (keeping an awkward GBK byte pair), and only the cells the rule moves ever move.
TEST(DemoDays, EveryDayStepKeepsTheCatalogueWholeAndMovesOnlyTheDailyCells) {
    // The cells allowed to move between consecutive days; a change in any other cell fails.
    const std::set<int> moving = {1, 3, 4, 5, 6, 7, 8};
    // 100 items: more than five items a day fall due for removal, of which five go.
    Catalogue previous({.seed = 11, .itemsPerShop = 100, .pageSize = 7});
    // Each day is compared with the day before it, so days 2 to 6 are checked one step at a time.
    for (int day = 2; day <= 6; ++day) {
        SCOPED_TRACE(day);
        // Same seed and sizes as previous, so the day alone causes any difference.
        const Catalogue next({.seed = 11, .itemsPerShop = 100, .pageSize = 7, .day = day});
        std::set<std::string> ids;
        for (const Item& item : next.Items()) {
            ASSERT_TRUE(ids.insert(item.id).second) << item.id;
            ASSERT_EQ(next.FindItem(item.id), &item);
        }
        for (const Shop& shop : next.Shops()) {
            SCOPED_TRACE(shop.host);
            const Shop& was = *previous.FindShop(shop.host);
            // A non-empty shop grows by exactly one item a day, and an empty shop stays empty.
            EXPECT_EQ(shop.items.size(), was.items.empty() ? 0u : was.items.size() + 1);
            const ShopDiff diff = Compare(previous, next, shop.host);
            // Growth of one means added = removed + 1: with five removed, six are added.
            EXPECT_EQ(diff.added.size(), diff.removed.size() + (was.items.empty() ? 0u : 1u));
            EXPECT_EQ(diff.removed.size(), was.items.empty() ? 0u : 5u);
            for (const std::string& id : diff.removed) {
                EXPECT_EQ(next.FindItem(id), nullptr);
            }
            int titles = 0;
            for (const Change& c : diff.changed) {
                EXPECT_TRUE(moving.contains(c.cell)) << c;
                if (c.cell == 1) {
                    ++titles;
                    // The new title, turned back into GBK, must contain the byte pair and must
                    // survive a GBK round trip unchanged.
                    EXPECT_NE(Utf8ToGbk(c.after).find("\xD5\x5C"), std::string::npos) << c;
                    EXPECT_EQ(GbkToUtf8(Utf8ToGbk(c.after)), c.after);
                }
            }
            EXPECT_EQ(titles, was.items.empty() ? 0 : 1);
            for (const Item* item : next.ItemsOf(shop)) {
                const ExpectedRow row = next.Expected(*item);
                // Wherever both are numbers: cell 4 ≤ cell 3 ≤ cell 2, and cell 7 ≤ cell 6.
                if (IsNumber(row.cells[3]) && IsNumber(row.cells[4])) {
                    EXPECT_LE(Value(row.cells[4]), Value(row.cells[3])) << item->id;
                }
                if (IsNumber(row.cells[3]) && IsNumber(row.cells[2])) {
                    EXPECT_LE(Value(row.cells[3]), Value(row.cells[2])) << item->id;
                }
                if (IsNumber(row.cells[6])) {
                    EXPECT_LE(Value(row.cells[7]), Value(row.cells[6])) << item->id;
                }
            }
        }
        // previous becomes a copy of the day just checked, for the next step's comparison.
        previous = next;
    }
}

TEST(DemoDays, DaysOutsideTheYearAreRefused) {
    // Day 0, day -1 and one day past kLastDay throw from the constructor, while kLastDay itself is
    // accepted (shown here with a one-item shop).
    for (int day : {0, -1, kLastDay + 1}) {
        EXPECT_THROW(Catalogue({.day = day}), std::invalid_argument) << day;
    }
    EXPECT_EQ(Catalogue({.itemsPerShop = 1, .day = kLastDay}).Day(), kLastDay);
}

// The answers of every endpoint a run reads, and the marker of the changed cell's value in it.
struct Probe {
    std::string address;
    std::string marker;  // UTF-8
};

// Maps a changed cell to the endpoint a run reads it from and to the text around its value there,
// so a served value can be checked without parsing the answer.
Probe ProbeFor(const Catalogue& cat, const Item& item, DayCell cell, std::string_view value) {
    const std::string v(value);
    const bool tmall = IsTmall(cat.Shops()[static_cast<std::size_t>(item.shop)].kind);
    switch (cell) {
        case DayCell::Title:
            // Title: the value followed by a hyphen inside the page title.
            return {cat.ItemPageAddress(item), "<title>" + v + "-"};
        case DayCell::SalePrice:
            return {"http://price-history.invalid/price/?id=" + item.id, "<b>" + v + "</b>"};
        case DayCell::LowestPrice:
            return {"http://price-history.invalid/price/?id=" + item.id, "<span>" + v + "</span>"};
        case DayCell::Favourites:
            return {"http://count.taobao.com/counter3?keys=ICCP_1_" + item.id + "&callback=json",
                    "\"ICCP_1_" + item.id + "\":" + v + "}"};
        case DayCell::Deals30d:
            return {"http://detailskip.taobao.com/json/ifq.htm?id=" + item.id, "quanity:\t" + v + ","};
        case DayCell::Receipts30d:
            return {"http://detailskip.taobao.com/json/ifq.htm?id=" + item.id, "confirmGoods:\t" + v + "}"};
        case DayCell::Reviews:
            // Reviews come from a different service on each market, and Tmall's request also
            // carries the spu id.
            return tmall ? Probe{"http://dsr-rate.tmall.com/list_dsr_info.htm?itemId=" + item.id +
                                     "&spuId=" + item.spuId + "&callback=jsonp160",
                                 "\"rateTotal\":" + v + ","}
                         : Probe{"http://rate.taobao.com/detailCount.do?itemId=" + item.id + "&callback=jsonp120",
                                 "\"" + item.id + "\":" + v + "}"};
    }
    // Reached only for a DayCell value outside the cases above.
    throw std::logic_error("unknown cell");
}

std::string FirstPageOf(testing::Client& client, const Shop& shop) {
    // The shop's first async listing page, with the shop key in the mid parameter.
    return client.Get(shop.address + "/i/asynSearch.htm?mid=w-" + shop.key + "-0&pageNo=1").body;
}

// A running market switches its day through the control route; the listing, the item pages, the counters and the
// price history all answer for the new day, and the old day comes back unchanged.
TEST(DemoDays, ControlRouteSwitchesTheRunningMarketsDay) {
    DemoMarket market;
    ASSERT_TRUE(market.Start());
    testing::Client client(market.Port());
    // dayOne is still used after the switch, so the test relies on the day-1 catalogue staying
    // alive through it.
    const Catalogue& dayOne = market.Catalogue();
    const std::string firstPageOnDayOne = FirstPageOf(client, dayOne.ShopOf(ShopKind::TaobaoAsync));
    // The control route answers on several shop hosts: asyn-shop here, item.taobao and short-link
    // below.
    EXPECT_EQ(client.Get("http://asyn-shop.taobao.com/_demo/day").body, "day 1\n");

    auto seenIn = [&client](const Probe& p) {
        const testing::Reply r = client.Get(p.address);
        // A probe counts only with status 200 and with the marker found in GBK form.
        return r.status == 200 && r.body.find(testing::G(p.marker)) != std::string::npos;
    };
    for (const DayChanges& change : {kDay2AsynShop, kDay2MallShop}) {
        for (const CellChange& c : change.changed) {
            const Item& item = *dayOne.FindItem(c.id);
            // Before the switch, every written-down before value is being served.
            EXPECT_TRUE(seenIn(ProbeFor(dayOne, item, c.cell, c.before))) << c.id << " " << c.before;
        }
    }

    const testing::Reply switched = client.Get("http://item.taobao.com/_demo/day?n=2");
    EXPECT_EQ(switched.status, 200);
    EXPECT_EQ(switched.body, "day 2\n");
    EXPECT_EQ(market.Day(), 2);
    const Catalogue& dayTwo = market.Catalogue();
    for (const DayChanges& change : {kDay2AsynShop, kDay2MallShop}) {
        SCOPED_TRACE(change.address);
        const Shop& shop = *dayTwo.FindShop(change.address.substr(std::string_view("http://").size()));
        const std::vector<std::string> firstIds =
            testing::LinkedIds(testing::Between(FirstPageOf(client, shop), "J_TItems", "J_TRecommend"));
        ASSERT_GE(firstIds.size(), change.added.size());
        // The day's added ids lead page 1, in their written order.
        EXPECT_TRUE(std::equal(change.added.begin(), change.added.end(), firstIds.begin()));
        for (std::string_view id : change.added) {
            EXPECT_EQ(client.Get(dayTwo.ItemPageAddress(*dayTwo.FindItem(id))).status, 200) << id;
        }
        for (std::string_view id : change.removed) {
            const Item& gone = *dayOne.FindItem(id);
            // A removed item's page answers 404, and its price history shows the no-data text.
            EXPECT_EQ(client.Get(dayOne.ItemPageAddress(gone)).status, 404) << id;
            EXPECT_NE(client.Get("http://price-history.invalid/price/?id=" + gone.id).body.find(testing::G("暂无")),
                      std::string::npos)
                << id;
        }
        for (const CellChange& c : change.changed) {
            const Item& item = *dayTwo.FindItem(c.id);
            EXPECT_TRUE(seenIn(ProbeFor(dayTwo, item, c.cell, c.after))) << c.id << " " << c.after;
        }
    }

    // Zero, past the year, non-numeric, empty, trailing junk and an overflowing number each give
    // 400 and leave the day unchanged.
    for (const std::string bad : {"0", "366", "x", "", "2x", "99999999999"}) {
        const testing::Reply r = client.Get("http://asyn-shop.taobao.com/_demo/day?n=" + bad);
        EXPECT_EQ(r.status, 400) << bad;
    }
    EXPECT_EQ(market.Day(), 2);

    // Switching back restores the very same day-1 catalogue object, and its first page is
    // byte-identical to before.
    EXPECT_EQ(client.Get("http://short-link.invalid/_demo/day?n=1").body, "day 1\n");
    EXPECT_EQ(&market.Catalogue(), &dayOne);
    EXPECT_EQ(FirstPageOf(client, dayOne.ShopOf(ShopKind::TaobaoAsync)), firstPageOnDayOne);
    // SetDay refuses a day past kLastDay by returning false.
    EXPECT_EQ(market.SetDay(kLastDay + 1), false);
}

}  // namespace
}  // namespace vantrel::demo
