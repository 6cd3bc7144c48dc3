/*
 * Builds small sessions in memory, stores answers straight in the participant records and compares
 * the chart JSON that comes out with literals written by hand. A test makes playlist items, fills
 * a Session through its chained calls and then asks chart_for for the full chart or chart_public
 * for the form with hidden terms removed. Because the answers bypass the normal submit path,
 * payloads of a wrong shape reach the chart code too. The tests pin, per question type, which
 * answers count, how scores are averaged and rounded, and which value stands in when options or
 * payloads are unusable. The last test runs every type tag against malformed JSON of many shapes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "session/result_chart.hpp"
#include "question/options.hpp"
#include "session/state.hpp"

namespace zv::session::state {
namespace {

using nlohmann::json;

// Round and question_id have defaults because most tests need one item only. Items that should be
// seen as rounds of one question must share question_id and differ in round. The options text is
// parsed here, so a malformed literal throws in the test's setup and not in the chart code.
PlaylistItem make_item(std::int64_t sq_id, std::string qtype, const char* options, std::uint64_t round = 1,
                       std::int64_t question_id = 100) {
  PlaylistItem i;
  i.sq_id = sq_id;
  i.question_id = question_id;
  i.qtype = std::move(qtype);
  i.options = json::parse(options);
  i.round = round;
  return i;
}

// A session whose records answered item `sq_id` with the given payloads.
struct Session {
  SessionState s;
  explicit Session(std::vector<PlaylistItem> items) : s("K", std::move(items)) {}
  // Creates the participant on first use and overwrites an earlier answer of the same key to the
  // same item, so a test that wants several answers needs several keys. Returning the session
  // allows chained calls.
  Session& answer(const std::string& key, std::int64_t sq_id, const char* payload) {
    auto& p = s.participants[key];
    p.client_id = key;
    p.answers[sq_id] = json::parse(payload);
    return *this;
  }
  // Stores the payload in excluded_answers only. The participant still exists afterwards, which
  // matters where a chart reports the number of participants, as the info chart does.
  Session& excluded(const std::string& key, std::int64_t sq_id, const char* payload) {
    auto& p = s.participants[key];
    p.client_id = key;
    p.excluded_answers[sq_id] = json::parse(payload);
    return *this;
  }
};

// An id without an item gives kind "none", while an item of an unknown type gives its own qtype as
// the kind and nothing else, even though an answer is stored.
TEST(ResultChart, NoItemAndUnknownType) {
  Session x({make_item(1, "teleport", "{}")});
  x.answer("c1", 1, R"({"x": 1})");
  EXPECT_EQ(x.s.chart_for(2), json::parse(R"({"kind": "none"})"));
  EXPECT_EQ(x.s.chart_for(1), json::parse(R"({"kind": "teleport"})"));
  EXPECT_EQ(x.s.chart_public(2), json::parse(R"({"kind": "none"})"));
}

// One answer scores the right picks minus the wrong ones, divided by the number of correct ids,
// and not below 0. With a and b correct, picking a gives 1/2 = 50, and picking a and c gives (1 -
// 1)/2 = 0. all_or_nothing takes effect only as the boolean true, so the number 1 still leaves
// partial credit. The score is null for polls, for an answer without a pick and when "correct"
// holds no strings.
TEST(ChoicesChart, ScoreOfOneAnswer) {
  const struct {
    const char* qtype;
    const char* options;
    const char* payload;
    json score;
  } cases[] = {
      {"mc_single", R"({"correct": ["a", "b"]})", R"({"choice": "a"})", 50},
      {"mc_single", R"({"correct": ["a", "b"]})", R"({"choice": "c"})", 0},
      {"mc_multi", R"({"correct": ["a", "b"]})", R"({"choices": ["a", "c"]})", 0},
      {"mc_multi", R"({"correct": ["a", "b"]})", R"({"choices": ["a"]})", 50},
      {"mc_multi", R"({"correct": ["a", "b"]})", R"({"choices": ["a", "b"]})", 100},
      {"mc_multi", R"({"correct": ["a", "b"], "all_or_nothing": true})", R"({"choices": ["a", "c"]})", 0},
      {"mc_multi", R"({"correct": ["a", "b"], "all_or_nothing": true})", R"({"choices": ["a"]})", 0},
      {"mc_multi", R"({"correct": ["a", "b"], "all_or_nothing": true})", R"({"choices": ["a", "b"]})", 100},
      {"mc_multi", R"({"correct": ["a", "b"], "all_or_nothing": 1})", R"({"choices": ["a"]})", 50},
      // A choice sent twice is one pick: no full score for half the answer.
      {"mc_multi", R"({"correct": ["a", "b"]})", R"({"choices": ["a", "a"]})", 50},
      {"mc_multi", R"({"correct": ["a", "b"]})", R"({"choices": ["a", "a", "c"]})", 0},
      {"mc_multi", R"({"correct": ["a", "b"]})", R"({"choices": []})", nullptr},
      {"poll", R"({})", R"({"choice": "a"})", nullptr},
      {"poll_multi", R"({"correct": "a"})", R"({"choices": ["a"]})", nullptr},
      {"mc_single", R"({"correct": [1, 2]})", R"({"choice": "a"})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.qtype) + " " + c.options + " " + c.payload);
    // The three offered choices are added here to keep the table short. The id c is offered but
    // not correct in these rows, so it serves as the wrong pick.
    auto options = json::parse(c.options);
    options["choices"] = json::parse(R"([{"id": "a"}, {"id": "b"}, {"id": "c"}])");
    Session x({make_item(1, c.qtype, options.dump().c_str())});
    x.answer("c1", 1, c.payload);
    const auto chart = x.s.chart_for(1);
    EXPECT_EQ(chart["kind"], "choices");
    EXPECT_EQ(chart["score"], c.score);
    // The respondent count does not depend on the score: an empty pick list still counts as one
    // respondent while its score is null.
    EXPECT_EQ(chart["respondents"], 1);
  }
}

// The item's score is the mean of the single scores, rounded once at the end. Two right answers of
// three give 66.67, so 67. Rounding each answer first would lose the 12.5 in the last row, as 25
// and 0 average to 12.5 and only then become 13.
TEST(ChoicesChart, ScoreOverAnswers) {
  const struct {
    const char* correct;
    std::vector<const char*> payloads;
    int score;
  } cases[] = {
      {R"(["a"])", {R"({"choice": "a"})", R"({"choice": "a"})", R"({"choice": "b"})"}, 67},
      {R"(["a"])", {R"({"choice": "a"})", R"({"choice": "b"})"}, 50},
      // 0.25 and 0 make 12.5, which rounds up.
      {R"(["a", "b", "c", "d"])", {R"({"choices": ["a"]})", R"({"choices": ["a", "x"]})"}, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.correct);
    // Only a and b are offered, though the last row lists four correct ids. The divisor is
    // therefore the length of "correct", not the number of correct ids on offer, and the unoffered
    // x still counts as a wrong pick.
    const std::string options = std::string(R"({"choices": [{"id": "a"}, {"id": "b"}], "correct": )") + c.correct + "}";
    Session x({make_item(1, "mc_multi", options.c_str())});
    // Each payload gets its own key, since a second answer under one key would replace the first.
    for (std::size_t i = 0; i < c.payloads.size(); ++i) x.answer("c" + std::to_string(i), 1, c.payloads[i]);
    EXPECT_EQ(x.s.chart_for(1)["score"], c.score);
  }
}

// Counts and respondents include the plenum, but the score leaves it out. The numeric choice id 3
// is dropped from the chart, as is the pick 4. The unknown pick zz gets no column, yet it weighs
// on the score of c2: one right and two wrong picks stop at 0 and do not go negative, so the mean
// with c1 is 50. c3 picked nothing and counts as a respondent only. c4 is excluded and c5 answered
// another item, so neither appears.
TEST(ChoicesChart, CountsPlenumGroupsAndExclusions) {
  Session x({make_item(1, "mc_single", R"({"choices": [{"id": "a"}, {"id": 3}, {"id": "b"}], "correct": ["a"]})")});
  x.answer("c1", 1, R"({"choice": "a"})")
      .answer("plenum", 1, R"({"choice": "b"})")
      .answer("c2", 1, R"({"choice": "zz", "choices": ["a", "b", 4]})")
      .answer("c3", 1, R"({"other": true})")
      .excluded("c4", 1, R"({"choice": "b"})")
      .answer("c5", 2, R"({"choice": "b"})");
  auto chart = x.s.chart_for(1);
  EXPECT_EQ(chart, json::parse(R"({"kind": "choices", "choices": ["a", "b"], "counts": [2, 2], "respondents": 4,
      "grouped": false, "score": 50, "correct": ["a"], "round": 1})"));  // c1 1, c2 (a, b, zz) 0; plenum never

  // One key with the group prefix is enough to set grouped. Unlike the plenum, a group is scored:
  // 1, 0 and 1 make 67.
  x.answer("group-r1-g1", 1, R"({"choice": "a"})");
  chart = x.s.chart_for(1);
  EXPECT_EQ(chart["grouped"], true);
  EXPECT_EQ(chart["counts"], json::parse("[3, 2]"));
  EXPECT_EQ(chart["score"], 67);
  // The five are c1, plenum, c2, c3 and the group. answer_count applies the same exclusion rule as
  // the chart's respondents.
  EXPECT_EQ(x.s.answer_count(1), 5u);

  // Included again, the answer counts everywhere.
  auto& c4 = x.s.participants["c4"];
  // Including an answer again means moving it between the two maps. The copy has to come before
  // the erase, which destroys the source value.
  c4.answers[1] = c4.excluded_answers[1];
  c4.excluded_answers.erase(1);
  EXPECT_EQ(x.s.chart_for(1)["counts"], json::parse("[3, 3]"));
  EXPECT_EQ(x.s.answer_count(1), 6u);
}

// The counts are numbers of answers that contain an id, not numbers of times the id was sent. The
// "choice" and "choices" fields of one payload are merged before repeats are removed, so naming
// rot in both still adds 1.
TEST(ChoicesChart, AChoiceCountsOncePerAnswerHoweverOftenItIsSent) {
  const char* poll = R"({"choices": [{"id": "rot"}, {"id": "blau"}]})";
  struct Case {
    const char* what;
    const char* qtype;
    std::vector<const char*> payloads;
    const char* counts;
  };
  const std::vector<Case> cases = {
      {"one phone repeats an id",
       "poll_multi",
       {R"({"choices": ["rot", "rot", "rot"]})", R"({"choices": ["blau"]})", R"({"choices": ["blau", "blau"]})"},
       "[1, 2]"},
      {"choice and choices name the same id",
       "poll_multi",
       {R"({"choice": "rot", "choices": ["rot", "blau", "rot"]})"},
       "[1, 1]"},
      {"plain answers are unchanged",
       "mc_multi",
       {R"({"choices": ["rot", "blau"]})", R"({"choices": ["blau"]})"},
       "[1, 2]"},
  };
  for (const auto& c : cases) {
    Session x({make_item(1, c.qtype, poll)});
    for (std::size_t i = 0; i < c.payloads.size(); ++i) x.answer("c" + std::to_string(i), 1, c.payloads[i]);
    EXPECT_EQ(x.s.chart_for(1)["counts"], json::parse(c.counts)) << c.what;
    // Respondents follow the number of payloads, so repeats inside a payload change neither this
    // value nor the bar heights.
    EXPECT_EQ(x.s.chart_for(1)["respondents"], c.payloads.size()) << c.what;
  }
  // 3,000 repeats of one id: the example a hostile phone sends.
  Session x({make_item(1, "poll_multi", poll)});
  json flood = {{"choices", json::array()}};
  for (int i = 0; i < 3000; ++i) flood["choices"].push_back("rot");
  // The payload is already a JSON value, so it is stored directly instead of going through
  // answer(), which parses text. operator[] creates the participant.
  x.s.participants["evil"].answers[1] = flood;
  // With repeats counted, rot would stand at 3000 against 2. With one vote per answer, blau leads
  // by 2 to 1.
  x.answer("a", 1, R"({"choices": ["blau"]})").answer("b", 1, R"({"choices": ["blau"]})");
  EXPECT_EQ(x.s.chart_public(1)["counts"], json::parse("[1, 2]"));
}

// The previous counts come from an item with the same question_id in the round before. Items 1 and
// 2 share question 100, so item 2 has them. Item 3 is also in round 2, but nothing else belongs to
// question 200, so the key is missing and not null or empty. Item 1 is round 1 and has no
// predecessor.
TEST(ChoicesChart, SecondRound) {
  const char* first = R"({"choices": [{"id": "x"}, {"id": "a"}]})";
  const char* second = R"({"choices": [{"id": "a"}, {"id": "b"}]})";
  Session x({make_item(1, "mc_single", first, 1, 100), make_item(2, "mc_single", second, 2, 100),
             make_item(3, "mc_single", second, 2, 200)});
  // In the first round c1 picked a and c2 picked x. Item 2 offers a and b, so a gets 1, b gets 0
  // and the vote for x has no column.
  x.answer("c1", 1, R"({"choice": "a"})").answer("c2", 1, R"({"choice": "x"})").answer("c1", 2, R"({"choice": "b"})");
  const auto chart = x.s.chart_for(2);
  EXPECT_EQ(chart["round"], 2);
  EXPECT_EQ(chart["counts"], json::parse("[0, 1]"));
  EXPECT_EQ(chart["prev_counts"], json::parse("[1, 0]"));  // over this item's ids
  const auto lonely = x.s.chart_for(3);
  EXPECT_EQ(lonely["round"], 2);
  EXPECT_FALSE(lonely.contains("prev_counts"));
  EXPECT_FALSE(x.s.chart_for(1).contains("prev_counts"));
}

// Both rounds may have different scales, and the earlier answers are counted again on the scale of
// the item being charted. Otherwise the two lists could differ in length and could not be compared
// bar by bar.
TEST(ScaleChart, RoundAndPreviousCounts) {
  Session x({make_item(1, "scale", R"({"min": 1, "max": 3})", 1, 100),
             make_item(2, "scale", R"({"min": 1, "max": 4})", 2, 100)});
  // The value 4 lies outside item 1's range of 1 to 3 but inside item 2's range of 1 to 4. It
  // therefore shows up in the last place of item 2's prev_counts, next to the 1 from c2.
  x.answer("c1", 1, R"({"value": 4})").answer("c2", 1, R"({"value": 1})").answer("c1", 2, R"({"value": 4})");
  EXPECT_EQ(x.s.chart_for(1)["round"], 1);
  EXPECT_FALSE(x.s.chart_for(1).contains("prev_counts"));
  const auto chart = x.s.chart_for(2);
  EXPECT_EQ(chart["round"], 2);
  EXPECT_EQ(chart["counts"], json::parse("[0, 0, 0, 1]"));
  EXPECT_EQ(chart["prev_counts"], json::parse("[1, 0, 0, 1]"));  // the twin's answers on this item's scale
}

// Only JSON numbers under "value" are counted, so the text "7" is ignored and not converted. The
// mean of 2 and 4.5 is 3.25. It is null when there are no values, and also when the sum overflows:
// 1e308 twice exceeds the range of a double, and JSON has no way to write infinity. Missing
// options, or options that are no object, give null for the numbers and an empty unit.
TEST(NumericChart, ValuesAndCopies) {
  const struct {
    const char* qtype;
    const char* options;
    std::vector<const char*> payloads;
    const char* expected;
  } cases[] = {
      {"numeric",
       R"({"answer": 3, "tolerance": 0.5, "unit": "m"})",
       {R"({"value": 2})", R"({"value": 4.5})"},
       R"({"kind": "numeric", "count": 2, "values": [2.0, 4.5], "mean": 3.25, "answer": 3, "tolerance": 0.5,
           "reference": null, "unit": "m"})"},
      {"estimate",
       R"({"reference": 1000})",
       {R"({"value": "7"})", R"({"text": 3})"},
       R"({"kind": "estimate", "count": 0, "values": [], "mean": null, "answer": null, "tolerance": null,
           "reference": 1000, "unit": ""})"},
      {"numeric",
       "[]",
       {R"({"value": 1e308})", R"({"value": 1e308})"},
       R"({"kind": "numeric", "count": 2, "values": [1e308, 1e308], "mean": null, "answer": null, "tolerance": null,
           "reference": null, "unit": ""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    Session x({make_item(1, c.qtype, c.options)});
    for (std::size_t i = 0; i < c.payloads.size(); ++i) x.answer("c" + std::to_string(i), 1, c.payloads[i]);
    auto chart = x.s.chart_for(1);
    // The expected lists are written in ascending order, so sorting makes the comparison
    // independent of how the participants are stored.
    std::sort(chart["values"].begin(), chart["values"].end());  // in participant-map order
    EXPECT_EQ(chart, json::parse(c.expected));
  }
}

// An answer counts as soon as it has an "order" key, whatever the value; {"x": 1} has none and is
// left out. Elements that are no strings are dropped before comparing, so ["a", 5, "b"] equals
// ["a", "b"]. An "order" that is no array reads as empty, which is wrong against ["a"] but right
// when the options name no correct_order.
TEST(OrderChart, RightOrder) {
  const struct {
    const char* options;
    std::vector<const char*> payloads;
    int count, correct;
  } cases[] = {
      {R"({"correct_order": ["a", "b"]})",
       {R"({"order": ["a", "b"]})", R"({"order": ["b", "a"]})", R"({"x": 1})"},
       2,
       1},
      {R"({"correct_order": ["a", "b"]})", {R"({"order": ["a", 5, "b"]})", R"({"order": ["a"]})"}, 2, 1},
      {R"({"correct_order": ["a"]})", {R"({"order": "a"})"}, 1, 0},
      {R"({})", {R"({"order": "a"})", R"({"order": null})"}, 2, 2},  // not an array: matches only an empty order
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    Session x({make_item(1, "order", c.options)});
    for (std::size_t i = 0; i < c.payloads.size(); ++i) x.answer("c" + std::to_string(i), 1, c.payloads[i]);
    const auto chart = x.s.chart_for(1);
    EXPECT_EQ(chart["count"], c.count);
    EXPECT_EQ(chart["correct_count"], c.correct);
    // The options contain no items in these rows, and the chart then carries an empty array, not
    // null.
    EXPECT_EQ(chart["items"], json::array());
  }
}

// An answer counts when "assign" is an object, so c4 with its array is left out and the count is
// 3. Cells are filled only for known items with a text category: the 5 and the unknown zz add
// nothing. That leaves i1 with k1 from c1 and c3 and k2 from c2. c1 is fully correct although it
// skips i3, because i3 has no category to match.
TEST(MatchingChart, MatrixAndCorrect) {
  Session x({make_item(1, "matching", R"({"categories": [{"id": "k1"}, {"id": "k2"}],
      "items": [{"id": "i1", "category": "k1"}, {"id": "i2", "category": "k2"}, {"id": "i3"}], "image": "media/x.png"})")});
  x.answer("c1", 1, R"({"assign": {"i1": "k1", "i2": "k2"}})")
      .answer("c2", 1, R"({"assign": {"i1": "k2"}})")
      .answer("c3", 1, R"({"assign": {"i1": "k1", "i2": 5, "zz": "k1"}})")
      .answer("c4", 1, R"({"assign": ["k1"]})");
  EXPECT_EQ(x.s.chart_for(1), json::parse(R"({"kind": "matching", "count": 3, "correct_count": 1,
      "matrix": {"i1": {"k1": 2, "k2": 1}, "i2": {"k2": 1}},
      "categories": [{"id": "k1"}, {"id": "k2"}],
      "items": [{"id": "i1", "category": "k1"}, {"id": "i2", "category": "k2"}, {"id": "i3"}],
      "image": "media/x.png", "alt": ""})"));

  // With no items to place, an empty assignment is counted but not called correct. The order chart
  // decides this the other way round when it has no correct order.
  Session none({make_item(1, "matching", "{}")});
  none.answer("c1", 1, R"({"assign": {}})");
  EXPECT_EQ(none.s.chart_for(1), json::parse(R"({"kind": "matching", "count": 1, "correct_count": 0, "matrix": {},
      "categories": [], "items": [], "image": "", "alt": ""})"));
}

// Gaps are compared by position and without regard to case, against the solutions of the main text
// and of the usable translations. c1 is right in both, since "Rhine" comes from the English text.
// c2 has only the first gap right and c3 only the second, so each gap has 2 and one answer is
// fully correct. The 7 keeps its place as a wrong entry. c4 sent no array and is not counted.
TEST(ClozeChart, GapsAndLanguages) {
  auto item = make_item(1, "cloze", "{}");
  item.body_md = "Hauptstadt {{Berlin}}, Fluss {{Rhein|Rhein.}}.";
  // Only "en" is usable. "fr" has one gap where the main text has two, so its positions would not
  // line up, "it" has no body text and "es" is no object.
  item.i18n =
      json::parse(R"({"en": {"body_md": "Capital {{Berlin}}, river {{Rhine}}."}, "fr": {"body_md": "{{Berlin}}"},
                    "it": {"title": "x"}, "es": 5})");
  Session x({item});
  x.answer("c1", 1, R"({"gaps": ["berlin", "Rhine"]})")
      .answer("c2", 1, R"({"gaps": ["Berlin"]})")
      .answer("c3", 1, R"({"gaps": [7, "rhein"]})")
      .answer("c4", 1, R"({"gaps": "Berlin"})");
  EXPECT_EQ(x.s.chart_for(1), json::parse(R"({"kind": "cloze", "count": 3, "correct_count": 1,
      "gaps": [{"solutions": ["Berlin"], "correct_count": 2}, {"solutions": ["Rhein", "Rhein."], "correct_count": 2}],
      "gaps_i18n": {"en": [["Berlin"], ["Rhine"]]}})"));

  // A text without gaps still counts its answers but calls none correct. Translations that are no
  // object give an empty gaps_i18n object.
  auto plain = make_item(1, "cloze", "{}");
  plain.body_md = "Kein Lückentext";
  plain.i18n = json::parse("[1]");
  Session y({plain});
  y.answer("c1", 1, R"({"gaps": []})");
  EXPECT_EQ(y.s.chart_for(1),
            json::parse(R"({"kind": "cloze", "count": 1, "correct_count": 0, "gaps": [], "gaps_i18n": {}})"));
}

// The count takes answers whose ack is the boolean true: c1, c2 and the plenum, but not c3 with
// the number 1, nor the excluded c4. The total is all five participants. In mode yesno only a
// boolean true is a yes, so the text "true" and the plenum's missing field both land in "no".
// Labels are trimmed and appear in that mode only. An ack that is no known mode falls back to
// "ok".
TEST(InfoChart, Modes) {
  const struct {
    const char* options;
    const char* expected;
  } cases[] = {
      {"{}", R"({"kind": "info", "mode": "ok", "count": 3, "total": 5})"},
      {R"({"ack": "none", "ack_yes": "  ", "ack_no": 3})",
       R"({"kind": "info", "mode": "none", "count": 3, "total": 5})"},
      {R"({"ack": "yesno", "ack_yes": "  Ja  ", "ack_no": "Nein"})",
       R"({"kind": "info", "mode": "yesno", "count": 3, "total": 5, "yes_label": "Ja", "no_label": "Nein",
           "yes": 1, "no": 2})"},
      {R"({"ack": 7})", R"({"kind": "info", "mode": "ok", "count": 3, "total": 5})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    Session x({make_item(1, "info", c.options)});
    x.answer("c1", 1, R"({"ack": true, "yes": true})")
        .answer("c2", 1, R"({"ack": true, "yes": "true"})")
        .answer("plenum", 1, R"({"ack": true})")
        .answer("c3", 1, R"({"ack": 1, "yes": true})")
        .excluded("c4", 1, R"({"ack": true})");
    EXPECT_EQ(x.s.chart_for(1), json::parse(c.expected));
  }
}

// The chart holds the number of answers and no text, so free answers are not shown through it. The
// plenum's empty payload counts, the excluded answer does not.
TEST(OpenChart, CountOnly) {
  Session x({make_item(1, "open", R"({"accept": ["x"]})")});
  x.answer("c1", 1, R"({"text": "geheim"})").answer("plenum", 1, R"({})").excluded("c2", 1, R"({"text": "y"})");
  EXPECT_EQ(x.s.chart_for(1), json::parse(R"({"kind": "open", "count": 2})"));
}

// Terms are grouped by a key that is lower case and without surrounding punctuation, while "text"
// keeps the spelling that was sent. Hiding builds the same key from its argument, so "A" hits a
// and the quoted „APFEL!“ hits apfel. Terms are ordered by count, then by key.
TEST(WordcloudChart, HiddenTermsAndPublicForm) {
  Session x({make_item(1, "wordcloud", R"({"max_terms": 2})"), make_item(2, "open", "{}")});
  x.answer("c1", 1, R"({"words": ["a", "b", "c", "d"]})").answer("c2", 1, R"({"words": ["a", "Apfel!"]})");
  ASSERT_TRUE(x.s.set_term_hidden(1, "A", true));
  ASSERT_TRUE(x.s.set_term_hidden(1, "„APFEL!“", true));
  EXPECT_EQ(x.s.hidden_terms.at(1), (std::unordered_set<std::string>{"a", "apfel"}));

  // The full chart ignores max_terms for the list and only flags hidden terms, so that a hidden
  // one can still be found and shown again.
  EXPECT_EQ(x.s.chart_for(1), json::parse(R"({"kind": "wordcloud", "count": 2, "max_terms": 2, "terms": [
      {"key": "a", "text": "a", "count": 2, "hidden": true},
      {"key": "apfel", "text": "Apfel!", "count": 1, "hidden": true},
      {"key": "b", "text": "b", "count": 1, "hidden": false},
      {"key": "c", "text": "c", "count": 1, "hidden": false},
      {"key": "d", "text": "d", "count": 1, "hidden": false}]})"));
  // Hidden terms go before the cut.
  EXPECT_EQ(x.s.chart_public(1), json::parse(R"({"kind": "wordcloud", "count": 2, "max_terms": 2, "terms": [
      {"key": "b", "text": "b", "count": 1, "hidden": false},
      {"key": "c", "text": "c", "count": 1, "hidden": false}]})"));

  // Showing a term that was never hidden succeeds as well and changes nothing in the set.
  ASSERT_TRUE(x.s.set_term_hidden(1, "apfel", false));
  ASSERT_TRUE(x.s.set_term_hidden(1, "nie versteckt", false));
  EXPECT_EQ(x.s.hidden_terms.at(1), (std::unordered_set<std::string>{"a"}));
  // With apfel visible again, apfel and b fill the two places and c drops out.
  EXPECT_EQ(x.s.chart_public(1)["terms"].size(), 2u);
  EXPECT_EQ(x.s.chart_public(1)["terms"][0]["key"], "apfel");
}

// Hiding stores the key, not a reference to an existing term, so a term can be blocked before
// anyone sends it. A max_terms of -1 is treated as no limit, and the key is then missing from the
// chart.
TEST(WordcloudChart, HidingBeforeTheTermArrives) {
  Session x({make_item(1, "wordcloud", R"({"max_terms": -1})")});
  ASSERT_TRUE(x.s.set_term_hidden(1, "Birne", true));
  EXPECT_EQ(x.s.chart_for(1), json::parse(R"({"kind": "wordcloud", "count": 0, "terms": []})"));
  x.answer("c1", 1, R"({"words": ["birne", "Kiwi"]})");
  EXPECT_EQ(x.s.chart_public(1)["terms"],
            json::parse(R"([{"key": "kiwi", "text": "Kiwi", "count": 1, "hidden": false}])"));
}

// Showing a term leaves an empty set behind for the item. Code that reads hidden_terms must
// therefore not take the presence of an entry as proof that something is hidden.
TEST(WordcloudChart, ShowingCreatesTheEntry) {
  Session x({make_item(1, "wordcloud", "{}")});
  ASSERT_TRUE(x.s.set_term_hidden(1, "x", false));
  EXPECT_TRUE(x.s.hidden_terms.contains(1));
  EXPECT_TRUE(x.s.hidden_terms.at(1).empty());
}

// The item is looked up first and its type checked second, which gives the two different codes.
// Neither refusal may leave an entry behind, so the last check wants the whole map empty.
TEST(WordcloudChart, HidingRefusals) {
  Session x({make_item(1, "open", "{}")});
  const auto unknown = x.s.set_term_hidden(9, "x", true);
  // ASSERT and not EXPECT, because error() may only be read from a result that failed.
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), SessionError::Code::UnknownQuestion);
  const auto not_cloud = x.s.set_term_hidden(1, "x", true);
  ASSERT_FALSE(not_cloud);
  EXPECT_EQ(not_cloud.error().code(), SessionError::Code::TransitionNotAllowed);
  EXPECT_TRUE(x.s.hidden_terms.empty());
}

// public_chart acts on the kind, not on the presence of "terms": a choices chart passes through
// with its hidden term intact. A word cloud whose terms are no array is returned as it came.
TEST(PublicChart, OtherKindsUnchanged) {
  const auto chart = json::parse(R"({"kind": "choices", "terms": [{"hidden": true}], "max_terms": 0})");
  EXPECT_EQ(public_chart(chart), chart);
  EXPECT_EQ(public_chart(json::parse(R"({"kind": "wordcloud", "terms": 3})")),
            json::parse(R"({"kind": "wordcloud", "terms": 3})"));
}

// Unlike the open and choices charts, this one does not count the plenum. A participant's own
// groups are stored as JSON text, hence the raw string. Names from idea_group_names are listed
// even when no idea belongs to them, with size 0.
TEST(IdeasChart, LeavesOutThePlenumAndReadsDeclaredGroups) {
  Session x({make_item(4, "ideas", "{}")});
  x.answer("c1", 4, R"({"ideas": ["Sonne"]})").answer("plenum", 4, R"({"ideas": ["Mond"]})");
  x.s.participants["c1"].idea_groups[4] = R"(["Himmel"])";
  x.s.idea_group_names[4] = {"Erde"};
  const auto chart = x.s.chart_for(4);
  EXPECT_EQ(chart["count"], 1);
  ASSERT_EQ(chart["ideas"].size(), 1u);
  EXPECT_EQ(chart["ideas"][0]["text"], "Sonne");
  EXPECT_EQ(chart["ideas"][0]["group"], "Himmel");
  EXPECT_EQ(chart["groups"], json::parse(R"([{"name": "Himmel", "size": 1}, {"name": "Erde", "size": 0}])"));
}

// Only the routing is tested here: each type must reach a builder that returns its own kind, one
// key typical of it and a count without the excluded answer.
TEST(ResultChart, OtherBuildersThroughTheDispatch) {
  const struct {
    const char* qtype;
    const char* payload;
    const char* key;
  } cases[] = {
      {"hotspot", R"({"x": 0.5, "y": 0.5})", "points"}, {"ranking", R"({"order": ["a"]})", "items"},
      {"budget", R"({"points": {"a": 100}})", "items"}, {"grid", R"({"points": {"a": [0.1, 0.2]}})", "quadrants"},
      {"formula", R"({"text": "x"})", "groups"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.qtype);
    // One options object serves all rows; builders take the keys they know from it.
    Session x({make_item(1, c.qtype, R"({"items": [{"id": "a"}], "answers": ["x"]})")});
    x.answer("c1", 1, c.payload).excluded("c2", 1, c.payload);
    const auto chart = x.s.chart_for(1);
    EXPECT_EQ(chart["kind"], c.qtype);
    EXPECT_EQ(chart["count"], 1);
    EXPECT_TRUE(chart.contains(c.key));
  }
}

// Options and payloads of every JSON kind: never a throw, always an object with its kind.
TEST(ResultChart, BadInputNeverThrows) {
  // The long number is the largest unsigned 64-bit value, which does not fit a signed one. The
  // last shape is an object whose known keys hold values of the wrong type, so that checks below
  // the top level are reached too.
  const char* shapes[] = {"null",
                          "true",
                          "7",
                          "-7",
                          "18446744073709551615",
                          "2.5",
                          "\"text\"",
                          "[]",
                          "[1, \"a\", null]",
                          "{}",
                          R"({"choices": 1, "correct": {"a": 1}, "items": "x", "statements": [1, {"id": 2}],
                                    "regions": {}, "min": "1", "max": [], "total": -1, "accept": [null],
                                    "ack": [], "ack_yes": 1, "max_terms": "2", "answers": [1], "variables": 3,
                                    "correct_order": "ab", "categories": 5, "label_min": {}})"};
  // The same idea for answers: first the plain JSON kinds, then objects with wrong field types,
  // then containers of the right type with wrong elements.
  const char* payload_shapes[] = {
      "null",
      "false",
      "3",
      "\"a\"",
      "[1]",
      "{}",
      R"({"choice": 1, "choices": "a", "value": "1", "values": [1], "order": {"a": 1}, "assign": [1], "gaps": {},
          "ack": "yes", "yes": 1, "text": [], "words": {"a": 1}, "ideas": "x", "points": [[1]], "x": {}, "y": null})",
      R"({"choices": [null, {}, []], "values": {"s": "1"}, "order": [null, 1.5], "assign": {"i": 1}, "gaps": [1, null],
          "words": [1, null, ["x"]], "ideas": [1, null], "points": {"p": "x", "a": [null, 1]}, "x": 2, "y": -1})"};
  // The list is taken from the production tags, so a newly added type is tested without a change
  // here. "unknown" adds the path for types without a builder.
  std::vector<std::string> types(question::options::type_tags().begin(), question::options::type_tags().end());
  types.emplace_back("unknown");
  for (const auto& qtype : types)
    for (const char* options_text : shapes) {
      SCOPED_TRACE(qtype + " " + options_text);
      // Two rounds of question 5, so that building the second chart also reads the answers of the
      // first.
      auto first = make_item(1, qtype, options_text, 1, 5);
      auto second = make_item(2, qtype, options_text, 2, 5);
      // Translations get the same bad shapes as the options. The body has one complete gap and one
      // that is never closed.
      first.i18n = json::parse(options_text);
      first.body_md = "{{a}} {{";
      Session x({first, second});
      for (std::size_t i = 0; i < std::size(payload_shapes); ++i) {
        // Persons answer the first item and groups the second, so both kinds of key meet every
        // payload.
        x.answer("c" + std::to_string(i), 1, payload_shapes[i]);
        x.answer("group-" + std::to_string(i), 2, payload_shapes[i]);
      }
      // One text that is broken JSON and one that parses but may have any shape. Both participants
      // already exist from the loop above.
      x.s.participants["c1"].idea_groups[1] = "[1";
      x.s.participants["group-2"].idea_groups[2] = options_text;
      for (const std::int64_t id : {1, 2}) {
        json chart, shown;
        ASSERT_NO_THROW(chart = x.s.chart_for(id));
        ASSERT_NO_THROW(shown = x.s.chart_public(id));
        ASSERT_TRUE(chart.is_object());
        // The four choice types share one chart kind; every other type, including the unknown one,
        // reports its own name.
        EXPECT_EQ(chart["kind"], qtype == "mc_single" || qtype == "mc_multi" || qtype == "poll" || qtype == "poll_multi"
                                     ? std::string("choices")
                                     : qtype);
        // Building a chart is not enough, since dump() can throw on its own, for instance on text
        // that is not valid UTF-8.
        EXPECT_NO_THROW((void)chart.dump());
        EXPECT_EQ(shown["kind"], chart["kind"]);
      }
    }
}

}  // namespace
}  // namespace zv::session::state
