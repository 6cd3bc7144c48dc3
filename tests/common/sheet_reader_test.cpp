/*
 * Reads xlsx, ods and xls workbooks from fixture files and from archives built in memory, and
 * checks both the cells and the refusals. The path is the same throughout: bytes go to
 * Workbook::open, which tells the format and checks the structure, and range or holds_cells then
 * reads one sheet. Many limits take effect only in that second step, so tests separate a book that
 * opens from a sheet that is refused. Hostile inputs are small files that would grow enormously,
 * and for these the peak memory is measured along with the error text.
 */
#include "common/sheet_reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/i18n.hpp"
#include "support/peak_memory.hpp"

namespace zv::common::sheet_reader {
namespace {

// Binary mode keeps the bytes unchanged. A missing file gives an empty string here without an
// error; the test then fails when the workbook is opened.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(ZV_TEST_FIXTURES) + "/courses/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A zip archive in memory with the given members (name, content).
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& members) {
  // The process id keeps test processes running side by side from sharing the file. Within one
  // process each call uses the same path, so the file is removed before and after.
  const auto path = std::filesystem::temp_directory_path() / ("zv-test-" + std::to_string(::getpid()) + ".zip");
  std::filesystem::remove(path);
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(zip, nullptr);
  for (const auto& [name, content] : members) {
    // The last argument 0 leaves the buffer with the caller. libzip reads it only when the archive
    // is closed, so the members have to stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
    zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE);
  }
  // The archive is written to disk here; reading it any earlier would find nothing complete.
  zip_close(zip);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::filesystem::remove(path);
  return bytes.str();
}

// Runs `f` and expects a reader error whose text holds `part`.
template <class F>
void expect_error(F&& f, const std::string& part) {
  try {
    f();
    // Only records the failure, so the remaining checks of the calling test still run. An
    // exception of another type is not caught and fails the test by itself.
    ADD_FAILURE() << "no error, expected one with: " << part;
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
  }
}

// Turns a range into rows of text for comparison. Indexes count from the range's own first row and
// column, so a range that starts at B2 delivers B2 as at(0, 0).
std::vector<std::vector<std::string>> texts(const Range& range) {
  std::vector<std::vector<std::string>> out;
  for (std::uint32_t r = 0; r < range.rows(); ++r) {
    auto& row = out.emplace_back();
    for (std::uint32_t c = 0; c < range.cols(); ++c) row.push_back(range.at(r, c).to_text());
  }
  return out;
}

const std::vector<std::vector<std::string>> class_list{
    {"Nachname", "Vorname", "Matrikel", "E-Mail", "Bemerkung"},
    {"Müller", "Jürgen", "123456", "juergen.mueller@example.org", "Gruppe A; Tutorium"},
    {"Öztürk", "Ayşe", "234567", "ayse@example.org", ""},
    {"Weiß", "Zoë", "345678", "", "Nachschreiber"},
};

// The readers' texts are checked in English; the German ones where the teacher meets them.
struct English {
  // Going back is always to German, not to the language found before, so these objects are not
  // meant to be nested.
  English() { zv::common::i18n::set_locale("en"); }
  ~English() { zv::common::i18n::set_locale("de"); }
};

TEST(SheetReader, ReadsWorkbooksAnOfficeSuiteWrote) {
  const English english;
  struct Case {
    std::string file;
    Format format;
    std::vector<std::string> sheets;
    // The index of the sheet that holds the class list. Sheets before it must be empty: with 1,
    // sheet 0 is checked as empty and sheet 1 is read.
    std::size_t filled;
  };
  const Case cases[] = {
      {"klasse.xlsx", Format::Xlsx, {"klasse"}, 0},
      {"klasse.ods", Format::Ods, {"klasse"}, 0},
      {"klasse.xls", Format::Xls, {"klasse"}, 0},
      {"zweites_blatt.xlsx", Format::Xlsx, {"Leer", "zweites_blatt"}, 1},
      {"zweites_blatt.ods", Format::Ods, {"Leer", "zweites_blatt"}, 1},
      {"zweites_blatt.xls", Format::Xls, {"Leer", "zweites_blatt"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto book = Workbook::open(fixture(c.file));
    EXPECT_EQ(book.format(), c.format);
    EXPECT_EQ(book.sheet_names(), c.sheets);
    for (std::size_t i = 0; i < c.filled; ++i) EXPECT_TRUE(book.range(i).empty());
    const Range range = book.range(c.filled);
    EXPECT_EQ(range.first_row(), 0u);
    EXPECT_EQ(range.first_col(), 0u);
    EXPECT_EQ(texts(range), class_list);
    // The comparison of texts would also accept a string "123456", so kind and value are checked
    // on their own. The empty cell at the end of a row must still be there, since a range is a
    // full rectangle.
    EXPECT_EQ(range.at(1, 2).kind, Cell::Kind::Number);
    EXPECT_EQ(range.at(1, 2).number, 123456);
    EXPECT_TRUE(range.at(2, 4).empty());
  }
}

TEST(SheetReader, TypedCellsAsTheOfficeSuiteStoredThem) {
  const English english;
  // FreeXL reports truth values of xls files as the numbers 1 and 0.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"typen.xlsx", {"true", "false"}}, {"typen.ods", {"true", "false"}}, {"typen.xls", {"1", "0"}}};
  for (const auto& [file, truth] : cases) {
    SCOPED_TRACE(file);
    const Range range = Workbook::open(fixture(file)).range(0);
    // Cells come out in a form independent of the file's display format and of the decimal comma:
    // dates as year-month-day, numbers with a point.
    EXPECT_EQ(texts(range), (std::vector<std::vector<std::string>>{{"Name", "Geburtstag", "Punkte", "Bestanden"},
                                                                   {"Anna", "2024-05-01", "12.5", truth[0]},
                                                                   {"Ben", "1999-12-31", "-3", truth[1]}}));
    EXPECT_EQ(range.at(1, 1).kind, Cell::Kind::Date);
    EXPECT_EQ(range.at(1, 2).kind, Cell::Kind::Number);
  }
}

TEST(SheetReader, EmptyWorkbooksHaveEmptyRanges) {
  const English english;
  for (const char* file : {"leer.xlsx", "leer.ods", "leer.xls"}) {
    SCOPED_TRACE(file);
    const auto book = Workbook::open(fixture(file));
    ASSERT_EQ(book.sheet_names().size(), 1u);
    EXPECT_TRUE(book.range(0).empty());
  }
}

TEST(SheetReader, TellsTheFormatByContentAndRefusesOtherContent) {
  const English english;
  EXPECT_EQ(detect(fixture("klasse.ods")), Format::Ods);
  EXPECT_EQ(detect(fixture("klasse.xls")), Format::Xls);
  EXPECT_EQ(detect(fixture("klasse.xlsx")), Format::Xlsx);
  // The format is judged by the bytes alone, as no file name is passed. Neither plain text nor
  // empty input is a workbook. A zip is not enough either: it must hold the parts of a known
  // format, and the binary workbook part is refused. Cutting the xlsx to 300 bytes removes the zip
  // directory at its end.
  EXPECT_THROW(detect("Nachname;Vorname\n"), Error);
  EXPECT_THROW(detect(""), Error);
  EXPECT_THROW(Workbook::open(make_zip({{"readme.txt", "hello"}})), Error);
  EXPECT_THROW(Workbook::open(make_zip({{"xl/workbook.bin", "x"}})), Error);
  EXPECT_THROW(Workbook::open(fixture("klasse.xlsx").substr(0, 300)), Error);
}

TEST(SheetReader, GuardsAgainstHugeContentAndDocumentTypes) {
  const English english;
  // Members are measured while they are unpacked.
  expect_error([] { Workbook::open(fixture("klasse.xlsx"), {.max_member_bytes = 200}); }, "allowed size");
  // Each member may stay within its own limit while the sum of the members passes the total.
  expect_error([] { Workbook::open(fixture("klasse.ods"), {.max_total_bytes = 1000}); }, "allowed size");
  // A sheet is refused when its range passes the cell limit.
  for (const char* file : {"klasse.xlsx", "klasse.ods", "klasse.xls"}) {
    // The class list fills 4 x 5 = 20 cells, so a limit of 19 is passed by exactly one. The
    // workbook still opens; the refusal comes when the sheet is read.
    const auto book = Workbook::open(fixture(file), {.max_range_cells = 19});
    expect_error([&] { book.range(0); }, "too large");
  }
  // A cell far away would make a huge range; a thousand zero-filled megabytes pack tightly.
  const std::string far_cell =
      "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c></row>"
      "<row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c></row></sheetData></worksheet>";
  const std::string workbook = "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>";
  const std::string rels =
      "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"sheet1.xml\"/></Relationships>";
  const auto book = Workbook::open(
      make_zip({{"xl/workbook.xml", workbook}, {"xl/_rels/workbook.xml.rels", rels}, {"xl/sheet1.xml", far_cell}}));
  // Two cells span 1,048,576 rows by 16,384 columns, which is 17,179,869,184 places. The range has
  // to be refused from its corners, before storage for it is reserved.
  expect_error([&] { book.range(0); }, "too large");

  // Four MiB of zeros against a member limit of one MiB. The content is not XML, so a message
  // about the size shows that unpacking stopped before parsing. Opening succeeds because the sheet
  // part is unpacked only when its range is asked for.
  const std::string bomb(4u << 20, '0');
  const auto big = Workbook::open(
      make_zip({{"xl/workbook.xml", workbook}, {"xl/_rels/workbook.xml.rels", rels}, {"xl/sheet1.xml", bomb}}),
      {.max_member_bytes = 1u << 20});
  expect_error([&] { big.range(0); }, "xl/sheet1.xml unpacks to more than the allowed size");

  const std::string with_dtd =
      "<?xml version=\"1.0\"?><!DOCTYPE workbook [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + workbook;
  // The document type is refused when the workbook part is read. The archive has no other parts,
  // so the check has to come before those are looked for.
  expect_error([&] { Workbook::open(make_zip({{"xl/workbook.xml", with_dtd}})); }, "document type");
}

TEST(SheetReader, CellTextForms) {
  const English english;
  const auto number = [](double v) {
    Cell c;
    c.kind = Cell::Kind::Number;
    c.number = v;
    return c;
  };
  const auto boolean = [](bool v) {
    Cell c;
    c.kind = Cell::Kind::Bool;
    c.boolean = v;
    return c;
  };
  // Whole numbers carry no decimal point and small ones no exponent: 1e-7 becomes "0.0000001",
  // which reads the same wherever the text goes next.
  const std::pair<Cell, std::string> cases[] = {
      {Cell{}, ""},
      {number(123456), "123456"},
      {number(-3), "-3"},
      {number(2.5), "2.5"},
      {number(1e-7), "0.0000001"},
      {boolean(true), "true"},
      {boolean(false), "false"},
  };
  for (const auto& [cell, text] : cases) EXPECT_EQ(cell.to_text(), text);
}

TEST(SheetReader, ReadsXlsxCellKinds) {
  const English english;
  const std::string workbook =
      "<workbook xmlns:r=\"r\"><workbookPr date1904=\"false\"/><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets>"
      "</workbook>";
  // The first target is relative to the folder xl, the second starts at the root of the archive.
  // Both ways of writing must lead to the right member.
  const std::string rels =
      "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/s.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"x/styles\" Target=\"/xl/styles.xml\"/></Relationships>";
  // A cell's s attribute is an index into cellXfs counted from 0, which in turn names a number
  // format. Styles 1 and 3 lead to the formats 164 and 14, both dates. Style 2 leads to 165, where
  // the "m" stands in quotes and is plain text, so that cell stays a number.
  const std::string styles =
      "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"DD.MM.YYYY\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"0.00&quot; m&quot;\"/></numFmts>"
      "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"14\"/></cellXfs>"
      "</styleSheet>";
  // Day 45413 is 2024-05-01 and the fraction .5 is noon. "_x000D_" is the escape for a carriage
  // return. H2 has a style but no value, so it does not widen the range, which ends at G2 with six
  // columns.
  const std::string sheet =
      "<worksheet><sheetData><row r=\"2\">"
      "<c r=\"B2\" t=\"b\"><v>1</v></c><c r=\"C2\" s=\"1\"><v>45413</v></c><c r=\"D2\" s=\"2\"><v>3</v></c>"
      "<c r=\"E2\" s=\"3\"><v>45413.5</v></c><c r=\"F2\" t=\"e\"><v>#DIV/0!</v></c>"
      "<c r=\"G2\" t=\"str\"><v>line_x000D_</v></c><c r=\"H2\" s=\"1\"/></row></sheetData></worksheet>";
  const auto book = Workbook::open(make_zip({{"xl/workbook.xml", workbook},
                                             {"xl/_rels/workbook.xml.rels", rels},
                                             {"xl/styles.xml", styles},
                                             {"xl/worksheets/s.xml", sheet}}));
  const Range range = book.range(0);
  // Rows and columns count from 0, so the cell B2 gives 1 and 1.
  EXPECT_EQ(range.first_row(), 1u);
  EXPECT_EQ(range.first_col(), 1u);
  EXPECT_EQ(
      texts(range),
      (std::vector<std::vector<std::string>>{{"true", "2024-05-01", "3", "2024-05-01 12:00:00", "#DIV/0!", "line\r"}}));
}

// A spreadsheet of one sheet whose content.xml holds `row_xml` as its only row.
std::string ods_with_row(const std::string& row_xml) {
  // The namespaces are bound to made-up one-letter names, so these tests need a reader that goes
  // by the prefixes and not by the official namespace addresses.
  return make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                   {"content.xml",
                    "<office:document-content xmlns:office=\"o\" xmlns:table=\"t\" xmlns:text=\"x\"><office:body>"
                    "<office:spreadsheet><table:table table:name=\"S\">" +
                        row_xml + "</table:table></office:spreadsheet></office:body></office:document-content>"}});
}

// Both arguments go into the XML unescaped. That lets tests pass repeat attributes and nested
// elements, and obliges them to pass well-formed text.
std::string ods_cell(const std::string& attributes, const std::string& paragraph) {
  return "<table:table-cell office:value-type=\"string\" " + attributes + "><text:p>" + paragraph +
         "</text:p></table:table-cell>";
}

TEST(SheetReader, ARangeIsBoundedInBytesBeforeItIsBuilt) {
  const English english;
  const std::string text(500, 'A');
  const std::string workbook = "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>";
  const std::string rels =
      "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"x/sharedStrings\" Target=\"shared.xml\"/></Relationships>";
  std::string one_string_often = "<worksheet><sheetData><row r=\"1\">";
  // The cells have no reference, so each one takes the place after the one before. Each names the
  // same 500-byte string: 100,000 x 500 is 50,000,000 bytes of text from one stored copy.
  for (int i = 0; i < 100'000; ++i) one_string_often += "<c t=\"s\"><v>0</v></c>";
  one_string_often += "</row></sheetData></worksheet>";
  std::string spaces;
  // One short element stands for 10,000 spaces; 5,000 of them make a single cell of 50,000,000
  // bytes.
  for (int i = 0; i < 5000; ++i) spaces += "<text:s text:c=\"10000\"/>";
  // Within the 32 MiB a sheet may hold, and far more than a file of a few hundred bytes holds.
  std::string fewer_spaces;
  for (int i = 0; i < 3200; ++i) fewer_spaces += "<text:s text:c=\"10000\"/>";
  std::string long_string_often = "<worksheet><sheetData>";
  // 1,100 cells x 30,000 characters are 33,000,000 bytes, still below 32 MiB, which is 33,554,432.
  // The refusal expected for this case therefore cannot rest on that ceiling alone.
  for (int i = 0; i < 1100; ++i) long_string_often += "<row><c t=\"s\"><v>0</v></c></row>";
  long_string_often += "</sheetData></worksheet>";
  struct Case {
    std::string label;
    std::string file;
    std::string error;  // empty: reads
  };
  // Repeats are cheap to write and dear to expand: one million cells of 500 bytes would be
  // 500,000,000 bytes. Two million cells are refused for their number, the other large cases for
  // their text. The last case repeats a cell 1,000 times, only 500,000 bytes, and must still be
  // read, so that the limits do not shut out ordinary repeats.
  const std::vector<Case> cases = {
      {"a cell repeated a million times across",
       ods_with_row("<table:table-row>" + ods_cell("table:number-columns-repeated=\"1000000\"", text) +
                    "</table:table-row>"),
       "bytes of text"},
      {"a cell repeated two million times",
       ods_with_row("<table:table-row>" + ods_cell("table:number-columns-repeated=\"2000000\"", text) +
                    "</table:table-row>"),
       "too large"},
      {"a row repeated a million times down",
       ods_with_row("<table:table-row table:number-rows-repeated=\"1000000\">" + ods_cell("", text) +
                    "</table:table-row>"),
       "bytes of text"},
      {"one cell of fifty million spaces",
       ods_with_row("<table:table-row>" + ods_cell("", spaces) + "</table:table-row>"), "bytes of text"},
      {"one shared string a hundred thousand times",
       make_zip({{"xl/workbook.xml", workbook},
                 {"xl/_rels/workbook.xml.rels", rels},
                 {"xl/shared.xml", "<sst><si><t>" + text + "</t></si></sst>"},
                 {"xl/sheet1.xml", one_string_often}}),
       "bytes of text"},
      {"one cell of thirty-two million spaces",
       ods_with_row("<table:table-row>" + ods_cell("", fewer_spaces) + "</table:table-row>"), "bytes of text"},
      {"a string of 30,000 characters named by 1,100 cells",
       make_zip({{"xl/workbook.xml", workbook},
                 {"xl/_rels/workbook.xml.rels", rels},
                 {"xl/shared.xml", "<sst><si><t>" + std::string(30'000, 'x') + "</t></si></sst>"},
                 {"xl/sheet1.xml", long_string_often}}),
       "bytes of text"},
      {"a cell repeated a thousand times",
       ods_with_row("<table:table-row>" + ods_cell("table:number-columns-repeated=\"1000\"", text) +
                    "</table:table-row>"),
       ""},
  };
  for (const auto& c : cases) {
    // Makes sure that the input itself is under one MiB, so a high peak can only come from
    // expanding it.
    ASSERT_LT(c.file.size(), 1u << 20) << c.label;
    const zv::testing::PeakGrowth peak(::getpid());
    try {
      // The workbook is a temporary and gone after this statement, so the range has to own what it
      // returns later.
      const auto range = Workbook::open(c.file).range(0);
      EXPECT_EQ(c.error, "") << c.label;
      EXPECT_EQ(range.cols(), 1000u) << c.label;
    } catch (const Error& e) {
      EXPECT_NE(c.error, "") << c.label << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.label << ": " << e.what();
    }
    // The limit, not the amplified sheet, sets what a read may cost.
    EXPECT_LT(peak.bytes(), std::uint64_t{96} << 20) << c.label;
  }
}

// holds_cells must give the same answer as an empty check on the built range, at a fraction of the
// cost and even where the range is refused.
TEST(SheetReader, WhetherASheetHoldsCellsIsLearntWithoutBuildingIt) {
  const English english;
  for (const char* file :
       {"zweites_blatt.xlsx", "zweites_blatt.ods", "zweites_blatt.xls", "leer.xlsx", "leer.ods", "leer.xls"}) {
    SCOPED_TRACE(file);
    const auto book = Workbook::open(fixture(file));
    for (std::size_t i = 0; i < book.sheet_names().size(); ++i)
      EXPECT_EQ(book.holds_cells(i), !book.range(i).empty()) << i;
  }
  // A thousand rows of a thousand repeated cells without a value hold nothing. Declared places do
  // not count as cells.
  EXPECT_FALSE(Workbook::open(ods_with_row("<table:table-row table:number-rows-repeated=\"1000\"><table:table-cell "
                                           "table:number-columns-repeated=\"1000\"/></table:table-row>"))
                   .holds_cells(0));
  // A million cells of one letter: the range holds every one, the question stops at the first.
  const auto million =
      Workbook::open(ods_with_row("<table:table-row table:number-rows-repeated=\"1000\">" +
                                  ods_cell("table:number-columns-repeated=\"1000\"", "x") + "</table:table-row>"));
  {
    // The question may cost less than 8 MiB, while building the range must show more than 64 MiB.
    // The second bound proves that the measurement notices a built range, without which the first
    // would say little.
    const zv::testing::PeakGrowth peak(::getpid());
    EXPECT_TRUE(million.holds_cells(0));
    EXPECT_LT(peak.bytes(), std::uint64_t{8} << 20);
  }
  {
    const zv::testing::PeakGrowth peak(::getpid());
    EXPECT_EQ(million.range(0).rows(), 1000u);
    EXPECT_GT(peak.bytes(), std::uint64_t{64} << 20);
  }
  // Past the first cell nothing more is read: a sheet whose range is refused still answers.
  const auto long_sheet = ods_with_row("<table:table-row>" + ods_cell("", "x") +
                                       "</table:table-row><table:table-row table:number-rows-repeated=\"2000000\">" +
                                       ods_cell("", "x") + "</table:table-row>");
  // Counted with the first row the sheet has 2,000,001 rows, too many for a range. holds_cells has
  // its answer in the first row and does not reach the repeated one.
  expect_error([&] { (void)Workbook::open(long_sheet).range(0); }, "too large");
  EXPECT_TRUE(Workbook::open(long_sheet).holds_cells(0));
}

// An xlsx of one sheet whose only cell A1 is the inline string `is_xml`.
std::string xlsx_inline_cell(const std::string& is_xml) {
  const std::string workbook = "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>";
  const std::string rels =
      "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"sheet1.xml\"/></Relationships>";
  return make_zip({{"xl/workbook.xml", workbook},
                   {"xl/_rels/workbook.xml.rels", rels},
                   {"xl/sheet1.xml", "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is>" + is_xml +
                                         "</is></c></row></sheetData></worksheet>"}});
}

// Wraps the inner text in the same element `depth` times. Reserving the full size avoids repeated
// growth: 400,000 pairs of three and four bytes plus the inner text are about 2.8 MB.
std::string nested(const std::string& open, const std::string& inner, const std::string& close, int depth) {
  std::string out;
  out.reserve((open.size() + close.size()) * static_cast<std::size_t>(depth) + inner.size());
  for (int i = 0; i < depth; ++i) out += open;
  out += inner;
  for (int i = 0; i < depth; ++i) out += close;
  return out;
}

// A reader that calls itself once per level would run out of stack here and end the whole test
// process instead of failing one case. Depth has to be counted and refused beyond 256, in cell
// text and around rows alike, while the ordinary depth of 20 still gives its text.
TEST(SheetReader, DeeplyNestedCellTextIsRefusedNotRecursedInto) {
  const English english;
  struct Case {
    std::string label;
    std::string file;
    std::string text;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"ods spans 50,000 deep",
       ods_with_row("<table:table-row>" + ods_cell("", nested("<text:span>", "x", "</text:span>", 50'000)) +
                    "</table:table-row>"),
       ""},
      {"ods row groups 50,000 deep",
       ods_with_row(nested("<table:table-row-group>", "<table:table-row>" + ods_cell("", "x") + "</table:table-row>",
                           "</table:table-row-group>", 50'000)),
       ""},
      {"xlsx inline runs 400,000 deep", xlsx_inline_cell(nested("<r>", "<t>x</t>", "</r>", 400'000)), ""},
      {"ods spans 20 deep",
       ods_with_row("<table:table-row>" + ods_cell("", nested("<text:span>", "tief", "</text:span>", 20)) +
                    "</table:table-row>"),
       "tief"},
      {"xlsx inline runs 20 deep", xlsx_inline_cell(nested("<r>", "<t>tief</t>", "</r>", 20)), "tief"},
  };
  for (const auto& c : cases) {
    try {
      const auto range = Workbook::open(c.file).range(0);
      // Reaching this line with an expected refusal ends the test, as there is no text to compare
      // with.
      ASSERT_NE(c.text, "") << c.label << " was read";
      EXPECT_EQ(texts(range), (std::vector<std::vector<std::string>>{{c.text}})) << c.label;
    } catch (const Error& e) {
      EXPECT_EQ(c.text, "") << c.label << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("nested deeper than 256"), std::string::npos) << c.label << ": " << e.what();
    }
  }
}

// A workbook is read within a small multiple of what it unpacks to: a part of very many tiny
// elements, more shared strings than a sheet has cells, very many sheets or many sheets on one part
// are refused before they are built or read again.
TEST(SheetReader, PartsFarLargerThanTheirCellsAreRefused) {
  const English english;
  const std::string rels =
      "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"x/sharedStrings\" Target=\"s.xml\"/></Relationships>";
  // Builds a workbook from its sheet list, one sheet part and the shared strings. The
  // relationships are fixed: rId1 is the sheet part and rId2 the strings, so the cases vary only
  // what they are about.
  const auto book = [&](const std::string& sheets, const std::string& sheet, const std::string& shared) {
    return make_zip({{"xl/workbook.xml", "<workbook xmlns:r=\"r\"><sheets>" + sheets + "</sheets></workbook>"},
                     {"xl/_rels/workbook.xml.rels", rels},
                     {"xl/s.xml", shared},
                     {"xl/sheet1.xml", sheet}});
  };
  const std::string one_sheet = "<sheet name=\"S\" r:id=\"rId1\"/>";
  const std::string a1 =
      "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData></worksheet>";
  std::string tiny_elements = "<worksheet><sheetData>";
  // Four bytes each, about 16 MB unpacked but highly repetitive, so the archive is small. The
  // count is one above the limit of 4,000,000 even without the elements around them.
  for (int i = 0; i < 4'000'001; ++i) tiny_elements += "<x/>";
  tiny_elements += "</sheetData></worksheet>";
  std::string many_sheets, twice;
  many_sheets = one_sheet;
  // The list starts with one sheet and the loop adds 1,000 more, one above the limit. The added
  // ones name no part, so the count has to be checked before parts are resolved.
  for (int i = 1; i < 1001; ++i) many_sheets += "<sheet name=\"S" + std::to_string(i) + "\"/>";
  // Both sheets have the same relationship id. Accepting that would let a short list have one
  // large part read again for every name.
  twice = one_sheet + "<sheet name=\"T\" r:id=\"rId1\"/>";
  std::string strings = "<sst>";
  for (int i = 0; i < 11; ++i) strings += "<si><t>x</t></si>";
  strings += "</sst>";
  struct Case {
    std::string label;
    std::string file;
    Limits limits;
    std::string error;  // empty: reads
  };
  // The other limits keep their defaults. The sheet uses just the first string, yet eleven are
  // refused: a table longer than the ten cells allowed is not needed by a sheet within the limits.
  Limits ten_cells;
  ten_cells.max_range_cells = 10;
  const std::vector<Case> cases = {
      {"four million and one tiny elements",
       book(one_sheet, tiny_elements, "<sst/>"),
       {},
       "more than 4000000 XML elements"},
      {"eleven shared strings for ten cells", book(one_sheet, a1, strings), ten_cells, "more than 10 shared strings"},
      {"1001 sheets", book(many_sheets, a1, "<sst><si><t>x</t></si></sst>"), {}, "more than 1000 sheets"},
      {"two sheets on one part",
       book(twice, a1, "<sst><si><t>x</t></si></sst>"),
       {},
       "name the same part xl/sheet1.xml"},
      {"one sheet of one string", book(one_sheet, a1, "<sst><si><t>x</t></si></sst>"), {}, ""},
  };
  for (const auto& c : cases) {
    const zv::testing::PeakGrowth peak(::getpid());
    try {
      const auto range = Workbook::open(c.file, c.limits).range(0);
      EXPECT_EQ(c.error, "") << c.label;
      EXPECT_EQ(texts(range), (std::vector<std::vector<std::string>>{{"x"}})) << c.label;
    } catch (const Error& e) {
      EXPECT_NE(c.error, "") << c.label << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.label << ": " << e.what();
    }
    // Sixteen megabytes of elements once parsed cost a quarter of a gigabyte.
    EXPECT_LT(peak.bytes(), std::uint64_t{64} << 20) << c.label;
  }
}

// The xls fixture with its `n`-th sheet's dimension record (BIFF8, as the office suite wrote it)
// declaring `rows` x `cols` cells. The fixtures' records lie whole within one mini sector.
std::string declaring(std::string file, std::size_t n, std::uint32_t rows, std::uint16_t cols) {
  const std::string header("\x00\x02\x0e\x00", 4);
  // Finds the n-th record by searching for its type and length bytes, one position further each
  // time. A missing record is reported and the file returned unchanged, so nothing is written at
  // an invalid position.
  std::size_t at = file.find(header);
  for (std::size_t i = 0; i < n && at != std::string::npos; ++i) at = file.find(header, at + 1);
  EXPECT_NE(at, std::string::npos) << "dimension record " << n;
  if (at == std::string::npos) return file;
  // After the four header bytes come the first row and the row end with four bytes each, then the
  // first column and the column end with two each. The ends thus lie at 8 and 14. They are written
  // lowest byte first: 65,536 rows become 00 00 01 00 and 256 columns 00 01.
  for (int i = 0; i < 4; ++i) file[at + 8 + i] = static_cast<char>((rows >> (8 * i)) & 0xff);
  for (int i = 0; i < 2; ++i) file[at + 14 + i] = static_cast<char>((cols >> (8 * i)) & 0xff);
  return file;
}

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  // Goes from the highest byte down, because the file stores the lowest first. The cast keeps
  // bytes above 127 from being extended with sign bits.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// The compound file with its allocation table's entry of `sector` pointing at `next`.
std::string linking(std::string file, std::uint32_t sector, std::uint32_t next) {
  // The header takes 512 bytes and sectors of 512 bytes follow. The field at 0x4C names the first
  // sector of the allocation table, and entries have four bytes. Only this one sector is reached,
  // which holds 128 entries, so `sector` must be below 128; the small fixtures stay within that.
  const std::size_t at = 512 + std::size_t{u32_at(file, 0x4C)} * 512 + 4 * sector;
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>((next >> (8 * i)) & 0xff);
  return file;
}

// The compound file with its directory entry named `from` renamed `to` (ASCII names).
std::string renaming(std::string file, const std::string& from, const std::string& to) {
  const auto utf16 = [](const std::string& name) {
    std::string out;
    for (const char c : name) out += std::string{c, '\0'};
    return out + std::string(2, '\0');
  };
  // The search includes the two closing zero bytes, so a longer name that merely begins with
  // `from` is not matched.
  const std::size_t at = file.find(utf16(from));
  EXPECT_NE(at, std::string::npos) << from;
  if (at == std::string::npos) return file;
  const std::string name = utf16(to);
  // The name field has 64 bytes including the closing zeros, so `to` may have at most 31
  // characters. The two bytes after it hold the length with the zeros: "Workbook" gives 8 x 2 + 2
  // = 18.
  file.replace(at, 64, name + std::string(64 - name.size(), '\0'));
  file[at + 64] = static_cast<char>(name.size());
  file[at + 65] = 0;
  return file;
}

TEST(SheetReader, XlsSheetsDeclaringFarMoreCellsThanTheFileAreRefusedBeforeTheyAreSetAside) {
  const English english;
  const std::string klasse = fixture("klasse.xls");
  const std::string two = fixture("zweites_blatt.xls");
  const std::uint32_t directory = u32_at(klasse, 0x30);  // its first sector
  struct Case {
    std::string label;
    std::string file;
    std::size_t sheet;
    std::string error;  // empty: reads the class list
  };
  // Declared cells are added up over all sheets, whichever is read: 2 x 1,100 x 1,000 gives
  // 2,200,000 and is refused, while a single sheet of 1,000,000 passes. The broken directory
  // chains must end in an error, not in endless reading: one sector points at itself, the other at
  // sector 4,000 of a file that has only a handful.
  const std::vector<Case> cases = {
      {"one sheet of 65,536 x 256", declaring(klasse, 0, 65'536, 256), 0,
       "declare 16777216 cells, more than a file of 6144 bytes"},
      {"the second sheet of 65,536 x 256", declaring(two, 1, 65'536, 256), 1, "declare 16777216 cells"},
      {"both sheets of 1,100 x 1,000", declaring(declaring(two, 0, 1'100, 1'000), 1, 1'100, 1'000), 1,
       "declare 2200000 cells"},
      {"a directory chain in a loop", linking(klasse, directory, directory), 0,
       "xls: a chain of the compound file runs in a loop"},
      {"a directory past the end", linking(klasse, directory, 4'000), 0,
       "xls: the compound file names a sector past its end"},
      {"a sparse sheet of 1,000 x 1,000", declaring(klasse, 0, 1'000, 1'000), 0, ""},
      {"the sheet as written", klasse, 0, ""},
      // An embedded object keeps streams of the same names; each is counted, none refuses the file.
      {"a second stream named Workbook", renaming(klasse, "\x05SummaryInformation", "Workbook"), 0, ""},
  };
  for (const auto& c : cases) {
    const zv::testing::PeakGrowth peak(::getpid());
    try {
      const auto range = Workbook::open(c.file).range(c.sheet);
      EXPECT_EQ(c.error, "") << c.label;
      // The sparse sheet declares a million cells but must give the same 4 x 5 list, so the range
      // follows the filled cells and not the declaration.
      EXPECT_EQ(texts(range), class_list) << c.label;
    } catch (const Error& e) {
      EXPECT_NE(c.error, "") << c.label << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.label << ": " << e.what();
    }
    // FreeXL sets aside sixteen bytes per declared cell: 256 MiB for the first case.
    EXPECT_LT(peak.bytes(), std::uint64_t{48} << 20) << c.label;
  }
}

}  // namespace
}  // namespace zv::common::sheet_reader
