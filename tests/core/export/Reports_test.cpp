/*
 * Tests the report exporters (BuildCsv, BuildHtmlReport, ReportTitleFor, ReportFileName and
 * ReportFilePath) by building ResultTables or titles and checking the output against exact
 * expected bytes, or reading it back through report_readers. CSV tests parse the output with the
 * strict ParseCsv, so quoting, stray GBK lead bytes and formula prefixes are judged by a reader
 * rather than by string search alone. HTML tests compare whole templates and check the escaping of
 * cells and title, plus the markup as strict and loose GBK byte pairing see it. File-name tests
 * cover separators, leading dots, control bytes and cutting long names between characters; the
 * last test writes real files in a temporary folder named by process id.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/export/ReportReaders.h"
#include "core/export/Reports.h"
#include "core/platform/Config.h"
#include "core/platform/FileIO.h"
#include "core/text/Encoding.h"

namespace vantrel {
namespace {

// Literals here are UTF-8 source text; G turns them into the GBK bytes the exporters emit and
// take, so expected output stays readable.
std::string G(std::string_view utf8) {
    return Utf8ToGbk(utf8);
}

// A row whose every cell names its column ("c1" .. "c14"), with seq as given.
void AppendNamedRow(ResultTable& t, const std::string& seq, const std::string& prefix = "c") {
    // Column 0 is the seq given to AppendRow, so the loop starts at 1. A CSV line "1,c1,c2,..."
    // then shows which columns a layout keeps: the Taobao line jumps from c9 to c12, leaving out
    // c10 and c11.
    const int r = t.AppendRow(seq);
    for (int c = 1; c < kColumnCount; ++c) {
        t.SetCell(r, c, prefix + std::to_string(c));
    }
}

std::vector<std::string> CrLfLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each pass takes the text up to the next CR LF and moves start past it; for "a\r\nb\r\n" this
    // yields {"a","b"} and leaves start at 6, the text's size.
    for (std::size_t p; (p = text.find("\r\n", start)) != std::string::npos; start = p + 2) {
        lines.push_back(text.substr(start, p - start));
    }
    // Text after the last CR LF is not returned as a line, so a missing final line end is reported
    // here instead of being lost.
    EXPECT_EQ(start, text.size()) << "text must end with CR LF";
    return lines;
}

// The Tmall CSV of one row whose title and sale price cells hold cell; the two fields as read back.
std::pair<std::string, std::string> CsvRoundTrip(const std::string& cell) {
    // Title and sale price hold the same cell so that quoting is checked in two positions of the
    // row.
    ResultTable t;
    t.AppendRow("1");
    t.SetCell(0, kTitle, cell);
    t.SetCell(0, kSalePrice, cell);
    const auto records = report_readers::ParseCsv(BuildCsv(t, ExportLayout::Tmall));
    // Two records means the header plus this one row; 10 is the Tmall field count, and fields 1
    // and 3 are title and sale price in that order.
    if (!records || records->size() != 2 || (*records)[1].size() != 10) {
        ADD_FAILURE() << "the CSV does not read back as one row of 10 fields: " << cell;
        // An empty pair makes the caller's comparison fail as well.
        return {};
    }
    return {(*records)[1][1], (*records)[1][3]};
}

// Only the lowercase host mark selects Taobao; the same host in capitals, or an empty address,
// falls back to Tmall.
TEST(ExportLayout, ChosenByTheExactTaobaoMark) {
    EXPECT_EQ(ExportLayoutFor("http://shop1.taobao.com"), ExportLayout::Taobao);
    EXPECT_EQ(ExportLayoutFor("http://x.tmall.com"), ExportLayout::Tmall);
    EXPECT_EQ(ExportLayoutFor("http://SHOP1.TAOBAO.COM"), ExportLayout::Tmall);
    EXPECT_EQ(ExportLayoutFor(""), ExportLayout::Tmall);
}

// Two rows give the header plus two CR LF lines, each with 13 fields.
TEST(Csv, TaobaoLayoutTwoRowsGiveThreeLines) {
    ResultTable t;
    AppendNamedRow(t, "1");
    AppendNamedRow(t, "2", "d");
    const std::string csv = BuildCsv(t, ExportLayout::Taobao);
    const auto lines = CrLfLines(csv);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              G("序号,标题,摆价,售价,历史最低价,收藏量,月成交量,月收货量,评价数,网址,上新时间,发布时间,下架时间"));
    EXPECT_EQ(lines[1], "1,c1,c2,c3,c4,c5,c6,c7,c8,c9,c12,c13,c14");
    EXPECT_EQ(lines[2], "2,d1,d2,d3,d4,d5,d6,d7,d8,d9,d12,d13,d14");
}

// The whole output is compared. The 10 Tmall fields drop c6, c7 and c12, the two 30-day counts and
// the listed time that the Taobao header carries.
TEST(Csv, TmallLayoutLeavesOutTheThirtyDayAndListedColumns) {
    ResultTable t;
    AppendNamedRow(t, "1");
    EXPECT_EQ(BuildCsv(t, ExportLayout::Tmall),
              G("序号,标题,摆价,售价,历史最低价,收藏量,评价数,网址,发布时间,下架时间\r\n") +
                  "1,c1,c2,c3,c4,c5,c8,c9,c13,c14\r\n");
}

// An empty table still yields the header and its CR LF.
TEST(Csv, EmptyTableIsTheHeaderAlone) {
    EXPECT_EQ(CrLfLines(BuildCsv(ResultTable{}, ExportLayout::Tmall)).size(), 1u);
}

TEST(Csv, OnlyFieldsThatNeedItAreQuoted) {
    struct Case {
        std::string title;
        std::string field;
    };
    const std::vector<Case> cases = {
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"line1\r\nline2", "\"line1\r\nline2\""},
        {"cr\ronly", "\"cr\ronly\""},
        {"lf\nonly", "\"lf\nonly\""},
        {G("店铺 「新品」 ;'x'"), G("店铺 「新品」 ;'x'")},
        {"", ""},
    };
    // Only title and URL are set, so the row is seq, the field, five empty fields, the URL and two
    // empty fields. GBK punctuation, semicolons and inner apostrophes stay unquoted.
    for (const auto& c : cases) {
        ResultTable t;
        t.AppendRow("1");
        t.SetCell(0, kTitle, c.title);
        t.SetCell(0, kItemUrl, "u");
        const std::string csv = BuildCsv(t, ExportLayout::Tmall);
        // The first CR LF always belongs to the header, so cases whose field holds CR LF still cut
        // the body in the right place.
        const std::string body = csv.substr(csv.find("\r\n") + 2);
        EXPECT_EQ(body, "1," + c.field + ",,,,,,u,,\r\n") << c.title;
    }
}

TEST(Csv, EmptyCellGivesAdjacentCommas) {
    ResultTable t;
    AppendNamedRow(t, "1");
    t.SetCell(0, kSalePrice, "");
    t.SetCell(0, kLowestPrice, "");
    const auto lines = CrLfLines(BuildCsv(t, ExportLayout::Taobao));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "1,c1,c2,,,c5,c6,c7,c8,c9,c12,c13,c14");
}

// A lead byte without its trail byte is no character: it cannot hide the separator or quote after it, and it is
// written as "?" so that a reader pairing bytes loosely cannot take the next separator either.
TEST(Csv, StrayLeadBytesCannotHideASeparatorOrQuote) {
    struct Case {
        std::string cell;
        std::string read;
    };
    // A lone 81 before ",", a quote or CR LF, and FF, each become "?". The pair 81 40 is a whole
    // character and 80 is a character by itself, so that last case is copied unchanged.
    const std::vector<Case> cases = {
        {"\x81,x", "?,x"},
        {"\x81\"", "?\""},
        {"a\x81", "a?"},
        {"x\xFF,y", "x?,y"},
        {"\x81\r\n", "?\r\n"},
        {G("店") + "\x81", G("店") + "?"},
        {"\x81\x40,\x80", "\x81\x40,\x80"},  // a whole character and the euro sign stay
    };
    // Both fields must read back identically, as ParseCsv sees them.
    for (const auto& c : cases) {
        EXPECT_EQ(CsvRoundTrip(c.cell), std::pair(c.read, c.read)) << c.cell;
    }
}

TEST(Csv, CellsASpreadsheetWouldEvaluateGetALeadingApostrophe) {
    struct Case {
        std::string cell;
        std::string read;
    };
    // A leading "=", "@", "+", "-", tab or CR gains an apostrophe unless the cell is a plain
    // signed decimal. "-2" and "+3" stay, while "-1e5", "-.5", "-2." and "- 2" do not pass as
    // plain. A leading space, or a sign after the first character, needs nothing.
    const std::vector<Case> cases = {
        {"=1+2", "'=1+2"},
        {"@SUM(1+1)", "'@SUM(1+1)"},
        {"-2+3", "'-2+3"},
        {"+1+1", "'+1+1"},
        {"=HYPERLINK(\"http://x\",\"y\")", "'=HYPERLINK(\"http://x\",\"y\")"},
        {"\t=1", "'\t=1"},
        {"\r=1", "'\r=1"},
        {"=", "'="},
        {"--2", "'--2"},
        {"-1e5", "'-1e5"},
        {"-.5", "'-.5"},
        {"-2.", "'-2."},
        {"- 2", "'- 2"},
        // Plain numbers and the lone "-" of an empty value are read as what they are.
        {"-", "-"},
        {"-2", "-2"},
        {"+3", "+3"},
        {"-0.5", "-0.5"},
        {"12.50", "12.50"},
        {"12.00-15.00", "12.00-15.00"},
        {"a=1", "a=1"},
        {" =1", " =1"},
        {"", ""},
    };
    // Cases such as "\r=1" are also quoted for their CR; the round trip checks both the apostrophe
    // and the quoting.
    for (const auto& c : cases) {
        EXPECT_EQ(CsvRoundTrip(c.cell), std::pair(c.read, c.read)) << c.cell;
    }
}

// The whole Taobao page for two rows, byte for byte.
TEST(HtmlReport, TaobaoTemplateWithTwoRows) {
    ResultTable t;
    AppendNamedRow(t, "1");
    AppendNamedRow(t, "2", "d");
    // The data rows sit on one line with no break between them, and only the last row ends in CR
    // LF. The Taobao page ends with an extra empty line. The image cell links to c9 and shows c10,
    // and c11 appears nowhere.
    const std::string expected =
        G("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
          "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
          "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n"
          "<head>\r\n"
          "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\" />\r\n"
          "<title>Vantrel 小店 Kestrum") +
        std::string(config::MakerSiteHost) +
        G("</title>\r\n"
          "<style>\r\n"
          "img{height:200px; width:200px}\r\n"
          "tr td{text-align:center;}\r\n"
          "</style>\r\n"
          "</head>\r\n"
          "\r\n"
          "<body>\r\n"
          "<table width=\"100%\" border=\"1\" cellspacing=\"0\" cellpadding=\"0\">\r\n"
          "  <tr bgcolor=\"#FFFFCC\">\r\n"
          "    <td>序号</td>\r\n"
          "    <td>主图</td>\r\n"
          "    <td>标题</td>\r\n"
          "    <td>摆价</td>\r\n"
          "    <td>售价</td>\r\n"
          "    <td>历史最低价</td>\r\n"
          "    <td>收藏量</td>\r\n"
          "    <td>30天成交</td>\r\n"
          "    <td>30天收货</td>\r\n"
          "    <td>评价数</td>\r\n"
          "    <td>上新时间</td>\r\n"
          "    <td>发布时间</td>\r\n"
          "    <td>下架时间</td>\r\n"
          "  </tr>\r\n"
          "  <tr><td>1</td><td><a href=\"c9\" target=\"_blank\"><img src=\"c10\" alt=\"Vantrel\" /></a></td>"
          "<td>c1</td><td>c2</td><td>c3</td><td>c4</td><td>c5</td><td>c6</td><td>c7</td><td>c8</td><td>c12</td>"
          "<td>c13</td><td>c14</td></tr>"
          "<tr><td>2</td><td><a href=\"d9\" target=\"_blank\"><img src=\"d10\" alt=\"Vantrel\" /></a></td>"
          "<td>d1</td><td>d2</td><td>d3</td><td>d4</td><td>d5</td><td>d6</td><td>d7</td><td>d8</td><td>d12</td>"
          "<td>d13</td><td>d14</td></tr>\r\n"
          "</table>\r\n"
          "</body>\r\n"
          "</html>\r\n"
          "\r\n");
    // The shop name is passed already in GBK, as ReportTitleFor would return it.
    EXPECT_EQ(BuildHtmlReport(t, ExportLayout::Taobao, G("小店")), expected);
}

TEST(HtmlReport, TmallTemplateEndsWithoutLineEnd) {
    ResultTable t;
    AppendNamedRow(t, "1");
    // Unlike the Taobao page, the Tmall page ends at "</html>" with no trailing CR LF.
    const std::string page = BuildHtmlReport(t, ExportLayout::Tmall, "S");
    const std::string headers =
        G("  <tr bgcolor=\"#FFFFCC\">\r\n"
          "    <td>序号</td>\r\n"
          "    <td>主图</td>\r\n"
          "    <td>标题</td>\r\n"
          "    <td>摆价</td>\r\n"
          "    <td>售价</td>\r\n"
          "    <td>历史最低价</td>\r\n"
          "    <td>收藏量</td>\r\n"
          "    <td>评价数</td>\r\n"
          "    <td>发布时间</td>\r\n"
          "    <td>下架时间</td>\r\n"
          "  </tr>\r\n");
    const std::string rowAndEnd =
        "  <tr><td>1</td><td><a href=\"c9\" target=\"_blank\"><img src=\"c10\" alt=\"Vantrel\" /></a></td>"
        "<td>c1</td><td>c2</td><td>c3</td><td>c4</td><td>c5</td><td>c8</td><td>c13</td><td>c14</td></tr>\r\n"
        "</table>\r\n</body>\r\n</html>";
    // Headers and row must be adjacent, so no extra line may come between the header row and the
    // data.
    EXPECT_NE(page.find(headers + rowAndEnd), std::string::npos);
    EXPECT_TRUE(page.ends_with(rowAndEnd));
    EXPECT_NE(page.find("<title>Vantrel S Kestrum" + std::string(config::MakerSiteHost) + "</title>\r\n"),
              std::string::npos);
}

std::size_t CountOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Matches are counted without overlap: the search resumes after each match, so "<td><td>"
    // holds two "<td>".
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) {
        ++n;
    }
    return n;
}

TEST(HtmlReport, CellsPerRowFollowTheLayout) {
    ResultTable t;
    AppendNamedRow(t, "1");
    for (auto [layout, cells] : {std::pair{ExportLayout::Taobao, 13u}, std::pair{ExportLayout::Tmall, 10u}}) {
        const std::string page = BuildHtmlReport(t, layout, "S");
        // "<tr><td>" matches the first data row only, because the header row opens with "<tr
        // bgcolor"; the row ends at its first "</tr>".
        const std::size_t start = page.find("<tr><td>");
        ASSERT_NE(start, std::string::npos);
        const std::string row = page.substr(start, page.find("</tr>", start) - start);
        // The image cell counts as one of the 13 Taobao or 10 Tmall cells.
        EXPECT_EQ(CountOf(row, "<td>"), cells);
    }
}

// The seq cells "7", "7" and "" are ignored; the first column numbers the rows 1, 2, 3 by
// position.
TEST(HtmlReport, RowsAreNumberedInListOrderWhateverTheirSeqCells) {
    ResultTable t;
    AppendNamedRow(t, "7");
    AppendNamedRow(t, "7");
    AppendNamedRow(t, "");
    const std::string page = BuildHtmlReport(t, ExportLayout::Tmall, "S");
    const std::size_t one = page.find("<tr><td>1</td>");
    const std::size_t two = page.find("<tr><td>2</td>");
    const std::size_t three = page.find("<tr><td>3</td>");
    ASSERT_NE(three, std::string::npos);
    // If row 1 or 2 were missing, find would give npos, the largest value, and these comparisons
    // would fail.
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
    EXPECT_EQ(page.find("<tr><td>7</td>"), std::string::npos);
}

// Text cells escape "<", ">" and "&" but leave double quotes, while attribute values also turn
// quotes into &quot;, so a quote cannot close href or src.
TEST(HtmlReport, CellsAndTitleCannotInjectMarkup) {
    ResultTable t;
    t.AppendRow("1");
    t.SetCell(0, kTitle, "<script>x</script> A&amp;B \"q\"");
    t.SetCell(0, kItemUrl, "http://i/\" onclick=\"x");
    t.SetCell(0, kImageUrl, "http://p/a.jpg\"><b>");
    t.SetCell(0, kReviews, "<i>5</i>");
    const std::string page = BuildHtmlReport(t, ExportLayout::Tmall, "<b>S&T</b>");
    EXPECT_NE(page.find("<title>Vantrel &lt;b&gt;S&amp;T&lt;/b&gt; Kestrum"), std::string::npos);
    // Cells hold plain text: a reference in one is text too, its "&" escaped like any other.
    EXPECT_NE(page.find("<td>&lt;script&gt;x&lt;/script&gt; A&amp;amp;B \"q\"</td>"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"http://i/&quot; onclick=&quot;x\" target"), std::string::npos);
    EXPECT_NE(page.find("<img src=\"http://p/a.jpg&quot;&gt;&lt;b&gt;\" alt"), std::string::npos);
    EXPECT_NE(page.find("<td>&lt;i&gt;5&lt;/i&gt;</td>"), std::string::npos);
    EXPECT_EQ(page.find("<script>"), std::string::npos);
}

// Every stray 81 becomes "?", both in text and in attributes, so it cannot pair with the "<" or
// quote that follows it.
TEST(HtmlReport, StrayLeadBytesCannotHideMarkup) {
    ResultTable t;
    t.AppendRow("1");
    t.SetCell(0, kTitle, "\x81<img src=x onerror=alert(1)//");
    t.SetCell(0, kItemUrl, "https://item.taobao.com/item.htm?id=1\x81\" onmouseover=alert(1) x=");
    t.SetCell(0, kImageUrl, "http://p/a.jpg\x81");
    t.SetCell(0, kReviews, "5\x81");
    const std::string page = BuildHtmlReport(t, ExportLayout::Tmall, "\x81<script>");
    EXPECT_NE(page.find("<title>Vantrel ?&lt;script&gt; Kestrum"), std::string::npos);
    EXPECT_NE(page.find("<td>?&lt;img src=x onerror=alert(1)//</td>"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"https://item.taobao.com/item.htm?id=1?&quot; onmouseover=alert(1) x=\" target="),
              std::string::npos);
    EXPECT_NE(page.find("<img src=\"http://p/a.jpg?\" alt="), std::string::npos);
    EXPECT_NE(page.find("<td>5?</td>"), std::string::npos);

    // Whichever way a reader pairs the bytes, the markup is that of the page with plain cells.
    ResultTable empty;
    // The plain page gets a picture so that its image cell has the same <img> tags as the page
    // above; only text and attribute values differ.
    empty.AppendRow("");
    empty.SetCell(0, kImageUrl, "http://p/a.jpg");
    const std::string plain = BuildHtmlReport(empty, ExportLayout::Tmall, "");
    // Markup keeps only "<", ">" and quotes inside tags, so equal results mean no cell added,
    // removed or moved a tag boundary, whether bytes pair strictly or loosely.
    EXPECT_EQ(report_readers::Markup(page, false), report_readers::Markup(plain, false));
    EXPECT_EQ(report_readers::Markup(page, true), report_readers::Markup(plain, true));
}

// A browser draws a control character as a box; the page shows a blank, as the terminal does.
TEST(HtmlReport, ControlCharactersBecomeBlanks) {
    ResultTable t;
    t.AppendRow("1");
    // Each control byte becomes one space: "a\tb\r\nc" reads "a b  c", since CR and LF are two
    // blanks, and 1F with 7F gives two more.
    t.SetCell(0, kTitle,
              G("连衣裙") +
                  "\x01"
                  "a\tb\r\nc\x1f\x7f" +
                  G("夏"));
    t.SetCell(0, kItemUrl, "https://item.taobao.com/item.htm?id=1\x0b");
    // The explicit length keeps the NUL byte, which the literal alone would end the string at.
    t.SetCell(0, kReviews, std::string("5\x00", 2));
    const std::string page = BuildHtmlReport(t, ExportLayout::Tmall, std::string("\x02shop\x1b", 6));
    // The double spaces are the template's space plus the blank that replaced 02 or 1B.
    EXPECT_NE(page.find("<title>Vantrel  shop  Kestrum"), std::string::npos);
    EXPECT_NE(page.find("<td>" + G("连衣裙") + " a b  c  " + G("夏") + "</td>"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"https://item.taobao.com/item.htm?id=1 \" target"), std::string::npos);
    EXPECT_NE(page.find("<td>5 </td>"), std::string::npos);
    // The rows stay on the template's one row line, and no control byte is left anywhere.
    const std::size_t rows = page.find("  <tr><td>1</td>");
    ASSERT_NE(rows, std::string::npos);
    // The first CR LF after the row start must come right after the row's closing "</td></tr>", so
    // no cell broke the row line.
    EXPECT_EQ(page.find("\r\n", rows), page.find("</td></tr>", rows) + std::string("</td></tr>").size());
    for (std::size_t i = 0; i < page.size(); ++i) {
        const auto b = static_cast<unsigned char>(page[i]);
        // Only CR and LF below 20 are allowed, as the template's own line ends.
        if (b < 0x20 && b != '\r' && b != '\n') {
            ADD_FAILURE() << "control byte " << int(b) << " at " << i;
        }
    }
}

// Without a known picture the cell holds a linked text instead of an <img> without a source (a broken-image icon).
TEST(HtmlReport, UnknownPictureIsLeftOut) {
    // An empty value, "-", a bare scheme or a blank counts as no picture; only a full address
    // gives an <img>.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},         {"-", false}, {"http://", false},
        {"https://", false}, {" ", false}, {"http://img.example/a.jpg", true},
    };
    for (const auto& [picture, known] : cases) {
        ResultTable t;
        t.AppendRow("1");
        t.SetCell(0, kItemUrl, "https://item.taobao.com/item.htm?id=1");
        t.SetCell(0, kImageUrl, picture);
        const std::string page = BuildHtmlReport(t, ExportLayout::Taobao, "S");
        const std::string link = "<td><a href=\"https://item.taobao.com/item.htm?id=1\" target=\"_blank\">";
        if (known) {
            EXPECT_NE(page.find(link + "<img src=\"" + picture + "\" alt=\"Vantrel\" /></a></td>"), std::string::npos);
        } else {
            EXPECT_EQ(page.find("<img"), std::string::npos) << "'" << picture << "'";
            // The link to the item remains, holding the text 无主图 instead of an image.
            EXPECT_NE(page.find(link + G("无主图") + "</a></td>"), std::string::npos) << "'" << picture << "'";
        }
    }
}

// Ampersands are escaped the same way in a text cell, in an href query and in the title.
TEST(HtmlReport, BareAmpersandsAreEscaped) {
    ResultTable t;
    t.AppendRow("1");
    t.SetCell(0, kTitle, G("日式 陶瓷餐具套装 & 家用"));
    t.SetCell(0, kItemUrl, "https://detail.tmall.com/item.htm?id=1&rn=2");
    const std::string page = BuildHtmlReport(t, ExportLayout::Tmall, G("小店&"));
    EXPECT_NE(page.find(G("<td>日式 陶瓷餐具套装 &amp; 家用</td>")), std::string::npos);
    EXPECT_NE(page.find("<a href=\"https://detail.tmall.com/item.htm?id=1&amp;rn=2\""), std::string::npos);
    EXPECT_NE(page.find(G("<title>Vantrel 小店&amp; Kestrum")), std::string::npos);
}

TEST(HtmlReport, GbkCellsAreCopiedUnchanged) {
    ResultTable t;
    t.AppendRow("1");
    // "\x81\x5C" and "\x81\x7C" are characters whose second byte is "\" or "|".
    const std::string title = G("连衣裙") + "\x81\x5C\x81\x7C";
    t.SetCell(0, kTitle, title);
    // The title is also passed as the shop name, but only the cell is searched for.
    EXPECT_NE(BuildHtmlReport(t, ExportLayout::Taobao, title).find("<td>" + title + "</td>"), std::string::npos);
}

TEST(ReportTitle, ShopNameFromThePageElseTheHostLabel) {
    struct Case {
        std::string page;
        std::string address;
        std::string title;
    };
    // The name is cut after "首页-" and before the trailing site mark. Without that mark, the rest
    // of the page is taken, as the second case shows. Without any name, the first host label is
    // used with the port and path dropped, and an address with no scheme yields "".
    const std::vector<Case> cases = {
        {G("<title>首页-好运小店-淘宝网</title>"), "http://shop1.taobao.com", G("好运小店")},
        {G("<title>首页-好运小店</title>"), "http://shop1.taobao.com", G("好运小店</title>")},
        {"<title>nothing</title>", "http://shop1.taobao.com", "shop1"},
        {"", "http://mall2.tmall.com:8080", "mall2"},
        {"", "shop1.taobao.com", ""},
        {G("首页"), "http://shop1.taobao.com/x", "shop1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReportTitleFor(c.page, c.address), c.title) << GbkToUtf8(c.page) << " | " << c.address;
    }
}

// The shop's name is cut from the page's title, which writes "&" as "&amp;": decoded as item titles are.
TEST(ReportTitle, CharacterReferencesInTheShopNameAreDecoded) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {G("<title>首页-H&amp;M官方旗舰店-淘宝网</title>"), G("H&M官方旗舰店")},
        {G("首页-A&#45;B店-淘宝网"), G("A-B店")},  // a dash written as a reference is part of the name
        {G("首页-&#x4E2D;&quot;店&quot;-淘宝网"), G("中\"店\"")},
        {G("首页-&amp;lt;小店&gt;-淘宝网"), G("&lt;小店>")},           // decoded once
        {G("首页-a&#1;b&nbsp;c&amp-淘宝网"), G("a&#1;b&nbsp;c&amp")},  // no character GBK holds in a cell
    };
    for (const auto& [page, title] : cases) {
        EXPECT_EQ(ReportTitleFor(page, "http://shop1.taobao.com"), title) << GbkToUtf8(page);
    }
    // The address's host label is taken as it stands.
    EXPECT_EQ(ReportTitleFor("", "http://a&amp;b.taobao.com"), "a&amp;b");

    // The report's title and file name carry the name once escaped, not the page's reference escaped again.
    ResultTable t;
    t.AppendRow("1");
    // name holds a raw "&", so the page escapes it once, and the file name keeps it unescaped.
    const std::string name = ReportTitleFor(G("首页-H&amp;M官方旗舰店-淘宝网"), "http://x.taobao.com");
    const std::string page = BuildHtmlReport(t, ExportLayout::Taobao, name);
    EXPECT_NE(page.find(G("<title>Vantrel H&amp;M官方旗舰店 Kestrum")), std::string::npos);
    EXPECT_EQ(ReportFileName(name), G("H&M官方旗舰店.html"));
}

TEST(ReportFileName, NamesCannotLeaveTheFolder) {
    struct Case {
        std::string title;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"shop1", "shop1.html"},
        {"../x", "___x.html"},
        {"..", "__.html"},
        {"a/b", "a_b.html"},
        {"a\\b", "a_b.html"},
        {"", "_.html"},
        {".hidden", "_hidden.html"},
        {"a:b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h.html"},
        {std::string("tab\tnul") + '\0' + "del\x7F", "tab_nul_del_.html"},
        {G("好运小店"), G("好运小店") + ".html"},
        // Trail bytes "\" and "|" belong to their characters and are kept.
        {"\x81\x5C\x81\x7C", "\x81\x5C\x81\x7C.html"},
        // A lead byte followed by "/" is no character: both bytes are judged alone.
        {"\x81/x", "__x.html"},
        {"end\x81", "end_.html"},
        // 80 is a character of its own (the euro sign): the byte after it is judged alone.
        {"\x80\\", "\x80_.html"},
        {"\xFF", "_.html"},
        // A character GBK leaves unassigned would reach the disk as "?".
        {"\xA1\x40x", "_x.html"},
        {"...", "___.html"},
        {"a..b.c", "a__b.c.html"},
        {".", "_.html"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReportFileName(c.title), c.name) << c.title;
    }
}

TEST(ReportFileName, LongTitlesAreCutBetweenCharacters) {
    // One ASCII byte plus 200 two-byte characters makes 401 bytes, which must be cut.
    const std::string title = "x" + [] {
        std::string s;
        for (int i = 0; i < 200; ++i) {
            s += G("店");
        }
        return s;
    }();
    const std::string name = ReportFileName(title);
    ASSERT_TRUE(name.ends_with(".html"));
    const std::string stem = name.substr(0, name.size() - 5);
    EXPECT_LE(stem.size(), 160u);
    // With one leading byte and two-byte characters, every cut between characters leaves an odd
    // length; for example, 159 bytes is "x" plus 79 characters.
    EXPECT_EQ(stem.size() % 2, 1u) << "a double-byte character was split";
    EXPECT_EQ(
        GbkToUtf8(stem), "x" + [&] {
            std::string s;
            for (std::size_t i = 0; i < (stem.size() - 1) / 2; ++i) {
                s += "店";
            }
            return s;
        }());
}

TEST(ReportFilePath, StaysInTheFolderWithAUtf8Name) {
    const std::filesystem::path folder = "/data/vantrel";
    // Each title is copied into a std::string; leading slashes, ".." runs and lone dots must all
    // stay inside folder and give no dot file.
    for (const std::string title : {"../../etc/passwd", "/abs", "a/../../b", "", "\x81/..", "."}) {
        const auto path = ReportFilePath(folder, title);
        EXPECT_EQ(path.parent_path(), folder) << title;
        EXPECT_NE(path.filename().string().front(), '.') << title;
    }
    // The path's file name is UTF-8 even though the title is GBK.
    EXPECT_EQ(ReportFilePath(folder, G("好运小店")).filename().string(), "好运小店.html");
}

// The name is cut in UTF-8, where a Chinese character or the euro sign takes three bytes: the longest run of
// whole characters that fits beside the temporary name of the atomic write, and the write succeeds.
TEST(ReportFilePath, LongTitlesAreCutToFitBesideTheTemporaryName) {
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += s;
        }
        return out;
    };
    // Every title is long enough in UTF-8 that a cut is required. A Chinese character and the euro
    // sign 80 take three bytes there, "a" one byte and "·" two, so 128 euro signs reach 384 bytes.
    const std::vector<std::string> titles = {
        repeat(G("店"), 80),        std::string(0x80, '\x80'), std::string(300, 'a'),
        "x" + repeat(G("店"), 100), repeat(G("·"), 150),  // two bytes in UTF-8
    };
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vantrel-report-names-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const std::string& title : titles) {
        const std::filesystem::path path = ReportFilePath(folder, title);
        const std::string name = path.filename().string();
        ASSERT_TRUE(name.ends_with(".html")) << name;
        const std::string stem = name.substr(0, name.size() - 5);
        const std::string whole = GbkToUtf8(title);
        // The stem must be a prefix of the UTF-8 title, so the name is cut in UTF-8, and it must
        // be shorter, so a cut really happened.
        ASSERT_TRUE(whole.starts_with(stem)) << name;
        ASSERT_LT(stem.size(), whole.size()) << name;
        // Continuation bytes (10xxxxxx) after the first left-out lead are counted; for a
        // three-byte character, next ends at 3.
        std::size_t next = 1;  // length of the first UTF-8 character left out
        while (stem.size() + next < whole.size() &&
               (static_cast<unsigned char>(whole[stem.size() + next]) & 0xC0) == 0x80) {
            ++next;
        }
        // The name plus the longest temporary suffix fits within 255 bytes, while adding one more
        // character would not, so the cut is the longest one possible.
        EXPECT_LE(name.size() + kAtomicWriteSuffixMax, 255u) << name;
        EXPECT_GT(name.size() + next + kAtomicWriteSuffixMax, 255u) << name;
        // Writing and reading back checks that the filesystem accepts the name beside its
        // temporary file.
        EXPECT_TRUE(WriteFileAtomic(path, "report")) << name;
        EXPECT_EQ(ReadWholeFile(path), "report") << name;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vantrel
