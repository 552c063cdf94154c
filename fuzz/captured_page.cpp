// libFuzzer target: what the login browser window does with a captured document (web/CapturedPage.h).
//
// The whole input is the document source (GBK). Besides "no crash, no sanitizer report" it checks the
// normalisation against a plain reference of its three steps (every position tried), that no double quote
// and no "%3D" (any case) is left where a character starts, that the text never grows, and that the two
// page judgements agree with the reference search on the normalised text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "core/text/Encoding.h"
#include "core/web/CapturedPage.h"

#include "core/text/ReferenceTextOps.h"

namespace {

namespace ref = vantrel::text::reference;
using vantrel::text::Case;
using vantrel::text::npos;

bool Has(std::string_view t, std::string_view m, Case c = Case::Sensitive) {
    return ref::Find(t, m, 0, c) != npos;
}

std::string ReferenceNormalise(std::string_view source) {
    std::string s = ref::Replace(source, "page-info\">", "page-info>", Case::Insensitive);
    s = ref::Replace(s, "\"", "", Case::Sensitive);
    return ref::Replace(s, "%3D", "=", Case::Insensitive);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    const std::string normalised = vantrel::NormaliseCapturedPage(source);

    CHECK(normalised == ReferenceNormalise(source));
    CHECK(normalised.size() <= source.size());
    CHECK(!Has(normalised, "\""));
    CHECK(!Has(normalised, "%3D", Case::Insensitive));

    static const std::string captcha = vantrel::Utf8ToGbk("请输入验证码证明咱是正常人");
    static const std::string title = vantrel::Utf8ToGbk("<title>淘宝网");
    static const std::string cannotShow = vantrel::Utf8ToGbk("无法显示该网页");
    static const std::string certificate = vantrel::Utf8ToGbk("证书");
    const bool listing = Has(normalised, "?mid=w") || Has(normalised, "page-info>");
    CHECK(vantrel::IsGoodListingPage(normalised) ==
          (listing || (Has(normalised, "SecurityMatrix") && !Has(normalised, captcha))));
    CHECK(vantrel::WantsLoginFirstCaption(normalised) ==
          (!listing && Has(normalised, title) && Has(normalised, cannotShow) && Has(normalised, certificate)));
    return 0;
}
