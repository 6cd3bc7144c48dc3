/*
 * Checks how written answers are reduced to comparable keys, and how those keys drive the word
 * cloud and the matching of open questions. Each test walks a table of cases and sets a trace, so
 * a failure names its case. The words found in one answer feed the chart over several answers.
 * Expected charts are compared as parsed JSON: member order and spacing in the literals do not
 * matter, the order of the terms does.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "answers/wordcloud.hpp"

namespace zv::answers::charts {
namespace {

using nlohmann::json;

// Punctuation is stripped only at the ends: "U.S.A." loses just its last dot and "Hallo, Welt"
// keeps its comma, while square brackets and hyphens stay even there. White space has to be
// trimmed again once a bracket is gone, as "( hallo )" shows. Text made of nothing but such marks
// ends as the empty key.
TEST(TermKey, NormalForm) {
  const struct {
    const char* text;
    const char* key;
  } cases[] = {
      {"  Der   Apfel!  ", "der apfel"},
      {"„Haus“", "haus"},
      {"«Maison»", "maison"},
      {"( hallo )", "hallo"},
      {"Hallo, Welt", "hallo, welt"},
      {"U.S.A.", "u.s.a"},
      {"e-mail", "e-mail"},
      {"[x]", "[x]"},
      {"ÄRGER", "ärger"},
      {"Straße", "straße"},
      {"‚Zitat‘", "zitat"},
      {"'quoted'", "quoted"},
      {"\"x\"?!;:", "x"},
      {"Ünïcödé\u00A0Wörter", "ünïcödé wörter"},  // no-break space is white space
      {"\t(\u2003Ja\u2003)\n", "ja"},
      {"- minus -", "- minus -"},
      {"!!!", ""},
      {" ? ", ""},
      {"", ""},
      {"12.", "12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(term_key(c.text), c.key);
  }
}

// The first entry of a key supplies the written form, so "apfel!" adds nothing after "Apfel". That
// form has its white space tidied but keeps its capitals. Entries that are not strings or have an
// empty key are skipped, and a payload of the wrong shape gives an empty list, not an error.
TEST(WordcloudWords, FirstFormOfEachKey) {
  const struct {
    const char* payload;
    std::vector<Word> words;
  } cases[] = {
      {R"({"words": ["Apfel", "apfel!", "Birne"]})", {{"apfel", "Apfel"}, {"birne", "Birne"}}},
      {R"({"words": ["  Grüner   Tee  ", 5, null, "!!!", " ? "]})", {{"grüner tee", "Grüner Tee"}}},
      {R"({"words": "Apfel"})", {}},
      {R"({"text": "Apfel"})", {}},
      {R"(["Apfel"])", {}},
      {"null", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(wordcloud_words(json::parse(c.payload)), c.words);
  }
}

json cloud(const std::vector<const char*>& payloads) {
  std::vector<json> owned;
  for (const char* p : payloads) owned.push_back(json::parse(p));
  // Pointers are taken only once the vector is complete, because a push_back that reallocates
  // would leave earlier ones dangling.
  std::vector<const json*> refs;
  for (const auto& p : owned) refs.push_back(&p);
  return wordcloud_chart(refs);
}

// A term's count is the number of answers holding it, and the chart's count is the number of
// answers with at least one term. In the third case three answers hold five words, giving count 3
// and "zitrone" 2. Ties are ordered by the bytes of the key, so "ä", which starts above ASCII in
// UTF-8, follows "b".
TEST(WordcloudChart, TermsAndWrittenForms) {
  const struct {
    const char* name;
    std::vector<const char*> payloads;
    const char* expected;
  } cases[] = {
      {"most frequent written form",
       {R"({"words": ["Apfel"]})", R"({"words": ["Apfel"]})", R"({"words": ["apfel"]})"},
       R"({"kind": "wordcloud", "count": 3, "terms": [{"key": "apfel", "text": "Apfel", "count": 3}]})"},
      {"tied forms: the first answer's",
       {R"({"words": ["apfel"]})", R"({"words": ["Apfel!"]})"},
       R"({"kind": "wordcloud", "count": 2, "terms": [{"key": "apfel", "text": "apfel", "count": 2}]})"},
      {"equal counts by key, higher counts first",
       {R"({"words": ["Birne", "Apfel"]})", R"({"words": ["zitrone", "Kiwi"]})", R"({"words": ["Zitrone"]})"},
       R"({"kind": "wordcloud", "count": 3, "terms": [
           {"key": "zitrone", "text": "zitrone", "count": 2},
           {"key": "apfel", "text": "Apfel", "count": 1},
           {"key": "birne", "text": "Birne", "count": 1},
           {"key": "kiwi", "text": "Kiwi", "count": 1}]})"},
      {"a key that is a prefix of another comes first; bytes beyond ASCII last",
       {R"({"words": ["ab", "a", "ä", "b"]})"},
       R"({"kind": "wordcloud", "count": 1, "terms": [
           {"key": "a", "text": "a", "count": 1},
           {"key": "ab", "text": "ab", "count": 1},
           {"key": "b", "text": "b", "count": 1},
           {"key": "ä", "text": "ä", "count": 1}]})"},
      {"answers without words do not count",
       {R"({"words": ["!!!", "   "]})", R"({"words": []})", R"({"text": "x"})", "7"},
       R"({"kind": "wordcloud", "count": 0, "terms": []})"},
      {"one answer counts a term once",
       {R"({"words": ["Apfel", "APFEL"]})"},
       R"({"kind": "wordcloud", "count": 1, "terms": [{"key": "apfel", "text": "Apfel", "count": 1}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cloud(c.payloads), json::parse(c.expected));
  }
}

// Both sides are compared by key, but an empty key matches nothing: "!" and "?" both reduce to it
// and still do not match. Entries of the list that are not strings are passed over.
TEST(OpenVariant, MatchesByTermKey) {
  const struct {
    const char* options;
    const char* payload;
    bool matches;
  } cases[] = {
      {R"({"accept": ["paris"]})", R"({"text": "  Paris. "})", true},
      {R"({"accept": [3, "„PARIS“"]})", R"({"text": "paris"})", true},
      {R"({"accept": ["Lyon"]})", R"({"text": "Paris"})", false},
      {R"({"accept": ["", "!"]})", R"({"text": "   "})", false},
      {R"({"accept": ["", "!"]})", R"({"text": "?"})", false},
      {R"({"accept": "paris"})", R"({"text": "paris"})", false},
      {R"({})", R"({"text": "paris"})", false},
      {R"({"accept": ["paris"]})", R"({"text": ["paris"]})", false},
      {R"({"accept": ["paris"]})", "null", false},
      {"[]", R"({"text": "paris"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.payload);
    EXPECT_EQ(open_variant(json::parse(c.options), json::parse(c.payload)), c.matches);
  }
}

}  // namespace
}  // namespace zv::answers::charts
