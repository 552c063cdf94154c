// libFuzzer target: the watch digest page on hostile shop bytes.
//
// Input layout: pieces, each a length byte N and N bytes (the last one may be short): the shop's report title, its
// last run's message, then five pieces per alert (item id, title, link, before, after; at most 8 alerts, the kind
// by the alert's position).
//
// Properties besides "no crash, no sanitizer report":
// - the page's markup ("<", ">" and the double quotes inside tags) is that of the page with every text blank and
//   each link either "http://x" (where the alert's link is a web address) or none, whether a reader pairs GBK
//   bytes loosely or strictly;
// - every "&" starts one of the four references, no byte is a stray GBK byte, no control byte but the line ends;
// - every link leads to an http:// or https:// address;
// - the UTF-8 page is the GBK page converted, its declared encoding apart.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/core/export/ReportReaders.h"
#include "FuzzCheck.h"
#include "core/text/Encoding.h"
#include "core/watch/Digest.h"

namespace {

using namespace vantrel;
using report_readers::HasStrayByte;
using report_readers::ReferencesOnly;
using namespace vantrel::watch;

constexpr std::size_t kMaxAlerts = 8;
constexpr std::size_t kPiecesPerAlert = 5;

bool NoControlBytes(std::string_view page) {
    return std::none_of(page.begin(), page.end(), [](char ch) {
        const auto b = static_cast<unsigned char>(ch);
        return (b < 0x20 && ch != '\n') || b == 0x7F;
    });
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

bool WebAddress(std::string_view link) {
    const std::string lower = Lower(link.substr(0, 8));
    return lower.starts_with("http://") || lower.starts_with("https://");
}

// Every link of the page leads to a web address (a "<" in the page opens a tag: the markup is checked above).
bool WebLinksOnly(std::string_view page) {
    constexpr std::string_view kHref = "<a href=\"";
    for (std::size_t p = page.find(kHref); p != std::string_view::npos; p = page.find(kHref, p + 1)) {
        if (!WebAddress(page.substr(p + kHref.size()))) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < size;) {
        const std::size_t n = std::min<std::size_t>(data[i], size - i - 1);
        pieces.emplace_back(reinterpret_cast<const char*>(data + i + 1), n);
        i += 1 + n;
    }
    const auto piece = [&pieces](std::size_t k) { return k < pieces.size() ? pieces[k] : std::string(); };
    DigestShop shop;
    shop.shop.shopKey = "http://shop.taobao.com";
    shop.title = piece(0);
    shop.shop.lastMessage = piece(1);
    shop.shop.lastResult = shop.shop.lastMessage.empty() ? RunResult::Finished : RunResult::Failed;
    shop.shop.lastRunAt = 1700000000;
    DigestShop blank = shop;
    blank.title = shop.title.empty() ? "" : "t";
    blank.shop.lastMessage = shop.shop.lastMessage.empty() ? "" : "m";
    for (std::size_t a = 0; a < kMaxAlerts && 2 + a * kPiecesPerAlert < pieces.size(); ++a) {
        const std::size_t k = 2 + a * kPiecesPerAlert;
        Alert alert;
        alert.id = static_cast<std::int64_t>(a + 1);
        alert.kind = static_cast<AlertKind>(a % 8);
        alert.time = 1700000000 - static_cast<std::int64_t>(a);
        alert.itemId = piece(k);
        alert.title = piece(k + 1);
        alert.link = piece(k + 2);
        alert.before = piece(k + 3);
        alert.after = piece(k + 4);
        Alert plain = alert;
        // The same shape: a name where there is one, "→" where there is a before, a link where it is a web one.
        plain.itemId = alert.itemId.empty() ? "" : "i";
        plain.title = alert.title.empty() ? "" : "t";
        plain.link = WebAddress(alert.link) ? "http://x" : "";
        plain.before = alert.before.empty() ? "" : "b";
        plain.after = alert.after.empty() ? "" : "a";
        shop.alerts.push_back(alert);
        blank.alerts.push_back(plain);
    }
    const std::string page = DigestHtml({shop}, 0, 1700000100, false);
    const std::string plainPage = DigestHtml({blank}, 0, 1700000100, false);
    for (bool loose : {false, true}) {
        CHECK(report_readers::Markup(page, loose) == report_readers::Markup(plainPage, loose));
    }
    CHECK(ReferencesOnly(page));
    CHECK(!HasStrayByte(page));
    CHECK(NoControlBytes(page));
    CHECK(WebLinksOnly(page));

    std::string converted = GbkToUtf8(page);
    const std::size_t charset = converted.find("charset=\"gbk\"");
    CHECK(charset != std::string::npos);
    converted.replace(charset, 13, "charset=\"utf-8\"");
    CHECK(converted == DigestHtml({shop}, 0, 1700000100, true));
    return 0;
}
