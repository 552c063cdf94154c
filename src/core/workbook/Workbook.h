// The Excel workbook export: the CSV export's rows and columns as an .xlsx file that sorts and sums.
//
// One sheet, named after the shop's report title; the header row frozen with an auto-filter over the table;
// counts and prices as numbers, times as date-times, item addresses as links. A cell that does not read as its
// column's kind (a "-", a price range "12.00-15.00", "1万+") stays text.
//
// The CSV export's columns, except that a Tmall run whose rows hold 30-day figures (a cell other than empty or
// "-" in either column) gets the two 30-day columns as well, where the Taobao layout has them. Each column is at
// least as wide as in the result list and wide enough for its header with the filter button and for its longest
// value as shown (a CJK character counts two digits; a date-time 19; a text column stops growing at 80), so no
// number or time shows as "###". Text is written so that a literal "_xHHHH_" reads back as written.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/analysis/ResultTable.h"
#include "core/export/Reports.h"
#include "core/text/TimeText.h"

namespace vantrel {

// One cell as the workbook holds it.
struct WorkbookCell {
    enum class Type { Text, Number, DateTime, Link };
    Type type = Type::Text;
    std::string text;   // Text: the cell (UTF-8); Link: the address (UTF-8), also shown as the cell's text
    double number = 0;  // Number
    DateTime time;      // DateTime
    friend bool operator==(const WorkbookCell&, const WorkbookCell&) = default;
};

// The cell for the table text (GBK) of a column:
// - Count: an optional "-" and 1 to 15 digits is a whole number;
// - Price: an optional "-", 1 to 15 digits in all, optionally a point between digits, is a number;
// - Time: "YYYY-MM-DD hh:mm:ss" of a real calendar date with the year 1900 to 9999 is a date-time;
// - Address: an "http://" or "https://" address (any case) of at most 2079 characters is a link;
// anything else, and every Text column, is text. Text is UTF-8 with every byte that is no GBK character replaced,
// control characters other than TAB, LF and CR as "?", and cut to the 32767 characters a cell can hold.
WorkbookCell WorkbookCellFor(int column, std::string_view gbk);

// The sheet name (UTF-8) for a report title (GBK) that Excel accepts: each of []:*?/\ and every control character
// becomes "_", the name is cut to 31 characters, apostrophes at either end are dropped, and what is left empty
// (or the name "History", which Excel keeps for itself) becomes "Sheet1" (or "History_").
std::string WorkbookSheetName(std::string_view reportTitle);

// Text (UTF-8) as the workbook's XML carries it: a spreadsheet reads "_xHHHH_" (four hex digits) in any text as
// the character U+HHHH, so the "_" of a literal one is written "_x005F_" and the text reads back as given.
std::string EscapedXString(std::string_view utf8);

enum class WorkbookError {
    None,
    FolderMissing,  // the file's folder does not exist
    NotBuilt,       // the workbook could not be put together (no temporary space)
    NotWritten,     // the file could not be written (no permission, disk full, a folder of that name)
};

// Writes the workbook of the table in the layout's columns (see above) to file. The workbook is built in a private
// temporary folder and then written with WriteFileAtomic: the file is replaced whole or left as it was, never half
// written.
WorkbookError WriteWorkbook(const std::filesystem::path& file, const ResultTable& table, ExportLayout layout,
                            std::string_view reportTitle);

// A short Chinese description of the error, for the user (UTF-8).
std::string WorkbookErrorText(WorkbookError error);

}  // namespace vantrel
