#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crawl/ItemIdList.h"
#include "core/text/Encoding.h"

namespace vantrel {
namespace {

std::string G(std::string_view utf8) {
    return Utf8ToGbk(utf8);
}

TEST(ItemIdList, SplitLinesUsesCharacterBoundaries) {
    using V = std::vector<std::string>;
    EXPECT_EQ(ItemIdList::SplitLines("1\r\n2\r\n"), (V{"1", "2"}));
    EXPECT_EQ(ItemIdList::SplitLines("\r\n"), (V{""}));
    // A lone lead byte before CR LF takes CR as its trail byte: no line break there.
    EXPECT_EQ(ItemIdList::SplitLines("a\xB0\r\nb\r\n"), (V{"a\xB0\r\nb"}));
    EXPECT_EQ(ItemIdList::SplitLines(G("中") + "\r\n" + G("文") + "\r\n"), (V{G("中"), G("文")}));
}

}  // namespace
}  // namespace vantrel
