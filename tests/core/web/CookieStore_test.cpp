#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "core/platform/FileIO.h"
#include "core/web/CookieStore.h"
#include "core/web/WebRequest.h"
#include "core/web/WebSettings.h"
#include "core/web/WebTestSupport.h"

namespace vantrel::web {
namespace {

using webtest::HttpServer;
using webtest::TempDir;

std::int64_t InAnHour() {
    return static_cast<std::int64_t>(std::time(nullptr)) + 3600;
}

Cookie Make(std::string name, std::string value, std::string domain, bool hostOnly = true, std::string path = "/",
            std::int64_t expiry = 0) {
    Cookie c;
    c.name = std::move(name);
    c.value = std::move(value);
    c.domain = std::move(domain);
    c.hostOnly = hostOnly;
    c.path = std::move(path);
    c.expiry = expiry;
    return c;
}

// Collects the events of the store while alive.
class Recorder {
public:
    Recorder()
        : id_(AddCookieListener([this](const CookieEvent& e) {
              std::lock_guard<std::mutex> l(lock_);
              events_.push_back(e);
          })) {}
    ~Recorder() { RemoveCookieListener(id_); }
    std::vector<CookieEvent> Take() {
        std::lock_guard<std::mutex> l(lock_);
        return std::exchange(events_, {});
    }

private:
    std::mutex lock_;
    std::vector<CookieEvent> events_;
    int id_;
};

class CookieStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetTransferLimits(TransferLimits{});
        SetMarketRoute("");
        ClearBrowserCookies();
    }
};

TEST(CookieLine, RoundTripsEveryField) {
    Cookie c = Make("_tb_token_", "a b=c", "taobao.com", false, "/x", 1999999999);
    c.secure = true;
    c.httpOnly = true;
    const std::string line = CookieToNetscapeLine(c);
    EXPECT_EQ(line, "#HttpOnly_.taobao.com\tTRUE\t/x\tTRUE\t1999999999\t_tb_token_\ta b=c");
    Cookie back;
    ASSERT_TRUE(CookieFromNetscapeLine(line, back));
    EXPECT_EQ(back, c);

    const Cookie host = Make("n", "", "127.0.0.1");
    EXPECT_EQ(CookieToNetscapeLine(host), "127.0.0.1\tFALSE\t/\tFALSE\t0\tn\t");
    ASSERT_TRUE(CookieFromNetscapeLine(CookieToNetscapeLine(host) + "\r\n", back));
    EXPECT_EQ(back, host);
    ASSERT_TRUE(CookieFromNetscapeLine("127.0.0.1\tFALSE\t/\tFALSE\t0\tn", back));  // blank value, tab dropped
    EXPECT_EQ(back, host);
}

TEST(CookieLine, RefusesCommentsAndBrokenLines) {
    using namespace std::string_literals;
    const std::string broken[] = {
        "# Netscape HTTP Cookie File",
        "",
        "a\tFALSE\t/\tFALSE\tsoon\tn\tv",
        "a\tFALSE\t/\tFALSE\t0",                 // five fields
        "a\tFALSE\t/\tFALSE\t0\tn\tv\tw",        // eight fields
        "a\tFALSE\t/\tFALSE\t0\t\tv",            // no name
        "..\tTRUE\t/\tFALSE\t0\tn\tv",           // the domain would be "."
        ".\tTRUE\t/\tFALSE\t0\tn\tv",            // the domain would be empty
        "\tFALSE\t/\tFALSE\t0\tn\tv",            // no domain
        "#HttpOnly_\tFALSE\t/\tFALSE\t0\tn\tv",  // no domain after the prefix
        "a..b\tFALSE\t/\tFALSE\t0\tn\tv",        // an empty label
        "a b\tFALSE\t/\tFALSE\t0\tn\tv",         // a space in the host
        ".a.example\tFALSE\t/\tFALSE\t0\tn\tv",  // a leading dot with the host-only flag
        "a\tfalse\t/\tFALSE\t0\tn\tv",           // flags are "TRUE" or "FALSE"
        "a\tFALSE\t/\tyes\t0\tn\tv",
        "a\tFALSE\t\tFALSE\t0\tn\tv",       // no path
        "a\tFALSE\tx\tFALSE\t0\tn\tv",      // a path not starting with "/"
        "a\tFALSE\t/\tFALSE\t\tn\tv",       // no expiry
        "a\tFALSE\t/\tFALSE\t12\0\tn\tv"s,  // a zero byte in the expiry
        "a\tFALSE\t/\tFALSE\t\0\tn\tv"s,    // an expiry of a zero byte alone
        "a\tFALSE\t/\tFALSE\t 12\tn\tv",    // a space before the digits
        "a\tFALSE\t/\tFALSE\t+12\tn\tv",
        "a\tFALSE\t/\tFALSE\t-1\tn\tv",
        "a\tFALSE\t/\tFALSE\t1e3\tn\tv",
        "a\tFALSE\t/\tFALSE\t99999999999999999999\tn\tv",  // beyond 64 bits
        "a\tFALSE\t/\tFALSE\t0\tn\tv\0w"s,                 // a zero byte in the value
    };
    for (const std::string& line : broken) {
        SCOPED_TRACE(::testing::PrintToString(line));
        Cookie c;
        c.name = "untouched";
        EXPECT_FALSE(CookieFromNetscapeLine(line, c));
        EXPECT_EQ(c.name, "untouched");
    }
}

// Line -> cookie -> line -> cookie: the first reading gives the stored form, from which the round trip is
// exact. The leading dot and the flag tell a domain cookie from a host-only one and both survive.
TEST(CookieLine, RoundTripIsExactForDomainAndHostOnlyCookies) {
    struct Case {
        const char* line;
        const char* written;
        bool hostOnly;
    };
    const Case cases[] = {
        {".taobao.com\tTRUE\t/\tFALSE\t1999999999\tt\tv", ".taobao.com\tTRUE\t/\tFALSE\t1999999999\tt\tv", false},
        {"taobao.com\tFALSE\t/\tFALSE\t1999999999\tt\tv", "taobao.com\tFALSE\t/\tFALSE\t1999999999\tt\tv", true},
        {"taobao.com\tTRUE\t/\tFALSE\t1999999999\tt\tv", ".taobao.com\tTRUE\t/\tFALSE\t1999999999\tt\tv", false},
        {"#HttpOnly_.Shop.Example\tTRUE\t/a b\tTRUE\t0\tt\t", "#HttpOnly_.shop.example\tTRUE\t/a b\tTRUE\t0\tt\t",
         false},
        {"127.0.0.1\tFALSE\t/\tFALSE\t0007\tt\t=;,\r\n", "127.0.0.1\tFALSE\t/\tFALSE\t7\tt\t=;,", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(k.line)));
        Cookie first;
        ASSERT_TRUE(CookieFromNetscapeLine(k.line, first));
        EXPECT_EQ(first.hostOnly, k.hostOnly);
        EXPECT_NE(first.domain.front(), '.');
        const std::string written = CookieToNetscapeLine(first);
        EXPECT_EQ(written, k.written);
        Cookie second;
        ASSERT_TRUE(CookieFromNetscapeLine(written, second));
        EXPECT_EQ(second, first);
        EXPECT_EQ(CookieToNetscapeLine(second), written);
    }

    // Whatever the reader takes comes back exactly, also from lines with several leading dots.
    for (const char* tricky : {"...\tTRUE\t/\tFALSE\t0\tn\tv", "...x.example\tTRUE\t/\tFALSE\t0\tn\tv",
                               "..x.example\tFALSE\t/\tFALSE\t0\tn\tv", ".x.example\tFALSE\t/\tFALSE\t0\tn\tv"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(tricky)));
        Cookie first;
        Cookie second;
        if (CookieFromNetscapeLine(tricky, first)) {
            ASSERT_TRUE(CookieFromNetscapeLine(CookieToNetscapeLine(first), second));
            EXPECT_EQ(second, first);
        }
    }

    // A domain cookie and a host-only cookie of one name and host are two cookies, in a file too.
    const std::vector<Cookie> both = CookiesFromFileText(
        "x.example\tFALSE\t/\tFALSE\t5\tn\thost\n.x.example\tTRUE\t/\tFALSE\t5\tn\tdomain\n"
        "..x.example\tTRUE\t/\tFALSE\t5\tn\tbroken\n");
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(CookiesFromFileText(CookieFileText(both)), both);
}

TEST_F(CookieStoreTest, SetListRemoveAndTheirEventsWithOrigins) {
    Recorder rec;
    const Cookie login = Make("login", "yes", "Shop.Taobao.com");
    EXPECT_TRUE(SetCookie(login, CookieOrigin::Browser));
    EXPECT_FALSE(SetCookie(login, CookieOrigin::Browser));  // identical: no change, no event
    std::vector<Cookie> all = ListCookies();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].domain, "shop.taobao.com");

    Cookie changed = all[0];
    changed.value = "again";
    EXPECT_TRUE(SetCookie(changed));
    EXPECT_TRUE(RemoveCookie(Make("login", "", "shop.taobao.com"), CookieOrigin::Browser));
    EXPECT_FALSE(RemoveCookie(Make("login", "", "shop.taobao.com")));
    EXPECT_TRUE(ListCookies().empty());

    const std::vector<CookieEvent> events = rec.Take();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].change, CookieChange::Added);
    EXPECT_EQ(events[0].origin, CookieOrigin::Browser);
    EXPECT_EQ(events[0].cookie.value, "yes");
    EXPECT_EQ(events[1].change, CookieChange::Added);
    EXPECT_EQ(events[1].origin, CookieOrigin::Program);
    EXPECT_EQ(events[1].cookie.value, "again");
    EXPECT_EQ(events[2].change, CookieChange::Removed);
    EXPECT_EQ(events[2].origin, CookieOrigin::Browser);
    EXPECT_EQ(events[2].cookie.name, "login");

    ClearBrowserCookies();
    const std::vector<CookieEvent> cleared = rec.Take();
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0].change, CookieChange::Cleared);
}

TEST_F(CookieStoreTest, KeysSeparateHostOnlyDomainAndPath) {
    EXPECT_TRUE(SetCookie(Make("k", "host", "a.example")));
    EXPECT_TRUE(SetCookie(Make("k", "domain", "a.example", false)));
    EXPECT_TRUE(SetCookie(Make("k", "path", "a.example", true, "/p")));
    EXPECT_EQ(ListCookies().size(), 3u);
    EXPECT_TRUE(RemoveCookie(Make("k", "", ".a.example")));  // a leading dot means a domain cookie
    const std::vector<Cookie> left = ListCookies();
    ASSERT_EQ(left.size(), 2u);
    for (const Cookie& c : left) {
        EXPECT_NE(c.value, "domain");
    }
}

TEST_F(CookieStoreTest, RefusesCookiesThatCannotBeStored) {
    EXPECT_FALSE(SetCookie(Make("", "v", "a.example")));
    EXPECT_FALSE(SetCookie(Make("n", "v", "")));
    EXPECT_FALSE(SetCookie(Make("n", "v\tw", "a.example")));
    EXPECT_FALSE(SetCookie(Make("n", "v\nw", "a.example")));
    for (const char* domain : {".", "..", "..a.example", "a..example", "a example", "#a"}) {
        EXPECT_FALSE(SetCookie(Make("n", "v", domain))) << domain;  // the file could not give it back
    }
    EXPECT_TRUE(ListCookies().empty());
}

// A cookie is kept only up to the sizes browsers keep, so that the file of the store's most cookies stays within
// what is read back at the next start (a file over that would be replaced, losing the other programs' cookies).
TEST_F(CookieStoreTest, CookiesLargerThanBrowsersKeepAreRefusedAndTheLargestFitsItsLine) {
    const std::string domain = std::string(kMaxCookieDomainBytes - 8, 'd') + ".example";
    const std::string path = "/" + std::string(kMaxCookiePathBytes - 1, 'p');
    Cookie largest = Make("n", std::string(kMaxCookieNameValueBytes - 1, 'v'), domain);
    largest.path = path;
    largest.expiry = 4102444800;  // 2100: persistent
    struct Case {
        const char* what;
        Cookie cookie;
    };
    Cookie longValue = largest;
    longValue.value.push_back('v');
    Cookie longDomain = largest;
    longDomain.domain.insert(0, "x");
    Cookie longPath = largest;
    longPath.path.push_back('p');
    for (const Case& c : {Case{"value", longValue}, Case{"domain", longDomain}, Case{"path", longPath}}) {
        EXPECT_FALSE(SetCookie(c.cookie)) << c.what;
    }
    ASSERT_TRUE(SetCookie(largest));
    FlushCookieFile();
    const std::string text = ReadWholeFile(CookieStoreFile()).value_or("");
    ASSERT_NE(text.find(largest.value), std::string::npos);
    std::size_t longest = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        longest = std::max(longest, end - start);
        start = end + 1;
    }
    EXPECT_LE(longest + 1, kMaxCookieLineBytes);
}

TEST_F(CookieStoreTest, AnExpiredCookieRemovesTheStoredOne) {
    EXPECT_TRUE(SetCookie(Make("gone", "1", "a.example", true, "/", InAnHour())));
    EXPECT_TRUE(SetCookie(Make("gone", "1", "a.example", true, "/", 1000)));
    EXPECT_TRUE(ListCookies().empty());
}

TEST_F(CookieStoreTest, CookiesForUrlFollowDomainPathAndSecureRules) {
    Cookie secure = Make("s", "1", "example.com", false);
    secure.secure = true;
    ASSERT_TRUE(SetCookie(secure));
    ASSERT_TRUE(SetCookie(Make("d", "1", "example.com", false)));
    ASSERT_TRUE(SetCookie(Make("h", "1", "example.com")));
    ASSERT_TRUE(SetCookie(Make("p", "1", "shop.example.com", true, "/a")));
    auto names = [](std::string_view url) {
        std::string out;
        for (const Cookie& c : CookiesForUrl(url)) {
            out += c.name;
        }
        return out;
    };
    EXPECT_EQ(names("http://example.com/"), "dh");
    EXPECT_EQ(names("https://example.com/x"), "dhs");
    EXPECT_EQ(names("http://shop.example.com/a/b?x=1#f"), "pd");
    EXPECT_EQ(names("http://shop.example.com/ab"), "d");
    EXPECT_EQ(names("http://shop.example.com/a"), "pd");
    EXPECT_EQ(names("http://badexample.com/"), "");
    EXPECT_EQ(names("ftp://example.com/"), "");
    EXPECT_EQ(names(""), "");
    const std::vector<Cookie> https = CookiesForUrl("https://example.com/");
    EXPECT_EQ(https.size(), 3u);
}

TEST_F(CookieStoreTest, ACookieOfTheBrowserIsSentByWebRequestAndServerChangesAreTold) {
    HttpServer server;
    server->Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    server->Get("/logout", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "login=; Max-Age=0; Path=/");
        res.headers.emplace("Set-Cookie", "seen=1; Path=/");
        res.set_content("bye", "text/plain");
    });
    ASSERT_TRUE(server.Start());
    Recorder rec;
    ASSERT_TRUE(SetCookie(Make("login", "u1", "127.0.0.1"), CookieOrigin::Browser));
    EXPECT_EQ(WebRequest(server.Url("/echo")), "login=u1");
    EXPECT_EQ(WebRequest(server.Url("/logout")), "bye");
    EXPECT_EQ(WebRequest(server.Url("/echo")), "seen=1");

    const std::vector<CookieEvent> events = rec.Take();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].origin, CookieOrigin::Browser);
    EXPECT_EQ(events[1].origin, CookieOrigin::Server);
    EXPECT_EQ(events[2].origin, CookieOrigin::Server);
    int removed = 0;
    int added = 0;
    for (int i = 1; i < 3; ++i) {
        removed += events[i].change == CookieChange::Removed && events[i].cookie.name == "login";
        added += events[i].change == CookieChange::Added && events[i].cookie.name == "seen";
    }
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(added, 1);
}

TEST_F(CookieStoreTest, OnlyPersistentCookiesAreWrittenAndTheFileFollowsEveryChange) {
    ASSERT_TRUE(SetCookie(Make("session", "1", "a.example")));
    ASSERT_TRUE(SetCookie(Make("kept", "1", "a.example", false, "/", InAnHour())));
    FlushCookieFile();
    std::string file = ReadWholeFile(CookieStoreFile()).value_or("");
    EXPECT_EQ(file.rfind("# Netscape HTTP Cookie File\n", 0), 0u);
    EXPECT_NE(file.find(".a.example\tTRUE\t/\tFALSE\t" + std::to_string(InAnHour()).substr(0, 5)), std::string::npos);
    EXPECT_EQ(file.find("session"), std::string::npos);

    ASSERT_TRUE(RemoveCookie(Make("kept", "", "a.example", false)));
    FlushCookieFile();
    file = ReadWholeFile(CookieStoreFile()).value_or("");
    EXPECT_EQ(file.find("kept"), std::string::npos);
    EXPECT_EQ(ListCookies().size(), 1u);  // the session cookie is still there
}

TEST_F(CookieStoreTest, AListenerMayUseTheStoreAndStopsHearingOnceRemoved) {
    std::vector<std::string> seen;
    int id = AddCookieListener([&](const CookieEvent& e) {
        seen.push_back(e.cookie.name);
        if (e.cookie.name == "first") {
            SetCookie(Make("second", "1", "a.example"));  // nested change: told after this call returns
            EXPECT_EQ(ListCookies().size(), 2u);
        }
    });
    ASSERT_NE(id, 0);
    SetCookie(Make("first", "1", "a.example"));
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
    RemoveCookieListener(id);
    SetCookie(Make("third", "1", "a.example"));
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(CookieStoreTest, ConcurrentChangesFromManyThreadsAreAllToldInOrder) {
    std::mutex lock;
    std::map<std::string, std::string> mirror;  // what a mirror (the browser) ends up with
    int id = AddCookieListener([&](const CookieEvent& e) {
        std::lock_guard<std::mutex> l(lock);
        if (e.change == CookieChange::Added) {
            mirror[e.cookie.name] = e.cookie.value;
        } else if (e.change == CookieChange::Removed) {
            mirror.erase(e.cookie.name);
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int j = 0; j < 50; ++j) {
                SetCookie(Make("c" + std::to_string(j % 10), std::to_string(t * 100 + j), "a.example"),
                          CookieOrigin::Browser);
                if (j % 7 == 0) {
                    RemoveCookie(Make("c" + std::to_string((j + 3) % 10), "", "a.example"));
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    RemoveCookieListener(id);
    std::map<std::string, std::string> store;
    for (const Cookie& c : ListCookies()) {
        store[c.name] = c.value;
    }
    EXPECT_EQ(mirror, store);
}

// Runs the helper program; returns its output.
std::string RunTool(const std::vector<std::string>& args) {
    std::string command = VANTREL_WEB_COOKIE_TOOL;
    for (const std::string& a : args) {
        command += " '" + a + "'";
    }
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
            out.append(buf, n);
        }
        ::pclose(p);
    }
    return out;
}

TEST_F(CookieStoreTest, PersistentCookiesOutliveAProcessThatCrashesInALaterRequest) {
    HttpServer server;
    std::atomic<bool> hanging{false};
    std::atomic<bool> release{false};
    server->Get("/login", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "member=gold; Max-Age=86400; Domain=.taobao.com; Path=/");
        res.headers.emplace("Set-Cookie", "visit=1; Path=/");
        res.set_content("welcome", "text/plain");
    });
    server->Get("/hang", [&](const httplib::Request&, httplib::Response& res) {
        hanging = true;
        for (int i = 0; i < 1000 && !release; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        res.set_content("late", "text/plain");
    });
    server->Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("cookie:" + req.get_header_value("Cookie"), "text/plain");
    });
    ASSERT_TRUE(server.Start());
    TempDir data;
    const std::string market = "http://127.0.0.1:" + std::to_string(server.port());

    // First process: logs in, then hangs in its next request and is killed there.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::execl(VANTREL_WEB_COOKIE_TOOL, VANTREL_WEB_COOKIE_TOOL, "--data-dir", data.path().c_str(), "--market",
                market.c_str(), "http://shop.taobao.com/login", "http://shop.taobao.com/hang", nullptr);
        ::_exit(127);
    }
    for (int i = 0; i < 1000 && !hanging; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(hanging.load());
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    release = true;
    EXPECT_TRUE(WIFSIGNALED(status));

    // Second process: sends the persistent cookie read from the file, not the session one.
    const std::string out =
        RunTool({"--data-dir=" + data.path().string(), "--market=" + market, "http://item.taobao.com/echo"});
    EXPECT_EQ(out, "cookie:member=gold\n--\n");
}

// Starts the helper program with the arguments, its output thrown away; returns its process id.
pid_t StartTool(const std::vector<std::string>& args) {
    std::vector<std::string> all{VANTREL_WEB_COOKIE_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawn(&pid, VANTREL_WEB_COOKIE_TOOL, &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool ExitedCleanly(pid_t pid) {
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::set<std::string> NamesInFile(const std::filesystem::path& file) {
    std::set<std::string> names;
    for (const Cookie& c : CookiesFromFileText(ReadWholeFile(file).value_or(""))) {
        names.insert(c.name);
    }
    return names;
}

std::filesystem::perms PermissionsOf(const std::filesystem::path& p) {
    return std::filesystem::status(p).permissions() & std::filesystem::perms::mask;
}

// A market whose /set?n=NAME sets a persistent cookie NAME, /drop?n=NAME expires it, and /hang waits for release.
struct CookieMarket {
    HttpServer server;
    std::atomic<bool> hanging{false};
    std::atomic<bool> release{false};

    CookieMarket() {
        server->Get("/set", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("Set-Cookie", req.get_param_value("n") + "=1; Max-Age=86400; Path=/");
            res.set_content("set", "text/plain");
        });
        server->Get("/drop", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("Set-Cookie", req.get_param_value("n") + "=; Max-Age=0; Path=/");
            res.set_content("dropped", "text/plain");
        });
        server->Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
            hanging = true;
            for (int i = 0; i < 3000 && !release; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            res.set_content("late", "text/plain");
        });
    }
    ~CookieMarket() { release = true; }
    std::string Route() const { return "--market=http://127.0.0.1:" + std::to_string(server.port()); }
};

TEST_F(CookieStoreTest, TheCookieFileIsForItsOwnerOnly) {
    const mode_t oldMask = ::umask(0);  // the modes asked for, not what a umask leaves of them
    ASSERT_TRUE(SetCookie(Make("kept", "1", "a.example", false, "/", InAnHour())));
    ::umask(oldMask);
    using std::filesystem::perms;
    EXPECT_EQ(PermissionsOf(CookieStoreFile()), perms::owner_read | perms::owner_write);
    EXPECT_EQ(PermissionsOf(LockFileFor(CookieStoreFile())), perms::owner_read | perms::owner_write);
}

TEST(CookieFileOnDisk, WriteFileAtomicMakesOwnerOnlyFilesAndReplacesAWiderOne) {
    TempDir dir;
    const std::filesystem::path file = dir.path() / "secret.txt";
    const mode_t oldMask = ::umask(0);
    ASSERT_TRUE(WriteFileAtomic(file, "old"));
    EXPECT_EQ(PermissionsOf(file), std::filesystem::perms(0644));
    ASSERT_TRUE(WriteFileAtomic(file, "new", FileAccess::OwnerOnly));
    ::umask(oldMask);
    EXPECT_EQ(PermissionsOf(file), std::filesystem::perms(0600));
    EXPECT_EQ(ReadWholeFile(file), "new");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left
}

// Four programs on one data folder, each setting its own cookies at the same time: the file ends up with all.
TEST_F(CookieStoreTest, ProgramsSharingTheDataFolderKeepEachOthersCookies) {
    CookieMarket market;
    ASSERT_TRUE(market.server.Start());
    TempDir data;
    constexpr int kPrograms = 4;
    constexpr int kCookiesEach = 10;
    std::set<std::string> expected;
    std::vector<pid_t> programs;
    for (int p = 0; p < kPrograms; ++p) {
        std::vector<std::string> args{"--data-dir=" + data.path().string(), market.Route()};
        for (int c = 0; c < kCookiesEach; ++c) {
            const std::string name = "p" + std::to_string(p) + "c" + std::to_string(c);
            args.push_back("http://shop.taobao.com/set?n=" + name);
            expected.insert(name);
        }
        programs.push_back(StartTool(args));
    }
    for (pid_t pid : programs) {
        EXPECT_TRUE(ExitedCleanly(pid));
    }
    EXPECT_EQ(NamesInFile(data.path() / "cookies.txt"), expected);
}

// A program that read the file before another one removed a cookie does not bring that cookie back when it
// writes its own change later.
TEST_F(CookieStoreTest, ACookieRemovedByOneProgramIsNotBroughtBackByAnother) {
    CookieMarket market;
    ASSERT_TRUE(market.server.Start());
    TempDir data;
    const std::string dir = "--data-dir=" + data.path().string();
    const std::filesystem::path file = data.path() / "cookies.txt";
    ASSERT_TRUE(ExitedCleanly(
        StartTool({dir, market.Route(), "http://shop.taobao.com/set?n=member", "http://shop.taobao.com/set?n=cart"})));
    ASSERT_EQ(NamesInFile(file), (std::set<std::string>{"cart", "member"}));

    // The late program has read both cookies and waits in a request; meanwhile "member" is dropped.
    const pid_t late =
        StartTool({dir, market.Route(), "http://shop.taobao.com/hang", "http://shop.taobao.com/set?n=late"});
    for (int i = 0; i < 1000 && !market.hanging; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(market.hanging.load());
    EXPECT_TRUE(ExitedCleanly(StartTool({dir, market.Route(), "http://shop.taobao.com/drop?n=member"})));
    EXPECT_EQ(NamesInFile(file), std::set<std::string>{"cart"});
    market.release = true;
    EXPECT_TRUE(ExitedCleanly(late));
    EXPECT_EQ(NamesInFile(file), (std::set<std::string>{"cart", "late"}));
}

// A clear empties the file of what it held, also of cookies this process never read (another program's).
TEST_F(CookieStoreTest, ClearingEmptiesTheFileAndLaterCookiesAreMerged) {
    ASSERT_TRUE(SetCookie(Make("mine", "1", "a.example", true, "/", InAnHour())));
    FlushCookieFile();
    const std::filesystem::path file = CookieStoreFile();
    auto otherProgramAdds = [&](const std::string& name) {
        std::string text = ReadWholeFile(file).value_or("");
        text += CookieToNetscapeLine(Make(name, "1", "b.example", true, "/", InAnHour())) + "\n";
        ASSERT_TRUE(WriteFileAtomic(file, text));
    };
    otherProgramAdds("theirs");
    ASSERT_EQ(NamesInFile(file), (std::set<std::string>{"mine", "theirs"}));
    ClearBrowserCookies();
    EXPECT_EQ(NamesInFile(file), std::set<std::string>{});

    otherProgramAdds("later");
    ASSERT_TRUE(SetCookie(Make("after", "1", "a.example", true, "/", InAnHour())));
    FlushCookieFile();
    EXPECT_EQ(NamesInFile(file), (std::set<std::string>{"after", "later"}));
    EXPECT_EQ(ListCookies().size(), 1u);  // the file is merged, the running store is not reloaded
}

// A server that sets 50 fresh persistent cookies on every answer, 40 answers in a row: the store keeps to its
// limits (the newest cookies stay), the file is written a bounded number of times, and after a flush it holds
// exactly the persistent cookies of the store.
TEST_F(CookieStoreTest, AFloodOfSetCookieStaysWithinTheLimitsAndTheFileIsWrittenRarely) {
    HttpServer server;
    std::atomic<int> answers{0};
    server->Get("/flood", [&](const httplib::Request& req, httplib::Response& res) {
        const int n = answers++;
        const std::string host = req.get_param_value("h");
        for (int i = 0; i < 50; ++i) {
            res.headers.emplace("Set-Cookie", "f" + std::to_string(n) + "_" + std::to_string(i) +
                                                  "=1; Max-Age=86400; Path=/; Domain=" + host);
        }
        res.set_content("flood", "text/plain");
    });
    ASSERT_TRUE(server.Start());
    SetMarketRoute("http://127.0.0.1:" + std::to_string(server.port()));
    SetCookieLimitsForTests(120, 300);
    SetCookieWriteIntervalForTests(std::chrono::milliseconds(60000));  // far longer than the test
    FlushCookieFile();
    const std::uint64_t writesBefore = CookieFileWritesForTests();
    // 40 answers from three domains: 2,000 cookies offered, 120 at most per domain and 300 in all kept.
    for (int i = 0; i < 40; ++i) {
        const std::string host = i % 3 == 0 ? "a.taobao.com" : i % 3 == 1 ? "b.taobao.com" : "c.tmall.com";
        ASSERT_EQ(WebRequest("http://" + host + "/flood?h=" + host), "flood");
    }
    const std::vector<Cookie> kept = ListCookies();
    std::map<std::string, int> perDomain;
    std::set<std::string> names;
    for (const Cookie& c : kept) {
        ++perDomain[c.domain];
        names.insert(c.name);
    }
    EXPECT_EQ(kept.size(), 300u);
    for (const auto& [domain, n] : perDomain) {
        EXPECT_LE(n, 120) << domain;
    }
    // The last answer's cookies (answer 39, domain a.taobao.com) are the newest: all kept; answer 0's went.
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(names.contains("f39_" + std::to_string(i))) << i;
        EXPECT_FALSE(names.contains("f0_" + std::to_string(i))) << i;
    }
    // At most the first change wrote at once; everything else waited for the interval.
    EXPECT_LE(CookieFileWritesForTests() - writesBefore, 1u);
    FlushCookieFile();
    EXPECT_LE(CookieFileWritesForTests() - writesBefore, 2u);
    std::set<std::string> inFile = NamesInFile(CookieStoreFile());
    EXPECT_EQ(inFile, names);
    SetCookieLimitsForTests(0, 0);
    SetCookieWriteIntervalForTests(std::chrono::milliseconds(-1));
}

// Changes within the interval reach the file without a flush once the interval is over (a kill loses at most
// the last interval's changes).
TEST_F(CookieStoreTest, ChangesWithinTheIntervalAreWrittenWhenItIsOver) {
    SetCookieWriteIntervalForTests(std::chrono::milliseconds(50));
    ASSERT_TRUE(SetCookie(Make("first", "1", "a.example", true, "/", InAnHour())));
    ASSERT_TRUE(SetCookie(Make("second", "1", "a.example", true, "/", InAnHour())));
    std::set<std::string> inFile;
    for (int i = 0; i < 500 && !inFile.contains("second"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        inFile = NamesInFile(CookieStoreFile());
    }
    EXPECT_EQ(inFile, (std::set<std::string>{"first", "second"}));
    SetCookieWriteIntervalForTests(std::chrono::milliseconds(-1));
}

}  // namespace
}  // namespace vantrel::web
