/*
 * Builds the short-link service's request from a long address encoded with UrlEncodeGbk, and reads
 * the short link back out of the service's answer.
 */
#include "core/tools/ShortUrl.h"

#include "core/platform/Config.h"
#include "core/text/Encoding.h"
#include "core/text/TextOps.h"
#include "core/tools/ServiceAddress.h"

namespace vantrel::tools {

std::string WithHttpScheme(std::string_view longAddress) {
    if (longAddress.substr(0, 4) == "http") {
        return std::string(longAddress);
    }
    return "http://" + std::string(longAddress);
}

std::string ShortUrlRequestAddress(std::string_view longAddress) {
    return ServiceAddress(config::ShortUrlServiceHost, "/tools/curl.php?uu=", UrlEncodeGbk(longAddress));
}

std::optional<std::string> ShortLinkFromAnswer(std::string_view answer) {
    if (!text::Contains(answer, config::ShortLinkPrefix)) {
        return std::nullopt;
    }
    std::string link(config::ShortLinkPrefix);
    // The link runs from just after the prefix up to the next double quote; the prefix itself is
    // put back in front.
    link += text::PieceBefore(text::PieceAfter(answer, config::ShortLinkPrefix), "\"");
    return link;
}

}  // namespace vantrel::tools
