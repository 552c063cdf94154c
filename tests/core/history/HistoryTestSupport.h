// Shared by the history tests: a fresh folder per test, and rows with cells that tell their row apart.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/analysis/ResultTable.h"
#include "core/history/HistoryStore.h"
#include "core/text/Encoding.h"

namespace vantrel::history::test {

class TempFolder {
public:
    TempFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("vantrel-history-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
                 std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path File() const { return HistoryStore::FileIn(path_); }

private:
    std::filesystem::path path_;
};

// A row whose every cell names its row and column; the numbers cells hold numbers that follow the row.
inline ItemRecord RowCells(int number) {
    ItemRecord cells;
    for (int c = 0; c < kColumnCount; ++c) {
        cells[static_cast<std::size_t>(c)] = "r" + std::to_string(number) + "c" + std::to_string(c);
    }
    cells[kSeq] = std::to_string(number);
    cells[kTitle] = Utf8ToGbk("商品 ") + std::to_string(number);
    cells[kSalePrice] = std::to_string(number) + ".50";
    cells[kDeals30d] = std::to_string(number * 3);
    cells[kItemId] = std::to_string(520000000000LL + number);
    return cells;
}

inline StoredRow Row(int number) {
    return StoredRow{number, RowCells(number)};
}

}  // namespace vantrel::history::test
