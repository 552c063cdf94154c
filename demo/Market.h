// vantrel-demo-market in-process: the local HTTP server that plays the marketplace and the outside services.
// Every connection of the program is routed to it (libcurl CURLOPT_CONNECT_TO "::127.0.0.1:PORT", Chromium
// --host-resolver-rules); it answers by the Host header (any ":port" stripped) and the path. See demo/README.md.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "Catalogue.h"

namespace vantrel::demo {

struct ServerOptions {
    Options catalogue;               // seed, items per shop, page size, first day
    std::string host = "127.0.0.1";  // address to bind
    bool loginWall = false;          // shop search pages answer a login form until the visitor has the login cookie
    int securityCheckAfter = 0;      // 0: never; N: from the Nth sales or review request on, requests without the
                                     // pass cookie answer the security-check marker
    int latencyMs = 0;               // added before every answer
    bool verbose = false;            // one line per request on stderr
    // "HOST:PORT" (empty: off): a hostile marketplace whose Taobao item pages name a review counter at that place
    // ("//HOST:PORT/cgi-bin/reboot.cgi?confirm=1&itemId=ID") and whose price-history answers redirect there. A
    // well-behaved client never asks it; requests that arrive with that Host are counted (HostileRequestCount).
    std::string hostileTarget;
    // Floods, as a broken or hostile marketplace sends them (0: off).
    int floodIds = 0;         // every listing page also lists this many ids never listed before (unknown items),
                              // and its pager claims kFloodPageCount pages
    int floodTitleBytes = 0;  // item pages carry a title about this many bytes longer (GBK)
    int floodCookies = 0;     // every answer sets this many fresh persistent cookies
};

// Names of the cookies the demo sets (host-only flags are not used: the cookies carry Domain=.taobao.com etc.).
inline constexpr const char* kLoginCookie = "demo_login";    // value "1", set by /member/login.jhtml
inline constexpr const char* kPassCookie = "demo_sec_pass";  // value "1", set by the security-check form (/verify.do)

class DemoMarket {
public:
    explicit DemoMarket(ServerOptions options = {});
    ~DemoMarket();  // stops
    DemoMarket(const DemoMarket&) = delete;
    DemoMarket& operator=(const DemoMarket&) = delete;

    // Binds host:port (0 = a free port) and serves on a background thread; returns when it accepts connections.
    // false if it cannot bind.
    bool Start(int port = 0);
    int Port() const;  // the bound port (0 before Start)
    void Stop();       // idempotent

    const demo::Catalogue& Catalogue() const;
    const ServerOptions& Options() const;

    // "::127.0.0.1:PORT" for CURLOPT_CONNECT_TO (pass it in a curl_slist).
    std::string ConnectTo() const;
    // Value for Chromium's --host-resolver-rules covering every host the program uses, e.g.
    // "MAP *taobao.com 127.0.0.1:PORT,MAP *tmall.com 127.0.0.1:PORT,MAP *tmall.hk 127.0.0.1:PORT,MAP *.invalid ...".
    std::string HostResolverRules() const;

    // Request counters (for tests): every request, and the sales+review requests the security check counts.
    long RequestCount() const;
    long CounterRequestCount() const;
    long SecurityChecksServed() const;  // answers that carried the security-check marker
    long HostileRequestCount() const;   // requests whose Host header was ServerOptions::hostileTarget
    void ResetCounters();               // all three to 0 (the check then starts counting again)

    // Switch the login wall / security check while running (tests).
    void SetLoginWall(bool on);
    void SetSecurityCheckAfter(int n);

    // The catalogue's day (1..kLastDay); a switch holds for every request that starts after it. Catalogue() then
    // gives the new day; references to an earlier day's catalogue stay valid while the market lives.
    // GET /_demo/day?n=N on any host does the same (400 for a bad N); /_demo/day answers "day N".
    int Day() const;
    bool SetDay(int day);  // false when out of range

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::demo
