// libFuzzer target: the Taobao and Tmall item analysers over pages and answers taken from the input
// (fuzz/FuzzRunHost.h).
//
// Input layout: byte 0 = flags (bit 0: the Tmall analyser), then the ItemIdList text (lines cut at CR LF, at
// most kMaxLines of them, those a crawler would not list left out), then one answer per fetch (item pages, counters,
// price history), cut at the separator.
//
// Properties besides "no crash, no sanitizer report": the pass ends with one FinishRun ("下载失败…" with no row
// for an empty list, else "已完成任务！" with one row per line, numbered in order); every item stays within its
// bounded number of requests and at most two security checks; an item with an id keeps its address and id
// cells (Tmall: "-" as listing time on every row); every time cell is empty or a time text; every request besides
// the item lines themselves goes to the marketplace or a configured service (never where a page points elsewhere).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzRunHost.h"
#include "core/analysis/ItemAnalysers.h"
#include "core/analysis/ResultTable.h"
#include "core/crawl/ItemIdList.h"
#include "core/crawl/RunTexts.h"
#include "core/crawl/ShopCrawlers.h"
#include "core/platform/Config.h"
#include "core/text/TextOps.h"
#include "core/web/AddressPolicy.h"

namespace {

using vantrel::fuzzing::FuzzRunHost;

constexpr std::size_t kMaxLines = 6;
// The most requests one item can make: Taobao 20 page tries, 1 favourites, 2 x 10 sales and 2 x 10 reviews
// (around a security check each), 5 price tries; Tmall fewer.
constexpr int kMaxRequestsPerItem = 20 + 1 + 20 + 20 + 5;

// "" or digits "-" DD "-" DD " " DD ":" DD ":" DD.
bool TimeTextOrEmpty(std::string_view s) {
    if (s.empty()) {
        return true;
    }
    if (s.size() < 19) {
        return false;
    }
    const std::size_t y = s.size() - 15;
    for (std::size_t i = 0; i < y; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
    }
    constexpr std::string_view shape = "-DD-DD DD:DD:DD";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = s[y + i];
        if (shape[i] == 'D' ? (c < '0' || c > '9') : c != shape[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool tmall = (data[0] & 1) != 0;
    std::vector<std::string> pieces =
        vantrel::fuzzing::SplitAnswers(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    std::vector<std::string> lines = vantrel::ItemIdList::SplitLines(pieces.front());
    pieces.erase(pieces.begin());
    if (lines.size() > kMaxLines) {
        lines.resize(kMaxLines);
    }

    const int fuse = kMaxRequestsPerItem * static_cast<int>(lines.size()) + 1;
    FuzzRunHost host(tmall ? "http://shop2.tmall.com" : "http://shop1.taobao.com", std::move(pieces), fuse);
    for (const std::string& line : lines) {
        // Only lines a crawler could list (and the empty line, which the analysers skip); a repeated line is
        // listed once.
        if (line.empty() || vantrel::UsableItemLine(line)) {
            host.state.Items.AppendLine(line);
        }
    }
    const std::vector<std::string> listed = vantrel::ItemIdList::SplitLines(host.state.Items.Text());

    if (tmall) {
        vantrel::TmallItemAnalyser(host);
    } else {
        vantrel::TaobaoItemAnalyser(host);
    }

    CHECK(!host.blown);
    CHECK(host.finished.size() == 1);
    CHECK(host.armAnalysis == 0 && host.reopenedLogin == 0);
    if (listed.empty()) {
        CHECK(host.finished[0] == vantrel::texts::DownloadFailed());
        CHECK(host.table.RowCount() == 0);
        CHECK(host.fetched.empty());
        return 0;
    }
    CHECK(host.finished[0] == vantrel::texts::Finished());
    for (const std::string& address : host.fetched) {
        CHECK(vantrel::web::IsMarketplaceAddress(address) ||
              std::find(listed.begin(), listed.end(), address) != listed.end());
    }
    CHECK(host.table.RowCount() == static_cast<int>(listed.size()));
    CHECK(host.securityChecks <= 2 * static_cast<int>(listed.size()));
    CHECK(!tmall || host.securityChecks == 0);

    for (int row = 0; row < host.table.RowCount(); ++row) {
        const std::string& line = listed[static_cast<std::size_t>(row)];
        CHECK(host.table.Cell(row, vantrel::kSeq) == std::to_string(row + 1));
        for (int column : {vantrel::kListedAt, vantrel::kPublishedAt, vantrel::kDelistAt}) {
            const std::string cell = host.table.Cell(row, column);
            CHECK(TimeTextOrEmpty(cell) || (tmall && column == vantrel::kListedAt && cell == "-"));
        }
        if (tmall) {
            CHECK(host.table.Cell(row, vantrel::kListedAt) == "-");
            const std::string id =
                vantrel::text::Contains(line, "id=") ? vantrel::text::PieceAfter(line, "id=") : std::string();
            if (!id.empty()) {
                CHECK(host.table.Cell(row, vantrel::kItemId) == id);
                CHECK(host.table.Cell(row, vantrel::kItemUrl) ==
                      "https://" + std::string(vantrel::config::MallDetailHost) + "/item.htm?id=" + id);
            }
        } else if (!line.empty()) {
            CHECK(host.table.Cell(row, vantrel::kItemId) == line);
            CHECK(host.table.Cell(row, vantrel::kItemUrl) ==
                  "https://" + std::string(vantrel::config::ItemPageHost) + "/item.htm?id=" + line);
        }
    }
    return 0;
}
