// The morning digest: one HTML page with every watched shop, its latest run and outcome, and its alerts since the
// last digest (title, link, before → after). Safe whatever bytes a shop put in its pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/watch/WatchTypes.h"

namespace vantrel::watch {

struct DigestShop {
    WatchedShop shop;
    std::string title;  // the shop's report title (GBK), may be empty
    std::vector<Alert> alerts;
};

// The page, in the reports' encoding (GBK bytes, declared as such; utf8: UTF-8, as the other reports offer).
std::string DigestHtml(const std::vector<DigestShop>& shops, std::int64_t since, std::int64_t now, bool utf8);

}  // namespace vantrel::watch
