// The import entry point: format names, detection, Aiken, the spreadsheet as CSV and the limits.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "commands/courses.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "helpers.hpp"
#include "transfer/import_parse.hpp"

namespace {

using namespace zv::transfer::import_parse;
using zv::transfer::import_record::to_json;
using Parse = zv::testing::ImportTest;

std::string failure(std::string_view format, std::string_view text) {
  try {
    parse(format, text);
  } catch (const zv::AppError& e) {
    EXPECT_EQ(e.code(), "invalid");
    return e.message();
  }
  return "no error";
}

TEST_F(Parse, FormatNamesAreExact) {
  EXPECT_EQ(failure("GIFT", "x"), "Unknown import format: GIFT");
  zv::common::i18n::set_locale("de");
  EXPECT_EQ(failure("Auto", "x"), "Unbekanntes Importformat: Auto");
  EXPECT_TRUE(parse("auto", "").empty());
  EXPECT_TRUE(parse("csv", ";;\n ; \n").empty());
  EXPECT_TRUE(parse("auto", ";;\n;;").empty());  // rows of a table with nothing in them
}

TEST_F(Parse, DetectionOrder) {
  struct Case {
    std::string text, format;
  } cases[] = {
      {"Frage;Antwort 1\nWas?;x", "csv"},
      {"\xEF\xBB\xBF"
       "Typ,Frage\nopen,Was?",
       "csv"},
      {"Titel;Antwort 1\nT;x", "csv"},
      {"Frage\nWas?\nWo?", "csv"},
      {"questiontext,answer1\nWhat?,x", "csv"},
      {"Nur Text", "gift"},
      {"Erste Frage\n\nZweite Frage", "gift"},
      {"A{}\nB", "gift"},
      {"::T::Frage <quiz> {=a ~b}", "xml"},
      {"  <?xml version=\"1.0\"?><root/>", "xml"},
      {"Frage\nA. eins\nB. zwei\n  Answer: B", "aiken"},
      {"::T::Frage{=a ~b}", "gift"},
  };
  for (const auto& c : cases) EXPECT_EQ(detect(c.text), c.format) << c.text;
}

TEST_F(Parse, LineEndsDoNotMatter) {
  const std::string lf = "Typ;Frage;Antwort 1;Antwort 2\nmc;\"Zwei\nZeilen\";*a;b\n\nopen;Was?;;\n";
  std::string crlf, cr;
  for (char c : lf) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    cr += c == '\n' ? '\r' : c;
  }
  const auto expected = to_json(parse("auto", lf));
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(expected[1]["row"], 4);
  EXPECT_EQ(to_json(parse("auto", crlf)), expected);
  EXPECT_EQ(to_json(parse("auto", cr)), expected);
  const std::string gift = "::A::eins{}\n\n::B::zwei{=x ~y}";
  EXPECT_EQ(to_json(parse("gift", "::A::eins{}\r\n\r\n::B::zwei{=x ~y}")), to_json(parse("gift", gift)));
}

TEST_F(Parse, ByteOrderMarksAreDroppedForEveryFormat) {
  const auto gift = parse("auto", "\xEF\xBB\xBF::Titel::Frage{}");
  ASSERT_EQ(gift.size(), 1u);
  EXPECT_EQ(gift[0].title, "Titel");
  const auto aiken = parse("aiken", "\xEF\xBB\xBF\xEF\xBB\xBFStamm\nA. a\nB. b\nANSWER: A");
  ASSERT_EQ(aiken.size(), 1u);
  EXPECT_EQ(aiken[0].body_md, "Stamm");
}

TEST_F(Parse, AikenRules) {
  const auto got = parse("auto", zv::testing::read_fixture("aiken.txt"));
  zv::testing::expect_candidates(got, nlohmann::json::parse(zv::testing::read_fixture("aiken.expected.json")));
}

TEST_F(Parse, SheetFilesGiveTheSameCandidates) {
  const auto expected = nlohmann::json::parse(zv::testing::read_fixture("fragen.expected.json"));
  zv::common::i18n::set_locale("de");
  for (const char* name : {"fragen.csv", "fragen.tsv", "fragen_quelle.csv"}) {
    SCOPED_TRACE(name);
    zv::testing::expect_candidates(parse("auto", zv::testing::read_fixture(name)), expected);
  }
  for (const char* name : {"fragen.xlsx", "fragen.ods"}) {
    SCOPED_TRACE(name);
    const std::string text =
        zv::commands::courses::read_table_file(std::string(ZV_TEST_FIXTURES) + "/import/" + name).text;
    zv::testing::expect_candidates(parse("csv", text), expected);
  }
}

TEST_F(Parse, SpreadsheetHeaders) {
  EXPECT_EQ(parse("csv", "Titel;Lösung\nT;x").size(), 1u);
  EXPECT_EQ(failure("auto", "Typ;Lösung\nopen;x"),
            "The first row needs the column names — at least “Question” (or “Title”). The template shows the layout. "
            "Found: “Typ”, “Lösung”");
  // A table of columns this reader does not know is refused, not read as one GIFT question.
  EXPECT_EQ(failure("auto", "questiontext\nWhat is 2+2?\nWhat is 3+3?"),
            "The first row needs the column names — at least “Question” (or “Title”). The template shows the layout. "
            "Found: “questiontext”");
  const auto one_column = parse("auto", "Frage\nWas ist 2+2?\nWas ist 3+3?\n");
  ASSERT_EQ(one_column.size(), 2u);
  EXPECT_EQ(one_column[1].body_md, "Was ist 3+3?");
  const auto two_titles = parse("csv", "Titel;Frage;Title\nDeutsch;Was?;\n");
  ASSERT_EQ(two_titles.size(), 1u);
  EXPECT_EQ(two_titles[0].title, "Was?");  // the right column wins, empty or not
  const auto order = parse("csv", "Frage;Antwort 3;Antwort 1;Antwort 2\nWas?;drei;eins;\n");
  EXPECT_EQ(order[0].options_json, R"({"choices":[{"id":"a","text_md":"eins"},{"id":"b","text_md":"drei"}]})");
  const auto blank_rows = parse("csv", "\n;\nFrage\n;\n \nWas?\n");
  ASSERT_EQ(blank_rows.size(), 1u);
  EXPECT_EQ(blank_rows[0].row, 4u);
}

TEST_F(Parse, ColumnsTheSheetDoesNotKnowAreNamed) {
  using zv::testing::warning;
  const auto warnings = [](const auto& q) { return nlohmann::json(to_json(q).at("warnings")); };
  const auto got = parse("auto",
                         "question,option_a,option_b,answer,explanation\n"
                         "How far is the penalty mark?,9.15 m,11 m,B,Eleven metres.\n"
                         "Who keeps the score?,,,,The referee.\n"
                         "Which one is red?,Sky,Rose,rose,\n"
                         "Two cells only?,x,,y,\n");
  ASSERT_EQ(got.size(), 4u);
  // The row is still what the known columns make of it; the preview says what the others held.
  EXPECT_EQ(got[0].qtype, "open");
  EXPECT_EQ(got[0].solution_md, "Eleven metres.");
  EXPECT_EQ(warnings(got[0]),
            nlohmann::json::array({warning("columns_ignored", {{"columns", "option_a, option_b, answer"}}),
                                   warning("choices_ignored", {{"choices", "9.15 m, 11 m"}, {"key", "B"}})}));
  EXPECT_EQ(warnings(got[1]), nlohmann::json::array());
  EXPECT_EQ(warnings(got[2]),
            nlohmann::json::array({warning("choices_ignored", {{"choices", "Sky, Rose"}, {"key", "rose"}})}));
  EXPECT_EQ(warnings(got[3]), nlohmann::json::array());
  // Where the headers name choices, only their cells are called choices; the rest is "not read".
  const auto laws = parse("csv",
                          "id,law,law name,question,option_a,option_b,option_c,option_d,answer,edition\n"
                          "q001,1,The Field of Play,How far is the penalty mark?,9.15 m,11 m,12 yards,16.5 m,B,"
                          "IFAB Laws of the Game 2025/26\n"
                          "q002,3,The Players,How many players?,11,,,,A,IFAB\n");
  ASSERT_EQ(laws.size(), 2u);
  EXPECT_EQ(warnings(laws[0]),
            nlohmann::json::array(
                {warning("columns_ignored",
                         {{"columns", "id, law, law name, option_a, option_b, option_c, option_d, answer, edition"}}),
                 warning("choices_ignored", {{"choices", "9.15 m, 11 m, 12 yards, 16.5 m"}, {"key", "B"}}),
                 warning("cells_not_read", {{"cells", "q001, 1, The Field of Play, IFAB Laws of the Game 2025/26"}})}));
  EXPECT_EQ(warnings(laws[1]), nlohmann::json::array());
  // The key is the cell of the column named as one, not a number of a column beside it.
  const auto key_first = parse("csv",
                               "id,question,A,B,C,D,answer,law,law name\n"
                               "q001,How far is the penalty mark?,9.15 m,11 m,12 yards,16.5 m,B,1,The Field of Play\n");
  ASSERT_EQ(key_first.size(), 1u);
  EXPECT_EQ(
      warnings(key_first[0]),
      nlohmann::json::array({warning("columns_ignored", {{"columns", "id, A, B, C, D, answer, law, law name"}}),
                             warning("choices_ignored", {{"choices", "9.15 m, 11 m, 12 yards, 16.5 m"}, {"key", "B"}}),
                             warning("cells_not_read", {{"cells", "q001, 1, The Field of Play"}})}));
  // A sheet of known columns says nothing.
  EXPECT_TRUE(parse("csv", "Frage;Antwort 1;Antwort 2;Lösung\nWas?;a;b;A\n").at(0).warnings.empty());
}

// In a sheet whose rows name their type, rows with neither a type nor choices are notes beside the
// questions; in a sheet without types such a row is an open question as before.
TEST_F(Parse, NoteRowsOfATypedSheetAreSkippedAndNamed) {
  using zv::testing::warning;
  struct Case {
    std::string name, sheet;
    std::vector<std::string> qtypes;
    nlohmann::json first_warnings;
  };
  const Case cases[] = {
      {"note rows beside typed rows",
       "Typ;Titel;Frage;Antwort 1;Antwort 2;Lösung\n"
       "MCQ;Q1;Capital of France?;Paris;Lyon;1\n"
       ";;Note 1: Presence of Question name is optional;;;\n"
       "open;Q2;Why?;;;\n"
       ";Note 2: the key is the number of the choice;;;;\n",
       {"mc_single", "open"},
       nlohmann::json::array({warning("rows_skipped", {{"rows", "3, 5"}})})},
      {"a row with choices but no type stays a question",
       "Typ;Frage;Antwort 1;Antwort 2\nmc;Eins?;*a;b\n;Zwei?;*c;d\n",
       {"mc_single", "mc_single"},
       nlohmann::json::array()},
      {"without any type a text-only row is an open question",
       "Typ;Frage;Antwort 1;Antwort 2\n;Eins?;;\n;Zwei?;*a;b\n",
       {"open", "mc_single"},
       nlohmann::json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse("csv", c.sheet);
    ASSERT_EQ(got.size(), c.qtypes.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].qtype, c.qtypes[i]);
      EXPECT_TRUE(got[i].valid) << got[i].error.value_or("-");
    }
    EXPECT_EQ(nlohmann::json(to_json(got[0]).at("warnings")), c.first_warnings);
  }
}

TEST_F(Parse, WholeTextFailures) {
  const std::string unclosed = failure("csv", "Frage\n\"offen\nweiter");
  EXPECT_TRUE(unclosed.starts_with("CSV: ")) << unclosed;
  EXPECT_NE(unclosed.find("line 2"), std::string::npos) << unclosed;
  zv::common::i18n::set_locale("de");
  const std::string huge(max_text_bytes + 1, 'x');
  EXPECT_NE(failure("gift", huge).find("128 MiB"), std::string::npos);
  EXPECT_TRUE(failure("xml", "<quiz><a></quiz>").starts_with("XML-Fehler: "));
}

TEST_F(Parse, TextsOfOtherEncodingsAreDecodedAndAMixtureIsSaid) {
  using zv::testing::warning;
  // Windows-1252, as an older editor saves a GIFT file: quotation marks and umlauts.
  const auto cp1252 = parse("gift", "::J::J\xFCrgen \x84Jo\x93 M\xFCller?{}");
  ASSERT_EQ(cp1252.size(), 1u);
  EXPECT_EQ(cp1252[0].body_md, "Jürgen „Jo“ Müller?");
  EXPECT_TRUE(cp1252[0].warnings.empty());
  // The same text once read as ISO 8859-1 holds control characters in place of the marks.
  EXPECT_EQ(parse("gift", "::J::J\u00FCrgen \u0084Jo\u0093 M\u00FCller?{}").at(0).body_md, "Jürgen „Jo“ Müller?");
  // Windows-1252 whose "ß“" are the bytes of a UTF-8 sequence reads as Windows-1252, unwarned.
  const auto fun = parse("gift", "::S::\x84Viel Spa\xDF\x93?{}");
  ASSERT_EQ(fun.size(), 1u);
  EXPECT_EQ(fun[0].body_md, "„Viel Spaß“?");
  EXPECT_TRUE(fun[0].warnings.empty());
  // UTF-8 beside a byte Windows-1252 leaves undefined keeps the UTF-8 and says that the file fits neither.
  const auto mixed = parse("csv", "Frage;Antwort 1;Antwort 2\nJürgen oder J\xFCrgen\x81?;*ja;nein\n");
  ASSERT_EQ(mixed.size(), 1u);
  EXPECT_EQ(mixed[0].body_md, "Jürgen oder Jürgen\uFFFD?");
  EXPECT_EQ(nlohmann::json(to_json(mixed[0]).at("warnings")),
            nlohmann::json::array({warning("encoding_unknown", {{"reading", "UTF-8/Windows-1252"}})}));
  // A sheet saved from Excel as CSV in Windows-1252, with a name pasted in from a UTF-8 web page: the
  // name reads as written beside the umlauts and quotation marks, and the file is said to mix both.
  const auto excel = parse("csv",
                           "Frage;Antwort 1;Antwort 2\r\n"
                           "Wer schrieb \x84"
                           "Faust\x93? (Frau M\xFCller);*Goethe;Schiller\r\n"
                           "Welche Gr\xF6\xDF"
                           "e hat Jürgen Kowalczyk gemessen?;*Länge;Zeit\r\n");
  ASSERT_EQ(excel.size(), 2u);
  EXPECT_EQ(excel[0].body_md, "Wer schrieb „Faust“? (Frau Müller)");
  EXPECT_EQ(excel[1].body_md, "Welche Größe hat Jürgen Kowalczyk gemessen?");
  EXPECT_NE(to_json(excel[1]).dump().find("Länge"), std::string::npos) << to_json(excel[1]).dump();
  EXPECT_EQ(nlohmann::json(to_json(excel[0]).at("warnings")),
            nlohmann::json::array({warning("encoding_unknown", {{"reading", "UTF-8/Windows-1252"}})}));
}

TEST_F(Parse, WideRowsAndLargeCellsAreRead) {
  std::string wide = "Frage;Antwort 1\nWas?;x";
  for (int i = 0; i < 10000; ++i) wide += ";surplus";
  const auto w = parse("csv", wide);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].qtype, "poll");
  const std::string big(10u << 20, 'y');
  const auto b = parse("csv", "Titel;Frage\nT;\"" + big + "\"");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].body_md.size(), big.size());
}

}  // namespace
