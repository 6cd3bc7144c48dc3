// The session analysis, balances, question detail, question and course trends and exit tickets of
// the generated archive against the independent Python reference, one table per view.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "oracle.hpp"
#include "stats/bilanz.hpp"
#include "stats/course_stats.hpp"
#include "stats/item_analysis.hpp"
#include "stats/question_detail.hpp"
#include "stats/stats.hpp"
#include "stats/trends.hpp"

namespace zv::store {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using stats_testing::archive;
using stats_testing::oracle;
using stats_testing::with_ids;

// The views' records as plain values, to compare with the reference's.
json plain(const ordered_json& v) { return json::parse(v.dump()); }

// The expected value comes first and the computed one second. Null must meet null, so a missing
// figure is not taken for 0. The tolerance absorbs rounding from sums made in a different order. A
// failed ASSERT leaves only this helper, and the calling test goes on with its next check.
void expect_number(const json& expected, const json& got, const std::string& where) {
  if (expected.is_null()) {
    EXPECT_TRUE(got.is_null()) << where << " got " << got.dump();
  } else {
    ASSERT_TRUE(got.is_number()) << where << " got " << got.dump() << " expected " << expected.dump();
    EXPECT_NEAR(got.get<double>(), expected.get<double>(), 1e-9) << where;
  }
}

// Collects the ids inside the read callback and returns them by value, so the loop over the
// sessions holds no open statement while the views run their own queries.
std::vector<std::int64_t> session_ids() {
  return archive().store.lesen([](SQLite::Database& db) {
    std::vector<std::int64_t> ids;
    sql::for_each_row(db, "SELECT id FROM sessions ORDER BY id",
                      [&](const SQLite::Statement& st) { ids.push_back(st.getColumn(0).getInt64()); });
    return ids;
  });
}

// Every session and every question: no filter restricts these views.
TEST(SessionViewsAgainstOracle, ItemsBalancesAndQuestionTrends) {
  auto& a = archive();
  // One run of the reference serves the whole test: its result holds items and bilanz keyed by
  // session id and longitudinal keyed by question id. The keys are text, as JSON object keys must
  // be, hence the conversions with to_string and stoll.
  const auto expected = oracle(json::object());
  std::size_t items_seen = 0, graded_seen = 0, points_seen = 0;
  for (const auto sid : session_ids()) {
    const auto key = std::to_string(sid);
    const auto items =
        plain(a.store.lesen([&](SQLite::Database& db) { return stats::item_analysis::item_analysis(db, sid); }));
    const auto& want = expected["items"][key];
    // The entries are compared by position, so the sizes must agree before the loop indexes both
    // lists, and a different order counts as a difference.
    ASSERT_EQ(items.size(), want.size()) << "session " << sid;
    for (std::size_t i = 0; i < items.size(); ++i) {
      // A reference item is an array without field names: session question id, n, p and
      // discrimination, in this order.
      const std::string where = "session " + key + " item " + want[i].dump();
      EXPECT_EQ(items[i]["session_question_id"], want[i][0]) << where;
      EXPECT_EQ(items[i]["n"], want[i][1]) << where;
      expect_number(want[i][2], items[i]["p"], where + " p");
      expect_number(want[i][3], items[i]["discrimination"], where + " discrimination");
      ++items_seen;
    }
    const auto b = plain(a.store.lesen([&](SQLite::Database& db) { return stats::bilanz::session_bilanz(db, sid); }));
    const auto& wb = expected["bilanz"][key];
    EXPECT_EQ(b["graded"], wb["graded"]) << "session " << sid;
    graded_seen += b["graded"].get<std::size_t>();
    ASSERT_EQ(b["participants"].size(), wb["lines"].size()) << "session " << sid;
    for (std::size_t i = 0; i < wb["lines"].size(); ++i) {
      const auto& line = b["participants"][i];
      // The four fields are put into an array shaped like the reference's line, so one comparison
      // covers them. As the index runs over both lists together, it also checks the order of the
      // participants, not just their places.
      EXPECT_EQ((json{line["label"], line["right"], line["answered"], line["place"]}), wb["lines"][i])
          << "session " << sid << " line " << i;
    }
  }
  // The reference decides which questions are compared here; for each of them the program is asked
  // separately.
  for (const auto& [qid, want] : expected["longitudinal"].items()) {
    const auto t = plain(a.store.lesen(
        [&, id = std::stoll(qid)](SQLite::Database& db) { return stats::trends::question_longitudinal(db, id); }));
    EXPECT_EQ(t["measure"], want["measure"]) << qid;
    ASSERT_EQ(t["points"].size(), want["points"].size()) << qid;
    // Points are matched by position too: session id, n, p and median. The last two may be null
    // and therefore go through expect_number.
    for (std::size_t i = 0; i < t["points"].size(); ++i) {
      const auto& p = t["points"][i];
      const std::string where = "question " + qid + " point " + std::to_string(i);
      EXPECT_EQ(p["session_id"], want["points"][i][0]) << where;
      EXPECT_EQ(p["n"], want["points"][i][1]) << where;
      expect_number(want["points"][i][2], p["p"], where + " p");
      expect_number(want["points"][i][3], p["median"], where + " median");
      ++points_seen;
    }
  }
  // Not vacuous: items, counting questions and trend points were compared.
  EXPECT_GT(items_seen, 50u);
  EXPECT_GT(graded_seen, 20u);
  EXPECT_GT(points_seen, 20u);
}

// The name becomes the end of the test's name, so it must be unique within the suite and made of
// characters that GoogleTest accepts there. The filter may give a course or topic by name, because
// the ids are known only once the archive is built.
struct FilterCase {
  const char* name;
  json filter;
};

class FilterViewsAgainstOracle : public ::testing::TestWithParam<FilterCase> {};

// Runs once for each filter of the table below. The program and the reference get the same
// resolved JSON, so a difference comes from how they read the filter or calculate, not from their
// input.
TEST_P(FilterViewsAgainstOracle, DetailTicketsAndCourseTrend) {
  auto& a = archive();
  const json filter_json = with_ids(GetParam().filter);
  const auto filter = stats::filter_lesen(filter_json);
  // The filter is dereferenced in the callbacks below, so a rejected one has to end the test here.
  ASSERT_TRUE(filter) << filter.error();
  const auto expected = oracle(filter_json);

  for (const auto& [qid, want] : expected["detail"].items()) {
    const auto d = plain(a.store.lesen([&, id = std::stoll(qid)](SQLite::Database& db) {
      return stats::question_detail::question_detail(db, *filter, id, std::nullopt);
    }));
    EXPECT_EQ(d["n"], want["n"]) << qid;
    ASSERT_EQ(d["options"].size(), want["counts"].size()) << qid;
    // The counts carry no option id, so they are matched by the position of the option.
    for (std::size_t i = 0; i < d["options"].size(); ++i) EXPECT_EQ(d["options"][i]["count"], want["counts"][i]) << qid;
    // The reference's median and deviation are compared only where the program gives an estimate;
    // for other questions n and the option counts are the whole check.
    if (!d["estimate"].is_null()) {
      expect_number(want["median"], d["estimate"]["median"], qid + " median");
      expect_number(want["dev"], d["estimate"]["median_dev_pct"], qid + " deviation");
    }
  }

  const auto tickets =
      plain(a.store.lesen([&](SQLite::Database& db) { return stats::course_stats::ticket_verlauf(db, *filter); }));
  ASSERT_EQ(tickets.size(), expected["tickets"].size());
  for (std::size_t i = 0; i < tickets.size(); ++i) {
    // A ticket is the array session id, n, tempo, klar, nutzen. The three figures may be null and
    // are compared with the tolerance.
    const auto& want = expected["tickets"][i];
    EXPECT_EQ(tickets[i]["session_id"], want[0]);
    EXPECT_EQ(tickets[i]["n"], want[1]);
    expect_number(want[2], tickets[i]["tempo"], "tempo");
    expect_number(want[3], tickets[i]["klar"], "klar");
    expect_number(want[4], tickets[i]["nutzen"], "nutzen");
  }

  const auto trend =
      plain(a.store.lesen([&](SQLite::Database& db) { return stats::trends::kurs_verlauf(db, *filter); }));
  ASSERT_EQ(trend.size(), expected["kurs_verlauf"].size());
  for (std::size_t c = 0; c < trend.size(); ++c) {
    const auto& want = expected["kurs_verlauf"][c];
    EXPECT_EQ(trend[c]["course_id"], want["course_id"]);
    // The program's objects are reduced to arrays in the reference's form. Comparing the finished
    // arrays then checks number, order and content at once, and a failure prints both lists in
    // full.
    json sessions = json::array();
    for (const auto& s : trend[c]["sessions"]) sessions.push_back({s["session_id"], s["graded"]});
    EXPECT_EQ(sessions, want["sessions"]);
    json persons = json::array();
    for (const auto& p : trend[c]["persons"])
      persons.push_back({p["participant_id"], p["name"], p["right"], p["right_sum"], p["graded_sum"], p["attended"]});
    // This comparison is exact, without the tolerance used for shares and medians, so the six
    // cells must be equal as they stand.
    EXPECT_EQ(persons, want["persons"]);
  }
}

// A braced pair that starts with a string becomes an object member, so {{"topic_id",
// "topic_root"}} is an object with one key. The February case ends on the 29th because 2024 is a
// leap year.
INSTANTIATE_TEST_SUITE_P(Filters, FilterViewsAgainstOracle,
                         ::testing::Values(FilterCase{"Everything", json::object()},
                                           FilterCase{"WithSamples", {{"include_samples", true}}},
                                           FilterCase{"February", {{"from", "2024-02-01"}, {"to", "2024-02-29"}}},
                                           FilterCase{"CourseA", {{"course_id", "course_a"}}},
                                           FilterCase{"TopicWithSubtopics", {{"topic_id", "topic_root"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zv::store
