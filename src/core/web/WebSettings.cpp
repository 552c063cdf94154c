/*
 * Keeps the process-wide request settings in one Settings object that is never destroyed and is
 * guarded by its mutex. Each change copies the current RequestSettings, edits the copy and swaps
 * the shared pointer. A request that took its snapshot through CurrentRequestSettings therefore
 * reads one consistent set of limits, route and CA bundle, even if a later change replaces it.
 * OriginOf parses addresses with libcurl's URL API, both to check a market route here and to judge
 * redirects in WebRequest.
 */
#include "core/web/WebSettings.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "core/platform/DataFolder.h"
#include "core/platform/FileIO.h"

namespace vantrel::web {

namespace {

struct Settings {
    std::mutex lock;
    std::string marketUrl;
    // Never changed in place: writers replace it whole, and any reader still holding the old
    // pointer keeps that copy alive.
    std::shared_ptr<const detail::RequestSettings> current = std::make_shared<detail::RequestSettings>();
    std::function<void()> cacheClearHook;
};

Settings& TheSettings() {
    static auto* s = new Settings;  // never destroyed: requests may run while the process exits
    return *s;
}

// "host:port" of a market route: an http(s) address with a host and a port of its own; "" otherwise.
std::string RouteTargetOf(std::string_view url) {
    const std::optional<detail::Origin> origin = detail::OriginOf(url);
    if (!origin || !origin->portWritten || origin->port == "0") {
        return {};
    }
    return origin->host + ":" + origin->port;
}

// The system CA bundle followed by the extra file, for CURLOPT_CAINFO_BLOB ("" when the extra file is unreadable).
std::shared_ptr<const std::string> CaBundleWith(const std::string& extraFile) {
    if (extraFile.empty()) {
        return nullptr;
    }
    std::optional<std::string> extra = ReadWholeFile(extraFile);
    // An unreadable extra file gives an empty bundle, not null, so WebRequest still passes it as
    // CAINFO_BLOB instead of falling back to the system store.
    if (!extra) {
        return std::make_shared<const std::string>();
    }
    std::string bundle;
    CURL* h = curl_easy_init();
    if (h) {
        char* cainfo = nullptr;
        // Asks libcurl for its default CA file; without one, the bundle holds only the extra file.
        if (curl_easy_getinfo(h, CURLINFO_CAINFO, &cainfo) == CURLE_OK && cainfo) {
            bundle = ReadWholeFile(cainfo).value_or("");
        }
        curl_easy_cleanup(h);
    }
    // The newlines keep the last certificate of one file from running into the first of the next.
    bundle += "\n";
    bundle += *extra;
    bundle += "\n";
    return std::make_shared<const std::string>(std::move(bundle));
}

}  // namespace

bool SetMarketRoute(std::string_view url) {
    std::string target;
    if (!url.empty()) {
        target = RouteTargetOf(url);
        if (target.empty()) {
            return false;
        }
    }
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> l(s.lock);
    auto next = std::make_shared<detail::RequestSettings>(*s.current);
    next->routeTarget = target;
    // Kept exactly as given, so MarketRoute returns "" once routing is off.
    s.marketUrl = std::string(url);
    s.current = std::move(next);
    return true;
}

std::string MarketRoute() {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> l(s.lock);
    return s.marketUrl;
}

std::string MarketRouteTarget() {
    return detail::CurrentRequestSettings()->routeTarget;
}

void SetTransferLimits(const TransferLimits& limits) {
    // The files are read before the lock is taken, so their I/O never holds up a request that is
    // fetching its settings.
    auto caBundle = CaBundleWith(limits.extraCaFile);
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> l(s.lock);
    auto next = std::make_shared<detail::RequestSettings>(*s.current);
    next->limits = limits;
    next->caBundle = std::move(caBundle);
    s.current = std::move(next);
}

TransferLimits CurrentTransferLimits() {
    return detail::CurrentRequestSettings()->limits;
}

std::filesystem::path BrowserCacheFolder() {
    return DataFolder() / "browser" / "cache";
}

void SetBrowserCacheClearHook(std::function<void()> hook) {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> l(s.lock);
    s.cacheClearHook = std::move(hook);
}

namespace detail {

std::optional<Origin> OriginOf(std::string_view url) {
    std::optional<Origin> origin;
    const std::string text(url);
    if (text.find('\0') != std::string::npos) {
        return origin;
    }
    CURLU* u = curl_url();
    if (!u) {
        return origin;
    }
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        const std::string s(scheme);
        if ((s == "http" || s == "https") && host[0] != '\0') {
            char* written = nullptr;
            origin = Origin{s, host, port, curl_url_get(u, CURLUPART_PORT, &written, 0) == CURLUE_OK};
            curl_free(written);
        }
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return origin;
}

std::shared_ptr<const RequestSettings> CurrentRequestSettings() {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> l(s.lock);
    // The pointer is copied under the lock; it stays valid after any later change.
    return s.current;
}

std::function<void()> BrowserCacheClearHook() {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> l(s.lock);
    return s.cacheClearHook;
}

}  // namespace detail

}  // namespace vantrel::web
