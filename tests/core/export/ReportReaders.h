// Independent readers of the report files, shared by the export tests and the report fuzz target: a strict CSV
// reader and the markup of a page as readers that pair GBK bytes in different ways see it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::report_readers {

// Fields separated by commas, records ended by CR LF, a field in double quotes holding anything with its inner
// quotes doubled. nullopt when the text breaks those rules.
inline std::optional<std::vector<std::vector<std::string>>> ParseCsv(std::string_view csv) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    std::size_t i = 0;
    while (i < csv.size()) {
        if (csv[i] == '"') {
            for (++i;; ++i) {
                if (i >= csv.size()) {
                    return std::nullopt;  // the quote is never closed
                }
                if (csv[i] == '"') {
                    if (i + 1 < csv.size() && csv[i + 1] == '"') {
                        field += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += csv[i];
            }
        } else {
            while (i < csv.size() && csv[i] != ',' && csv[i] != '\r' && csv[i] != '\n' && csv[i] != '"') {
                field += csv[i++];
            }
        }
        record.push_back(std::move(field));
        field.clear();
        if (csv.substr(i).starts_with(",")) {
            ++i;
        } else if (csv.substr(i).starts_with("\r\n")) {
            i += 2;
            records.push_back(std::move(record));
            record.clear();
        } else {
            return std::nullopt;  // a stray quote, CR or LF, or no line end at the end
        }
    }
    return records;
}

// The markup of a page as a reader sees it that takes every byte from 81 to FE and the byte after it as one
// character (loose) or only a lead byte with a trail byte 40..FE other than 7F (strict): the "<" and ">" that
// stand as characters of their own, and the double quotes that do so between them (inside a tag).
inline std::string Markup(std::string_view page, bool loose) {
    std::string seen;
    bool inTag = false;
    for (std::size_t i = 0; i < page.size(); ++i) {
        const auto b = static_cast<unsigned char>(page[i]);
        const auto next = i + 1 < page.size() ? static_cast<unsigned char>(page[i + 1]) : 0;
        const bool pair =
            i + 1 < page.size() && b >= 0x81 && b <= 0xFE && (loose || (next >= 0x40 && next <= 0xFE && next != 0x7F));
        if (pair) {
            ++i;
        } else if (b == '<' || b == '>') {
            seen += page[i];
            inTag = b == '<';
        } else if (b == '"' && inTag) {
            seen += page[i];
        }
    }
    return seen;
}

// True when text holds a byte that no GBK reader can take as part of a character: FF, or a lead byte (81..FE)
// without a trail byte (40..FE other than 7F) after it.
inline bool HasStrayByte(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == 0xFF) {
            return true;
        }
        if (b >= 0x81) {
            const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
            if (next < 0x40 || next == 0x7F || next == 0xFF) {
                return true;
            }
            ++i;
        }
    }
    return false;
}

// True when every "&" of the page starts one of the four references a report writes.
inline bool ReferencesOnly(std::string_view page) {
    for (std::size_t p = page.find('&'); p != std::string_view::npos; p = page.find('&', p + 1)) {
        const std::string_view rest = page.substr(p);
        if (!rest.starts_with("&amp;") && !rest.starts_with("&lt;") && !rest.starts_with("&gt;") &&
            !rest.starts_with("&quot;")) {
            return false;
        }
    }
    return true;
}

}  // namespace vantrel::report_readers
