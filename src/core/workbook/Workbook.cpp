#include "core/workbook/Workbook.h"

#include <stdlib.h>  // mkdtemp
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <system_error>
#include <vector>

#include "core/platform/FileIO.h"
#include "core/text/Encoding.h"
#include "core/text/TextOps.h"

namespace vantrel {
namespace {

// Excel's limits: characters in a cell, in a link address and in a sheet name.
constexpr std::size_t kMaxCellCharacters = 32767;
constexpr std::size_t kMaxLinkCharacters = 2079;
constexpr std::size_t kMaxSheetNameCharacters = 31;

// Digits a double holds exactly: longer numbers stay text rather than lose their last digits.
constexpr std::size_t kMaxNumberDigits = 15;

// The width of a column the result list hides but the export writes (the item address), in pixels.
constexpr int kHiddenColumnPixels = 300;

// Column widths in characters (the width of a digit of the sheet's font). A text column grows with its longest
// value up to kMaxTextWidth, past which the text is cut off at the edge as in the list; numbers and times never
// are: a column too narrow for them shows "###".
constexpr double kMaxTextWidth = 80;
// The drop-down button the filter puts into each header cell.
constexpr double kFilterButtonWidth = 2;
// The cell's margins, and room for a font whose digits are a little wider than the one the width counts in.
constexpr double kColumnPadding = 1;
// "yyyy-mm-dd hh:mm:ss".
constexpr double kDateTimeWidth = 19;

// The row a sheet can hold at most below its header.
constexpr int kMaxDataRows = 1048575;

bool IsUtf8Continuation(char ch) {
    return (static_cast<unsigned char>(ch) & 0xC0) == 0x80;
}

std::size_t Utf8Length(std::string_view utf8) {
    std::size_t n = 0;
    for (char ch : utf8) {
        n += IsUtf8Continuation(ch) ? 0 : 1;
    }
    return n;
}

// The first `characters` characters of UTF-8 text.
std::string_view Utf8Prefix(std::string_view utf8, std::size_t characters) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (!IsUtf8Continuation(utf8[i]) && seen++ == characters) {
            return utf8.substr(0, i);
        }
    }
    return utf8;
}

// The width of UTF-8 text in digit widths: a character from U+0800 on (CJK, full-width forms) counts 2.
double DisplayWidth(std::string_view utf8) {
    double width = 0;
    for (char ch : utf8) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0xE0) {
            width += 2;
        } else if (!IsUtf8Continuation(ch)) {
            width += 1;
        }
    }
    return width;
}

bool IsControl(char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return b < 0x20 || b == 0x7F;
}

// GBK to UTF-8 that an XML file can carry: no stray bytes, no control characters but TAB, LF and CR.
std::string CellText(std::string_view gbk) {
    std::string utf8 = GbkToUtf8(gbk);
    for (char& ch : utf8) {
        if (IsControl(ch) && ch != '\t' && ch != '\n' && ch != '\r') {
            ch = '?';
        }
    }
    if (Utf8Length(utf8) > kMaxCellCharacters) {
        utf8.resize(Utf8Prefix(utf8, kMaxCellCharacters).size());
    }
    return utf8;
}

bool AllDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// An optional "-", then digits with at most one point between them (only when decimals are allowed).
std::optional<double> ReadNumber(std::string_view text, bool decimals) {
    std::string_view body = text;
    if (body.starts_with('-')) {
        body.remove_prefix(1);
    }
    const std::size_t point = decimals ? body.find('.') : std::string_view::npos;
    const std::string_view whole = body.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : body.substr(point + 1);
    if (!AllDigits(whole) || (point != std::string_view::npos && !AllDigits(fraction)) ||
        whole.size() + fraction.size() > kMaxNumberDigits) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The value of text[at, at + length) when all of it is digits.
std::optional<int> Field(std::string_view text, std::size_t at, std::size_t length) {
    const std::string_view digits = text.substr(at, length);
    if (digits.size() != length || !AllDigits(digits)) {
        return std::nullopt;
    }
    int value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// "YYYY-MM-DD hh:mm:ss" with every field in range.
std::optional<DateTime> ReadTime(std::string_view text) {
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':') {
        return std::nullopt;
    }
    const auto year = Field(text, 0, 4);
    const auto month = Field(text, 5, 2);
    const auto day = Field(text, 8, 2);
    const auto hour = Field(text, 11, 2);
    const auto minute = Field(text, 14, 2);
    const auto second = Field(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || *year < 1900 || *month < 1 || *month > 12 ||
        *day < 1 || *day > DaysInMonth(*year, *month) || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    return DateTime{*year, *month, *day, *hour, *minute, *second};
}

bool IsLinkAddress(std::string_view utf8) {
    return (text::StartsWithNoCase(utf8, "http://") || text::StartsWithNoCase(utf8, "https://")) &&
           Utf8Length(utf8) <= kMaxLinkCharacters;
}

WorkbookCell TextCell(std::string_view gbk) {
    WorkbookCell cell;
    cell.text = CellText(gbk);
    return cell;
}

// A private folder under the system's temporary folder, removed with everything in it (never following a link).
// While it exists it is listed with the process's temporary files, with the one file built in it, so that a stop
// by a signal removes both.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::error_code ec;
        std::string pattern = (std::filesystem::temp_directory_path(ec) / "vantrel-xlsx-XXXXXX").string();
        if (!ec && mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
            folderListing_.emplace(path_, true);
            fileListing_.emplace(File());
        }
    }
    ~TemporaryFolder() {
        if (!path_.empty()) {
            RemoveTreeNoFollow(path_);
        }
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    // Empty when the folder could not be made.
    const std::filesystem::path& Path() const { return path_; }
    // The file to build in it.
    std::filesystem::path File() const { return path_ / "book.xlsx"; }

private:
    std::filesystem::path path_;
    std::optional<TemporaryFileListing> folderListing_;
    std::optional<TemporaryFileListing> fileListing_;
};

struct Formats {
    lxw_format* header = nullptr;
    lxw_format* count = nullptr;
    lxw_format* price = nullptr;
    lxw_format* time = nullptr;
};

Formats AddFormats(lxw_workbook* book) {
    Formats f;
    f.header = workbook_add_format(book);
    format_set_bold(f.header);
    f.count = workbook_add_format(book);
    format_set_num_format(f.count, "0");
    f.price = workbook_add_format(book);
    format_set_num_format(f.price, "0.00");
    f.time = workbook_add_format(book);
    format_set_num_format(f.time, "yyyy-mm-dd hh:mm:ss");
    return f;
}

// The width the cell's value needs when shown in its column's format.
double ValueWidth(int column, const WorkbookCell& cell) {
    switch (cell.type) {
        case WorkbookCell::Type::Number: {
            char shown[64];
            const bool price = ColumnValueOf(column) == ColumnValue::Price;
            const int n = std::snprintf(shown, sizeof shown, price ? "%.2f" : "%.0f", cell.number);
            return n > 0 ? n : 0;
        }
        case WorkbookCell::Type::DateTime:
            return kDateTimeWidth;
        case WorkbookCell::Type::Text:
        case WorkbookCell::Type::Link:
            break;
    }
    return std::min(DisplayWidth(cell.text), kMaxTextWidth);
}

// Writes the cell and gives the width its value needs.
double WriteCell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, int column, const std::string& gbk,
                 const Formats& formats) {
    const WorkbookCell cell = WorkbookCellFor(column, gbk);
    switch (cell.type) {
        case WorkbookCell::Type::Number:
            worksheet_write_number(sheet, row, col, cell.number,
                                   ColumnValueOf(column) == ColumnValue::Price ? formats.price : formats.count);
            return ValueWidth(column, cell);
        case WorkbookCell::Type::DateTime: {
            lxw_datetime time{cell.time.year, cell.time.month,  cell.time.day,
                              cell.time.hour, cell.time.minute, static_cast<double>(cell.time.second)};
            worksheet_write_datetime(sheet, row, col, &time, formats.time);
            return ValueWidth(column, cell);
        }
        case WorkbookCell::Type::Link:
            // A sheet holds at most 65530 links, and Excel refuses some addresses: those stay text. The address
            // goes to the link as it is, the text shown escaped.
            if (worksheet_write_url_opt(sheet, row, col, cell.text.c_str(), nullptr, EscapedXString(cell.text).c_str(),
                                        nullptr) == LXW_NO_ERROR) {
                return ValueWidth(column, cell);
            }
            break;
        case WorkbookCell::Type::Text:
            break;
    }
    if (!cell.text.empty()) {
        worksheet_write_string(sheet, row, col, EscapedXString(cell.text).c_str(), nullptr);
    }
    return ValueWidth(column, cell);
}

// A cell of the 30-day columns holds a figure unless it is empty or the "-" of a missing one.
bool HoldsFigure(std::string_view gbk) {
    const std::string cell = text::StripSpaces(gbk);
    return !cell.empty() && cell != "-";
}

// The layout's columns; a Tmall run whose rows carry 30-day figures (any row, either column) gets the two
// columns too, at their place in the Taobao layout.
std::vector<int> SheetColumns(const ResultTable& table, ExportLayout layout, int rows) {
    const auto layoutColumns = CsvColumns(layout);
    bool thirtyDays = false;
    for (int r = 0; layout == ExportLayout::Tmall && r < rows && !thirtyDays; ++r) {
        thirtyDays = HoldsFigure(table.Cell(r, kDeals30d)) || HoldsFigure(table.Cell(r, kReceipts30d));
    }
    if (!thirtyDays) {
        return {layoutColumns.begin(), layoutColumns.end()};
    }
    std::vector<int> columns;
    for (int column : CsvColumns(ExportLayout::Taobao)) {
        if (column == kDeals30d || column == kReceipts30d ||
            std::find(layoutColumns.begin(), layoutColumns.end(), column) != layoutColumns.end()) {
            columns.push_back(column);
        }
    }
    return columns;
}

// The header title (GBK) of a column: the Taobao layout has them all.
std::string HeaderTitle(int column) {
    const auto columns = CsvColumns(ExportLayout::Taobao);
    const auto titles = CsvHeaderTitles(ExportLayout::Taobao);
    const auto at = std::find(columns.begin(), columns.end(), column);
    return at == columns.end() ? std::string() : titles[static_cast<std::size_t>(at - columns.begin())];
}

// The list's width of a column in characters (libxlsxwriter's conversion: 7 pixels a digit and 5 of margin).
double ListWidth(int column) {
    const int listPixels = Columns()[static_cast<std::size_t>(column)].width;
    const int pixels = listPixels > 0 ? listPixels : kHiddenColumnPixels;
    return (pixels - 5) / 7.0;
}

// Builds the workbook into file (a fresh path in a private folder, which also takes the library's own
// temporary files).
bool BuildWorkbook(const std::filesystem::path& file, const ResultTable& table, ExportLayout layout,
                   std::string_view reportTitle) {
    std::string scratch = file.parent_path().string();
    lxw_workbook_options options{};
    options.tmpdir = scratch.data();
    lxw_workbook* book = workbook_new_opt(file.c_str(), &options);
    if (book == nullptr) {
        return false;
    }
    const std::string sheetName = WorkbookSheetName(reportTitle);
    lxw_worksheet* sheet = workbook_add_worksheet(book, sheetName.c_str());
    if (sheet == nullptr) {
        workbook_close(book);
        return false;
    }
    const Formats formats = AddFormats(book);
    const int rows = std::min(table.RowCount(), kMaxDataRows);
    const std::vector<int> columns = SheetColumns(table, layout, rows);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto col = static_cast<lxw_col_t>(i);
        const std::string title = CellText(HeaderTitle(columns[i]));
        worksheet_write_string(sheet, 0, col, title.c_str(), formats.header);
        // At least the list's width; wider where the header with its filter button or a value needs it.
        double width = std::max(ListWidth(columns[i]), DisplayWidth(title) + kFilterButtonWidth);
        for (int r = 0; r < rows; ++r) {
            width = std::max(width, WriteCell(sheet, static_cast<lxw_row_t>(r + 1), col, columns[i],
                                              table.Cell(r, columns[i]), formats));
        }
        worksheet_set_column(sheet, col, col, std::ceil(width + kColumnPadding), nullptr);
    }
    worksheet_freeze_panes(sheet, 1, 0);
    worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(rows), static_cast<lxw_col_t>(columns.size() - 1));
    return workbook_close(book) == LXW_NO_ERROR;
}

}  // namespace

WorkbookCell WorkbookCellFor(int column, std::string_view gbk) {
    switch (ColumnValueOf(column)) {
        case ColumnValue::Count:
        case ColumnValue::Price:
            if (const auto number = ReadNumber(gbk, ColumnValueOf(column) == ColumnValue::Price)) {
                return WorkbookCell{WorkbookCell::Type::Number, {}, *number, {}};
            }
            break;
        case ColumnValue::Time:
            if (const auto time = ReadTime(gbk)) {
                return WorkbookCell{WorkbookCell::Type::DateTime, {}, 0, *time};
            }
            break;
        case ColumnValue::Address: {
            WorkbookCell cell = TextCell(gbk);
            if (IsLinkAddress(cell.text)) {
                cell.type = WorkbookCell::Type::Link;
            }
            return cell;
        }
        case ColumnValue::Text:
            break;
    }
    return TextCell(gbk);
}

std::string WorkbookSheetName(std::string_view reportTitle) {
    std::string name = GbkToUtf8(reportTitle);
    for (char& ch : name) {
        if (IsControl(ch) || std::string_view("[]:*?/\\").find(ch) != std::string_view::npos) {
            ch = '_';
        }
    }
    auto trimApostrophes = [&name] {
        const std::size_t first = name.find_first_not_of('\'');
        name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of('\'') - first + 1);
    };
    trimApostrophes();
    name.resize(Utf8Prefix(name, kMaxSheetNameCharacters).size());
    trimApostrophes();
    if (name.empty()) {
        return "Sheet1";
    }
    if (name.size() == 7 && text::StartsWithNoCase(name, "history")) {
        name += '_';
    }
    return name;
}

WorkbookError WriteWorkbook(const std::filesystem::path& file, const ResultTable& table, ExportLayout layout,
                            std::string_view reportTitle) {
    std::error_code ec;
    const std::filesystem::path folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    if (!std::filesystem::is_directory(folder, ec)) {
        return WorkbookError::FolderMissing;
    }
    const TemporaryFolder scratch;
    if (scratch.Path().empty()) {
        return WorkbookError::NotBuilt;
    }
    const std::filesystem::path built = scratch.File();
    if (!BuildWorkbook(built, table, layout, reportTitle)) {
        return WorkbookError::NotBuilt;
    }
    const auto bytes = ReadWholeFile(built);
    if (!bytes) {
        return WorkbookError::NotBuilt;
    }
    return WriteFileAtomic(file, *bytes) ? WorkbookError::None : WorkbookError::NotWritten;
}

std::string WorkbookErrorText(WorkbookError error) {
    switch (error) {
        case WorkbookError::None:
            return {};
        case WorkbookError::FolderMissing:
            return "文件夹不存在";
        case WorkbookError::NotBuilt:
            return "无法生成工作簿（临时文件夹不可用）";
        case WorkbookError::NotWritten:
            return "无法写入文件（没有权限、磁盘已满或同名文件夹已存在）";
    }
    return {};
}

// libxlsxwriter writes only the control characters in the "_xHHHH_" form and leaves a literal one as it is.
std::string EscapedXString(std::string_view utf8) {
    auto isHex = [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; };
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const std::string_view rest = utf8.substr(i);
        if (rest.size() >= 7 && rest[0] == '_' && rest[1] == 'x' && isHex(rest[2]) && isHex(rest[3]) &&
            isHex(rest[4]) && isHex(rest[5]) && rest[6] == '_') {
            out += "_x005F_";
        } else {
            out += utf8[i];
        }
    }
    return out;
}

}  // namespace vantrel
