/*
 * Builds the fixed 15-column set of the result table once, stores rows of text cells with
 * bounds-checked access, cuts cell text to its column's size limit, and tells exports what kind of
 * value each column holds. A row is appended with only column 0 filled and is then filled cell by
 * cell through SetCell. Out-of-range writes are dropped and out-of-range reads give an empty
 * string, so neither throws.
 */
#include "core/analysis/ResultTable.h"

#include "core/text/Encoding.h"
#include "core/text/TextOps.h"

namespace vantrel {

const std::array<ColumnInfo, kColumnCount>& Columns() {
    // Built on the first call and shared after that; the UTF-8 titles are converted to GBK only
    // once. A width of 0 hides a column without removing it.
    static const std::array<ColumnInfo, kColumnCount> columns = {{
        {Utf8ToGbk("序号"), 40, Align::Left},
        {Utf8ToGbk("标题"), 380, Align::Left},
        {Utf8ToGbk("摆价"), 100, Align::Right},
        {Utf8ToGbk("售价"), 60, Align::Right},
        {Utf8ToGbk("历史最低价"), 80, Align::Right},
        {Utf8ToGbk("收藏量"), 70, Align::Right},
        {Utf8ToGbk("30天成交"), 90, Align::Right},
        {Utf8ToGbk("30天收货"), 90, Align::Right},
        {Utf8ToGbk("评价数"), 80, Align::Right},
        {Utf8ToGbk("网址"), 0, Align::Left},
        {Utf8ToGbk("图片地址"), 0, Align::Left},
        {Utf8ToGbk("淘ID"), 0, Align::Left},
        {Utf8ToGbk("上新时间"), 100, Align::Right},
        {Utf8ToGbk("发布时间"), 100, Align::Right},
        {Utf8ToGbk("下架时间"), 100, Align::Right},
    }};
    return columns;
}

int ResultTable::AppendRow(std::string seq) {
    ItemRecord row;
    row[kSeq] = std::move(seq);
    rows_.push_back(std::move(row));
    // Rows are only ever appended, so the new row's index is always the size minus one.
    return static_cast<int>(rows_.size()) - 1;
}

void ResultTable::SetCell(int row, int column, std::string text) {
    // An index kept from before Clear no longer matches a row and is ignored here.
    if (row < 0 || row >= RowCount() || column < 0 || column >= kColumnCount) {
        return;
    }
    rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = std::move(text);
}

const std::string& ResultTable::Cell(int row, int column) const {
    // Static, so the returned reference stays valid after the call.
    static const std::string empty;
    if (row < 0 || row >= RowCount() || column < 0 || column >= kColumnCount) {
        return empty;
    }
    return rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

std::string CappedCell(int column, std::string text) {
    // A GBK character takes one or two bytes, so a title gets up to twice as many bytes as
    // characters: 8000 characters, 16000 bytes. Addresses get 2048 bytes and every other cell 256.
    const std::size_t maxBytes = column == kTitle                            ? 2 * kMaxTitleCharacters
                                 : column == kItemUrl || column == kImageUrl ? kMaxAddressCellBytes
                                                                             : kMaxCellBytes;
    // Outside the title the character limit equals the byte limit, so only the byte count decides.
    const std::size_t maxChars = column == kTitle ? kMaxTitleCharacters : maxBytes;
    if (text.size() > maxChars) {  // a text of at most maxChars bytes is within both limits
        text.resize(text::GbkPrefix(text, maxChars, maxBytes).size());
    }
    return text;
}

ColumnValue ColumnValueOf(int column) {
    switch (column) {
        case kSeq:
        case kFavourites:
        case kDeals30d:
        case kReceipts30d:
        case kReviews:
            return ColumnValue::Count;
        case kListPrice:
        case kSalePrice:
        case kLowestPrice:
            return ColumnValue::Price;
        case kListedAt:
        case kPublishedAt:
        case kDelistAt:
            return ColumnValue::Time;
        case kItemUrl:
            return ColumnValue::Address;
        // Also covers the title, image address, item id and any out-of-range column.
        default:
            return ColumnValue::Text;
    }
}

}  // namespace vantrel
