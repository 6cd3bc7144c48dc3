/*
 * Follows a participant list from a file on disk to rows in the database. read_table_file turns a
 * workbook, a spreadsheet or a text file into delimited text with warnings, csv_preview and
 * csv_extract take that text apart, and participants_import_list stores the entries and reports
 * the skipped ones. TableFiles writes its inputs to a scratch folder, the TableText tests work on
 * strings alone, and Import runs against the in-memory store. The last test sends one fixture
 * through the whole chain.
 */
#include <unistd.h>
#include <zip.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "commands/courses.hpp"
#include "transfer/import_record.hpp"
#include "transfer/tabelle_vorlage.hpp"
#include "common/csv.hpp"
#include "helpers.hpp"
#include "courses/courses.hpp"
#include "support/peak_memory.hpp"

namespace zv::courses {
namespace {

using testing::expect_app_error;
namespace fs = std::filesystem;
using Records = std::vector<std::vector<std::string>>;

// ZV_TEST_FIXTURES is a macro the build has to define as a string, the folder that holds courses/.
std::string fixture(const std::string& name) { return std::string(ZV_TEST_FIXTURES) + "/courses/" + name; }

// A scratch folder for files the test writes; removed afterwards.
class TableFiles : public testing::CourseTest {
 protected:
  void SetUp() override {
    CourseTest::SetUp();
    // The process id and the test name together keep test processes that run at the same time out
    // of each other's folders.
    dir_ = fs::temp_directory_path() / ("zv-import-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    CourseTest::TearDown();
  }
  fs::path write(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    // Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
    // statement, so the content is on disk before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path copy_fixture(const std::string& from, const std::string& to) {
    const auto path = dir_ / to;
    // copy_file throws if the target exists, so a test can use each target name only once.
    fs::copy_file(fixture(from), path);
    return path;
  }
  // Keeps the text and drops the warnings; tests about warnings call read_table_file themselves.
  static std::string read(const fs::path& path) { return commands::courses::read_table_file(path).text; }
  // A workbook of sheets written as XML, each a name and its rows of inline text cells.
  // A text cell; "=A1*2|4" a formula with its result, "=A1*2" one written without it.
  static std::string cell(const std::string& open, const std::string& text) {
    // open is a start tag still lacking its closing bracket, so each branch can add its own
    // attributes. The text goes in unescaped and must not hold XML special characters.
    if (!text.starts_with("=")) return open + " t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
    const auto bar = text.find('|');
    // For "=B3*2|8" the bar is at index 5, so the formula is the four characters "B3*2" and the
    // value is "8". Without a bar the rest of the text is the formula and no value element is
    // written.
    return open + "><f>" + text.substr(1, bar == std::string::npos ? std::string::npos : bar - 1) + "</f>" +
           (bar == std::string::npos ? "" : "<v>" + text.substr(bar + 1) + "</v>") + "</c>";
  }

  fs::path workbook(const std::string& name, const std::vector<std::pair<std::string, Records>>& sheets) {
    std::vector<std::pair<std::string, std::string>> members;
    std::string listed, rels;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      // The number ties three places together: the second sheet is listed with r:id rId2, its
      // relationship rId2 targets sheet2.xml, and its rows go into xl/sheet2.xml.
      const std::string id = std::to_string(i + 1);
      listed += "<sheet name=\"" + sheets[i].first + "\" r:id=\"rId" + id + "\"/>";
      rels += "<Relationship Id=\"rId" + id + "\" Type=\"x/worksheet\" Target=\"sheet" + id + ".xml\"/>";
      std::string data;
      for (std::size_t r = 0; r < sheets[i].second.size(); ++r) {
        data += "<row r=\"" + std::to_string(r + 1) + "\">";
        // Rows count from 1 and columns from A, so r = 2 and c = 1 give B3. A single letter is
        // enough up to column Z, which limits a row to 26 cells.
        for (std::size_t c = 0; c < sheets[i].second[r].size(); ++c)
          data += cell("<c r=\"" + std::string(1, static_cast<char>('A' + c)) + std::to_string(r + 1) + "\"",
                       sheets[i].second[r][c]);
        data += "</row>";
      }
      members.emplace_back("xl/sheet" + id + ".xml", "<worksheet><sheetData>" + data + "</sheetData></worksheet>");
    }
    members.emplace_back("xl/workbook.xml", "<workbook xmlns:r=\"r\"><sheets>" + listed + "</sheets></workbook>");
    members.emplace_back("xl/_rels/workbook.xml.rels", "<Relationships>" + rels + "</Relationships>");
    return archive(name, members);
  }
  // A spreadsheet whose sheets hold the rows written as XML.
  fs::path ods(const std::string& name, const std::vector<std::string>& sheets_rows_xml) {
    // Sheets are named by position, S1, S2 and so on; the warning for a sheet that was not read is
    // later checked against such a name.
    std::string tables;
    for (std::size_t i = 0; i < sheets_rows_xml.size(); ++i)
      tables += "<table:table table:name=\"S" + std::to_string(i + 1) + "\">" + sheets_rows_xml[i] + "</table:table>";
    return archive(name,
                   {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                    {"content.xml",
                     "<office:document-content xmlns:office=\"o\" xmlns:table=\"t\" xmlns:text=\"x\"><office:body>"
                     "<office:spreadsheet>" +
                         tables + "</office:spreadsheet></office:body></office:document-content>"}});
  }
  fs::path archive(const std::string& name, const std::vector<std::pair<std::string, std::string>>& members) {
    const auto path = dir_ / name;
    int err = 0;
    // Truncating lets a test write the same name again, as the loop over sheet name pairs does
    // with zwei.xlsx.
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    // ASSERT_NE needs a function that returns void, so a helper that returns a path has to use the
    // non-fatal form.
    EXPECT_NE(za, nullptr);
    // The buffers must live until the archive is closed.
    for (const auto& [member, content] : members)
      zip_file_add(za, member.c_str(), zip_source_buffer(za, content.data(), content.size(), 0), ZIP_FL_OVERWRITE);
    // libzip writes the archive only when it is closed, so the path is not ready for reading
    // before this call.
    EXPECT_EQ(zip_close(za), 0);
    return path;
  }

  fs::path dir_;
};

// The text expected from every klasse and zweites_blatt spreadsheet read as such. Only the field
// that contains the delimiter is quoted, and an empty cell still keeps its place between
// semicolons, as the missing mail address of the last row does.
const std::string class_list_csv =
    "Nachname;Vorname;Matrikel;E-Mail;Bemerkung\n"
    "Müller;Jürgen;123456;juergen.mueller@example.org;\"Gruppe A; Tutorium\"\n"
    "Öztürk;Ayşe;234567;ayse@example.org;\n"
    "Weiß;Zoë;345678;;Nachschreiber\n";

TEST_F(TableFiles, SpreadsheetsBecomeTheCsvTextOfTheirFirstFilledSheet) {
  for (const char* file :
       {"klasse.xlsx", "klasse.ods", "klasse.xls", "zweites_blatt.xlsx", "zweites_blatt.ods", "zweites_blatt.xls"}) {
    // All six files must give the same text, whatever their format and whichever sheet holds the
    // rows.
    const auto text = read(fixture(file));
    EXPECT_EQ(text, class_list_csv) << file;
    // The quoted cell reads back unchanged.
    EXPECT_EQ(common::csv::read_all(text, {.delimiter = ';'}).at(1).at(4), "Gruppe A; Tutorium");
  }
}

TEST_F(TableFiles, TheFormatComesFromTheContentAndTheExtensionOnlyPicksTheReader) {
  // An upper-case extension is recognised too, and in the next two lines the content wins over a
  // spreadsheet extension of another format.
  EXPECT_EQ(read(copy_fixture("klasse.xlsx", "LISTE.XLSX")), class_list_csv);
  EXPECT_EQ(read(copy_fixture("klasse.xlsx", "liste.xls")), class_list_csv);
  EXPECT_EQ(read(copy_fixture("klasse.ods", "liste.xlsx")), class_list_csv);
  // Text passes through with its own delimiter, and a name without an extension is read as text as
  // well.
  EXPECT_EQ(read(write("LISTE.CSV", "a;b\n")), "a;b\n");
  EXPECT_EQ(read(write("liste", "a,b\n")), "a,b\n");
  // A spreadsheet named as text is read as text: its bytes, not its cells.
  EXPECT_NE(read(copy_fixture("klasse.xlsx", "liste.csv")).find("PK"), std::string::npos);
}

TEST_F(TableFiles, TextFilesLoseByteOrderMarksAndMayBeLatin1) {
  // Two marks in a row are both removed, while the CRLF line ends stay as they were.
  EXPECT_EQ(read(write("bom.csv", "\xEF\xBB\xBF\xEF\xBB\xBFName;Vorname\r\nMüller;Jürgen\r\n")),
            "Name;Vorname\r\nMüller;Jürgen\r\n");
  // The byte 0x80 is the euro sign in Windows-1252 but a control character in Latin-1, so it shows
  // which of the two tables is used.
  EXPECT_EQ(read(write("cp1252.csv", "Name\nM\xFCller\nWei\xDF \x80\n")), "Name\nMüller\nWeiß €\n");
  // UTF-16 with its byte-order mark, in either order, as a GIFT or list file a Windows editor wrote;
  // control characters never reach a title.
  const std::string gift = "// Q\n::Titel::Frage {}\n";
  std::string le = "\xFF\xFE", be = "\xFE\xFF";
  // Widening a character with a zero byte gives valid UTF-16 only for ASCII, so this text must not
  // contain umlauts.
  for (const char c : gift) {
    le += std::string{c, '\0'};
    be += std::string{'\0', c};
  }
  EXPECT_EQ(read(write("le.gift", le)), gift);
  EXPECT_EQ(read(write("be.txt", be)), gift);
  // An odd byte left at the end cannot form a UTF-16 unit and becomes one replacement character,
  // written here as its UTF-8 bytes.
  EXPECT_EQ(read(write("odd.csv", le + "x")), gift + "\xEF\xBF\xBD");
  // After the mark, D83D DE00 is a complete surrogate pair for the emoji, and D800 has no partner
  // and becomes a replacement character without swallowing the letter after it. The length 10 is
  // needed because the literal contains zero bytes, and the literal is split so that the letter a
  // is not read as part of the hex escape.
  EXPECT_EQ(read(write("surrogates.csv", std::string("\xFF\xFE\x3D\xD8\x00\xDE\x00\xD8"
                                                     "a\x00",
                                                     10))),
            "😀\xEF\xBF\xBD"
            "a");
  // Of the twelve bytes, the zero byte, 0x01 and 0x7F are dropped; tab, carriage return and line
  // feed are control characters too but stay.
  EXPECT_EQ(read(write("nul.csv", std::string("Na\0me\x01;\tV\x7F\r\n", 12))), "Name;\tV\r\n");
}

// The program's own template, read back as the teacher downloaded it: its notes sheet is not the
// teacher's and goes unmentioned, while a notes sheet beside another sheet, or of the other
// language, is still named.
TEST_F(TableFiles, TheTemplatesOwnNotesSheetIsNotNamedAsNotRead) {
  using transfer::import_record::ImportWarning;
  for (const char* lang : {"de", "en"}) {
    const auto path = dir_ / (std::string("vorlage-") + lang + ".xlsx");
    transfer::tabelle_vorlage::vorlage(path.string(), lang);
    const auto file = commands::courses::read_table_file(path);
    EXPECT_TRUE(file.warnings.empty()) << lang;
    EXPECT_TRUE(file.text.starts_with(std::string(lang) == "en" ? "Type;Title;Question" : "Typ;Titel;Frage"))
        << file.text.substr(0, 80);
  }
  // Both sheets hold the same rows, so only the names can decide. Two of the pairs cross the
  // languages and the third has a first sheet called Liste, so each must produce the warning.
  const Records rows = {{"Frage"}, {"Eins?"}};
  for (const auto& [erstes, zweites] :
       {std::pair{"Fragen", "Notes"}, std::pair{"Liste", "Hinweise"}, std::pair{"Questions", "Hinweise"}})
    EXPECT_EQ(commands::courses::read_table_file(workbook("zwei.xlsx", {{erstes, rows}, {zweites, rows}})).warnings,
              (std::vector<ImportWarning>{{"sheets_not_read", {{"sheets", zweites}}}}))
        << erstes;
}

TEST_F(TableFiles, WhatTheTextDoesNotHoldIsNamed) {
  using transfer::import_record::ImportWarning;
  // A workbook's other filled sheets are not read, and said so; an empty one loses nothing.
  const auto book =
      commands::courses::read_table_file(workbook("quiz.xlsx", {{"Teil 1", {{"Frage", "Antwort 1"}, {"Eins?", "a"}}},
                                                                {"Leer", {}},
                                                                {"Teil 2", {{"Frage"}, {"Zwei?"}}},
                                                                {"Teil 3", {{"Drei?"}}}}));
  EXPECT_EQ(book.text, "Frage;Antwort 1\nEins?;a\n");
  // The empty sheet Leer is missing from the list, and the remaining names are joined in workbook
  // order.
  EXPECT_EQ(book.warnings, (std::vector<ImportWarning>{{"sheets_not_read", {{"sheets", "Teil 2, Teil 3"}}}}));
  EXPECT_TRUE(commands::courses::read_table_file(fixture("zweites_blatt.xlsx")).warnings.empty());
  // A formula written without its result (by a program that computes none) reads as empty, and the
  // cells are named, the first ten of them; one with its result reads as the result.
  const auto formulas = commands::courses::read_table_file(
      workbook("formeln.xlsx", {{"Liste", {{"Name", "Punkte"}, {"Berg", "=B3*2|8"}, {"Kahn", "=SUMME(C1:C9)"}}}}));
  EXPECT_EQ(formulas.text, "Name;Punkte\nBerg;8\nKahn;\n");
  // Cell addresses are those of the sheet, with the header as row 1, so the formula for Kahn is
  // B3.
  EXPECT_EQ(formulas.warnings,
            (std::vector<ImportWarning>{{"formulas_without_value", {{"cells", "B3"}, {"count", "1"}}}}));
  Records twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back({"Frage", "=1+1"});
  const auto many =
      commands::courses::read_table_file(workbook("zwoelf.xlsx", {{"Fragen", twelve}, {"Rest", {{"x"}}}}));
  // The count gives all twelve cells although only ten are listed before the ellipsis. The
  // comparison covers order as well: formula warnings come before the one about sheets.
  EXPECT_EQ(many.warnings,
            (std::vector<ImportWarning>{
                {"formulas_without_value", {{"cells", "B1, B2, B3, B4, B5, B6, B7, B8, B9, B10, …"}, {"count", "12"}}},
                {"sheets_not_read", {{"sheets", "Rest"}}}}));
  // So in a spreadsheet's own format: a formula with a value type is its value, and an empty
  // result is no missing one; a formula without is named, repeated rows and columns each.
  const auto ods_formulas = commands::courses::read_table_file(ods(
      "formeln.ods",
      {"<table:table-row><table:table-cell office:value-type=\"string\"><text:p>Name</text:p></table:table-cell>"
       "<table:table-cell office:value-type=\"float\" office:value=\"8\" table:formula=\"of:=2*4\"/>"
       "<table:table-cell office:value-type=\"string\" office:string-value=\"\" table:formula=\"of:=&quot;&quot;\"/>"
       "</table:table-row>"
       "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell office:value-type=\"string\">"
       "<text:p>Kahn</text:p></table:table-cell><table:table-cell table:formula=\"of:=SUM([.C1:.C9])\" "
       "table:number-columns-repeated=\"2\"/></table:table-row>"}));
  // The third column is empty in every row and drops out of the text. The second one holds 8 in
  // the first row, so both Kahn rows keep a semicolon for it.
  EXPECT_EQ(ods_formulas.text, "Name;8\nKahn;\nKahn;\n");
  // Two repeated rows of two repeated cells make four addresses, listed row by row.
  EXPECT_EQ(ods_formulas.warnings,
            (std::vector<ImportWarning>{{"formulas_without_value", {{"cells", "B2, C2, B3, C3"}, {"count", "4"}}}}));
  // A later sheet is only asked whether it holds a cell: a million of them are not built.
  const std::string x = "<table:table-cell office:value-type=\"string\"><text:p>x</text:p></table:table-cell>";
  // The first 17 characters of x are the opening tag name, so the repeat attribute is inserted
  // right behind it. 1000 rows of 1000 cells make the million.
  const auto big =
      ods("gross.ods", {"<table:table-row>" + x + "</table:table-row>",
                        "<table:table-row table:number-rows-repeated=\"1000\">" + x.substr(0, 17) +
                            " table:number-columns-repeated=\"1000\"" + x.substr(17) + "</table:table-row>"});
  // Created after the file has been built and just before the read it is meant to measure.
  const zv::testing::PeakGrowth peak(::getpid());
  EXPECT_EQ(commands::courses::read_table_file(big).warnings,
            (std::vector<ImportWarning>{{"sheets_not_read", {{"sheets", "S2"}}}}));
  // 16 MiB spread over a million cells is less than 17 bytes each, too little to build them as
  // strings.
  EXPECT_LT(peak.bytes(), std::uint64_t{16} << 20);
  // A text in one of the usual encodings says nothing; one that mixes them says so.
  const auto utf16 = commands::courses::read_table_file(write("utf16.csv", std::string("\x41\x01u\0c\0j\0a\0", 10)));
  EXPECT_EQ(utf16.text, "Łucja");
  EXPECT_TRUE(utf16.warnings.empty());
  // The first Jürgen is valid UTF-8, the second uses the Windows-1252 byte FC. Windows-1252
  // assigns no character to 81, so that byte becomes a replacement character.
  const auto mixed = commands::courses::read_table_file(write("mixed.csv", "Name\nJürgen\nJ\xFCrgen\x81\n"));
  EXPECT_EQ(mixed.text, "Name\nJürgen\nJürgen\uFFFD\n");
  EXPECT_EQ(mixed.warnings, (std::vector<ImportWarning>{{"encoding_unknown", {{"reading", "UTF-8/Windows-1252"}}}}));
  // A class list saved from Excel in Windows-1252 with names pasted in from a UTF-8 page.
  const auto pasted = commands::courses::read_table_file(
      write("klasse.csv", "Name;Vorname\r\nM\xFCller;J\xFCrgen\r\nKowalska;Małgorzata\r\nYılmaz;Gül\r\n"));
  // Neither encoding fits the whole file: a lone FC is not valid UTF-8, and Windows-1252 has no ł
  // or ı. The expected text is only reached if both are decoded side by side.
  EXPECT_EQ(pasted.text, "Name;Vorname\r\nMüller;Jürgen\r\nKowalska;Małgorzata\r\nYılmaz;Gül\r\n");
  EXPECT_EQ(pasted.warnings, (std::vector<ImportWarning>{{"encoding_unknown", {{"reading", "UTF-8/Windows-1252"}}}}));
  // The command answers both.
  EXPECT_EQ(
      nlohmann::json(nlohmann::ordered_json(mixed)),
      nlohmann::json::parse(R"({"text":"Name\nJürgen\nJürgen\uFFFD\n",)"
                            R"("warnings":[{"code":"encoding_unknown","params":{"reading":"UTF-8/Windows-1252"}}]})"));
}

TEST_F(TableFiles, RefusalsNameTheirCause) {
  expect_app_error([&] { read(dir_ / "missing.csv"); }, "invalid");
  // Only the start of the message is compared, since a cause follows it. This block would also
  // pass if nothing were thrown; the check above it rules that out.
  try {
    read(dir_ / "missing.csv");
  } catch (const AppError& e) {
    EXPECT_TRUE(e.message().starts_with("Cannot read file: ")) << e.message();
  }
  // Each file is named by its kind, and what the readers found is said in the interface's language.
  for (const char* file : {"leer.xlsx", "leer.xls"}) {
    expect_app_error([&] { read(fixture(file)); }, "invalid", "The Excel file contains no filled sheet");
  }
  expect_app_error([&] { read(fixture("leer.ods")); }, "invalid", "The ODS file contains no filled sheet");
  // Starts with the signature of a zip entry but has no central directory, so it looks like an
  // archive at first and fails on opening.
  const std::string not_zip = std::string("PK\x03\x04", 4) + std::string(40, 'x');
  expect_app_error([&] { read(write("kaputt.ods", not_zip)); }, "invalid",
                   "Could not read ODS file: not a zip archive");
  // From here to the end of the test the expected messages are German.
  common::i18n::set_locale("de");
  expect_app_error([&] { read(fixture("leer.ods")); }, "invalid", "Die ODS-Datei enthält kein befülltes Blatt");
  expect_app_error([&] { read(fixture("leer.xlsx")); }, "invalid", "Die Excel-Datei enthält kein befülltes Blatt");
  expect_app_error([&] { read(write("kaputt.ods", not_zip)); }, "invalid",
                   "ODS-Datei konnte nicht gelesen werden: kein ZIP-Archiv");
  // The extension sends this plain text to the workbook reader, and it is refused there instead of
  // being taken as CSV.
  expect_app_error([&] { read(write("kaputt.xlsx", "Name;Vorname\n")); }, "invalid",
                   "Excel-Datei konnte nicht gelesen werden: keine Tabellendatei (weder ein ZIP-Archiv noch ein "
                   "Verbunddokument)");
  // A workbook whose one sheet cannot be read says why after the usual text.
  const auto zip_path = dir_ / "doctype.xlsx";
  {
    int err = 0;
    zip_t* za = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    // The workbook and its relationships are well formed, so the document type declaration in the
    // sheet is the only cause of the refusal. workbook() starts each sheet with its worksheet
    // element and cannot write such a declaration.
    const std::vector<std::pair<std::string, std::string>> members = {
        {"xl/workbook.xml", R"(<workbook xmlns:r="r"><sheets><sheet name="S" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="sheet1.xml"/></Relationships>)"},
        {"xl/sheet1.xml", R"(<!DOCTYPE worksheet [<!ENTITY e "x">]><worksheet/>)"}};
    // Bound by reference, so the buffers handed to libzip belong to members, which outlives the
    // close below.
    for (const auto& [name, content] : members)
      zip_file_add(za, name.c_str(), zip_source_buffer(za, content.data(), content.size(), 0), ZIP_FL_OVERWRITE);
    ASSERT_EQ(zip_close(za), 0);
  }
  expect_app_error(
      [&] { read(zip_path); }, "invalid",
      "Die Excel-Datei enthält kein befülltes Blatt (xl/sheet1.xml: Dokumenttyp-Deklarationen sind nicht erlaubt)");
  // Too large: refused before anything is read.
  const auto big = dir_ / "gross.csv";
  // Resizing gives the file its length, one byte past the limit, without the test having to hold
  // 20 MiB in memory.
  fs::resize_file(write("gross.csv", ""), commands::courses::tabellen_datei_max_bytes + 1);
  try {
    read(big);
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.message(), "Datei nicht lesbar: die Datei ist größer als 20 MiB");
  }
}

TEST(TableText, DelimiterFollowsTheFirstLine) {
  struct Case {
    const char* text;
    char delim;
  };
  // The semicolon wins only if the first line has more of them than commas. The first case has one
  // of each and stays with the comma, as do lines with neither. Quoted semicolons count too: the
  // last case has two against one comma, while leaving out the quoted one would make a tie and
  // give the comma.
  const Case cases[] = {
      {"Name;Vorname,Zusatz\n", ','}, {"a;b;c,d\n", ';'}, {"Name\n", ','},      {"", ','},
      {"a,b\nc;d;e;f\n", ','},        {"a;b\r\n", ';'},   {"\"x;y\";z,w", ';'},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_delim(c.text), c.delim) << c.text;
}

TEST(TableText, PreviewShowsEightRowsAndCountsAll) {
  // The text is passed on with its byte-order mark, so csv_preview has to remove it itself;
  // otherwise the first header would not equal Name.
  std::string text = "\xEF\xBB\xBFName;Vorname\r\n";
  for (int i = 1; i <= 20; ++i) text += "N" + std::to_string(i) + "; V\r\n";
  const auto preview = csv_preview(text);
  EXPECT_EQ(preview.headers, (std::vector<std::string>{"Name", "Vorname"}));
  // Fatal, because the next line reads the eighth row by index.
  ASSERT_EQ(preview.rows.size(), 8u);
  EXPECT_EQ(preview.rows[7], (std::vector<std::string>{"N8", " V"}));  // untrimmed
  // The total covers all data rows, beyond the eight shown, and leaves out the header.
  EXPECT_EQ(preview.total, 20u);
  // The first eleven characters of the dump show that headers is the first key; ordered_json keeps
  // the order of insertion.
  EXPECT_EQ(nlohmann::ordered_json(preview).dump().substr(0, 11), R"({"headers":)");

  const auto header_only = csv_preview("Name,Vorname\n");
  EXPECT_TRUE(header_only.rows.empty());
  EXPECT_EQ(header_only.total, 0u);
  EXPECT_TRUE(csv_preview("").headers.empty());

  // These tests have no fixture to set the language, so it is switched here for the English
  // message and put back at the end.
  common::i18n::set_locale("en");
  testing::expect_app_error([] { csv_preview("Name\n\"open"); }, "invalid");
  try {
    csv_preview("Name\n\"open");
  } catch (const AppError& e) {
    EXPECT_TRUE(e.message().starts_with("Could not read CSV: ")) << e.message();
  }
  common::i18n::set_locale("de");
}

TEST(TableText, ExtractionJoinsNamePartsAndSkipsNamelessRecords) {
  const std::string text =
      "\xEF\xBB\xBFNachname;Vorname;Ref;Mail;Notiz\n"
      "Person;Test;R1; t@x ; \n"
      "Person;;R2\n"
      ";Solo\n"
      "  ;  \n"
      "Kurz\n"
      "\n"
      "\"Doe; Jr.\";John;;;Hi\n";
  // name_col comes first in the joined name, so "Person;Test" becomes "Test Person". Of the
  // records after the header, the one of blanks, the one-field Kurz and the empty line yield
  // nothing, which leaves four entries.
  ColumnMap map{.name_col = 1, .name2_col = 0, .ref_col = 2, .email_col = 3, .note_col = 4};
  const auto entries = csv_extract(text, map);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "Test Person");
  EXPECT_EQ(entries[0].import_ref, "R1");
  EXPECT_EQ(entries[0].email, "t@x");
  // The note field holds a single blank, which is trimmed to nothing and counts as no value.
  EXPECT_FALSE(entries[0].note.has_value());
  EXPECT_EQ(entries[1].name, "Person");
  // This record ends after the reference, so a mapped column that is absent from a row also gives
  // no value.
  EXPECT_FALSE(entries[1].email.has_value());
  EXPECT_EQ(entries[2].name, "Solo");
  EXPECT_EQ(entries[3].name, "John Doe; Jr.");
  EXPECT_EQ(entries[3].note, "Hi");
  EXPECT_FALSE(entries[3].source.has_value());

  // "Kurz" has one field: with name_col 1 it is passed over even though name2_col holds a value.
  ColumnMap two_parts;
  two_parts.name_col = 1;
  two_parts.name2_col = 0;
  const auto plain = csv_extract("A,B\nKurz\nx,y\n", two_parts);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].name, "y x");
}

TEST(TableText, DuplicateKeysIgnoreCaseAndSpacing) {
  // Tabs and the no-break space count as spacing: runs shrink to one blank and the ends are
  // trimmed.
  EXPECT_EQ(dubletten_schluessel("  Test \t  PERSON\u00A0 "), "test person");
  EXPECT_EQ(dubletten_schluessel("ÄRGER"), "ärger");
  EXPECT_EQ(dubletten_schluessel(" \n "), "");
  // One normal form: decomposed letters composed, invisible characters gone, even a word of them.
  for (const char* same :
       {"Jana Mu\u0308ller", "Jana Mül\u200Bler", "\u200BJana \u200D Müller\uFEFF", "JANA MU\u0308LLER"})
    EXPECT_EQ(dubletten_schluessel(same), "jana müller") << same;
  // A name made only of invisible characters has an empty key, just like one made of blanks.
  EXPECT_EQ(dubletten_schluessel("\u200B \u2060"), "");
}

// Entries in these tests are written by position: name, reference, mail address, note, source.
class Import : public testing::CourseTest {
 protected:
  ImportResult import(std::int64_t course_id, const std::vector<ImportEntry>& entries) {
    return run([&](SQLite::Database& db) { return participants_import_list(db, course_id, entries); });
  }
};

TEST_F(Import, ANameInAnotherNormalFormIsTheSameName) {
  const auto c = course();
  EXPECT_EQ(import(c, {{"Jana Müller", std::nullopt, std::nullopt, std::nullopt, std::nullopt}}).added, 1);
  const auto again = import(c, {{"Jana Mu\u0308ller", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                {"Jana Mül\u200Bler", std::nullopt, std::nullopt, std::nullopt, std::nullopt}});
  EXPECT_EQ(again.added, 0);
  ASSERT_EQ(again.skipped.size(), 2u);
  // Both spellings match the row stored by the first import, so the reason refers to the course
  // and not to the list.
  for (const auto& skip : again.skipped) EXPECT_EQ(skip.reason, "name_in_course") << skip.name;
}

TEST_F(Import, InsertsEachPersonOnce) {
  const auto c = course();
  const std::vector<ImportEntry> entries{
      {"Test Person", " R1 ", " t@x ", "", "Liste"},
      {"test   PERSON", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"   ", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"Neu", "r1", std::nullopt, std::nullopt, std::nullopt},  // same reference, new name
      {" Anna ", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  const auto first = import(c, entries);
  // Only Test Person and Anna are new. The second entry repeats a name, the third has none, and
  // the fourth has a new name but the reference r1, which equals R1 once case and outer blanks are
  // ignored.
  EXPECT_EQ(first.added, 2);
  // Every row left out is named with its reason; none goes unsaid.
  const auto reasons = [](const ImportResult& r) {
    std::vector<std::string> out;
    for (const auto& s : r.skipped) out.push_back(std::to_string(s.row) + " " + s.name + ": " + s.reason);
    return out;
  };
  // Row numbers count from 1 over all entries, including skipped ones, and names appear as they
  // were given, with their blanks.
  EXPECT_EQ(reasons(first),
            (std::vector<std::string>{"2 test   PERSON: name_in_list", "3    : no_name", "4 Neu: ref_in_list"}));
  const auto again = import(c, entries);
  EXPECT_EQ(again.added, 0);
  // Test Person now matches by reference and by name, and the reference is the reason reported.
  // Entries that clashed within the list the first time now clash with the course.
  EXPECT_EQ(reasons(again),
            (std::vector<std::string>{"1 Test Person: ref_in_course", "2 test   PERSON: name_in_course",
                                      "3    : no_name", "4 Neu: ref_in_course", "5  Anna : name_in_course"}));
  EXPECT_EQ(one<std::string>(
                "SELECT group_concat(display_name, '|') FROM (SELECT display_name FROM participants ORDER BY id)"),
            "Test Person|Anna");
  // In SQL, joining with NULL gives NULL, so one comparison shows that all three columns are set
  // and stored without their outer blanks.
  EXPECT_EQ(
      one<std::string>("SELECT import_ref || email || source FROM participants WHERE display_name = 'Test Person'"),
      "R1t@xListe");
  // The empty note of the first entry must be stored as NULL, not as an empty string.
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM participants WHERE note IS NULL AND short_code IS NULL"), 2);

  // An inactive participant still blocks an import. INAKTIV matches by name, and Other by its
  // reference, where "x  9" equals "X 9" despite case and the doubled blank.
  participant(c, "Inaktiv");
  exec("UPDATE participants SET active = 0, import_ref = 'X 9' WHERE display_name = 'Inaktiv'");
  EXPECT_EQ(import(c, {{"INAKTIV", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                       {"Other", "x  9", std::nullopt, std::nullopt, std::nullopt}})
                .added,
            0);
  expect_app_error([&] { import(c + 100, entries); }, "not_found");
}

TEST_F(Import, AListPastItsBoundsIsRefusedWhole) {
  const auto c = course();
  const ImportEntry anna{"Anna", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  const auto named = [&](std::string name) {
    ImportEntry e = anna;
    e.name = std::move(name);
    return e;
  };
  std::string lang;
  // Each ä takes two bytes in UTF-8, so a name at the bound has twice as many bytes as characters.
  // It is accepted only if the limit counts characters.
  for (std::size_t i = 0; i < import_name_max_zeichen; ++i) lang += "ä";
  struct Fall {
    std::string was;
    std::vector<ImportEntry> entries;
    std::int64_t added;  // -1: refused
  };
  // The 200,000 entries are all the same person, so at most one row could result. The refusal
  // therefore depends on the length of the list, not on how many people it would add.
  const std::vector<Fall> faelle = {
      {"a name at the bound", {anna, named(lang)}, 2},
      {"a name one character past it", {anna, named(lang + "x")}, -1},
      {"a name of 2 MiB", {anna, named(std::string(std::size_t{2} << 20, 'n'))}, -1},
      {"200,000 entries", std::vector<ImportEntry>(200'000, anna), -1},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.was);
    // Each case needs an empty table; a stored Anna would be skipped as a duplicate and change the
    // count.
    exec("DELETE FROM participants");
    if (f.added < 0) {
      expect_app_error([&] { import(c, f.entries); }, "invalid");
      // Anna is valid and comes before the entry that is too long, so a count of zero shows that
      // earlier entries are not left behind either.
      EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM participants"), 0) << "nothing of a refused list lands";
    } else {
      EXPECT_EQ(import(c, f.entries).added, f.added);
    }
  }
  // A list of exactly the maximum length must pass. The names have to differ, since duplicates
  // would be skipped and the count would fall short.
  std::vector<ImportEntry> genau;
  for (std::size_t i = 0; i < import_eintraege_max; ++i) genau.push_back(named("P" + std::to_string(i)));
  exec("DELETE FROM participants");
  EXPECT_EQ(import(c, genau).added, static_cast<std::int64_t>(import_eintraege_max));
}

TEST_F(Import, ASpreadsheetEndToEnd) {
  const auto c = course();
  const auto text = commands::courses::read_table_file(fixture("zweites_blatt.xlsx")).text;
  const auto preview = csv_preview(text);
  EXPECT_EQ(preview.headers.at(2), "Matrikel");
  EXPECT_EQ(preview.total, 3u);
  // The columns follow the header of the class list: surname at 0, first name at 1, then Matrikel
  // as the reference, mail address and note.
  const auto entries = csv_extract(text, {.name_col = 1, .name2_col = 0, .ref_col = 2, .email_col = 3, .note_col = 4});
  EXPECT_EQ(import(c, entries).added, 3);
  const auto people = run([&](SQLite::Database& db) { return participant_list(db, c); });
  ASSERT_EQ(people.size(), 3u);
  // The file starts with Müller, yet Ayşe comes first here: the list is expected in the order of
  // the display names, not of the file.
  EXPECT_EQ(people[0].display_name, "Ayşe Öztürk");
  EXPECT_EQ(people[1].display_name, "Jürgen Müller");
  EXPECT_EQ(people[1].import_ref, "123456");
  // The semicolon inside this note survives the way from cell to quoted field to database, without
  // splitting the row.
  EXPECT_EQ(people[1].note, "Gruppe A; Tutorium");
  EXPECT_EQ(people[2].display_name, "Zoë Weiß");
  // An empty cell in the sheet ends up as no value, not as an empty mail address.
  EXPECT_FALSE(people[2].email.has_value());
}

}  // namespace
}  // namespace zv::courses
