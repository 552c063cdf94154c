/*
 * Checks IsMarketplaceAddress against tables of addresses and the verdict each must get. The
 * marketplace domains and their subdomains pass in any letter case. The configured service hosts
 * pass only exactly. Look-alike hosts, other ports, user names, numeric or bracketed hosts,
 * percent or backslash forms, other schemes and stray whitespace are refused. Each test builds a
 * list of PolicyCase entries and hands it to ExpectVerdicts.
 */
#include "core/web/AddressPolicy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/Config.h"

namespace vantrel::web {
namespace {

// The address is a std::string, not a C string, so a case can hold an embedded zero byte.
struct PolicyCase {
    std::string address;
    bool allowed;
};

// EXPECT_EQ rather than an assertion keeps checking after a mismatch, and streaming the address
// names the entry that failed.
void ExpectVerdicts(const std::vector<PolicyCase>& cases) {
    for (const PolicyCase& c : cases) {
        EXPECT_EQ(IsMarketplaceAddress(c.address), c.allowed) << c.address;
    }
}

// Ports 80 and 443 both pass whatever the scheme, as in http with 443. A single trailing dot on
// the host is accepted, and so are a hyphen inside a label, a query or a fragment straight after
// the host.
TEST(AddressPolicy, MarketplaceDomainsAndTheirSubdomainsOnDefaultPorts) {
    ExpectVerdicts({
        {"http://taobao.com", true},
        {"http://rate.taobao.com/detailCount.do?itemId=1", true},
        {"https://a.b.c.taobao.com/x", true},
        {"http://detail.tmall.com/item.htm?id=1", true},
        {"https://detail.tmall.hk/item.htm?id=1", true},
        {"HTTP://RATE.TAOBAO.COM/x", true},
        {"HtTpS://Rate.TaoBao.Com?x=1", true},
        {"http://rate.taobao.com#frag", true},
        {"http://rate.taobao.com:80/x", true},
        {"https://rate.taobao.com:443/x", true},
        {"http://rate.taobao.com:443/x", true},
        {"http://rate.taobao.com./x", true},
        {"http://my-shop.taobao.com/", true},
    });
}

// Refused here are hosts that contain or start with a marketplace domain, empty labels, two
// trailing dots, and labels starting or ending with a hyphen or holding an underscore. A
// marketplace domain seen only in the path, query or fragment is refused too.
TEST(AddressPolicy, OtherHostsAndLookAlikesAreRefused) {
    ExpectVerdicts({
        {"http://example.com/", false},
        {"http://nottaobao.com/", false},
        {"http://taobao.com.evil.org/", false},
        {"http://taobao.comm/", false},
        {"http://tmall.hk.evil/", false},
        {"http://evil.org/taobao.com", false},
        {"http://evil.org?.taobao.com", false},
        {"http://evil.org#.taobao.com", false},
        {"http://tmall.cn/", false},
        {"http://.taobao.com/", false},
        {"http://a..taobao.com/", false},
        {"http://rate.taobao.com../", false},
        {"http://-x.taobao.com/", false},
        {"http://x-.taobao.com/", false},
        {"http://rate_x.taobao.com/", false},
        {"http:///rate.taobao.com/", false},
        {"http://", false},
        {"", false},
    });
}

// Only an absent port, 80 or 443 passes, so empty, leading-zero, doubled and out-of-range ports
// fail. Any user part before @ fails, even when it reads like a marketplace host.
TEST(AddressPolicy, PortsUserNamesSchemesAndEncodingsThatHideAnotherTargetAreRefused) {
    ExpectVerdicts({
        {"http://rate.taobao.com:8080/x", false},
        {"http://rate.taobao.com:/x", false},
        {"http://rate.taobao.com:080/x", false},
        {"http://rate.taobao.com:80:80/x", false},
        {"http://rate.taobao.com:65616/x", false},
        {"http://user@rate.taobao.com/x", false},
        {"http://user:pw@rate.taobao.com/x", false},
        {"http://rate.taobao.com@192.168.1.1/x", false},
        {"http://rate.taobao.com:80@192.168.1.1:8080/", false},
        {"http://192.168.1.1:8080/cgi-bin/reboot.cgi?confirm=1", false},
        {"http://192.168.1.1/", false},
        {"http://127.0.0.1/", false},
        {"http://2130706433/", false},
        {"http://0x7f.1/", false},
        {"http://[::1]/", false},
        {"http://[::1]:80/", false},
        {"http://rate%2etaobao.com/", false},
        {"http://evil.org%2f.taobao.com/", false},
        {"http://evil.org\\.taobao.com/", false},
        {"http://evil.org\\@rate.taobao.com/", false},
        {"http://rate.taobao.com\\evil.org/", false},
        {"http://rate.\xCC\xD4.taobao.com/", false},
        {"http://rate.taobao.com\t/", false},
        {std::string("http://evil.org\0.taobao.com/", 28), false},
        {"ftp://rate.taobao.com/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)//taobao.com", false},
        {"//rate.taobao.com/x", false},
        {"http:/rate.taobao.com/x", false},
        {" http://rate.taobao.com/x", false},
        {"http://rate.taobao.com /x", false},
    });
}

// The hosts come from config, so these cases follow its values. Unlike marketplace domains, a sub.
// prefix or port 8080 on them is refused.
TEST(AddressPolicy, ConfiguredServiceHostsExactlyButNotTheirSubdomains) {
    const std::string price(config::PriceHistoryHost);
    const std::string speech(config::SpeechServiceHost);
    ExpectVerdicts({
        {"http://" + price + "/price/?id=1", true},
        {"https://" + speech + "/text2audio", true},
        {"http://" + std::string(config::ItemHistoryHost) + "/item-history/1", true},
        {"http://" + std::string(config::ShortUrlServiceHost) + "/tools/curl.php", true},
        {"http://sub." + speech + "/", false},
        {"http://" + price + ":8080/", false},
        {"http://baidu.com/", false},
    });
}

}  // namespace
}  // namespace vantrel::web
