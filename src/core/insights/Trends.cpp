/*
 * Builds one TrendPoint per run of a shop, ordered by start time and then id: item count, median
 * sale price, total 30-day deals, and how many item ids are new or gone compared with the run just
 * before. StoredTrends reuses a kept point (a line of text from Encode) only while the run's
 * rowsVersion and its predecessor's id and rowsVersion still match what was recorded. It asks load
 * for the tables of the other runs and their predecessors only, and appends fresh encodings to
 * keep. TrendsBuilder and Trends work out every point from tables in memory with the same ordering
 * and comparison.
 */
#include "core/insights/Trends.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "core/insights/CellValues.h"
#include "core/insights/Figures.h"

namespace vantrel::insights {

namespace {

// The run's item ids, sorted, each once.
std::vector<std::string> ItemIds(const ResultTable& table) {
    std::vector<std::string> ids;
    ids.reserve(static_cast<std::size_t>(table.RowCount()));
    for (int r = 0; r < table.RowCount(); ++r) {
        // Rows without an id are left out; the later unique makes an id found on two rows count
        // once.
        if (const std::string& id = table.Cell(r, kItemId); !id.empty()) {
            ids.push_back(id);
        }
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// The median sale price (as PriceFigures gives it) and the total of the 30-day deals (as SalesFigures gives it),
// without the rest of those figures: a trend reads them for every stored run.
std::optional<double> MedianSalePrice(const ResultTable& table) {
    std::vector<double> prices;
    prices.reserve(static_cast<std::size_t>(table.RowCount()));
    for (int r = 0; r < table.RowCount(); ++r) {
        if (const auto sale = PriceValue(table.Cell(r, kSalePrice))) {
            prices.push_back(*sale);
        }
    }
    return prices.empty() ? std::nullopt : Median(std::move(prices));
}

std::int64_t TotalDeals(const ResultTable& table) {
    constexpr std::int64_t kTop = std::numeric_limits<std::int64_t>::max();
    std::int64_t total = 0;
    for (int r = 0; r < table.RowCount(); ++r) {
        if (const auto deals = CountValue(table.Cell(r, kDeals30d))) {
            // Saturates at the int64 top like SaturatingAdd in Figures.cpp, so TotalDeals and
            // SalesFigures agree.
            total = *deals > kTop - total ? kTop : total + *deals;
        }
    }
    return total;
}

// How many of the sorted ids `from` are not in the sorted ids `in`.
int CountMissing(const std::vector<std::string>& from, const std::vector<std::string>& in) {
    std::size_t missing = 0;
    auto it = in.begin();
    for (const std::string& id : from) {
        // Both lists are sorted, so each search resumes at the previous hit; from {a, c, d}
        // against {a, b, d} only c is missing, giving 1.
        it = std::lower_bound(it, in.end(), id);
        missing += it == in.end() || *it != id ? 1 : 0;
    }
    return static_cast<int>(missing);
}

// The point of a kept run and the run before it when it was worked out. The data is one line of numbers:
// "1 items median|- deals before|- beforeVersion new removed".
struct Kept {
    TrendPoint point;
    std::optional<std::int64_t> before;
    std::int64_t beforeVersion = 0;
};

std::string Encode(const Kept& kept) {
    // The leading "1" marks this format; Decode rejects any other first field. Example: "1 120
    // 22.495 3400 41 7 3 5" is 120 items, median 22.495, 3400 deals, run 41 at version 7 before
    // it, 3 new, 5 removed.
    std::string out = "1 " + std::to_string(kept.point.items) + " ";
    if (kept.point.medianSalePrice) {
        char buffer[64];
        // to_chars without a precision writes the shortest text that reads back as the same
        // double, so Decode restores the median exactly.
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, *kept.point.medianSalePrice).ptr;
        out.append(buffer, end);
    } else {
        out += "-";
    }
    out += " " + std::to_string(kept.point.totalDeals) + " ";
    // "-" marks the first run, which has no run before it.
    out += kept.before ? std::to_string(*kept.before) : std::string("-");
    out += " " + std::to_string(kept.beforeVersion) + " " + std::to_string(kept.point.newItems.value_or(0)) + " " +
           std::to_string(kept.point.removedItems.value_or(0));
    return out;
}

// Reads the fields Encode wrote; nothing when the data is not that.
std::optional<Kept> Decode(std::string_view data) {
    std::vector<std::string_view> fields;
    // Looping while start <= size makes a trailing space or empty data yield an empty last field,
    // which fails to parse; empty data gives one field and is rejected.
    for (std::size_t start = 0; start <= data.size();) {
        const std::size_t end = std::min(data.find(' ', start), data.size());
        fields.push_back(data.substr(start, end - start));
        start = end + 1;
    }
    if (fields.size() != 8 || fields[0] != "1") {
        return std::nullopt;
    }
    // One generic lambda parses int, int64 and double fields; a field counts only when from_chars
    // consumes all of it.
    const auto integer = [](std::string_view field, auto& value) {
        const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
        return error == std::errc() && end == field.data() + field.size();
    };
    Kept kept;
    std::int64_t newItems = 0;
    std::int64_t removedItems = 0;
    bool ok = integer(fields[1], kept.point.items) && integer(fields[3], kept.point.totalDeals) &&
              integer(fields[5], kept.beforeVersion) && integer(fields[6], newItems) &&
              integer(fields[7], removedItems);
    if (fields[2] != "-") {
        double median = 0;
        ok = ok && integer(fields[2], median);
        kept.point.medianSalePrice = median;
    }
    if (fields[4] != "-") {
        std::int64_t before = 0;
        ok = ok && integer(fields[4], before);
        kept.before = before;
        // New and removed counts are restored only alongside a predecessor, matching the zeros
        // Encode writes when there is none.
        kept.point.newItems = static_cast<int>(newItems);
        kept.point.removedItems = static_cast<int>(removedItems);
    }
    constexpr std::int64_t kMaxCount = std::numeric_limits<int>::max();
    // Values beyond int range are rejected, so the later casts to int cannot overflow.
    if (!ok || kept.point.items < 0 || kept.point.totalDeals < 0 || newItems < 0 || newItems > kMaxCount ||
        removedItems < 0 || removedItems > kMaxCount) {
        return std::nullopt;
    }
    return kept;
}

}  // namespace

std::vector<TrendPoint> StoredTrends(
    const std::vector<TrendRun>& runs, const std::vector<KeptPoint>& kept,
    const std::function<void(const std::vector<std::int64_t>&,
                             const std::function<void(std::int64_t, const ResultTable&)>&)>& load,
    std::vector<KeptPoint>& keep) {
    std::vector<TrendRun> order = runs;
    std::sort(order.begin(), order.end(), [](const TrendRun& a, const TrendRun& b) {
        return a.startedAt != b.startedAt ? a.startedAt < b.startedAt : a.id < b.id;
    });
    std::map<std::int64_t, const KeptPoint*> keptOf;
    for (const KeptPoint& k : kept) {
        // Pointers into kept stay valid for the whole call; a second entry with the same id
        // replaces the first.
        keptOf[k.id] = &k;
    }
    std::vector<std::optional<TrendPoint>> points(order.size());
    std::set<std::int64_t> needed;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const TrendRun* before = i > 0 ? &order[i - 1] : nullptr;
        const auto found = keptOf.find(order[i].id);
        if (found != keptOf.end() && found->second->rowsVersion == order[i].rowsVersion) {
            const auto k = Decode(found->second->data);
            // A kept point of the first run must record no predecessor; an inserted, removed or
            // rewritten run before it forces recomputation.
            if (k && (before ? k->before == before->id && k->beforeVersion == before->rowsVersion : !k->before)) {
                points[i] = k->point;
                points[i]->runId = order[i].id;
                points[i]->startedAt = order[i].startedAt;
                continue;
            }
        }
        needed.insert(order[i].id);
        if (before) {
            // The predecessor's table is needed for the item comparison, even when its own point
            // was kept.
            needed.insert(before->id);
        }
    }
    struct Loaded {
        TrendPoint point;
        std::vector<std::string> ids;
    };
    std::map<std::int64_t, Loaded> loaded;
    if (!needed.empty()) {
        // load gets each id once, in ascending order; an id it never reports back stays absent
        // from loaded.
        load(std::vector<std::int64_t>(needed.begin(), needed.end()), [&](std::int64_t id, const ResultTable& table) {
            Loaded& run = loaded[id];
            run.point.runId = id;
            run.point.items = table.RowCount();
            run.point.medianSalePrice = MedianSalePrice(table);
            run.point.totalDeals = TotalDeals(table);
            run.ids = ItemIds(table);
        });
    }
    std::vector<TrendPoint> out;
    out.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (!points[i]) {
            const auto own = loaded.find(order[i].id);
            if (own == loaded.end()) {
                continue;  // gone meanwhile (pruned by another program)
            }
            Kept k;
            bool sound = true;  // false when the run before was gone when the tables were read
            k.point = own->second.point;
            k.point.startedAt = order[i].startedAt;
            if (i > 0) {
                const auto before = loaded.find(order[i - 1].id);
                const std::vector<std::string> none;
                // Without the predecessor's ids, every item counts as new and none as removed;
                // such a point is shown but not kept, so the next call works it out again.
                sound = before != loaded.end();
                const std::vector<std::string>& ids = sound ? before->second.ids : none;
                k.point.newItems = CountMissing(own->second.ids, ids);
                k.point.removedItems = CountMissing(ids, own->second.ids);
                k.before = order[i - 1].id;
                k.beforeVersion = order[i - 1].rowsVersion;
            }
            points[i] = k.point;
            if (sound) {
                // keep receives only points worked out in this call, not the ones reused.
                keep.push_back({order[i].id, order[i].rowsVersion, Encode(k)});
            }
        }
        out.push_back(*points[i]);
    }
    return out;
}

void TrendsBuilder::Add(std::int64_t id, std::int64_t startedAt, const ResultTable& table) {
    Run run;
    run.point.runId = id;
    run.point.startedAt = startedAt;
    // The table is read now and not held, so the caller may drop it after Add returns.
    run.point.items = table.RowCount();
    run.point.medianSalePrice = MedianSalePrice(table);
    run.point.totalDeals = TotalDeals(table);
    run.ids = ItemIds(table);
    runs_.push_back(std::move(run));
}

std::vector<TrendPoint> TrendsBuilder::Points() const {
    std::vector<const Run*> order;
    order.reserve(runs_.size());
    for (const Run& run : runs_) {
        order.push_back(&run);
    }
    // Sorts pointers only; runs_ keeps its order of adding.
    std::sort(order.begin(), order.end(), [](const Run* a, const Run* b) {
        return a->point.startedAt != b->point.startedAt ? a->point.startedAt < b->point.startedAt
                                                        : a->point.runId < b->point.runId;
    });
    std::vector<TrendPoint> points;
    points.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        TrendPoint point = order[i]->point;
        if (i > 0) {
            // The first point leaves newItems and removedItems empty, having no run to compare
            // with.
            point.newItems = CountMissing(order[i]->ids, order[i - 1]->ids);
            point.removedItems = CountMissing(order[i - 1]->ids, order[i]->ids);
        }
        points.push_back(point);
    }
    return points;
}

std::vector<TrendPoint> Trends(const std::vector<RunTable>& runs) {
    TrendsBuilder builder;
    for (const RunTable& run : runs) {
        builder.Add(run.id, run.startedAt, run.table);
    }
    return builder.Points();
}

}  // namespace vantrel::insights
