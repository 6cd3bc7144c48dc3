// Option and solution texts of every question type, topic paths and the language collection.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "common/i18n.hpp"
#include "transfer/raw_texts.hpp"
#include "transfer/fixture.hpp"

namespace zv::transfer {
namespace {

using nlohmann::json;
namespace rt = raw_texts;

// One row per question type: the texts expected for the options and the solution in the sample
// that the shared fixture gives for this type.
struct TypeTexts {
  std::string qtype;
  std::string options;
  std::string solution;
};

class RawTexts : public ::testing::Test {
 protected:
  void SetUp() override { common::i18n::set_locale("de"); }
  // The locale outlives the fixture object, and one test switches to English, so it is put back
  // for whatever runs next in the process.
  void TearDown() override { common::i18n::set_locale("de"); }
};

TEST_F(RawTexts, EveryTypeHasItsOptionAndSolutionText) {
  // Rows stand in the same order as testing::every_type(). A new question type in that list needs
  // its row at the same place here, or the checks on size and name stop the test. Types without a
  // right answer, such as poll or ranking, expect an empty solution.
  const std::vector<TypeTexts> expected = {
      {"open", "", ""},
      {"mc_single", "a: A | b: B", "a"},
      {"mc_multi", "a: A | b: B", "a, b"},
      {"poll", "a: A | b: B", ""},
      {"poll_multi", "a: A | b: B", ""},
      {"numeric", "Einheit: V", "3 ± 0,5"},
      {"estimate", "Einheit: m", "12,5"},
      {"order", "a: A | b: B", "b, a"},
      {"ranking", "a: A | b: B", ""},
      {"budget", "a: A | b: B || Punkte: 50", ""},
      {"ideas", "Ideen je Person: 2", ""},
      {"grid", "a: A | b: B || x: low …  || y:  … ", ""},
      {"formula", "Variablen: x", "2x+1"},
      {"matching", "i1: I1 | i2: I2 || k1: K1 | k2: K2", "i1 → k1 | i2 → k2"},
      {"cloze", "", "Hauptstadt/Kapitale"},
      {"info", "", ""},
      {"scale", "-3–3 (nie … immer)", ""},
      {"wordcloud", "", ""},
      {"hotspot", "", "10/10 20×20 %"},
  };
  const auto types = testing::every_type();
  ASSERT_EQ(types.size(), expected.size());
  for (std::size_t i = 0; i < types.size(); ++i) {
    SCOPED_TRACE(types[i].qtype);
    ASSERT_EQ(types[i].qtype, expected[i].qtype);
    const auto options = json::parse(types[i].options);
    EXPECT_EQ(rt::options_text(types[i].qtype, options), expected[i].options);
    EXPECT_EQ(rt::solution_text(types[i].qtype, options, types[i].body), expected[i].solution);
  }
}

TEST_F(RawTexts, FixedWordsFollowTheInterfaceLanguage) {
  common::i18n::set_locale("en");
  // With no choices the part before the separator is empty, but the separator itself is still
  // written.
  EXPECT_EQ(rt::options_text("budget", json::parse(R"({"total":7})")), " || Points: 7");
  EXPECT_EQ(rt::options_text("numeric", json::parse(R"({"unit":"kg"})")), "Unit: kg");
  EXPECT_EQ(rt::options_text("formula", json::parse(R"({})")), "Variables: ");
  // A limit of -1 is not usable, so the text falls back to 3 ideas per person.
  EXPECT_EQ(rt::options_text("ideas", json::parse(R"({"max_ideas":-1})")), "Ideas per person: 3");
  EXPECT_EQ(rt::upload_name(json::parse(R"({"deleted":true,"name":"a.pdf"})")), "deleted");
  EXPECT_EQ(rt::solution_text("numeric", json::parse(R"({"answer":9.81,"tolerance":0.05})"), ""), "9.81 ± 0.05");
  EXPECT_EQ(rt::solution_text("estimate", json::parse(R"({"reference":-0.25})"), ""), "-0.25");
  common::i18n::set_locale("de");
  // The same input as in the English check above now gives decimal commas, so the separator
  // follows the locale at the time of the call.
  EXPECT_EQ(rt::solution_text("numeric", json::parse(R"({"answer":9.81,"tolerance":0.05})"), ""), "9,81 ± 0,05");
  // The machine-readable form keeps the point.
  EXPECT_EQ(rt::number_text(9.81), "9.81");
}

// Shared by the option and the solution tables below; the name only labels the trace of a failing
// case.
struct OptionsCase {
  const char* name;
  const char* qtype;
  const char* options;
  const char* text;
};

TEST_F(RawTexts, OptionTextEdges) {
  // Broken or partial options must still give a text. A scale from 5 to 3 is not swapped but falls
  // back to 1–5. Grid ends that are numbers count as missing, so x_min 0 leaves its place blank.
  // Labels are trimmed, as " viel " shows, while a unit of two blanks is written unchanged.
  const OptionsCase cases[] = {
      {"picture without text shows its reference", "poll",
       R"({"choices":[{"id":"a","text_md":"","image":"media/x.png","alt":"  "}]})", "a: media/x.png"},
      {"picture with alt text shows it trimmed", "poll",
       R"({"choices":[{"id":"a","text_md":" ","image":"media/x.png","alt":" Hund "}]})", "a: Hund"},
      {"text beats the picture", "poll", R"({"choices":[{"id":"a","text_md":"Katze","image":"media/x.png"}]})",
       "a: Katze"},
      {"choice without string id disappears", "mc_single",
       R"({"choices":[{"id":"a","text_md":"A"},{"id":3,"text_md":"X"},{"text_md":"Y"},{"id":"c","text_md":"C"}]})",
       "a: A | c: C"},
      {"grid with numeric ends and no items", "grid", R"({"x_min":0,"x_max":10,"y_min":"","y_max":"hoch"})",
       "x:  …  || y:  … hoch"},
      {"scale with min above max", "scale", R"({"min":5,"max":3})", "1–5"},
      {"scale with only the upper label", "scale", R"({"label_max":" viel "})", "1–5 ( … viel)"},
      {"scale with statements", "scale", R"({"min":0,"max":2,"statements":[{"id":"s1","text_md":"Tempo"}]})",
       "0–2 || s1: Tempo"},
      {"a unit of blanks counts", "estimate", R"({"unit":"  "})", "Einheit:   "},
      {"matching parts are written when empty", "matching", R"({})", " || "},
      {"null options", "mc_single", "null", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rt::options_text(c.qtype, json::parse(c.options)), c.text);
  }
}

TEST_F(RawTexts, SolutionTextEdges) {
  // The hotspot numbers are exact in binary, so the ties are real: 0.125 is 12.5 % and goes to the
  // even 12, 0.375 is 37.5 % and goes to 38, and 0.0625 is 6.25 % and becomes 6. A tolerance is
  // shown only when it is above zero and there is an answer. Poll and ranking give nothing even if
  // the options carry a key that looks like a solution.
  const OptionsCase cases[] = {
      {"tolerance zero shows only the answer", "numeric", R"({"answer":5,"tolerance":0})", "5"},
      {"negative tolerance shows only the answer", "numeric", R"({"answer":2.5,"tolerance":-1})", "2,5"},
      {"no answer gives nothing despite a tolerance", "numeric", R"({"tolerance":1})", ""},
      {"huge numbers without exponent", "numeric", R"({"answer":1e21})", "1000000000000000000000"},
      {"negative estimate", "estimate", R"({"reference":-0.25})", "-0,25"},
      {"estimate without reference", "estimate", R"({"reference":null})", ""},
      {"open accept keeps strings untrimmed", "open", R"({"accept":[" Rom ",3,"Roma"]})", " Rom  | Roma"},
      {"hotspot rounds ties to even", "hotspot", R"({"regions":[{"x":0.125,"y":0.5,"w":0.375,"h":0.0625}]})",
       "12/50 38×6 %"},
      {"matching items without category are left out", "matching",
       R"({"items":[{"id":"i1"},{"id":"i2","category":"k"}]})", "i2 → k"},
      {"poll has no solution", "poll", R"({"choices":[{"id":"a"}],"correct":["a"]})", ""},
      {"ranking has no solution", "ranking", R"({"correct_order":["a"]})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rt::solution_text(c.qtype, json::parse(c.options), ""), c.text);
  }
}

TEST_F(RawTexts, TopicChainsAndPaths) {
  // Each topic is added with its id, parent id, base name and translations. Topic 4 names a parent
  // that does not exist, and 10 and 11 are each other's parent.
  rt::Themen themen;
  themen.add(1, std::nullopt, "Mathe", json::parse(R"({"en":{"name":"Maths"},"fr":{"name":"  "}})"));
  themen.add(2, 1, "Algebra", json());
  themen.add(3, 2, "Gleichungen", json::parse(R"({"fr":{"name":" équations"}})"));
  themen.add(4, 99, "Waise", json());
  themen.add(10, 11, "Kreis A", json());
  themen.add(11, 10, "Kreis B", json());

  EXPECT_EQ(themen.pfad(3), "Mathe › Algebra › Gleichungen");
  // One translated name in the chain is enough for a path; Algebra and Gleichungen have no English
  // name and keep their base names.
  EXPECT_EQ(themen.pfad_lang(3, "en"), "Maths › Algebra › Gleichungen");
  // The blank French name of Mathe falls back to the base name. The name of topic 3 is used
  // untrimmed, hence the two blanks after the last separator.
  EXPECT_EQ(themen.pfad_lang(3, "fr"), "Mathe › Algebra ›  équations");
  // Along the chain of topic 2 the only French name is blank, so there is no value at all rather
  // than a copy of the base path.
  EXPECT_FALSE(themen.pfad_lang(2, "fr").has_value()) << "a blank name is no translation";
  EXPECT_FALSE(themen.pfad_lang(2, "it").has_value());
  EXPECT_EQ(themen.pfad(2), "Mathe › Algebra");
  EXPECT_EQ(themen.pfad(4), "Waise") << "an unknown parent ends the chain";
  EXPECT_FALSE(themen.pfad(77).has_value());
  EXPECT_TRUE(themen.kette(77).empty());

  // Topics 10 and 11 would be followed for ever, so the chain is cut at 65 entries. They
  // alternate, and 65 is odd, so the first and the last entry are both topic 10, "Kreis A".
  const auto cycle = themen.kette(10);
  ASSERT_EQ(cycle.size(), 65u);
  EXPECT_EQ(*cycle.back().first, "Kreis A") << "the chain ends at the topic itself";
  EXPECT_EQ(*cycle.front().first, "Kreis A");
}

TEST_F(RawTexts, LanguagesOfNamedItems) {
  // The list already holds "it", which must stay in front and not be added again.
  std::vector<std::string> langs = {"it"};
  rt::sprachen_sammeln(
      langs,
      json::parse(R"({"fr":{"name":"Thème"},"en":{"name":"Topic"},"es":{"name":"Thema"},)"
                  R"("it":{"name":"Tema"},"nl":{"name":" "},"da":{"name":"Emne"},"pl":{"title":"x"}})"),
      "Thema");
  // The new codes follow in key order, da before fr, although the text names fr first:
  // nlohmann::json keeps object keys sorted by default. "es" is left out because its name equals
  // the base name, and "pl" because it has no name.
  EXPECT_EQ(langs, (std::vector<std::string>{"it", "da", "fr"}))
      << "never en, not a repeat of the base name, no blank name, no duplicate";
  // An array or a null in place of the translations object adds nothing and raises no error.
  rt::sprachen_sammeln(langs, json::parse(R"(["fr"])"), "x");
  rt::sprachen_sammeln(langs, json(), "x");
  EXPECT_EQ(langs.size(), 3u);
}

TEST_F(RawTexts, AnswerFieldAndUploadNames) {
  const auto answer = json::parse(R"({"text":"  Hallo ","n":3})");
  // Text fields are trimmed. A field that is not a string, or an answer that is no object, gives
  // an empty string.
  EXPECT_EQ(rt::feld(answer, "text"), "Hallo");
  EXPECT_EQ(rt::feld(answer, "n"), "");
  EXPECT_EQ(rt::feld(json(), "text"), "");
  EXPECT_EQ(rt::upload_name(json::parse(R"({"deleted":true,"name":"a.pdf"})")), "gelöscht");
  // Only a true boolean marks an upload as deleted; the string "yes" does not, so the name is
  // shown, with its leading blank kept.
  EXPECT_EQ(rt::upload_name(json::parse(R"({"deleted":"yes","name":" a.pdf"})")), " a.pdf");
  // A name that is not a string gives no value, which differs from an empty name.
  EXPECT_FALSE(rt::upload_name(json::parse(R"({"name":7})")).has_value());
}

}  // namespace
}  // namespace zv::transfer
