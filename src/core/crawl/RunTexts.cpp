/*
 * Supplies the shop run's GBK texts: the fixed ones as references returned by GbkText, the
 * item-limit one built on each call.
 */
#include "core/crawl/RunTexts.h"

#include "core/text/Encoding.h"

namespace vantrel::texts {

const std::string& BadAddress() {
    return GbkText<"请输入淘宝店或天猫店首页网址！">();
}
const std::string& WarningTitle() {
    return GbkText<"Lumora提醒您：">();
}
const std::string& AnalysingAddress() {
    return GbkText<"正在分析商品地址中……">();
}
const std::string& Downloading() {
    return GbkText<"正在下载数据中……">();
}
const std::string& Finished() {
    return GbkText<"已完成任务！">();
}
const std::string& DownloadFailed() {
    return GbkText<"下载失败，请清除COOKIES缓存后再重试！">();
}
const std::string& NetworkTimeout() {
    return GbkText<"网络超时，请重试！">();
}
const std::string& NetworkTimeoutCookies() {
    return GbkText<"网络超时，请清除COOKIES后重试！">();
}

// This text is returned by value and converted with Utf8ToGbk on each call, because the limit
// number is part of it.
std::string ItemLimitReached(std::size_t limit) {
    const std::string n = std::to_string(limit);
    return Utf8ToGbk("宝贝数已达上限 " + n + " 件，只分析前 " + n + " 件");
}

}  // namespace vantrel::texts
