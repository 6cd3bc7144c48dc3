/*
 * Has `tabelle_vorlage::vorlage` write a question template workbook into a scratch folder and
 * reads the file back from disk. Cell texts come back through the project's sheet reader, where
 * sheet 0 holds the example questions and sheet 1 the notes on the columns; widths, wrapping,
 * fills and frozen panes come from openpyxl. Expected rows go through `sheet_row`, which cuts
 * trailing blanks just as `read_grid` does, so whole rows can be compared, length included. The
 * texts are pinned word for word, so a change of wording in the template needs the same change
 * here.
 */
#include "transfer/tabelle_vorlage.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/i18n.hpp"
#include "sheet_fixture.hpp"

namespace zv::transfer::testing {
namespace {

namespace tv = tabelle_vorlage;

// Each test gets its own fixture object and so its own scratch folder, which goes away with it.
// The locale is set to German on both sides of a test, because one of them switches it to English
// and the setting would otherwise outlast that test.
class Vorlage : public ::testing::Test {
 protected:
  void SetUp() override { common::i18n::set_locale("de"); }
  void TearDown() override { common::i18n::set_locale("de"); }
  ScratchDir dir_;
};

// Columns A … U of one example row.
std::vector<std::string> row(std::string typ, std::string titel, std::string frage, std::vector<std::string> antworten,
                             std::string loesung = "", std::string toleranz = "", std::string einheit = "") {
  std::vector<std::string> cells{std::move(typ), std::move(titel), std::move(frage)};
  // Pads the answers to the twelve columns D to O, so that the solution lands in P, the tolerance
  // in Q and the unit in R. With three answers, nine blanks follow; answers beyond the twelfth
  // would be cut off.
  antworten.resize(12);
  cells.insert(cells.end(), antworten.begin(), antworten.end());
  cells.push_back(std::move(loesung));
  cells.push_back(std::move(toleranz));
  cells.push_back(std::move(einheit));
  // Cuts the blanks at the end again: a row with five answers and nothing after them ends up with
  // 3 + 5 = 8 cells.
  return sheet_row(std::move(cells));
}

TEST_F(Vorlage, NineExamplesOnlyTheFirstWithTimeAndTags) {
  const auto path = dir_.path / "vorlage.xlsx";
  tv::vorlage(path.string(), "de");
  EXPECT_EQ(read_sheet_names(path), (std::vector<std::string>{"Fragen", "Hinweise"}));
  const auto grid = read_grid(path, 0);
  // The header and nine examples. This has to stop the test on failure, since the lines below
  // index into the grid.
  ASSERT_EQ(grid.size(), 10u);
  EXPECT_EQ(grid[0][0], "Typ");
  EXPECT_EQ(grid[0][20], "Schlagwörter");
  auto first =
      row("Einfachauswahl", "Ohmsches Gesetz", "Wie groß ist R bei U = 10 V und I = 2 A?", {"*5 Ω", "20 Ω", "0.2 Ω"});
  // `row` returned only six cells here, its trailing blanks being cut. Widening to 18 restores
  // columns A to R, so the three cells inserted next fall into S, T and U: model answer, time and
  // tags.
  first.resize(18);
  first.insert(first.end(), {R"($R = U / I = 5\,\Omega$)", "60", "elektrotechnik"});
  const Grid expected = {
      first,
      row("Mehrfachauswahl", "Primzahlen", "Welche Zahlen sind Primzahlen?", {"*2", "*3", "4", "*5", "9"}),
      row("Abstimmung", "Tempo", "Wie ist das Tempo?", {"Zu schnell", "Passt", "Zu langsam"}),
      row("Offen", "Gesetz benennen", "Welches Gesetz verbindet Spannung, Strom und Widerstand?", {},
          "Ohmsches Gesetz | Ohm'sches Gesetz"),
      row("Zahl", "Erdbeschleunigung", "Wie groß ist die Erdbeschleunigung?", {}, "9,81", "0,05", "m/s²"),
      row("Reihenfolge", "Phasen", "Bringen Sie die Phasen in die richtige Reihenfolge.",
          {"Planung", "Umsetzung", "Test"}),
      row("Skala", "Sicherheit", "Wie sicher fühlen Sie sich?", {"gar nicht", "sehr"}, "1-5"),
      row("Wortwolke", "Assoziationen", "Woran denken Sie?", {}, "3"),
      row("Rangfolge", "Themen", "Welches Thema sollen wir vertiefen?", {"Routing", "Switching", "WLAN"}),
  };
  // Row lengths count in this comparison, so a time or tag in one of the other eight examples
  // would make its row longer and fail the test.
  EXPECT_EQ(Grid(grid.begin() + 1, grid.end()), expected);
}

TEST_F(Vorlage, EnglishExamplesUseThePoint) {
  const auto path = dir_.path / "template.xlsx";
  tv::vorlage(path.string(), "en");
  EXPECT_EQ(read_sheet_names(path), (std::vector<std::string>{"Questions", "Notes"}));
  const auto grid = read_grid(path, 0);
  ASSERT_EQ(grid.size(), 10u);
  EXPECT_EQ(grid[0][0], "Type");
  // The twelve blanks stand for columns G to R, between the third answer in F and the model answer
  // in S.
  EXPECT_EQ(grid[1], sheet_row({"Single choice",
                                "Ohm's law",
                                "What is R for U = 10 V and I = 2 A?",
                                "*5 Ω",
                                "20 Ω",
                                "0.2 Ω",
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
                                R"($R = U / I = 5\,\Omega$)",
                                "60",
                                "electrical engineering"}));
  // Row 0 is the header, so index 5 is the fifth example, the counterpart of the German "Zahl" row
  // with 9,81.
  EXPECT_EQ(grid[5], row("Numeric", "Gravity", "Acceleration due to gravity?", {}, "9.81", "0.05", "m/s²"));
  EXPECT_EQ(grid[7], row("Scale", "Confidence", "How confident do you feel?", {"not at all", "very"}, "1-5"));
  // Trailing blanks are gone, so a row's length gives its last filled column. 19 cells reach as
  // far as S; a time in T would make 20 and tags in U 21.
  for (std::size_t r = 2; r < grid.size(); ++r) EXPECT_LE(grid[r].size(), 19u) << "row " << r << " has time or tags";
}

TEST_F(Vorlage, NotesSheetExplainsEveryColumn) {
  // Ten rows below the heading cover all 21 columns, since the twelve answer columns share one;
  // the last row names what the table cannot hold.
  const Grid de = {
      {"Spalte", "Bedeutung"},
      {"Typ",
       "Einfachauswahl, Mehrfachauswahl, Abstimmung, Abstimmung+, Offen, Zahl, Schätzung, Reihenfolge, Rangfolge, "
       "Punktebudget, Skala, Wortwolke. Leer: Antworten mit * ergeben Einfach- oder Mehrfachauswahl, Antworten ohne * "
       "eine Abstimmung, keine Antworten eine offene Frage."},
      {"Titel", "Kurzer Titel; leer: die erste Zeile der Frage."},
      {"Frage", "Fragetext; Markdown und Formeln ($…$) sind erlaubt."},
      {"Antwort 1 … 12",
       "Antwortoptionen. Ein * davor markiert eine richtige Antwort (Auswahl). Reihenfolge: die richtige Reihenfolge. "
       "Rangfolge/Punktebudget: die Elemente. Skala: Antwort 1 und 2 beschriften die Enden."},
      {"Lösung",
       "Zahl: die richtige Zahl. Schätzung: Referenzwert. Offen: Lösungsvarianten, getrennt durch |. Skala: Spannweite "
       "wie 1-5. Punktebudget: Punkte je Person (Vorgabe 100). Wortwolke: Begriffe je Person (1–5)."},
      {"Toleranz", "Zahl: erlaubte Abweichung (Komma oder Punkt)."},
      {"Einheit", "Zahl und Schätzung: Einheit, etwa V oder m/s."},
      {"Musterlösung", "Erscheint nach dem Auflösen auf Zuruf."},
      {"Zeit", "Vorgesehene Dauer in Sekunden."},
      {"Schlagwörter", "Schlagwörter, durch Komma getrennt."},
      {"Nicht in der Tabelle",
       "Zuordnung, Lückentext, Bildfragen, Mitteilungen, Bilder und Sprachfassungen — dafür den ZentaVio-Export (.zvx) "
       "nehmen."},
  };
  const Grid en = {
      {"Column", "Meaning"},
      {"Type",
       "Single choice, Multiple select, Poll, Poll+, Open, Numeric, Estimate, Order, Ranking, Point budget, Scale, "
       "Word cloud. Empty: answers with * become single or multiple choice, answers without * a poll, no answers an "
       "open question."},
      {"Title", "Short title; empty: the first line of the question."},
      {"Question", "Question text; Markdown and formulas ($…$) are allowed."},
      {"Answer 1 … 12",
       "Answer options. A * in front marks a correct answer (choice). Order: the correct order. Ranking/point budget: "
       "the elements. Scale: Answer 1 and 2 label the ends."},
      {"Solution",
       "Numeric: the correct number. Estimate: reference value. Open: accepted answers separated by |. Scale: range "
       "such as 1-5. Point budget: points per person (default 100). Word cloud: terms per person (1–5)."},
      {"Tolerance", "Numeric: allowed deviation (comma or period)."},
      {"Unit", "Numeric and estimate: unit, e.g. V or m/s."},
      {"Model answer", "Shown after the reveal on request."},
      {"Time", "Planned duration in seconds."},
      {"Tags", "Tags, separated by commas."},
      {"Not in the table",
       "Matching, gap text, image questions, notices, images and language versions — use the ZentaVio export (.zvx) "
       "for those."},
  };
  // The third pair pins that the language code is case-sensitive: "EN" does not count as "en" and
  // yields the German notes.
  for (const auto& [lang, expected] : std::vector<std::pair<std::string, Grid>>{{"de", de}, {"en", en}, {"EN", de}}) {
    SCOPED_TRACE(lang);
    const auto path = dir_.path / ("notes-" + lang + ".xlsx");
    tv::vorlage(path.string(), lang);
    EXPECT_EQ(read_grid(path, 1), expected);
  }
}

TEST_F(Vorlage, LayoutAsOpenpyxlSeesIt) {
  const auto path = dir_.path / "layout.xlsx";
  tv::vorlage(path.string(), "de");
  const auto seen = openpyxl_layout(path, dir_.path);
  // `openpyxl_layout` returns an empty object when the script wrote no file. Stopping here matters
  // because `seen` is const, and indexing a const json object with a missing key is undefined.
  ASSERT_TRUE(seen.contains("layout")) << seen.dump();
  EXPECT_EQ(seen["sheets"], nlohmann::json::array({"Fragen", "Hinweise"}));

  // The ASSERT inside leaves only the lambda, so a missing column is reported and the test goes on
  // with the next one.
  const auto width_is = [](const nlohmann::json& widths, const std::string& col, double expected) {
    ASSERT_TRUE(widths.contains(col)) << col << " " << widths.dump();
    // The file stores the width with the font's padding added (16 becomes 16.7109375).
    const double w = widths[col].get<double>();
    // Accepts the padding but less than one whole unit: for 16, anything from 16 up to but not
    // including 17.
    EXPECT_TRUE(w >= expected && w < expected + 1) << col << " " << w;
  };
  const auto& questions = seen["layout"]["Fragen"];
  EXPECT_EQ(questions["freeze"], "A2");
  width_is(questions["widths"], "A", 16);
  width_is(questions["widths"], "B", 28);
  width_is(questions["widths"], "C", 48);
  for (char col = 'D'; col <= 'O'; ++col) width_is(questions["widths"], std::string(1, col), 22);
  // The columns after the answers get no width of their own. The script records wrapping only for
  // columns with a width, so `wrap` has no keys for them either.
  for (char col = 'P'; col <= 'U'; ++col) EXPECT_FALSE(questions["widths"].contains(std::string(1, col))) << col;
  EXPECT_EQ(questions["wrap"]["C"], true);
  EXPECT_EQ(questions["wrap"]["A"], false);
  ASSERT_EQ(questions["header"].size(), 21u);
  for (const auto& cell : questions["header"]) {
    EXPECT_EQ(cell["bold"], true) << cell.dump();
    // The colour is written as ARGB: FF is full opacity, E0F2F1 the red, green and blue parts.
    EXPECT_EQ(cell["fill"], "FFE0F2F1") << cell.dump();
  }
  for (const auto& cell : questions["second"]) {
    EXPECT_EQ(cell["bold"], false) << cell.dump();
    // openpyxl reports a cell without a fill as None, which arrives here as JSON null.
    EXPECT_TRUE(cell["fill"].is_null()) << cell.dump();
  }

  const auto& notes = seen["layout"]["Hinweise"];
  EXPECT_TRUE(notes["freeze"].is_null()) << notes["freeze"].dump();
  width_is(notes["widths"], "A", 22);
  width_is(notes["widths"], "B", 110);
  EXPECT_EQ(notes["wrap"]["B"], true);
  EXPECT_EQ(notes["wrap"]["A"], false);
  ASSERT_EQ(notes["header"].size(), 2u);
  EXPECT_EQ(notes["header"][0]["value"], "Spalte");
  for (const auto& cell : notes["header"]) {
    EXPECT_EQ(cell["bold"], true);
    EXPECT_EQ(cell["fill"], "FFE0F2F1");
  }
  for (const auto& cell : notes["second"]) EXPECT_EQ(cell["bold"], false);
}

TEST_F(Vorlage, MissingFolderFailsAndLeavesNoFile) {
  // The locale differs from the template language on purpose: the English message expected below
  // shows that errors follow the locale and not the `"de"` passed to `vorlage`.
  common::i18n::set_locale("en");
  const auto path = dir_.path / "fehlt" / "vorlage.xlsx";
  try {
    tv::vorlage(path.string(), "de");
    // Reached only if the call returned normally; without this line a missing error would pass
    // unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "invalid");
    EXPECT_TRUE(e.message().starts_with("Could not write XLSX: ")) << e.message();
  }
  // Looks at the folder rather than the file: if `vorlage` had created the missing parent, this
  // would fail, and without the folder there can be no file in it.
  EXPECT_FALSE(fs::exists(path.parent_path()));
}

}  // namespace
}  // namespace zv::transfer::testing
