// libFuzzer target: the report builders (CSV export and HTML report) on hostile cells.
//
// Input layout: byte 0 = flags (bit 0: Taobao layout, else Tmall); then pieces, each a length byte N and N bytes
// (the last one may be short): the first piece is the report title, the next ones fill the table's cells row by
// row (at most 8 rows).
//
// Properties besides "no crash, no sanitizer report":
// - the CSV reads back with a strict reader: a header and one record per row, each with the layout's field count;
//   every field is its cell, with "?" where the cell had a byte that is no GBK character and with a leading
//   apostrophe where the cell starts like a formula; a field starts like a formula only when it is a plain
//   number or the lone "-";
// - the HTML page's markup ("<", ">" and the double quotes inside tags) is that of the page of the same rows with
//   empty cells, whether a reader pairs GBK bytes loosely or strictly; every "&" starts one of the four references;
// - neither file holds a byte that is no GBK character, so no reader can pair it with the byte after it;
// - the page holds no control byte but the CR LF line ends of its template (a cell's become blanks), and an <img>
//   only for a row whose picture is known;
// - every cell's workbook text reads back as written through the "_xHHHH_" decoding of a spreadsheet;
// - the shop name cut from the title piece as a home page title never grows by decoding its references.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/core/export/ReportReaders.h"
#include "../tests/core/workbook/XlsxReader.h"
#include "FuzzCheck.h"
#include "core/analysis/ResultTable.h"
#include "core/export/Reports.h"
#include "core/text/Encoding.h"
#include "core/text/TextOps.h"
#include "core/workbook/Workbook.h"

namespace {

using namespace vantrel;
using report_readers::HasStrayByte;
using report_readers::ReferencesOnly;

constexpr int kMaxRows = 8;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// [+-]? digits ( "." digits )?
bool PlainNumber(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        ++i;
    }
    const std::size_t intStart = i;
    while (i < s.size() && IsDigit(s[i])) {
        ++i;
    }
    if (i == intStart) {
        return false;
    }
    if (i < s.size() && s[i] == '.') {
        const std::size_t fracStart = ++i;
        while (i < s.size() && IsDigit(s[i])) {
            ++i;
        }
        if (i == fracStart) {
            return false;
        }
    }
    return i == s.size();
}

bool FormulaStart(std::string_view s) {
    return !s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos;
}

// field is cell, byte for byte, except that a byte from 81 on may read "?" and a formula start an apostrophe.
bool FieldFromCell(std::string_view field, std::string_view cell) {
    if (field.size() == cell.size() + 1) {
        if (field.front() != '\'' || !FormulaStart(cell)) {
            return false;
        }
        field.remove_prefix(1);
    } else if (field.size() != cell.size()) {
        return false;
    }
    for (std::size_t i = 0; i < cell.size(); ++i) {
        if (field[i] != cell[i] && !(static_cast<unsigned char>(cell[i]) >= 0x81 && field[i] == '?')) {
            return false;
        }
    }
    return true;
}

// The report shows a picture unless the cell is empty, "-" or a bare scheme.
bool PictureKnown(std::string_view cell) {
    const std::string address = text::StripSpaces(cell);
    return !address.empty() && address != "-" && address != "http://" && address != "https://";
}

std::size_t Count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string_view::npos; p = text.find(what, p + 1)) {
        ++n;
    }
    return n;
}

bool ControlBytesOnlyInLineEnds(std::string_view page) {
    for (std::size_t i = 0; i < page.size(); ++i) {
        const auto b = static_cast<unsigned char>(page[i]);
        if ((b < 0x20 || b == 0x7F) &&
            !(page.substr(i).starts_with("\r\n") || (b == '\n' && i > 0 && page[i - 1] == '\r'))) {
            return false;
        }
    }
    return true;
}

std::vector<int> CsvColumnsOf(ExportLayout layout) {
    if (layout == ExportLayout::Taobao) {
        return {kSeq,         kTitle,   kListPrice, kSalePrice, kLowestPrice, kFavourites, kDeals30d,
                kReceipts30d, kReviews, kItemUrl,   kListedAt,  kPublishedAt, kDelistAt};
    }
    return {kSeq,        kTitle,   kListPrice, kSalePrice,   kLowestPrice,
            kFavourites, kReviews, kItemUrl,   kPublishedAt, kDelistAt};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const ExportLayout layout = (data[0] & 1) != 0 ? ExportLayout::Taobao : ExportLayout::Tmall;
    std::vector<std::string> pieces;
    for (std::size_t i = 1; i < size;) {
        const std::size_t n = std::min<std::size_t>(data[i], size - i - 1);
        pieces.emplace_back(reinterpret_cast<const char*>(data + i + 1), n);
        i += 1 + n;
    }
    const std::string title = pieces.empty() ? std::string() : pieces[0];
    ResultTable table;
    ResultTable empty;
    for (std::size_t k = 1; k < pieces.size(); ++k) {
        const int row = static_cast<int>((k - 1) / kColumnCount);
        const int column = static_cast<int>((k - 1) % kColumnCount);
        if (row >= kMaxRows) {
            break;
        }
        if (column == 0) {
            table.AppendRow(pieces[k]);
            empty.AppendRow("");
        } else {
            table.SetCell(row, column, pieces[k]);
            if (column == kImageUrl && PictureKnown(pieces[k])) {
                empty.SetCell(row, column, "p");
            }
        }
    }

    const std::string csv = BuildCsv(table, layout);
    const auto records = report_readers::ParseCsv(csv);
    CHECK(records.has_value());
    CHECK(records->size() == static_cast<std::size_t>(table.RowCount()) + 1);
    const std::vector<int> columns = CsvColumnsOf(layout);
    for (std::size_t r = 0; r < records->size(); ++r) {
        const auto& record = (*records)[r];
        CHECK(record.size() == columns.size());
        if (r == 0) {
            continue;
        }
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const std::string& field = record[c];
            CHECK(FieldFromCell(field, table.Cell(static_cast<int>(r - 1), columns[c])));
            CHECK(!FormulaStart(field) || field == "-" || PlainNumber(field));
        }
    }
    CHECK(!HasStrayByte(csv));

    const std::string page = BuildHtmlReport(table, layout, title);
    const std::string plain = BuildHtmlReport(empty, layout, "");
    for (bool loose : {false, true}) {
        CHECK(report_readers::Markup(page, loose) == report_readers::Markup(plain, loose));
    }
    CHECK(ReferencesOnly(page));
    CHECK(!HasStrayByte(page));
    CHECK(ControlBytesOnlyInLineEnds(page));
    CHECK(Count(page, "\r\n") == Count(plain, "\r\n"));
    int pictures = 0;
    for (int r = 0; r < table.RowCount(); ++r) {
        pictures += PictureKnown(table.Cell(r, kImageUrl)) ? 1 : 0;
    }
    CHECK(Count(page, "<img ") == static_cast<std::size_t>(pictures));

    for (int r = 0; r < table.RowCount(); ++r) {
        for (int c = 0; c < kColumnCount; ++c) {
            const std::string cell = WorkbookCellFor(c, table.Cell(r, c)).text;
            CHECK(xlsx_reader::DecodedXString(EscapedXString(cell)) == cell);
        }
    }
    CHECK(xlsx_reader::DecodedXString(EscapedXString(title)) == title);

    const std::string homePage = GbkText<"首页-">() + title;
    CHECK(ReportTitleFor(homePage, "").size() <= text::PieceBefore(title, "-").size());
    return 0;
}
