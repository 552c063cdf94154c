#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/platform/DataFolder.h"
#include "core/platform/FileIO.h"
#include "core/web/CookieStore.h"
#include "core/web/WebRequest.h"
#include "core/web/WebSettings.h"
#include "core/web/WebTestSupport.h"

namespace vantrel::web {
namespace {

using webtest::HttpServer;
using webtest::RawServer;
using webtest::SendAll;
using webtest::TempDir;

constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

class WebRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetTransferLimits(TransferLimits{});
        SetMarketRoute("");
        ClearBrowserCookies();
    }
    void TearDown() override {
        SetTransferLimits(TransferLimits{});
        SetMarketRoute("");
    }
};

// Answers every request with the given raw response bytes.
RawServer::Handler Answer(std::string response) {
    return [response](int fd, const std::string&, const RawServer&) { SendAll(fd, response); };
}

std::string RequestLine(const std::string& head) {
    return head.substr(0, head.find("\r\n"));
}

TEST_F(WebRequestTest, EmptyAddressGivesEmptyBytesWithoutAnyConnection) {
    RawServer server(Answer("HTTP/1.0 200 OK\r\n\r\nhello"));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(WebRequest(""), "");
    EXPECT_EQ(WebRequest("#only-a-fragment"), "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(WebRequestTest, SendsAnHttp10GetWithOnlyHostUserAgentAndAcceptAndNoFragment) {
    RawServer server(Answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"));
    EXPECT_EQ(WebRequest(server.Url("/search.htm?q=1&p=2#part")), "hello");
    ASSERT_EQ(server.heads().size(), 1u);
    EXPECT_EQ(server.heads()[0],
              "GET /search.htm?q=1&p=2 HTTP/1.0\r\n"
              "Host: 127.0.0.1:" +
                  std::to_string(server.port()) +
                  "\r\n"
                  "User-Agent: " +
                  std::string(kUserAgent) +
                  "\r\n"
                  "Accept: */*\r\n\r\n");
}

TEST_F(WebRequestTest, GbkBytesAndPercentEscapesInTheQueryGoOnTheWireUnchanged) {
    RawServer server(Answer("HTTP/1.0 200 OK\r\n\r\nok"));
    // "你好" in GBK, a GBK-only character (0x81 0x40), an escape that must not be decoded, a dot segment.
    const std::string query = "/a/../search?q=\xC4\xE3\xBA\xC3&r=\x81\x40&s=%D6%D0&t=a+b";
    EXPECT_EQ(WebRequest(server.Url(query)), "ok");
    ASSERT_EQ(server.heads().size(), 1u);
    EXPECT_EQ(RequestLine(server.heads()[0]), "GET " + query + " HTTP/1.0");
}

TEST_F(WebRequestTest, ASpaceIsSentAsPercent20AsWinInetDoes) {
    RawServer server(Answer("HTTP/1.0 200 OK\r\n\r\nok"));
    EXPECT_EQ(WebRequest(server.Url("/s?q=a b")), "ok");
    ASSERT_EQ(server.heads().size(), 1u);
    EXPECT_EQ(RequestLine(server.heads()[0]), "GET /s?q=a%20b HTTP/1.0");
}

TEST_F(WebRequestTest, DefaultAndExplicitPortsAreUsed) {
    RawServer server([](int fd, const std::string& head, const RawServer&) {
        const std::size_t at = head.find("Host: ");
        SendAll(fd, "HTTP/1.0 200 OK\r\n\r\n" + head.substr(at + 6, head.find("\r\n", at) - at - 6));
    });
    const std::string port = std::to_string(server.port());
    TransferLimits limits;
    // Only connections to these exact host:port pairs reach the server: proves which port was asked for.
    limits.extraConnectTo = {"plain.example:80:127.0.0.1:" + port, "plain.example:8123:127.0.0.1:" + port};
    limits.connectTimeoutMs = 3000;
    SetTransferLimits(limits);
    EXPECT_EQ(WebRequest("http://plain.example/x"), "plain.example");
    EXPECT_EQ(WebRequest("http://plain.example:8123/x"), "plain.example:8123");
    EXPECT_EQ(WebRequest(server.Url("/x")), "127.0.0.1:" + port);
}

TEST_F(WebRequestTest, ErrorPagesComeBackWithTheirBody) {
    HttpServer server;
    server->Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("<html>404 page</html>", "text/html");
    });
    server->Get("/broken", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("<html>500 page</html>", "text/html");
    });
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(WebRequest(server.Url("/missing")), "<html>404 page</html>");
    EXPECT_EQ(PageText(WebRequest(server.Url("/broken"))), "<html>500 page</html>");
}

TEST_F(WebRequestTest, BodyKeepsZeroBytesAndPageTextStopsAtTheFirst) {
    HttpServer server;
    server->Get("/z", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string("abc\0def\0", 8), "application/octet-stream");
    });
    ASSERT_TRUE(server.Start());
    const std::string body = WebRequest(server.Url("/z"));
    EXPECT_EQ(body, std::string("abc\0def\0", 8));
    EXPECT_EQ(PageText(body), "abc");
    EXPECT_EQ(PageText(""), "");
    EXPECT_EQ(PageText(std::string("\0x", 2)), "");
    EXPECT_EQ(PageText("\xC4\xE3\xBA\xC3"), "\xC4\xE3\xBA\xC3");
}

TEST_F(WebRequestTest, RedirectIsFollowedAndACookieSetOnTheWayIsStored) {
    HttpServer server;
    server->Get("/start", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "hop=1; Path=/");
        res.set_content("redirecting", "text/plain");
        res.status = 302;
        res.set_header("Location", "/final");
    });
    server->Get("/final", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("final:" + req.get_header_value("Cookie"), "text/plain");
    });
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(WebRequest(server.Url("/start")), "final:hop=1");
    const std::vector<Cookie> cookies = ListCookies();
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_EQ(cookies[0].name, "hop");
    EXPECT_EQ(cookies[0].value, "1");
    EXPECT_EQ(cookies[0].domain, "127.0.0.1");
    EXPECT_TRUE(cookies[0].hostOnly);
}

TEST_F(WebRequestTest, RedirectToAnotherSchemeIsRefusedWithEmptyBytes) {
    HttpServer server;
    server->Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("moved", "text/plain");
        res.status = 302;
        res.set_header("Location", "file:///etc/passwd");
    });
    server->Get("/to-ftp", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("moved", "text/plain");
        res.status = 301;
        res.set_header("Location", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/");
    });
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(WebRequest(server.Url("/to-file")), "");
    EXPECT_EQ(WebRequest(server.Url("/to-ftp")), "");
    EXPECT_EQ(WebRequest("file:///etc/passwd"), "");
    EXPECT_EQ(WebRequest("ftp://127.0.0.1:" + std::to_string(server.port()) + "/"), "");
    EXPECT_EQ(WebRequest("not an address"), "");
}

// A redirect is an address the answer chose: it is followed to the marketplace or back to the same scheme, host
// and port, and any other target is never connected to (a listening socket there sees nothing).
TEST_F(WebRequestTest, RedirectsLeaveTheStartingPlaceOnlyForTheMarketplace) {
    RawServer elsewhere(Answer("HTTP/1.0 200 OK\r\n\r\nreached"));
    const std::string other = "127.0.0.1:" + std::to_string(elsewhere.port());
    HttpServer server;
    server->Get("/to", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", req.get_param_value("where"));
    });
    server->Get("/final", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("final@" + req.get_header_value("Host"), "text/plain");
    });
    ASSERT_TRUE(server.Start());
    const std::string here = "127.0.0.1:" + std::to_string(server.port());
    TransferLimits limits;
    limits.extraConnectTo = {"rate.taobao.com:80:" + here,
                             "localhost:" + std::to_string(elsewhere.port()) + ":" + other};
    SetTransferLimits(limits);
    struct RedirectCase {
        std::string location;
        std::string body;
    };
    for (const RedirectCase& c : std::vector<RedirectCase>{
             {"/final", "final@" + here},
             {"http://" + here + "/final", "final@" + here},
             {"http://rate.taobao.com/final", "final@rate.taobao.com"},
             {"http://rate.taobao.com:80/final", "final@rate.taobao.com"},
             {"http://" + other + "/cgi-bin/reboot.cgi?confirm=1", ""},
             {"//" + other + "/x", ""},
             {"http://localhost:" + std::to_string(elsewhere.port()) + "/x", ""},
             {"http://rate.taobao.com@" + other + "/x", ""},
         }) {
        std::string query;  // the location as a query value: its own "?", "=" and "&" escaped
        for (char ch : c.location) {
            query += ch == '?' ? "%3F" : ch == '=' ? "%3D" : ch == '&' ? "%26" : std::string(1, ch);
        }
        EXPECT_EQ(WebRequest(server.Url("/to?where=" + query)), c.body) << c.location;
    }
    EXPECT_EQ(elsewhere.connections(), 0);
}

TEST_F(WebRequestTest, TheLastRequestOfAThreadTellsWhetherItCouldConnect) {
    int port = 0;
    {
        // A port that was free a moment ago: nothing listens there.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
        port = ntohs(a.sin_port);
        ::close(fd);
    }
    const std::string closed = "127.0.0.1:" + std::to_string(port);
    HttpServer server;
    server->Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    ASSERT_TRUE(server.Start());

    EXPECT_EQ(WebRequest("http://" + closed + "/x"), "");
    EXPECT_TRUE(LastRequestOutcome().cannotConnect);
    EXPECT_EQ(LastRequestOutcome().where, closed);

    EXPECT_EQ(WebRequest(server.Url("/missing")), "");
    EXPECT_FALSE(LastRequestOutcome().cannotConnect);

    ASSERT_TRUE(SetMarketRoute("http://" + closed));
    EXPECT_EQ(WebRequest("http://shop.taobao.com/search.htm"), "");
    EXPECT_TRUE(LastRequestOutcome().cannotConnect);
    EXPECT_EQ(LastRequestOutcome().where, closed);  // where the connection went, not the address's host
    std::thread([] { EXPECT_FALSE(LastRequestOutcome().cannotConnect); }).join();  // each thread its own
    ForgetLastRequestOutcome();
    EXPECT_FALSE(LastRequestOutcome().cannotConnect);
}

TEST_F(WebRequestTest, EndlessRedirectLoopStops) {
    HttpServer server;
    std::atomic<int> hits{0};
    server->Get("/loop", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.status = 302;
        res.set_header("Location", "/loop");
    });
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(WebRequest(server.Url("/loop")), "");
    EXPECT_EQ(hits.load(), 11);  // the first request and 10 redirects
}

TEST_F(WebRequestTest, ABodyOverTheCapGivesEmptyBytes) {
    TransferLimits limits;
    limits.maxBodyBytes = 1 << 20;
    SetTransferLimits(limits);
    HttpServer server;
    server->Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(2 << 20, 'x'), "text/plain");
    });
    server->Get("/big-unknown-length", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
            const std::string chunk(64 << 10, 'y');
            for (int i = 0; i < 32; ++i) {
                if (!sink.write(chunk.data(), chunk.size())) {
                    return false;
                }
            }
            sink.done();
            return true;
        });
    });
    server->Get("/exact", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(1 << 20, 'z'), "text/plain");
    });
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(WebRequest(server.Url("/big")), "");
    EXPECT_EQ(WebRequest(server.Url("/big-unknown-length")), "");
    EXPECT_EQ(WebRequest(server.Url("/exact")).size(), std::size_t{1} << 20);
}

TEST_F(WebRequestTest, ASlowDripIsAbandonedWithTheBytesSoFar) {
    TransferLimits limits;
    limits.lowSpeedSeconds = 1;
    SetTransferLimits(limits);
    RawServer server([](int fd, const std::string&, const RawServer& s) {
        SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nab");
        while (s.Pause(3000)) {
            SendAll(fd, "c");
        }
    });
    const auto started = std::chrono::steady_clock::now();
    const std::string body = WebRequest(server.Url("/drip"));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(body.substr(0, 2), "ab");
    EXPECT_LE(body.size(), 4u);
    EXPECT_LT(took, std::chrono::seconds(8));
}

TEST_F(WebRequestTest, ASilentServerIsAbandoned) {
    TransferLimits limits;
    limits.lowSpeedSeconds = 1;
    SetTransferLimits(limits);
    RawServer server([](int, const std::string&, const RawServer& s) { s.Pause(10000); });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(WebRequest(server.Url("/silent")), "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
}

TEST_F(WebRequestTest, ADripFastEnoughForTheStallRuleEndsAtTheDeadlineWithTheBytesSoFar) {
    // The program's requests have a deadline of about a minute (0 would mean none).
    EXPECT_GT(TransferLimits{}.totalTimeoutMs, 0);
    EXPECT_LE(TransferLimits{}.totalTimeoutMs, 120000);
    // 3 bytes a second passes "below 1 byte/s for 30 s" for ever; only the total deadline ends it.
    TransferLimits limits;
    limits.totalTimeoutMs = 2000;
    SetTransferLimits(limits);
    RawServer server([](int fd, const std::string&, const RawServer& s) {
        SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\nabc");
        for (int second = 0; second < 20 && s.Pause(1000); ++second) {  // bounded: the test ends without the fix
            SendAll(fd, "xyz");
        }
    });
    const auto started = std::chrono::steady_clock::now();
    const std::string body = WebRequest(server.Url("/drip"));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::seconds(6));
    EXPECT_EQ(body.substr(0, 3), "abc");
    EXPECT_LE(body.size(), 12u);  // a few seconds of drip, not the whole 20 s
}

TEST_F(WebRequestTest, AConnectionResetMidBodyGivesTheBytesSoFar) {
    const std::string part(5000, 'p');
    RawServer server([&](int fd, const std::string&, const RawServer& s) {
        SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + part);
        s.Pause(300);  // let the client read what was sent before the reset
        webtest::ResetConnection(fd);
    });
    EXPECT_EQ(WebRequest(server.Url("/reset")), part);
}

TEST_F(WebRequestTest, AConnectionClosedEarlyGivesTheBytesSoFar) {
    RawServer server(Answer("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort"));
    EXPECT_EQ(WebRequest(server.Url("/short")), "short");
}

TEST_F(WebRequestTest, NoServerGivesEmptyBytes) {
    int port = 0;
    {
        RawServer gone(Answer(""));
        port = gone.port();
    }
    TransferLimits limits;
    limits.connectTimeoutMs = 2000;
    SetTransferLimits(limits);
    EXPECT_EQ(WebRequest("http://127.0.0.1:" + std::to_string(port) + "/"), "");
    EXPECT_EQ(WebRequest("http://no-such-host.invalid/"), "");
}

TEST_F(WebRequestTest, ProxyEnvironmentIsIgnored) {
    HttpServer server;
    server->Get("/direct",
                [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
    ASSERT_TRUE(server.Start());
    const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* name : names) {
        ::setenv(name, "http://127.0.0.1:9", 1);  // nothing listens on the discard port
    }
    const std::string body = WebRequest(server.Url("/direct"));
    for (const char* name : names) {
        ::unsetenv(name);
    }
    EXPECT_EQ(body, "direct");
}

TEST_F(WebRequestTest, ConcurrentRequestsFromEightThreads) {
    HttpServer server;
    server->Get(R"(/t/(\d+)/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const std::string t = req.matches[1];
        const std::string j = req.matches[2];
        res.set_header("Set-Cookie", "t" + t + "=" + j + "; Path=/");
        res.set_content("body-" + t + "-" + j + "-" + std::string(2000, static_cast<char>('a' + std::stoi(t))),
                        "text/plain");
    });
    ASSERT_TRUE(server.Start());
    constexpr int kThreads = 8;
    constexpr int kEach = 40;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int j = 0; j < kEach; ++j) {
                const std::string suffix = std::to_string(t) + "-" + std::to_string(j);
                const std::string body = WebRequest(server.Url("/t/" + std::to_string(t) + "/" + std::to_string(j)));
                if (body != "body-" + suffix + "-" + std::string(2000, static_cast<char>('a' + t))) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    std::set<std::string> seen;
    for (const Cookie& c : ListCookies()) {
        seen.insert(c.name + "=" + c.value);
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(seen.count("t" + std::to_string(t) + "=" + std::to_string(kEach - 1))) << t;
    }
}

TEST_F(WebRequestTest, CookiesAreSentAfterAServerSetThemAndNoneAfterClearing) {
    HttpServer server;
    server->Get("/set", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "keep=1; Max-Age=3600; Path=/");
        res.headers.emplace("Set-Cookie", "sess=2; Path=/");
        res.set_content("set", "text/plain");
    });
    server->Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(WebRequest(server.Url("/echo")), "");
    EXPECT_EQ(WebRequest(server.Url("/set")), "set");
    const std::string sent = WebRequest(server.Url("/echo"));
    EXPECT_NE(sent.find("keep=1"), std::string::npos) << sent;
    EXPECT_NE(sent.find("sess=2"), std::string::npos) << sent;
    FlushCookieFile();  // the answer's cookies may wait for the write interval until then
    EXPECT_NE(ReadWholeFile(CookieStoreFile()).value_or("").find("\tkeep\t1"), std::string::npos);

    ClearBrowserCache();
    ClearBrowserCookies();
    EXPECT_EQ(WebRequest(server.Url("/echo")), "");
    EXPECT_TRUE(ListCookies().empty());
    EXPECT_EQ(ReadWholeFile(CookieStoreFile()).value_or("").find("keep"), std::string::npos);

    EXPECT_EQ(WebRequest(server.Url("/set")), "set");  // a server may set new ones afterwards
    EXPECT_NE(WebRequest(server.Url("/echo")).find("keep=1"), std::string::npos);
}

TEST_F(WebRequestTest, MarketRouteSendsEveryConnectionToOneServerKeepingHostAndCookies) {
    HttpServer server;
    server->Get("/login", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "tb=on; Domain=.taobao.com; Path=/");
        res.set_content("logged in", "text/plain");
    });
    server->Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_header_value("Host") + "|" + req.get_header_value("Cookie"), "text/plain");
    });
    ASSERT_TRUE(server.Start());
    const std::string market = "http://127.0.0.1:" + std::to_string(server.port());
    ASSERT_TRUE(SetMarketRoute(market));
    EXPECT_EQ(MarketRoute(), market);
    EXPECT_EQ(MarketRouteTarget(), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(WebRequest("http://shop.taobao.com/login"), "logged in");
    EXPECT_EQ(WebRequest("http://item.taobao.com/echo?id=1"), "item.taobao.com|tb=on");
    EXPECT_EQ(WebRequest("http://detail.tmall.com/echo"), "detail.tmall.com|");
    EXPECT_EQ(WebRequest("http://item.taobao.com:8080/echo"), "item.taobao.com:8080|tb=on");

    EXPECT_FALSE(SetMarketRoute("ftp://127.0.0.1:21"));
    EXPECT_FALSE(SetMarketRoute("127.0.0.1:8080"));
    EXPECT_EQ(MarketRoute(), market);  // a refused route leaves the old one
    ASSERT_TRUE(SetMarketRoute(""));
    EXPECT_EQ(MarketRouteTarget(), "");
    ASSERT_TRUE(SetMarketRoute("https://[::1]:443"));
    EXPECT_EQ(MarketRouteTarget(), "[::1]:443");
    ASSERT_TRUE(SetMarketRoute(""));
}

// A route names the one place every connection goes: without a host or a port of its own it would quietly send
// them to port 80 (or 443) of whatever is left.
TEST_F(WebRequestTest, MarketRouteNeedsAHostAndAPortOfItsOwn) {
    ASSERT_TRUE(SetMarketRoute("http://127.0.0.1:8080"));
    for (const char* route : {"http://127.0.0.1:", "http://127.0.0.1", "https://[::1]", "http://:8080", "http://",
                              "http://127.0.0.1:0", "http://127.0.0.1:65536", "http://127.0.0.1:port"}) {
        EXPECT_FALSE(SetMarketRoute(route)) << route;
        EXPECT_EQ(MarketRouteTarget(), "127.0.0.1:8080") << route;
    }
    for (const auto& [route, target] :
         std::vector<std::pair<std::string, std::string>>{{"http://127.0.0.1:1", "127.0.0.1:1"},
                                                          {"https://localhost:65535/", "localhost:65535"},
                                                          {"http://[::1]:8080", "[::1]:8080"}}) {
        EXPECT_TRUE(SetMarketRoute(route)) << route;
        EXPECT_EQ(MarketRouteTarget(), target);
    }
}

// Runs fn on a thread of its own, so that its requests start with a new handle and an empty name cache.
template <typename Fn>
void OnNewThread(Fn fn) {
    std::thread(fn).join();
}

// Every request of a thread goes out on the same libcurl handle: whatever one request set or met (credentials,
// a redirect, a failure, a route, a cookie of another host) must not show in the next one.
TEST_F(WebRequestTest, ARequestCarriesNothingOfTheRequestBeforeItOnTheSameThread) {
    RawServer server([](int fd, const std::string& head, const RawServer&) {
        const std::string line = RequestLine(head);
        if (line.starts_with("GET /redirect ")) {
            SendAll(fd, "HTTP/1.1 302 Found\r\nLocation: /landing\r\nContent-Length: 0\r\n\r\n");
        } else if (line.starts_with("GET /landing ")) {
            SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nlanded");
        } else if (line.starts_with("GET /cookie ")) {
            SendAll(fd, "HTTP/1.1 200 OK\r\nSet-Cookie: other=1; Path=/\r\nContent-Length: 2\r\n\r\nok");
        } else {
            SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nplain");
        }
    });
    RawServer routed(Answer("HTTP/1.0 200 OK\r\n\r\nrouted"));
    int closedPort = 0;
    {
        RawServer gone(Answer(""));
        closedPort = gone.port();
    }
    const std::string port = std::to_string(server.port());
    struct Case {
        const char* name;
        std::function<std::string()> before;  // the earlier request; gives its body
        std::string body;
        std::size_t heads;    // requests it makes at this server
        std::string headHas;  // in the first of them
    };
    const Case cases[] = {
        {"credentials in the address", [&] { return WebRequest("http://user:secret@127.0.0.1:" + port + "/plain"); },
         "plain", 1, "Authorization: Basic "},
        {"a followed redirect", [&] { return WebRequest(server.Url("/redirect")); }, "landed", 2, "GET /redirect "},
        {"a body over the cap",
         [&] {
             TransferLimits limits;
             limits.maxBodyBytes = 3;
             SetTransferLimits(limits);
             return WebRequest(server.Url("/plain"));
         },
         "", 1, "GET /plain "},
        {"the market route",
         [&] {
             SetMarketRoute(routed.Url(""));
             return WebRequest(server.Url("/plain"));
         },
         "routed", 0, ""},
        {"a cookie of another host",
         [&] {
             TransferLimits limits;
             limits.extraConnectTo = {"cookie.example:80:127.0.0.1:" + port};
             SetTransferLimits(limits);
             return WebRequest("http://cookie.example/cookie");
         },
         "ok", 1, "Host: cookie.example\r\n"},
        {"a refused connection",
         [&] { return WebRequest("http://127.0.0.1:" + std::to_string(closedPort) + "/plain"); }, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t first = server.heads().size();
        OnNewThread([&] {
            EXPECT_EQ(WebRequest(server.Url("/plain")), "plain");
            EXPECT_EQ(c.before(), c.body);
            SetTransferLimits(TransferLimits{});
            SetMarketRoute("");
            EXPECT_EQ(WebRequest(server.Url("/plain")), "plain");
        });
        const std::vector<std::string> heads = server.heads();
        ASSERT_EQ(heads.size(), first + c.heads + 2);
        if (c.heads > 0) {
            EXPECT_NE(heads[first + 1].find(c.headHas), std::string::npos) << heads[first + 1];
        }
        EXPECT_EQ(heads.back(), heads[first]);
    }
    EXPECT_EQ(routed.heads().size(), 1u);
}

// A thread keeps the addresses it resolved for TransferLimits::nameCacheSeconds instead of resolving the name
// for every request (libcurl starts a resolver thread for each lookup).
TEST_F(WebRequestTest, AThreadResolvesAHostNameOnceWithinTheNameCacheTime) {
    RawServer server(Answer("HTTP/1.0 200 OK\r\n\r\nok"));
    const std::string port = std::to_string(server.port());
    struct Case {
        const char* name;
        long cacheSeconds;
        std::vector<std::string> hosts;  // one request each, in this order
        std::uint64_t lookups;
    };
    const Case cases[] = {
        {"one name", 30, {"localhost", "localhost", "localhost"}, 1},
        {"two names in turn", 30, {"localhost", "127.0.0.1", "localhost", "127.0.0.1"}, 2},
        {"no cache", 0, {"localhost", "localhost", "localhost"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferLimits limits;
        limits.nameCacheSeconds = c.cacheSeconds;
        SetTransferLimits(limits);
        OnNewThread([&] {
            for (const std::string& host : c.hosts) {
                EXPECT_EQ(WebRequest("http://" + host + ":" + port + "/"), "ok") << host;
            }
            EXPECT_EQ(detail::NameLookupsOfThisThread(), c.lookups);
        });
    }
}

TEST_F(WebRequestTest, AResolvedNameIsLookedUpAgainOnceItsCacheTimeHasPassed) {
    RawServer server(Answer("HTTP/1.0 200 OK\r\n\r\nok"));
    const std::string url = "http://localhost:" + std::to_string(server.port()) + "/";
    TransferLimits limits;
    limits.nameCacheSeconds = 1;
    SetTransferLimits(limits);
    OnNewThread([&] {
        EXPECT_EQ(WebRequest(url), "ok");
        EXPECT_EQ(detail::NameLookupsOfThisThread(), 1u);
        // The cache counts whole seconds: once the clock's second has moved on, the entry has aged a second.
        const std::time_t resolved = std::time(nullptr);
        while (std::time(nullptr) <= resolved) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(WebRequest(url), "ok");
        EXPECT_EQ(detail::NameLookupsOfThisThread(), 2u);
    });
}

class HttpsTest : public WebRequestTest {
protected:
    void SetUp() override {
        WebRequestTest::SetUp();
        ASSERT_TRUE(webtest::MakeCertificates(certs_.path())) << "openssl command line needed";
        server_ = std::make_unique<HttpServer>((certs_.path() / "server.pem").string(),
                                               (certs_.path() / "server.key").string());
        (*server_)->Get("/secure", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("secure:" + req.get_header_value("Host"), "text/plain");
        });
        ASSERT_TRUE(server_->Start());
    }
    std::string Url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(server_->port()) + path;
    }
    TempDir certs_;
    std::unique_ptr<HttpServer> server_;
};

TEST_F(HttpsTest, AnUntrustedCertificateIsRefused) {
    EXPECT_EQ(WebRequest(Url("/secure")), "");
}

TEST_F(HttpsTest, ACertificateOfATrustedCaIsAccepted) {
    TransferLimits limits;
    limits.extraCaFile = (certs_.path() / "ca.pem").string();
    SetTransferLimits(limits);
    EXPECT_EQ(WebRequest(Url("/secure")), "secure:127.0.0.1:" + std::to_string(server_->port()));
}

TEST_F(HttpsTest, HttpsUsesPort443UnlessTheAddressNamesOne) {
    TransferLimits limits;
    limits.extraCaFile = (certs_.path() / "ca.pem").string();
    limits.extraConnectTo = {"shop.example:443:127.0.0.1:" + std::to_string(server_->port())};
    limits.connectTimeoutMs = 3000;
    SetTransferLimits(limits);
    EXPECT_EQ(WebRequest("https://shop.example/secure"), "secure:shop.example");
    EXPECT_EQ(WebRequest("https://wrong.example/secure"), "");  // certificate is not for that name

    ASSERT_TRUE(SetMarketRoute("https://127.0.0.1:" + std::to_string(server_->port())));
    limits.extraConnectTo.clear();
    SetTransferLimits(limits);
    EXPECT_EQ(WebRequest("https://shop.example:8443/secure"), "secure:shop.example:8443");
}

TEST_F(WebRequestTest, ClearBrowserCacheEmptiesTheCacheFolderButKeepsItsFolders) {
    const std::filesystem::path cache = BrowserCacheFolder();
    EXPECT_EQ(cache, DataFolder() / "browser" / "cache");
    std::filesystem::create_directories(cache / "Cache_Data" / "deep");
    ASSERT_TRUE(WriteFileAtomic(cache / "index", "x"));
    ASSERT_TRUE(WriteFileAtomic(cache / "Cache_Data" / "data_0", "y"));
    ASSERT_TRUE(WriteFileAtomic(cache / "Cache_Data" / "deep" / "f_000001", "z"));
    int hookCalls = 0;
    SetBrowserCacheClearHook([&] { ++hookCalls; });
    ClearBrowserCache();
    SetBrowserCacheClearHook({});
    EXPECT_EQ(hookCalls, 1);
    EXPECT_TRUE(std::filesystem::is_directory(cache / "Cache_Data" / "deep"));
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cache)) {
        files += entry.is_directory() ? 0 : 1;
    }
    EXPECT_EQ(files, 0);
    std::filesystem::remove_all(cache);
    ClearBrowserCache();  // a missing folder is no error
}

// A planted link in the data folder must never let the cache clearing reach files elsewhere: a linked cache
// folder, a linked browser folder, and links inside the cache to a folder and to a file.
TEST_F(WebRequestTest, ClearBrowserCacheNeverFollowsALink) {
    namespace fs = std::filesystem;
    const fs::path data = DataFolder();
    TempDir elsewhere;
    const fs::path v = elsewhere.path();
    fs::create_directories(v / "sub");
    fs::create_directories(v / "cache");
    ASSERT_TRUE(WriteFileAtomic(v / "a.txt", "k"));
    ASSERT_TRUE(WriteFileAtomic(v / "sub" / "b.txt", "k"));
    ASSERT_TRUE(WriteFileAtomic(v / "cache" / "c.txt", "k"));
    auto expectIntact = [&] {
        for (const fs::path& file : {v / "a.txt", v / "sub" / "b.txt", v / "cache" / "c.txt"}) {
            EXPECT_EQ(ReadWholeFile(file).value_or("gone"), "k") << file;
        }
    };
    fs::remove_all(data / "browser");
    fs::create_directories(data / "browser");
    fs::create_symlink(v, data / "browser" / "cache");
    ClearBrowserCache();
    expectIntact();

    fs::remove_all(data / "browser");
    fs::create_symlink(v, data / "browser");
    ClearBrowserCache();
    expectIntact();

    fs::remove(data / "browser");
    fs::create_directories(data / "browser" / "cache");
    fs::create_symlink(v, data / "browser" / "cache" / "folder-link");
    fs::create_symlink(v / "a.txt", data / "browser" / "cache" / "file-link");
    ClearBrowserCache();
    expectIntact();
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / "browser" / "cache" / "folder-link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / "browser" / "cache" / "file-link")));
    fs::remove_all(data / "browser");
}

TEST_F(WebRequestTest, DefaultFetcherCallsWebRequest) {
    HttpServer server;
    server->Get("/f",
                [](const httplib::Request&, httplib::Response& res) { res.set_content("fetched", "text/plain"); });
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(DefaultFetcher()(server.Url("/f")), "fetched");
    EXPECT_EQ(DefaultFetcher()(""), "");
}

// The end of the program: requests waiting on a server that never answers end at once instead of at their
// deadline, and no request goes out until requests are resumed.
TEST_F(WebRequestTest, StopAllRequestsEndsTheWaitingOnesAndRefusesNewOnes) {
    RawServer silent([](int, const std::string&, const RawServer& server) { server.Pause(120000); });
    std::vector<std::thread> waiting;
    std::atomic<int> ended{0};
    for (int i = 0; i < 3; ++i) {
        waiting.emplace_back([&] {
            EXPECT_EQ(WebRequest(silent.Url("/slow")), "");
            ++ended;
        });
    }
    for (int i = 0; i < 500 && silent.heads().size() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(silent.heads().size(), 3u);
    StopAllRequests();
    // Bounded by a minute, the deadline the requests would otherwise run into.
    for (int i = 0; i < 6000 && ended < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ended.load(), 3);
    RawServer answering(Answer("HTTP/1.0 200 OK\r\n\r\nhello"));
    EXPECT_EQ(WebRequest(answering.Url("/")), "");
    EXPECT_EQ(answering.connections(), 0);
    ResumeRequests();
    EXPECT_EQ(WebRequest(answering.Url("/")), "hello");
    for (std::thread& t : waiting) {
        t.join();
    }
}

}  // namespace
}  // namespace vantrel::web
