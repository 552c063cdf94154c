// Loopback GETs per second through WebRequest against a local cpp-httplib server, next to the same number of
// GETs made with a bare libcurl handle (fresh handle and connection each, HTTP/1.0), in the same run.
// The ratio is the cost of our layer: settings snapshot, cookie share, options, the body cap. WebRequest keeps one
// handle per thread, so a second bare line reuses one handle too (reset before each GET): the ratio to it is the
// cost of the layer alone.
//   web_bench [REQUESTS]   (default 2000 of each kind)
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/DataFolder.h"
#include "core/web/CookieStore.h"
#include "core/web/WebRequest.h"

namespace {

using Clock = std::chrono::steady_clock;

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* userdata) {
    static_cast<std::string*>(userdata)->append(data, size * count);
    return size * count;
}

std::string BareGetOn(CURL* h, const std::string& url) {
    std::string body;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(h);
    return body;
}

std::string BareGet(const std::string& url) {
    CURL* h = curl_easy_init();
    std::string body = BareGetOn(h, url);
    curl_easy_cleanup(h);
    return body;
}

std::string BareGetReused(const std::string& url) {
    static CURL* h = curl_easy_init();
    curl_easy_reset(h);
    return BareGetOn(h, url);
}

struct Samples {
    std::vector<double> micros;
    int bad = 0;
    double Median() {
        std::sort(micros.begin(), micros.end());
        return micros.empty() ? 0 : micros[micros.size() / 2];
    }
    double Total() const {
        double sum = 0;
        for (double m : micros) {
            sum += m;
        }
        return sum;
    }
};

template <typename Get>
void TimeOne(Samples& samples, const std::string& url, std::size_t expectSize, Get get) {
    const auto start = Clock::now();
    const std::size_t size = get(url).size();
    samples.micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    samples.bad += size != expectSize;
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    const std::filesystem::path data =
        std::filesystem::temp_directory_path() / ("vantrel-web-bench-" + std::to_string(::getpid()));
    vantrel::SetDataFolder(data);

    const std::string page(1024, 'x');
    httplib::Server server;
    server.set_tcp_nodelay(true);
    server.Get("/page", [&](const httplib::Request&, httplib::Response& res) { res.set_content(page, "text/html"); });
    server.Get("/cookie", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "visit=" + std::to_string(Clock::now().time_since_epoch().count()) + "; Path=/");
        res.set_content(page, "text/html");
    });
    // 50 fresh persistent cookies on every answer: the store's limits and the deferred file writes keep each
    // request's cost flat however long the flood goes on.
    int floodAnswer = 0;
    server.Get("/flood", [&](const httplib::Request&, httplib::Response& res) {
        const std::string n = std::to_string(floodAnswer++);
        for (int i = 0; i < 50; ++i) {
            res.headers.emplace("Set-Cookie", "f" + n + "_" + std::to_string(i) + "=1; Max-Age=86400; Path=/");
        }
        res.set_content(page, "text/html");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });
    while (!server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::string url = base + "/page";
    const std::string cookieUrl = base + "/cookie";

    auto ours = [](const std::string& u) { return vantrel::web::WebRequest(u); };
    Samples warm;
    for (int i = 0; i < 50; ++i) {  // creates the client, warms caches
        TimeOne(warm, url, page.size(), ours);
        TimeOne(warm, url, page.size(), BareGet);
        TimeOne(warm, url, page.size(), BareGetReused);
    }

    // One of each kind in turn, each timed by itself, so that drift of the machine hits all kinds alike;
    // medians keep the odd stall of a busy machine out of the comparison.
    Samples bare;
    Samples bareReused;
    Samples plain;
    Samples cookie;
    for (int i = 0; i < requests; ++i) {
        TimeOne(bare, url, page.size(), BareGet);
        TimeOne(bareReused, url, page.size(), BareGetReused);
        TimeOne(plain, url, page.size(), ours);
        TimeOne(cookie, cookieUrl, page.size(), ours);
    }
    auto line = [&](const char* name, Samples& s) {
        std::printf("  %-30s %8.0f GET/s   median %6.1f us   mean %6.1f us\n", name, requests * 1e6 / s.Total(),
                    s.Median(), s.Total() / requests);
    };
    std::printf("loopback GET, 1 KiB body, fresh HTTP/1.0 connection each, %d requests of each kind\n", requests);
    line("bare libcurl handle", bare);
    line("bare libcurl, one handle reset", bareReused);
    line("WebRequest", plain);
    line("WebRequest, Set-Cookie each", cookie);
    const double ratio = plain.Median() / bare.Median();
    std::printf("  ratio WebRequest/bare (medians) %6.2f   (overhead %+.1f us/GET)\n", ratio,
                plain.Median() - bare.Median());
    std::printf("  ratio WebRequest/bare one handle %5.2f   (overhead %+.1f us/GET)\n",
                plain.Median() / bareReused.Median(), plain.Median() - bareReused.Median());

    // The flood last, by itself: the first and the last tenth of its requests side by side.
    const int floodRequests = std::max(10, requests / 4);
    const std::uint64_t writesBefore = vantrel::web::CookieFileWritesForTests();
    Samples flood;
    for (int i = 0; i < floodRequests; ++i) {
        TimeOne(flood, base + "/flood", page.size(), ours);
    }
    vantrel::web::FlushCookieFile();
    const std::size_t tenth = std::max<std::size_t>(1, flood.micros.size() / 10);
    auto mean = [&](std::size_t from) {
        double sum = 0;
        for (std::size_t i = from; i < from + tenth; ++i) {
            sum += flood.micros[i];
        }
        return sum / static_cast<double>(tenth);
    };
    const double firstTenth = mean(0);
    const double lastTenth = mean(flood.micros.size() - tenth);
    std::printf(
        "  Set-Cookie flood, 50 per answer, %d requests: %.0f GET/s, first tenth %.0f us, last tenth %.0f us,"
        " %zu cookies kept, %llu file writes\n",
        floodRequests, floodRequests * 1e6 / flood.Total(), firstTenth, lastTenth, vantrel::web::ListCookies().size(),
        static_cast<unsigned long long>(vantrel::web::CookieFileWritesForTests() - writesBefore));
    const int bad = bare.bad + bareReused.bad + plain.bad + cookie.bad + warm.bad + flood.bad;
    if (bad != 0) {
        std::printf("  %d requests gave a wrong body\n", bad);
    }

    server.stop();
    listener.join();
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
    return bad == 0 ? 0 : 1;
}
