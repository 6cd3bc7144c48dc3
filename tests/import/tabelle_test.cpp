// The question spreadsheet: separator, column and type names, numbers, and rows to questions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "common/i18n.hpp"
#include "helpers.hpp"
#include "transfer/import_tabelle.hpp"

namespace {

using namespace zv::transfer::import_tabelle;
using Tabelle = zv::testing::ImportTest;

// The most frequent separator wins. On a tie the semicolon goes before the comma and the comma
// before the tab: "a,b;c" has one of each and gives ';', "a\tb,c" gives ','. A line without any
// separator gives ';'.
TEST_F(Tabelle, SeparatorByCounts) {
  struct Case {
    const char* line;
    char sep;
  } cases[] = {{"a,b;c;d", ';'}, {"a,b;c", ';'}, {"a\tb,c", ','}, {"abc", ';'}, {"a\tb\tc,d", '\t'}, {"a,b,c;d", ','}};
  for (const auto& c : cases) EXPECT_EQ(trenner(c.line), c.sep) << c.line;
}

// Names are compared without regard to case, including umlauts, and after outer blanks are cut,
// "_" and "-" become blanks and runs of blanks shrink to one. Answer columns count from 1 to 12
// and are stored from 0, so "Antwort 12" gives 11, while 0, 13 and a number too large for an
// integer give no column. The blank before the number is required: "antwort1" is unknown.
TEST_F(Tabelle, HeaderNames) {
  const auto antwort = [](std::size_t n) { return std::optional(Spalte{Art::Antwort, n}); };
  // Columns that are not answers carry the index 0.
  const auto art = [](Art a) { return std::optional(Spalte{a, 0}); };
  struct Case {
    const char* cell;
    std::optional<Spalte> kind;
  } cases[] = {
      {"  LÖSUNG ", art(Art::Loesung)},
      {"erklärung", std::nullopt},
      {"Erklaerung", art(Art::Musterloesung)},
      {"Antwort 12", antwort(11)},
      {"Antwort 0", std::nullopt},
      {"Antwort 13", std::nullopt},
      {"answer +3", antwort(2)},
      {"Option 007", antwort(6)},
      {"antwort_2", antwort(1)},
      {"Answer-4", antwort(3)},
      {"ANTWORT   5", antwort(4)},
      {"antwort -2", antwort(1)} /* the hyphen is a blank once normalised */,
      {"antwort1", std::nullopt},
      {"Zeit (s)", art(Art::Zeit)},
      {"Zeit (min)", std::nullopt},
      {"Question  Text", art(Art::Frage)},
      {"Schlagwörter", art(Art::Schlagwoerter)},
      {"tags", art(Art::Schlagwoerter)},
      {"Fragetyp", art(Art::Typ)},
      {"richtige_antwort", art(Art::Loesung)},
      {"Antwort 99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(spalte_von(c.cell), c.kind) << c.cell;
}

// Case and outer blanks do not matter, but inner blanks are not merged as they are in column
// names: "multiple  choice" with two blanks is unknown. The bare "Multiple Choice" means one
// correct answer; several need the longer name.
TEST_F(Tabelle, TypeNames) {
  struct Case {
    const char* name;
    std::optional<std::string_view> tag;
  } cases[] = {{"Multiple Choice", "mc_single"},
               {"multiple  choice", std::nullopt},
               {"poll+", "poll_multi"},
               {" SCHÄTZUNG ", "estimate"},
               {"Mehrfachauswahl", "mc_multi"},
               {"cloze", std::nullopt},
               {"multiple choice (several correct)", "mc_multi"},
               {"Word Cloud", "wordcloud"},
               {"term", "formula"}};
  for (const auto& c : cases) EXPECT_EQ(typ_von(c.name), c.tag) << c.name;
}

// Unlike parse_decimal, this accepts a decimal comma and outer blanks, and refuses "inf" and
// "nan". A cell with both a point and a comma, such as "1.234,5", is refused rather than read as a
// thousand and more.
TEST_F(Tabelle, DecimalNumbers) {
  struct Case {
    const char* cell;
    std::optional<double> value;
  } cases[] = {{"3,5", 3.5},       {" -0.25 ", -0.25},     {"1.234,5", std::nullopt},
               {"", std::nullopt}, {"inf", std::nullopt},  {"nan", std::nullopt},
               {"1e3", 1000.0},    {"5 kg", std::nullopt}, {"+7", 7.0}};
  for (const auto& c : cases) EXPECT_EQ(zahl(c.cell), c.value) << c.cell;
}

// A header needs columns of at least two different kinds. "Frage;Text" names the question twice
// and fails, while two answer columns beside "Frage" pass. "Titel" next to one answer column is
// not enough.
TEST_F(Tabelle, HeaderDetection) {
  EXPECT_TRUE(ist_kopfzeile("Frage;Antwort 1"));
  EXPECT_TRUE(ist_kopfzeile("\"Typ\",\"Lösung\""));
  EXPECT_FALSE(ist_kopfzeile("Titel;Antwort 1"));
  EXPECT_FALSE(ist_kopfzeile("Frage;Text"));  // one kind twice
  EXPECT_FALSE(ist_kopfzeile("Frage"));
  EXPECT_TRUE(ist_kopfzeile("Antwort 1;Antwort 2;Frage"));
}

// Builds a row whose answers keep their column index. An empty text leaves a gap instead of moving
// the others up: {"", "Paris"} stores just Paris, with index 1.
Zeile answers(std::vector<std::string> texts, std::string loesung = "", std::string typ = "") {
  Zeile z;
  z.frage = "Frage?";
  z.typ = std::move(typ);
  z.loesung = std::move(loesung);
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (!texts[i].empty()) z.antworten.emplace_back(i, texts[i]);
  return z;
}

// A solution entry is compared with the answer texts before it is read as a position: with the
// answers "2" and "1", the solution "1" means the second one, b. A star before an answer outranks
// the column, so "*Paris" wins over "a". Without a named type, the number of hits picks it: none
// gives a poll, one mc_single, two mc_multi.
TEST_F(Tabelle, CorrectMarksFromTheSolutionColumn) {
  struct Case {
    Zeile row;
    std::string qtype;
    // Null means that the options must have no "correct" key at all. That differs from the empty
    // list, which the named type "mc" gives when the solution matches no choice.
    nlohmann::json correct;
  } cases[] = {
      {answers({"Rom", "Paris", "Berlin"}, "paris"), "mc_single", {"b"}},
      {answers({"Rom", "Paris", "Berlin"}, "B"), "mc_single", {"b"}},
      {answers({"Rom", "Paris", "Berlin"}, "2; 3"), "mc_multi", {"b", "c"}},
      {answers({"Rom", "Paris", "Berlin"}, ""), "poll", nullptr},
      {answers({"2", "1"}, "1"), "mc_single", {"b"}},
      {answers({"A", "B", "C"}, "b"), "mc_single", {"b"}},
      {answers({"Rom", "*Paris", "Berlin"}, "a"), "mc_single", {"b"}},
      {answers({"Rom", "* Paris"}), "mc_single", {"b"}},
      {answers({"", "Paris"}, "B", "mc"), "mc_single", nlohmann::json::array()},
      {answers({"Rom", "Paris"}, "0, +, -"), "poll", nullptr},
  };
  for (auto& c : cases) {
    const auto q = zeile_zu_frage(c.row, 3);
    EXPECT_EQ(q.qtype, c.qtype) << q.options_json;
    const auto o = nlohmann::json::parse(q.options_json);
    if (c.correct.is_null())
      EXPECT_FALSE(o.contains("correct")) << q.options_json;
    else
      EXPECT_EQ(o["correct"], c.correct) << q.options_json;
  }
  // One star is taken as the mark and the rest of the text is kept, so bold text counts as marked
  // and loses its first star.
  const auto bold = zeile_zu_frage(answers({"**Paris**", "Rom"}), 2);
  EXPECT_EQ(nlohmann::json::parse(bold.options_json)["choices"][0]["text_md"], "*Paris**");
  EXPECT_EQ(nlohmann::json::parse(bold.options_json)["correct"], nlohmann::json({"a"}));
  // In a poll the star is still removed from the text, but no correct answer is written.
  const auto poll = zeile_zu_frage(answers({"*ja", "nein"}, "", "poll"), 2);
  EXPECT_EQ(poll.options_json, R"({"choices":[{"id":"a","text_md":"ja"},{"id":"b","text_md":"nein"}]})");
}

TEST_F(Tabelle, OptionsByType) {
  // The title is set so that a row is not refused for lacking one, whatever its type.
  const auto row = [](std::string typ, std::string loesung, std::vector<std::string> texts = {}) {
    Zeile z = answers(std::move(texts), std::move(loesung), std::move(typ));
    z.titel = "T";
    return z;
  };
  Zeile numeric = row("numeric", "3,5");
  numeric.toleranz = "0,1";
  // Just the second answer column is filled, so the text must become the upper label, and the
  // lower one stays empty. The empty solution gives the range 1 to 5.
  Zeile scale_swap = row("scale", "", {"", "viel"});
  struct Case {
    Zeile z;
    std::string options;
  } cases[] = {
      {row("", ""), R"({"max_len":500})"},
      {row("open", "a | b|"), R"({"accept":["a","b"],"max_len":500})"},
      {numeric, R"({"answer":3.5,"tolerance":0.1,"unit":""})"},
      {row("estimate", ""), R"({"reference":null,"unit":""})"},
      {row("scale", "0–10", {"wenig", "viel"}), R"({"label_max":"viel","label_min":"wenig","max":10,"min":0})"},
      {row("scale", "-2-2"), R"({"label_max":"","label_min":"","max":2,"min":-2})"},
      {scale_swap, R"({"label_max":"viel","label_min":"","max":5,"min":1})"},
      {row("budget", "", {"x", "y"}), R"({"items":[{"id":"a","text_md":"x"},{"id":"b","text_md":"y"}],"total":100})"},
      {row("wordcloud", "5"), R"({"max_len":30,"max_words":5})"},
      {row("ideas", ""), "{}"},
      {row("formula", "x^2 | 2x"), R"({"answers":["x^2","2x"]})"},
      {row("order", "", {"eins", "zwei"}),
       R"({"correct_order":["a","b"],"items":[{"id":"a","text_md":"eins"},{"id":"b","text_md":"zwei"}]})"},
  };
  // In "-2-2" the first hyphen is a sign and the second separates the ends, giving -2 to 2. The
  // list "a | b|" is split at the bars, its parts are trimmed and the empty last one is dropped.
  for (auto& c : cases) EXPECT_EQ(zeile_zu_frage(c.z, 2).options_json, c.options) << c.z.typ;
}

TEST_F(Tabelle, RefusedRowsNameTheRow) {
  const auto timed = [](std::string zeit) {
    Zeile z = answers({});
    z.zeit = std::move(zeit);
    return z;
  };
  // The unit "s" may follow with or without a blank, or be left out.
  for (const char* ok : {"90 s", "90s", "90"}) EXPECT_EQ(zeile_zu_frage(timed(ok), 7).time_budget_s, 90) << ok;
  // An empty cell means no time limit, unlike "0", which is refused.
  EXPECT_FALSE(zeile_zu_frage(timed(""), 7).time_budget_s);
  for (const char* bad : {"0", "7201", "90 sek", "1,5"})
    EXPECT_EQ(zeile_zu_frage(timed(bad), 7).error, "Row 7: Give the time in seconds from 1 to 7200") << bad;

  // A single number is no range. An empty cell would have given the default scale instead.
  Zeile scale = answers({}, "5", "scale");
  EXPECT_EQ(zeile_zu_frage(scale, 4).error, "Row 4: Solution: give the range like “1-5”");
  // A numeric question needs its solution, whereas an estimate with an empty one gets a null
  // reference.
  Zeile numeric = answers({}, "", "numeric");
  EXPECT_EQ(zeile_zu_frage(numeric, 4).error, "Row 4: Solution: number missing");
  numeric.loesung = "3";
  numeric.toleranz = "-1";
  EXPECT_EQ(zeile_zu_frage(numeric, 4).error, "Row 4: Tolerance: give a number from 0");
  Zeile unknown = answers({}, "", "Quatsch");
  // The time is wrong as well, so the error below shows that the type is checked before it.
  unknown.zeit = "0";
  const auto refused = zeile_zu_frage(unknown, 9);
  EXPECT_EQ(refused.error, "Row 9: Unknown question type “Quatsch”");
  EXPECT_EQ(refused.title, "Frage?");
  EXPECT_EQ(refused.row, 9u);

  // Neither a title nor a question text is left, so the title check refuses the row, and its
  // message gets the row number in front.
  Zeile untitled = answers({"a", "b"}, "", "poll");
  untitled.frage.clear();
  EXPECT_EQ(zeile_zu_frage(untitled, 5).error, "Row 5: Title missing");
  zv::common::i18n::set_locale("de");
  EXPECT_EQ(zeile_zu_frage(untitled, 5).error, "Zeile 5: Titel fehlt");
  untitled.typ = "x";
  const auto de = zeile_zu_frage(untitled, 5);
  EXPECT_EQ(de.error, "Zeile 5: Unbekannter Fragetyp „x“");
  // With no text to take a title from, the refused row is titled with its own number, in the
  // interface language.
  EXPECT_EQ(de.title, "Zeile 5");
}

}  // namespace
