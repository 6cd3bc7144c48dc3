/*
 * Checks the question export in two steps: ausgabe_von turns a question into a row of texts, or
 * into nothing when the sheet cannot carry it, and schreibe puts rows into an XLSX workbook. The
 * row tests are tables of options and expected cells. The writing tests read the file back, with
 * the project's own reader and once with LibreOffice, and check that refusals carry a message and
 * leave an old file untouched. The last tests run the export in forked children with limited
 * address space or a chosen allocation failing, and pass the result back as an exit status.
 */
#include "transfer/export_tabelle.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "rt/memory.hpp"
#include "store/helpers.hpp"
#include "sheet_fixture.hpp"
#include "bank/questions.hpp"
#include "support/peak_memory.hpp"

namespace zv::transfer::testing {
namespace {

namespace et = export_tabelle;

// Sets only what decides the answer columns; a test that checks body, solution, time or tags fills
// them in itself.
bank::questions::QuestionFull question(std::string qtype, std::string options, std::string title = "Q") {
  bank::questions::QuestionFull q;
  q.meta.qtype = std::move(qtype);
  q.meta.title = std::move(title);
  q.options_json = std::move(options);
  return q;
}

// A row with the fields the test names; the others stay empty.
template <class F>
et::Ausgabe zeile(F&& fill) {
  et::Ausgabe row;
  fill(row);
  return row;
}

// One expected result for the type-dependent columns. The name serves only the failure trace;
// title, text and the other common fields have their own test.
struct RowCase {
  std::string name;
  std::string qtype;
  std::string options;
  std::string lang;
  std::vector<std::string> antworten;
  std::string loesung, toleranz, einheit;
};

TEST(AusgabeVon, FillsTheColumnsOfEachType) {
  const std::string abc = R"([{"id":"a","text_md":"A"},{"id":"b","text_md":"B"},{"id":"c","text_md":"C"}])";
  // A star marks each correct choice, in the order of the choices: correct ["c","a"] gives *A, B,
  // *C. A wrong type is skipped in a list of accepted answers, but leaves an empty cell among
  // choices, so later ones keep their place. "order" follows correct_order: with ["z","x","q"] the
  // unknown q is dropped, and y, which is not listed, does not appear. Unusable values fall back:
  // total -5 gives 100, max_words 2.5 gives 3, and a tolerance of 0 or below gives an empty cell.
  const std::vector<RowCase> cases = {
      {"open accepts",
       "open",
       R"({"accept":["Ohm",3,"ohm's law"],"max_len":500})",
       "de",
       {},
       "Ohm | ohm's law",
       "",
       ""},
      {"open without accept", "open", R"({"max_len":500})", "de", {}, "", "", ""},
      {"single marks the correct",
       "mc_single",
       R"({"choices":)" + abc + R"(,"correct":["a"]})",
       "de",
       {"*A", "B", "C"},
       "",
       "",
       ""},
      {"multi marks each",
       "mc_multi",
       R"({"choices":)" + abc + R"(,"correct":["c","a"]})",
       "de",
       {"*A", "B", "*C"},
       "",
       "",
       ""},
      {"poll without marks", "poll", R"({"choices":)" + abc + "}", "de", {"A", "B", "C"}, "", "", ""},
      {"poll+ without marks", "poll_multi", R"({"choices":)" + abc + "}", "de", {"A", "B", "C"}, "", "", ""},
      {"empty image is no image",
       "mc_single",
       R"({"choices":[{"id":"a","text_md":"A","image":""},{"id":"b","text_md":"B"}],"correct":["b"]})",
       "de",
       {"A", "*B"},
       "",
       "",
       ""},
      {"element without text",
       "poll",
       R"({"choices":[{"id":"a"},{"id":"b","text_md":7},{"id":"c","text_md":"C"}]})",
       "de",
       {"", "", "C"},
       "",
       "",
       ""},
      {"numeric German",
       "numeric",
       R"({"answer":9.81,"tolerance":0.05,"unit":"m/s²"})",
       "de",
       {},
       "9,81",
       "0,05",
       "m/s²"},
      {"numeric English",
       "numeric",
       R"({"answer":9.81,"tolerance":0.05,"unit":"m/s²"})",
       "en",
       {},
       "9.81",
       "0.05",
       "m/s²"},
      {"numeric EN is German",
       "numeric",
       R"({"answer":-3.5,"tolerance":0.5,"unit":"V"})",
       "EN",
       {},
       "-3,5",
       "0,5",
       "V"},
      {"numeric tolerance 0", "numeric", R"({"answer":100,"tolerance":0,"unit":""})", "de", {}, "100", "", ""},
      {"numeric without answer", "numeric", R"({"tolerance":-1,"unit":5})", "en", {}, "0", "", ""},
      {"numeric far beyond",
       "numeric",
       R"({"answer":1e21,"tolerance":1e-7,"unit":"u"})",
       "en",
       {},
       "1000000000000000000000",
       "0.0000001",
       "u"},
      {"estimate", "estimate", R"({"reference":12.5,"unit":"m"})", "de", {}, "12,5", "", "m"},
      {"estimate without reference", "estimate", R"({"reference":null,"unit":"m"})", "de", {}, "", "", "m"},
      {"order by the correct order",
       "order",
       R"({"items":[{"id":"x","text_md":"X"},{"id":"y","text_md":"Y"},{"id":"z","text_md":"Z"}],"correct_order":["z","x","q"]})",
       "de",
       {"Z", "X"},
       "",
       "",
       ""},
      {"order without correct order", "order", R"({"items":)" + abc + "}", "de", {}, "", "", ""},
      {"ranking in stored order", "ranking", R"({"items":)" + abc + "}", "de", {"A", "B", "C"}, "", "", ""},
      {"budget total", "budget", R"({"items":)" + abc + R"(,"total":50})", "de", {"A", "B", "C"}, "50", "", ""},
      {"budget negative total", "budget", R"({"items":[],"total":-5})", "de", {}, "100", "", ""},
      {"ideas limit", "ideas", R"({"max_ideas":2,"max_len":80})", "de", {}, "2", "", ""},
      {"ideas default", "ideas", "{}", "de", {}, "3", "", ""},
      {"formula without variables",
       "formula",
       R"({"answers":["2x+1",4,"1+2x"],"variables":[]})",
       "de",
       {},
       "2x+1 | 1+2x",
       "",
       ""},
      {"scale default", "scale", "{}", "de", {"", ""}, "1-5", "", ""},
      {"scale with range and labels",
       "scale",
       R"({"min":-3,"max":3,"label_min":"nie","label_max":"immer"})",
       "de",
       {"nie", "immer"},
       "-3-3",
       "",
       ""},
      {"scale only label_max", "scale", R"({"label_max":"sehr"})", "de", {"", "sehr"}, "1-5", "", ""},
      {"wordcloud", "wordcloud", R"({"max_words":2,"max_len":20})", "de", {}, "2", "", ""},
      {"wordcloud fraction", "wordcloud", R"({"max_words":2.5})", "de", {}, "3", "", ""},
      {"choice with unreadable options", "mc_single", "{not json", "de", {}, "", "", ""},
      {"numeric with unreadable options", "numeric", "", "de", {}, "0", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto row = et::ausgabe_von(question(c.qtype, c.options), c.lang);
    // The row is optional and is dereferenced below, so the test must stop here without one. Even
    // unreadable options have to give a row.
    ASSERT_TRUE(row);
    EXPECT_EQ(row->antworten, c.antworten);
    EXPECT_EQ(row->loesung, c.loesung);
    EXPECT_EQ(row->toleranz, c.toleranz);
    EXPECT_EQ(row->einheit, c.einheit);
  }
}

// A sheet in English takes the English version of a question that has one; the German sheet its
// German texts; a question without an English version keeps its own texts.
TEST(AusgabeVon, TakesTheVersionOfTheSheetsLanguage) {
  auto q = question("mc_single",
                    R"({"choices":[{"id":"a","text_md":"Impuls"},{"id":"b","text_md":"Kraft"}],"correct":["a"]})",
                    "Impulserhaltung");
  q.body_md = "Was bleibt erhalten?";
  // The English entry carries its options as a nested object and lists only the translated
  // choices; which one is correct stands in the base options alone.
  q.i18n_json = R"({"en":{"title":"Conservation of momentum","body_md":"What is conserved?",)"
                R"("options_json":{"choices":[{"id":"a","text_md":"Momentum"},{"id":"b","text_md":"Force"}]}}})";
  const auto en = et::ausgabe_von(q, "en");
  ASSERT_TRUE(en);
  EXPECT_EQ(en->titel, "Conservation of momentum");
  EXPECT_EQ(en->frage, "What is conserved?");
  const auto de = et::ausgabe_von(q, "de");
  ASSERT_TRUE(de);
  EXPECT_EQ(de->titel, "Impulserhaltung");
  EXPECT_EQ(de->frage, "Was bleibt erhalten?");
  EXPECT_NE(*en, *de);  // the choices follow the language too
  // With no "en" entry the same call must return to the base title.
  q.i18n_json = "{}";
  EXPECT_EQ(et::ausgabe_von(q, "en")->titel, "Impulserhaltung");
}

TEST(AusgabeVon, QuestionsTheSheetCannotCarryHaveNoRow) {
  // Besides whole types without a place in the sheet, single features rule a question out: an
  // image on a choice or item, variables in a formula, statements in a scale. The same types
  // without them do give a row, as the table above shows, where an empty image string counts as
  // none.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"grid", R"({"items":[]})"},
      {"matching", "{}"},
      {"cloze", "{}"},
      {"info", "{}"},
      {"hotspot", R"({"image":"media/x.png","regions":[]})"},
      {"quiz", "{}"},
      {"mc_single",
       R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"","image":"media/b.png"}],"correct":["a"]})"},
      {"ranking", R"({"items":[{"id":"a","text_md":"A","image":"media/a.png"}]})"},
      {"order", R"({"items":[{"id":"a","image":"media/a.png"}],"correct_order":[]})"},
      {"formula", R"({"answers":["2x"],"variables":["x"]})"},
      {"scale", R"({"statements":[{"id":"s1","text_md":"Eins"},{"id":"s2","text_md":"Zwei"}]})"},
  };
  for (const auto& [qtype, options] : cases) {
    SCOPED_TRACE(qtype + " " + options);
    EXPECT_FALSE(et::ausgabe_von(question(qtype, options), "de"));
  }
}

TEST(AusgabeVon, CopiesTheCommonFieldsAndNamesTheTypeByLanguage) {
  auto q = question("poll", R"({"choices":[]})", "Tempo");
  q.body_md = "Wie **schnell**?\nZweite Zeile";
  q.solution_md = "Weil $x$";
  q.meta.time_budget_s = 90;
  q.meta.tags = "a, b";
  const auto row = et::ausgabe_von(q, "de");
  ASSERT_TRUE(row);
  // Compares the whole row, so a field not named here must be empty. Markdown and the line break
  // in the body have to pass through unchanged.
  EXPECT_EQ(*row, (zeile([&](et::Ausgabe& r) {
    r.typ = "Abstimmung";
    r.titel = "Tempo";
    r.frage = q.body_md;
    r.musterloesung = "Weil $x$";
    r.zeit = 90;
    r.schlagwoerter = "a, b";
  })));
  // A missing time budget must stay missing and not turn into 0, which would appear as a number in
  // the sheet.
  q.meta.time_budget_s.reset();
  const auto no_time = et::ausgabe_von(q, "en");
  ASSERT_TRUE(no_time);
  EXPECT_FALSE(no_time->zeit);

  const std::vector<std::tuple<std::string, std::string, std::string>> names = {
      {"open", "Offen", "Open"},
      {"mc_single", "Einfachauswahl", "Single choice"},
      {"mc_multi", "Mehrfachauswahl", "Multiple select"},
      {"poll", "Abstimmung", "Poll"},
      {"poll_multi", "Abstimmung+", "Poll+"},
      {"numeric", "Zahl", "Numeric"},
      {"estimate", "Schätzung", "Estimate"},
      {"order", "Reihenfolge", "Order"},
      {"ranking", "Rangfolge", "Ranking"},
      {"budget", "Punktebudget", "Point budget"},
      {"ideas", "Ideenwand", "Idea wall"},
      {"formula", "Formel", "Formula"},
      {"scale", "Skala", "Scale"},
      {"wordcloud", "Wortwolke", "Word cloud"},
  };
  for (const auto& [qtype, de, en] : names) {
    // Empty options are enough for a row in each of these types, so the dereference holds and only
    // the type name matters.
    EXPECT_EQ(et::ausgabe_von(question(qtype, "{}"), "en")->typ, en);
    // Only the exact text "en" selects English; "EN", "en-GB" and the empty text all give the
    // German name.
    for (const char* lang : {"de", "EN", "", "en-GB"})
      EXPECT_EQ(et::ausgabe_von(question(qtype, "{}"), lang)->typ, de) << lang;
  }
}

TEST(ZahlText, ShortestPositionalWithTheLanguagesSeparator) {
  // The digits are the fewest that read back as the same double, so 0.1 + 0.2 shows its 17 digits,
  // while 9.81 stays short. 1e21 and 1e-7 must be written out without an exponent, and whole
  // numbers get neither a separator nor a trailing zero.
  const std::vector<std::tuple<double, std::string, std::string>> cases = {
      {9.81, "9,81", "9.81"},
      {0.05, "0,05", "0.05"},
      {100, "100", "100"},
      {-3.5, "-3,5", "-3.5"},
      {1e21, "1000000000000000000000", "1000000000000000000000"},
      {0.1 + 0.2, "0,30000000000000004", "0.30000000000000004"},
      {1e-7, "0,0000001", "0.0000001"},
  };
  for (const auto& [value, de, en] : cases) {
    EXPECT_EQ(et::zahl_text(value, false), de);
    EXPECT_EQ(et::zahl_text(value, true), en);
  }
}

// ---- writing ---------------------------------------------------------------------------------------

class Schreiben : public ::testing::Test {
 protected:
  // The prefix of an error message follows this locale and not the language passed to schreibe, so
  // each test starts from German.
  void SetUp() override { common::i18n::set_locale("de"); }
  void TearDown() override { common::i18n::set_locale("de"); }
  ScratchDir dir_;
};

// The 21 columns in sheet order. Counted from 0: type, title and question are 0 to 2, the twelve
// answers 3 to 14, the solution 15, tolerance 16, unit 17, model answer 18, time 19 and tags 20.
// The index checks below rely on these positions.
const std::vector<std::string> kKopfDe = {
    "Typ",        "Titel",     "Frage",     "Antwort 1", "Antwort 2",    "Antwort 3",  "Antwort 4",
    "Antwort 5",  "Antwort 6", "Antwort 7", "Antwort 8", "Antwort 9",    "Antwort 10", "Antwort 11",
    "Antwort 12", "Lösung",    "Toleranz",  "Einheit",   "Musterlösung", "Zeit",       "Schlagwörter"};
// Has the same order as the German header; a column moved in one must move in the other, since
// rows are placed by position.
const std::vector<std::string> kKopfEn = {"Type",         "Title",     "Question",  "Answer 1", "Answer 2",  "Answer 3",
                                          "Answer 4",     "Answer 5",  "Answer 6",  "Answer 7", "Answer 8",  "Answer 9",
                                          "Answer 10",    "Answer 11", "Answer 12", "Solution", "Tolerance", "Unit",
                                          "Model answer", "Time",      "Tags"};

TEST_F(Schreiben, EmptyListGivesTheHeaderRowInTheLanguage) {
  // Sheet name and header must switch together, and again only for the exact text "en".
  for (const auto& [lang, sheet, header] :
       std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{{"en", "Questions", kKopfEn},
                                                                                   {"de", "Fragen", kKopfDe},
                                                                                   {"EN", "Fragen", kKopfDe},
                                                                                   {"", "Fragen", kKopfDe}}) {
    SCOPED_TRACE(lang);
    const auto path = dir_.path / ("leer-" + lang + ".xlsx");
    et::schreibe(path.string(), lang, {}, false);
    EXPECT_EQ(read_sheet_names(path), std::vector<std::string>{sheet});
    // The grid has exactly one row: an empty list still gives a readable workbook, with nothing
    // below the header.
    EXPECT_EQ(read_grid(path, 0), Grid{header});
  }
}

TEST_F(Schreiben, RowsGoToTheirColumnsAndOnlyTwelveAnswers) {
  et::Ausgabe full = zeile([&](et::Ausgabe& r) {
    r.typ = "Zahl";
    r.titel = "T";
    r.frage = "F";
    r.loesung = "9,81";
    r.toleranz = "0,05";
    r.einheit = "m/s²";
    r.musterloesung = "M";
    r.zeit = 90;
    r.schlagwoerter = "x, y";
  });
  et::Ausgabe many = zeile([&](et::Ausgabe& r) {
    r.typ = "Abstimmung";
    r.titel = "Viele";
  });
  // One answer more than there are columns: A13 must be dropped and not run over into the solution
  // column.
  for (int i = 1; i <= 13; ++i) many.antworten.push_back("A" + std::to_string(i));
  // The empty first answer has to keep its cell, so that "sehr" lands in the second answer column.
  // The vertical tab cannot stand literally in XML 1.0, so it comes back only if the writer
  // escapes it and the reader undoes that.
  et::Ausgabe gaps = zeile([&](et::Ausgabe& r) {
    r.typ = "Skala";
    r.titel = "Lücke";
    r.frage = "pasted\vtext";
    r.antworten = {"", "sehr"};
    r.loesung = "1-5";
  });
  const auto path = dir_.path / "zeilen.xlsx";
  et::schreibe(path.string(), "de", {full, many, gaps}, false);

  // Ends after 3 + 12 = 15 cells, without padding to 21: the grid read back stops at the last
  // filled cell of a row.
  std::vector<std::string> many_row = {"Abstimmung", "Viele", ""};
  for (int i = 1; i <= 12; ++i) many_row.push_back("A" + std::to_string(i));
  EXPECT_EQ(
      read_grid(path, 0),
      (Grid{kKopfDe, sheet_row({"Zahl", "T", "F", "", "",     "",     "",     "",  "",   "",    "",
                                "",     "",  "",  "", "9,81", "0,05", "m/s²", "M", "90", "x, y"}),
            many_row,
            sheet_row({"Skala", "Lücke", "pasted\vtext", "", "sehr", "", "", "", "", "", "", "", "", "", "", "1-5"})}));
  // The time is a number cell, the rest text.
  const auto book = common::sheet_reader::Workbook::open(file_bytes(path));
  const auto range = book.range(0);
  // Row 1 is the first row below the header, column 19 the time.
  EXPECT_EQ(range.at(1, 19).kind, common::sheet_reader::Cell::Kind::Number);
  // "9,81" must stay text: its separator was already chosen by the export language, and a
  // spreadsheet should not interpret it again.
  EXPECT_EQ(range.at(1, 15).kind, common::sheet_reader::Cell::Kind::Text);
}

TEST_F(Schreiben, ACsvPathStillGetsAWorkbookAndAnOldFileIsReplaced) {
  const auto path = dir_.path / "fragen.csv";
  put_file(path, "Typ;Titel\nalt;alt\n");
  et::schreibe(path.string(), "de", {zeile([&](et::Ausgabe& r) {
                 r.typ = "Offen";
                 r.titel = "Neu";
               })},
               false);
  const auto bytes = file_bytes(path);
  // Looks at the bytes and not at the name, so the ".csv" ending does not decide the result.
  EXPECT_EQ(common::sheet_reader::detect(bytes), common::sheet_reader::Format::Xlsx);
  EXPECT_EQ(read_grid(path, 0), (Grid{kKopfDe, {"Offen", "Neu"}}));
}

TEST_F(Schreiben, RefusalsGiveTheXlsxMessageAndLeaveAnOldFileAlone) {
  const std::string old_bytes = "alte Datei";
  const auto path = dir_.path / "alt.xlsx";
  put_file(path, old_bytes);
  // One character above the 32,767 that an XLSX cell can hold.
  const et::Ausgabe long_body = zeile([&](et::Ausgabe& r) {
    r.typ = "Offen";
    r.titel = "Lang";
    r.frage = std::string(32'768, 'x');
  });
  // Runs the call and returns the error's message. "no error" stands for a write that went
  // through, which then fails the checks on the prefix.
  const auto message_of = [](auto&& f) -> std::string {
    try {
      f();
    } catch (const AppError& e) {
      EXPECT_EQ(e.code(), "invalid");
      return e.message();
    }
    return "no error";
  };

  const auto de = message_of([&] {
    et::schreibe(path.string(), "en", {zeile([&](et::Ausgabe& r) { r.titel = "Kurz"; }), long_body}, false);
  });
  EXPECT_TRUE(de.starts_with("XLSX konnte nicht geschrieben werden: ")) << de;
  // The header is row 1 and "Kurz" row 2, so the second entry is reported as row 3; the question
  // text is the third column, C. The English case below passes the long entry alone, which makes
  // it row 2.
  EXPECT_NE(de.find("Zeile 3 „Lang“, Spalte C"), std::string::npos) << de;
  // The refusal must come before the target is touched, or the user would lose the old export.
  EXPECT_EQ(file_bytes(path), old_bytes);

  // The message follows the interface language, not the export's.
  common::i18n::set_locale("en");
  const auto en = message_of([&] { et::schreibe(path.string(), "de", {long_body}, false); });
  EXPECT_TRUE(en.starts_with("Could not write XLSX: ")) << en;
  EXPECT_NE(en.find("row 2 “Lang”, column C"), std::string::npos) << en;
  EXPECT_EQ(file_bytes(path), old_bytes);

  // The limit itself is still written.
  et::schreibe((dir_.path / "grenze.xlsx").string(), "de", {zeile([&](et::Ausgabe& r) {
                 r.titel = "G";
                 r.frage = std::string(32'767, 'x');
               })},
               false);
  // Index [1][2] is the question text of the first row below the header; its full length shows
  // that nothing was cut off.
  EXPECT_EQ(read_grid(dir_.path / "grenze.xlsx", 0)[1][2].size(), 32'767u);

  const fs::path read_only = dir_.path / "nur-lesen";
  fs::create_directories(read_only);
  ::chmod(read_only.c_str(), 0555);
  const std::vector<fs::path> unwritable = {
      dir_.path,                       // a directory
      dir_.path / "fehlt" / "x.xlsx",  // a missing folder
      "/proc/zv-tabelle.xlsx",         // refused even to root
      "/dev/full",                     // a full disk
  };
  for (const auto& target : unwritable) {
    SCOPED_TRACE(target);
    const auto m = message_of(
        [&] { et::schreibe(target.string(), "de", {zeile([&](et::Ausgabe& r) { r.titel = "T"; })}, false); });
    EXPECT_TRUE(m.starts_with("Could not write XLSX: ")) << m;
  }
  // Root may write regardless of the mode bits, so the read-only folder would not refuse there.
  if (::geteuid() != 0) {
    const auto m = message_of([&] { et::schreibe((read_only / "x.xlsx").string(), "de", {}, false); });
    EXPECT_TRUE(m.starts_with("Could not write XLSX: ")) << m;
  }
  // The export must not create a missing folder on its way to the error.
  EXPECT_FALSE(fs::exists(dir_.path / "fehlt"));
  // A C call would cut this path at the NUL and write to "a"; the check below shows that no such
  // file appeared.
  const auto nul =
      message_of([&] { et::schreibe((dir_.path / "a").string() + std::string(1, '\0') + "b", "de", {}, false); });
  EXPECT_TRUE(nul.starts_with("Could not write XLSX: ")) << nul;
  EXPECT_FALSE(fs::exists(dir_.path / "a"));
}

TEST_F(Schreiben, LibreOfficeReadsEveryCellAndToleratesControlCharacters) {
  // Covers what a foreign reader could treat differently: line breaks, quotes and semicolons
  // within a cell, backslashes, and a text that begins like a formula.
  const std::vector<et::Ausgabe> rows = {
      zeile([&](et::Ausgabe& r) {
        r.typ = "Zahl";
        r.titel = "Erde";
        r.frage = "Wie groß?\nZweite Zeile; mit \"Zitat\"";
        r.loesung = "9,81";
        r.toleranz = "0,05";
        r.einheit = "m/s²";
        r.musterloesung = R"($g\,\Omega$)";
        r.zeit = 90;
        r.schlagwoerter = "a, b";
      }),
      zeile([&](et::Ausgabe& r) {
        r.typ = "Abstimmung";
        r.titel = "Steuerzeichen";
        r.frage = "vor\vnach";
        r.antworten = {"=1+1", "*x"};
      }),
  };
  const auto path = dir_.path / "lo.xlsx";
  et::schreibe(path.string(), "de", rows, false);
  // A second, independent reader: an error shared by the project's own writer and reader would not
  // show in the tests above.
  const auto grid = libreoffice_grid(path, dir_.path);
  ASSERT_EQ(grid.size(), 3u);
  EXPECT_EQ(grid[0], kKopfDe);
  EXPECT_EQ(grid[1], sheet_row({"Zahl",
                                "Erde",
                                "Wie groß?\nZweite Zeile; mit \"Zitat\"",
                                "",
                                "",
                                "",
                                "",
                                "",
                                "",
                                "",
                                "",
                                "",
                                "",
                                "",
                                "",
                                "9,81",
                                "0,05",
                                "m/s²",
                                R"($g\,\Omega$)",
                                "90",
                                "a, b"}));
  // A text that looks like a formula stays text; the control character does not stop the file.
  ASSERT_GE(grid[2].size(), 5u);
  EXPECT_EQ(grid[2][0], "Abstimmung");
  EXPECT_EQ(grid[2][1], "Steuerzeichen");
  // What stands between "vor" and "nach" is left open, since it depends on how LibreOffice treats
  // the control character.
  EXPECT_TRUE(grid[2][2].starts_with("vor")) << grid[2][2];
  EXPECT_TRUE(grid[2][2].ends_with("nach")) << grid[2][2];
  EXPECT_EQ(grid[2][3], "=1+1");
  EXPECT_EQ(grid[2][4], "*x");
}

// A question export that runs out of memory fails with a message instead of ending the process:
// each run forks, limits the child's address space a little above what it already uses, and writes
// a workbook of many questions there. Whether a limit is reached depends on what the allocator
// kept from earlier tests, so each run may write or refuse, but never crash or leave a part.

std::size_t address_space_in_use() { return zv::testing::status_bytes(::getpid(), "VmSize"); }

// The index in the texts makes the rows differ, so the writer cannot store one text for all of
// them. With 30,000 rows the question texts alone come to about 7 MB, enough to press against the
// small limits.
std::vector<et::Ausgabe> many_rows(std::size_t n) {
  std::vector<et::Ausgabe> rows(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto& r = rows[i];
    r.typ = "Einfachauswahl";
    r.titel = "Frage " + std::to_string(i);
    r.frage = "Welche Antwort passt zur Frage " + std::to_string(i) + "? " + std::string(200, 'x');
    for (int a = 0; a < 6; ++a) r.antworten.push_back("Antwort " + std::to_string(a) + " zu " + std::to_string(i));
    r.loesung = "1";
    r.zeit = 30;
  }
  return rows;
}

// The values serve as exit statuses. The allocation test adds 10 when its failure was not reached,
// and an ending by signal n becomes 100 + n, so the three ranges do not overlap.
enum Outcome { written = 0, refused_with_message = 1, other_exception = 2 };

// The child's end: a normal exit with an Outcome, or the signal that ended it.
int export_under_limit(const std::string& path, const std::vector<et::Ausgabe>& rows, std::size_t headroom) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    rlimit limit{};
    // The headroom counts from the current use, because a fixed limit below what is already mapped
    // would make the very next allocation fail.
    limit.rlim_cur = limit.rlim_max = address_space_in_use() + headroom;
    ::setrlimit(RLIMIT_AS, &limit);
    // Each path through this block ends in _exit. Returning or throwing would let the child run on
    // through the remaining tests as a second copy of the test program.
    try {
      et::schreibe(path, "de", rows, true);
      ::_exit(written);
    } catch (const AppError& e) {
      ::_exit(e.message().starts_with("XLSX konnte nicht geschrieben werden: ") ? refused_with_message
                                                                                : other_exception);
    } catch (...) {
      ::_exit(other_exception);
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Keeps a crash apart from a normal exit: an abort, signal 6 on Linux, gives 106.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(QuestionExportOutOfMemory, FailsTheExportAndLeavesNoFile) {
  store::testing::TempDir tmp;
  const auto rows = many_rows(30000);
  // Runs from very tight to ample room, so that the shortage can strike at different stages of the
  // export. The shift turns MiB into bytes.
  for (std::size_t mb : {1, 2, 4, 8, 16, 24, 32, 48, 64, 96, 128, 192, 256, 384, 512}) {
    SCOPED_TRACE(mb);
    const auto path = (tmp / ("fragen-" + std::to_string(mb) + ".xlsx")).string();
    const int end = export_under_limit(path, rows, mb << 20);
    // Stops at the first crash or unexpected exception; the number shown tells which, as 2 or as
    // 100 plus the signal.
    ASSERT_TRUE(end == written || end == refused_with_message) << "child ended with " << end;
    // Workbooks from earlier rounds may still be in the folder, so only names of this round count.
    // The dot after the number keeps "fragen-1." from matching "fragen-16.xlsx", and the search
    // within the name also finds a temporary file with something added before or after.
    if (end == refused_with_message) {
      // Neither the workbook nor its temporary file stays behind.
      for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
        EXPECT_EQ(e.path().filename().string().find("fragen-" + std::to_string(mb) + "."), std::string::npos)
            << e.path();
    } else {
      // A reported success must come with a file, so a swallowed error does not pass as written.
      EXPECT_TRUE(std::filesystem::exists(path));
    }
  }
}

// The export with its `n`th allocation failing, in a child: its Outcome, plus 10 when the failure
// was never reached (the export made fewer allocations).
int export_with_failing_allocation(const std::string& path, const std::vector<et::Ausgabe>& rows, long n) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    Outcome outcome = written;
    // Set after the fork, so the count starts with the export and the parent's own allocations are
    // not affected.
    zv::rt::fail_allocation_in(n);
    try {
      et::schreibe(path, "de", rows, true);
    } catch (...) {
      // As the command answers it.
      const std::string m = AppError::from_current_exception().message();
      // The shortage can be reported with or without the XLSX prefix, depending on where it
      // strikes, and both count as a proper refusal. Other messages go to stderr, since the exit
      // status cannot carry the text.
      outcome =
          m == "Nicht genug Arbeitsspeicher" || m == "XLSX konnte nicht geschrieben werden: Nicht genug Arbeitsspeicher"
              ? refused_with_message
              : other_exception;
      if (outcome == other_exception) std::fprintf(stderr, "allocation %ld: %s\n", n, m.c_str());
    }
    // A remaining count of 0 means that the nth allocation was reached. An export that finishes
    // earlier ends with 10 and tells the parent that there are no further steps to try.
    const bool reached = zv::rt::allocations_before_failure() == 0;
    ::_exit(outcome + (reached ? 0 : 10));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Memory running out at each allocation of an export in turn (a stride of them): the reserve serves
// it and the file is written whole; never the process ended.
TEST(QuestionExportOutOfMemory, AFailedAllocationAtAnyStepIsServedAndTheFileWrittenWhole) {
  // The argument 0 switches the failure off; a false result means that the allocator is not built
  // in and nothing below could be tested.
  if (!zv::rt::fail_allocation_in(0)) GTEST_SKIP() << "built without the program's allocator (sanitizers)";
  store::testing::TempDir tmp;
  const auto rows = many_rows(200);
  // How many allocations the export makes, counted with a switch set too far to be reached.
  constexpr long far = 1L << 40;
  zv::rt::fail_allocation_in(far);
  // Uses the same rows and arguments as the children, so that the count matches what they will do.
  et::schreibe((tmp / "gezaehlt.xlsx").string(), "de", rows, true);
  // The switch counts down, so the difference to its start is the number made: if it stands 3,000
  // below, the export made 3,000 allocations.
  const long used = far - zv::rt::allocations_before_failure();
  zv::rt::fail_allocation_in(0);
  // Catches a switch that does not count; with a count near 0 the loop would end after a few
  // rounds and prove nothing.
  ASSERT_GT(used, 10);
  // Keeps the number of forks near 150: 3,000 allocations give a stride of 20. Below 150 the
  // division gives 0, and the maximum keeps the loop moving by 1.
  const long stride = std::max(1L, used / 150);
  long n = 1;
  // Runs until a child reports that its failure was never reached, which happens once n is past
  // the last allocation; the loop therefore does not depend on the exact count.
  for (int end = 0; end < 10; n += stride) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    const auto path = (tmp / ("fragen-" + std::to_string(n) + ".xlsx")).string();
    end = export_with_failing_allocation(path, rows, n);
    // Stricter than the address-space test: a refusal is not accepted here, because a single
    // failed allocation has to be covered by the reserve. 0 means written with the failure
    // reached, 10 written without it.
    ASSERT_TRUE(end == written || end == written + 10) << "child ended with " << end;
    EXPECT_TRUE(std::filesystem::exists(path));
  }
}

}  // namespace
}  // namespace zv::transfer::testing
