// Marker search speed of the text operations against std::string_view::find on the same bytes.
//
// Part 1: a 300 KB GBK marketplace-like page (HTML with Chinese text and script) with the marker near
// the end, as the analysers search item pages. Goal: the text operations reach at least 0.8 of the
// speed of std::string_view::find for every marker, one byte long included, although they scan by GBK
// characters. Both sides are timed in alternating short batches of this thread's CPU time, the best
// batch of each counting, so that other processes on a shared machine skew neither side.
// Part 2: adversarial inputs (long markers, repetitive texts, long runs of double-byte characters) at
// two sizes: the throughput of a linear search stays flat when the text grows four times.
//
// Throughput = bytes of text scanned (up to the end of the first match, or the whole text) / time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text/Encoding.h"
#include "core/text/TextOps.h"

namespace {

using vantrel::Utf8ToGbk;
namespace text = vantrel::text;

// CPU time of this thread: a batch that other processes interrupt is not charged for their turn, which
// keeps the figures steady on a shared machine.
double ThreadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double BatchSeconds(const std::function<void()>& call, std::size_t reps) {
    const double t0 = ThreadSeconds();
    for (std::size_t i = 0; i < reps; ++i) {
        call();
    }
    return ThreadSeconds() - t0;
}

// Best time per call over a few batches; each batch runs for about target / 4 seconds.
double SecondsPerCall(const std::function<void()>& call, double target = 0.15) {
    std::size_t reps = 1;
    while (BatchSeconds(call, reps) < target / 4 && reps < (std::size_t{1} << 30)) {
        reps *= 4;
    }
    double best = 1e300;
    for (int batch = 0; batch < 5; ++batch) {
        best = std::min(best, BatchSeconds(call, reps) / static_cast<double>(reps));
    }
    return best;
}

// Best time per call of a and of b, timed in alternating batches of at least 0.1 ms each, so that both see
// the same state of the machine; about `target` seconds in all and at least 5 rounds.
std::pair<double, double> SecondsPerCallSideBySide(const std::function<void()>& a, const std::function<void()>& b,
                                                   double target = 0.3) {
    auto calibrate = [](const std::function<void()>& call) {
        std::size_t reps = 1;
        while (BatchSeconds(call, reps) < 1e-4 && reps < (std::size_t{1} << 30)) {
            reps *= 2;
        }
        return reps;
    };
    const std::size_t repsA = calibrate(a);
    const std::size_t repsB = calibrate(b);
    double bestA = 1e300;
    double bestB = 1e300;
    const double start = ThreadSeconds();
    for (int round = 0; round < 5 || ThreadSeconds() - start < target; ++round) {
        bestA = std::min(bestA, BatchSeconds(a, repsA) / static_cast<double>(repsA));
        bestB = std::min(bestB, BatchSeconds(b, repsB) / static_cast<double>(repsB));
    }
    return {bestA, bestB};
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
        const auto [tContains, tFind] =
            SecondsPerCallSideBySide([&] { benchmark::DoNotOptimize(text::Contains(page, m.bytes)); },
                                     [&] { benchmark::DoNotOptimize(sv.find(m.bytes)); });
        char label[128];
        std::snprintf(label, sizeof label, "Contains, %s", m.name);
        PrintRow(label, scanned, MBps(scanned, tContains), MBps(scanned, tFind));
        worst = std::min(worst, tFind / tContains);

        // PieceAfter scans to the end (there is no second occurrence) and copies the rest.
        const auto [tPiece, tStdPiece] = SecondsPerCallSideBySide(
            [&] { benchmark::DoNotOptimize(text::PieceAfter(page, m.bytes)); },
            [&] {
                const std::size_t p = sv.find(m.bytes);
                const std::size_t q = sv.find(m.bytes, p + m.bytes.size());
                std::string piece(
                    sv.substr(p + m.bytes.size(), q == std::string_view::npos ? q : q - p - m.bytes.size()));
                benchmark::DoNotOptimize(piece);
            });
        std::snprintf(label, sizeof label, "PieceAfter, %s", m.name);
        PrintRow(label, page.size(), MBps(page.size(), tPiece), MBps(page.size(), tStdPiece));
        worst = std::min(worst, tStdPiece / tPiece);
    }
    std::printf("  lowest ratio text ops / string_view: %.2f (goal: at least 0.80) -> %s\n\n", worst,
                worst >= 0.8 ? "met" : "NOT MET");
}

struct Adversarial {
    const char* name;
    std::function<std::string(std::size_t)> text;
    std::string marker;
    bool runStd;
};

// A text of head and then unit repeated until it holds at least n bytes.
std::function<std::string(std::size_t)> Repeated(std::string head, std::string unit) {
    return [head = std::move(head), unit = std::move(unit)](std::size_t n) {
        std::string t = head;
        while (t.size() < n) {
            t += unit;
        }
        return t;
    };
}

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
        {"(\"a\"x5000 \"b\")*, marker \"a\"x10000", Repeated("", std::string(5000, 'a') + "b"), tenK_a, true},
        {"(B0x4999 B1)*, marker B0x10000", Repeated("", std::string(4999, '\xB0') + "\xB1"), tenK_high, true},
        {"x (B0 41)*, marker (41 B0)x5000 41 at trails only", Repeated("x", "\xB0\x41"), trailMarker, false},
        // One-byte markers: every occurrence is a trail byte, found directly and at the end of long lead runs.
        {"x (B0 41)*, marker 41 at trails only", Repeated("x", "\xB0\x41"), "\x41", false},
        {"(x B0x999 41)*, marker 41 at trails only", Repeated("", "x" + std::string(999, '\xB0') + "\x41"), "\x41",
         false},
    };
    std::printf("Adversarial inputs: Contains over the whole text (no match at a character start)\n");
    std::printf("  %-44s %12s %15s %15s %8s\n", "text, marker", "size", "text ops", "string_view", "ratio");
    for (const auto& c : cases) {
        // Both sizes timed side by side, so that their ratio does not depend on the machine's load.
        const std::string small = c.text(std::size_t{1} << 20);
        const std::string large = c.text(std::size_t{4} << 20);
        const auto [tSmall, tLarge] =
            SecondsPerCallSideBySide([&] { benchmark::DoNotOptimize(text::Contains(small, c.marker)); },
                                     [&] { benchmark::DoNotOptimize(text::Contains(large, c.marker)); }, 1.0);
        double stdRate = 0;
        if (c.runStd) {
            const std::string_view sv(small);
            stdRate = MBps(small.size(), SecondsPerCall([&] { benchmark::DoNotOptimize(sv.find(c.marker)); }, 0.05));
        }
        PrintRow(c.name, small.size(), MBps(small.size(), tSmall), stdRate);
        PrintRow(c.name, large.size(), MBps(large.size(), tLarge), 0);
        std::printf("  %-44s throughput at 4 MB / at 1 MB: %.2f (about 1 for linear time)\n", "",
                    MBps(large.size(), tLarge) / MBps(small.size(), tSmall));
    }
    std::printf(
        "  (the last three cases have matches at trail bytes only, which string_view::find reports,\n"
        "   so there is no like-for-like figure for them)\n");
}

}  // namespace

int main() {
    RealisticPage();
    AdversarialInputs();
    return 0;
}
