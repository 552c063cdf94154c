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

// Lowers the item limit for one test and restores it after.
struct ItemLimit {
    explicit ItemLimit(std::size_t n) { SetMaxItemsPerRunForTests(n); }
    ~ItemLimit() { SetMaxItemsPerRunForTests(0); }
};

TEST(ItemIdList, RefusesNewLinesOnceFullAndSaysSo) {
    const ItemLimit limit(3);
    ItemIdList list;
    for (const char* line : {"1", "2", "2", "3"}) {
        list.AppendLine(line);
    }
    EXPECT_FALSE(list.Overflowed());  // full, but nothing refused yet
    EXPECT_FALSE(list.AppendLine("2"));
    EXPECT_FALSE(list.Overflowed());  // a line already listed is no loss
    EXPECT_FALSE(list.AppendLine("4"));
    EXPECT_TRUE(list.Overflowed());
    EXPECT_EQ(list.Text(), "1\r\n2\r\n3\r\n");
    EXPECT_EQ(list.LineCount(), 3u);
    list.Clear();
    EXPECT_FALSE(list.Overflowed());
    EXPECT_TRUE(list.AppendLine("4"));
}

TEST(ItemIdList, TheLimitIsFiftyThousandLines) {
    EXPECT_EQ(MaxItemsPerRun(), kMaxItemsPerRun);
    EXPECT_EQ(kMaxItemsPerRun, 50000u);
    ItemIdList list;
    for (std::size_t i = 0; i < kMaxItemsPerRun; ++i) {
        ASSERT_TRUE(list.AppendLine(std::to_string(i)));
    }
    EXPECT_FALSE(list.AppendLine("x"));
    EXPECT_TRUE(list.Overflowed());
}

TEST(ItemIdList, RefusesOverlongLines) {
    ItemIdList list;
    EXPECT_TRUE(list.AppendLine(std::string(kMaxItemLineBytes, '7')));
    EXPECT_FALSE(list.AppendLine(std::string(kMaxItemLineBytes + 1, '8')));
    EXPECT_FALSE(list.AppendLine(std::string(1 << 20, '9')));
    EXPECT_EQ(list.LineCount(), 1u);
    EXPECT_FALSE(list.Overflowed());
}

}  // namespace
}  // namespace vantrel
