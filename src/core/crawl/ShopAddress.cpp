#include "core/crawl/ShopAddress.h"

#include <vector>

#include "core/platform/Config.h"
#include "core/text/TextOps.h"

namespace vantrel {

namespace {

constexpr std::string_view kPlainScheme = "http://";
constexpr std::string_view kAuthorityEnds = "/?#\\";

// The part between a leading "scheme://" (or the start) and the first "/", "?", "#" or backslash (browsers read a
// backslash as a slash). Looked at byte by byte: it decides which server a run talks to.
std::string_view AuthorityOf(std::string_view address) {
    const std::size_t scheme = address.find("://");
    if (scheme != std::string_view::npos && address.find_first_of(kAuthorityEnds) == scheme + 1) {
        address.remove_prefix(scheme + 3);
    }
    return address.substr(0, address.find_first_of(kAuthorityEnds));
}

// The host alone: no user name before an "@", no port.
std::string_view HostOf(std::string_view address) {
    std::string_view host = AuthorityOf(address);
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) {
        host.remove_prefix(at + 1);
    }
    if (!host.empty() && host.front() == '[') {
        return host.substr(0, host.find(']') + 1);
    }
    return host.substr(0, host.find(':'));
}

// Host names are case-insensitive: the host (after any user name) is written in lower case so that
// "HTTP://SHOP.TAOBAO.COM" is the same shop as its lower-case spelling; the path stays as typed. Walked by GBK
// characters, so a double-byte character whose second byte is an ASCII capital keeps its bytes.
void LowerCaseHost(std::string& address) {
    const std::size_t scheme = address.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    std::size_t end = address.find_first_of(kAuthorityEnds, start);
    if (end == std::string::npos) {
        end = address.size();
    }
    const std::size_t at = address.rfind('@', end == 0 ? 0 : end - 1);
    const std::size_t host = at != std::string::npos && at >= start ? at + 1 : start;
    for (std::size_t i = host; i < end; ++i) {
        const auto b = static_cast<unsigned char>(address[i]);
        if (b >= 0x81 && b <= 0xFE) {
            ++i;  // a lead byte: its trail byte is part of the character
        } else if (b >= 'A' && b <= 'Z') {
            address[i] = static_cast<char>(b + ('a' - 'A'));
        }
    }
}

}  // namespace

NormalisedAddress NormaliseShopAddress(std::string_view typed) {
    NormalisedAddress r;
    r.spacesRemoved = text::StripSpaces(typed);
    r.schemeReplaced = text::ReplaceAll(r.spacesRemoved, "https://", kPlainScheme, text::Case::Insensitive);
    if (text::StartsWithNoCase(r.schemeReplaced, kPlainScheme)) {
        r.schemeReplaced.replace(0, kPlainScheme.size(), kPlainScheme);
    }
    r.withScheme = r.schemeReplaced;
    if (!r.withScheme.empty() && r.withScheme.compare(0, kPlainScheme.size(), kPlainScheme) != 0) {
        r.withScheme.insert(0, kPlainScheme);
    }
    LowerCaseHost(r.withScheme);
    return r;
}

ShopKind ShopKindOf(std::string_view address) {
    const std::string_view host = HostOf(address);
    if (text::Contains(host, config::TaobaoDomainMark)) {
        return ShopKind::Taobao;
    }
    if (text::Contains(host, config::TmallDomainMark)) {
        return ShopKind::Tmall;
    }
    return ShopKind::None;
}

std::string HostOnlyAddress(std::string_view normalised) {
    const std::vector<std::string> pieces = text::Split(normalised, "/");
    const std::string_view third = pieces.size() >= 3 ? std::string_view(pieces[2]) : std::string_view();
    return std::string(kPlainScheme) + std::string(third.substr(0, third.find_first_of(kAuthorityEnds)));
}

std::optional<std::string> ShopKeyOf(std::string_view typed) {
    const std::string normalised = NormaliseShopAddress(typed).withScheme;
    if (ShopKindOf(normalised) == ShopKind::None) {
        return std::nullopt;
    }
    return HostOnlyAddress(normalised);
}

std::string BrowserTargetFor(std::string_view shopAddress) {
    switch (ShopKindOf(shopAddress)) {
        case ShopKind::Taobao:
            return std::string(shopAddress) + "/search.htm?orderType=hotsell_desc";
        case ShopKind::Tmall:
            return std::string(shopAddress) + "/search.htm?search=y";
        case ShopKind::None:
            break;
    }
    return std::string();
}

}  // namespace vantrel
