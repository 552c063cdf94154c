// libFuzzer target: the report's file name made from a shop title (the input, GBK bytes).
//
// Properties besides "no crash, no sanitizer report": the path is one name inside its folder; the name on disk is
// the UTF-8 form of the GBK name, ends with ".html", holds no path separator, control byte or \ : * ? " < > |, does
// not start with a dot and has no ".." in its stem; with the longest temporary suffix of the atomic write it fits
// the 255-byte name limit; its stem is the title's characters in order, each kept or replaced by "_", and it is
// only cut short when a further character could not fit.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "core/export/Reports.h"
#include "core/platform/FileIO.h"
#include "core/text/Encoding.h"

namespace {

constexpr std::size_t kNameLimit = 255;
constexpr std::string_view kExtension = ".html";

// Length of the GBK character at s[i]: a lead byte 81..FE with a trail byte 40..FE other than 7F, else one byte.
std::size_t CharAt(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const auto t = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    return b >= 0x81 && b <= 0xFE && t >= 0x40 && t <= 0xFE && t != 0x7F ? 2 : 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view title(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path folder = "/reports";
    const std::string gbkName = vantrel::ReportFileName(title);
    const std::filesystem::path path = vantrel::ReportFilePath(folder, title);
    CHECK(path.parent_path() == folder);
    const std::string name = path.filename().string();
    CHECK(name == vantrel::GbkToUtf8(gbkName));
    CHECK(name.ends_with(kExtension) && gbkName.ends_with(kExtension));
    CHECK(name.size() + vantrel::kAtomicWriteSuffixMax <= kNameLimit);
    CHECK(name.front() != '.');
    for (char ch : name) {
        const auto b = static_cast<unsigned char>(ch);
        CHECK(b >= 0x20 && b != 0x7F);
        CHECK(std::string_view("/\\:*?\"<>|").find(ch) == std::string_view::npos);
    }
    const std::string_view stem = std::string_view(gbkName).substr(0, gbkName.size() - kExtension.size());
    const std::string stemUtf8 = name.substr(0, name.size() - kExtension.size());
    CHECK(!stem.empty());
    CHECK(stemUtf8.find("..") == std::string::npos);

    // The stem follows the title character by character.
    std::size_t t = 0;
    std::size_t s = 0;
    while (s < stem.size() && t < title.size()) {
        const std::size_t n = CharAt(title, t);
        if (stem.substr(s, n) == title.substr(t, n) && CharAt(stem, s) == n) {
            s += n;
        } else {
            CHECK(stem[s] == '_');
            ++s;
        }
        t += n;
    }
    if (title.empty()) {
        CHECK(stem == "_");
    } else {
        CHECK(s == stem.size());
        // Cut short only when no further character (at most 3 bytes in UTF-8) could fit.
        CHECK(t == title.size() || name.size() + 3 + vantrel::kAtomicWriteSuffixMax > kNameLimit);
    }
    return 0;
}
