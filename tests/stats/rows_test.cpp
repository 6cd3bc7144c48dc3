// The answer rows, participant counts and answer rates of the generated archive against the
// independent Python reference, cell by cell, for a table of filters; read on the pooled
// read-only connection as the views do.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "oracle.hpp"
#include "store/helpers.hpp"
#include "stats/stats.hpp"
#include "store/store.hpp"

namespace zv::stats {
namespace {

using nlohmann::json;
using stats_testing::archive;
using stats_testing::oracle;
using stats_testing::with_ids;

// Turns an empty optional into JSON null, the form in which the reference gives a missing value,
// so that both cases fit one EXPECT_EQ.
json optional_json(const auto& v) { return v ? json(*v) : json(); }

// Null in the reference requires an empty optional, so a missing time or score cannot pass as 0.
// The ASSERT guards the dereference and leaves just this helper when it fails.
void expect_near_or_null(const json& expected, const std::optional<double>& got, const std::string& where) {
  if (expected.is_null()) {
    EXPECT_FALSE(got) << where;
  } else {
    ASSERT_TRUE(got) << where;
    EXPECT_NEAR(*got, expected.get<double>(), 1e-9) << where;
  }
}

// Has the same name as the struct in the views' test, but lies in another namespace and an unnamed
// one, so the two do not clash when linked together.
struct FilterCase {
  const char* name;
  json filter;  // ids given as names are replaced below
};

class AgainstOracle : public ::testing::TestWithParam<FilterCase> {};

// Checks in the order in which the figures build on each other: first the rows, then the
// participants per session, then the rates calculated from both. The first difference reported is
// thus the one nearest to the cause.
TEST_P(AgainstOracle, RowsCountsAndRates) {
  const json filter_json = with_ids(GetParam().filter);
  const auto filter = filter_lesen(filter_json);
  ASSERT_TRUE(filter) << filter.error();
  const json expected = oracle(filter_json);
  auto& a = archive();
  // Both reads happen in one callback and so on the same connection, and the results are returned
  // by value for use after it ends.
  const auto [rows, participants] = a.store.lesen([&](SQLite::Database& db) {
    return std::pair{load_rows(db, *filter), participants_by_session(db, *filter)};
  });

  // Rows are paired by index, so the program must return them in the reference's order; the sizes
  // are checked first to keep the indexing within both lists.
  ASSERT_EQ(rows.size(), expected["rows"].size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    // A reference row is an array of fifteen cells without names, and the numbers 0 to 14 below
    // follow the order in which the script writes them. A column added there shifts the ones after
    // it.
    const auto& e = expected["rows"][i];
    const std::string where = "row " + std::to_string(i) + " " + e.dump();
    EXPECT_EQ(r.session_id(), e[0]) << where;
    EXPECT_EQ(r.session_start(), e[1]) << where;
    EXPECT_EQ(optional_json(r.course_id()), e[2]) << where;
    EXPECT_EQ(r.sq_id, e[3]) << where;
    EXPECT_EQ(r.question_id(), e[4]) << where;
    EXPECT_EQ(r.qtype(), e[5]) << where;
    EXPECT_EQ(optional_json(r.topic_id()), e[6]) << where;
    EXPECT_EQ(r.round, e[7]) << where;
    EXPECT_EQ(r.sort_order, e[8]) << where;
    EXPECT_EQ(optional_json(r.time_budget_s()), e[9]) << where;
    // Time and score are fractional and get the tolerance; ids, texts and whole numbers must match
    // exactly.
    expect_near_or_null(e[10], r.time_taken_s, where + " time");
    EXPECT_EQ(r.session_participant_id, e[11]) << where;
    expect_near_or_null(e[12], r.score, where + " score");
    EXPECT_EQ(r.correct, e[13]) << where;
    EXPECT_EQ(r.group, e[14]) << where;
  }

  // Collected into an object keyed by the session id as text, so the order of the sessions plays
  // no part, while a missing or surplus session still breaks the equality.
  json got_participants = json::object();
  for (const auto& [sid, n] : participants) got_participants[std::to_string(sid)] = n;
  EXPECT_EQ(got_participants, expected["participants"]);

  // Uses the program's own rows and counts, already compared above, not those of the reference.
  const auto rates = answer_rates(rows, participants);
  // Equal sizes, together with the contains check for each key, prove that both sides have the
  // same set of questions.
  ASSERT_EQ(rates.size(), expected["rates"].size());
  for (const auto& [sq, rate] : rates) {
    const auto key = std::to_string(sq);
    ASSERT_TRUE(expected["rates"].contains(key)) << key;
    EXPECT_NEAR(rate, expected["rates"][key].get<double>(), 1e-9) << key;
  }
}

// Besides the plain filters the table has the edge cases: a range whose first and last day are the
// same, a start without an end, an archived topic, and sample courses and topics. The sample topic
// is asked for with and without include_samples, so that naming it and admitting samples are
// tested separately.
INSTANTIATE_TEST_SUITE_P(
    Filters, AgainstOracle,
    ::testing::Values(FilterCase{"Everything", json::object()}, FilterCase{"WithSamples", {{"include_samples", true}}},
                      FilterCase{"February", {{"from", "2024-02-01"}, {"to", "2024-02-29"}}},
                      FilterCase{"OneDay", {{"from", "2024-01-09"}, {"to", "2024-01-09"}}},
                      FilterCase{"CourseA", {{"course_id", "course_a"}}},
                      FilterCase{"SampleCourseWithSamples",
                                 {{"course_id", "course_sample"}, {"include_samples", true}}},
                      FilterCase{"TopicWithSubtopics", {{"topic_id", "topic_root"}}},
                      FilterCase{"Subtopic", {{"topic_id", "topic_child"}, {"from", "2024-01-20"}}},
                      FilterCase{"ArchivedTopic", {{"topic_id", "topic_archived"}}},
                      FilterCase{"SampleTopic", {{"topic_id", "topic_sample"}}},
                      FilterCase{"SampleTopicWithSamples", {{"topic_id", "topic_sample"}, {"include_samples", true}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The archive holds every kind of row the filter must leave out or flag, so the comparison above
// is not vacuous.
TEST(Archive, HoldsTheCasesTheFilterDecides) {
  auto& a = archive();
  // The default filter, as a view without restrictions would use it; the last three checks look at
  // its result.
  const auto all = a.store.lesen([](SQLite::Database& db) { return load_rows(db, StatsFilter{}); });
  // The text is placed directly after FROM, so it may contain a join and a condition. These counts
  // read the tables themselves and therefore see the rows that load_rows leaves out.
  const auto count = [&](const std::string& where) {
    return a.store.lesen(
        [&](SQLite::Database& db) { return store::sql::one<std::int64_t>(db, "SELECT count(*) FROM " + where); });
  };
  EXPECT_GT(count("sessions WHERE probe = 1 AND ended_at IS NOT NULL"), 0);
  EXPECT_GT(count("sessions WHERE ended_at IS NULL"), 0);
  EXPECT_GT(
      count("answers a JOIN session_participants sp ON sp.id = a.session_participant_id WHERE sp.client_id = 'plenum'"),
      0);
  EXPECT_GT(count("answers WHERE excluded_at IS NOT NULL"), 0);
  EXPECT_GT(count("answers WHERE grade IS NOT NULL"), 0);
  EXPECT_GT(count("session_questions WHERE excluded_at IS NOT NULL"), 0);
  EXPECT_GT(count("session_questions WHERE round = 2"), 0);
  // The next checks need the rows as loaded, because group and correct are fields of the loaded
  // row.
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const ARow& r) { return r.group; }));
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const ARow& r) { return r.correct == 2; }));
  EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                          [&](const ARow& r) { return r.question_id() == a.ids.sample_question_played; }));
  // The counterpart of the check before: one question must appear under the default filter, and
  // this one must not.
  EXPECT_FALSE(
      std::any_of(all.begin(), all.end(), [&](const ARow& r) { return r.question_id() == a.ids.probe_only_question; }));
}

}  // namespace
}  // namespace zv::stats
