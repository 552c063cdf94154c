#include "core/web/Cookie.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace vantrel::web {
namespace {

bool CleanField(std::string_view s) {
    return s.find_first_of(std::string_view("\t\r\n\0", 4)) == std::string_view::npos;
}

// A host or domain as the file can hold it: the line's leading dot marks a domain cookie, so the domain itself
// must not begin with one (nor be empty), and "#" would make the line a comment.
bool ValidDomain(std::string_view d) {
    if (d.empty() || d.front() == '.' || d.find("..") != std::string_view::npos) {
        return false;
    }
    return std::none_of(d.begin(), d.end(), [](char ch) {
        const auto b = static_cast<unsigned char>(ch);
        return b <= 0x20 || b == 0x7F || ch == '#' || ch == '/' || ch == '\\';
    });
}

}  // namespace

bool Cookie::SameKey(const Cookie& other) const {
    return KeyOf(*this) == KeyOf(other);
}

CookieKey KeyOf(const Cookie& c) {
    return {c.name, c.domain, c.hostOnly, c.path};
}

bool InStoredForm(const Cookie& c) {
    return !c.name.empty() && ValidDomain(c.domain) && !c.path.empty() && c.path.front() == '/' && c.expiry >= 0 &&
           CleanField(c.name) && CleanField(c.value) && CleanField(c.path) && LowerAscii(c.domain) == c.domain;
}

bool ToStoredForm(Cookie& c) {
    if (!c.domain.empty() && c.domain.front() == '.') {
        c.domain.erase(0, 1);
        c.hostOnly = false;
    }
    c.domain = LowerAscii(c.domain);
    if (c.path.empty()) {
        c.path.assign(1, '/');
    }
    if (c.expiry < 0) {
        c.expiry = 1;  // in the past: a removal
    }
    if (c.name.size() + c.value.size() > kMaxCookieNameValueBytes || c.domain.size() > kMaxCookieDomainBytes ||
        c.path.size() > kMaxCookiePathBytes) {
        return false;
    }
    return InStoredForm(c);
}

bool Expired(const Cookie& c, std::int64_t now) {
    return c.expiry > 0 && c.expiry <= now;
}

bool Persistent(const Cookie& c, std::int64_t now) {
    return c.expiry != 0 && !Expired(c, now);
}

std::string LowerAscii(std::string s) {
    for (char& ch : s) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return s;
}

}  // namespace vantrel::web
