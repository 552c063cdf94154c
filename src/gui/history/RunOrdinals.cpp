/*
 * Numbers one shop's runs 1, 2, 3… in start order by sorting pointers to the summaries, which
 * leaves the caller's vector as it was, and formats a number as a run's name.
 */
#include "gui/history/RunOrdinals.h"

#include <algorithm>
#include <tuple>

namespace vantrel::gui {

std::map<std::int64_t, int> RunOrdinals(const std::vector<history::RunSummary>& runs) {
    std::vector<const history::RunSummary*> order;
    order.reserve(runs.size());
    for (const history::RunSummary& run : runs) {
        order.push_back(&run);
    }
    std::sort(order.begin(), order.end(), [](const history::RunSummary* a, const history::RunSummary* b) {
        return std::tie(a->startedAt, a->id) < std::tie(b->startedAt, b->id);
    });
    std::map<std::int64_t, int> ordinals;
    for (const history::RunSummary* run : order) {
        // An id seen before is not replaced and does not grow the map. Example: id 4 started at 50
        // and id 1 at 100 give 4→1 and 1→2.
        ordinals.emplace(run->id, static_cast<int>(ordinals.size()) + 1);
    }
    return ordinals;
}

QString RunName(int ordinal) {
    return QStringLiteral("第 %1 次").arg(ordinal);
}

}  // namespace vantrel::gui
