// The request address of an outside service that a side tool asks: one text, already encoded, at the end.
#pragma once

#include <string>
#include <string_view>

namespace vantrel::tools {

// "http://" + host + request + encodedText, request being the path and query up to the text's value.
inline std::string ServiceAddress(std::string_view host, std::string_view request, std::string_view encodedText) {
    std::string address = "http://";
    address += host;
    address += request;
    address += encodedText;
    return address;
}

}  // namespace vantrel::tools
