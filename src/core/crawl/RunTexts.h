// The fixed texts of a shop run, in GBK (the status pane, message boxes and the crawlers' own messages).
#pragma once

#include <cstddef>
#include <string>

namespace vantrel::texts {

const std::string& BadAddress();             // "请输入淘宝店或天猫店首页网址！"
const std::string& WarningTitle();           // "Lumora提醒您："
const std::string& AnalysingAddress();       // "正在分析商品地址中……"
const std::string& Downloading();            // "正在下载数据中……"
const std::string& Finished();               // "已完成任务！"
const std::string& DownloadFailed();         // "下载失败，请清除COOKIES缓存后再重试！"
const std::string& NetworkTimeout();         // "网络超时，请重试！"
const std::string& NetworkTimeoutCookies();  // "网络超时，请清除COOKIES后重试！"
// The item list reached its limit: "宝贝数已达上限 N 件，只分析前 N 件".
std::string ItemLimitReached(std::size_t limit);

}  // namespace vantrel::texts
