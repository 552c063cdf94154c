#include "core/export/Reports.h"

#include <array>
#include <span>

#include "core/platform/Config.h"
#include "core/platform/FileIO.h"
#include "core/text/Encoding.h"
#include "core/text/TextOps.h"

namespace vantrel {
namespace {

constexpr std::string_view kCrLf = "\r\n";

// Columns of the CSV lines, in line order.
constexpr std::array<int, 13> kTaobaoCsvColumns = {kSeq,        kTitle,       kListPrice,   kSalePrice, kLowestPrice,
                                                   kFavourites, kDeals30d,    kReceipts30d, kReviews,   kItemUrl,
                                                   kListedAt,   kPublishedAt, kDelistAt};
constexpr std::array<int, 10> kTmallCsvColumns = {kSeq,        kTitle,   kListPrice, kSalePrice,   kLowestPrice,
                                                  kFavourites, kReviews, kItemUrl,   kPublishedAt, kDelistAt};

// Columns of the report's cells after number, picture and title.
constexpr std::array<int, 10> kTaobaoHtmlTail = {kListPrice,   kSalePrice, kLowestPrice, kFavourites,  kDeals30d,
                                                 kReceipts30d, kReviews,   kListedAt,    kPublishedAt, kDelistAt};
constexpr std::array<int, 7> kTmallHtmlTail = {kListPrice, kSalePrice,   kLowestPrice, kFavourites,
                                               kReviews,   kPublishedAt, kDelistAt};

std::span<const int> HtmlTail(ExportLayout layout) {
    return layout == ExportLayout::Taobao ? std::span<const int>(kTaobaoHtmlTail)
                                          : std::span<const int>(kTmallHtmlTail);
}

const std::string& CsvHeader(ExportLayout layout) {
    if (layout == ExportLayout::Taobao) {
        return GbkText<
            "序号,标题,摆价,售价,历史最低价,收藏量,月成交量,月收货量,评价数,网址,"
            "上新时间,发布时间,下架时间\r\n">();
    }
    return GbkText<"序号,标题,摆价,售价,历史最低价,收藏量,评价数,网址,发布时间,下架时间\r\n">();
}

// GBK walked strictly: a lead byte (81..FE) pairs only with a trail byte (40..FE except 7F); 80 is a character
// of its own (the euro sign). Every other byte >= 80 is no character.
bool IsLeadByte(unsigned char b) {
    return b >= 0x81 && b <= 0xFE;
}

bool IsTrailByte(unsigned char b) {
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
}

// Length of the character at text[i]: 2 for a lead byte with its trail byte, else 1.
std::size_t CharLength(std::string_view text, std::size_t i) {
    return IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() &&
                   IsTrailByte(static_cast<unsigned char>(text[i + 1]))
               ? 2
               : 1;
}

// A single byte that is no GBK character: a lead byte without its trail byte, or FF.
bool IsStrayByte(std::string_view text, std::size_t i) {
    return static_cast<unsigned char>(text[i]) > 0x80 && CharLength(text, i) == 1;
}

// The cell with every stray byte replaced by "?". A reader that takes any high byte and the next as one
// character would otherwise swallow the separator, quote or "<" that follows a stray byte.
std::string WholeCharacters(std::string_view cell) {
    std::string out(cell);
    for (std::size_t i = 0; i < out.size(); i += CharLength(out, i)) {
        if (IsStrayByte(out, i)) {
            out[i] = '?';
        }
    }
    return out;
}

// An optional sign, digits, and optionally a point with more digits: a spreadsheet reads it as that number.
bool IsPlainNumber(std::string_view cell) {
    auto digits = [&cell] {
        const std::size_t n = cell.find_first_not_of("0123456789");
        const std::size_t count = n == std::string_view::npos ? cell.size() : n;
        cell.remove_prefix(count);
        return count > 0;
    };
    if (cell.starts_with('-') || cell.starts_with('+')) {
        cell.remove_prefix(1);
    }
    if (!digits()) {
        return false;
    }
    if (cell.starts_with('.')) {
        cell.remove_prefix(1);
        if (!digits()) {
            return false;
        }
    }
    return cell.empty();
}

// A spreadsheet evaluates a cell starting with one of these as a formula.
bool StartsLikeAFormula(std::string_view cell) {
    return !cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos && cell != "-" &&
           !IsPlainNumber(cell);
}

void AppendCsvField(std::string& out, std::string_view rawCell) {
    out += CsvField(WholeCharacters(rawCell));
}

bool IsControlByte(char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return b < 0x20 || b == 0x7F;
}

}  // namespace

std::string HtmlEscaped(std::string_view rawCell, bool attribute) {
    const std::string cell = WholeCharacters(rawCell);
    std::string out;
    out.reserve(cell.size());
    for (char ch : cell) {
        switch (ch) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += attribute ? std::string_view("&quot;") : std::string_view("\"");
                break;
            default:
                // A browser draws a control character as a box; the terminal shows a blank, and so does the page.
                out += IsControlByte(ch) ? ' ' : ch;
        }
    }
    return out;
}

namespace {

std::string HtmlText(std::string_view cell) {
    return HtmlEscaped(cell, false);
}

std::string HtmlAttribute(std::string_view cell) {
    return HtmlEscaped(cell, true);
}

// The analysers leave the picture cell empty, or the bare scheme, when the item page names no picture.
bool PictureKnown(std::string_view imageUrl) {
    const std::string address = text::StripSpaces(imageUrl);
    return !address.empty() && address != "-" && address != "http://" && address != "https://";
}

// The picture of the item, or a short text in its place: an <img> without a source is a broken-image icon.
std::string PictureMarkup(std::string_view imageUrl) {
    if (!PictureKnown(imageUrl)) {
        return GbkText<"无主图">();
    }
    return "<img src=\"" + HtmlAttribute(imageUrl) + "\" alt=\"Vantrel\" />";
}

// The page around the rows: everything up to the two blanks of the row line, and everything after it.
struct HtmlTemplate {
    std::string head;
    std::string tail;
};

const HtmlTemplate& TemplateFor(ExportLayout layout) {
    auto build = [](std::span<const char* const> headers, std::string_view ending) {
        std::string head;
        head +=
            "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
            "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n";
        head += "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n";
        head += "<head>\r\n";
        head += "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\" />\r\n";
        head += "<title>Vantrel [title] Kestrum";
        head += Utf8ToGbk(config::MakerSiteHost);
        head += "</title>\r\n";
        head += "<style>\r\n";
        head += "img{height:200px; width:200px}\r\n";
        head += "tr td{text-align:center;}\r\n";
        head += "</style>\r\n";
        head += "</head>\r\n";
        head += "\r\n";
        head += "<body>\r\n";
        head += "<table width=\"100%\" border=\"1\" cellspacing=\"0\" cellpadding=\"0\">\r\n";
        head += "  <tr bgcolor=\"#FFFFCC\">\r\n";
        for (const char* h : headers) {
            head += "    <td>" + Utf8ToGbk(h) + "</td>\r\n";
        }
        head += "  </tr>\r\n";
        head += "  ";
        std::string tail = "\r\n</table>\r\n</body>\r\n";
        tail += ending;
        return HtmlTemplate{std::move(head), std::move(tail)};
    };
    static const std::array<const char*, 13> taobaoHeaders = {
        "序号",     "主图",     "标题",   "摆价",     "售价",     "历史最低价", "收藏量",
        "30天成交", "30天收货", "评价数", "上新时间", "发布时间", "下架时间"};
    static const std::array<const char*, 10> tmallHeaders = {"序号",       "主图",   "标题",   "摆价",     "售价",
                                                             "历史最低价", "收藏量", "评价数", "发布时间", "下架时间"};
    static const HtmlTemplate taobao = build(taobaoHeaders, "</html>\r\n\r\n");
    static const HtmlTemplate tmall = build(tmallHeaders, "</html>");
    return layout == ExportLayout::Taobao ? taobao : tmall;
}

bool IsForbiddenInFileName(unsigned char b) {
    if (b < 0x20 || b == 0x7F) {
        return true;
    }
    return std::string_view("\\/:*?\"<>|").find(static_cast<char>(b)) != std::string_view::npos;
}

constexpr std::string_view kReportExtension = ".html";

// Longest file name the file systems take, in bytes.
constexpr std::size_t kMaxFileName = 255;

// The stem's bytes in UTF-8: the name, and the temporary name of the atomic write beside it, stay within
// kMaxFileName.
constexpr std::size_t kMaxStemUtf8 = kMaxFileName - kAtomicWriteSuffixMax - kReportExtension.size();

struct ReportName {
    std::string gbk;   // as the program's text
    std::string utf8;  // as on disk
};

ReportName MakeReportName(std::string_view title) {
    ReportName name;
    for (std::size_t i = 0; i < title.size();) {
        const std::size_t length = CharLength(title, i);
        const auto b = static_cast<unsigned char>(title[i]);
        std::string gbk(title.substr(i, length));
        std::string utf8;
        if (length == 2 || b == 0x80) {
            utf8 = GbkToUtf8(gbk);
            if (utf8 == "?") {  // a pair GBK leaves unassigned
                gbk = utf8 = "_";
            }
        } else if (b > 0x80 || IsForbiddenInFileName(b) ||
                   (b == '.' && (i == 0 || title[i - 1] == '.' || (i + 1 < title.size() && title[i + 1] == '.')))) {
            // A stray byte, a byte no name may hold, a leading dot (hidden file) or a dot of a run of dots.
            gbk = utf8 = "_";
        } else {
            utf8 = gbk;
        }
        if (name.utf8.size() + utf8.size() > kMaxStemUtf8) {
            break;
        }
        name.gbk += gbk;
        name.utf8 += utf8;
        i += length;
    }
    if (name.gbk.empty()) {
        name.gbk = name.utf8 = "_";
    }
    name.gbk += kReportExtension;
    name.utf8 += kReportExtension;
    return name;
}

}  // namespace

// Quoting is decided byte by byte: none of the bytes it looks for can be the trail byte of a character.
std::string CsvField(std::string_view text) {
    std::string cell;
    if (StartsLikeAFormula(text)) {
        cell += '\'';
    }
    cell += text;
    if (cell.find_first_of(",\"\r\n") == std::string::npos) {
        return cell;
    }
    std::string quoted = "\"";
    for (char ch : cell) {
        quoted += ch;
        if (ch == '"') {
            quoted += '"';
        }
    }
    quoted += '"';
    return quoted;
}

std::span<const int> CsvColumns(ExportLayout layout) {
    return layout == ExportLayout::Taobao ? std::span<const int>(kTaobaoCsvColumns)
                                          : std::span<const int>(kTmallCsvColumns);
}

std::vector<std::string> CsvHeaderTitles(ExportLayout layout) {
    std::string_view line = CsvHeader(layout);
    line.remove_suffix(kCrLf.size());
    std::vector<std::string> titles;
    for (std::size_t comma = line.find(','); comma != std::string_view::npos; comma = line.find(',')) {
        titles.emplace_back(line.substr(0, comma));
        line.remove_prefix(comma + 1);
    }
    titles.emplace_back(line);
    return titles;
}

ExportLayout ExportLayoutFor(std::string_view shopAddress) {
    return text::Contains(shopAddress, config::TaobaoDomainMark) ? ExportLayout::Taobao : ExportLayout::Tmall;
}

std::string BuildCsv(const ResultTable& table, ExportLayout layout) {
    const auto columns = CsvColumns(layout);
    std::string out = CsvHeader(layout);
    for (int r = 0; r < table.RowCount(); ++r) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            AppendCsvField(out, table.Cell(r, columns[i]));
            out += i + 1 < columns.size() ? std::string_view(",") : kCrLf;
        }
    }
    return out;
}

std::string ReportTitleFor(std::string_view shopPageText, std::string_view shopAddress) {
    const std::string& homeMark = GbkText<"首页-">();
    if (text::Contains(shopPageText, homeMark)) {
        // The page writes "H&amp;M" where the shop is called "H&M", as item titles do.
        return DecodeTitleReferences(text::PieceBefore(text::PieceAfter(shopPageText, homeMark), "-"));
    }
    return text::PieceBefore(text::PieceAfter(shopAddress, "http://"), ".");
}

std::string BuildHtmlReport(const ResultTable& table, ExportLayout layout, std::string_view reportTitle) {
    const HtmlTemplate& page = TemplateFor(layout);
    const auto tail = HtmlTail(layout);
    std::string out = text::ReplaceAll(page.head, "[title]", HtmlText(reportTitle));
    for (int r = 0; r < table.RowCount(); ++r) {
        out += "<tr><td>";
        out += std::to_string(r + 1);
        out += "</td><td><a href=\"";
        out += HtmlAttribute(table.Cell(r, kItemUrl));
        out += "\" target=\"_blank\">";
        out += PictureMarkup(table.Cell(r, kImageUrl));
        out += "</a></td><td>";
        out += HtmlText(table.Cell(r, kTitle));
        for (int column : tail) {
            out += "</td><td>";
            out += HtmlText(table.Cell(r, column));
        }
        out += "</td></tr>";
    }
    out += page.tail;
    return out;
}

std::string ReportFileName(std::string_view reportTitle) {
    return MakeReportName(reportTitle).gbk;
}

std::filesystem::path ReportFilePath(const std::filesystem::path& folder, std::string_view reportTitle) {
    return folder / MakeReportName(reportTitle).utf8;
}

}  // namespace vantrel
