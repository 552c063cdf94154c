// The result table: one row of 15 text cells (GBK) per analysed item, and its column set.
// Not synchronised: the desktop program touches it on the UI thread only.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace vantrel {

inline constexpr int kColumnCount = 15;

// Column indices by field.
enum Column : int {
    kSeq = 0,
    kTitle = 1,
    kListPrice = 2,
    kSalePrice = 3,
    kLowestPrice = 4,
    kFavourites = 5,
    kDeals30d = 6,
    kReceipts30d = 7,
    kReviews = 8,
    kItemUrl = 9,
    kImageUrl = 10,
    kItemId = 11,
    kListedAt = 12,
    kPublishedAt = 13,
    kDelistAt = 14,
};

enum class Align { Left, Right };

struct ColumnInfo {
    std::string title;  // GBK
    int width = 0;      // pixels; 0 = hidden but still written and read
    Align align = Align::Left;
};

// What the cells of a column hold, for the exports that keep numbers, times and links as such.
enum class ColumnValue {
    Text,     // the title and the image address, id and other text
    Count,    // the sequence number and the counters: whole numbers
    Price,    // prices: numbers with decimals
    Time,     // "YYYY-MM-DD hh:mm:ss" date-times
    Address,  // the item address: a link
};
ColumnValue ColumnValueOf(int column);

// The 15 columns with their titles, initial widths and alignments.
const std::array<ColumnInfo, kColumnCount>& Columns();

using ItemRecord = std::array<std::string, kColumnCount>;

// The size of a cell as the analysers fill it: a page may hold a title or a figure of any length, and each
// cell goes into the table, every export and the history. A real title is a few dozen characters and an
// address a few hundred bytes; the limits are far above that and far below what a spreadsheet cell holds.
inline constexpr std::size_t kMaxTitleCharacters = 8000;
inline constexpr std::size_t kMaxAddressCellBytes = 2048;  // the item and image addresses
inline constexpr std::size_t kMaxCellBytes = 256;          // every other cell
// text cut to the limit of its column, at a GBK character boundary.
std::string CappedCell(int column, std::string text);

class ResultTable {
public:
    void Clear() { rows_.clear(); }
    // Appends a row whose column 0 is seq; returns its index (always the last row).
    int AppendRow(std::string seq);
    // A missing row or column is ignored.
    void SetCell(int row, int column, std::string text);
    // Empty when absent.
    const std::string& Cell(int row, int column) const;
    int RowCount() const { return static_cast<int>(rows_.size()); }
    const ItemRecord& Row(int row) const { return rows_.at(static_cast<std::size_t>(row)); }

private:
    std::vector<ItemRecord> rows_;
};

}  // namespace vantrel
