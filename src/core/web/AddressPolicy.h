// Where an address that a page or an answer names may send the program: the marketplace's own hosts and the
// configured service hosts, nothing else. Addresses the user types and those the program builds from its
// configuration are not judged here.
#pragma once

#include <string_view>

namespace vantrel::web {

// True when address is "http://" or "https://" (any case), then a host that is taobao.com, tmall.com, tmall.hk or
// one of their subdomains, or exactly one of the configured service hosts (any case, one trailing dot allowed),
// with no user name and no port other than 80 or 443, followed by the end or by "/", "?" or "#".
// Refused: IP literals, percent-encoded or non-ASCII hosts, backslashes and "@" before the path, empty labels.
bool IsMarketplaceAddress(std::string_view address);

}  // namespace vantrel::web
