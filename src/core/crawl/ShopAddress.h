// What a typed shop address means: its clean-up, the kind of shop, its host and the page the login window opens.
// The desktop program and vantrel-cli share them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

enum class ShopKind { None, Taobao, Tmall };

// The three clean-up steps applied to the address box, each result in order (the box shows every one):
// spaces removed, "https://" (any case) replaced by "http://" and a leading "http://" in any case written in
// lower case, "http://" put in front when missing (the final text also has its host in lower case).
struct NormalisedAddress {
    std::string spacesRemoved;
    std::string schemeReplaced;
    std::string withScheme;  // the final text
};
NormalisedAddress NormaliseShopAddress(std::string_view typed);

// Taobao if the host of the address holds TaobaoDomainMark, else Tmall if it holds TmallDomainMark, else None
// (exact case). The host is what follows "://" (or the start of the text) up to the first "/", "?", "#" or
// backslash, without a user name before "@" and without the port: a mark in the path or query does not count.
ShopKind ShopKindOf(std::string_view address);

// "http://" + the host and port of a normalised address, i.e. its third "/"-piece up to any "?", "#" or
// backslash (path, query and fragment dropped).
std::string HostOnlyAddress(std::string_view normalised);

// The address a run of the typed shop is known by (its history's key): HostOnlyAddress of the normalised text;
// nothing when the address names no shop.
std::optional<std::string> ShopKeyOf(std::string_view typed);

// The search page the login window opens for the shop: Taobao + "/search.htm?orderType=hotsell_desc",
// Tmall + "/search.htm?search=y"; empty for an address of neither kind.
std::string BrowserTargetFor(std::string_view shopAddress);

}  // namespace vantrel
