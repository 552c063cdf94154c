// Conversions between the program's GBK text and the UTF-8 / UTF-16 of outside services and the GUI.
// None of them fails as a whole: a character GBK cannot hold becomes "?", invalid input is replaced.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

// UTF-8 bytes to GBK text, up to (not including) the first zero character.
std::string Utf8ToText(std::string_view utf8);

// UTF-16LE buffer to GBK text, up to the first zero code unit.
std::string WideToText(std::string_view utf16le);

// GBK text -> UTF-8 bytes, then "!".."z" kept and every other byte as %XX (upper-case).
std::string UrlEncodeUtf8(std::string_view gbk);

// Percent-encoding of GBK bytes for the short-link service (a byte >= 0x7F and the next are encoded as a pair).
std::string UrlEncodeGbk(std::string_view gbk);

// Whole-text conversions for the desktop layer and for writing GBK markers in UTF-8 source files.
std::string Utf8ToGbk(std::string_view utf8);
std::string GbkToUtf8(std::string_view gbk);

// A page title (GBK) with its character references decoded: &amp; &lt; &gt; &quot; and the numeric ones
// ("&#39;", "&#x4E2D;") whose character GBK holds, other than control characters. Any other reference stays as
// written, and the decoded text is not decoded again ("&amp;lt;" gives "&lt;").
std::string DecodeTitleReferences(std::string_view title);

// A UTF-8 string literal usable as a template argument (see GbkText).
template <std::size_t N>
struct Utf8Literal {
    char bytes[N]{};
    // Implicit on purpose: GbkText<"...">() reads as the text it stands for.
    constexpr Utf8Literal(const char (&text)[N]) {
        std::copy_n(text, N, bytes);
    }  // NOLINT(google-explicit-constructor)
    constexpr std::string_view View() const { return {bytes, N - 1}; }
};

// The GBK bytes of a fixed UTF-8 text, converted on first use and kept: GbkText<"已完成任务！">().
template <Utf8Literal Text>
const std::string& GbkText() {
    static const std::string converted = Utf8ToGbk(Text.View());
    return converted;
}

}  // namespace vantrel
