// What the login browser window does with a captured document.
#include "core/web/CapturedPage.h"

#include "core/text/Encoding.h"
#include "core/text/TextOps.h"

namespace vantrel {

using text::Case;
using text::Contains;

// Removes every double quote and turns "%3D" into "=", so the checks below can match "page-info>"
// and "?mid=w" whether the page quoted the attribute or percent-encoded the "=".
std::string NormaliseCapturedPage(std::string_view documentSource) {
    std::string s = text::ReplaceAll(documentSource, "page-info\">", "page-info>", Case::Insensitive);
    s = text::DeleteAll(s, "\"");
    return text::ReplaceAll(s, "%3D", "=", Case::Insensitive);
}

// Expects the text from NormaliseCapturedPage; a page with "SecurityMatrix" counts as good only
// when the given GBK prompt text is absent.
bool IsGoodListingPage(std::string_view normalised) {
    return Contains(normalised, "?mid=w") || Contains(normalised, "page-info>") ||
           (Contains(normalised, "SecurityMatrix") && !Contains(normalised, GbkText<"请输入验证码证明咱是正常人">()));
}

// True only when neither listing marker is present and all three GBK texts appear.
bool WantsLoginFirstCaption(std::string_view normalised) {
    return !Contains(normalised, "?mid=w") && !Contains(normalised, "page-info>") &&
           Contains(normalised, GbkText<"<title>淘宝网">()) && Contains(normalised, GbkText<"无法显示该网页">()) &&
           Contains(normalised, GbkText<"证书">());
}

}  // namespace vantrel
