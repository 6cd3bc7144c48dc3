/*
 * Checks the functions that validate translated question texts and lay them over the texts of the
 * primary language. Tables of JSON input and exact message pin the validation; the overlay tests
 * compare the merged result. Validation throws an AppError, which message_of turns into a string,
 * so one table can hold both accepted and refused input. The message tests use a fixture because
 * the wording depends on the current locale, which the tests share. The overlay tests show the
 * fallback: a blank or absent translation leaves the primary text standing.
 */
#include "question/qlang.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/i18n.hpp"

namespace zv::question::qlang {
namespace {

using nlohmann::json;

// Repeats a piece of text, not a byte: 300 times "é" is 300 characters but 600 bytes in UTF-8. The
// length cases below rely on that to show that limits count characters.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Expected messages are compared word for word, so the locale must be "en" before a test body
// starts. The locale outlives the test that sets it; TearDown puts "de" back even when an
// assertion failed, so later tests don't depend on which one ran before.
class Qlang : public ::testing::Test {
 protected:
  void SetUp() override { common::i18n::set_locale("en"); }
  void TearDown() override { common::i18n::set_locale("de"); }
};

// Runs f and returns the text of the AppError it throws, or "" when nothing is thrown. An empty
// expected message in the tables therefore means "accepted". The code of the error is checked on
// the way, so each refused row also proves "invalid". Another exception type passes through and
// fails the test.
template <class F>
std::string message_of(F f) {
  try {
    f();
    return "";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "invalid");
    return e.message();
  }
}

// Normalising trims and lowers the case first and then falls back to "de" when the form doesn't
// fit. "zh-Hant" becomes "zh-hant", while "fr-abcde" becomes "de" and not "fr", because a bad
// second part spoils the whole code. Recognising changes nothing: "de-CH" is refused although it
// normalises to "de-ch".
TEST(QlangCodes, NormaliseAndRecognise) {
  const std::pair<const char*, const char*> cases[] = {
      {" EN ", "en"},    {"de-CH", "de-ch"}, {"zh-Hant", "zh-hant"}, {"pt-br", "pt-br"},
      {"english", "de"}, {"e", "de"},        {"de-", "de"},          {"d1", "de"},
      {"", "de"},        {"-de", "de"},      {"de--ch", "de"},       {"fr-abcde", "de"},
  };
  // The input is streamed so that a failure names its row.
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize(in), out) << in;
  EXPECT_TRUE(is_lang_code("zh-hant"));
  EXPECT_TRUE(is_lang_code("gsw"));
  EXPECT_FALSE(is_lang_code("de-CH"));
  // Length decides here: a second part of one letter is too short, just as a first part of four
  // letters in "deut" is too long, while three in "gsw" pass.
  EXPECT_FALSE(is_lang_code("de-x"));
  EXPECT_FALSE(is_lang_code(" de"));
  EXPECT_FALSE(is_lang_code("deut"));
}

// Rows go from broken JSON to a wrong type of a single field, and the message gains path with
// depth: "i18n.en", then "i18n.en.name". A repeated key is an error instead of the last one
// winning; column 13 is the closing quote of the second "en". Language keys must already be in
// normal form, so "EN" is refused.
TEST_F(Qlang, ValidateFieldsMessages) {
  const std::vector<std::string> name{"name"};
  struct Case {
    std::string i18n;
    // Fields a language may carry. With an empty list even "name" is unknown, but an empty object
    // still passes.
    std::vector<std::string> allowed;
    // Empty when the input must be accepted.
    std::string message;
  };
  const Case cases[] = {
      {"{}", {}, ""},
      {R"({"en":{"name":"Topic"},"pt-br":{}})", name, ""},
      {"{", name, "Language variants are not valid JSON: end of text inside a value at line 1 column 1"},
      {R"({"en":{},"en":{}})", name, "Language variants are not valid JSON: repeated key `en` at line 1 column 13"},
      {"[]", name, "Language variants must be an object"},
      {R"({"EN":{}})", name, "Unknown language in i18n: „EN“"},
      {R"({"en":"x"})", name, "i18n.en: must be an object"},
      {R"({"en":{"title":"x"}})", name, "i18n.en: unknown field „title“"},
      {R"({"en":{"name":"x"}})", {}, "i18n.en: unknown field „name“"},
      {R"({"en":{"name":5}})", name, "i18n.en.name: must be a string"},
      // ascending key order: "de" is looked at before "en"
      {R"({"en":{"name":5},"de":{"x":"y"}})", name, "i18n.de: unknown field „x“"},
  };
  // Each row reports only the first fault, since validation stops by throwing.
  for (const auto& c : cases) EXPECT_EQ(message_of([&] { validate_fields(c.i18n, c.allowed); }), c.message) << c.i18n;
}

// Validates a translation against its question: the type decides which rules apply, and the
// primary options decide which ids may appear.
TEST_F(Qlang, ValidateQuestionMessages) {
  // The primary options hold the ids "a" and "b"; a translated choice must use one of them, so "z"
  // and a choice without an id are refused.
  const std::string mc = R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}],"correct":["a"]})";
  const std::string poll = R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}]})";
  // Uses "items" instead of "choices", so the path in the message must follow the name of the
  // list.
  const std::string order = R"({"items":[{"id":"a","text_md":"A"}],"correct_order":["a"]})";
  struct Case {
    std::string qtype;
    std::string options;
    std::string i18n;
    std::string message;
  };
  // Limits are tried at and just past the edge: an explanation passes with 300 characters and
  // fails with 301. Surrounding blanks are not counted, so a button label of 40 letters between
  // two spaces passes. A choice needs text_md or an explanation, so "explain" alone is enough and
  // an id alone is not. An explanation that isn't a string gets the same message as one on a type
  // that has none. Quadrants must be exactly four, each within 80 characters.
  const Case cases[] = {
      {"mc_single", mc, R"({"en":{"title":"T","body_md":"B","solution_md":"S"}})", ""},
      {"mc_single", mc, R"({"EN":{}})", "Unknown language in i18n: „EN“"},
      {"mc_single", mc, R"({"en":"x"})", "i18n.en: must be an object"},
      {"mc_single", mc, R"({"en":{"title":5}})", "i18n.en.title: must be a string"},
      {"mc_single", mc, R"({"en":{"name":"x"}})", "i18n.en: unknown field „name“"},
      {"mc_single", mc, R"({"en":{"options_json":[]}})", "i18n.en.options_json: must be an object"},
      {"mc_single", mc, R"({"en":{"options_json":{"note":"x"}}})", "i18n.en.options_json: unknown field „note“"},
      {"mc_single", mc, R"({"en":{"options_json":{"choices":[{"id":"z","text_md":"Z"}]}}})",
       "i18n.en.options_json.choices: Id does not exist in the primary language „z“"},
      {"mc_single", mc, R"({"en":{"options_json":{"choices":[{"text_md":"Z"}]}}})",
       "i18n.en.options_json.choices: Id does not exist in the primary language „“"},
      {"mc_single", mc, R"({"en":{"options_json":{"choices":{}}}})", "i18n.en.options_json.choices: must be a list"},
      {"mc_single", mc, R"({"en":{"options_json":{"choices":[{"id":"a","explain":"why"}]}}})", ""},
      {"mc_multi", mc,
       R"({"en":{"options_json":{"choices":[{"id":"a","text_md":"A","explain":")" + repeat("é", 300) + R"("}]}}})", ""},
      {"mc_single", mc, R"({"en":{"options_json":{"choices":[{"id":"a","explain":")" + repeat("é", 301) + R"("}]}}})",
       "i18n.en.options_json.choices[a].explain: An explanation of a choice may be at most 300 characters long"},
      {"mc_single", mc, R"({"en":{"options_json":{"choices":[{"id":"a","explain":5}]}}})",
       "i18n.en.options_json.choices[a].explain: Explanations of choices are only available for single and multiple "
       "choice"},
      {"poll", poll, R"({"en":{"options_json":{"choices":[{"id":"a","text_md":"A","explain":"x"}]}}})",
       "i18n.en.options_json.choices[a].explain: Explanations of choices are only available for single and multiple "
       "choice"},
      {"order", order, R"({"en":{"options_json":{"items":[{"id":"a","text_md":"A","explain":"x"}]}}})",
       "i18n.en.options_json.items[a].explain: Explanations of choices are only available for single and multiple "
       "choice"},
      {"mc_single", mc, R"({"en":{"options_json":{"choices":[{"id":"a"}]}}})",
       "i18n.en.options_json.choices[a]: text_md is missing"},
      {"mc_single", mc, R"({"en":{"options_json":{"choices":[{"id":"a","text_md":null}]}}})",
       "i18n.en.options_json.choices[a]: text_md is missing"},
      {"numeric", R"({"answer":1,"unit":"m"})", R"({"en":{"options_json":{"unit":5}}})",
       "i18n.en.options_json.unit: must be a string"},
      {"info", "{}", R"({"en":{"options_json":{"ack_yes":")" + repeat("x", 41) + R"("}}})",
       "i18n.en.options_json.ack_yes: A button label may be at most 40 characters long"},
      {"info", "{}", R"({"en":{"options_json":{"ack_no":" )" + repeat("x", 40) + R"( "}}})", ""},
      {"info", "{}", R"({"en":{"options_json":{"url_label":")" + repeat("x", 61) + R"("}}})",
       "i18n.en.options_json.url_label: The link label may be at most 60 characters long"},
      {"scale", "{}", R"({"en":{"options_json":{"label_max":")" + repeat("x", 41) + R"("}}})",
       "i18n.en.options_json.label_max: A scale label may be at most 40 characters long"},
      {"grid", "{}", R"({"en":{"options_json":{"y_min":")" + repeat("x", 81) + R"("}}})",
       "i18n.en.options_json.y_min: Labels at most 80 characters"},
      {"grid", "{}", R"({"en":{"options_json":{"quadrants":["a","b","c"]}}})",
       "i18n.en.options_json.quadrants: four labels of at most 80 characters"},
      {"grid", "{}", R"({"en":{"options_json":{"quadrants":["a","b","c",")" + repeat("x", 81) + R"("]}}})",
       "i18n.en.options_json.quadrants: four labels of at most 80 characters"},
      {"grid", "{}", R"({"en":{"options_json":{"quadrants":["a","b","c",")" + repeat("x", 80) + R"("]}}})", ""},
      {"cloze", "{}", R"({"en":{"body_md":"{{a}} {{b}}"}})",
       "i18n.en.body_md: The cloze text must have the same number of gaps in every language (2 ≠ 3)"},
      {"cloze", "{}", R"({"en":{"body_md":"no gaps"}})", "Write at least one gap {{…}} into the question text"},
      {"cloze", "{}", R"({"en":{"body_md":"  "}})", ""},
      {"cloze", "{}", R"({"en":{"body_md":"{{x}} {{y}} {{z}}"}})", ""},
      // the gap count is a cloze rule only
      {"open", "{}", R"({"en":{"body_md":"{{a}}"}})", ""},
  };
  for (const auto& c : cases) {
    // A primary cloze text has three gaps, so a translation with two gives "2 ≠ 3", the translated
    // count first. A translation without gaps gets its own message, and a blank one passes because
    // it counts as not translated.
    const std::string body = c.qtype == "cloze" ? "{{a}} {{b}} {{c}}" : "Body";
    EXPECT_EQ(message_of([&] { validate(c.qtype, body, c.options, c.i18n); }), c.message) << c.i18n;
  }
  // The same checks must answer in German once the locale changes, so the text is chosen when the
  // error is raised. TearDown sets "de" too, so nothing has to be undone here.
  common::i18n::set_locale("de");
  // The choice "z" is both unknown and without text; the unknown id is reported first.
  EXPECT_EQ(message_of([&] { validate("mc_single", "", mc, R"({"en":{"options_json":{"choices":[{"id":"z"}]}}})"); }),
            "i18n.en.options_json.choices: Kennung kommt in der Hauptsprache nicht vor „z“");
  EXPECT_EQ(message_of([&] { validate("mc_single", "", mc, R"({"en":{"title":[]}})"); }),
            "i18n.en.title: muss eine Zeichenkette sein");
}

// Merges one translation into a question field by field. The blank English title keeps "Title",
// and the missing solution keeps "Solution". Of two entries for "a" the first wins, giving "A1".
// Choice "b" keeps its text because the translation is blank but gains the explanation. The id
// "zz" adds no choice, and "unit" is dropped because the primary options have none.
TEST(QlangOverlay, FallsBackToThePrimaryTexts) {
  const json i18n = json::parse(R"({
    "en": {"title": "   ", "body_md": "Body EN", "options_json": {
      "choices": [{"id": "a", "text_md": "A1"}, {"id": "a", "text_md": "A2"}, {"id": "b", "text_md": " ", "explain": "Why"},
                  {"id": "zz", "text_md": "ignored"}],
      "unit": "metre", "url_label": "More", "quadrants": ["Q1", " ", "Q3"]}},
    "de": {"title": "Titel DE"}})");
  json options =
      json::parse(R"({"choices": [{"id": "a", "text_md": "A"}, {"id": "b", "text_md": "B"}, {"id": 3, "text_md": "C"}],
                                  "url": "https://x", "quadrants": ["1", "2", "3", "4"]})");
  // Title, body and solution come back in the result, while the options are changed in place. "
  // EN" is normalised before the lookup.
  const Texts t = overlay(" EN", "Title", "Body", "Solution", options, i18n);
  EXPECT_EQ(t.title, "Title");
  EXPECT_EQ(t.body_md, "Body EN");
  EXPECT_EQ(t.solution_md, "Solution");
  // Quadrants are merged by position: the blank second entry leaves "2", and the missing fourth
  // leaves "4".
  EXPECT_EQ(options,
            json::parse(R"({"choices": [{"id": "a", "text_md": "A1"}, {"id": "b", "text_md": "B", "explain": "Why"},
                                                  {"id": 3, "text_md": "C"}],
                                     "url": "https://x", "url_label": "More", "quadrants": ["Q1", "2", "Q3", "4"]})"));

  // An unknown language normalises to "de".
  json untouched = json::parse(R"({"unit": "m"})");
  EXPECT_EQ(overlay("xx-1", "Title", "Body", "S", untouched, i18n).title, "Titel DE");
  // "fr" is a well-formed code and so isn't replaced by "de"; having no entry, it yields the
  // primary title.
  EXPECT_EQ(overlay("fr", "Title", "Body", "S", untouched, i18n).title, "Title");
  // Neither call may touch the options: "de" has only a title, and "fr" has no entry.
  EXPECT_EQ(untouched, json::parse(R"({"unit": "m"})"));

  // The single-field form follows the same fallback: an empty language, a blank value, an absent
  // field and a null i18n each give the primary text "P".
  EXPECT_EQ(overlay_field("", "P", i18n, "body_md"), "P");
  EXPECT_EQ(overlay_field("EN", "P", i18n, "body_md"), "Body EN");
  EXPECT_EQ(overlay_field("en", "P", i18n, "title"), "P");
  EXPECT_EQ(overlay_field("en", "P", i18n, "solution_md"), "P");
  EXPECT_EQ(overlay_field("en", "P", json(), "title"), "P");
  EXPECT_TRUE(has_lang(i18n, "de"));
  // "en" has a body but a blank title and doesn't count as present, while "de" counts with a title
  // alone. The code is compared as given, so "DE" isn't found.
  EXPECT_FALSE(has_lang(i18n, "en"));
  EXPECT_FALSE(has_lang(i18n, "DE"));
}

// Translated labels must not add a unit or an axis label to a question that has none, so the
// options stay exactly as they were.
TEST(QlangOverlay, UnitOnlyWhereThePrimaryHasOne) {
  json options = json::parse(R"({"answer": 1})");
  overlay_options(options, json::parse(R"({"unit": "m", "x_min": "low"})"));
  EXPECT_EQ(options, json::parse(R"({"answer": 1})"));
}

// Works on the stored strings instead of parsed JSON.
TEST(QlangOverlay, StoredTexts) {
  const std::string options = R"({ "unit": "m",  "answer": 2 })";
  const std::string i18n = R"({"en": {"title": "T", "options_json": {"unit": "metre"}}})";
  // An empty language returns the options byte for byte, spaces included, and the unreadable i18n
  // does no harm.
  const auto same = overlay_stored("", "Titel", "Text", "Lösung", options, "not json");
  EXPECT_EQ(same.title, "Titel");
  EXPECT_EQ(same.options_json, options);
  const auto none = overlay_stored("fr", "Titel", "Text", "Lösung", options, i18n);
  EXPECT_EQ(none.title, "Titel");
  // Any language given leads to the options being written anew, even without a translation: keys
  // sorted and spaces gone. Compare the content, not the bytes, with what is stored.
  EXPECT_EQ(none.options_json, R"({"answer":2,"unit":"m"})");
  const auto en = overlay_stored("en", "Titel", "Text", "Lösung", options, i18n);
  EXPECT_EQ(en.title, "T");
  EXPECT_EQ(en.body_md, "Text");
  EXPECT_EQ(en.options_json, R"({"answer":2,"unit":"metre"})");
  // Unreadable options come back unchanged, and the title is still translated.
  const auto broken = overlay_stored("en", "Titel", "Text", "Lösung", "{oops", i18n);
  EXPECT_EQ(broken.title, "T");
  EXPECT_EQ(broken.options_json, "{oops");
}

// Extracts the texts a translator has to fill in and leaves out the rest, such as images, answers
// and numbers. An entry needs a string id and at least one text that isn't blank: "b" stays with
// its explanation only, while "c" and the numeric id 4 go. A list left without entries disappears,
// as "items" does.
TEST(QlangTextFields, CollectsTheTranslatableTexts) {
  const json options = json::parse(R"({
    "choices": [{"id": "a", "text_md": "A", "image": "media/x"}, {"id": "b", "text_md": " ", "explain": "Why"},
                {"id": "c", "text_md": " "}, {"id": 4, "text_md": "D"}],
    "items": [{"id": "i", "text_md": ""}],
    "unit": "m", "ack_yes": " ", "x_min": "low", "quadrants": ["", " ", "Q3", ""], "answer": 3, "correct": ["a"]})");
  // Quadrants keep their blanks as soon as one is filled, because their position says which
  // quadrant is meant. When they are all blank, the key goes.
  EXPECT_EQ(text_fields(options), json::parse(R"({
    "choices": [{"id": "a", "text_md": "A"}, {"id": "b", "explain": "Why"}],
    "unit": "m", "x_min": "low", "quadrants": ["", " ", "Q3", ""]})"));
  EXPECT_EQ(text_fields(json::parse(R"({"quadrants": [" ", ""]})")), json::object());
  EXPECT_EQ(text_fields(json()), json::object());
}

}  // namespace
}  // namespace zv::question::qlang
