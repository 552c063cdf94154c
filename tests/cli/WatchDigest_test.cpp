// The morning digest page read back by an HTML parser (libxml2): hostile shop bytes stay text, only web
// addresses become links, alerts come newest first.
#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ReportReaders.h"
#include "core/text/Encoding.h"
#include "core/watch/Digest.h"

namespace vantrel::watch {
namespace {

// What a browser would build from the page: the elements by name, the links, and the rows of the alert tables
// (each row's cells as text, UTF-8).
struct ReadPage {
    std::multiset<std::string> elements;
    std::vector<std::string> links;
    std::vector<std::vector<std::string>> alertRows;
    std::vector<std::string> texts;  // every text node, UTF-8
};

std::string Content(xmlNode* node) {
    xmlChar* text = xmlNodeGetContent(node);
    std::string out = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return out;
}

std::string AttributeOf(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string out = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return out;
}

void Walk(xmlNode* node, bool inAlerts, ReadPage& page) {
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_TEXT_NODE) {
            page.texts.push_back(Content(node));
            continue;
        }
        if (node->type != XML_ELEMENT_NODE) {
            continue;
        }
        const std::string name = reinterpret_cast<const char*>(node->name);
        page.elements.insert(name);
        if (name == "a") {
            page.links.push_back(AttributeOf(node, "href"));
        }
        const bool alerts = inAlerts || (name == "table" && AttributeOf(node, "class") == "alerts");
        if (alerts && name == "tr") {
            std::vector<std::string> cells;
            for (xmlNode* cell = node->children; cell != nullptr; cell = cell->next) {
                if (cell->type == XML_ELEMENT_NODE) {
                    cells.push_back(Content(cell));
                }
            }
            page.alertRows.push_back(cells);
        }
        Walk(node->children, alerts, page);
    }
}

ReadPage Parse(const std::string& bytes, const char* encoding) {
    ReadPage page;
    const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        htmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, encoding,
                       HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET),
        xmlFreeDoc);
    if (!doc) {
        ADD_FAILURE() << "the page cannot be parsed";
        return page;
    }
    Walk(xmlDocGetRootElement(doc.get()), false, page);
    return page;
}

Alert MakeAlert(AlertKind kind, std::int64_t time, std::string title, std::string link, std::string before,
                std::string after) {
    Alert a;
    a.id = time;
    a.shopKey = "http://mall-shop.tmall.com";
    a.kind = kind;
    a.itemId = "546151234567";
    a.time = time;
    a.title = std::move(title);
    a.link = std::move(link);
    a.before = std::move(before);
    a.after = std::move(after);
    return a;
}

class DigestPage : public ::testing::TestWithParam<bool> {};

// Shop bytes that try to open markup, leave an attribute, hide a "<" behind a stray lead byte, reach the terminal,
// or link to a script: in the parsed page they are text, and the only links lead to web addresses.
TEST_P(DigestPage, HostileShopBytesStayTextAndOnlyWebAddressesBecomeLinks) {
    const bool utf8 = GetParam();
    struct Case {
        std::string title;  // GBK
        std::string link;
        std::string shown;  // the item cell as the parsed page holds it (UTF-8)
        bool linked;
    };
    const std::vector<Case> cases = {
        {"</td></tr></table><script>alert(1)</script>", "javascript:alert(1)",
         "</td></tr></table><script>alert(1)</script>", false},
        {"\x81<img src=x onerror=alert(1)//", "JaVaScRiPt:alert(2)", "?<img src=x onerror=alert(1)//", false},
        {"\x1b]0;owned\x07\x1b[2J\x7F", " javascript:alert(3)", " ]0;owned  [2J ", false},
        {"&lt;b&gt; &#60;i&#62;", "data:text/html,<script>alert(4)</script>", "&lt;b&gt; &#60;i&#62;", false},
        {"q\"><a href=\"javascript:alert(5)\">x", "http://detail.tmall.com/item.htm?id=1&a=\"><script>",
         "q\"><a href=\"javascript:alert(5)\">x", true},
        {Utf8ToGbk("纯棉四件套") + "\xFF", "HTTPS://detail.tmall.com/item.htm?id=2", "纯棉四件套?", true},
    };
    DigestShop shop;
    shop.shop.shopKey = "http://mall-shop.tmall.com";
    shop.shop.lastResult = RunResult::Failed;
    shop.shop.lastRunAt = 1700000000;
    shop.shop.lastMessage = "\x1b[31m<b>" + Utf8ToGbk("网络超时") + "\x81";
    shop.title = "<script>alert('shop')</script>\x81";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        shop.alerts.push_back(MakeAlert(AlertKind::PriceDown, 1700000000 + static_cast<std::int64_t>(cases.size() - i),
                                        cases[i].title, cases[i].link, "<1>", "\x07\"2\""));
    }
    const std::string bytes = DigestHtml({shop}, 0, 1700001000, utf8);

    const ReadPage page = Parse(bytes, utf8 ? "UTF-8" : "GBK");
    for (const char* forbidden : {"script", "img", "b", "i"}) {
        EXPECT_EQ(page.elements.count(forbidden), 0u) << forbidden;
    }
    for (const std::string& link : page.links) {
        EXPECT_TRUE(link.starts_with("http://") || link.starts_with("HTTPS://")) << link;
    }
    std::size_t linked = 1;  // the shop's own address
    for (const Case& c : cases) {
        linked += c.linked ? 1 : 0;
    }
    EXPECT_EQ(page.links.size(), linked);
    ASSERT_EQ(page.alertRows.size(), cases.size() + 1);  // the header row first
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& row = page.alertRows[i + 1];
        ASSERT_EQ(row.size(), 4u) << i;
        EXPECT_EQ(row[1], "降价");
        EXPECT_EQ(row[2], cases[i].shown) << i;
        EXPECT_EQ(row[3], "<1> →  \"2\"") << i;
    }
    bool shopTitle = false;
    bool message = false;
    for (const std::string& text : page.texts) {
        shopTitle = shopTitle || text == "<script>alert('shop')</script>?";
        message = message || text.find(" [31m<b>网络超时?") != std::string::npos;
        for (const char ch : text) {
            const auto b = static_cast<unsigned char>(ch);
            EXPECT_FALSE(b < 0x20 && ch != '\n') << "control byte in " << text;
        }
    }
    EXPECT_TRUE(shopTitle);
    EXPECT_TRUE(message);
    if (!utf8) {
        // A reader that pairs any high byte with the next sees the same markup as a strict GBK reader.
        EXPECT_EQ(report_readers::Markup(bytes, true), report_readers::Markup(bytes, false));
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, DigestPage, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Utf8" : "Gbk"; });

// The page declares the encoding its bytes are in: GBK by default, UTF-8 when asked.
TEST(Digest, DeclaresTheEncodingOfItsBytes) {
    DigestShop shop;
    shop.shop.shopKey = "http://asyn-shop.taobao.com";
    shop.title = Utf8ToGbk("誠品小店");
    const std::string gbk = DigestHtml({shop}, 0, 1700000000, false);
    const std::string utf8 = DigestHtml({shop}, 0, 1700000000, true);
    EXPECT_NE(gbk.find("<meta charset=\"gbk\">"), std::string::npos);
    EXPECT_NE(gbk.find(Utf8ToGbk("誠品小店")), std::string::npos);
    EXPECT_EQ(gbk.find("誠品小店"), std::string::npos);
    EXPECT_NE(utf8.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(utf8.find("誠品小店"), std::string::npos);
    std::string converted = GbkToUtf8(gbk);
    converted.replace(converted.find("charset=\"gbk\""), 13, "charset=\"utf-8\"");
    EXPECT_EQ(converted, utf8);
}

// Every shop has its section: alerts newest first whatever order they come in, "没有新提醒" for a shop without
// any, a paused shop said to be paused, the run's outcome and the before → after of each change.
TEST(Digest, EveryShopWithItsAlertsNewestFirst) {
    DigestShop busy;
    busy.shop.shopKey = "http://mall-shop.tmall.com";
    busy.shop.lastResult = RunResult::Finished;
    busy.shop.lastRunAt = 1700000000;
    busy.alerts = {MakeAlert(AlertKind::NewItem, 1700000100, "a", "http://x/a", "", ""),
                   MakeAlert(AlertKind::TitleChanged, 1700000300, "c", "http://x/c", "old", "new"),
                   MakeAlert(AlertKind::RemovedItem, 1700000200, "b", "http://x/b", "", "")};
    busy.alerts[2].id = 7;
    DigestShop failing;
    failing.shop.shopKey = "http://asyn-shop.taobao.com";
    failing.shop.lastResult = RunResult::LoginNeeded;
    failing.alerts = {MakeAlert(AlertKind::LoginNeeded, 1700000400, "", "", "", Utf8ToGbk("需要登录"))};
    failing.alerts[0].itemId.clear();
    DigestShop quiet;
    quiet.shop.shopKey = "http://search-shop.taobao.com";
    quiet.shop.enabled = false;

    const ReadPage page = Parse(DigestHtml({busy, failing, quiet}, 1699990000, 1700001000, true), "UTF-8");
    std::vector<std::string> rows;
    for (const auto& row : page.alertRows) {
        ASSERT_EQ(row.size(), 4u);
        rows.push_back(row[1] + "|" + row[2] + "|" + row[3]);
    }
    const std::vector<std::string> expected = {"提醒|商品|变化", "标题变更|c|old → new", "下架|b|-",
                                               "上新|a|-",       "提醒|商品|变化",       "需要登录|-|需要登录"};
    EXPECT_EQ(rows, expected);
    const std::set<std::string> texts(page.texts.begin(), page.texts.end());
    EXPECT_EQ(texts.count("没有新提醒"), 1u);
    EXPECT_EQ(texts.count("已暂停"), 1u);
    EXPECT_EQ(page.links,
              (std::vector<std::string>{"http://mall-shop.tmall.com", "http://x/c", "http://x/b", "http://x/a",
                                        "http://asyn-shop.taobao.com", "http://search-shop.taobao.com"}));
}

}  // namespace
}  // namespace vantrel::watch
