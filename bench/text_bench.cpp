// Marker search speed of the text operations against std::string_view::find on the same bytes.
//
// Part 1: a 300 KB GBK marketplace-like page (HTML with Chinese text and script) with the marker near
// the end, as the analysers search item pages. Goal: the text operations reach at least half the
// speed of std::string_view::find although they scan by GBK characters.
// Part 2: adversarial inputs (long markers, repetitive texts, long runs of double-byte characters) at
// two sizes: the throughput of a linear search stays flat when the text grows four times.
//
// Throughput = bytes of text scanned (up to the end of the first match, or the whole text) / time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/Encoding.h"
#include "core/text/TextOps.h"

namespace {

using vantrel::Utf8ToGbk;
namespace text = vantrel::text;

// Best time per call over a few batches; each batch runs for about `target` seconds.
double SecondsPerCall(const std::function<void()>& call, double target = 0.15) {
    using Clock = std::chrono::steady_clock;
    std::size_t reps = 1;
    for (;;) {
        const auto t0 = Clock::now();
        for (std::size_t i = 0; i < reps; ++i) {
            call();
        }
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (s >= target / 4 || reps >= (std::size_t{1} << 30)) {
            break;
        }
        reps *= 4;
    }
    double best = 1e300;
    for (int batch = 0; batch < 5; ++batch) {
        const auto t0 = Clock::now();
        for (std::size_t i = 0; i < reps; ++i) {
            call();
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count() / reps);
    }
    return best;
}

double MBps(std::size_t bytes, double seconds) {
    return static_cast<double>(bytes) / seconds / 1e6;
}

// A marketplace-like page: item blocks of markup, Chinese titles and descriptions, script data.
std::string MakePage(std::size_t size, std::mt19937& rng) {
    const std::vector<std::string> chinese = {
        Utf8ToGbk("新款女装春季连衣裙"),
        Utf8ToGbk("正品保证"),
        Utf8ToGbk("七天无理由退换"),
        Utf8ToGbk("包邮"),
        Utf8ToGbk("月销量"),
        Utf8ToGbk("累计评价"),
        Utf8ToGbk("收藏宝贝"),
        Utf8ToGbk("的"),
        Utf8ToGbk("店铺动态评分"),
        Utf8ToGbk("宝贝与描述相符"),
        Utf8ToGbk("卖家服务态度"),
        Utf8ToGbk("物流服务的质量"),
        Utf8ToGbk("，"),
        Utf8ToGbk("。"),
        Utf8ToGbk("　"),
        Utf8ToGbk("全店满199元减20元"),
        Utf8ToGbk("颜色分类：黑色"),
        Utf8ToGbk("尺码：均码"),
        Utf8ToGbk("客服中心"),
        Utf8ToGbk("手机淘宝"),
        Utf8ToGbk("查看更多"),
    };
    const std::vector<std::string> markup = {
        "<div class=\"item\" data-id=\"5234567890\">",
        "<a href=\"//item.example.com/item.htm?id=5234567890\" target=\"_blank\">",
        "</a>",
        "</div>\r\n",
        "<span class=\"tb-rmb-num\">128.00</span>",
        "<img data-src=\"//img.example.com/imgextra/i1/T1abcdefg_50x50.jpg\" />",
        "<li class=\"tb-pic tb-s50\">",
        "<script>var g_config = {now:1452000000000, dbst:1451577600000, rate:'//rate.example.com/x'};</script>",
        "<p style=\"margin:0 auto;\">",
        "</p>",
        " ",
        "\t\t",
    };
    std::string page = "<!DOCTYPE html><html><head><meta charset=\"gbk\"><title>" + Utf8ToGbk("店铺首页") +
                       Utf8ToGbk("-淘宝网</title>") + "</head><body>\r\n";
    while (page.size() < size) {
        if (rng() % 5 < 3) {
            page += chinese[rng() % chinese.size()];
        } else {
            page += markup[rng() % markup.size()];
        }
    }
    page.resize(size);
    // Do not end inside a double-byte character.
    std::size_t start = 0;
    while (start < page.size()) {
        const std::size_t len = static_cast<unsigned char>(page[start]) >= 0x80 ? 2 : 1;
        if (start + len > page.size()) {
            page.resize(start);
            break;
        }
        start += len;
    }
    return page;
}

void PrintRow(const char* name, std::size_t bytes, double ours, double std) {
    if (std > 0) {
        std::printf("  %-44s %9.1f KB %10.0f MB/s %10.0f MB/s %8.2f\n", name, bytes / 1024.0, ours, std, ours / std);
    } else {
        std::printf("  %-44s %9.1f KB %10.0f MB/s %15s %8s\n", name, bytes / 1024.0, ours, "-", "-");
    }
}

void RealisticPage() {
    std::mt19937 rng(2016);
    const std::string body = MakePage(300 * 1024, rng);
    struct Marker {
        const char* name;
        std::string bytes;
    };
    const Marker markers[] = {
        {"GBK marker \"当前价：<b>\"", Utf8ToGbk("当前价：<b>")},
        {"ASCII marker \"rateCounterApi:\\\"\"", "rateCounterApi:\""},
        {"GBK marker \"最低价：<\"", Utf8ToGbk("最低价：<")},
        {"one character \"@\"", "@"},
    };
    std::printf("Realistic page: %zu KB of GBK markup and Chinese text, marker near the end\n", body.size() / 1024);
    std::printf("  %-44s %12s %15s %15s %8s\n", "operation", "scanned", "text ops", "string_view", "ratio");
    double worst = 1e300;
    for (const auto& m : markers) {
        // The marker once, 2 KB before the end, and a piece after it.
        const std::string page =
            body.substr(0, body.size() - 2048) + m.bytes + "99.00</b>" + body.substr(body.size() - 2048);
        const std::string_view sv(page);
        const std::size_t at = sv.find(m.bytes);
        if (text::Find(page, m.bytes) != at || at != body.size() - 2048) {
            std::printf("  MISMATCH for %s\n", m.name);
            continue;
        }
        const std::size_t scanned = at + m.bytes.size();
        const double tContains = SecondsPerCall([&] { benchmark::DoNotOptimize(text::Contains(page, m.bytes)); });
        const double tFind = SecondsPerCall([&] { benchmark::DoNotOptimize(sv.find(m.bytes)); });
        char label[128];
        std::snprintf(label, sizeof label, "Contains, %s", m.name);
        PrintRow(label, scanned, MBps(scanned, tContains), MBps(scanned, tFind));
        worst = std::min(worst, tFind / tContains);

        // PieceAfter scans to the end (there is no second occurrence) and copies the rest.
        const double tPiece = SecondsPerCall([&] { benchmark::DoNotOptimize(text::PieceAfter(page, m.bytes)); });
        const double tStdPiece = SecondsPerCall([&] {
            const std::size_t p = sv.find(m.bytes);
            const std::size_t q = sv.find(m.bytes, p + m.bytes.size());
            std::string piece(sv.substr(p + m.bytes.size(), q == std::string_view::npos ? q : q - p - m.bytes.size()));
            benchmark::DoNotOptimize(piece);
        });
        std::snprintf(label, sizeof label, "PieceAfter, %s", m.name);
        PrintRow(label, page.size(), MBps(page.size(), tPiece), MBps(page.size(), tStdPiece));
        worst = std::min(worst, tStdPiece / tPiece);
    }
    std::printf("  lowest ratio text ops / string_view: %.2f (goal: at least 0.50) -> %s\n\n", worst,
                worst >= 0.5 ? "met" : "NOT MET");
}

struct Adversarial {
    const char* name;
    std::function<std::string(std::size_t)> text;
    std::string marker;
    bool runStd;
};

void AdversarialInputs() {
    const std::string tenK_ab = std::string(10000, 'a') + "b";
    const std::string tenK_a(10000, 'a');
    const std::string tenK_high(10000, '\xB0');
    std::string trailMarker;
    for (int i = 0; i < 5000; ++i) {
        trailMarker += "\x41\xB0";
    }
    trailMarker += "\x41";
    const Adversarial cases[] = {
        {"\"aaa...a\", marker \"a\"x10000 + \"b\"", [](std::size_t n) { return std::string(n, 'a'); }, tenK_ab, true},
        {"(\"a\"x5000 \"b\")*, marker \"a\"x10000",
         [](std::size_t n) {
             std::string t;
             while (t.size() < n) {
                 t += std::string(5000, 'a') + "b";
             }
             return t;
         },
         tenK_a, true},
        {"(B0x4999 B1)*, marker B0x10000",
         [](std::size_t n) {
             std::string t;
             while (t.size() < n) {
                 t += std::string(4999, '\xB0') + "\xB1";
             }
             return t;
         },
         tenK_high, true},
        {"x (B0 41)*, marker (41 B0)x5000 41 at trails only",
         [](std::size_t n) {
             std::string t = "x";
             while (t.size() < n) {
                 t += "\xB0\x41";
             }
             return t;
         },
         trailMarker, false},
    };
    std::printf("Adversarial inputs: Contains over the whole text (no match at a character start)\n");
    std::printf("  %-44s %12s %15s %15s %8s\n", "text, marker", "size", "text ops", "string_view", "ratio");
    for (const auto& c : cases) {
        double first = 0;
        for (std::size_t size : {std::size_t{1} << 20, std::size_t{4} << 20}) {
            const std::string t = c.text(size);
            const double ours = SecondsPerCall([&] { benchmark::DoNotOptimize(text::Contains(t, c.marker)); });
            double stdRate = 0;
            if (c.runStd && size == (std::size_t{1} << 20)) {
                const std::string_view sv(t);
                stdRate = MBps(t.size(), SecondsPerCall([&] { benchmark::DoNotOptimize(sv.find(c.marker)); }, 0.05));
            }
            PrintRow(c.name, t.size(), MBps(t.size(), ours), stdRate);
            if (first == 0) {
                first = MBps(t.size(), ours);
            } else {
                std::printf("  %-44s throughput at 4 MB / at 1 MB: %.2f (about 1 for linear time)\n", "",
                            MBps(t.size(), ours) / first);
            }
        }
    }
    std::printf(
        "  (the last case has matches at trail bytes only: string_view::find reports one at offset 1,\n"
        "   so there is no like-for-like figure for it)\n");
}

}  // namespace

int main() {
    RealisticPage();
    AdversarialInputs();
    return 0;
}
