// libFuzzer target: the three shop listing crawlers over pages taken from the input (fuzz/FuzzRunHost.h).
//
// Input layout: byte 0 = flags (bits 0-1: 0 TaobaoShopCrawler, 1 TaobaoSearchCrawler, 2 and 3
// TmallShopCrawler; bit 2: a Tmall shop outside the main domain; bit 3: the captured page normalised as the
// login window leaves it), then the captured listing page, then one answer per fetch, cut at the separator.
//
// Properties besides "no crash, no sanitizer report": the crawl ends in exactly one way (analysis armed, or
// the run finished with a crawl failure text); it asks only its own shop; it fetches no more than the answers
// can explain (an overclaiming pager stops once pages bring nothing new); every ItemIdList line is one usable,
// distinct line (Tmall: a full item address without a double quote); the status line holds only crawl texts.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "FuzzRunHost.h"
#include "core/crawl/ItemIdList.h"
#include "core/crawl/RunTexts.h"
#include "core/crawl/ShopCrawlers.h"
#include "core/platform/Config.h"
#include "core/web/CapturedPage.h"

namespace {

using vantrel::fuzzing::FuzzRunHost;

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const unsigned flags = data[0];
    std::vector<std::string> pieces =
        vantrel::fuzzing::SplitAnswers(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    std::string captured = std::move(pieces.front());
    pieces.erase(pieces.begin());
    if (flags & 8) {
        captured = vantrel::NormaliseCapturedPage(captured);
    }

    const int kind = static_cast<int>(flags & 3);
    const bool tmall = kind >= 2;
    const std::string shop = !tmall        ? "http://shop1.taobao.com"
                             : (flags & 4) ? "http://shop3.tmall.hk"
                                           : "http://shop2.tmall.com";
    // Each answer serves at most one page try; a page may take 5 tries (Tmall), the key search 5 more, and an
    // overclaiming pager may cost two pages past the last answer.
    const int fuse = 5 * static_cast<int>(pieces.size()) + 32;
    const std::size_t answers = pieces.size();
    FuzzRunHost host(shop, std::move(pieces), fuse);
    host.state.SetListingPageText(captured);

    switch (kind) {
        case 0:
            vantrel::TaobaoShopCrawler(host);
            break;
        case 1:
            vantrel::TaobaoSearchCrawler(host);
            break;
        default:
            vantrel::TmallShopCrawler(host);
            break;
    }

    CHECK(!host.blown);
    CHECK(host.fetched.size() <= 5 * answers + 16);
    if (host.finished.empty()) {
        CHECK(host.armAnalysis == 1);
    } else {
        CHECK(host.finished.size() == 1 && host.armAnalysis == 0);
        CHECK(host.finished[0] == vantrel::texts::NetworkTimeout() ||
              host.finished[0] == vantrel::texts::NetworkTimeoutCookies());
    }
    for (const std::string& status : host.statuses) {
        CHECK(status == vantrel::texts::NetworkTimeout() || status == vantrel::texts::NetworkTimeoutCookies() ||
              status == vantrel::PagingStoppedText());
    }
    for (const std::string& address : host.fetched) {
        CHECK(StartsWith(address, shop + "/"));
    }

    const std::string prefix =
        "http://" + std::string(shop.find(vantrel::config::TmallMainDomainMark) != std::string::npos
                                    ? std::string(vantrel::config::MallDetailHost) + "/item.htm?id="
                                    : std::string(vantrel::config::MallGlobalDetailHost) + "/hk/item.htm?id=");
    const std::vector<std::string> lines = vantrel::ItemIdList::SplitLines(host.state.Items.Text());
    CHECK(lines.size() == host.state.Items.LineCount());
    std::set<std::string> distinct;
    for (const std::string& line : lines) {
        CHECK(!line.empty());
        CHECK(line.find('\r') == std::string::npos && line.find('\n') == std::string::npos);
        CHECK(distinct.insert(line).second);
        if (tmall) {
            CHECK(StartsWith(line, prefix) && line.size() > prefix.size());
            CHECK(line.find('"') == std::string::npos);
        }
    }
    return 0;
}
