// The question search: words over every language, topic subtree, type and archived filters.
#include <algorithm>
#include <vector>

#include "fixture.hpp"
#include "bank/questions.hpp"

namespace zv::bank::testing {
namespace {

// The result is an FTS5 expression: each word is lower-cased, quoted and given a star for prefix
// matching. FTS5 joins phrases that stand side by side with an implicit AND. Quoting turns
// operators such as OR and NEAR into ordinary words.
TEST(MatchText, OnePrefixPhrasePerRunOfLettersAndDigits) {
  struct Case {
    std::string query, match;
  };
  // Whatever is neither a letter nor a digit ends a word, the underscore too: x2-y_3 becomes x2, y
  // and 3. Letters of other scripts count as letters, umlauts and ß are kept, and input without
  // any word gives an empty expression.
  for (const auto& c : std::vector<Case>{
           {"Ohm's law", R"("ohm"* "s"* "law"*)"},
           {"ÄRGER über  Straße", R"("ärger"* "über"* "straße"*)"},
           {"x2-y_3", R"("x2"* "y"* "3"*)"},
           {R"("a" OR b* NEAR(c) -d)", R"("a"* "or"* "b"* "near"* "c"* "d"*)"},
           {"Ελλάδα 東京", R"("ελλάδα"* "東京"*)"},
           {"?!... ''", ""},
           {"", ""},
       })
    EXPECT_EQ(bank::questions::match_text(c.query), c.match) << c.query;
}

class Search : public BankTest {
 protected:
  // Titles of the questions the filter finds, in the order found.
  std::vector<std::string> titles(const json& filter) {
    std::vector<std::string> out;
    for (const auto& q : ok("question_search", {{"filter", filter}})) out.push_back(q["title"]);
    return out;
  }
  // Sets the time of the last change directly, because the order by time could not be controlled
  // with rows created within the same second.
  void stamp(std::int64_t id, const std::string& when) {
    exec("UPDATE questions SET updated_at = '" + when + "' WHERE id = " + std::to_string(id));
  }
  using Titles = std::vector<std::string>;
};

TEST_F(Search, WithoutWordsTheOrderDependsOnTheTopicFilter) {
  const auto root = topic("Root");
  const auto child = topic("Child", root);
  const auto grandchild = topic("Grandchild", child);
  const auto other = topic("Other");
  const auto r1 = question(root, "r1");
  const auto r2 = question(root, "r2");
  const auto r3 = question(root, "r3");
  const auto c1 = question(child, "c1");
  const auto g1 = question(grandchild, "g1");
  const auto o1 = question(other, "o1");
  const auto loose = question(std::nullopt, "loose");
  const auto old = question(root, "archived");
  exec("UPDATE questions SET archived = 1 WHERE id = " + std::to_string(old));
  // r3 and r1 share a place, so the id decides between them.
  exec("UPDATE questions SET sort_order = 0 WHERE id = " + std::to_string(r3));
  exec("UPDATE questions SET sort_order = 5 WHERE id = " + std::to_string(r2));
  // Starting at 10 keeps the minutes two digits wide, so the timestamps also sort correctly as
  // text. The loop gives r2 10:10, the oldest, and r3 10:16, the newest.
  int minute = 10;
  for (auto id : {r2, g1, loose, r1, o1, c1, r3}) stamp(id, "2026-01-01 10:" + std::to_string(minute++) + ":00");

  // Without a topic the latest change comes first, the stamping order reversed. A query of blanks
  // only behaves like no query.
  EXPECT_EQ(titles(json::object()), (Titles{"r3", "c1", "o1", "r1", "loose", "g1", "r2"}));
  EXPECT_EQ(titles({{"query", "  \t "}}), (Titles{"r3", "c1", "o1", "r1", "loose", "g1", "r2"}));
  // A single topic is listed by place, then id: r1 and r3 at 0, r2 at 5. As soon as the subtopics
  // are included the order goes back to the latest change, since places compare only within one
  // topic.
  EXPECT_EQ(titles({{"topic_id", root}}), (Titles{"r1", "r3", "r2"}));
  EXPECT_EQ(titles({{"topic_id", root}, {"topic_recursive", true}}), (Titles{"r3", "c1", "r1", "g1", "r2"}));
  EXPECT_EQ(titles({{"topic_id", child}, {"topic_recursive", true}}), (Titles{"c1", "g1"}));
  EXPECT_EQ(titles({{"topic_id", root}, {"include_archived", true}}), (Titles{"r1", "r3", "archived", "r2"}));
  EXPECT_EQ(titles({{"topic_id", 987654}}), Titles{});
  EXPECT_EQ(titles({{"topic_id", 987654}, {"topic_recursive", true}}), Titles{});
  // Without a topic_id the recursive flag has no effect. Seven are the eight questions less the
  // archived one.
  EXPECT_EQ(titles({{"topic_recursive", true}, {"qtype", "open"}}).size(), 7u);
}

TEST_F(Search, WordsArePrefixPhrasesOverEveryLanguageAndColumn) {
  const auto t = topic("T");
  question(t, "Ohmsches Gesetz", {{"body_md", "Der Widerstand nach Ohm's law"}});
  question(t, "Nur Ohm", {{"body_md", "Widerstand"}});
  question(t, "Kraft", {{"i18n_json", R"({"en":{"title":"Force and acceleration"}})"}});
  question(t, "Energie", {{"i18n_json", R"({"fr":{"body_md":"L'énergie cinétique"}})"}});
  question(t, "Markiert", {{"tags", "klausur2026 mechanik"}});

  // The apostrophe splits the query into ohm, s and law, and all three must occur in one question.
  // The second question has only ohm and drops out.
  EXPECT_EQ(titles({{"query", "Ohm's law"}}), Titles{"Ohmsches Gesetz"});
  EXPECT_EQ(titles({{"query", "OHM"}}).size(), 2u);
  EXPECT_EQ(titles({{"query", "ohm"}}).size(), 2u);
  EXPECT_EQ(titles({{"query", "wider"}}).size(), 2u);
  // Found through the English title only, as the prefix of acceleration. The row returned still
  // carries its main title.
  EXPECT_EQ(titles({{"query", "accel"}}), Titles{"Kraft"});
  EXPECT_EQ(titles({{"query", "cinetique"}}), Titles{"Energie"});  // diacritics folded by the index
  EXPECT_EQ(titles({{"query", "klausur"}}), Titles{"Markiert"});
  // One word without a match empties the result, although ohm alone finds two questions.
  EXPECT_EQ(titles({{"query", "ohm nichtda"}}), Titles{});
}

TEST_F(Search, PunctuationOnlyIsAQueryWithoutWords) {
  const auto t = topic("T");
  question(t, "eins");
  question(t, "zwei");
  // None of these holds a letter or digit, so the filter acts as if no query were given and both
  // questions of the topic come back.
  for (const char* q : {"?!", "'", "\"", "***", "-", "(", "„“"}) {
    const json found = ok("question_search", {{"filter", {{"query", q}, {"topic_id", t}}}});
    EXPECT_EQ(found.size(), 2u) << q;
  }
  // FTS5 syntax inside words never reaches the index as syntax.
  for (const char* q : {R"(eins" OR "zwei)", "eins AND", "NEAR(eins", "eins*", "^eins", "title:eins"})
    EXPECT_TRUE(ok("question_search", {{"filter", {{"query", q}}}}).is_array()) << q;
  EXPECT_EQ(titles({{"query", "title:eins"}}), Titles{});  // "title" is a word, not a column filter
  // The star from the input is dropped as punctuation, and the search adds its own.
  EXPECT_EQ(titles({{"query", "eins*"}}), Titles{"eins"});
}

TEST_F(Search, WordsCombineWithTypeTopicAndArchivedFilters) {
  const auto a = topic("A");
  const auto a1 = topic("A1", a);
  const auto b = topic("B");
  const std::string poll = R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}]})";
  question(a1, "Pendel offen");
  const auto poll_a1 =
      ok("question_create", {{"input", input(a1, "Pendel Umfrage", "poll", poll)}}).get<std::int64_t>();
  ok("question_create", {{"input", input(b, "Pendel Umfrage B", "poll", poll)}});
  const auto old = ok("question_create", {{"input", input(a, "Pendel alt", "poll", poll)}}).get<std::int64_t>();
  exec("UPDATE questions SET archived = 1 WHERE id = " + std::to_string(old));

  // Each filter removes one candidate: the type the open question, the topic the poll in B, the
  // archived flag Pendel alt.
  EXPECT_EQ(titles({{"query", "pendel"}, {"qtype", "poll"}, {"topic_id", a}, {"topic_recursive", true}}),
            Titles{"Pendel Umfrage"});
  // Without the subtopics only A itself is searched, and its one poll is archived.
  EXPECT_EQ(titles({{"query", "pendel"}, {"qtype", "poll"}, {"topic_id", a}}), Titles{});
  auto with_archived = titles(
      {{"query", "pendel"}, {"qtype", "poll"}, {"topic_id", a}, {"topic_recursive", true}, {"include_archived", true}});
  // The order of word matches is not what is tested here, so the titles are sorted. Upper-case
  // letters sort before lower-case ones by byte, hence Umfrage before alt.
  std::sort(with_archived.begin(), with_archived.end());
  EXPECT_EQ(with_archived, (Titles{"Pendel Umfrage", "Pendel alt"}));
  EXPECT_EQ(titles({{"query", "pendel"}}).size(), 3u);

  // The rows are the list record, with the scenario-free defaults.
  const json row = ok("question_search", {{"filter", {{"query", "umfrage"}, {"topic_id", a1}}}}).at(0);
  EXPECT_EQ(row["id"], poll_a1);
  EXPECT_EQ(row["qtype"], "poll");
  EXPECT_EQ(row["scenario_titles_json"], "{}");
  EXPECT_FALSE(row.contains("body_md"));
  // Pins the size of the list record: a field added to or dropped from it must be matched here.
  EXPECT_EQ(row.size(), 18u);

  // The filter record is read strictly.
  EXPECT_EQ(code_of("question_search", {{"filter", {{"query", nullptr}}}}), "refused");
  EXPECT_EQ(code_of("question_search", {{"filter", {{"include_archived", 1}}}}), "refused");
  EXPECT_EQ(titles({{"qtype", nullptr}, {"unknown", 1}}).size(), 3u);
}

}  // namespace
}  // namespace zv::bank::testing
