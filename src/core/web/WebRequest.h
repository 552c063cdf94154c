// The one page-fetch operation: HTTP/1.0 GET of an absolute http(s) address, giving the body bytes.
// Never reports an error: any failure gives the bytes collected so far (usually none).
// Routing (--market) and the transfer limits: web/WebSettings.h. The shared cookie store: web/CookieStore.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vantrel::web {

// GET address (GBK bytes, sent unchanged; a fragment is cut). Callable from any thread. A redirect is followed
// only to a marketplace address (web/AddressPolicy.h) or to the same scheme, host and port as the address asked
// for; any other ends the request with the empty result, without a connection to its target.
std::string WebRequest(std::string_view address);

// How the last WebRequest of this thread ended, for a caller that must tell "nobody answered" apart from "the
// page is not what was wanted" (WebRequest itself still gives only bytes).
struct RequestOutcome {
    // No connection could be made: refused, unreachable, or a host name that does not resolve.
    bool cannotConnect = false;
    // Then the "host:port" it tried: the market route's target when routing is on, else the address's own.
    std::string where;
};
RequestOutcome LastRequestOutcome();
// Forgets it (a caller whose fetch may not go through WebRequest clears it before).
void ForgetLastRequestOutcome();

// The end of the program: every request under way ends at once (with the bytes it has, like any failed request)
// and every later one fails without going out, until ResumeRequests. Callable from any thread.
void StopAllRequests();
void ResumeRequests();

// The body up to (not including) its first zero byte, as GBK text. A body handed over (std::move) is cut where
// it stands instead of copied.
std::string PageText(std::string body);

// Clears the web cache shared with the embedded browser; always followed by ClearBrowserCookies (CookieStore.h).
void ClearBrowserCache();

// How crawlers and analysers fetch; tests substitute fixtures. Defaults to WebRequest.
using Fetcher = std::function<std::string(const std::string& address)>;
Fetcher DefaultFetcher();

namespace detail {
// How many times this thread's requests have had to resolve a host name because the thread's cache of resolved
// names did not hold it (TransferLimits::nameCacheSeconds); literal addresses count too. For tests and benchmarks.
std::uint64_t NameLookupsOfThisThread();
}  // namespace detail

}  // namespace vantrel::web
