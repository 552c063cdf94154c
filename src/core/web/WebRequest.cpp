// WebRequest on libcurl: one connection per call, cookies through the shared store, one easy handle per thread.
#include "core/web/WebRequest.h"

#include <curl/curl.h>

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/platform/DataFolder.h"
#include "core/platform/FileIO.h"
#include "core/web/AddressPolicy.h"
#include "core/web/CookieStore.h"
#include "core/web/WebSettings.h"

namespace vantrel::web {

namespace {

constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

struct Transfer {
    std::string body;
    std::int64_t maxBody = 0;
    bool overflow = false;
    bool setsCookies = false;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* userdata) {
    auto* t = static_cast<Transfer*>(userdata);
    const std::size_t n = size * count;
    if (static_cast<std::int64_t>(t->body.size() + n) > t->maxBody) {
        t->overflow = true;
        return 0;  // makes libcurl fail the transfer
    }
    t->body.append(data, n);
    return n;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* userdata) {
    auto* t = static_cast<Transfer*>(userdata);
    const std::size_t n = size * count;
    constexpr char kSetCookie[] = "set-cookie:";
    constexpr std::size_t kLen = sizeof(kSetCookie) - 1;
    if (n >= kLen && strncasecmp(data, kSetCookie, kLen) == 0) {
        t->setsCookies = true;
    }
    return n;
}

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// The easy handle of this thread's requests. Setting up a handle costs more CPU than a small loopback request
// itself: libcurl gives each handle its own internal multi handle (a wake-up socket pair, connection and name
// caches, an IPv6 probe) and transfer buffers. The handle is reset before every request, which brings each option
// back to its default, so nothing one request set carries into the next; connections are never kept
// (FORBID_REUSE, FRESH_CONNECT) and TLS sessions are not cached. What does survive is the cache of resolved
// host names, for TransferLimits::nameCacheSeconds, so a run does not start a resolver thread per request.
// Nothing that a transfer calls back makes a request, so the handle is never wanted twice at once. Between two
// requests its options may still point at what the last one owned; nothing reads them before the next reset.
thread_local Easy t_handle;

CURL* ThreadHandle() {
    if (t_handle) {
        // libcurl 7.88's reset forgets the list that CURLOPT_COOKIEFILE made without freeing it; dropping the list
        // first frees it (the cookies stay in the share, which the next request attaches again).
        curl_easy_setopt(t_handle.get(), CURLOPT_COOKIEFILE, nullptr);
        curl_easy_reset(t_handle.get());
    } else {
        t_handle.reset(curl_easy_init());
    }
    return t_handle.get();
}

thread_local std::uint64_t t_nameLookups = 0;

// Called when a host name is not in the thread's cache and is about to be resolved.
int OnResolverStart(void*, void*, void*) {
    ++t_nameLookups;
    return 0;
}

// The address as it goes on the wire: the fragment cut, spaces written as %20 (as WinINet does with the object
// name; libcurl refuses a raw space), everything else unchanged.
std::string WireAddress(std::string_view address) {
    address = address.substr(0, address.find('#'));
    std::string out;
    out.reserve(address.size());
    for (char ch : address) {
        if (ch == ' ') {
            out += "%20";
        } else {
            out += ch;
        }
    }
    return out;
}

// The sockets of the requests under way, so StopAllRequests can end them at once: a request waiting on a silent
// server would otherwise notice the stop only at its next progress call, up to a second later. A socket leaves the
// set before it is closed, so a shut-down never reaches a descriptor that has been reused.
struct OpenSockets {
    std::mutex mutex;
    std::set<curl_socket_t> sockets;
    std::atomic<bool> stopped{false};  // read without the lock by every progress call
};

OpenSockets& TheOpenSockets() {
    static auto* open = new OpenSockets;  // never destroyed: requests may end after main() has returned
    return *open;
}

curl_socket_t OnOpenSocket(void*, curlsocktype, curl_sockaddr* address) {
    OpenSockets& open = TheOpenSockets();
    std::lock_guard lock(open.mutex);
    if (open.stopped) {
        return CURL_SOCKET_BAD;
    }
    const curl_socket_t s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (s != CURL_SOCKET_BAD) {
        open.sockets.insert(s);
    }
    return s;
}

int OnCloseSocket(void*, curl_socket_t s) {
    OpenSockets& open = TheOpenSockets();
    std::lock_guard lock(open.mutex);
    open.sockets.erase(s);
    return ::close(s);
}

int OnProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return TheOpenSockets().stopped ? 1 : 0;
}

thread_local RequestOutcome t_lastOutcome;

// Where a connection for url goes: the route's target, or the address's own host and port.
std::string ConnectionTarget(const std::string& url, const std::string& routeTarget) {
    if (!routeTarget.empty()) {
        return routeTarget;
    }
    const std::optional<detail::Origin> origin = detail::OriginOf(url);
    return origin ? origin->host + ":" + origin->port : std::string();
}

// A redirect's target is an address the answer chose: it may lead to the marketplace, or back to where the
// request already was (a trusted or checked address), and nowhere else.
bool RedirectAllowed(const std::string& target, const std::optional<detail::Origin>& start) {
    if (IsMarketplaceAddress(target)) {
        return true;
    }
    const std::optional<detail::Origin> origin = detail::OriginOf(target);
    return start && origin && *origin == *start;
}

// The rest of the request's deadline in milliseconds (at least 1: 0 would mean none), or 0 when it has passed.
long RemainingMs(std::chrono::steady_clock::time_point started, long totalMs) {
    using namespace std::chrono;
    const long left = totalMs - static_cast<long>(duration_cast<milliseconds>(steady_clock::now() - started).count());
    return left > 0 ? left : 0;
}

}  // namespace

void StopAllRequests() {
    OpenSockets& open = TheOpenSockets();
    std::lock_guard lock(open.mutex);
    open.stopped = true;
    for (const curl_socket_t s : open.sockets) {
        ::shutdown(s, SHUT_RDWR);  // wakes the request's wait; libcurl closes the socket itself
    }
}

void ResumeRequests() {
    OpenSockets& open = TheOpenSockets();
    std::lock_guard lock(open.mutex);
    open.stopped = false;
}

RequestOutcome LastRequestOutcome() {
    return t_lastOutcome;
}

void ForgetLastRequestOutcome() {
    t_lastOutcome = RequestOutcome{};
}

std::string WebRequest(std::string_view address) {
    t_lastOutcome = RequestOutcome{};
    if (address.empty()) {
        return {};
    }
    const std::string url = WireAddress(address);
    if (url.empty() || url.find('\0') != std::string::npos) {
        return {};
    }
    auto* share = static_cast<CURLSH*>(detail::CookieShare());  // creates the client on first use
    if (!share) {
        return {};
    }
    const std::shared_ptr<const detail::RequestSettings> settings = detail::CurrentRequestSettings();
    const TransferLimits& limits = settings->limits;

    CURL* h = ThreadHandle();
    if (!h) {
        return {};
    }
    Transfer t;
    t.maxBody = limits.maxBodyBytes;

    Slist headers(curl_slist_append(nullptr, "Accept: */*"));
    Slist connectTo;
    curl_slist* tail = nullptr;
    auto addConnectTo = [&](const std::string& entry) {
        curl_slist* next = curl_slist_append(tail, entry.c_str());
        if (!next) {
            return;
        }
        if (!tail) {
            connectTo.reset(next);
        }
        tail = next;
    };
    for (const std::string& entry : limits.extraConnectTo) {
        addConnectTo(entry);
    }
    if (!settings->routeTarget.empty()) {
        addConnectTo("::" + settings->routeTarget);
    }

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);  // "/a/../b" goes out as written
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_SHARE, share);
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // switches the cookie engine on for this handle
    // Redirects are followed below, one hop at a time, so that each target is judged before any connection to it.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);  // every TLS connection makes a full handshake
    curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, limits.nameCacheSeconds);
    curl_easy_setopt(h, CURLOPT_RESOLVER_START_FUNCTION, OnResolverStart);
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // direct, whatever http_proxy and friends say
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytesPerSecond);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBodyBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, OnCloseSocket);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    if (connectTo) {
        curl_easy_setopt(h, CURLOPT_CONNECT_TO, connectTo.get());
    }
    curl_blob caBlob{};
    if (settings->caBundle) {
        caBlob.data = const_cast<char*>(settings->caBundle->data());
        caBlob.len = settings->caBundle->size();
        caBlob.flags = CURL_BLOB_NOCOPY;
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &caBlob);
    }

    const auto started = std::chrono::steady_clock::now();
    const std::optional<detail::Origin> start = detail::OriginOf(url);
    std::string current = url;
    CURLcode rc = CURLE_OK;
    bool refused = false;  // a redirect that may not be followed, one too many, or out of time
    for (long hops = 0;; ++hops) {
        rc = curl_easy_perform(h);  // the connection is closed when it returns (FORBID_REUSE)
        char* location = nullptr;
        if (rc != CURLE_OK || t.overflow || curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
            location == nullptr) {
            break;
        }
        std::string next(location);  // owned by the handle until the next transfer
        const long left = RemainingMs(started, limits.totalTimeoutMs);
        if (hops >= limits.maxRedirects || left == 0 || !RedirectAllowed(next, start) || TheOpenSockets().stopped) {
            refused = true;
            break;
        }
        current = std::move(next);
        t.body.clear();  // the body returned is that of the final answer
        curl_easy_setopt(h, CURLOPT_URL, current.c_str());
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, left);
    }

    if (t.setsCookies) {
        detail::NoteResponseCookies();
    }
    if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST) {
        t_lastOutcome = RequestOutcome{true, ConnectionTarget(current, settings->routeTarget)};
    }
    if (refused || t.overflow || rc == CURLE_FILESIZE_EXCEEDED) {
        return {};
    }
    return std::move(t.body);
}

std::string PageText(std::string body) {
    body.erase(std::min(body.find('\0'), body.size()));
    return body;
}

void ClearBrowserCache() {
    // Nothing of WebRequest is cached; the cache is the embedded browser's, in the web cache folder.
    if (std::function<void()> hook = detail::BrowserCacheClearHook()) {
        hook();
    }
    // A linked cache or browser folder is left alone: what it points at is not ours to delete.
    const std::filesystem::path folder = DataFolder();
    RemoveFilesNoFollow(folder, BrowserCacheFolder().lexically_relative(folder));
}

namespace detail {

std::uint64_t NameLookupsOfThisThread() {
    return t_nameLookups;
}

}  // namespace detail

Fetcher DefaultFetcher() {
    return [](const std::string& address) { return WebRequest(address); };
}

}  // namespace vantrel::web
