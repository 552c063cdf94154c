/*
 * Builds the speech service's request for a text encoded with UrlEncodeUtf8, and rewrites line
 * breaks as CR LF.
 */
#include "core/tools/Speech.h"

#include "core/platform/Config.h"
#include "core/text/Encoding.h"
#include "core/tools/ServiceAddress.h"

namespace vantrel::tools {

std::string SpeechRequestAddress(std::string_view text) {
    return ServiceAddress(config::SpeechServiceHost, "/text2audio?lan=zh&ie=UTF-8&text=", UrlEncodeUtf8(text));
}

std::string WithCrLfLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "\n" that already has '\r' before it is kept as it is, so "a\r\nb\nc" becomes
        // "a\r\nb\r\nc".
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            out.push_back('\r');
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace vantrel::tools
