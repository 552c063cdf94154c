/*
 * Tests the cookie matching helpers. DomainMatches uses the host-only flag to decide whether a
 * host must equal the cookie domain or may be a subdomain of it. PathMatches compares paths at
 * slash boundaries. CookieTargetOf turns an http or https address into a lowercased scheme, host
 * and path. CookiesFor combines these with the secure flag to pick and order the cookies for a
 * target.
 */
#include "core/web/CookieMatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::web {
namespace {

// The value is always "v", so each case varies only the fields under test.
Cookie Make(std::string name, std::string domain, bool hostOnly, std::string path, bool secure = false) {
    Cookie c;
    c.name = std::move(name);
    c.value = "v";
    c.domain = std::move(domain);
    c.hostOnly = hostOnly;
    c.path = std::move(path);
    c.secure = secure;
    return c;
}

TEST(CookieMatch, DomainsMatchTheirHostOrASubdomainOfADomainCookie) {
    struct Case {
        std::string domain;
        bool hostOnly;
        std::string host;
        bool matches;
    };
    for (const Case& c : std::vector<Case>{{"taobao.com", true, "taobao.com", true},
                                           {"taobao.com", true, "shop.taobao.com", false},
                                           {"taobao.com", false, "shop.taobao.com", true},
                                           {"taobao.com", false, "a.b.taobao.com", true},
                                           {"taobao.com", false, "nottaobao.com", false},
                                           {"taobao.com", false, "taobao.com.evil", false},
                                           {"0.0.1", false, "127.0.0.1", false},
                                           {"127.0.0.1", true, "127.0.0.1", true}}) {
        EXPECT_EQ(DomainMatches(Make("n", c.domain, c.hostOnly, "/"), c.host), c.matches)
            << c.domain << (c.hostOnly ? " host-only" : " domain") << " for " << c.host;
    }
}

TEST(CookieMatch, PathsMatchAtASlash) {
    struct Case {
        std::string cookiePath;
        std::string path;
        bool matches;
    };
    // A cookie path matches an equal path, or a longer one when the cookie path ends in a slash or
    // the next character is one. Thus /shop matches /shop/item.htm but not /shopping, and case
    // matters.
    for (const Case& c : std::vector<Case>{{"/", "/anything", true},
                                           {"/shop", "/shop", true},
                                           {"/shop", "/shop/item.htm", true},
                                           {"/shop/", "/shop/item.htm", true},
                                           {"/shop", "/shopping", false},
                                           {"/shop", "/", false},
                                           {"/Shop", "/shop", false}}) {
        EXPECT_EQ(PathMatches(c.cookiePath, c.path), c.matches) << c.cookiePath << " for " << c.path;
    }
}

TEST(CookieMatch, OnlyHttpAddressesWithAHostAreTargets) {
    // Scheme and host are lowercased, the fragment is dropped and an empty path becomes /.
    const auto target = CookieTargetOf("HTTPS://Shop.Taobao.COM#frag");
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->scheme, "https");
    EXPECT_EQ(target->host, "shop.taobao.com");
    EXPECT_EQ(target->path, "/");
    for (const char* url : {"ftp://shop.taobao.com/", "file:///etc/passwd", "not an address", ""}) {
        EXPECT_FALSE(CookieTargetOf(url).has_value()) << url;
    }
}

TEST(CookieMatch, SecureCookiesGoOverHttpsOnlyAndLongerPathsComeFirst) {
    // mid is host-only on shop.taobao.com, and other is on tmall.com, so it never matches these
    // targets.
    const std::vector<Cookie> all = {
        Make("root", "taobao.com", false, "/"), Make("deep", "taobao.com", false, "/shop/item"),
        Make("secure", "taobao.com", false, "/", true), Make("mid", "shop.taobao.com", true, "/shop"),
        Make("other", "tmall.com", false, "/")};
    auto names = [](const std::vector<Cookie>& cookies) {
        std::vector<std::string> out;
        for (const Cookie& c : cookies) {
            out.push_back(c.name);
        }
        return out;
    };
    // Over http, secure is left out. deep with /shop/item comes before mid with /shop, which comes
    // before root with /: longer paths first.
    EXPECT_EQ(names(CookiesFor(*CookieTargetOf("http://shop.taobao.com/shop/item/1"), all)),
              (std::vector<std::string>{"deep", "mid", "root"}));
    // At path / only root and secure match. Their paths tie in length and they come out in the
    // order they were given.
    EXPECT_EQ(names(CookiesFor(*CookieTargetOf("https://shop.taobao.com/"), all)),
              (std::vector<std::string>{"root", "secure"}));
}

}  // namespace
}  // namespace vantrel::web
