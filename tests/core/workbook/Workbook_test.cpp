/*
 * Tests the spreadsheet export. WorkbookCellFor decides the type of each cell by its column,
 * WorkbookSheetName cleans sheet titles, and WriteWorkbook writes files that are read back through
 * xlsx_reader. Table cells and titles go in as GBK, built with G from UTF-8 literals, and every
 * value read back is UTF-8. The WorkbookFile fixture gives each test its own folder; Written
 * checks the write result and the zip, then parses the first sheet. Width tests compare sheet
 * columns with the list's pixel widths and the longest values, and one renders the file with
 * LibreOffice when it is installed.
 */
#include "core/workbook/Workbook.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/platform/FileIO.h"
#include "core/text/Encoding.h"
#include "core/workbook/XlsxReader.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using Type = WorkbookCell::Type;

// Converts a readable UTF-8 literal to GBK, the encoding the cell and title functions take as
// input.
std::string G(std::string_view utf8) {
    return Utf8ToGbk(utf8);
}

// Counts characters by counting every byte that is not a UTF-8 continuation byte (top bits 10), so
// a three-byte CJK character counts once.
std::size_t Characters(std::string_view utf8) {
    std::size_t n = 0;
    for (char ch : utf8) {
        n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
    }
    return n;
}

// number is compared only for Number cases and text only for the rest, so each case fills just the
// field it checks and leaves the other at its default.
struct CellCase {
    int column;
    std::string gbk;
    Type type;
    double number = 0;
    std::string text = {};
};

// Price columns accept an optional minus sign, digits and a fraction with digits on both sides of
// the dot. Count columns take whole numbers, so reviews "12.5" stays text. Exponents, a bare dot,
// a plus sign, a leading space, "inf" and ranges all stay text, and title and item id stay text
// even when all digits. Bytes below 0x20 except tab become '?'.
TEST(WorkbookCell, NumbersWhereTheColumnHoldsOneTextElsewhere) {
    // Sixteen digits stay text, while the fifteen nines below still parse as a number.
    const std::string longDigits(16, '1');
    const std::vector<CellCase> cases = {
        {kSalePrice, "12.00", Type::Number, 12.0},
        {kListPrice, "12.5", Type::Number, 12.5},
        {kLowestPrice, "-2.50", Type::Number, -2.5},
        {kLowestPrice, "0", Type::Number, 0.0},
        {kListPrice, std::string(15, '9'), Type::Number, 999999999999999.0},
        {kListPrice, "12.00-15.00", Type::Text, 0, "12.00-15.00"},
        {kSalePrice, "-", Type::Text, 0, "-"},
        {kSalePrice, "", Type::Text, 0, ""},
        {kSalePrice, "1e5", Type::Text, 0, "1e5"},
        {kSalePrice, ".5", Type::Text, 0, ".5"},
        {kSalePrice, "12.", Type::Text, 0, "12."},
        {kSalePrice, "+3", Type::Text, 0, "+3"},
        {kSalePrice, " 12", Type::Text, 0, " 12"},
        {kSalePrice, "1.2.3", Type::Text, 0, "1.2.3"},
        {kSalePrice, "inf", Type::Text, 0, "inf"},
        {kListPrice, longDigits, Type::Text, 0, longDigits},
        {kSeq, "7", Type::Number, 7.0},
        {kFavourites, "1234", Type::Number, 1234.0},
        {kDeals30d, "0", Type::Number, 0.0},
        {kReceipts30d, "-", Type::Text, 0, "-"},
        {kReviews, "12.5", Type::Text, 0, "12.5"},
        {kFavourites, G("1万+"), Type::Text, 0, "1万+"},
        {kTitle, "123", Type::Text, 0, "123"},
        {kTitle, G("连衣裙 夏"), Type::Text, 0, "连衣裙 夏"},
        {kItemId, "5551234", Type::Text, 0, "5551234"},
        {kTitle,
         "a\x01"
         "b\x1f"
         "c\td",
         Type::Text, 0, "a?b?c\td"},
    };
    // Exact equality is used for numbers because every expected value here is exactly
    // representable as a double.
    for (const CellCase& c : cases) {
        const WorkbookCell cell = WorkbookCellFor(c.column, c.gbk);
        EXPECT_EQ(cell.type, c.type) << "column " << c.column << ": " << c.gbk;
        if (c.type == Type::Number) {
            EXPECT_EQ(cell.number, c.number) << c.gbk;
        } else {
            EXPECT_EQ(cell.text, c.text) << c.gbk;
        }
    }
}

// Only "yyyy-mm-dd hh:mm:ss" with years 1900 to 9999 and a real calendar day counts. 2024-02-29
// passes but 2023-02-29 and April 31 fail, and hours must be 0 to 23, minutes and seconds 0 to 59.
// A 'T' separator, unpadded fields, a trailing space or a date alone stay text.
TEST(WorkbookCell, TimesAreRealCalendarDateTimes) {
    struct TimeCase {
        std::string text;
        bool isTime;
    };
    const std::vector<TimeCase> cases = {
        {"2024-03-05 14:07:09", true},  {"2024-02-29 23:59:59", true},   {"1900-01-01 00:00:00", true},
        {"9999-12-31 23:59:59", true},  {"2023-02-29 00:00:00", false},  {"1899-12-31 23:59:59", false},
        {"2024-13-01 00:00:00", false}, {"2024-04-31 00:00:00", false},  {"2024-03-05 24:00:00", false},
        {"2024-03-05 12:60:00", false}, {"2024-03-05 12:00:60", false},  {"2024-03-05", false},
        {"2024-03-05T14:07:09", false}, {"20240-03-05 14:07:09", false}, {"-", false},
        {"2024-3-5 14:07:09", false},   {"2024-03-05 14:07:09 ", false}, {"", false},
    };
    for (const TimeCase& c : cases) {
        // All three time columns must judge each text alike, and a rejected text must come back
        // unchanged.
        for (int column : {kListedAt, kPublishedAt, kDelistAt}) {
            const WorkbookCell cell = WorkbookCellFor(column, c.text);
            EXPECT_EQ(cell.type, c.isTime ? Type::DateTime : Type::Text) << c.text;
            if (!c.isTime) {
                EXPECT_EQ(cell.text, c.text);
            }
        }
    }
    // The parsed fields land in time; the extra parentheses keep the braces' commas from splitting
    // the macro arguments.
    EXPECT_EQ(WorkbookCellFor(kListedAt, "2024-03-05 14:07:09").time, (DateTime{2024, 3, 5, 14, 7, 9}));
    // A time text in a column that holds no time stays text.
    EXPECT_EQ(WorkbookCellFor(kTitle, "2024-03-05 14:07:09").type, Type::Text);
}

TEST(WorkbookCell, OnlyWebAddressesBecomeLinks) {
    const std::string tooLong = "https://item.taobao.com/item.htm?id=" + std::string(2079, '1');
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://item.taobao.com/item.htm?id=5551234", true},
        {"http://detail.tmall.com/item.htm?id=1&spm=a", true},
        {"HTTPS://ITEM.TAOBAO.COM/item.htm?id=1", true},
        {"javascript:alert(1)", false},
        {"//detail.tmall.com/item.htm?id=1", false},
        {"file:///etc/passwd", false},
        {"http:/x", false},
        {"-", false},
        {"", false},
        {tooLong, false},
    };
    for (const auto& [address, isLink] : cases) {
        const WorkbookCell cell = WorkbookCellFor(kItemUrl, address);
        // Only the first 60 characters go into the failure message, so the long case stays
        // readable.
        EXPECT_EQ(cell.type, isLink ? Type::Link : Type::Text) << address.substr(0, 60);
        EXPECT_EQ(cell.text, address);
    }
}

// 0x81 starts a two-byte GBK character but ',' cannot end one, and 0xFF starts none. The
// characters around them must survive intact.
TEST(WorkbookCell, BytesThatAreNoGbkCharacterGiveValidUtf8) {
    const WorkbookCell cell = WorkbookCellFor(kTitle, G("好") + "\x81" + "," + "\xff" + G("店"));
    ASSERT_EQ(cell.type, Type::Text);
    EXPECT_TRUE(cell.text.starts_with("好"));
    EXPECT_TRUE(cell.text.ends_with("店"));
    // Serves as a validity check: text that comes back unchanged from UTF-8 to GBK to UTF-8 and to
    // GBK again is taken as valid UTF-8.
    EXPECT_EQ(Utf8ToGbk(GbkToUtf8(Utf8ToGbk(cell.text))), Utf8ToGbk(cell.text)) << "not valid UTF-8: " << cell.text;
    // 0xFF never occurs in UTF-8, so the raw byte must not pass through into the text.
    for (char ch : cell.text) {
        EXPECT_NE(static_cast<unsigned char>(ch), 0xFF);
    }
}

// The input is 40000 characters, and the result must be cut to 32767, the most an Excel cell
// holds. It must end on a whole "店", not on part of its three bytes.
TEST(WorkbookCell, TextIsCutToWhatACellHolds) {
    std::string title;
    for (int i = 0; i < 20000; ++i) {
        title += G("店");
    }
    const WorkbookCell cell = WorkbookCellFor(kTitle, title + title);
    EXPECT_EQ(Characters(cell.text), 32767u);
    EXPECT_TRUE(cell.text.ends_with("店")) << "cut inside a character";
}

// The cases cover several rules. Excel's forbidden characters and tab become '_'. Names keep at
// most 31 characters, which is 93 bytes of three-byte characters. Apostrophes are dropped at the
// ends but kept inside, an empty result becomes "Sheet1", and "History" in any case gets a '_'
// appended. In the 30 'a' plus "'b" case, cutting to 31 leaves a trailing apostrophe, which is
// then dropped, giving 30 a's.
TEST(WorkbookSheetName, MadeValidForExcel) {
    std::string forty;
    for (int i = 0; i < 40; ++i) {
        forty += "店";
    }
    // Each "店" is three UTF-8 bytes, so 31 characters are 93 bytes.
    const std::string thirtyOne = forty.substr(0, 31 * 3);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"优品旗舰店", "优品旗舰店"}, {"a[b]c:d*e?f/g\\h", "a_b_c_d_e_f_g_h"},
        {forty, thirtyOne},           {"'quoted'", "quoted"},
        {"''''", "Sheet1"},           {"", "Sheet1"},
        {"History", "History_"},      {"history", "history_"},
        {"Histories", "Histories"},   {std::string(30, 'a') + "'b", std::string(30, 'a')},
        {"tab\there", "tab_here"},    {"it's", "it's"},
    };
    for (const auto& [title, expected] : cases) {
        // Titles go in as GBK and the name comes back as UTF-8, so expected values are plain
        // literals.
        const std::string name = WorkbookSheetName(G(title));
        EXPECT_EQ(name, expected) << title;
    }
    // A stray byte can neither break the UTF-8 nor bring in a character Excel refuses.
    const std::string stray = WorkbookSheetName(G("店") + "\x81");
    EXPECT_TRUE(stray.starts_with("店"));
    EXPECT_EQ(stray.find_first_of("[]:*?/\\"), std::string::npos) << stray;
}

// The properties Excel checks, for titles of every kind.
TEST(WorkbookSheetName, AlwaysWithinExcelsRules) {
    // Twenty repeats of "店[]'" give 80 characters, so the cut to 31 falls among replaced brackets
    // and apostrophes.
    std::string longMixed;
    for (int i = 0; i < 20; ++i) {
        longMixed += G("店") + "[]'";
    }
    // The titles hold control bytes only, apostrophes around a letter, 31 apostrophes before an
    // 'x', full-width punctuation next to ASCII slashes, and bytes that are no GBK at all.
    for (const std::string& title : {longMixed, std::string("'''a'''"), std::string("\x01\x02"),
                                     std::string(31, '\'') + "x", G("：？／") + "\\/", std::string("\xff\xfe\x81")}) {
        const std::string name = WorkbookSheetName(title);
        EXPECT_FALSE(name.empty());
        EXPECT_LE(Characters(name), 31u) << name;
        EXPECT_EQ(name.find_first_of("[]:*?/\\"), std::string::npos) << name;
        // Excel refuses a sheet name that starts or ends with an apostrophe, whatever the cut
        // left.
        EXPECT_NE(name.front(), '\'') << name;
        EXPECT_NE(name.back(), '\'') << name;
        // Every byte must be at least 0x20, so no control character survives.
        for (char ch : name) {
            EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << name;
        }
    }
}

class WorkbookFile : public ::testing::Test {
protected:
    // The folder is named by process id and test name and removed first, so files left from an
    // earlier run cannot affect Leftovers.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vantrel_workbook_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Two rows: the first with every kind of value, the second with the texts that stay text.
    static ResultTable SampleTable() {
        // AppendRow takes the sequence text and returns the row index used by SetCell. The first
        // title holds <, >, & and a quote, so XML escaping is exercised.
        ResultTable t;
        int r = t.AppendRow("1");
        t.SetCell(r, kTitle, G("夏季连衣裙 <新款> & \"热卖\""));
        t.SetCell(r, kListPrice, "12.5");
        t.SetCell(r, kSalePrice, "9.90");
        t.SetCell(r, kLowestPrice, "8");
        t.SetCell(r, kFavourites, "1234");
        t.SetCell(r, kDeals30d, "56");
        t.SetCell(r, kReceipts30d, "7");
        t.SetCell(r, kReviews, "89");
        t.SetCell(r, kItemUrl, "https://item.taobao.com/item.htm?id=5551234");
        t.SetCell(r, kImageUrl, "https://img.example/1.jpg");
        t.SetCell(r, kItemId, "5551234");
        t.SetCell(r, kListedAt, "2024-03-05 14:07:09");
        t.SetCell(r, kPublishedAt, "2024-02-27 14:07:09");
        t.SetCell(r, kDelistAt, "2024-03-05 14:07:09");
        // The second row leaves most columns unset, and those empty cells must not appear in the
        // sheet.
        r = t.AppendRow("2");
        t.SetCell(r, kTitle, "12345");
        t.SetCell(r, kListPrice, "12.00-15.00");
        t.SetCell(r, kSalePrice, "-");
        t.SetCell(r, kFavourites, G("1万+"));
        t.SetCell(r, kItemUrl, "//detail.tmall.com/item.htm?id=2");
        t.SetCell(r, kListedAt, "-");
        return t;
    }

    // Writes out.xlsx and checks both the result code and that the zip is whole. When the sheet
    // does not parse, it records a failure and returns an empty Sheet.
    xlsx_reader::Sheet Written(const ResultTable& table, ExportLayout layout, std::string_view title) {
        const fs::path file = dir_ / "out.xlsx";
        // These are EXPECT rather than ASSERT because gtest's ASSERT needs a function returning
        // void.
        EXPECT_EQ(WriteWorkbook(file, table, layout, title), WorkbookError::None);
        EXPECT_TRUE(xlsx_reader::ZipIsWhole(file));
        auto sheet = xlsx_reader::ReadFirstSheet(file);
        if (!sheet) {
            ADD_FAILURE() << "the workbook does not read back";
            return {};
        }
        return *sheet;
    }

    // Lists every name in the test folder, to prove that no temporary or partial file was left
    // behind.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    fs::path dir_;
};

// The sheet name is the title with brackets replaced by '_'.
TEST_F(WorkbookFile, TaobaoLayoutReadsBackWithTypesValuesAndLinks) {
    const auto sheet = Written(SampleTable(), ExportLayout::Taobao, G("优品[旗舰]店"));
    EXPECT_EQ(sheet.name, "优品_旗舰_店");

    const std::vector<std::string> headers = {"序号",     "标题",     "摆价",     "售价",   "历史最低价",
                                              "收藏量",   "月成交量", "月收货量", "评价数", "网址",
                                              "上新时间", "发布时间", "下架时间"};
    for (std::size_t i = 0; i < headers.size(); ++i) {
        // Building letters from 'A' works only up to column Z, which the thirteen headers stay
        // within.
        const std::string ref = std::string(1, static_cast<char>('A' + i)) + "1";
        ASSERT_TRUE(sheet.cells.contains(ref)) << ref;
        EXPECT_EQ(sheet.cells.at(ref).type, "s") << ref;
        EXPECT_EQ(sheet.cells.at(ref).value, headers[i]) << ref;
    }
    EXPECT_FALSE(sheet.cells.contains("N1"));

    struct Expected {
        std::string ref;
        std::string type;
        std::string value;
        std::string format;
    };
    // Type "s" is a shared string and "" a number. Format "0" is used for the sequence and counts,
    // "0.00" for prices and "General" for text. D2 "9.90" reads back as "9.9" because it is stored
    // as a number and only shown with two decimals.
    const std::vector<Expected> expected = {
        {"A2", "", "1", "0"},
        {"B2", "s", "夏季连衣裙 <新款> & \"热卖\"", "General"},
        {"C2", "", "12.5", "0.00"},
        {"D2", "", "9.9", "0.00"},
        {"E2", "", "8", "0.00"},
        {"F2", "", "1234", "0"},
        {"G2", "", "56", "0"},
        {"H2", "", "7", "0"},
        {"I2", "", "89", "0"},
        {"J2", "s", "https://item.taobao.com/item.htm?id=5551234", "General"},
        {"A3", "", "2", "0"},
        {"B3", "s", "12345", "General"},
        {"C3", "s", "12.00-15.00", "General"},
        {"D3", "s", "-", "General"},
        {"F3", "s", "1万+", "General"},
        {"J3", "s", "//detail.tmall.com/item.htm?id=2", "General"},
        {"K3", "s", "-", "General"},
    };
    for (const Expected& e : expected) {
        ASSERT_TRUE(sheet.cells.contains(e.ref)) << e.ref;
        const auto& cell = sheet.cells.at(e.ref);
        EXPECT_EQ(cell.type, e.type) << e.ref;
        EXPECT_EQ(cell.value, e.value) << e.ref;
        EXPECT_EQ(cell.format, e.format) << e.ref;
    }
    // Empty cells are left out, not written as empty text.
    EXPECT_FALSE(sheet.cells.contains("G3"));

    // 2024-03-05 14:07:09 as a day count since 1899-12-30, shown as a date-time.
    const auto& listed = sheet.cells.at("K2");
    // The date-time is stored as a number, not as text.
    EXPECT_EQ(listed.type, "");
    // 2024-01-01 is day 45292, plus 31 days of January and 29 of February gives 45352 for March 1
    // and 45356 for March 5. The time adds 50829 / 86400 ≈ 0.5883 of a day.
    EXPECT_NEAR(std::stod(listed.value), 45356.0 + (14 * 3600 + 7 * 60 + 9) / 86400.0, 1e-8);
    EXPECT_EQ(listed.format, "yyyy-mm-dd hh:mm:ss");
    EXPECT_NEAR(std::stod(sheet.cells.at("L2").value), 45349.0 + (14 * 3600 + 7 * 60 + 9) / 86400.0, 1e-8);

    // J3 is protocol-relative and stays text, and the image address is in no column of this
    // layout, so only J2 is a link.
    ASSERT_EQ(sheet.links.size(), 1u);
    EXPECT_EQ(sheet.links.at("J2"), "https://item.taobao.com/item.htm?id=5551234");

    // Only the header row is frozen (ySplit 1, no xSplit). The filter spans the headers and both
    // data rows of the thirteen columns.
    EXPECT_EQ(sheet.pane.at("state"), "frozen");
    EXPECT_EQ(sheet.pane.at("ySplit"), "1");
    EXPECT_EQ(sheet.pane.at("topLeftCell"), "A2");
    EXPECT_FALSE(sheet.pane.contains("xSplit"));
    EXPECT_EQ(sheet.autoFilter, "A1:M3");
}

// Making the first row's deals empty and its receipts "-" leaves the table with no 30-day figures,
// so the Tmall layout drops those two columns.
TEST_F(WorkbookFile, TmallLayoutLeavesOutTheTaobaoColumns) {
    ResultTable table = SampleTable();
    table.SetCell(0, kDeals30d, "");
    table.SetCell(0, kReceipts30d, "-");
    const auto sheet = Written(table, ExportLayout::Tmall, G("天猫店"));
    EXPECT_EQ(sheet.name, "天猫店");
    const std::vector<std::string> headers = {"序号",   "标题",   "摆价", "售价",     "历史最低价",
                                              "收藏量", "评价数", "网址", "发布时间", "下架时间"};
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const std::string ref = std::string(1, static_cast<char>('A' + i)) + "1";
        ASSERT_TRUE(sheet.cells.contains(ref)) << ref;
        EXPECT_EQ(sheet.cells.at(ref).value, headers[i]) << ref;
    }
    EXPECT_FALSE(sheet.cells.contains("K1"));
    // With the two 30-day columns gone, reviews move up to G.
    EXPECT_EQ(sheet.cells.at("G2").value, "89");  // reviews, not the 30-day deals
    EXPECT_EQ(sheet.links.at("H2"), "https://item.taobao.com/item.htm?id=5551234");
    EXPECT_EQ(sheet.cells.at("I2").format, "yyyy-mm-dd hh:mm:ss");
    EXPECT_EQ(sheet.autoFilter, "A1:J3");
}

// Wider list columns give wider sheet columns; the address, hidden in the list, is shown.
TEST_F(WorkbookFile, ColumnWidthsFollowTheList) {
    // CsvColumns gives the table column behind each sheet column, and Columns()[c].width is that
    // column's width in the list, in pixels.
    const auto sheet = Written(SampleTable(), ExportLayout::Taobao, "shop");
    const auto columns = CsvColumns(ExportLayout::Taobao);
    std::vector<double> widths(columns.size(), 0.0);
    for (const auto& col : sheet.columns) {
        // No sheet column may be hidden, not even the address.
        EXPECT_FALSE(col.contains("hidden")) << col.at("min");
        // Each col entry covers columns min to max, numbered from 1, so its width is spread over
        // that range.
        for (int i = std::stoi(col.at("min")); i <= std::stoi(col.at("max")); ++i) {
            widths.at(static_cast<std::size_t>(i - 1)) = std::stod(col.at("width"));
        }
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int pixels = Columns()[static_cast<std::size_t>(columns[i])].width;
        EXPECT_GT(widths[i], 0.0) << "column " << i + 1;
        for (std::size_t j = 0; j < columns.size(); ++j) {
            const int other = Columns()[static_cast<std::size_t>(columns[j])].width;
            // Only pairs whose list widths are both positive are ordered; a column without a
            // positive width is only checked to be above zero.
            if (pixels > 0 && other > 0 && pixels > other) {
                EXPECT_GT(widths[i], widths[j]) << "columns " << i + 1 << " and " << j + 1;
            }
        }
    }
    // Index 9 is column J, the address, which must come out wider than the sequence column.
    EXPECT_GT(widths[9], widths[0]);  // the address
}

// A Tmall run that has 30-day figures carries them, in the columns where the Taobao layout has them.
TEST_F(WorkbookFile, TmallRunWithThirtyDayFiguresCarriesThem) {
    struct Case {
        std::string deals;
        std::string receipts;
        bool carried;
    };
    // A figure counts when it is neither empty, " " nor "-". One such figure in either column
    // carries both columns, as "0" with empty receipts shows.
    const std::vector<Case> cases = {
        {"56", "7", true}, {"", "7", true},   {"0", "", true},   {G("1万+"), "-", true},
        {"", "", false},   {"-", "-", false}, {" ", "-", false},
    };
    for (const Case& c : cases) {
        ResultTable table = SampleTable();  // the second row has no 30-day cells
        table.SetCell(0, kDeals30d, c.deals);
        table.SetCell(0, kReceipts30d, c.receipts);
        const auto sheet = Written(table, ExportLayout::Tmall, "shop");
        const std::vector<std::string> headers =
            c.carried ? std::vector<std::string>{"序号",     "标题",     "摆价",   "售价", "历史最低价", "收藏量",
                                                 "月成交量", "月收货量", "评价数", "网址", "发布时间",   "下架时间"}
                      : std::vector<std::string>{"序号",   "标题",   "摆价", "售价",     "历史最低价",
                                                 "收藏量", "评价数", "网址", "发布时间", "下架时间"};
        for (std::size_t i = 0; i < headers.size(); ++i) {
            const std::string ref = std::string(1, static_cast<char>('A' + i)) + "1";
            ASSERT_TRUE(sheet.cells.contains(ref)) << c.deals << "/" << c.receipts << " " << ref;
            EXPECT_EQ(sheet.cells.at(ref).value, headers[i]) << c.deals << "/" << c.receipts << " " << ref;
        }
        // The cell right after the last header must be absent.
        EXPECT_FALSE(sheet.cells.contains(std::string(1, static_cast<char>('A' + headers.size())) + "1"));
        if (c.carried) {
            EXPECT_EQ(sheet.autoFilter, "A1:L3");
            // An empty deals cell is not written, and a filled one reads back as the UTF-8 of its
            // GBK text.
            EXPECT_EQ(sheet.cells.contains("G2"), !c.deals.empty());
            if (!c.deals.empty()) {
                EXPECT_EQ(sheet.cells.at("G2").value, GbkToUtf8(c.deals));
            }
            EXPECT_EQ(sheet.cells.at("I2").value, "89");  // reviews after the two
        }
    }
    // The CSV keeps its layout.
    const std::string csv = BuildCsv(SampleTable(), ExportLayout::Tmall);
    // SampleTable's first row has 30-day figures, which the workbook carries, yet the CSV header
    // stays the ten-column Tmall one.
    EXPECT_TRUE(csv.starts_with(G("序号,标题,摆价,售价,历史最低价,收藏量,评价数,网址,发布时间,下架时间\r\n")));
}

// What a column must be wide enough for: the value as the column's format shows it (CJK characters count two).
double NeededWidth(int column, const std::string& gbk) {
    // A date-time is always shown as 19 characters.
    const WorkbookCell cell = WorkbookCellFor(column, gbk);
    if (cell.type == Type::DateTime) {
        return 19;  // yyyy-mm-dd hh:mm:ss
    }
    if (cell.type == Type::Number) {
        const bool price = ColumnValueOf(column) == ColumnValue::Price;
        char shown[64];
        // snprintf returns the length of the shown number. For example, "123456789.5" in a price
        // column shows as "123456789.50", which is 12 characters.
        return std::snprintf(shown, sizeof shown, price ? "%.2f" : "%.0f", cell.number);
    }
    double width = 0;
    for (char ch : cell.text) {
        const auto b = static_cast<unsigned char>(ch);
        // Each UTF-8 lead byte of 0xE0 or above (three- and four-byte characters, such as CJK)
        // counts 2. ASCII and two-byte leads count 1, and continuation bytes 0.
        width += b < 0x80 ? 1 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    }
    return width;
}

// The widths of the sheet's columns in characters, by column number from 1.
std::map<int, double> ColumnWidths(const xlsx_reader::Sheet& sheet) {
    std::map<int, double> widths;
    for (const auto& col : sheet.columns) {
        // Spreads each col entry's width over its min to max range, as the list-width test does.
        for (int i = std::stoi(col.at("min")); i <= std::stoi(col.at("max")); ++i) {
            widths[i] = std::stod(col.at("width"));
        }
    }
    return widths;
}

// Large prices, long counts, date-times and long titles: every column is wide enough for its longest value
// (the list's 100 pixels held 14.3 characters, too few for a date-time, so spreadsheets showed "###").
// The rows given and one of long values: large prices and counts, date-times, a long title.
ResultTable WideValuesTable(ResultTable table) {
    // The row has a 30-character title needing 60 of width, a 12-digit count, a negative price and
    // a three-part date-time.
    std::string longTitle;
    for (int i = 0; i < 30; ++i) {
        longTitle += G("店");
    }
    const int r = table.AppendRow("1000000");
    table.SetCell(r, kTitle, longTitle);
    table.SetCell(r, kListPrice, "123456789.5");
    table.SetCell(r, kSalePrice, "100000");
    table.SetCell(r, kLowestPrice, "-99999.99");
    table.SetCell(r, kFavourites, "123456789012");
    table.SetCell(r, kDeals30d, "1234567");
    table.SetCell(r, kReceipts30d, "12345678");
    table.SetCell(r, kReviews, "99999999");
    table.SetCell(r, kItemUrl, "https://item.taobao.com/item.htm?id=555123456789012&spm=a1z10.3-c.w4002");
    table.SetCell(r, kListedAt, "2024-12-31 23:59:59");
    table.SetCell(r, kPublishedAt, "2024-12-31 23:59:59");
    table.SetCell(r, kDelistAt, "2025-01-07 23:59:59");
    return table;
}

// The table column of each sheet column, found by its header.
std::vector<int> SheetColumns(const xlsx_reader::Sheet& sheet) {
    // The sheet headers are UTF-8 and CsvHeaderTitles gives GBK, so each header is converted
    // before matching. An unknown header is reported and mapped to kTitle so the check can go on.
    // The loop ends at the first column without a header cell.
    const auto all = CsvColumns(ExportLayout::Taobao);
    const auto titles = CsvHeaderTitles(ExportLayout::Taobao);
    std::vector<int> columns;
    for (char col = 'A'; sheet.cells.contains(std::string(1, col) + "1"); ++col) {
        const std::string title = G(sheet.cells.at(std::string(1, col) + "1").value);
        const auto at = std::find(titles.begin(), titles.end(), title);
        EXPECT_NE(at, titles.end()) << GbkToUtf8(title);
        columns.push_back(at == titles.end() ? kTitle : all[static_cast<std::size_t>(at - titles.begin())]);
    }
    return columns;
}

// Every column is wide enough for its longest value (the list's 100 pixels held 14.3 characters, too few for a
// date-time, so spreadsheets showed "###").
TEST_F(WorkbookFile, EveryColumnIsWideEnoughForItsLongestValue) {
    const ResultTable table = WideValuesTable(SampleTable());
    for (ExportLayout layout : {ExportLayout::Taobao, ExportLayout::Tmall}) {
        const auto sheet = Written(table, layout, "shop");
        const auto widths = ColumnWidths(sheet);
        const std::vector<int> columns = SheetColumns(sheet);
        // Both table rows that have 30-day figures carry them in the Tmall layout, which gives it
        // 12 columns.
        ASSERT_EQ(columns.size(), layout == ExportLayout::Taobao ? 13u : 12u);  // Tmall with the 30-day figures
        for (std::size_t i = 0; i < columns.size(); ++i) {
            double needed = 0;
            // The needed width is the widest value of that column over every row, sample rows
            // included.
            for (int row = 0; row < table.RowCount(); ++row) {
                needed = std::max(needed, NeededWidth(columns[i], table.Cell(row, columns[i])));
            }
            const int col = static_cast<int>(i) + 1;
            ASSERT_TRUE(widths.contains(col)) << "column " << col;
            EXPECT_GE(widths.at(col), needed)
                << "column " << col << " (" << GbkToUtf8(Columns()[static_cast<std::size_t>(columns[i])].title) << ")";
        }
        // The headers fit with their filter button, and a text column does not grow without end.
        for (const auto& [col, width] : widths) {
            const std::string header = sheet.cells.at(std::string(1, static_cast<char>('A' + col - 1)) + "1").value;
            // A header needs two characters more than its text for the filter button, and no
            // column may exceed 100.
            EXPECT_GE(width, NeededWidth(kTitle, G(header)) + 2) << "column " << col;
            EXPECT_LE(width, 100) << "column " << col;
        }
    }
}

// The workbook as LibreOffice Calc prints it: a number or date-time too wide for its column is printed "###".
TEST_F(WorkbookFile, SpreadsheetShowsEveryNumberAndTime) {
    // Skips the test unless both tools are on the PATH, tested with the shell's command -v.
    for (const char* tool : {"soffice", "pdftotext"}) {
        if (!xlsx_reader::RunCommand(std::string("command -v ") + tool + " >/dev/null 2>&1").second) {
            GTEST_SKIP() << tool << " is not installed: the check needs LibreOffice Calc and poppler-utils "
                         << "(apt-get install libreoffice-calc-nogui poppler-utils)";
        }
    }
    const fs::path file = dir_ / "shop.xlsx";
    ASSERT_EQ(WriteWorkbook(file, WideValuesTable(SampleTable()), ExportLayout::Taobao, "shop"), WorkbookError::None);
    // A profile of its own, so that a LibreOffice already running elsewhere cannot take the job.
    const std::string convert = "timeout 180 soffice --headless -env:UserInstallation=file://" +
                                xlsx_reader::ShellWord((dir_ / "profile").string()) + " --convert-to pdf --outdir " +
                                xlsx_reader::ShellWord(dir_.string()) + " " + xlsx_reader::ShellWord(file.string()) +
                                " >/dev/null 2>&1";
    // Converts the workbook to PDF with a time limit of 180 seconds, writing shop.pdf into the
    // test folder.
    ASSERT_TRUE(xlsx_reader::RunCommand(convert).second) << convert;
    // "-" sends the text to standard output, and -layout keeps the printed columns on their lines.
    const auto [printed, ok] =
        xlsx_reader::RunCommand("pdftotext -layout " + xlsx_reader::ShellWord((dir_ / "shop.pdf").string()) + " -");
    ASSERT_TRUE(ok);
    EXPECT_EQ(printed.find("###"), std::string::npos) << printed;
    // The prices must print with the two decimals of their format.
    for (const char* shown : {"2024-12-31 23:59:59", "2025-01-07 23:59:59", "100000.00", "123456789.50", "-99999.99",
                              "123456789012", "2024-03-05 14:07:09"}) {
        EXPECT_NE(printed.find(shown), std::string::npos) << shown << " not in:\n" << printed;
    }
}

TEST_F(WorkbookFile, ReplacesAnOldFileWholeAndLeavesNoTemporaryFile) {
    const fs::path file = dir_ / "out.xlsx";
    // An existing file with other content sits at the target path before the write.
    ASSERT_TRUE(WriteFileAtomic(file, "old content"));
    ASSERT_EQ(WriteWorkbook(file, SampleTable(), ExportLayout::Tmall, "shop"), WorkbookError::None);
    EXPECT_TRUE(xlsx_reader::ZipIsWhole(file));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"out.xlsx"});
}

TEST_F(WorkbookFile, MissingFolderIsReportedAndNothingIsCreated) {
    const fs::path file = dir_ / "missing" / "out.xlsx";
    // The write must fail with FolderMissing rather than create the missing folder.
    EXPECT_EQ(WriteWorkbook(file, SampleTable(), ExportLayout::Taobao, "shop"), WorkbookError::FolderMissing);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_FALSE(WorkbookErrorText(WorkbookError::FolderMissing).empty());
}

TEST_F(WorkbookFile, UnwritablePathIsReportedAndLeavesNoPartialFile) {
    const fs::path folder = dir_ / "taken.xlsx";
    fs::create_directories(folder / "inside");
    // A directory stands at the target path, so the write must fail with NotWritten and leave that
    // directory and its contents as they were.
    EXPECT_EQ(WriteWorkbook(folder, SampleTable(), ExportLayout::Taobao, "shop"), WorkbookError::NotWritten);
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"taken.xlsx"});
    EXPECT_FALSE(WorkbookErrorText(WorkbookError::NotWritten).empty());
}

// A spreadsheet reads "_xHHHH_" in text as the character U+HHHH: a literal one must come back as written.
TEST_F(WorkbookFile, LiteralEscapeSequencesReadBackAsWritten) {
    // The cases include escapes that are complete, uppercase, lowercase hex, non-hex, doubled
    // underscores and incomplete at either end, plus one inside a link address. All of them must
    // read back unchanged in both the title and the link column.
    const std::vector<std::string> texts = {
        "_x0041_B_x000D_C", "_x005F_", "a_x12G4_b",
        "__x0041__",        "_X0041_", "_x00e9_",
        "_x0041",           "x0041_",  "https://item.taobao.com/item.htm?id=1&k=_x0041_",
    };
    for (const std::string& text : texts) {
        ResultTable t;
        const int r = t.AppendRow("1");
        t.SetCell(r, kTitle, text);
        t.SetCell(r, kItemUrl, text);
        const auto sheet = Written(t, ExportLayout::Tmall, "shop");
        ASSERT_TRUE(sheet.cells.contains("B2")) << text;
        EXPECT_EQ(sheet.cells.at("B2").value, text);
        ASSERT_TRUE(sheet.cells.contains("H2")) << text;
        EXPECT_EQ(sheet.cells.at("H2").value, text);
        if (text.starts_with("https://")) {
            EXPECT_EQ(sheet.links.at("H2"), text);  // the link's target is no text and stays as it is
        }
    }
}

TEST_F(WorkbookFile, ControlCharactersAndStrayBytesKeepTheXmlReadable) {
    ResultTable t;
    const int r = t.AppendRow("1");
    // The title holds control byte 0x01, markup characters and a stray 0xFF before a valid
    // character.
    t.SetCell(r, kTitle, std::string("a\x01<b>\xff", 6) + G("店"));
    const auto sheet = Written(t, ExportLayout::Tmall, std::string("\x02shop\xff", 6));
    // In the sheet name, both the control byte and the stray byte become '_'.
    EXPECT_EQ(sheet.name, "_shop_");
    ASSERT_TRUE(sheet.cells.contains("B2"));
    // 0x01 reads back as '?', and "<b>" as literal text, which shows it was escaped in the XML.
    EXPECT_TRUE(sheet.cells.at("B2").value.starts_with("a?<b>")) << sheet.cells.at("B2").value;
    EXPECT_TRUE(sheet.cells.at("B2").value.ends_with("店"));
}

}  // namespace
}  // namespace vantrel
