/*
 * Checks the fingerprint that tells whether two versions of a question grade alike. The type, the
 * options cut down to what matters for grading and, for cloze, the gaps of each language are
 * written as one JSON string in a fixed order; gleich says whether two versions agree in it. Most
 * tests change one detail and expect either the same result or a different one. A few pin the
 * exact string, so a change to the normal form shows up here even when both sides would still
 * match.
 */
#include "question/wertung.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zv::question::wertung {
namespace {

using nlohmann::json;

// The two versions differ in choice order, texts, explanation, shuffling and body. Choices are
// sorted by id and the correct ids by their text, so both end as "a" then "b".
TEST(Fingerprint, DisplayChangesAndChoiceOrderDoNotCount) {
  const std::string a = R"({"choices":[{"id":"b","text_md":"Bee","explain":"x"},{"id":"a","text_md":"Ay"}],
                           "correct":["b","a"],"shuffle":true})";
  const std::string b = R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}],"correct":["a","b"]})";
  const std::string expected =
      R"({"luecken":[],"o":{"choices":[{"id":"a"},{"id":"b"}],"correct":["a","b"]},"qtype":"mc_multi"})";
  EXPECT_EQ(fingerabdruck("mc_multi", a, "", "{}"), expected);
  EXPECT_EQ(fingerabdruck("mc_multi", b, "Other body", ""), expected);
  EXPECT_TRUE(gleich({"mc_multi", a, "", "{}"}, {"mc_multi", b, "x", "{}"}));
}

// Each changed version must differ from v: another correct id, a renamed choice, an added image or
// alt text, another type. An image and its alt text count although text_md doesn't.
TEST(Fingerprint, GradingChangesCount) {
  const std::string base =
      R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}],"correct":["a"],"live_result":false})";
  const Fassung v{"mc_single", base, "", "{}"};
  const Fassung changed[] = {
      {"mc_single", R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}],"correct":["b"]})", "", "{}"},
      {"mc_single", R"({"choices":[{"id":"a","text_md":"A"},{"id":"c","text_md":"B"}],"correct":["a"]})", "", "{}"},
      {"mc_single", R"({"choices":[{"id":"a","text_md":"A","image":"media/x"},{"id":"b"}],"correct":["a"]})", "", "{}"},
      {"mc_single", R"({"choices":[{"id":"a","alt":"Bild"},{"id":"b"}],"correct":["a"]})", "", "{}"},
      {"poll", base, "", "{}"},
  };
  for (const auto& c : changed) EXPECT_FALSE(gleich(v, c)) << c.options_json;
  // Everything changed here is display only: order, texts, explanation, body, confidence,
  // shuffling and live_result.
  const Fassung same{
      "mc_single",
      R"({"choices":[{"id":"b","text_md":"Bee","free_text":false},{"id":"a","explain":"e"}],"correct":["a"],)"
      R"("confidence":true,"shuffle":true,"live_result":true})",
      "body", "{}"};
  EXPECT_TRUE(gleich(v, same));
  EXPECT_FALSE(gleich({"numeric", R"({"answer":2,"tolerance":0})", "", ""},
                      {"numeric", R"({"answer":2,"tolerance":0.5})", "", ""}));
  // Answers are compared as written, not as mathematics, so "2x" and "x+x" differ.
  EXPECT_FALSE(gleich({"formula", R"({"answers":["2x"]})", "", ""}, {"formula", R"({"answers":["x+x"]})", "", ""}));
}

// What a form writes for "none" (an empty list) grades as the key left out; a list with an entry
// does not.
TEST(Fingerprint, AnEmptyListGradesAsNone) {
  // The left side leaves the list out and the right side writes it empty. The open question has
  // two such lists, and both must vanish from the fingerprint.
  const std::pair<Fassung, Fassung> same[] = {
      {{"poll", R"({"choices":[{"id":"a"},{"id":"b"}]})", "", "{}"},
       {"poll", R"({"choices":[{"id":"a"},{"id":"b"}],"correct":[]})", "", "{}"}},
      {{"scale", R"({"min":1,"max":5})", "", "{}"}, {"scale", R"({"min":1,"max":5,"statements":[]})", "", "{}"}},
      {{"open", "{}", "", "{}"}, {"open", R"({"accept":[],"correct":[]})", "", "{}"}},
  };
  for (const auto& [stored, edited] : same) EXPECT_TRUE(gleich(stored, edited)) << edited.options_json;
  EXPECT_FALSE(gleich({"poll", R"({"choices":[{"id":"a"}]})", "", "{}"},
                      {"poll", R"({"choices":[{"id":"a"}],"correct":["a"]})", "", "{}"}));
  EXPECT_FALSE(
      gleich({"scale", R"({"min":1})", "", "{}"}, {"scale", R"({"min":1,"statements":[{"id":"s1"}]})", "", "{}"}));
}

// A key written at the value it reads as when missing grades as the key left out (an open question
// stored through the API with "{}" and saved by the editor with its 500 characters); another value
// does not.
TEST(Fingerprint, AKeyAtItsDefaultGradesAsLeftOut) {
  // Defaults belong to the type: max_len is 500 for "open" but 140 for "ideas". Writing 140.0
  // still matches, so the number is evened out before it is compared with the default.
  const std::pair<Fassung, Fassung> same[] = {
      {{"open", "{}", "", "{}"}, {"open", R"({"max_len":500,"sketch":false})", "", "{}"}},
      {{"ideas", "{}", "", "{}"}, {"ideas", R"({"max_ideas":3,"max_len":140.0})", "", "{}"}},
      {{"info", "{}", "", "{}"}, {"info", R"({"ack":"ok"})", "", "{}"}},
      {{"scale", R"({"statements":[{"id":"s"}]})", "", "{}"},
       {"scale", R"({"statements":[{"id":"s"}],"min":1,"max":5})", "", "{}"}},
      {{"mc_multi", R"({"choices":[{"id":"a"}],"correct":["a"]})", "", "{}"},
       {"mc_multi", R"({"choices":[{"id":"a"}],"correct":["a"],"all_or_nothing":false})", "", "{}"}},
  };
  for (const auto& [stored, edited] : same) EXPECT_TRUE(gleich(stored, edited)) << edited.options_json;
  // One side has the default, written or left out, and the other a different value; dropping
  // defaults must not hide that.
  const std::pair<Fassung, Fassung> different[] = {
      {{"open", "{}", "", "{}"}, {"open", R"({"max_len":200})", "", "{}"}},
      {{"info", "{}", "", "{}"}, {"info", R"({"ack":"yesno"})", "", "{}"}},
      {{"scale", R"({"min":1,"max":5})", "", "{}"}, {"scale", R"({"min":0,"max":5})", "", "{}"}},
      // The same value under another type's default is no default.
      {{"wordcloud", "{}", "", "{}"}, {"wordcloud", R"({"max_len":500})", "", "{}"}},
  };
  for (const auto& [stored, edited] : different) EXPECT_FALSE(gleich(stored, edited)) << edited.options_json;
}

// A float with a whole value becomes an integer, so 2.0 and 2 give the same text; 2.5 stays as it
// is.
TEST(Fingerprint, NumbersAreEvenedOut) {
  EXPECT_EQ(fingerabdruck("numeric", R"({"answer":2.0,"tolerance":1.0,"unit":"m"})", "", ""),
            R"({"luecken":[],"o":{"answer":2,"tolerance":1},"qtype":"numeric"})");
  EXPECT_TRUE(gleich({"numeric", R"({"answer":2.0,"tolerance":0})", "", ""},
                     {"numeric", R"({"answer":2,"tolerance":0.0})", "", ""}));
  EXPECT_EQ(fingerabdruck("numeric", R"({"answer":2.5})", "", ""),
            R"({"luecken":[],"o":{"answer":2.5},"qtype":"numeric"})");
  // -0.0 becomes plain 0, since "-0.0" would otherwise show in the string. 8999999999999999.0 is
  // converted but 1e16 stays a float, so whole floats turn into integers only up to a bound
  // between the two. Nested values are reached as well.
  const json n = zahl_normiert(json::parse(R"([3.0, -4.0, -0.0, 2.5, 1e16, 8999999999999999.0, 7, {"a": [1.0]}])"));
  // The stored type needs its own check: the JSON library compares numbers by value, so 3.0 would
  // also equal 3.
  EXPECT_TRUE(n[0].is_number_unsigned());
  EXPECT_EQ(n[0], 3);
  // is_number_integer is true for unsigned values too, hence the second condition.
  EXPECT_TRUE(n[1].is_number_integer() && !n[1].is_number_unsigned());
  EXPECT_EQ(n[1], -4);
  EXPECT_TRUE(n[2].is_number_unsigned());
  EXPECT_EQ(n[2].dump(), "0");
  EXPECT_TRUE(n[3].is_number_float());
  EXPECT_TRUE(n[4].is_number_float());
  EXPECT_TRUE(n[5].is_number_unsigned());
  EXPECT_TRUE(n[7]["a"][0].is_number_unsigned());
}

TEST(Fingerprint, DisplayKeysGoAtEveryDepth) {
  const json v = json::parse(
      R"({"regions":[{"x":0.5,"y":0,"w":0.5,"h":1.0,"text_md":"t"}],"url":"u","deep":{"unit":"m","id":1}})");
  // "text_md" and "unit" go inside nested values as "url" does at the top, while the coordinates
  // of a region stay. The comparison is by value, so h matches whether it is stored as 1 or 1.0.
  EXPECT_EQ(ohne_text(v), json::parse(R"({"regions":[{"x":0.5,"y":0,"w":0.5,"h":1}],"deep":{"id":1}})"));
}

// Gives the text by which entries are ordered: a string as it is, another JSON value in its
// written form, and "undefined" where there is no id or no object.
TEST(Fingerprint, ChoiceKeys) {
  EXPECT_EQ(id_text(json::parse(R"({"id":"a"})")), "a");
  EXPECT_EQ(id_text(json::parse(R"({"id":3})")), "3");
  EXPECT_EQ(id_text(json::parse(R"({"id":[1,"x"]})")), R"([1,"x"])");
  EXPECT_EQ(id_text(json::parse(R"({"text_md":"a"})")), "undefined");
  EXPECT_EQ(id_text(json("a")), "undefined");
  // "correct" sorts by text: 10 before 9.
  EXPECT_EQ(fingerabdruck("x", R"({"correct":[9,10,"b","a"]})", "", ""),
            R"({"luecken":[],"o":{"correct":[10,9,"a","b"]},"qtype":"x"})");
}

// The gaps of the primary body come first, then those of the translations in ascending key order,
// here "de" before "en". Blank, absent or non-string bodies add no list, so "fr", "it" and "es"
// leave no trace.
TEST(Fingerprint, ClozeGapsOfEveryLanguage) {
  const std::string i18n = R"({"en":{"body_md":"The {{house|home}}."},"de":{"body_md":"Das {{Haus}}."},
                               "fr":{"body_md":"   "},"it":{"title":"x"},"es":{"body_md":5}})";
  EXPECT_EQ(fingerabdruck("cloze", "{}", "Das {{Haus}}.", i18n),
            R"({"luecken":[["Haus"],["Haus"],["house|home"]],"o":{},"qtype":"cloze"})");
  // The primary list is there even when it is empty, and unreadable i18n counts as no
  // translations.
  EXPECT_EQ(fingerabdruck("cloze", "{}", "", "not json"), R"({"luecken":[[]],"o":{},"qtype":"cloze"})");
  // The type is compared with its case, so "Cloze" isn't treated as cloze and its gaps are
  // ignored.
  EXPECT_EQ(fingerabdruck("Cloze", "{}", "{{a}}", ""), R"({"luecken":[],"o":{},"qtype":"Cloze"})");
  // Swapping solutions or changing their spacing changes the fingerprint.
  EXPECT_FALSE(gleich({"cloze", "{}", "{{a|b}}", ""}, {"cloze", "{}", "{{b|a}}", ""}));
  EXPECT_FALSE(gleich({"cloze", "{}", "{{a|b}}", ""}, {"cloze", "{}", "{{a |b}}", ""}));
  EXPECT_FALSE(gleich({"cloze", "{}", "{{a~x}}", ""}, {"cloze", "{}", "{{a~y}}", ""}));
  // The primary bodies agree, so the difference comes from the translation alone.
  EXPECT_FALSE(gleich({"cloze", "{}", "{{a}}", R"({"en":{"body_md":"{{b}}"}})"},
                      {"cloze", "{}", "{{a}}", R"({"en":{"body_md":"{{c}}"}})"}));
}

TEST(Fingerprint, GapsAreTheGapsThatGrading) {
  // A single "}" inside a gap: the cloze grading reads the gap "a}b", so a change of it must count.
  EXPECT_EQ(luecken("x {{a}b}} y"), (std::vector<std::string>{"a}b"}));
  // A gap runs from "{{" to the next "}}" with no counting of nested braces. Here that pair begins
  // right after the 2, so the gap lacks its last brace and the third one falls outside.
  EXPECT_EQ(luecken(R"({{\frac{1}{2}}})"), (std::vector<std::string>{R"(\frac{1}{2)"}));
  // Braces in a formula open a gap too when two of them meet.
  EXPECT_EQ(luecken(R"(\(\frac{{1}{2}}\))"), (std::vector<std::string>{"1}{2"}));
  EXPECT_FALSE(gleich({"cloze", "{}", "{{a}b}}", ""}, {"cloze", "{}", "{{a}c}}", ""}));
  // An empty gap counts, blanks inside are kept, and an opening without an end gives no gap.
  EXPECT_EQ(luecken("{{}} {{ a }} {{open"), (std::vector<std::string>{"", " a "}));
}

// Options that can't be parsed become null instead of raising an error, so two different broken
// texts have the same fingerprint if type and gaps agree.
TEST(Fingerprint, UnreadableOptionsAreNull) {
  EXPECT_EQ(fingerabdruck("open", "{oops", "", ""), R"({"luecken":[],"o":null,"qtype":"open"})");
  EXPECT_TRUE(gleich({"open", "{oops", "", ""}, {"open", "nope", "", ""}));
  // Quotes, backslashes and control characters are escaped, while "é" stays as UTF-8.
  EXPECT_EQ(fingerabdruck("open", R"({"a":"\"\\\n\u0001é"})", "", ""),
            "{\"luecken\":[],\"o\":{\"a\":\"\\\"\\\\\\n\\u0001é\"},\"qtype\":\"open\"}");
}

}  // namespace
}  // namespace zv::question::wertung
