// The text of an outside service's answer as the tools read it, from a fuzz input: byte 0 = flags (bit 0: the
// rest is the service's UTF-8 answer, converted with Utf8ToText as the tools do; otherwise the rest is taken as
// GBK text directly). Nothing for the empty input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/Encoding.h"

namespace vantrel::fuzzing {

inline std::optional<std::string> ServiceAnswerText(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return std::nullopt;
    }
    const std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);
    return (data[0] & 1) ? Utf8ToText(raw) : std::string(raw);
}

}  // namespace vantrel::fuzzing
