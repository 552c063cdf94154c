// libFuzzer target: the short-link tool's pure part (tools/ShortUrl.h).
//
// Input layout: byte 0 = flags (bit 0: the rest is the service's UTF-8 answer, converted with Utf8ToText as
// the tool does; otherwise it is taken as GBK text directly), then the text, used both as the service's answer
// and as the long address typed by the user.
//
// Properties besides "no crash, no sanitizer report": a short link is found exactly when the answer holds
// the link prefix, starts with it, is cut from the answer and ends before any double quote; the request
// address carries only URL-safe bytes and percent-decodes back to the long address; the scheme rule puts
// "http" in front unless the address already starts with it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "ServiceAnswer.h"
#include "core/platform/Config.h"
#include "core/text/TextOps.h"
#include "core/tools/ShortUrl.h"

namespace {

namespace tools = vantrel::tools;

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<std::string> answer = vantrel::fuzzing::ServiceAnswerText(data, size);
    if (!answer) {
        return 0;
    }
    const std::string& text = *answer;
    const std::string_view prefix = vantrel::config::ShortLinkPrefix;

    const std::optional<std::string> link = tools::ShortLinkFromAnswer(text);
    CHECK(link.has_value() == vantrel::text::Contains(text, prefix));
    if (link) {
        CHECK(link->substr(0, prefix.size()) == prefix);
        const std::string rest = link->substr(prefix.size());
        CHECK(text.find(*link) != std::string::npos);
        CHECK(!vantrel::text::Contains(rest, "\""));
        CHECK(rest == vantrel::text::PieceBefore(vantrel::text::PieceAfter(text, prefix), "\""));
    }

    const std::string scheme = tools::WithHttpScheme(text);
    CHECK(scheme.substr(0, 4) == "http");
    CHECK(text.substr(0, 4) == "http" ? scheme == text : scheme == "http://" + text);

    const std::string request = tools::ShortUrlRequestAddress(text);
    const std::string head = "http://" + std::string(vantrel::config::ShortUrlServiceHost) + "/tools/curl.php?uu=";
    CHECK(request.substr(0, head.size()) == head);
    std::string decoded;
    for (std::size_t i = head.size(); i < request.size(); ++i) {
        const char c = request[i];
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                           c == '-' || c == '_';
        if (plain) {
            decoded.push_back(c);
            continue;
        }
        CHECK(c == '%' && i + 2 < request.size() && HexValue(request[i + 1]) >= 0 && HexValue(request[i + 2]) >= 0);
        decoded.push_back(static_cast<char>(HexValue(request[i + 1]) * 16 + HexValue(request[i + 2])));
        i += 2;
    }
    CHECK(decoded == text);
    return 0;
}
