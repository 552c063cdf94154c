/*
 * Decides which stored cookies a request carries. CookieTargetOf uses libcurl's URL parser to get
 * a lower-case scheme and host and a path, and refuses anything but http or https with a host.
 * CookiesFor then keeps the cookies that pass the domain, path and secure tests against that
 * target.
 */
#include "core/web/CookieMatch.h"

#include <curl/curl.h>

#include <algorithm>
#include <utility>

namespace vantrel::web {
namespace {

bool IsIpAddress(std::string_view host) {
    if (host.find(':') != std::string_view::npos || (!host.empty() && host.front() == '[')) {
        return true;
    }
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// One part of a parsed address into out (lower case when asked); out stays empty when the address has none.
void ReadUrlPart(CURLU* u, CURLUPart which, bool lower, std::string& out) {
    char* part = nullptr;
    if (curl_url_get(u, which, &part, 0) == CURLUE_OK) {
        out = lower ? LowerAscii(part) : std::string(part);
        curl_free(part);
    }
}

CookieTarget SplitUrl(std::string_view url) {
    const std::string address(url.substr(0, url.find('#')));
    CookieTarget parts;
    CURLU* u = curl_url();
    if (!u) {
        return parts;
    }
    // A parse failure leaves every part empty, and CookieTargetOf refuses the empty host.
    if (curl_url_set(u, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK) {
        ReadUrlPart(u, CURLUPART_SCHEME, true, parts.scheme);
        ReadUrlPart(u, CURLUPART_HOST, true, parts.host);
        ReadUrlPart(u, CURLUPART_PATH, false, parts.path);
    }
    curl_url_cleanup(u);
    return parts;
}

}  // namespace

bool DomainMatches(const Cookie& c, std::string_view host) {
    if (host == c.domain) {
        return true;
    }
    // Domain "example.com" matches host "a.example.com" because the character before the suffix is
    // '.', but not "badexample.com".
    return !c.hostOnly && !IsIpAddress(host) && host.size() > c.domain.size() &&
           host.compare(host.size() - c.domain.size(), c.domain.size(), c.domain) == 0 &&
           host[host.size() - c.domain.size() - 1] == '.';
}

bool PathMatches(std::string_view cookiePath, std::string_view path) {
    if (path.compare(0, cookiePath.size(), cookiePath) != 0) {
        return false;
    }
    // Cookie path "/docs" matches "/docs/a" but not "/docsx".
    return path.size() == cookiePath.size() || cookiePath.back() == '/' || path[cookiePath.size()] == '/';
}

std::optional<CookieTarget> CookieTargetOf(std::string_view url) {
    CookieTarget t = SplitUrl(url);
    if ((t.scheme != "http" && t.scheme != "https") || t.host.empty()) {
        return std::nullopt;
    }
    // A missing or relative path becomes "/".
    if (t.path.empty() || t.path.front() != '/') {
        t.path.assign(1, '/');
    }
    return t;
}

std::vector<Cookie> CookiesFor(const CookieTarget& target, std::vector<Cookie> cookies) {
    std::vector<Cookie> out;
    for (Cookie& c : cookies) {
        if (DomainMatches(c, target.host) && PathMatches(c.path, target.path) &&
            (!c.secure || target.scheme == "https")) {
            out.push_back(std::move(c));
        }
    }
    // The sort is stable, so cookies with equal path lengths keep the input order.
    std::stable_sort(out.begin(), out.end(),
                     [](const Cookie& a, const Cookie& b) { return a.path.size() > b.path.size(); });
    return out;
}

}  // namespace vantrel::web
