/*
 * Serves a simulated marketplace over HTTP for tests. Every request goes through Impl::Handle,
 * which counts it, may delay it and takes one snapshot of the current day's catalogue. It then
 * builds a Call (lowered host without port, decoded path, raw query) and hands it to the first
 * entry of kRoutes whose host and path patterns fit. Shop and service routes render their answers
 * from that catalogue through the pages functions; the fault routes misbehave on purpose. Day
 * catalogues are built on demand by SetDay and kept in a map under dayMutex, while counters and
 * switches are atomics shared by the server's worker threads. Start must run before requests
 * arrive; Stop, also run by the destructor, sets stopping so sleeping handlers end early, then
 * stops the server and joins its thread.
 */
#include "Market.h"

#include <httplib.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "Embedded.h"
#include "Pages.h"
#include "core/platform/Config.h"

namespace vantrel::demo {
namespace {

namespace cfg = vantrel::config;

// The shop pages and scripts are declared GBK; only the JSON services answer in UTF-8.
const char* const kGbkHtml = "text/html; charset=gbk";
const char* const kScript = "application/javascript; charset=gbk";
const char* const kUtf8Json = "application/json; charset=utf-8";
constexpr std::string_view kItemHistoryPath = "/item-history/";  // followed by the item id

// Returns -1 for any character that is not a hex digit, which Decode takes as the sign to copy a
// "%" as it stands.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent-decoding without turning "+" into a blank: the program never sends a raw "+" for a blank.
std::string Decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A "%" is decoded only when two hex digits follow it inside the text: "a%41b" gives
        // "aAb", while "%zz" or a trailing "%4" are copied unchanged.
        if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The still encoded value of the first pair of a query with that key ("" for a key without "="), nothing when
// no pair has it. The query is taken as sent: the pages' own addresses contain "&&", garbage after a value,
// GBK bytes.
std::optional<std::string_view> RawParam(std::string_view query, std::string_view key) {
    // start may equal query.size(), so an empty last pair is still examined. For example, "a=1&&b"
    // with key "b" looks at "a=1", then "", then "b", and returns "" because "b" has no "=".
    std::size_t start = 0;
    while (start <= query.size()) {
        // The position is clamped to the size so that the last pair runs to the end of the query
        // instead of taking an npos length.
        const std::size_t amp = std::min(query.find('&', start), query.size());
        const std::string_view pair = query.substr(start, amp - start);
        const std::size_t eq = pair.find('=');
        // Without "=", eq is npos and substr(0, npos) is the whole pair, so a bare key such as
        // "tbpm" still matches.
        if (pair.substr(0, eq) == key) {
            return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        }
        start = amp + 1;
    }
    return std::nullopt;
}

// The decoded value of the first pair with that key ("" when absent).
std::string Param(std::string_view query, std::string_view key) {
    const std::optional<std::string_view> raw = RawParam(query, key);
    return raw ? Decode(*raw) : std::string();
}

bool HasParam(std::string_view query, std::string_view key) {
    return RawParam(query, key).has_value();
}

// atoi yields 0 for empty or non-numeric text, so a missing page or "0" or "-3" all read as page
// 1, while "12abc" reads as 12.
int PageNumber(const std::string& text) {
    const int n = std::atoi(text.c_str());
    return n < 1 ? 1 : n;
}

bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string Lowered(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// Scans every Cookie header, splitting each one on ";" and skipping leading blanks, for an exact
// "name=value" pair. With name "x" and value "1", "a=2; x=1" matches but "x=10" does not.
bool HasCookie(const httplib::Request& req, std::string_view name, std::string_view value) {
    const std::string want = std::string(name) + "=" + std::string(value);
    for (std::size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
        const std::string header = req.get_header_value("Cookie", i);
        std::size_t start = 0;
        while (start < header.size()) {
            std::size_t end = std::min(header.find(';', start), header.size());
            std::size_t b = start;
            while (b < end && header[b] == ' ')
                ++b;
            if (std::string_view(header).substr(b, end - b) == want) {
                return true;
            }
            start = end + 1;
        }
    }
    return false;
}

// Cookies of the demo cover the whole marketplace domain, so one login or pass holds for every shop host.
std::string CookieFor(std::string_view host, std::string_view name) {
    // A host such as "shop.taobao.com" ends in ".taobao.com" and gets "; Domain=.taobao.com". The
    // bare "taobao.com" matches through domain.substr(1). A host outside all three domains gets a
    // host-only cookie.
    std::string cookie = std::string(name) + "=1; Path=/";
    for (std::string_view domain : {".taobao.com", ".tmall.com", ".tmall.hk"}) {
        if (EndsWith(host, domain) || host == domain.substr(1)) {
            cookie += "; Domain=" + std::string(domain);
        }
    }
    return cookie;
}

// Form values come in the query (GET) or in an urlencoded body (POST).
std::string FormValue(const httplib::Request& req, std::string_view query, std::string_view key) {
    std::string v = Param(query, key);
    // The body is read only when the query gives an empty value. Its "+" signs become blanks
    // first, because form encoding uses them for spaces and Decode leaves them alone.
    if (v.empty() && req.method == "POST") {
        std::string body = req.body;
        for (char& c : body) {
            if (c == '+')
                c = ' ';
        }
        v = Param(body, key);
    }
    return v;
}

// One request as the routes see it.
struct Call {
    const httplib::Request& req;
    httplib::Response& res;
    std::string hostWithPort;  // the Host header as sent
    std::string host;          // lower case, without ":port"
    std::string path;          // percent-decoded
    std::string_view query;    // as sent
    const Catalogue& cat;      // the day's catalogue, the same for the whole answer
    const Shop* shop;          // the shop of that host, or null

    std::string Param(std::string_view key) const { return demo::Param(query, key); }
    void Send(std::string body, const char* type, int status = 200) const {
        res.status = status;
        res.set_content(std::move(body), type);
    }
};

Call MakeCall(const Catalogue& cat, const httplib::Request& req, httplib::Response& res) {
    std::string hostWithPort = req.get_header_value("Host");
    std::string host = hostWithPort;
    // The port is cut at the last ":" only when the host has no "]", so a bracketed IPv6 host
    // keeps its colons. For example, "Shop.Taobao.com:8080" becomes "shop.taobao.com" after
    // lowering.
    if (const auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos) {
        host.erase(colon);
    }
    host = Lowered(std::move(host));
    const std::string_view target = req.target;
    const std::size_t qmark = target.find('?');
    const Shop* shop = cat.FindShop(host);
    // Only the path is decoded here. The query stays raw so that each parameter is decoded on its
    // own, and a "%26" inside a value is never taken for a separator.
    return Call{req,
                res,
                std::move(hostWithPort),
                std::move(host),
                Decode(target.substr(0, qmark)),
                qmark == std::string_view::npos ? std::string_view() : target.substr(qmark + 1),
                cat,
                shop};
}

}  // namespace

struct DemoMarket::Impl {
    explicit Impl(ServerOptions o)
        : options(std::move(o)),
          current(std::make_shared<const demo::Catalogue>(options.catalogue)),
          loginWall(options.loginWall),
          securityCheckAfter(options.securityCheckAfter) {
        // The first catalogue enters the day map, so switching back to its day later reuses it.
        days[current->Day()] = current;
    }

    ServerOptions options;
    // Every day's catalogue made so far stays alive until the market goes, so references handed out stay valid
    // and going back to a day costs nothing; a request holds the catalogue it started with.
    mutable std::mutex dayMutex;
    std::map<int, std::shared_ptr<const demo::Catalogue>> days;
    std::shared_ptr<const demo::Catalogue> current;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Read by Sleep in every handler thread and set by Stop before the server stops, so sleeping
    // answers end early.
    std::atomic<bool> stopping{false};
    // The login wall and the security-check threshold are read afresh on each request, so the
    // setters take effect on the next request.
    std::atomic<bool> loginWall;
    std::atomic<int> securityCheckAfter;
    // The request counters are bumped by handler threads without a lock and read by the public
    // getters.
    std::atomic<long> requests{0};
    std::atomic<long> counterRequests{0};
    std::atomic<long> checksServed{0};
    std::atomic<long> hostileRequests{0};
    std::atomic<long> floodCookiesSet{0};

    void Handle(const httplib::Request& req, httplib::Response& res);
    // Copies the shared pointer under the lock, so the caller keeps that day's catalogue alive
    // even if SetDay moves current meanwhile.
    std::shared_ptr<const demo::Catalogue> Current() const {
        const std::lock_guard lock(dayMutex);
        return current;
    }
    bool SetDay(int day);
    // Sleeps in small steps so that Stop() is not held up by a slow answer.
    bool Sleep(int ms) {
        // Sleeps in steps of at most 10 ms, so 25 ms becomes 10, 10 and 5. Returns false once
        // stopping is set, which the slow drip uses to end its body.
        for (int waited = 0; waited < ms && !stopping; waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, ms - waited)));
        }
        return !stopping;
    }
};

namespace {

using Market = DemoMarket::Impl;

void ServeNotFound(Market&, const Call& c) {
    c.Send(pages::NotFoundPage(), kGbkHtml, 404);
}

// The faults: answers that misbehave the way a real server or network does.

long long Number(const Call& c, std::string_view key, long long fallback) {
    // An empty value gives the fallback, while non-numeric text gives 0 through atoll.
    const std::string v = c.Param(key);
    return v.empty() ? fallback : std::atoll(v.c_str());
}

void ServeSlowDrip(Market& m, const Call& c) {
    // ms is at least 0 and chunks lies in 1..10000, so the announced length is the chunk size
    // times chunks.
    const int ms = static_cast<int>(std::max(0LL, Number(c, "ms", 200)));
    const int chunks = static_cast<int>(std::max(1LL, std::min(Number(c, "chunks", 5), 10000LL)));
    auto chunk = std::make_shared<std::string>("<p>slow drip ......................................</p>\r\n");
    // httplib calls the provider until the announced length has been written. Each call sleeps and
    // then writes one chunk, so the body takes about ms × chunks. The shared_ptr keeps the chunk
    // alive after this function returns.
    c.res.set_content_provider(chunk->size() * static_cast<std::size_t>(chunks), kGbkHtml,
                               [&m, ms, chunk](std::size_t, std::size_t, httplib::DataSink& sink) {
                                   if (!m.Sleep(ms)) {
                                       return false;
                                   }
                                   sink.write(chunk->data(), chunk->size());
                                   return true;
                               });
}

void ServeCutBody(Market&, const Call& c) {
    // after is clamped to 0..2^30. The body announces after + 1000 bytes but writes only after of
    // them.
    const auto after = static_cast<std::size_t>(std::max(0LL, std::min(Number(c, "after", 1000), 1LL << 30)));
    c.res.set_content_provider(after + 1000, kGbkHtml,
                               [after](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset >= after) {
                                       return false;  // the connection closes with the body unfinished
                                   }
                                   // Blocks are at most 64 KiB. For example, after = 100000 writes
                                   // 65536, then 34464, then stops.
                                   const std::string block(std::min<std::size_t>(after - offset, 65536), 'x');
                                   sink.write(block.data(), block.size());
                                   return true;
                               });
}

void ServeServerError(Market&, const Call& c) {
    c.Send(pages::ErrorPage500(), kGbkHtml, 500);
}

void ServeHugeBody(Market&, const Call& c) {
    // size is clamped to 0..2^32 and defaults to 4 MiB (4 << 20).
    const auto size = static_cast<std::size_t>(std::max(0LL, std::min(Number(c, "size", 4 << 20), 1LL << 32)));
    static const std::string pattern = "<p>huge body 0123456789 abcdefghijklmnopqrstuvwxyz</p>\r\n";
    // Each block continues the pattern at offset modulo its length, so the bytes are the same
    // however httplib splits the body into calls.
    c.res.set_content_provider(size, kGbkHtml, [size](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        std::string block;
        const std::size_t n = std::min<std::size_t>(size - offset, 65536);
        block.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            block += pattern[(offset + i) % pattern.size()];
        }
        sink.write(block.data(), block.size());
        return true;
    });
}

void ServeNulByte(Market&, const Call& c) {
    // The zero is appended as a char, because a string literal holding it would end there. The
    // body has text on both sides of the zero.
    std::string body = "<html><body><p>BEFORE-ZERO</p>";
    body += '\0';
    body += "<p>AFTER-ZERO</p></body></html>\r\n";
    c.Send(std::move(body), kGbkHtml);
}

void ServeRedirectLoop(Market&, const Call& c) {
    // Redirects to the very target that was asked, so a client that follows redirects never
    // reaches an end.
    c.res.set_redirect(std::string(c.req.target), 302);
}

void ServeRedirect(Market&, const Call& c) {
    const std::string to = c.Param("to");
    // Sets a cookie together with the redirect. The default target is the echo route, which lists
    // the headers the client sends after following.
    c.res.set_header("Set-Cookie", "demo_redirect=1; Path=/");
    c.res.set_redirect(to.empty() ? "/_fault/echo" : to, 302);
}

void ServeSetCookie(Market&, const Call& c) {
    // Name and value are decoded from the query and placed into the header as given.
    c.res.set_header("Set-Cookie", c.Param("name") + "=" + c.Param("value") + "; Path=/");
    c.Send("ok\n", "text/plain");
}

void ServeEcho(Market&, const Call& c) {
    // Echoes the request line and then each header as "name: value".
    std::string body = c.req.method + " " + c.req.target + " " + c.req.version + "\n";
    for (const auto& [name, value] : c.req.headers) {
        body += name + ": " + value + "\n";
    }
    c.Send(std::move(body), "text/plain");
}

// The login form sets the login cookie and goes back to where the visitor came from.
void ServeLogin(Market&, const Call& c) {
    // redirectURL comes from the query or the POST body. Without it, the visitor goes to the
    // shop's search address, or to "/" on a host that is not a shop.
    std::string back = FormValue(c.req, c.query, "redirectURL");
    if (back.empty()) {
        back = c.shop ? c.shop->searchAddress : "/";
    }
    c.res.set_header("Set-Cookie", CookieFor(c.host, kLoginCookie));
    c.res.set_redirect(back, 302);
}

// The shops.

// With the login wall up, a listing answers the login form until the visitor has the login cookie.
bool LoginWallStops(const Market& m, const Call& c) {
    // The wall lets a request through when it is down or when the request carries the login cookie
    // set to "1".
    if (!m.loginWall || HasCookie(c.req, kLoginCookie, "1")) {
        return false;
    }
    // The form's return address is the full address that was asked, with its port, so logging in
    // brings the visitor back to the same listing.
    c.Send(pages::LoginPage("http://" + c.hostWithPort + c.req.target), kGbkHtml);
    return true;
}

void ServeShopHome(Market&, const Call& c) {
    c.Send(pages::ShopHome(*c.shop), kGbkHtml);
}

void ServeSearchPage(Market& m, const Call& c) {
    if (LoginWallStops(m, c)) {
        return;
    }
    const Shop& shop = *c.shop;
    // TaobaoSearchPageNum shops read their page from "pageNum" and every other kind reads
    // "pageNo". A missing value gives page 1.
    const int page = PageNumber(c.Param(shop.kind == ShopKind::TaobaoSearchPageNum ? "pageNum" : "pageNo"));
    std::string key;
    // Only shops with an asynchronous listing pass a key to the search page; the remaining Taobao
    // search kinds leave key empty.
    switch (shop.kind) {
        case ShopKind::TaobaoAsync:
        case ShopKind::TmallMain:
        case ShopKind::TmallGlobal:
        case ShopKind::TmallRenderError:
            key = shop.key;
            break;
        case ShopKind::TmallRedirect:
            // A plain first visit gets the script page. A query holding "tbpm" or "pageNo" is
            // treated as the redirect's target and gets the listing keyed by redirectKey.
            if (!HasParam(c.query, "tbpm") && !HasParam(c.query, "pageNo")) {
                c.Send(pages::RedirectScriptPage(shop), kGbkHtml);
                return;
            }
            key = shop.redirectKey;
            break;
        default:
            break;
    }
    c.Send(pages::SearchPage(c.cat, shop, page, key, m.options.floodIds), kGbkHtml);
}

// The asynchronous listing answers only the module id ("w-KEY-0") of the shop's own search page.
std::string AsyncBody(const Catalogue& cat, const Shop& shop, const std::string& mid, int page, int floodIds) {
    // An empty key never matches. Key "123" fits only the mid "w-123-0".
    auto keyed = [&mid](const std::string& key) { return !key.empty() && mid == "w-" + key + "-0"; };
    if (shop.kind == ShopKind::TmallRenderError && keyed(shop.key)) {
        return pages::AsyncRenderError();
    }
    // For a redirecting shop, its first key answers the render error, the target key answers the
    // listing, and any other mid answers no items.
    if (shop.kind == ShopKind::TmallRedirect) {
        return keyed(shop.key)           ? pages::AsyncRenderError()
               : keyed(shop.redirectKey) ? pages::AsyncAnswer(cat, shop, page)
                                         : pages::AsyncNoItems();
    }
    if ((shop.kind == ShopKind::TaobaoAsync || shop.kind == ShopKind::TmallMain ||
         shop.kind == ShopKind::TmallGlobal) &&
        keyed(shop.key)) {
        return pages::AsyncAnswer(cat, shop, page, floodIds);
    }
    return pages::AsyncNoItems();
}

void ServeAsyncAnswer(Market& m, const Call& c) {
    if (!LoginWallStops(m, c)) {
        // The page number always comes from "pageNo", whatever the shop kind.
        c.Send(AsyncBody(c.cat, *c.shop, c.Param("mid"), PageNumber(c.Param("pageNo")), m.options.floodIds), kGbkHtml);
    }
}

// The item pages and their counters.

const Shop& ShopOf(const Catalogue& cat, const Item& item) {
    return cat.Shops()[static_cast<std::size_t>(item.shop)];
}

// The item as its page shows it: with a flooded title when asked for.
Item Shown(const Market& m, const Item& item) {
    Item shown = item;
    // Adds floodTitleBytes / 2 copies of the character: 7 gives 3 copies, and 0 or less adds
    // nothing.
    for (int i = 0; i < m.options.floodTitleBytes / 2; ++i) {
        shown.title += "长";  // two bytes in GBK
    }
    return shown;
}

void ServeTaobaoItem(Market& m, const Call& c) {
    const Item* item = c.cat.FindItem(c.Param("id"));
    // An unknown id and a Tmall item's id both get the not-found page on this host.
    if (item && !IsTmall(ShopOf(c.cat, *item).kind)) {
        std::string page = pages::TaobaoItemPage(c.cat, Shown(m, *item));
        // With hostileTarget set, only the first occurrence of the review counter address in the
        // page is rewritten to point at that host.
        if (const std::string& target = m.options.hostileTarget; !target.empty()) {
            const std::string counter = "//rate.taobao.com/detailCount.do?itemId=";
            if (const std::size_t at = page.find(counter); at != std::string::npos) {
                page.replace(at, counter.size(), "//" + target + "/cgi-bin/reboot.cgi?confirm=1&itemId=");
            }
        }
        c.Send(std::move(page), kGbkHtml);
    } else {
        c.Send(pages::ItemNotFound(), kGbkHtml, 404);
    }
}

// A Tmall item is found only on the detail host of its own market (Tmall or Tmall Global).
void ServeTmallItem(Market& m, const Call& c) {
    const Item* item = c.cat.FindItem(c.Param("id"));
    // global is true on the Global detail host. A TmallGlobal item asked on the Tmall detail host,
    // or a TmallMain item asked on the Global host, gets not-found.
    const bool global = c.host == cfg::MallGlobalDetailHost;
    const ShopKind kind = item ? ShopOf(c.cat, *item).kind : ShopKind{};
    if (item && IsTmall(kind) && (kind == ShopKind::TmallGlobal) == global) {
        c.Send(pages::TmallItemPage(c.cat, Shown(m, *item)), kGbkHtml);
    } else {
        c.Send(pages::ItemNotFound(), kGbkHtml, 404);
    }
}

void ServeFavourites(Market&, const Call& c) {
    c.Send(pages::FavouritesAnswer(c.cat, c.Param("keys"), c.Param("callback")), kScript);
}

// Counts a sales or review request; from the Nth on, one without the pass cookie gets the security-check
// marker instead of its answer (true).
bool SecurityCheckStops(Market& m, const Call& c, std::string_view itemId) {
    // The counter grows on every sales or review request, whether or not it is stopped, and is
    // shared by all hosts. With after = 3, the third and later requests without the pass cookie
    // are stopped; after ≤ 0 turns the check off.
    const long n = ++m.counterRequests;
    const int after = m.securityCheckAfter;
    if (after <= 0 || n < after || HasCookie(c.req, kPassCookie, "1")) {
        return false;
    }
    ++m.checksServed;
    c.Send(pages::SecurityCheckAnswer(itemId), kScript);
    return true;
}

void ServeSales(Market& m, const Call& c) {
    // FindItem gives null for an unknown id, and SalesAnswer receives that null as it is.
    const std::string id = c.Param("id");
    if (!SecurityCheckStops(m, c, id)) {
        c.Send(pages::SalesAnswer(c.cat.FindItem(id)), kScript);
    }
}

void ServeReviews(Market& m, const Call& c) {
    const std::string id = c.Param("itemId");
    if (!SecurityCheckStops(m, c, id)) {
        c.Send(pages::ReviewAnswer(id, c.cat.FindItem(id), c.Param("callback")), kScript);
    }
}

// The review-summary answer does not pass through the security check, and it is not counted.
void ServeReviewSummary(Market&, const Call& c) {
    const std::string id = c.Param("itemId");
    c.Send(pages::DsrAnswer(id, c.Param("spuId"), c.cat.FindItem(id), c.Param("callback")), kScript);
}

// The security check: its page, and the form that sets the pass cookie and goes back to the page.

void ServeSecurityPage(Market&, const Call& c) {
    // The page gets the raw query and whether the pass cookie is present.
    c.Send(pages::SecurityPage(c.query, HasCookie(c.req, kPassCookie, "1")), kGbkHtml);
}

void ServeSecurityForm(Market&, const Call& c) {
    c.res.set_header("Set-Cookie", CookieFor(c.host, kPassCookie));
    // Goes back to the security page with the decoded "q" form value as its query.
    c.res.set_redirect("http://" + c.hostWithPort + "/query.htm?" + FormValue(c.req, c.query, "q"), 302);
}

// The outside services.

void ServePriceHistory(Market& m, const Call& c) {
    const std::string id = c.Param("id");
    // With hostileTarget set, the price-history service answers a 302 to that host, keeping the
    // item id, instead of the page.
    if (!m.options.hostileTarget.empty()) {
        c.res.set_header("Location", "http://" + m.options.hostileTarget + "/price/?id=" + id);
        c.Send("moved", "text/plain", 302);
        return;
    }
    c.Send(pages::PriceHistoryPage(id, c.cat.FindItem(id)), kGbkHtml);
}

void ServeItemHistory(Market&, const Call& c) {
    // The id is everything after the prefix in the decoded path, and the route guarantees that the
    // prefix is present.
    const std::string id = c.path.substr(kItemHistoryPath.size());
    c.Send(pages::ItemHistoryAnswer(c.cat, c.cat.FindItem(id)), kUtf8Json);
}

void ServeShortLink(Market&, const Call& c) {
    c.Send(pages::ShortLinkAnswer(c.Param("uu")), kUtf8Json);
}

void ServeSpeech(Market&, const Call& c) {
    // Takes "text" or else "tex". When both are empty it sends the JSON error with status 200;
    // otherwise it sends the fixed MP3.
    std::string text = c.Param("text");
    if (text.empty()) {
        text = c.Param("tex");
    }
    if (text.empty()) {
        c.Send("{\"err_no\":501,\"err_msg\":\"text empty\",\"tts_logid\":0}", "application/json");
    } else {
        c.Send(std::string(DemoMp3()), "audio/mpeg");
    }
}

// The test controls: the catalogue's day, read or switched while the market runs.
void ServeDay(Market& m, const Call& c) {
    // Without "n" the route only reports the day. With it, the whole value must parse as an int
    // and SetDay must accept it; "3x", "", "0" or "366" give 400 and leave the day unchanged.
    if (HasParam(c.query, "n")) {
        const std::string text = c.Param("n");
        int day = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), day);
        if (text.empty() || error != std::errc() || end != text.data() + text.size() || !m.SetDay(day)) {
            c.Send("day must be 1.." + std::to_string(kLastDay) + "\n", "text/plain", 400);
            return;
        }
    }
    // Reads Current() afresh, so a successful switch reports the new day.
    c.Send("day " + std::to_string(m.Current()->Day()) + "\n", "text/plain");
}

void ServePicture(Market&, const Call& c) {
    c.Send(std::string(DemoJpeg()), "image/jpeg");
}

// How a route names the hosts or the paths it serves.
struct Pattern {
    enum Kind { Any, Exactly, StartsWith, EndsIn, ShopHost } kind;
    std::string_view text;

    bool Fits(std::string_view s) const {
        switch (kind) {
            case Any:
                return true;
            case Exactly:
                return s == text;
            case StartsWith:
                // substr clamps to the length of s, so a shorter s compares as a whole and matches
                // only if it equals the text.
                return s.substr(0, text.size()) == text;
            case EndsIn:
                return EndsWith(s, text);
            case ShopHost:  // a question for the catalogue, asked by Route::Takes
                break;
        }
        return false;
    }
};

constexpr Pattern kAny{Pattern::Any, {}};
constexpr Pattern kShop{Pattern::ShopHost, {}};  // a host of the catalogue's shops
constexpr Pattern Is(std::string_view s) {
    return {Pattern::Exactly, s};
}
constexpr Pattern Under(std::string_view s) {
    return {Pattern::StartsWith, s};
}
constexpr Pattern EndsIn(std::string_view s) {
    return {Pattern::EndsIn, s};
}

struct Route {
    Pattern host;
    Pattern path;
    void (*serve)(Market&, const Call&);

    bool Takes(const Call& c) const {
        // A ShopHost pattern asks whether MakeCall found a shop for this host; every other pattern
        // is matched against the lowered host.
        return (host.kind == Pattern::ShopHost ? c.shop != nullptr : host.Fits(c.host)) && path.Fits(c.path);
    }
};

// The first route that takes a request answers it; what none takes is not found.
constexpr Route kRoutes[] = {
    // Faults and the login form answer on every host, shops included.
    {kAny, Is("/_fault/slow"), ServeSlowDrip},
    {kAny, Is("/_fault/cut"), ServeCutBody},
    {kAny, Is("/_fault/500"), ServeServerError},
    {kAny, Is("/_fault/huge"), ServeHugeBody},
    {kAny, Is("/_fault/zero"), ServeNulByte},
    {kAny, Is("/_fault/loop"), ServeRedirectLoop},
    {kAny, Is("/_fault/redirect"), ServeRedirect},
    {kAny, Is("/_fault/setcookie"), ServeSetCookie},
    {kAny, Is("/_fault/echo"), ServeEcho},
    {kAny, Under("/_fault/"), ServeNotFound},  // "/_fault/404" and the unknown ones
    {kAny, Is("/member/login.jhtml"), ServeLogin},
    {kAny, Is("/_demo/day"), ServeDay},
    {kAny, Under("/_demo/"), ServeNotFound},
    // A shop's host serves nothing but the shop.
    {kShop, Is("/"), ServeShopHome},
    {kShop, Is("/index.htm"), ServeShopHome},
    {kShop, Is("/search.htm"), ServeSearchPage},
    {kShop, Is("/i/asynSearch.htm"), ServeAsyncAnswer},
    {kShop, kAny, ServeNotFound},
    {Is(cfg::ItemPageHost), Is("/item.htm"), ServeTaobaoItem},
    {Is(cfg::MallDetailHost), Is("/item.htm"), ServeTmallItem},
    {Is(cfg::MallGlobalDetailHost), Is("/hk/item.htm"), ServeTmallItem},
    {Is(cfg::MallGlobalDetailHost), Is("/item.htm"), ServeTmallItem},
    {Is(cfg::CounterHost), Is("/counter3"), ServeFavourites},
    {Is(cfg::DetailSkipHost), Is("/json/ifq.htm"), ServeSales},
    {EndsIn("taobao.com"), Is("/detailCount.do"), ServeReviews},
    {Is(cfg::MallRateHost), Is("/list_dsr_info.htm"), ServeReviewSummary},
    {Is(cfg::SecurityCheckHost), Is("/query.htm"), ServeSecurityPage},
    {Is(cfg::SecurityCheckHost), Is("/verify.do"), ServeSecurityForm},
    {Is(cfg::PriceHistoryHost), Is("/price/"), ServePriceHistory},
    {Is(cfg::PriceHistoryHost), Is("/price"), ServePriceHistory},
    {Is(cfg::ItemHistoryHost), Under(kItemHistoryPath), ServeItemHistory},
    {Is(cfg::ShortUrlServiceHost), Is("/tools/curl.php"), ServeShortLink},
    {Is(cfg::SpeechServiceHost), Is("/text2audio"), ServeSpeech},
    {EndsIn("alicdn.com"), EndsIn(".jpg"), ServePicture},
    {EndsIn("alicdn.com"), EndsIn(".png"), ServePicture},
    {EndsIn("alicdn.com"), EndsIn(".gif"), ServePicture},
};

}  // namespace

void DemoMarket::Impl::Handle(const httplib::Request& req, httplib::Response& res) {
    // Counted first, so fault and not-found requests are counted too.
    ++requests;
    // The delay comes before the catalogue snapshot, so a day switched during the delay is already
    // seen.
    if (options.latencyMs > 0) {
        Sleep(options.latencyMs);
    }
    // One snapshot per request: everything in this answer reads the same day, even if SetDay runs
    // meanwhile.
    const std::shared_ptr<const demo::Catalogue> catalogue = Current();
    const Call call = MakeCall(*catalogue, req, res);
    // Compares the Host header with its port, both lowered, so a request counts only when it names
    // the target with the same port.
    if (!options.hostileTarget.empty() && Lowered(call.hostWithPort) == Lowered(options.hostileTarget)) {
        ++hostileRequests;
    }
    // floodCookiesSet is never reset, so names keep growing across requests: with floodCookies =
    // 2, the first two requests set demo_flood_0 through demo_flood_3.
    for (int i = 0; i < options.floodCookies; ++i) {
        res.headers.emplace("Set-Cookie",
                            "demo_flood_" + std::to_string(floodCookiesSet++) + "=1; Max-Age=86400; Path=/");
    }
    // Routes are tried in array order. The fault and /_demo/ entries win on every host, and the
    // catch-all for shop hosts keeps those hosts away from the later routes.
    for (const Route& route : kRoutes) {
        if (route.Takes(call)) {
            route.serve(*this, call);
            return;
        }
    }
    ServeNotFound(*this, call);
}

DemoMarket::DemoMarket(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

DemoMarket::~DemoMarket() {
    Stop();
}

bool DemoMarket::Start(int port) {
    Impl& m = *impl_;
    // A second Start while the server thread exists does nothing and reports success, whatever
    // port it is given.
    if (m.thread.joinable()) {
        return true;
    }
    m.stopping = false;
    // A pool of 32 workers; each slow drip or latency delay holds one of them while it sleeps.
    m.server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    m.server.set_tcp_nodelay(true);
    m.server.set_keep_alive_timeout(2);
    m.server.set_payload_max_length(1 << 20);
    auto handler = [&m](const httplib::Request& req, httplib::Response& res) { m.Handle(req, res); };
    // Every GET and POST, whatever its path, goes to Handle, which does its own routing.
    m.server.Get(".*", handler);
    m.server.Post(".*", handler);
    // An HTTP/1.0 request gets its connection closed after the answer; say so instead of advertising keep-alive.
    m.server.set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.version == "HTTP/1.0" && Lowered(req.get_header_value("Connection")) != "keep-alive") {
            res.set_header("Connection", "close");
        }
    });
    if (m.options.verbose) {
        m.server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            std::fprintf(stderr, "%s %s%s -> %d (%zu bytes)\n", req.method.c_str(),
                         req.get_header_value("Host").c_str(), req.target.c_str(), res.status, res.body.size());
        });
    }
    // Port 0 binds any free port; Port() then tells which one was chosen.
    if (port == 0) {
        m.port = m.server.bind_to_any_port(m.options.host);
    } else {
        m.port = m.server.bind_to_port(m.options.host, port) ? port : -1;
    }
    // A non-positive port means binding failed. Port() then reads 0 and no thread is started.
    if (m.port <= 0) {
        m.port = 0;
        return false;
    }
    m.thread = std::thread([&m] { m.server.listen_after_bind(); });
    // Waits at most about one second (500 × 2 ms) for the listener thread to report that it is
    // running.
    for (int i = 0; i < 500 && !m.server.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return m.server.is_running();
}

int DemoMarket::Port() const {
    return impl_->port;
}

void DemoMarket::Stop() {
    Impl& m = *impl_;
    // stopping is set before the server stops, so handlers asleep in Sleep return promptly and the
    // join does not wait on them.
    m.stopping = true;
    // Without a running thread nothing else happens, so repeated Stop calls, including the
    // destructor's, are harmless.
    if (m.thread.joinable()) {
        m.server.stop();
        m.thread.join();
    }
}

bool DemoMarket::Impl::SetDay(int day) {
    // Out-of-range days are refused before the lock is taken, and current stays as it was.
    if (day < 1 || day > kLastDay) {
        return false;
    }
    std::unique_lock lock(dayMutex);
    // A day built before is reused at once, whether it is the first day or any later one.
    if (const auto known = days.find(day); known != days.end()) {
        current = known->second;
        return true;
    }
    lock.unlock();
    // Built outside the lock: requests go on being answered from the old day meanwhile.
    demo::Options o = options.catalogue;
    o.day = day;
    auto made = std::make_shared<const demo::Catalogue>(o);
    lock.lock();
    // If another SetDay built the same day meanwhile, emplace keeps the entry already in the map
    // and this one is dropped; either way current becomes the map's entry.
    current = days.emplace(day, std::move(made)).first->second;
    return true;
}

// The reference stays valid after a day switch, because the day map keeps every catalogue alive
// until the market goes.
const demo::Catalogue& DemoMarket::Catalogue() const {
    return *impl_->Current();
}

int DemoMarket::Day() const {
    return impl_->Current()->Day();
}

bool DemoMarket::SetDay(int day) {
    return impl_->SetDay(day);
}

const ServerOptions& DemoMarket::Options() const {
    return impl_->options;
}

std::string DemoMarket::ConnectTo() const {
    return "::" + impl_->options.host + ":" + std::to_string(impl_->port);
}

std::string DemoMarket::HostResolverRules() const {
    const std::string to = " " + impl_->options.host + ":" + std::to_string(impl_->port);
    std::string rules;
    for (const char* pattern : {"*taobao.com", "*tmall.com", "*tmall.hk", "*alicdn.com", "*baidu.com", "*.invalid"}) {
        rules += (rules.empty() ? "MAP " : ",MAP ") + std::string(pattern) + to;
    }
    return rules;
}

long DemoMarket::RequestCount() const {
    return impl_->requests;
}

long DemoMarket::CounterRequestCount() const {
    return impl_->counterRequests;
}

long DemoMarket::SecurityChecksServed() const {
    return impl_->checksServed;
}

long DemoMarket::HostileRequestCount() const {
    return impl_->hostileRequests;
}

// The hostile-request count and the flood cookie numbering are not reset here.
void DemoMarket::ResetCounters() {
    impl_->requests = 0;
    impl_->counterRequests = 0;
    impl_->checksServed = 0;
}

// Takes effect from the next request on, because each request reads the atomic afresh.
void DemoMarket::SetLoginWall(bool on) {
    impl_->loginWall = on;
}

void DemoMarket::SetSecurityCheckAfter(int n) {
    impl_->securityCheckAfter = n;
}

}  // namespace vantrel::demo
