// Which cookies a request carries: the domain, path and secure rules of RFC 6265.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/web/Cookie.h"

namespace vantrel::web {

// host (lower case) gets the cookie: its own host, or a subdomain of a domain cookie's domain (never an IP
// address).
bool DomainMatches(const Cookie& c, std::string_view host);
// A request path falls under the cookie's path: equal, or below it at a "/".
bool PathMatches(std::string_view cookiePath, std::string_view path);

// Where a request goes, as far as its cookies are concerned.
struct CookieTarget {
    std::string scheme;  // "http" or "https"
    std::string host;    // lower case, not empty
    std::string path;    // starts with "/"
};

// The target of a request to url (a fragment is cut); nullopt for an address that carries no cookies (not http
// or https, or without a host).
std::optional<CookieTarget> CookieTargetOf(std::string_view url);

// Those of `cookies` that a request to target carries, the longer paths first.
std::vector<Cookie> CookiesFor(const CookieTarget& target, std::vector<Cookie> cookies);

}  // namespace vantrel::web
