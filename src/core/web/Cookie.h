// A cookie as the store keeps it, its key, and the stored form that the store and its file share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

namespace vantrel::web {

struct Cookie {
    std::string name;  // never empty
    std::string value;
    std::string domain;    // host or domain, lower case, without a leading "."
    bool hostOnly = true;  // true: sent to exactly `domain`; false: also to its subdomains
    std::string path = "/";
    bool secure = false;  // sent over https only
    bool httpOnly = false;
    std::int64_t expiry = 0;  // Unix seconds; 0 = session cookie

    // A cookie is one entry of the store per (name, domain, hostOnly, path).
    bool SameKey(const Cookie& other) const;
    bool operator==(const Cookie&) const = default;
};

using CookieKey = std::tuple<std::string, std::string, bool, std::string>;  // name, domain, hostOnly, path
CookieKey KeyOf(const Cookie& c);

// The stored form: a name, a domain that a line of the cookie file can hold (not empty, no leading dot, lower
// case), a path starting with "/", expiry >= 0, and no tab, CR, LF or zero byte in any field.
bool InStoredForm(const Cookie& c);
// The largest cookie a caller may give, as browsers keep them: name and value together, the domain, the path. With
// libcurl's own limits for the cookies that answers set, a line of the cookie file stays below kMaxCookieLineBytes.
inline constexpr std::size_t kMaxCookieNameValueBytes = 4096;
inline constexpr std::size_t kMaxCookieDomainBytes = 255;
inline constexpr std::size_t kMaxCookiePathBytes = 1024;
inline constexpr std::size_t kMaxCookieLineBytes =
    kMaxCookieNameValueBytes + kMaxCookieDomainBytes + kMaxCookiePathBytes + 64;

// Brings a cookie given by a caller into the stored form (a leading dot of the domain makes a domain cookie, an
// empty path is "/", a negative expiry is in the past); false when it cannot be stored or is larger than the
// limits above.
bool ToStoredForm(Cookie& c);

bool Expired(const Cookie& c, std::int64_t now);
// Whether the cookie file keeps this cookie: persistent and not expired.
bool Persistent(const Cookie& c, std::int64_t now);

// ASCII lower case (host names and schemes).
std::string LowerAscii(std::string s);

}  // namespace vantrel::web
