// Report files as pure builders: the CSV export and the HTML report (GBK bytes).
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/ResultTable.h"

namespace vantrel {

enum class ExportLayout { Taobao, Tmall };

// Taobao when the address holds TaobaoDomainMark (exact case), Tmall otherwise.
ExportLayout ExportLayoutFor(std::string_view shopAddress);

// The table columns that the CSV export writes, in line order.
std::span<const int> CsvColumns(ExportLayout layout);

// The titles of the CSV header line (GBK), one per column of CsvColumns.
std::vector<std::string> CsvHeaderTitles(ExportLayout layout);

// The CSV file's bytes: header, one CR LF line per row. In every field:
// - a byte that is no GBK character (a lead byte 81..FE without its trail byte 40..FE other than 7F, or FF)
//   becomes "?", so that no reader can take the separator or quote after it as part of a character;
// - a cell a spreadsheet would evaluate as a formula (first byte "=", "+", "-", "@", TAB or CR) is written with a
//   leading apostrophe, unless it is the lone "-" of an empty value or a plain number: an optional sign, one or
//   more digits, and optionally a point followed by one or more digits ("-2", "12.50" and "+3" stay as they
//   are; "-2+3", "-1e5" and "-.5" get the apostrophe);
// - a field holding a comma, a double quote, CR or LF is written in double quotes with its inner quotes
//   doubled, so it cannot shift the columns after it.
// All three look at single bytes: none of the bytes they look for can be the trail byte of a character.
std::string BuildCsv(const ResultTable& table, ExportLayout layout);

// One CSV field by the formula and quoting rules above, for text that is already whole characters (GBK without
// stray bytes, or UTF-8).
std::string CsvField(std::string_view text);

// The shop name for the report's title and file name, from the shop page (its character references decoded,
// as in item titles) or else from the address.
std::string ReportTitleFor(std::string_view shopPageText, std::string_view shopAddress);

// The HTML report's bytes. In cell texts and in the title, "<", ">" and "&" become "&lt;", "&gt;" and "&amp;",
// and a double quote in an attribute value becomes "&quot;", byte by byte; a byte that is no GBK character
// becomes "?" as in the CSV, and a control character a blank. No cell can open or close markup, leave its
// attribute or form a character reference. An item whose picture is unknown (an empty cell, "-" or a bare
// "http://") shows the text "无主图" in its picture's place, still linked to the item.
std::string BuildHtmlReport(const ResultTable& table, ExportLayout layout, std::string_view reportTitle);

// A GBK text as the report writes it: element content (attribute: false) or a double-quoted attribute value
// (attribute: true), by the rules above: no markup can be opened or closed and no character reference formed from
// it, a byte that is no GBK character becomes "?" and a control character a blank. Byte by byte.
std::string HtmlEscaped(std::string_view rawCell, bool attribute);

// A file name made from the report title that cannot leave its folder: ReportTitle + ".html" (GBK).
// Path separators, control bytes and \ / : * ? " < > | become "_", as do a byte that is no GBK character, a
// character GBK leaves unassigned, every dot of a run of two or more and a leading dot (no hidden files); an
// empty title gives "_.html". Whole GBK characters are kept as they are. The name is cut between characters so
// that in UTF-8 (its encoding on disk) it fits the 255-byte name limit together with the temporary suffix of
// WriteFileAtomic (kAtomicWriteSuffixMax).
std::string ReportFileName(std::string_view reportTitle);

// folder / ReportFileName(reportTitle), the name converted to UTF-8 for the file system.
std::filesystem::path ReportFilePath(const std::filesystem::path& folder, std::string_view reportTitle);

}  // namespace vantrel
