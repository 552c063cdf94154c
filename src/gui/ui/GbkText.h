// Text conversions between Qt's strings and the program's GBK texts (the core keeps GBK as std::string bytes).
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace vantrel::gui {

std::string ToGbk(const QString& text);
QString FromGbk(std::string_view gbk);

}  // namespace vantrel::gui
