// One question's detail on small hand-made archives whose figures are worked out by hand.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "commands/stats.hpp"
#include "lessons.hpp"
#include "stats/question_detail.hpp"
#include "stats/stats.hpp"
#include "support/command_bench.hpp"

namespace zv::stats::question_detail {
namespace {

using nlohmann::ordered_json;
using stats::StatsFilter;
using stats_testing::Lessons;

// The members are initialised in the order they are declared, and each needs the one before it:
// Lessons refers to the store, the session is inserted through Lessons, and the people join that
// session. Reordering them would use a member before it exists.
class Detail : public ::testing::Test {
 protected:
  store::Store store = store::Store::open_in_memory();
  Lessons l{store};
  std::int64_t session = l.session("2024-03-01 09:00:00");
  std::vector<std::int64_t> people = l.people(session, 4);

  // Plays the question once and stores one answer per payload, person by person.
  std::int64_t play(std::int64_t question, const std::vector<std::string>& payloads, int round = 1) {
    // Payload i goes to person i, so a call can pass at most four payloads, the number of people
    // in the fixture. Playing the same question again takes a new round number and gets its own
    // played-question row, whose id is returned so that a test can add further answers to it.
    const auto sq = l.played(session, question, round);
    for (std::size_t i = 0; i < payloads.size(); ++i) l.answer(sq, people[i], payloads[i]);
    return sq;
  }
  // The optional language and filter default to none, so a plain call gives the stored texts over
  // all counted lessons.
  ordered_json detail(std::int64_t question, std::optional<std::string_view> lang = {}, const StatsFilter& f = {}) {
    return store.with([&](SQLite::Database& db) { return question_detail(db, f, question, lang); });
  }
};

// The four answers of both rounds make n = 4. Choice a is named three times by the first payload
// but counts once, and once more in the second: 2 of 4 is 0.5. Choice b comes from the second
// payload and from round two. The empty choice string falls on the choice without an id, 1 of 4.
// As one answer may name several choices, the shares add up to more than 1.
TEST_F(Detail, ChoicesCountEveryRoundOncePerPayload) {
  const auto q =
      l.question("Wahl", "mc_multi",
                 R"({"choices":[{"id":"a","text_md":"Alpha"},{"id":"b","text_md":"Beta"},{"text_md":"ohne"}],)"
                 R"("correct":["a"]})");
  play(q, {R"({"choice":"a","choices":["a","a"]})", R"({"choices":["a","b"]})", R"({"choice":""})"});
  play(q, {R"({"choices":["b"]})"}, 2);
  const auto d = detail(q);
  EXPECT_EQ(d["n"], 4);
  // Comparing the dumped text also fixes the key order and the order of the options, which follows
  // the question's own list.
  EXPECT_EQ(d["options"].dump(), R"([{"id":"a","text_md":"Alpha","count":2,"pct":0.5,"correct":true},)"
                                 R"({"id":"b","text_md":"Beta","count":2,"pct":0.5,"correct":false},)"
                                 R"({"id":"","text_md":"ohne","count":1,"pct":0.25,"correct":false}])");
  EXPECT_TRUE(d["parts"].empty());
  EXPECT_TRUE(d["estimate"].is_null());
  EXPECT_TRUE(d["chart"].is_null());
}

// One of three answers must come out as the unrounded fraction 0.333..., not as a percentage. The
// question has no list of correct choices, so both options report false instead of leaving the key
// out.
TEST_F(Detail, OneOfThreeIsAShareAndAPollHasNoCorrectChoice) {
  const auto q = l.question("Umfrage", "poll", R"({"choices":[{"id":"x"},{"id":"y"}]})");
  play(q, {R"({"choice":"x"})", R"({"choice":"y"})", R"({"choice":"y"})"});
  const auto d = detail(q);
  EXPECT_EQ(d["options"][0]["pct"].dump(), "0.3333333333333333");
  EXPECT_EQ(d["options"][0]["correct"], false);
  EXPECT_EQ(d["options"][1]["correct"], false);
  EXPECT_EQ(d["options"][1]["count"], 2);
}

// In the first case the sorted values 40, 55, 70 and 80 have the median (55 + 70) / 2 = 62.5.
// Their deviations from the reference 50 are 20, 10, 40 and 60 percent, with the median 30. The
// deviation of the median itself would be 25, so the case tells the two apart.
TEST_F(Detail, EstimateMedianAndDeviation) {
  struct Case {
    const char* qtype;
    const char* options;
    std::vector<std::string> payloads;
    const char* estimate;
  };
  // The other cases cover the gaps: a reference of 0 allows no percentage, a numeric question
  // takes its answer field and not the reference beside it (11 against 10 is 10 percent), a
  // reference given as text counts as none, and with no answers the reference is still reported.
  const std::vector<Case> cases = {
      {"estimate",
       R"({"reference":50})",
       {R"({"value":40})", R"({"value":55})", R"({"value":70.0})", R"({"value":80})"},
       R"({"n":4,"reference":50.0,"median":62.5,"median_dev_pct":30.0})"},
      {"estimate",
       R"({"reference":0})",
       {R"({"value":3})", R"({"text":"x"})"},
       R"({"n":1,"reference":0.0,"median":3.0,"median_dev_pct":null})"},
      {"numeric",
       R"({"answer":10,"reference":99})",
       {R"({"value":11})", "kein json"},
       R"({"n":1,"reference":10.0,"median":11.0,"median_dev_pct":10.0})"},
      {"estimate",
       R"({"reference":"50"})",
       {R"({"value":1})"},
       R"({"n":1,"reference":null,"median":1.0,"median_dev_pct":null})"},
      {"estimate", R"({"reference":50})", {}, R"({"n":0,"reference":50.0,"median":null,"median_dev_pct":null})"},
  };
  for (const auto& c : cases) {
    // Every case gets its own question, because all of them share one session and the same people
    // and their answers would otherwise mix.
    const auto q = l.question("Schätzung", c.qtype, c.options);
    play(q, c.payloads);
    const auto d = detail(q);
    EXPECT_EQ(d["estimate"].dump(), c.estimate) << c.options;
    // The outer n counts every stored answer, even one without a value or with text that is not
    // JSON, while the n inside estimate counts only usable values. The second case has 2 outside
    // and 1 inside.
    EXPECT_EQ(d["n"], c.payloads.size());
  }
}

// A missing part counts as wrong. For matching, i1 is right twice and absent once, so 1 of 3 is
// 33.3; i2 is right only in the second payload, so 2 of 3 is 66.7. Item i3 has no category and
// therefore gives no part, and i2 has no text, so its id becomes the label.
TEST_F(Detail, PartsOfMatchingOrderAndCloze) {
  const auto matching = l.question(
      "Zuordnung", "matching",
      R"({"items":[{"id":"i1","text_md":"Hund","category":"tier"},{"id":"i2","category":"pflanze"},{"id":"i3"}]})");
  play(matching, {R"({"assign":{"i1":"tier","i2":"tier"}})", R"({"assign":{"i1":"tier","i2":"pflanze"}})", "{}"});
  EXPECT_EQ(detail(matching)["parts"].dump(),
            R"([{"label":"Hund","wrong_pct":33.3,"n":3},{"label":"i2","wrong_pct":66.7,"n":3}])");

  // The 7 in correct_order is no item id and gives no part, yet it keeps its place, so the last
  // item is still labelled as position 3. The first answer has only two entries and is wrong
  // there, the second has c in third place: 1 of 2 is 50 percent.
  const auto order = l.question("Reihe", "order",
                                R"({"items":[{"id":"a","text_md":"Erstes"},{"id":"c","text_md":"Drittes"}],)"
                                R"("correct_order":["a",7,"c"]})");
  play(order, {R"({"order":["a","b"]})", R"({"order":["a","b","c"]})"});
  EXPECT_EQ(detail(order)["parts"].dump(),
            R"([{"label":"1. Erstes","wrong_pct":0.0,"n":2},{"label":"3. Drittes","wrong_pct":50.0,"n":2}])");

  // The gaps come from the question's body, not from its options, which are empty here. Either
  // spelling before or after the bar is right and the first one is the label. Katze is missed only
  // by the empty answer, 1 of 3; Fisch is never given, so 100 percent.
  const auto cloze = l.question("Lücke", "cloze", "{}");
  l.insert("UPDATE questions SET body_md = ?2 WHERE id = ?1", cloze,
           std::string("Die {{Katze|Mieze}} frisst {{Fisch}}."));
  play(cloze, {R"({"gaps":["Mieze","Brot"]})", R"({"gaps":["Katze"]})", "{}"});
  EXPECT_EQ(detail(cloze)["parts"].dump(),
            R"([{"label":"Katze","wrong_pct":33.3,"n":3},{"label":"Fisch","wrong_pct":100.0,"n":3}])");
}

TEST_F(Detail, ChartTypesGiveTheLiveChart) {
  const auto q = l.question("Wolke", "wordcloud", "{}");
  play(q, {R"({"words":["Apfel"]})", R"({"words":["apfel","Birne"]})"});
  const auto d = detail(q);
  // The check stops the test here if there is no chart object, since the next line looks up a key
  // in it.
  ASSERT_TRUE(d["chart"].is_object()) << d.dump();
  EXPECT_EQ(d["chart"]["kind"], "wordcloud");
  EXPECT_TRUE(d["options"].empty());
  EXPECT_TRUE(d["estimate"].is_null());
}

TEST_F(Detail, LocalisedTitleAndChoiceTextsKeepTheStoredIds) {
  const auto q =
      l.question("Hauptstadt", "mc_single", R"({"choices":[{"id":"a","text_md":"Berlin"}],"correct":["a"]})");
  // The raw string needs the delimiter x because the text holds a closing bracket followed by a
  // quote, after EN, which would end a plain raw string.
  l.insert(
      "UPDATE questions SET i18n_json = ?2 WHERE id = ?1", q,
      std::string(R"x({"en":{"title":"Capital","options_json":{"choices":[{"id":"a","text_md":"Berlin (EN)"}]}}})x"));
  play(q, {R"({"choice":"a"})"});
  // The translation replaces the title and the choice text, but answers are matched by id, so the
  // count of 1 must survive the change of language.
  const auto en = detail(q, "en");
  EXPECT_EQ(en["title"], "Capital");
  EXPECT_EQ(en["options"][0]["text_md"], "Berlin (EN)");
  EXPECT_EQ(en["options"][0]["id"], "a");
  EXPECT_EQ(en["options"][0]["count"], 1);
  EXPECT_EQ(detail(q)["title"], "Hauptstadt");
}

// Of the five answers to the question on the first day or in the probe session, two remain: the
// one of c0 and the one of the group device. The plenum's answer, the one from the probe session
// and the excluded one of c1 drop out.
TEST_F(Detail, OnlyCountedAnswersEnter) {
  const auto q = l.question("Zähl", "poll", R"({"choices":[{"id":"x"}]})");
  const auto sq = play(q, {R"({"choice":"x"})", R"({"choice":"x"})"});
  l.answer(sq, l.person(session, "plenum"), R"({"choice":"x"})");
  l.answer(sq, l.person(session, "group-r1-g1"), R"({"choice":"x"})");  // a group device counts
  const auto probe = l.session("2024-03-02 09:00:00", true);
  l.answer(l.played(probe, q), l.person(probe, "c0"), R"({"choice":"x"})");
  l.insert("UPDATE answers SET excluded_at = '2024' WHERE session_question_id = ?1 AND session_participant_id = ?2", sq,
           people[1]);
  EXPECT_EQ(detail(q)["n"], 2);
  // Both sessions are in March, so a filter from April on leaves no answer. The share must then be
  // 0.0 rather than the result of dividing by zero.
  StatsFilter april;
  april.from = "2024-04-01";
  EXPECT_EQ(detail(q, {}, april)["n"], 0);
  EXPECT_EQ(detail(q, {}, april)["options"][0]["pct"], 0.0);
}

TEST(StatsDetailCommand, KeysInOrderAndAnUnknownQuestionIsADatabaseError) {
  zv::testing::Bench b;
  b.state.store = std::make_shared<store::Store>(store::Store::open_in_memory());
  commands::stats::bind(b.registry);
  // Lessons writes into the very store the command reads, so the question id it returns is valid
  // in the call below.
  Lessons l(*b.state.store);
  const auto q = l.question("Offen", "open", "{}");
  const auto ok = *b.call("stats_question_detail", R"({"filter":{},"questionId":)" + std::to_string(q) + "}");
  ASSERT_TRUE(ok.ok) << ok.json;
  // The literal text fixes the key order and shows that the parts that do not apply stay present,
  // as empty lists or null.
  EXPECT_EQ(ok.json,
            R"({"question_id":)" + std::to_string(q) +
                R"(,"title":"Offen","qtype":"open","n":0,"options":[],"parts":[],"estimate":null,"chart":null})");
  // An unknown id is answered as an error with the code db, not as an empty detail. The last call
  // leaves questionId out altogether and has to fail too.
  const auto missing = *b.call("stats_question_detail", R"({"filter":{},"questionId":999,"lang":"en"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value()["code"], "db");
  EXPECT_FALSE(b.call("stats_question_detail", R"({"filter":{}})")->ok);
}

}  // namespace
}  // namespace zv::stats::question_detail
