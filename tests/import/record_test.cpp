// The shared candidate record: checks, titles, explanations and the JSON form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "common/i18n.hpp"
#include "helpers.hpp"
#include "transfer/import_record.hpp"

namespace {

using namespace zv::transfer::import_record;
using Record = zv::testing::ImportTest;

// Counts units, not bytes: a unit may be a multi-byte character such as "ä", so 70 of them take
// 140 bytes in UTF-8.
std::string repeat(const std::string& unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// Length is counted in characters. 70 "ä" stay whole although they are 140 bytes; 71 are cut to 69
// plus the ellipsis, which is 70 again. The first line decides alone: "\nText" has an empty one,
// so the title is empty and the next line is not tried.
TEST_F(Record, TitleFromTakesTheFirstLineAndCutsAtSeventyCharacters) {
  struct Case {
    std::string text, title;
  } cases[] = {
      {"", ""},
      {"  Erste Zeile  \r\nzweite", "Erste Zeile"},
      {repeat("ä", 70), repeat("ä", 70)},
      {repeat("ä", 71), repeat("ä", 69) + "…"},
      {"\nText", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(title_from(c.text), c.title) << c.text;
}

TEST_F(Record, BuildRunsOptionsCheckBeforeTheTitle) {
  // Two faults at once, a choices value that is a number and an empty title, so the error returned
  // shows which check ran first.
  const auto bad_options = ParsedQuestion::build("mc_single", "", "", nlohmann::json{{"choices", 5}}, "");
  EXPECT_FALSE(bad_options.valid);
  ASSERT_TRUE(bad_options.error);
  EXPECT_NE(*bad_options.error, "Title missing");
  EXPECT_TRUE(bad_options.error->starts_with("Invalid options")) << *bad_options.error;

  // A title of blanks and tabs counts as missing.
  const auto blank_title = ParsedQuestion::build("open", " \t", "body", nlohmann::json{{"max_len", 500}}, "");
  EXPECT_EQ(blank_title.error, std::optional<std::string>("Title missing"));
  // The message is worded when build runs, so the same fault now comes back in German. The checks
  // above need the English locale.
  zv::common::i18n::set_locale("de");
  EXPECT_EQ(ParsedQuestion::build("open", "", "", nlohmann::json{{"max_len", 500}}, "").error,
            std::optional<std::string>("Titel fehlt"));

  const auto cloze = ParsedQuestion::build("cloze", "Lücke", "ohne Lücke", nlohmann::json::object(), "");
  EXPECT_FALSE(cloze.valid);

  const auto ok = ParsedQuestion::build("open", " T ", "b", nlohmann::json{{"max_len", 500}}, "s");
  EXPECT_TRUE(ok.valid);
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(ok.title, " T ");  // stored unchanged
  EXPECT_EQ(ok.options_json, R"({"max_len":500})");
}

TEST_F(Record, WithExplainsShortensLongAndSkipsBlankExplanations) {
  const auto options = choices_json({{"a", "A"}, {"b", "B"}, {"c", "C"}}, {"a"});
  const std::string exact = repeat("x", 300);
  // 298 + 2 + 4 = 304 characters, over the limit of 300. The cut keeps 299, the last of them the
  // blank, and that blank is dropped before the ellipsis is added.
  const std::string long_one = repeat("y", 298) + " z" + "tail";  // 299th character is a blank
  const auto out = with_explains(options, {exact, "   ", long_one, "beyond the choices"});
  EXPECT_EQ(out["choices"][0]["explain"], exact);
  EXPECT_FALSE(out["choices"][1].contains("explain"));
  EXPECT_EQ(out["choices"][2]["explain"], repeat("y", 298) + "…");
  // Plain nlohmann::json sorts keys, so "explain" is written before "id" and "text_md".
  EXPECT_EQ(out.dump().substr(0, 25), R"({"choices":[{"explain":"x)");
  // Choices that are not a list come back unchanged instead of raising an error.
  EXPECT_EQ(with_explains(nlohmann::json{{"choices", "no"}}, {"e"}), (nlohmann::json{{"choices", "no"}}));
}

TEST_F(Record, ChoicesJsonKeepsTheGivenOrder) {
  // Both lists are given with b before a, so sorting either one by id would fail here.
  EXPECT_EQ(choices_json({{"b", "B"}, {"a", "A"}}, {"b", "a"}).dump(),
            R"({"choices":[{"id":"b","text_md":"B"},{"id":"a","text_md":"A"}],"correct":["b","a"]})");
}

TEST_F(Record, JsonFormHasTheFieldsInOrderWithNulls) {
  const auto q = ParsedQuestion::invalid("T", "kaputt");
  // The field order is fixed, not alphabetical, so the result cannot be a plain nlohmann::json
  // object, which sorts its keys. The options are a string holding JSON, hence "{}" in quotes.
  EXPECT_EQ(to_json(q).dump(),
            R"({"qtype":"open","title":"T","body_md":"","options_json":"{}","solution_md":"","valid":false,)"
            R"("error":"kaputt","time_budget_s":null,"tags":"","row":null,"warnings":[],"media":{}})");
  auto timed = ParsedQuestion::build("open", "T", "", nlohmann::json{{"max_len", 500}}, "");
  timed.time_budget_s = 90;
  timed.row = 7;
  timed.warn("feedback_dropped");
  timed.warn("category_ignored", {{"name", "A"}});
  // A repeat of the first warning adds no entry: the output below lists two warnings, in the order
  // they first came.
  timed.warn("feedback_dropped");
  timed.media.push_back({"x.png", "\x89PNG", "image/png"});
  EXPECT_EQ(to_json(timed).dump(),
            R"({"qtype":"open","title":"T","body_md":"","options_json":"{\"max_len\":500}","solution_md":"",)"
            R"("valid":true,"error":null,"time_budget_s":90,"tags":"","row":7,)"
            R"("warnings":[{"code":"feedback_dropped","params":{}},{"code":"category_ignored","params":{"name":"A"}}],)"
            R"("media":{"media/x.png":"data:image/png;base64,iVBORw=="}})");
}

TEST_F(Record, DecimalNumbersAreReadWhole) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"3.14", 3.14},         {"+2", 2.0},        {"-1e3", -1000.0},     {".5", 0.5},         {"3,14", std::nullopt},
      {"1..5", std::nullopt}, {"", std::nullopt}, {"+-1", std::nullopt}, {" 1", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;
  // Overflow yields infinity and the text "nan" yields NaN, so a result that has a value may still
  // not be finite. finite_or_null turns such a number into null, which JSON can hold.
  EXPECT_TRUE(std::isinf(*parse_decimal("1e999")));
  EXPECT_TRUE(std::isnan(*parse_decimal("nan")));
  EXPECT_EQ(finite_or_null(5).dump(), "5.0");
  EXPECT_EQ(finite_or_null(std::nan("")).dump(), "null");
}

}  // namespace
