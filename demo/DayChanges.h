// What a shop run sees change in two shops of the demo marketplace from day 1 to day 2 (default seed and shop
// sizes): the ids added and removed and every cell that moves on the items listed on both days. Written out here
// rather than computed, so that a change of the daily rule or of the catalogue shows as a failing test. The same
// facts, with the rule, are in demo/README.md ("Days").
#pragma once

#include <span>
#include <string_view>

namespace vantrel::demo {

// Columns of a result row that the daily rule moves (the rest of a kept item's row stays as it was).
enum class DayCell : int {
    Title = 1,
    SalePrice = 3,
    LowestPrice = 4,
    Favourites = 5,
    Deals30d = 6,
    Receipts30d = 7,
    Reviews = 8,
};

struct CellChange {
    std::string_view id;
    DayCell cell;
    std::string_view before;  // the cell's text, UTF-8 (the cells themselves are GBK: Utf8ToGbk)
    std::string_view after;
};

struct DayChanges {
    std::string_view address;                   // the shop's normalised address
    std::span<const std::string_view> added;    // listed first on day 2, in this order
    std::span<const std::string_view> removed;  // in day-1 listing order
    std::span<const CellChange> changed;        // in day-1 listing order, then by column
};

inline constexpr std::string_view kAsynShopAdded[] = {"546111598841", "546111606760", "546111614679", "546111622598"};
inline constexpr std::string_view kAsynShopRemoved[] = {"546111329595", "546111432542", "546111535489"};
inline constexpr CellChange kAsynShopChanged[] = {
    {"546111234567", DayCell::Deals30d, "1", "6"},
    {"546111242486", DayCell::SalePrice, "324.79", "292.31"},
    {"546111258324", DayCell::Title, "加厚 纯棉四件套 包邮 F077", "誠品2 加厚 纯棉四件套 包邮 F077"},
    {"546111258324", DayCell::Favourites, "8528", "8540"},
    {"546111313757", DayCell::Deals30d, "89", "67"},
    {"546111313757", DayCell::Receipts30d, "74", "67"},
    {"546111321676", DayCell::SalePrice, "100.74", "105.77"},
    {"546111337514", DayCell::Reviews, "12995", "13009"},
    {"546111392947", DayCell::Deals30d, "2440", "2465"},
    {"546111400866", DayCell::SalePrice, "518.51", "466.65"},
    {"546111400866", DayCell::LowestPrice, "482.21", "466.65"},
    {"546111416704", DayCell::Favourites, "13260", "13332"},
    {"546111472137", DayCell::Deals30d, "1153", "865"},
    {"546111472137", DayCell::Receipts30d, "887", "865"},
    {"546111480056", DayCell::SalePrice, "197.62", "207.50"},
    {"546111495894", DayCell::Reviews, "22850", "22867"},
    {"546111551327", DayCell::Deals30d, "1476", "1490"},
    {"546111559246", DayCell::SalePrice, "188.93", "170.03"},
    {"546111559246", DayCell::LowestPrice, "187.04", "170.03"},
    {"546111575084", DayCell::Favourites, "5106", "5238"},
};
inline constexpr DayChanges kDay2AsynShop{"http://asyn-shop.taobao.com", kAsynShopAdded, kAsynShopRemoved,
                                          kAsynShopChanged};

inline constexpr std::string_view kMallShopAdded[] = {"546151559246", "546151567165", "546151575084", "546151583003"};
inline constexpr std::string_view kMallShopRemoved[] = {"546151329595", "546151432542", "546151535489"};
inline constexpr CellChange kMallShopChanged[] = {
    {"546151234567", DayCell::Deals30d, "326", "331"},
    {"546151242486", DayCell::SalePrice, "152.55", "137.29"},
    {"546151242486", DayCell::LowestPrice, "146.44", "137.29"},
    {"546151258324", DayCell::Title, "升级版 智能手环 黑色 i098", "誠品2 升级版 智能手环 黑色 i098"},
    {"546151258324", DayCell::Favourites, "9534", "9546"},
    {"546151313757", DayCell::Deals30d, "2783", "2088"},
    {"546151321676", DayCell::SalePrice, "468.05", "491.45"},
    {"546151337514", DayCell::Reviews, "4545", "4559"},
    {"546151392947", DayCell::Deals30d, "728", "753"},
    {"546151400866", DayCell::SalePrice, "13.67", "12.30"},
    {"546151400866", DayCell::LowestPrice, "13.67", "12.30"},
    {"546151416704", DayCell::Favourites, "16496", "16568"},
    {"546151472137", DayCell::Deals30d, "1872", "1404"},
    {"546151495894", DayCell::Reviews, "38923", "38940"},
    {"546151551327", DayCell::Deals30d, "699", "713"},
};
inline constexpr DayChanges kDay2MallShop{"http://mall-shop.tmall.com", kMallShopAdded, kMallShopRemoved,
                                          kMallShopChanged};
}  // namespace vantrel::demo
