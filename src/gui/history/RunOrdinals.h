// Runs as a seller counts them: "第 N 次", N the run's place among its shop's runs (1 for the first), in the
// history window and in the insights trend alike. The database's run ids count every shop's runs together, so a
// shop's first two runs may well be ids 1 and 4.
#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <vector>

#include "core/history/HistoryStore.h"

namespace vantrel::gui {

// Each run's ordinal among runs (one shop's runs, in any order): by start time, then by id for runs begun in the
// same second.
std::map<std::int64_t, int> RunOrdinals(const std::vector<history::RunSummary>& runs);

// "第 3 次".
QString RunName(int ordinal);

}  // namespace vantrel::gui
