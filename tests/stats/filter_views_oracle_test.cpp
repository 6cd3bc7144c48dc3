// The overview, time, topic and question views of the generated archive against the independent
// Python reference, one table of filters per view, value by value.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "oracle.hpp"
#include "stats/stats.hpp"

namespace zv::stats {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using stats_testing::archive;
using stats_testing::oracle;
using stats_testing::with_ids;

// Seconds between two stored times go through julianday() in SQLite: a few microseconds of noise.
double tolerance_of(const std::string& path) { return path.ends_with("stand_s") ? 1e-3 : 1e-9; }

// Equal structure, keys in the reference's order, numbers within the tolerance, the rest exact.
void expect_like(const json& want, const json& got, const std::string& path) {
  // The kind of the expected value picks the comparison. Whole and fractional numbers both count
  // as numbers here, so 3 and 3.0 are equal.
  if (want.is_number()) {
    // A failed assertion leaves only this call, not its callers, so the sibling values are still
    // compared and one run can report several differences, each with its path.
    ASSERT_TRUE(got.is_number()) << path << ": got " << got.dump() << ", expected " << want.dump();
    EXPECT_NEAR(got.get<double>(), want.get<double>(), tolerance_of(path)) << path;
  } else if (want.is_array()) {
    ASSERT_TRUE(got.is_array()) << path << ": got " << got.dump();
    // The sizes must agree before the loop, which indexes the received array by the expected
    // length.
    ASSERT_EQ(got.size(), want.size()) << path << ": got " << got.dump() << "\nexpected " << want.dump();
    for (std::size_t i = 0; i < want.size(); ++i) expect_like(want[i], got[i], path + "[" + std::to_string(i) + "]");
  } else if (want.is_object()) {
    ASSERT_TRUE(got.is_object()) << path << ": got " << got.dump();
    // Equal size together with the presence of every expected key rules out extra keys in the
    // view's answer.
    ASSERT_EQ(got.size(), want.size()) << path << ": got " << got.dump() << "\nexpected " << want.dump();
    for (const auto& [key, value] : want.items()) {
      ASSERT_TRUE(got.contains(key)) << path << " lacks " << key;
      expect_like(value, got[key], path + "." + key);
    }
  } else {
    EXPECT_EQ(got, want) << path;
  }
}

// The key order of a record list's first element, as the view wrote it.
std::vector<std::string> keys_of(const ordered_json& list) {
  // An empty list gives no keys, which then differs from the expected names. A filter case must
  // therefore leave at least one record in each list checked this way.
  std::vector<std::string> keys;
  if (!list.empty())
    for (const auto& [key, value] : list.front().items()) keys.push_back(key);
  return keys;
}

// Going through text into plain json drops the view's key order, since that type sorts its keys.
// The order is therefore checked with keys_of on the original answer before the conversion.
json plain(const ordered_json& v) { return json::parse(v.dump()); }

struct ViewFilterCase {
  const char* name;
  json filter;
};

// The members build on each other in declaration order. The cases name courses and topics by words
// such as course_a, while the filter reader accepts only integers there, so with_ids has to run
// first. The view and the reference then work from the same filter.
class ViewsAgainstOracle : public ::testing::TestWithParam<ViewFilterCase> {
 protected:
  json filter_json = with_ids(GetParam().filter);
  StatsFilter filter = *filter_lesen(filter_json);
  json expected = oracle(filter_json);

  // Takes any of the view functions of this signature, so the four tests differ only in the view
  // and the part of the reference they compare.
  ordered_json run(ordered_json (*view)(SQLite::Database&, const StatsFilter&)) {
    return archive().store.lesen([&](SQLite::Database& db) { return view(db, filter); });
  }
};

TEST_P(ViewsAgainstOracle, Questions) {
  const auto got = run(questions);
  EXPECT_EQ(keys_of(got["rows"]), (std::vector<std::string>{"question_id", "title", "qtype", "topic_id", "topic_name",
                                                            "uses", "n", "p", "disc", "last_used", "dead_options"}));
  expect_like(expected["questions"], plain(got), "questions");
}

TEST_P(ViewsAgainstOracle, Times) {
  // Only the playlists have their key order checked here; the other parts of the times view are
  // compared by content alone.
  const auto got = run(times);
  EXPECT_EQ(keys_of(got["playlists"]),
            (std::vector<std::string>{"playlist_id", "name", "plan_s", "stand_s", "sessions"}));
  expect_like(expected["times"], plain(got), "times");
}

TEST_P(ViewsAgainstOracle, Topics) {
  const auto got = run(topics);
  EXPECT_EQ(keys_of(got["rows"]), (std::vector<std::string>{"topic_id", "depth", "name", "n", "score_pct",
                                                            "played_questions", "total_questions", "monthly"}));
  expect_like(expected["topics"], plain(got), "topics");
}

TEST_P(ViewsAgainstOracle, Overview) {
  auto got = plain(run(overview));
  // Equal scores may come in any order; best first is what counts.
  auto& roots = got["root_topics"];
  // Checked before the sorting below, which would hide a wrong order. With a strict greater-than,
  // neighbours of equal score pass in either order.
  EXPECT_TRUE(std::is_sorted(roots.begin(), roots.end(), [](const json& a, const json& b) {
    return a["score_pct"].get<double>() > b["score_pct"].get<double>();
  })) << roots.dump();
  // Ties are now put in ascending id order so that they can be compared by position: topics 9 and
  // 4 with the same score become 4 and 9. This changes the answer itself, as roots refers into it.
  std::sort(roots.begin(), roots.end(), [](const json& a, const json& b) {
    const double sa = a["score_pct"], sb = b["score_pct"];
    return sa != sb ? sa > sb : a["topic_id"].get<std::int64_t>() < b["topic_id"].get<std::int64_t>();
  });
  expect_like(expected["overview"], got, "overview");
}

// Each of the twelve filters runs all four view tests. The braces make JSON objects because every
// inner pair starts with a string. Sample data appears both with and without the samples flag, and
// February ends on the 29th, as 2024 is a leap year.
INSTANTIATE_TEST_SUITE_P(
    Filters, ViewsAgainstOracle,
    ::testing::Values(
        ViewFilterCase{"Everything", json::object()}, ViewFilterCase{"WithSamples", {{"include_samples", true}}},
        ViewFilterCase{"February", {{"from", "2024-02-01"}, {"to", "2024-02-29"}}},
        ViewFilterCase{"March", {{"from", "2024-03-01"}, {"to", "2024-03-31"}}},
        ViewFilterCase{"FromOnly", {{"from", "2024-02-01"}}}, ViewFilterCase{"CourseA", {{"course_id", "course_a"}}},
        ViewFilterCase{"SampleCourseWithSamples", {{"course_id", "course_sample"}, {"include_samples", true}}},
        ViewFilterCase{"TopicWithSubtopics",
                       {{"topic_id", "topic_root"}, {"from", "2024-01-20"}, {"to", "2024-03-10"}}},
        ViewFilterCase{"Subtopic", {{"topic_id", "topic_child"}}},
        ViewFilterCase{"ArchivedTopic", {{"topic_id", "topic_archived"}}},
        ViewFilterCase{"SampleTopic", {{"topic_id", "topic_sample"}}},
        ViewFilterCase{"SampleTopicWithSamples", {{"topic_id", "topic_sample"}, {"include_samples", true}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole archive holds what the views must decide, so the comparisons above are not vacuous.
TEST(ViewsArchive, HoldsTheCasesTheViewsDecide) {
  // Only the reference's figures are looked at here, not the views. A failure thus means that the
  // archive no longer holds a case, not that a view computes it wrongly.
  const auto all = oracle(json::object());
  const auto& q = all["questions"];
  EXPECT_FALSE(q["pi"].empty());
  EXPECT_FALSE(q["never_played"].empty());
  // These look for a question with a dead option, one with a numeric disc and one whose p is null,
  // so both the computed and the absent values occur in the comparison.
  EXPECT_TRUE(std::any_of(q["rows"].begin(), q["rows"].end(), [](const json& r) { return r["dead_options"] > 0; }));
  EXPECT_TRUE(std::any_of(q["rows"].begin(), q["rows"].end(), [](const json& r) { return r["disc"].is_number(); }));
  EXPECT_TRUE(std::any_of(q["rows"].begin(), q["rows"].end(), [](const json& r) { return r["p"].is_null(); }));
  // One plan over in total but within plan per run, one over per run, one without budgets.
  const auto& plans = all["times"]["playlists"];
  // A plan counts as exceeded only beyond 1.2 times its length: with 600 seconds planned, 720 is
  // still within it and 721 is over.
  const auto over = [](const json& p, double stand) { return stand > 1.2 * p["plan_s"].get<double>(); };
  // With a plan of 600 and 1000 seconds over two sessions, the total is over 720 but the 500 per
  // session is not. A view comparing the total would differ from the reference on such a playlist.
  // The number check comes first because plan_s may be null.
  EXPECT_TRUE(std::any_of(plans.begin(), plans.end(), [&](const json& p) {
    return p["plan_s"].is_number() && p["sessions"] > 1 && over(p, p["stand_s"]) &&
           !over(p, p["stand_s"].get<double>() / p["sessions"].get<double>());
  })) << plans.dump();
  EXPECT_GE(all["overview"]["hints"]["over_plan"], 1);
  EXPECT_TRUE(std::any_of(plans.begin(), plans.end(), [](const json& p) { return p["plan_s"].is_null(); }));
  const auto& topic_rows = all["topics"]["rows"];
  // The record with a null topic_id has to be the last one.
  EXPECT_TRUE(topic_rows.back()["topic_id"].is_null());
  // Needs a topic that has answers overall but none to show for some month, so that gaps in the
  // monthly list are compared as null and not as zero.
  EXPECT_TRUE(std::any_of(topic_rows.begin(), topic_rows.end(), [](const json& r) {
    return std::any_of(r["monthly"].begin(), r["monthly"].end(), [](const json& m) { return m.is_null(); }) &&
           r["n"] > 0;
  }));
  EXPECT_TRUE(std::any_of(all["times"]["rows"].begin(), all["times"]["rows"].end(),
                          [](const json& r) { return r["ratio_pct"].is_number(); }));
}

}  // namespace
}  // namespace zv::stats
