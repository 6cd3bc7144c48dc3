#include "question/cloze.hpp"

#include "common/error.hpp"
#include "common/i18n.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zv::question::cloze {
namespace {

using Strings = std::vector<std::string>;
using nlohmann::json;

TEST(ClozeSegments, CutsAtTheFirstClosingBraces) {
  using K = Segment::Kind;
  struct Case {
    const char* body;
    std::vector<Segment> expected;
  };
  const Case cases[] = {
      {"", {}},
      {"plain", {{K::Text, "plain"}}},
      {"a {{x}} b", {{K::Text, "a "}, {K::Gap, "x"}, {K::Text, " b"}}},
      {"{{}}{{y}}", {{K::Gap, ""}, {K::Gap, "y"}}},
      {"a {{open only", {{K::Text, "a {{open only"}}},
      {"{{a}} then {{ unmatched", {{K::Gap, "a"}, {K::Text, " then {{ unmatched"}}},
      {"{{a{{b}}c}}", {{K::Gap, "a{{b"}, {K::Text, "c}}"}}},
      {"{{\\frac{1}{2}}}", {{K::Gap, "\\frac{1}{2"}, {K::Text, "}"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(segments(c.body), c.expected) << c.body;
}

TEST(ClozeGap, ReadsSolutionsWrongOptionsOptionsAndWidth) {
  struct Case {
    const char* content;
    Gap expected;
  };
  const Case cases[] = {
      {"Paris|paris", {{"Paris", "paris"}, {}, {}, 5}},
      {"Paris|Paname~London~paris", {{"Paris", "Paname"}, {"London", "Paris"}, {"London", "paris"}, 6}},
      {"ab", {{"ab"}, {}, {}, 3}},
      {"abcdefghijklmnopqrst", {{"abcdefghijklmnopqrst"}, {}, {}, 16}},
      {"ab~a very long wrong option", {{"ab"}, {"a very long wrong option", "ab"}, {"a very long wrong option"}, 3}},
      {"x\\~y", {{"x~y"}, {}, {}, 3}},
      {"x~y", {{"x"}, {"x", "y"}, {"y"}, 3}},
      {"a~b|c", {{"a"}, {"a", "b|c"}, {"b|c"}, 3}},
      {"a\\\\~b", {{"a\\~b"}, {}, {}, 4}},
      {"a\\|b", {{"a\\", "b"}, {}, {}, 3}},
      {"", {{}, {}, {}, 3}},
      {"~only wrong", {{}, {}, {"only wrong"}, 3}},
      {"  Köln  |  | ~ Bonn ~  ", {{"Köln"}, {"Bonn", "Köln"}, {"Bonn"}, 4}},
      {"Ärger~apfel~Zebra", {{"Ärger"}, {"apfel", "Zebra", "Ärger"}, {"apfel", "Zebra"}, 5}},
  };
  for (const auto& c : cases) EXPECT_EQ(gap_from(c.content), c.expected) << c.content;
}

TEST(ClozeMask, NumbersGapsAndEncodesChoices) {
  EXPECT_EQ(mask_body("Die Hauptstadt ist {{Paris|paris}}."), "Die Hauptstadt ist ⟦g1:5⟧.");
  EXPECT_EQ(mask_body("{{Paris}} und {{Paris~London}}"), "⟦g1:5⟧ und ⟦g2:5:c:London,Paris⟧");
  EXPECT_EQ(mask_body("{{}} {{a,b~Öl}}"), "⟦g1:3⟧ ⟦g2:3:c:a%2Cb,%C3%96l⟧");
  EXPECT_EQ(mask_body("no gap {{ here"), "no gap {{ here");
  EXPECT_EQ(kodiert("Köln"), "K%C3%B6ln");
  EXPECT_EQ(kodiert("a, b"), "a%2C%20b");
  EXPECT_EQ(kodiert("az09AZ:⟦"), "az09AZ%3A%E2%9F%A6");
}

TEST(ClozeValidate, ReportsTheFirstFailingRuleInTheInterfaceLanguage) {
  struct Case {
    const char* body;
    const char* de;
    const char* en;
  };
  const Case cases[] = {
      {"kein {{ Lücke", "Mindestens eine Lücke {{…}} in den Fragetext schreiben",
       "Write at least one gap {{…}} into the question text"},
      {"{{Paris|Paname~London~paris}}", "Eine falsche Auswahl einer Lücke gleicht ihrer Lösung",
       "A wrong option of a gap equals its solution"},
      {"{{~x}} {{3~3,0}}", "Eine falsche Auswahl einer Lücke gleicht ihrer Lösung",
       "A wrong option of a gap equals its solution"},
      {"{{a}} {{}}", "Jede Lücke braucht mindestens eine Lösung (eine Tilde in der Lösung als \\~ schreiben)",
       "Every gap needs at least one solution (write a tilde in the solution as \\~)"},
      {"{{~Paris}}", "Jede Lücke braucht mindestens eine Lösung (eine Tilde in der Lösung als \\~ schreiben)",
       "Every gap needs at least one solution (write a tilde in the solution as \\~)"},
  };
  for (const auto& c : cases) {
    for (const auto& [locale, expected] : {std::pair{"de", c.de}, std::pair{"en", c.en}}) {
      common::i18n::set_locale(locale);
      try {
        validate_body(c.body);
        ADD_FAILURE() << c.body << " passed";
      } catch (const AppError& e) {
        EXPECT_EQ(e.code(), "invalid");
        EXPECT_EQ(e.detail(), expected) << c.body;
      }
    }
  }
  common::i18n::set_locale("de");
  EXPECT_NO_THROW(validate_body("Die {{Hauptstadt|Kapitale~Dorf}} und {{x\\~y}}"));
}

TEST(ClozeCompare, FoldsTextAndComparesNumbersExactly) {
  EXPECT_EQ(normalize("  PARIS   IST "), "paris ist");
  EXPECT_EQ(normalize("\u00A0Straße\u2003\tGROSS\u3000"), "straße gross");

  const std::pair<const char*, std::optional<double>> numbers[] = {
      {"0,5", 0.5},
      {"0.50", 0.5},
      {".5", 0.5},
      {"5e-1", 0.5},
      {"1,000", 1.0},
      {"+2", 2.0},
      {"-3.", -3.0},
      {"1E3", 1000.0},
      {"1e-400", 0.0},
      {"1.000,5", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e400", std::nullopt},
      {" 1", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [text, expected] : numbers) EXPECT_EQ(as_number(text), expected) << text;

  struct Case {
    const char* answer;
    Strings solutions;
    bool expected;
  };
  const Case cases[] = {
      {"  PARIS ", {"Paris"}, true},
      {"3,0", {"3"}, true},
      {"1e3", {"1000"}, true},
      {"1.0", {"1"}, true},
      {"1,50", {"1.5"}, true},
      {"1.5", {"1.6"}, false},
      {"inf", {"INF"}, true},
      {"inf", {"1e400"}, false},
      {"x", {}, false},
      {"London", {"Paris", "london"}, true},
      {"Rom", {"Paris", "Lyon"}, false},
      {"new  york", {"New York"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(gap_correct(c.answer, c.solutions), c.expected) << c.answer;
}

TEST(ClozeCompare, ReadsASolutionAsTheTeachersLanguageWritesIt) {
  struct Case {
    const char* solution;
    std::optional<double> de;
    std::optional<double> en;
  };
  const Case cases[] = {
      {"1.000", 1000.0, 1.0},
      {"1,000", 1.0, 1000.0},
      {"12.345.678", 12345678.0, 12345678.0},
      {"1.234,5", 1234.5, 1234.5},
      {"1,234.5", 1234.5, 1234.5},
      {"2,5", 2.5, 2.5},
      {"2.5", 2.5, 2.5},
      {"1 000", 1000.0, 1000.0},
      {"-1.000", -1000.0, -1.0},
      {"1.000e3", 1e6, 1.0e3},
      {"0.500", 0.5, 0.5},
      {"1 5", std::nullopt, std::nullopt},
      {"1.2.3", std::nullopt, std::nullopt},
      {"1.000,5,5", std::nullopt, std::nullopt},
      {"paris", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(solution_number(c.solution, ','), c.de) << c.solution;
    EXPECT_EQ(solution_number(c.solution, '.'), c.en) << c.solution;
  }

  // Devices send a number in one plain form; the teacher's "1.000" in German is that thousand, the
  // English "1,000" too, and the German "1,000" stays one.
  struct Graded {
    const char* locale;
    const char* answer;
    const char* solution;
    bool expected;
  };
  const Graded graded[] = {
      {"de", "1000", "1.000", true}, {"de", "1", "1.000", false}, {"de", "1", "1,000", true},
      {"en", "1000", "1,000", true}, {"en", "1", "1.000", true},  {"de", "1234.5", "1.234,5", true},
      {"de", "2.5", "2,5", true},    {"en", "2,5", "2.5", true},
  };
  for (const auto& g : graded) {
    common::i18n::set_locale(g.locale);
    EXPECT_EQ(gap_correct(g.answer, {g.solution}), g.expected) << g.locale << ' ' << g.answer << ' ' << g.solution;
  }
  common::i18n::set_locale("de");
}

TEST(ClozeGradingBody, MergesSolutionsOfLanguagesWithTheSameGapCount) {
  const auto i18n = json::parse(R"({"fr":{"body_md":"{{maison}} {{x}}"},"en":{"body_md":"{{house|home~hut}}"}})");
  EXPECT_EQ(grading_body("Das {{Haus~Hütte}}.", i18n), "Das {{Haus|house|home}}.");

  const auto several = json::parse(R"({
    "en": {"body_md": "{{Haus|one}} b {{two~x}}"},
    "de-ch": {"body_md": "{{Häusli}} b {{}}"},
    "it": {"title": "no body"},
    "pt": "not an object",
    "es": {"body_md": 5}
  })");
  EXPECT_EQ(grading_body("a {{Haus}} b {{}} c", several), "a {{Haus|Häusli|one}} b {{two}} c");

  for (const auto& none : {json(nullptr), json::object(), json::array(), json("text")})
    EXPECT_EQ(grading_body("{{a~b}} \\~", none), "{{a~b}} \\~");

  // Read back, a merged solution keeps its tilde and its closing brace.
  const auto tricky = json::parse(R"({"en":{"body_md":"{{x\\~y|a} }}"}})");
  const auto merged = grading_body("{{x\\~y~w}}", tricky);
  EXPECT_EQ(merged, "{{x\\~y|a} }}");
  EXPECT_EQ(parse_gaps(merged).at(0).solutions, (Strings{"x~y", "a}"}));
}

TEST(ClozeSql, ZvClozeBodyMergesLanguagesOnARealConnection) {
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
  register_sql(db.getHandle());
  db.exec("CREATE TABLE questions (id INTEGER PRIMARY KEY, body_md TEXT, i18n_json TEXT)");
  db.exec(R"(INSERT INTO questions VALUES
      (1, '{{Haus~Hütte}}', '{"en":{"body_md":"{{house|home}}"},"fr":{"body_md":"{{a}} {{b}}"}}'),
      (2, '{{a~b}}', NULL),
      (3, '{{a~b}}', 'not json'),
      (4, NULL, '{"en":{"body_md":"{{x}}"}}'),
      (5, '{{a~b}}', '{}'))");

  SQLite::Statement q(db, "SELECT id, zv_cloze_body(body_md, i18n_json) FROM questions ORDER BY id");
  std::vector<std::pair<int, std::optional<std::string>>> rows;
  while (q.executeStep()) {
    const auto v = q.getColumn(1);
    rows.emplace_back(q.getColumn(0).getInt(), v.isNull() ? std::nullopt : std::optional(v.getString()));
  }
  const std::vector<std::pair<int, std::optional<std::string>>> expected = {
      {1, "{{Haus|house|home}}"}, {2, "{{a~b}}"}, {3, "{{a~b}}"}, {4, std::nullopt}, {5, "{{a~b}}"}};
  EXPECT_EQ(rows, expected);

  EXPECT_TRUE(db.execAndGet("SELECT zv_cloze_body(NULL, 42) IS NULL").getInt());
  EXPECT_THROW(db.execAndGet("SELECT zv_cloze_body(42, NULL)"), SQLite::Exception);
  EXPECT_THROW(db.execAndGet("SELECT zv_cloze_body('{{a}}', x'00')"), SQLite::Exception);
  EXPECT_THROW(db.execAndGet("SELECT zv_cloze_body('{{a}}')"), SQLite::Exception);
}

}  // namespace
}  // namespace zv::question::cloze
