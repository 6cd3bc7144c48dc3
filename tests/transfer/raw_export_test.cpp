// The raw-data writers: CSV text field by field, and the workbook as the project's sheet reader,
// headless LibreOffice and openpyxl see it.
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <clocale>
#include <functional>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/csv.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/sheet_reader.hpp"
#include "sheet_fixture.hpp"
#include "support/full_filesystem.hpp"
#include "support/temp_dir.hpp"
#include "transfer/csv_datei.hpp"
#include "transfer/raw_export.hpp"

namespace zv::transfer::raw_export {
namespace {

namespace fs = std::filesystem;
using raw_data::Cell;
using raw_data::RawData;
using raw_data::Table;
using testing::Grid;
using testing::ScratchDir;

// The UTF-8 byte order mark, three bytes long. The CSV expectations put it before the header line,
// and the byte position checked for ill-formed text counts it too.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The cell kind matters as much as the value: F(2.5) takes the decimal sign of the language,
// T("2.5") keeps its point.
Cell T(std::string s) { return Cell::text(std::move(s)); }
Cell I(std::int64_t n) { return Cell::integer(n); }
Cell F(double x) { return Cell::real(x); }

// Counts pieces, not bytes: 32767 times "ä" gives 65534 bytes. The limit tests rely on that
// difference.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Runs f and hands back the AppError it threw. If nothing is thrown, the test is marked as failed
// and an error with an empty message comes back, so the caller's further checks still run.
// Exceptions of other types pass through to gtest.
AppError caught(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    return e;
  }
  ADD_FAILURE() << "no AppError";
  return AppError::invalid("");
}

// The message language is shared state of the process. Setting it to German before and after each
// test lets a test switch to "en" without changing what the next one sees.
class RawExport : public ::testing::Test {
 protected:
  void SetUp() override { common::i18n::set_locale("de"); }
  void TearDown() override { common::i18n::set_locale("de"); }
};

// --- CSV ------------------------------------------------------------------------------------------

TEST_F(RawExport, CsvFieldsOneByOne) {
  struct Case {
    // The label shows up in the failure message; `written` is the exact text expected for the
    // first field, quotes and formula mark included.
    std::string label;
    Cell cell;
    std::string locale;
    std::string written;
  };
  // Two rules meet here. A text that starts like a formula gets a leading apostrophe, unless the
  // whole text is a number: "-3" and "+2,5" stay, "-" and "-x" are marked. Quoting comes after the
  // mark, so "\rx" becomes an apostrophe, the carriage return and x, all inside the quotes. A
  // comma needs no quotes because the separator is the semicolon.
  const std::vector<Case> cases = {
      {"plain text", T("Newton"), "de", "Newton"},
      {"separator quoted", T("a;b"), "de", "\"a;b\""},
      {"line feed quoted", T("eins\nzwei"), "de", "\"eins\nzwei\""},
      {"carriage return quoted and marked", T("\rx"), "de", "\"'\rx\""},
      {"quote doubled", T("sag \"ja\""), "de", "\"sag \"\"ja\"\"\""},
      {"leading blanks bare", T("  eingerückt"), "de", "  eingerückt"},
      {"comma needs no quotes", T("a,b"), "de", "a,b"},
      {"float German", F(2.5), "de", "2,5"},
      {"float English", F(2.5), "en", "2.5"},
      {"float of another English tag", F(2.5), "en-gb", "2.5"},
      {"float French", F(0.25), "fr", "0,25"},
      {"whole float without fraction", F(3.0), "de", "3"},
      {"large float without exponent", F(1e21), "en", "1000000000000000000000"},
      {"small float without exponent", F(1e-7), "en", "0.0000001"},
      {"shortest round trip", F(0.1 + 0.2), "en", "0.30000000000000004"},
      {"negative float", F(-0.5), "de", "-0,5"},
      {"negative integer German", I(-3), "de", "-3"},
      {"negative integer English", I(-3), "en", "-3"},
      {"integer extremes", I(INT64_MIN), "de", "-9223372036854775808"},
      {"text keeps its point", T("2.5"), "de", "2.5"},
      {"formula marked", T("=HYPERLINK(\"http://x\";\"klick\")"), "de",
       "\"'=HYPERLINK(\"\"http://x\"\";\"\"klick\"\")\""},
      {"at sign marked", T("@SUM(A1:A9)"), "de", "'@SUM(A1:A9)"},
      {"plus marked", T("+A1"), "de", "'+A1"},
      {"minus text marked", T("-x"), "de", "'-x"},
      {"tab marked", T("\tx"), "de", "'\tx"},
      {"negative number text stays", T("-3"), "de", "-3"},
      {"signed decimal comma stays", T("+2,5"), "de", "+2,5"},
      {"exponent number stays", T("1e3"), "de", "1e3"},
      {"lone sign marked", T("-"), "de", "'-"},
      {"formula sign inside stays", T("a=b"), "de", "a=b"},
  };
  for (const auto& c : cases) {
    common::i18n::set_locale(c.locale);
    // The second column shows that the field ends where it should: for F(2.5) in German the record
    // must be "2,5;1", with the decimal comma left unquoted.
    const Table table{"Antworten", {"wert", "nr"}, {{c.cell, I(1)}}};
    EXPECT_EQ(table_csv(table), std::string(kBom) + "wert;nr\r\n" + c.written + ";1\r\n") << c.label;
  }
}

TEST_F(RawExport, CsvRecordsAndTheLoneEmptyCell) {
  // A single empty cell would give an empty line, which a reader may skip as no record at all. It
  // is therefore written as a pair of quotes, for an empty cell and an empty text alike.
  const Table one{"Antworten", {"a"}, {{Cell::empty()}, {T("")}, {T("x")}}};
  EXPECT_EQ(table_csv(one), std::string(kBom) + "a\r\n\"\"\r\n\"\"\r\n" + "x\r\n");

  // With two columns the separator already makes the record visible, so two empty cells become a
  // bare ";". The header goes through the same quoting as the rows, as "b;c" shows.
  const Table two{"Antworten", {"a", "b;c"}, {{Cell::empty(), Cell::empty()}, {I(7), F(-1.25)}}};
  EXPECT_EQ(table_csv(two), std::string(kBom) + "a;\"b;c\"\r\n;\r\n7;-1,25\r\n");

  // A table without rows still yields its header line, so the column names survive an empty
  // export.
  const Table none{"Antworten", {"nutzer_id", "nutzer"}, {}};
  EXPECT_EQ(table_csv(none), std::string(kBom) + "nutzer_id;nutzer\r\n");
}

TEST_F(RawExport, CsvOfIllFormedTextIsAnEncodingFailure) {
  // The byte C3 opens a two-byte UTF-8 sequence, but "(" cannot continue one. The reported
  // position counts from zero over the whole output: 3 for the mark, 3 for the header line, 5 for
  // the first row and 1 for "b" make 12.
  const Table table{"Antworten", {"a"}, {{T("gut")}, {T("b\xC3(")}}};
  for (const auto& [lang, prefix] :
       {std::pair{"de", "CSV-Kodierung fehlgeschlagen: "}, {"en", "CSV encoding failed: "}}) {
    common::i18n::set_locale(lang);
    const auto e = caught([&] { (void)table_csv(table); });
    EXPECT_EQ(e.code(), "invalid");
    EXPECT_TRUE(e.message().starts_with(prefix)) << e.message();
    // BOM, "a\r\n", "gut\r\n", "b" come first.
    EXPECT_NE(e.message().find("byte 12"), std::string::npos) << e.message();
  }
}

TEST_F(RawExport, CsvWriterFailureWording) {
  // The wording is chosen when csv_err is called, so the same call gives German here and English
  // after the switch below.
  EXPECT_EQ(csv_err("kaputt").message(), "CSV konnte nicht geschrieben werden: kaputt");
  common::i18n::set_locale("en");
  EXPECT_EQ(csv_err("broken").message(), "Could not write CSV: broken");
  EXPECT_EQ(csv_err("broken").code(), "invalid");
}

TEST_F(RawExport, WorkbookExtension) {
  struct Case {
    std::string path;
    bool xlsx;
  };
  // What counts is the extension of the last path component, in upper or lower case. A name that
  // is nothing but ".xlsx" has no extension, while "..xlsx" has the stem "." and does. A folder
  // called "x.xlsx" does not make the file inside it a workbook.
  for (const auto& c : std::vector<Case>{{"x.xlsx", true},
                                         {"x.XLSX", true},
                                         {"/tmp/a.b/Daten.XlSx", true},
                                         {"..xlsx", true},
                                         {"x.csv", false},
                                         {"x.txt", false},
                                         {"x.xlsm", false},
                                         {"x.xls", false},
                                         {"xlsx", false},
                                         {".xlsx", false},
                                         {"/tmp/.xlsx", false},
                                         {"/tmp/x.xlsx/daten", false},
                                         {"x.xlsx.csv", false},
                                         {"", false}})
    EXPECT_EQ(is_xlsx_path(c.path), c.xlsx) << c.path;
}

// --- workbook -------------------------------------------------------------------------------------

RawData small_data() {
  RawData d;
  // The rows mix cells that are easy to get wrong: a text with separator, quotes and line feed, a
  // text that looks like a number, an integer beyond 32 bits, and both an empty cell and an empty
  // text. None of the texts starts like a formula, because the CSV would mark it and the workbook
  // would not, and the comparison of the two would fail.
  d.antworten = {"Antworten",
                 {"nutzer_id", "nutzer", "session_frage_id", "antwort", "dauer_s", "leer"},
                 {{T("inst"), T("lehrer"), I(11), T("a;b \"c\"\nzwei"), F(12.5), Cell::empty()},
                  {T("inst"), T("lehrer"), I(-3), T("2.5"), F(0.1), T("")},
                  {T("inst"), T("lehrer"), I(9007199254740), T("Ümlaut 😀"), Cell::empty(), T("x")}}};
  d.fragen = {"Fragen", {"nutzer_id", "nutzer", "frage_id", "titel"}, {{T("inst"), T(""), I(1), T("Kraft")}}};
  // Left without rows so that the tests also cover a sheet that consists of its header alone.
  d.sessions = {"Sessions", {"nutzer_id", "nutzer", "session_id", "start_utc"}, {}};
  return d;
}

// Two texts as the same cell: equal, or both numbers of the same value.
bool same_cell(const std::string& a, const std::string& b) {
  if (a == b) return true;
  double x = 0, y = 0;
  const auto rx = std::from_chars(a.data(), a.data() + a.size(), x);
  const auto ry = std::from_chars(b.data(), b.data() + b.size(), y);
  // Both texts must be used up to their last character, so "12.5" equals "12.50" but not "12,5":
  // from_chars stops at the comma in any locale.
  return rx.ec == std::errc() && ry.ec == std::errc() && rx.ptr == a.data() + a.size() &&
         ry.ptr == b.data() + b.size() && x == y;
}

// Reads the CSV writer's own output back as the expected grid. It follows the current language, so
// a test comparing it with LibreOffice's output has to choose a language with a decimal point
// first.
Grid csv_grid(const Table& table) {
  return testing::trimmed(
      common::csv::read_all(common::csv::strip_bom(table_csv(table)), {.delimiter = ';', .skip_empty_lines = false}));
}

// Every sheet as LibreOffice reads it, as CSV with raw numbers ("." in the C locale); one file per sheet.
std::vector<Grid> libreoffice_sheets(const fs::path& xlsx, const fs::path& scratch,
                                     const std::vector<std::string>& names) {
  // A profile inside the scratch folder keeps the user's LibreOffice settings out of the result
  // and the run apart from an instance that may already be open.
  const fs::path profile = scratch / "lo-profile";
  const fs::path out = scratch / "lo-out";
  fs::create_directories(out);
  const std::string command = "HOME=" + testing::quoted(scratch) +
                              " LC_ALL=C.UTF-8 soffice -env:UserInstallation=file://" + profile.string() +
                              " --headless --norestore --convert-to "
                              "'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1' "
                              "--outdir " +
                              testing::quoted(out) + " " + testing::quoted(xlsx) + " >/dev/null 2>&1";
  // EXPECT instead of ASSERT, since gtest's fatal checks need a function returning void. After a
  // failed conversion the loop below still runs and reports which files are missing.
  EXPECT_EQ(testing::run(command), 0) << command;
  std::vector<Grid> sheets;
  for (const auto& name : names) {
    // LibreOffice appends the sheet name to the workbook's stem, so the sheet "Fragen" of raw.xlsx
    // lands in raw-Fragen.csv.
    const fs::path csv = out / (xlsx.stem().string() + "-" + name + ".csv");
    EXPECT_TRUE(fs::exists(csv)) << csv;
    // A missing file adds an empty grid, which keeps the result aligned with `names`: the caller
    // can index it, and the size comparison then fails for that sheet.
    sheets.push_back(
        fs::exists(csv) ? testing::trimmed(common::csv::read_all(testing::file_bytes(csv), {.skip_empty_lines = false}))
                        : Grid{});
  }
  return sheets;
}

// The shell's own lookup: `command -v` exits with 0 when soffice is on the path, without starting
// it.
bool have_libreoffice() { return testing::run("command -v soffice >/dev/null 2>&1") == 0; }

void expect_same_grid(const Grid& seen, const Grid& expected, const std::string& sheet) {
  // The size checks protect the indexing below. A fatal failure leaves this helper but not the
  // calling test, so the remaining sheets are still compared.
  ASSERT_EQ(seen.size(), expected.size()) << sheet;
  for (std::size_t r = 0; r < seen.size(); ++r) {
    ASSERT_EQ(seen[r].size(), expected[r].size()) << sheet << " row " << r;
    for (std::size_t c = 0; c < seen[r].size(); ++c)
      EXPECT_TRUE(same_cell(seen[r][c], expected[r][c]))
          << sheet << " row " << r << " col " << c << ": " << seen[r][c].substr(0, 80) << " vs "
          << expected[r][c].substr(0, 80);
  }
}

TEST_F(RawExport, WorkbookReadsBackInLibreOfficeAsTheCsv) {
  if (!have_libreoffice()) GTEST_SKIP() << "soffice (LibreOffice) is not installed; scripts/bootstrap installs it";
  // The expected grid comes from the CSV writer, while LibreOffice writes its numbers with a
  // point. In German the expected text for 12.5 would be "12,5", which does not compare equal as a
  // number.
  common::i18n::set_locale("en");
  ScratchDir dir;
  const RawData data = small_data();
  write_xlsx(data, (dir.path / "raw.xlsx").string());
  const auto sheets = libreoffice_sheets(dir.path / "raw.xlsx", dir.path, {"Antworten", "Fragen", "Sessions"});
  ASSERT_EQ(sheets.size(), 3u);
  expect_same_grid(sheets[0], csv_grid(data.antworten), "Antworten");
  expect_same_grid(sheets[1], csv_grid(data.fragen), "Fragen");
  expect_same_grid(sheets[2], csv_grid(data.sessions), "Sessions");
}

TEST_F(RawExport, HugeTextsControlCharactersAndEmojiOpenInLibreOffice) {
  if (!have_libreoffice()) GTEST_SKIP() << "soffice (LibreOffice) is not installed; scripts/bootstrap installs it";
  common::i18n::set_locale("en");
  ScratchDir dir;
  // Eight characters times 131072 are 1048576, far above the 32767 a cell may hold.
  const std::string megabyte = repeat("Antwort ", 131072);
  RawData data;
  data.antworten = {
      "Antworten",
      {"antwort", "skizze_svg", "nr"},
      {{T(megabyte), T(repeat("<svg/>", 6000)), I(1)}, {T("steuer\x01zeichen _x0041_"), T("😀🎉 ok"), I(2)}}};
  data.fragen = {"Fragen", {"frage_id"}, {}};
  data.sessions = {"Sessions", {"session_id"}, {}};
  write_xlsx(data, (dir.path / "huge.xlsx").string());
  const auto sheets = libreoffice_sheets(dir.path / "huge.xlsx", dir.path, {"Antworten", "Fragen", "Sessions"});
  // The CSV has no length limit and carries the texts in full. It serves as the expectation for
  // the remaining cells, among them the control character and the literal "_x0041_", which has the
  // form of an escape in the workbook format and must not come back as "A".
  Grid expected = csv_grid(data.antworten);
  ASSERT_EQ(expected.size(), 3u);
  // Row 0 is the header, so this is the first data row. The text is ASCII, so cutting by bytes
  // equals cutting by characters.
  expected[1][0] = megabyte.substr(0, kMaxCellChars);
  // The drawing has 6 times 6000, or 36000, characters. Half a drawing would be useless, so a
  // drawing over the limit is replaced by a note instead of being cut.
  expected[1][1] = std::string(kSketchTooLong);
  expect_same_grid(sheets[0], expected, "Antworten");
  expect_same_grid(sheets[1], Grid{{"frage_id"}}, "Fragen");
}

TEST_F(RawExport, WorkbookLayoutInOpenpyxl) {
  ScratchDir dir;
  RawData data = small_data();
  // Five characters times 40 give 200, which forces the width of column D to its upper bound of
  // 80.
  data.antworten.rows[0][3] = T(repeat("lang ", 40));
  // Six characters in twelve bytes, then a text of more bytes than that width but fewer characters.
  data.antworten.rows[0][5] = T("äöüäöü");
  data.antworten.rows[2][5] = T("ÄÖÜÄ");
  write_xlsx(data, (dir.path / "raw.xlsx").string());
  const auto layout = testing::openpyxl_layout(dir.path / "raw.xlsx", dir.path);
  EXPECT_EQ(layout["sheets"], nlohmann::json({"Antworten", "Fragen", "Sessions"}));
  for (const std::string sheet : {"Antworten", "Fragen", "Sessions"}) {
    const auto& l = layout["layout"][sheet];
    EXPECT_EQ(l["freeze"], "A2") << sheet;
    // Without this check an empty header would pass, as the loop over its cells would have nothing
    // to test.
    ASSERT_FALSE(l["header"].empty()) << sheet;
    for (const auto& cell : l["header"]) EXPECT_TRUE(cell["bold"].get<bool>()) << sheet << " " << cell["value"];
    for (const auto& cell : l["second"]) EXPECT_FALSE(cell["bold"].get<bool>()) << sheet;
  }
  // Widths follow the longest text of header and rows, in characters, at most 80.
  const auto& widths = layout["layout"]["Antworten"]["widths"];
  // Allows a stored width up to one character above the text, so 16 accepts 16 up to but not
  // including 17. A width counted in bytes would fall outside: "äöüäöü" has 6 characters but 12
  // bytes.
  const auto near = [&](const char* col, double chars) {
    ASSERT_TRUE(widths.contains(col)) << col;
    const double w = widths[col].get<double>();
    EXPECT_GE(w, chars) << col;
    EXPECT_LT(w, chars + 1) << col;
  };
  near("A", 9);   // "nutzer_id"
  near("C", 16);  // "session_frage_id" over 9007199254740
  near("D", 80);  // 200 characters
  near("E", 7);   // "dauer_s" over "12.5"
  near("F", 6);   // "äöüäöü" over "leer" and "ÄÖÜÄ": characters, not bytes
  near("B", 6);   // "lehrer", "nutzer"
}

TEST_F(RawExport, WorkbookCellsInTheSheetReader) {
  ScratchDir dir;
  RawData data = small_data();
  const std::string wide = repeat("ä", kMaxCellChars);  // 65534 bytes, within the limit
  // One character over the limit. After the cut exactly `wide` must be left, which also shows that
  // no character is split in the middle of its bytes.
  const std::string wider = repeat("ä", kMaxCellChars) + "ö";
  // Seven characters times 5000 are 35000, too long for a cell. The full text goes into the
  // drawing column, and a piece of exactly 32767 characters into the text column.
  const std::string drawing = repeat("<path/>", 5000);
  // The column name decides how an overlong text is treated: under "skizze_svg" it gives way to
  // the note, under "text" it is cut.
  data.antworten.header = {"nutzer_id", "skizze_svg", "text", "formel"};
  data.antworten.rows = {{T("inst"), T(drawing), T(wider), T("=HYPERLINK(\"http://x\")")},
                         {T("inst"), T("<svg/>"), T(wide), T("@SUM(A1)")},
                         {T("inst"), T(wide), T(drawing.substr(0, 32767)), I(-3)}};
  write_xlsx(data, (dir.path / "raw.xlsx").string());
  const auto book = common::sheet_reader::Workbook::open(testing::file_bytes(dir.path / "raw.xlsx"));
  EXPECT_EQ(book.sheet_names(), (std::vector<std::string>{"Antworten", "Fragen", "Sessions"}));
  // Positions count from zero and include the header, so at(1, 2) is the third column of the first
  // data row. Three rows plus the header make 4.
  const auto r = book.range(0);
  ASSERT_EQ(r.rows(), 4u);
  EXPECT_EQ(r.at(1, 1).text, kSketchTooLong);
  EXPECT_EQ(r.at(1, 2).text, wide);  // the note only in the drawing column; elsewhere a cut after 32767 characters
  EXPECT_EQ(r.at(1, 3).kind, common::sheet_reader::Cell::Kind::Text);
  EXPECT_EQ(r.at(1, 3).text, "=HYPERLINK(\"http://x\")");  // a string, never a formula
  EXPECT_EQ(r.at(2, 2).text, wide);                        // 32767 characters in more than 32767 bytes stay whole
  EXPECT_EQ(r.at(2, 3).text, "@SUM(A1)");
  EXPECT_EQ(r.at(3, 1).text, wide);  // at the limit a drawing stays whole
  EXPECT_EQ(r.at(3, 2).text, drawing.substr(0, 32767));
  EXPECT_EQ(r.at(3, 3).kind, common::sheet_reader::Cell::Kind::Number);
  EXPECT_EQ(r.at(3, 3).number, -3);
  const auto fragen = book.range(1);
  ASSERT_EQ(fragen.rows(), 2u);
  EXPECT_EQ(fragen.at(1, 2).number, 1);
  EXPECT_TRUE(fragen.at(1, 1).empty());  // an empty text leaves the cell blank
  // A table without rows leaves one row in its sheet, the header.
  EXPECT_EQ(book.range(2).rows(), 1u);
}

// A German process locale, as GTK's start leaves it, must not reach the numbers of the workbook:
// a cell "9,81" reads as 9 in LibreOffice and as no number at all in a strict reader.
class RawExportUnderGermanLocale : public RawExport {
 protected:
  void SetUp() override {
    RawExport::SetUp();
    // A fatal failure in SetUp keeps gtest from running the test body, so a machine without this
    // locale reports the missing locale and not misleading number errors.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "de_DE.UTF-8 is not installed; scripts/bootstrap generates it";
  }
  void TearDown() override {
    // setlocale acts on the whole process. Going back to "C", the locale a C program starts with,
    // keeps the comma away from the tests that follow.
    std::setlocale(LC_ALL, "C");
    RawExport::TearDown();
  }
};

TEST_F(RawExportUnderGermanLocale, EveryNumberReadsBackAsWritten) {
  ScratchDir dir;
  RawData data;
  const std::vector<double> reals{9.81, 350.5, 0.5, -0.25, 1234567.125, 0.001, 12.0};
  data.antworten.name = "Antworten";
  data.antworten.header = {"antwort_zahl", "dauer_s", "punkte"};
  // The halves add more fractions, such as 175.25 from 350.5. The third column holds integers,
  // with the fraction cut off: 9.81 times 8 is 78.48 and becomes 78.
  for (const double x : reals) data.antworten.rows.push_back({F(x), F(x / 2), I(static_cast<std::int64_t>(x * 8))});
  data.fragen = {"Fragen", {"frage_id", "toleranz"}, {{I(1), F(0.05)}}};
  data.sessions = {"Sessions", {"session_id"}, {{I(-7)}}};
  const fs::path path = dir.path / "de.xlsx";
  write_xlsx(data, path.string());

  // Each numeric cell as a number of the same value, in the project's strict reader ...
  const auto book = common::sheet_reader::Workbook::open(testing::file_bytes(path));
  // The order must be that of the sheets in the workbook, because one index selects both the sheet
  // and the table it is compared with.
  const std::array<const Table*, 3> tables{&data.antworten, &data.fragen, &data.sessions};
  for (std::size_t s = 0; s < tables.size(); ++s) {
    const auto range = book.range(s);
    const Table& table = *tables[s];
    ASSERT_EQ(range.rows(), table.rows.size() + 1) << table.name;
    for (std::size_t r = 0; r < table.rows.size(); ++r)
      for (std::size_t c = 0; c < table.rows[r].size(); ++c) {
        const Cell& cell = table.rows[r][c];
        // Dereferencing the integer is allowed because this data has nothing but real and integer
        // cells. An empty or text cell added above would break that precondition.
        const double expected = cell.as_real() ? *cell.as_real() : static_cast<double>(*cell.as_integer());
        const auto& seen = range.at(static_cast<std::uint32_t>(r + 1), static_cast<std::uint32_t>(c));
        EXPECT_EQ(seen.kind, common::sheet_reader::Cell::Kind::Number)
            << table.name << " row " << r + 1 << " col " << c << ": " << seen.text;
        // Exact equality is intended: the written digits have to give back the same double, not
        // just a close one.
        EXPECT_EQ(seen.number, expected) << table.name << " row " << r + 1 << " col " << c;
      }
  }
  // ... the column widths as openpyxl reads them ...
  const auto layout = testing::openpyxl_layout(path, dir.path);
  // Widths are numbers in the workbook's XML too. With a decimal comma in them openpyxl could not
  // read the file, and the layout would be missing here.
  ASSERT_TRUE(layout.contains("layout")) << "openpyxl could not read the workbook";
  EXPECT_GE(layout["layout"]["Antworten"]["widths"]["C"].get<double>(), 6);
  // ... and in LibreOffice.
  if (!have_libreoffice()) GTEST_SKIP() << "soffice (LibreOffice) is not installed; scripts/bootstrap installs it";
  const auto sheets = libreoffice_sheets(path, dir.path, {"Antworten", "Fragen", "Sessions"});
  ASSERT_EQ(sheets.size(), 3u);
  for (std::size_t s = 0; s < tables.size(); ++s) {
    ASSERT_EQ(sheets[s].size(), tables[s]->rows.size() + 1) << tables[s]->name;
    for (std::size_t r = 0; r < tables[s]->rows.size(); ++r)
      for (std::size_t c = 0; c < tables[s]->rows[r].size(); ++c) {
        const Cell& cell = tables[s]->rows[r][c];
        const double expected = cell.as_real() ? *cell.as_real() : static_cast<double>(*cell.as_integer());
        // at() throws if LibreOffice returned a shorter row, instead of reading past its end.
        const std::string& seen = sheets[s][r + 1].at(c);
        double read = 0;
        // from_chars ignores the process locale. A reader such as strtod would accept "9,81" under
        // the German locale set here and hide the very error this test looks for.
        const auto [end, ec] = std::from_chars(seen.data(), seen.data() + seen.size(), read);
        EXPECT_TRUE(ec == std::errc() && end == seen.data() + seen.size() && read == expected)
            << tables[s]->name << " row " << r + 1 << " col " << c << ": " << seen << " for " << expected;
      }
  }
}

TEST_F(RawExport, TooManyRowsAreRefusedBeforeTheFileExists) {
  ScratchDir dir;
  const fs::path path = dir.path / "gross.xlsx";
  RawData data = small_data();
  data.fragen.header.clear();
  // One row more than allowed, 1048576 in all, not counting the header. The rows hold no cells, so
  // the large table costs little memory and nothing but its row count can cause the refusal.
  data.fragen.rows.assign(kMaxSheetRows + 1, {});
  for (const auto& [lang, text] :
       {std::pair{"de", "XLSX konnte nicht geschrieben werden: die Tabelle „Fragen“ hat 1048576 Zeilen"},
        {"en", "Could not write XLSX: the table \"Fragen\" has 1048576 rows"}}) {
    common::i18n::set_locale(lang);
    const auto e = caught([&] { write_xlsx(data, path.string()); });
    EXPECT_EQ(e.code(), "invalid");
    EXPECT_TRUE(e.message().starts_with(text)) << e.message();
    // The message has to mention CSV, the format to which this row limit does not apply.
    EXPECT_NE(e.message().find("CSV"), std::string::npos) << e.message();
    EXPECT_FALSE(fs::exists(path));
  }
  // An existing file is not touched either.
  testing::put_file(path, "alt");
  (void)caught([&] { write_xlsx(data, path.string()); });
  // The old content is still there, so the size check comes before the target is opened for
  // writing.
  EXPECT_EQ(testing::file_bytes(path), "alt");

  // Exactly the limit fits.
  data.fragen.rows.pop_back();
  // 1048575 rows and the header line fill a sheet's 1048576 rows exactly. This write also replaces
  // the earlier file at the same path.
  write_xlsx(data, path.string());
  EXPECT_EQ(testing::read_sheet_names(path).size(), 3u);
}

TEST_F(RawExport, TooManyColumnsAreRefusedToo) {
  ScratchDir dir;
  RawData data = small_data();
  // The table has no rows, so the header alone must be enough to trigger the limit: 16384 columns
  // and one more.
  data.sessions.header.assign(kMaxSheetColumns + 1, "x");
  common::i18n::set_locale("en");
  const auto e = caught([&] { write_xlsx(data, (dir.path / "breit.xlsx").string()); });
  EXPECT_TRUE(e.message().starts_with("Could not write XLSX: the table \"Sessions\" has 16385 columns")) << e.message();
  EXPECT_FALSE(fs::exists(dir.path / "breit.xlsx"));
}

TEST_F(RawExport, WorkbookInAMissingFolderFails) {
  ScratchDir dir;
  common::i18n::set_locale("en");
  const auto e = caught([&] { write_xlsx(small_data(), (dir.path / "fehlt" / "raw.xlsx").string()); });
  EXPECT_EQ(e.code(), "invalid");
  EXPECT_TRUE(e.message().starts_with("Could not write XLSX: ")) << e.message();
  // Something must follow the prefix, so that the user learns a cause and not just that it failed.
  EXPECT_GT(e.message().size(), std::string("Could not write XLSX: ").size());
  // The zero byte is added as a one-character string because the literal "\0" would append
  // nothing. Passed on as a C string, the path would end at "a" and a file of the wrong name would
  // be written.
  const auto nul = caught([&] { write_xlsx(small_data(), (dir.path / "a").string() + std::string(1, '\0') + "b"); });
  EXPECT_TRUE(nul.message().starts_with("Could not write XLSX: ")) << nul.message();
}

// On a full file system an export fails, leaves the earlier file as it was and no part of the new
// one beside it; once there is space again it is written.
TEST(RawExportOnAFullFilesystem, FailsAndKeepsTheEarlierFile) {
  ZV_NEEDS_FULL_FILESYSTEM(folder);
  // This test does not use the fixture, so it has to set the language itself.
  common::i18n::set_locale("de");
  struct Writer {
    const char* name;
    std::function<void(const fs::path&, const RawData&)> write;
  };
  // The order counts: both writers share one folder, and the file count further down is derived
  // from the position in this array.
  const Writer writers[] = {
      {"raw.xlsx", [](const fs::path& p, const RawData& d) { write_xlsx(d, p.string()); }},
      {"raw.csv", [](const fs::path& p, const RawData& d) { csv_datei::schreibe_csv(p, table_csv(d.antworten)); }},
  };
  RawData more = small_data();
  // Appending the vector's own first element is allowed even when the vector has to grow. The 2000
  // copies make the second export clearly larger than the first.
  for (int i = 0; i < 2000; ++i) more.antworten.rows.push_back(more.antworten.rows.front());
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    const fs::path target = folder / w.name;
    // The earlier file is written while there is still space; its bytes are the reference for the
    // comparison after the failure.
    w.write(target, small_data());
    const std::string before = zv::testing::read_file(target);
    ASSERT_FALSE(before.empty());
    {
      // Takes up the free space until the end of this block. The last write has to stay outside
      // the block, where it finds room again.
      zv::testing::Filler full(folder);
      try {
        w.write(target, more);
        FAIL() << "written on a full disk";
      } catch (const AppError& e) {
        EXPECT_EQ(e.code(), "invalid");
        // The cause in the program's own German, not the libraries' English ("Zip generic error").
        const std::string m = e.message();
        // The workbook may fail at different points, so two endings are accepted: the precise
        // cause and a general hint about space and target folder. The CSV text is compared as a
        // whole.
        if (std::string_view(w.name).ends_with(".xlsx"))
          EXPECT_TRUE(m.ends_with("Auf dem Ziel ist kein Platz mehr frei") ||
                      m.ends_with("Die Datei ließ sich nicht schreiben (Speicherplatz und Zielordner prüfen)"))
              << m;
        else
          EXPECT_EQ(m, "CSV nicht schreibbar: Auf dem Ziel ist kein Platz mehr frei");
      }
      if (std::string_view(w.name).ends_with(".csv")) {
        common::i18n::set_locale("en");
        try {
          w.write(target, more);
          // ADD_FAILURE carries on where FAIL would leave the test, so the language is set back to
          // German below even if the write succeeds.
          ADD_FAILURE() << "written on a full disk";
        } catch (const AppError& e) {
          EXPECT_EQ(e.message(), "Cannot write CSV: The target has no space left");
        }
        common::i18n::set_locale("de");
      }
      EXPECT_EQ(zv::testing::read_file(target), before);
      std::size_t files = 0;
      for (const auto& entry : fs::directory_iterator(folder)) files += entry.path().filename() != "filler";
      // The first writer must leave one file and the second two, since raw.xlsx is still there.
      // The filler itself is not counted.
      EXPECT_EQ(files, static_cast<std::size_t>(&w - writers) + 1) << "a part of the new file was left";
    }
    w.write(target, more);
    EXPECT_GT(zv::testing::read_file(target).size(), before.size());
  }
}

}  // namespace
}  // namespace zv::transfer::raw_export
