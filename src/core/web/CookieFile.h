// The cookie file format: Netscape lines, as libcurl and `curl -c` write them, and whole files of them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/web/Cookie.h"

namespace vantrel::web {

// One line of the Netscape cookie file format and back.
// The reader takes a line of 7 tab-separated fields (6 when the value is blank) with an optional "#HttpOnly_"
// prefix, flags exactly "TRUE" or "FALSE", an expiry of decimal digits only, a path starting with "/", and a
// domain that is not empty after its one leading dot (which needs the flag "TRUE"); anything else is refused.
// For a cookie in the stored form (as the store lists them, and as the reader gives them) the round trip
// line -> cookie -> line -> cookie is exact.
std::string CookieToNetscapeLine(const Cookie& cookie);
bool CookieFromNetscapeLine(std::string_view line, Cookie& cookie);

// A whole cookie file and back. The reader takes every line CookieFromNetscapeLine takes (one line per "\n"; a
// later line replaces an earlier one with the same key; comments, blank and refused lines are skipped) and
// gives the cookies sorted by key; expired and session cookies are given too (the caller decides). The writer
// puts a comment header first, then one line per cookie.
std::vector<Cookie> CookiesFromFileText(std::string_view text);
std::string CookieFileText(const std::vector<Cookie>& cookies);

// The cookies of a file's text that the file keeps at time `now` (persistent and not expired), by key.
std::map<CookieKey, Cookie> PersistentCookiesOf(std::string_view text, std::int64_t now);

}  // namespace vantrel::web
