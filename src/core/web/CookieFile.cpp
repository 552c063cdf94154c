/*
 * Reads and writes the Netscape cookie file: one tab-separated line per cookie, with "#HttpOnly_"
 * in front for httpOnly cookies and a leading dot for domain cookies. A line that does not parse,
 * or does not meet InStoredForm, is skipped rather than failing the whole file.
 * CookiesFromFileText keys the cookies it reads, so a later line with the same key replaces an
 * earlier one. PersistentCookiesOf reads the same way but keeps only cookies that are persistent
 * and not yet expired.
 */
#include "core/web/CookieFile.h"

#include <charconv>
#include <utility>

namespace vantrel::web {
namespace {

// Always gives at least one field: "a\t\tb" gives "a", "", "b", and a trailing tab adds an empty
// last field.
std::vector<std::string_view> TabFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', pos);
        fields.push_back(line.substr(pos, tab == std::string_view::npos ? std::string_view::npos : tab - pos));
        if (tab == std::string_view::npos) {
            return fields;
        }
        pos = tab + 1;
    }
}

// "TRUE" or "FALSE" into out; false for anything else.
bool ReadFlag(std::string_view field, bool& out) {
    // Only exact upper case counts: "true" is refused.
    out = field == "TRUE";
    return out || field == "FALSE";
}

// The domain field: a leading dot names a domain cookie, which the subdomain flag "FALSE" contradicts.
bool ReadDomain(std::string_view field, bool subdomains, Cookie& c) {
    if (!field.empty() && field.front() == '.') {
        // A line such as ".x.com" with subdomain flag FALSE is refused.
        if (!subdomains) {
            return false;
        }
        field.remove_prefix(1);
    }
    c.domain = LowerAscii(std::string(field));
    // The flag, not the dot, decides hostOnly: "x.com" with TRUE becomes a domain cookie.
    c.hostOnly = !subdomains;
    return true;
}

// Digits only, as written: strtoll would also take signs, spaces, and stop at a zero byte.
bool ReadExpiry(std::string_view field, std::int64_t& out) {
    if (field.empty() || field.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    // from_chars reports result_out_of_range on overflow, so an expiry too large for int64 is
    // refused.
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), out);
    return ec == std::errc() && end == field.data() + field.size();
}

}  // namespace

std::string CookieToNetscapeLine(const Cookie& c) {
    std::string line;
    if (c.httpOnly) {
        line += "#HttpOnly_";
    }
    if (!c.hostOnly) {
        line += '.';
    }
    line += c.domain;
    line += c.hostOnly ? "\tFALSE\t" : "\tTRUE\t";
    line += c.path;
    line += c.secure ? "\tTRUE\t" : "\tFALSE\t";
    line += std::to_string(c.expiry);
    line += '\t';
    line += c.name;
    line += '\t';
    line += c.value;
    return line;
}

bool CookieFromNetscapeLine(std::string_view line, Cookie& cookie) {
    // Strips trailing CR and LF, so lines from a file with CRLF endings still parse.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    Cookie c;
    constexpr std::string_view kHttpOnly = "#HttpOnly_";
    // Checked before the comment rule, because the HttpOnly prefix itself begins with '#'.
    if (line.substr(0, kHttpOnly.size()) == kHttpOnly) {
        c.httpOnly = true;
        line.remove_prefix(kHttpOnly.size());
    } else if (line.empty() || line.front() == '#') {
        return false;
    }
    std::vector<std::string_view> f = TabFields(line);
    // Six fields means the value is empty and its tab was left off.
    if (f.size() == 6) {
        f.push_back({});  // a blank value without its tab
    }
    bool subdomains = false;
    // The flags are read first because ReadDomain needs the subdomain flag.
    if (f.size() != 7 || !ReadFlag(f[1], subdomains) || !ReadFlag(f[3], c.secure) || !ReadDomain(f[0], subdomains, c) ||
        !ReadExpiry(f[4], c.expiry)) {
        return false;
    }
    c.path = std::string(f[2]);
    c.name = std::string(f[5]);
    c.value = std::string(f[6]);
    // Refuses an empty name, an empty domain, a path not starting with '/', and any field with a
    // CR or a zero byte.
    if (!InStoredForm(c)) {
        return false;
    }
    cookie = std::move(c);
    return true;
}

std::vector<Cookie> CookiesFromFileText(std::string_view text) {
    // Ordered by key, so the result comes out sorted by key rather than in file order.
    std::map<CookieKey, Cookie> byKey;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        Cookie c;
        if (CookieFromNetscapeLine(text.substr(pos, end - pos), c)) {
            byKey[KeyOf(c)] = std::move(c);
        }
        // After the last line, pos moves past the end of the text and the loop stops.
        pos = end + 1;
    }
    std::vector<Cookie> out;
    out.reserve(byKey.size());
    for (auto& [key, c] : byKey) {
        out.push_back(std::move(c));
    }
    return out;
}

std::string CookieFileText(const std::vector<Cookie>& cookies) {
    // The header lines begin with '#' and the blank line is empty, so CookieFromNetscapeLine skips
    // them all when the file is read back.
    std::string text =
        "# Netscape HTTP Cookie File\n"
        "# The persistent cookies of Vantrel, shared by its web requests and its browser.\n"
        "# Rewritten whole after every change.\n\n";
    for (const Cookie& c : cookies) {
        text += CookieToNetscapeLine(c);
        text += '\n';
    }
    return text;
}

std::map<CookieKey, Cookie> PersistentCookiesOf(std::string_view text, std::int64_t now) {
    std::map<CookieKey, Cookie> out;
    for (Cookie& c : CookiesFromFileText(text)) {
        // Session cookies (expiry 0) and expired ones are dropped.
        if (Persistent(c, now)) {
            out[KeyOf(c)] = std::move(c);
        }
    }
    return out;
}

}  // namespace vantrel::web
