#include "core/web/AddressPolicy.h"

#include <array>

#include "core/platform/Config.h"

namespace vantrel::web {

namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// The host is the domain itself or ends with "." + domain.
bool WithinDomain(std::string_view host, std::string_view domain) {
    if (EqualsNoCase(host, domain)) {
        return true;
    }
    return host.size() > domain.size() + 1 && host[host.size() - domain.size() - 1] == '.' &&
           EqualsNoCase(host.substr(host.size() - domain.size()), domain);
}

// Letters, digits, '-' and '.', with no empty label and no label that starts or ends with '-'. Everything else a
// host may carry (a percent escape, '_', a byte above 0x7F, a bracket of an IPv6 literal) is refused, so that no
// client can read the host differently from this check.
bool PlainHostName(std::string_view host) {
    if (host.empty()) {
        return false;
    }
    std::size_t labelStart = 0;
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            const std::string_view label = host.substr(labelStart, i - labelStart);
            if (label.empty() || label.front() == '-' || label.back() == '-') {
                return false;
            }
            labelStart = i + 1;
            continue;
        }
        const char c = Lower(host[i]);
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
            return false;
        }
    }
    return true;
}

// A last label of digits only (or a "0x" number) makes the name an IPv4 literal in some form ("127.1", "0x7f.1",
// "2130706433").
bool LooksLikeIpLiteral(std::string_view host) {
    std::string_view last = host.substr(host.rfind('.') + 1);  // npos + 1 == 0: the whole host
    if (StartsWithNoCase(last, "0x")) {
        return true;
    }
    for (char c : last) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool AllowedHost(std::string_view host) {
    static constexpr std::array<std::string_view, 3> kMarketDomains = {"taobao.com", "tmall.com", "tmall.hk"};
    static constexpr std::array<std::string_view, 4> kServiceHosts = {
        config::PriceHistoryHost, config::ItemHistoryHost, config::ShortUrlServiceHost, config::SpeechServiceHost};
    for (std::string_view domain : kMarketDomains) {
        if (WithinDomain(host, domain)) {
            return true;
        }
    }
    for (std::string_view service : kServiceHosts) {
        if (EqualsNoCase(host, service)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool IsMarketplaceAddress(std::string_view address) {
    std::string_view rest;
    if (StartsWithNoCase(address, "http://")) {
        rest = address.substr(7);
    } else if (StartsWithNoCase(address, "https://")) {
        rest = address.substr(8);
    } else {
        return false;
    }
    // The authority ends at the path, query or fragment. A backslash there is refused: browsers read it as "/",
    // other clients as part of the host or the user name.
    const std::size_t end = rest.find_first_of("/?#\\");
    if (end != std::string_view::npos && rest[end] == '\\') {
        return false;
    }
    std::string_view host = rest.substr(0, end);
    if (host.find('@') != std::string_view::npos) {
        return false;  // a user name (and password) in front of the host
    }
    if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        const std::string_view port = host.substr(colon + 1);
        if (port != "80" && port != "443") {
            return false;  // any other port, an empty one, or a second colon (IPv6 without brackets)
        }
        host = host.substr(0, colon);
    }
    if (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);  // "taobao.com." is the same name written fully qualified
    }
    return PlainHostName(host) && !LooksLikeIpLiteral(host) && AllowedHost(host);
}

}  // namespace vantrel::web
