#include "core/text/Encoding.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace vantrel {
namespace {

// One converter per direction and thread: iconv descriptors carry shift state and are not thread-safe.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) {
            iconv_close(cd_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts the whole input; a sequence that cannot be converted becomes "?" and is skipped
    // (its length told by skip()), so the conversion never fails as a whole.
    //
    // The input is handed to iconv in bounded chunks. glibc converts through an internal form and, when
    // the second step stops at a bad character, converts the first step's input again up to that point;
    // with the whole input in one call every bad character would cost a pass over up to 8 K characters,
    // which made texts full of unrepresentable characters quadratic (16 000 Hangul syllables: 1.2 s).
    // After an error the chunk shrinks to kMinChunk and then doubles back while the input converts.
    template <typename Skip>
    std::string Run(std::string_view in, Skip skip) {
        constexpr std::size_t kMinChunk = 64;  // longer than any sequence of the three encodings
        constexpr std::size_t kMaxChunk = 4096;
        std::string out;
        if (cd_ == reinterpret_cast<iconv_t>(-1) || in.empty()) {
            return out;
        }
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        out.reserve(in.size() * 2);
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        std::size_t chunk = kMaxChunk;
        char buffer[4096];
        while (srcLeft > 0) {
            const std::size_t take = std::min(srcLeft, chunk);
            std::size_t takeLeft = take;
            char* dst = buffer;
            std::size_t dstLeft = sizeof buffer;
            const std::size_t rc = iconv(cd_, &src, &takeLeft, &dst, &dstLeft);
            const int error = errno;  // read before anything else can change it
            const std::size_t consumed = take - takeLeft;
            srcLeft -= consumed;
            out.append(buffer, static_cast<std::size_t>(dst - buffer));
            if (rc != static_cast<std::size_t>(-1)) {
                chunk = std::min(chunk * 2, kMaxChunk);
                continue;
            }
            if (error == E2BIG && dst != buffer) {
                continue;
            }
            if (error == EINVAL && srcLeft > takeLeft && consumed > 0) {
                continue;  // a sequence cut by the chunk's end: the next chunk starts with it
            }
            // EILSEQ (invalid or unrepresentable) or EINVAL (truncated at the end of the input); anything
            // else (no progress at all) is treated like EILSEQ so the loop always advances.
            out.push_back('?');
            std::size_t n = error == EINVAL && srcLeft == takeLeft ? srcLeft : skip(std::string_view(src, srcLeft));
            n = std::max<std::size_t>(1, std::min(n, srcLeft));
            src += n;
            srcLeft -= n;
            chunk = kMinChunk;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

private:
    iconv_t cd_;
};

// Length of the UTF-8 sequence at the start of s when it is well formed, else 1 (one bad byte).
std::size_t Utf8SequenceLength(std::string_view s) {
    const auto b = static_cast<unsigned char>(s[0]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || n > s.size()) {
        return 1;
    }
    for (std::size_t i = 1; i < n; ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return n;
}

// A GBK pair is a lead byte 81..FE and a trail byte 40..FE other than 7F. A bad byte is skipped alone,
// so a lead byte followed by an ASCII character (say 81 20) does not swallow that character.
std::size_t GbkSequenceLength(std::string_view s) {
    const auto lead = static_cast<unsigned char>(s[0]);
    if (lead < 0x81 || lead > 0xFE || s.size() < 2) {
        return 1;
    }
    const auto trail = static_cast<unsigned char>(s[1]);
    return trail >= 0x40 && trail <= 0xFE && trail != 0x7F ? 2 : 1;
}

std::size_t Utf16SequenceLength(std::string_view s) {
    if (s.size() >= 4) {
        const unsigned hi = static_cast<unsigned char>(s[1]);
        const unsigned next = static_cast<unsigned char>(s[3]);
        if (hi >= 0xD8 && hi <= 0xDB && next >= 0xDC && next <= 0xDF) {
            return 4;
        }
    }
    return 2;
}

constexpr char kHex[] = "0123456789ABCDEF";

void AppendPercent(std::string& out, unsigned char b) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
}

// UTF-8 bytes of a Unicode scalar value.
std::string Utf8Of(std::uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return out;
}

// The GBK form of character cp when it is a printable ASCII character or one GBK pair; "" otherwise (control
// characters have no place in a cell, and a lone high byte would pair with whatever follows it).
std::string GbkCharacter(std::uint32_t cp) {
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || (cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF) {
        return {};
    }
    if (cp < 0x80) {
        return std::string(1, static_cast<char>(cp));
    }
    const std::string utf8 = Utf8Of(cp);
    std::string gbk = Utf8ToGbk(utf8);
    if (gbk.size() != 2 || GbkToUtf8(gbk) != utf8) {
        return {};  // not held by GBK (the conversion gave "?") or not a pair
    }
    const auto lead = static_cast<unsigned char>(gbk[0]);
    const auto trail = static_cast<unsigned char>(gbk[1]);
    if (lead < 0x81 || lead > 0xFE || trail < 0x40 || trail > 0xFE || trail == 0x7F) {
        return {};
    }
    return gbk;
}

// The character a numeric reference body ("#39", "#x4E2D") stands for in GBK, or "" when it is not one.
std::string NumericReference(std::string_view body) {
    if (body.size() < 2 || body[0] != '#') {
        return {};
    }
    const bool hex = body[1] == 'x' || body[1] == 'X';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) {
        return {};
    }
    std::uint32_t cp = 0;
    for (char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        }
        if (d < 0) {
            return {};
        }
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);  // at most 8 digits: no overflow
    }
    return GbkCharacter(cp);
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) {
    thread_local Converter c("GBK", "UTF-8");
    return c.Run(utf8, Utf8SequenceLength);
}

std::string GbkToUtf8(std::string_view gbk) {
    thread_local Converter c("UTF-8", "GBK");
    return c.Run(gbk, GbkSequenceLength);
}

std::string Utf8ToText(std::string_view utf8) {
    return Utf8ToGbk(utf8.substr(0, utf8.find('\0')));
}

std::string WideToText(std::string_view utf16le) {
    // An odd last byte is the low half of a last code unit whose high half is 0 (the platform routine
    // appends zero bytes to a buffer that does not end in one).
    std::string padded;
    if (utf16le.size() % 2 != 0) {
        padded.assign(utf16le);
        padded.push_back('\0');
        utf16le = padded;
    }
    std::size_t units = utf16le.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        if (utf16le[2 * i] == '\0' && utf16le[2 * i + 1] == '\0') {
            units = i;
            break;
        }
    }
    thread_local Converter c("GBK", "UTF-16LE");
    return c.Run(utf16le.substr(0, units * 2), Utf16SequenceLength);
}

std::string UrlEncodeUtf8(std::string_view gbk) {
    const std::string utf8 = GbkToUtf8(gbk.substr(0, gbk.find('\0')));
    std::string out;
    out.reserve(utf8.size() * 3);
    for (const char ch : utf8) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x21 && b <= 0x7A) {
            out.push_back(static_cast<char>(b));
        } else {
            AppendPercent(out, b);
        }
    }
    return out;
}

std::string UrlEncodeGbk(std::string_view gbk) {
    std::string out;
    out.reserve(gbk.size() * 3);
    for (std::size_t i = 0; i < gbk.size(); ++i) {
        const auto b = static_cast<unsigned char>(gbk[i]);
        if (b >= 0x7F) {
            AppendPercent(out, b);
            if (i + 1 < gbk.size()) {
                AppendPercent(out, static_cast<unsigned char>(gbk[++i]));
            }
        } else if ((b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '.' || b == '-' ||
                   b == '_') {
            out.push_back(static_cast<char>(b));
        } else {
            AppendPercent(out, b);
        }
    }
    return out;
}

// '&', '#' and ';' are never GBK trail bytes, so a byte scan is enough.
std::string DecodeTitleReferences(std::string_view title) {
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}};
    constexpr std::size_t kLongestBody = 10;  // "#x" and 8 digits
    std::string out;
    out.reserve(title.size());
    std::size_t i = 0;
    while (i < title.size()) {
        if (title[i] != '&') {
            out.push_back(title[i++]);
            continue;
        }
        // Looked for only as far as the longest reference reaches, so that a title of many '&' stays linear.
        const std::size_t length = title.substr(i + 1, kLongestBody + 1).find(';');
        std::string decoded;
        if (length != std::string_view::npos) {
            const std::string_view body = title.substr(i + 1, length);
            for (const auto& [name, ch] : kNamed) {
                if (body == name) {
                    decoded = ch;
                }
            }
            if (decoded.empty()) {
                decoded = NumericReference(body);
            }
        }
        if (decoded.empty()) {
            out.push_back(title[i++]);
        } else {
            out += decoded;
            i += length + 2;
        }
    }
    return out;
}

}  // namespace vantrel
