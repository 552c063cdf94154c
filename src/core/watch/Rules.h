// Alerts from two runs of a shop: what CompareRuns finds between the shop's previous finished run and this one,
// kept when the shop's rules ask for it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/analysis/ResultTable.h"
#include "core/watch/WatchTypes.h"

namespace vantrel::watch {

// Alerts of one run (shopKey, run and time filled in), in CompareRuns' order. Title and link come from the later
// table (the earlier one for a removed item).
std::vector<Alert> EvaluateRules(const AlertRules& rules, const ResultTable& before, const ResultTable& after,
                                 const std::string& shopKey, std::optional<std::int64_t> run, std::int64_t time);

}  // namespace vantrel::watch
