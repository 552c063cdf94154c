// libFuzzer target: the check of where a page's address may send the program (web/AddressPolicy.h).
//
// Input: the address bytes.
//
// Properties besides "no crash, no sanitizer report": an allowed address starts with http:// or https:// and holds
// no user name, no byte of control or above 0x7F, backslash or percent sign in its host part; the verdict does not
// depend on the letter case of the scheme and host, nor on anything after the host's end; libcurl reads the same
// host (and a port of 80 or 443) out of every allowed address.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "core/web/AddressPolicy.h"

namespace {

std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// The host and port libcurl takes from address ("" when it refuses the address).
std::string CurlHostPort(const std::string& address) {
    std::string out;
    CURLU* u = curl_url();
    char* host = nullptr;
    char* port = nullptr;
    if (u && curl_url_set(u, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        out = LowerAscii(host) + ":" + port;
    }
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string address(reinterpret_cast<const char*>(data), size);
    const bool allowed = vantrel::web::IsMarketplaceAddress(address);
    const std::string lower = LowerAscii(address);
    CHECK(vantrel::web::IsMarketplaceAddress(lower) == allowed);
    if (!allowed) {
        return 0;
    }
    CHECK(lower.starts_with("http://") || lower.starts_with("https://"));
    const std::size_t schemeLength = lower.starts_with("http://") ? 7 : 8;
    const std::string_view rest = std::string_view(address).substr(schemeLength);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    for (char c : authority) {
        const auto b = static_cast<unsigned char>(c);
        CHECK(b > 0x20 && b < 0x7F && c != '@' && c != '%' && c != '\\');
    }
    // Whatever follows the host cannot change the verdict.
    const std::string front = address.substr(0, schemeLength + authority.size());
    CHECK(vantrel::web::IsMarketplaceAddress(front));
    CHECK(vantrel::web::IsMarketplaceAddress(front + "/x@evil.org:8080\\"));
    // libcurl, which makes the connection, reads the same host and a default port.
    if (address.find('\0') == std::string::npos) {
        const std::string seen = CurlHostPort(address);
        if (!seen.empty()) {
            std::string host(authority.substr(0, authority.find(':')));
            std::string seenHost = seen.substr(0, seen.rfind(':'));
            for (std::string* h : {&host, &seenHost}) {
                if (!h->empty() && h->back() == '.') {
                    h->pop_back();
                }
            }
            const std::string seenPort = seen.substr(seen.rfind(':') + 1);
            CHECK(seenHost == LowerAscii(host));
            CHECK(seenPort == "80" || seenPort == "443");
        }
    }
    return 0;
}
