/*
 * Checks the builders that turn stored answers into the JSON of a chart (scale, hotspot, ranking,
 * budget, grid, formula) and the rule for an own text beside a choice. Most tests walk a table: a
 * row holds options and answer payloads, build hands pointers to the payloads to the builder, and
 * the result is compared with expected JSON, as a whole or field by field. Many options and
 * payloads are malformed on purpose, since a builder has to skip what it cannot use and fall back
 * to defaults. No test changes shared state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "answers/charts.hpp"

namespace zv::answers::charts {
namespace {

using nlohmann::json;

// Throws on malformed text, so a typo in a literal fails the test instead of passing as some other
// value.
json J(const char* text) { return json::parse(text); }

// Runs a builder over owned payloads.
template <class Builder>
json build(Builder builder, const json& options, const std::vector<json>& payloads) {
  std::vector<const json*> refs;
  // p has to be a reference: with a copy, the stored pointers would refer to the loop variable and
  // dangle once the loop is over.
  for (const auto& p : payloads) refs.push_back(&p);
  return builder(options, refs);
}

// Parses each rating as JSON, which keeps its type: 4.0 becomes a float and "3" in quotes a
// string, while 3 is the integer a scale counts.
std::vector<json> values(std::initializer_list<const char*> ratings) {
  std::vector<json> out;
  for (const char* r : ratings) out.push_back(json{{"value", json::parse(r)}});
  return out;
}

// ---- scale -------------------------------------------------------------------------------------

TEST(ScaleChart, Range) {
  // A bound that is missing or not an integer takes its own default, 1 or 5. If min is then not
  // below max, both go back to 1 and 5. So a lone min of 0 gives 0 to 5, but a lone min of 6 would
  // give 6 to 5 and ends as 1 to 5.
  const struct {
    const char* options;
    std::int64_t min, max;
  } cases[] = {
      {R"({})", 1, 5},
      {R"({"min": 3, "max": 3})", 1, 5},
      {R"({"min": 7, "max": 2})", 1, 5},
      {R"({"min": 0, "max": 10})", 0, 10},
      {R"({"min": -10, "max": 10})", -10, 10},
      {R"({"min": -3, "max": 3})", -3, 3},
      {R"({"min": 2.0, "max": 4})", 1, 4},
      {R"({"min": "0", "max": 4})", 1, 4},
      {R"({"min": 0})", 0, 5},
      {R"({"min": 6})", 1, 5},
      {"[1, 2]", 1, 5},
      {"null", 1, 5},
      // Bounds beyond ±1000 count as absent: no span overflows, no huge count array.
      {R"({"min": -9223372036854775808, "max": 9223372036854775807})", 1, 5},
      {R"({"min": 0, "max": 18446744073709551615})", 0, 5},
      {R"({"min": -1000, "max": 1000})", -1000, 1000},
      {R"({"min": -1001, "max": 3})", 1, 3},
      {R"({"min": 2, "max": 1001})", 2, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    // The extra parentheses keep the commas of the pair from splitting the macro argument.
    EXPECT_EQ(scale_range(J(c.options)), (std::pair<std::int64_t, std::int64_t>{c.min, c.max}));
  }
}

// Both bounds are dropped, which leaves the five default positions. Rating 3 lands at index 3 - 1
// = 2.
TEST(ScaleChart, HugeBoundsStaySmall) {
  const auto chart =
      build(scale_chart, J(R"({"min": -9223372036854775807, "max": 9223372036854775807})"), values({"3"}));
  EXPECT_EQ(chart["counts"], J("[0, 0, 1, 0, 0]"));
}

TEST(ScaleChart, SingleScale) {
  // The counts hold one entry per position, with rating r at index r - min: on a scale from -3,
  // the rating -2 goes to index 1. Mean and median cover the counted ratings alone, so 1, 1 and 5
  // give 7/3 and 1.
  const struct {
    const char* name;
    const char* options;
    std::vector<json> payloads;
    const char* counts;
    // These are json and not double because a chart without a counted rating has null here.
    json mean, median;
    std::uint64_t count;
  } cases[] = {
      {"defaults, no answers", "{}", {}, "[0,0,0,0,0]", nullptr, nullptr, 0},
      {"even count: mean of the middle two", "{}", values({"1", "2", "4", "5"}), "[1,1,0,1,1]", 3.0, 3.0, 4},
      {"odd count", "{}", values({"1", "1", "5"}), "[2,0,0,0,1]", 7.0 / 3.0, 1.0, 3},
      {"median ends in .5", "{}", values({"2", "3"}), "[0,1,1,0,0]", 2.5, 2.5, 2},
      {"fractions, texts and out-of-range ratings never count", "{}",
       values({"4.0", "\"3\"", "6", "0", "null", "true", "3"}), "[0,0,1,0,0]", 3.0, 3.0, 1},
      {"rating 0 at position 0", R"({"min": 0, "max": 10})", values({"0", "10"}), "[1,0,0,0,0,0,0,0,0,0,1]", 5.0, 5.0,
       2},
      {"negative ratings", R"({"min": -3, "max": 3})", values({"-2", "-3", "3"}), "[1,1,0,0,0,0,1]", -2.0 / 3.0, -2.0,
       3},
      {"integer beyond the signed range", "{}", values({"18446744073709551615"}), "[0,0,0,0,0]", nullptr, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto payloads = c.payloads;
    // Two payloads without a rating join each row, an object with another key and a bare array.
    // Neither may change the counts or the number of answers.
    payloads.push_back(J(R"({"other": 1})"));
    payloads.push_back(J("[3]"));
    const auto chart = build(scale_chart, J(c.options), payloads);
    EXPECT_EQ(chart["kind"], "scale");
    EXPECT_EQ(chart["counts"], J(c.counts));
    EXPECT_EQ(chart["count"], c.count);
    EXPECT_EQ(chart["mean"], c.mean);
    EXPECT_EQ(chart["median"], c.median);
    // For a single scale the key is absent, not null or empty.
    EXPECT_FALSE(chart.contains("statements"));
  }
}

TEST(ScaleChart, Labels) {
  // A label that is present passes through with its JSON type, null included; a missing one
  // becomes an empty text.
  const struct {
    const char* options;
    json label_min, label_max;
  } cases[] = {
      {"{}", "", ""},
      {R"({"label_min": null, "label_max": "viel"})", nullptr, "viel"},
      {R"({"label_min": 3, "label_max": ["x"]})", 3, J(R"(["x"])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const auto chart = build(scale_chart, J(c.options), {});
    EXPECT_EQ(chart["label_min"], c.label_min);
    EXPECT_EQ(chart["label_max"], c.label_max);
  }
}

TEST(ScaleChart, Statements) {
  // The statement with the number 7 as id is dropped. The one without text_md stays and gets null
  // as its text.
  const auto options = J(R"({"min": 1, "max": 3, "statements": [
      {"id": "s1", "text_md": "Erstens"}, {"id": 7, "text_md": "ohne Id"}, {"id": "s2"}]})");
  EXPECT_EQ(scale_statements(options), (std::vector<std::string>{"s1", "s2"}));
  // s1 collects 1 and 3. s2 collects just the 3, because 2.0 is not an integer, and s9 names no
  // statement. The top level pools these three ratings: counts [1, 0, 2], mean 7/3, median 3. The
  // empty values object adds no rating but still counts as an answer.
  const std::vector<json> payloads = {
      J(R"({"values": {"s1": 1, "s2": 3}})"),
      J(R"({"values": {"s1": 3, "s2": 2.0, "s9": 1}})"),
      J(R"({"values": {}})"),
      J(R"({"values": [1, 2]})"),
      J(R"({"value": 2})"),
  };
  const auto chart = build(scale_chart, options, payloads);
  EXPECT_EQ(chart["count"], 3);  // every payload whose "values" is an object
  EXPECT_EQ(chart["counts"], J("[1, 0, 2]"));
  EXPECT_EQ(chart["mean"], 7.0 / 3.0);
  EXPECT_EQ(chart["median"], 3.0);
  EXPECT_EQ(chart["statements"], J(R"([
      {"id": "s1", "text_md": "Erstens", "counts": [1, 0, 1], "mean": 2.0, "median": 2.0},
      {"id": "s2", "text_md": null, "counts": [0, 0, 1], "mean": 3.0, "median": 3.0}])"));

  // With no statement that has a text id, the options act as a single scale and the rating is read
  // from "value" again.
  const auto none_with_id = build(scale_chart, J(R"({"statements": [{"text_md": "x"}]})"), values({"2"}));
  EXPECT_FALSE(none_with_id.contains("statements"));
  EXPECT_EQ(none_with_id["count"], 1);
}

// ---- hotspot -------------------------------------------------------------------------------------

TEST(HotspotChart, PointsRegionsAndHits) {
  // The first region runs from 0.1 to 0.3 and the second from 0.2 to 0.7 on both axes, so they
  // overlap between 0.2 and 0.3. The label is not carried into the chart.
  const auto regions = J(R"({"image": "media/a.png", "alt": 5,
      "regions": [{"x": 0.1, "y": 0.1, "w": 0.2, "h": 0.2, "label": "A"}, {"x": 0.2, "y": 0.2, "w": 0.5, "h": 0.5}]})");
  // Coordinates must be numbers from 0 to 1 and are rounded to three decimals, so 0.9995 becomes
  // 1.0. The three hits of the first row are 0.3/0.3, 0.7/0.7 and 0.25/0.25; the first and last
  // lie in both regions. With usable regions and no hit, hits is 0; without usable regions it is
  // null, and one broken region is enough to drop the whole list.
  const struct {
    const char* name;
    json options;
    std::vector<json> payloads;
    json expected;
  } cases[] = {
      {"rounded points, edges hit, a point in two regions counts once",
       regions,
       {J(R"({"x": 0.12345, "y": 0.6789})"), J(R"({"x": 0.0005, "y": 0.9995})"), J(R"({"x": 0.3, "y": 0.3})"),
        J(R"({"x": 0.7, "y": 0.7})"), J(R"({"x": 0.25, "y": 0.25})"), J(R"({"x": 1, "y": 0})")},
       J(R"({"kind": "hotspot", "image": "media/a.png", "alt": 5, "count": 6,
             "points": [[0.123, 0.679], [0.001, 1.0], [0.3, 0.3], [0.7, 0.7], [0.25, 0.25], [1.0, 0.0]],
             "regions": [{"x": 0.1, "y": 0.1, "w": 0.2, "h": 0.2}, {"x": 0.2, "y": 0.2, "w": 0.5, "h": 0.5}],
             "hits": 3})")},
      {"invalid points are skipped",
       regions,
       {J(R"({"x": 1.0001, "y": 0.5})"), J(R"({"x": "0.5", "y": 0.5})"), J(R"({"x": 0.5})"), J("null"),
        J("[0.5, 0.5]")},
       J(R"({"kind": "hotspot", "image": "media/a.png", "alt": 5, "count": 0, "points": [],
             "regions": [{"x": 0.1, "y": 0.1, "w": 0.2, "h": 0.2}, {"x": 0.2, "y": 0.2, "w": 0.5, "h": 0.5}],
             "hits": 0})")},
      {"one region without h: no regions, points still listed",
       J(R"({"regions": [{"x": 0, "y": 0, "w": 1, "h": 1}, {"x": 0, "y": 0, "w": 1}]})"),
       {J(R"({"x": 0.5, "y": 0.5})")},
       J(R"({"kind": "hotspot", "image": "", "alt": "", "count": 1, "points": [[0.5, 0.5]], "regions": [],
             "hits": null})")},
      {"options of another type", J("\"text\""), {}, J(R"({"kind": "hotspot", "image": "", "alt": "", "count": 0,
             "points": [], "regions": [], "hits": null})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the whole object, so an extra or missing key fails as well. JSON numbers compare by
    // value, so this does not tell 1 from 1.0.
    EXPECT_EQ(build(hotspot_chart, c.options, c.payloads), c.expected);
  }
}

// ---- ranking and budget ---------------------------------------------------------------------------

const char* kThreeItems = R"({"items": [{"id": "a", "text_md": "A"}, {"id": "b", "text_md": "B"},
                                        {"id": "c", "text_md": "C"}]})";

// Wraps a list as a ranking answer; the list may hold unknown ids and numbers, which the cases
// rely on.
json order(const char* list) { return json{{"order", json::parse(list)}}; }

TEST(RankingChart, Ranks) {
  // A rank is a place in the sent list, and there are as many ranks as items. In c, b, x, a the
  // unknown x uses up rank 3, so a would be fourth of three and is not counted, while c and b
  // still make the answer count.
  const struct {
    const char* name;
    std::vector<json> payloads;
    std::uint64_t count;
    std::vector<std::string> ids_in_chart_order;
    // Entry i counts the answers that put a at rank i + 1. The list a, a, b gives [1, 1, 0] and a
    // mean rank of (1 + 2) / 2 = 1.5.
    json ranks_of_a;
    // Null when no answer ranked a, which must not be mistaken for a very good rank of 0.
    json mean_rank_of_a;
  } cases[] = {
      {"no answers: option order, nothing ranked", {}, 0, {"a", "b", "c"}, J("[0,0,0]"), nullptr},
      {"an unknown first id puts the next at rank 2", {order(R"(["x", "a"])")}, 1, {"a", "b", "c"}, J("[0,1,0]"), 2.0},
      {"a number takes no rank", {order(R"([1, "a"])")}, 1, {"a", "b", "c"}, J("[1,0,0]"), 1.0},
      {"entries beyond the item count are not counted",
       {order(R"(["x", "y", "z", "a"])")},
       0,
       {"a", "b", "c"},
       J("[0,0,0]"),
       nullptr},
      {"the answer counts once an earlier entry counted",
       {order(R"(["c", "b", "x", "a"])")},
       1,
       {"c", "b", "a"},
       J("[0,0,0]"),
       nullptr},
      {"an item listed twice counts at both ranks",
       {order(R"(["a", "a", "b"])")},
       1,
       {"a", "b", "c"},
       J("[1,1,0]"),
       1.5},
      {"unranked items come last, in option order", {order(R"(["c"])")}, 1, {"c", "a", "b"}, J("[0,0,0]"), nullptr},
      {"equal means keep option order",
       {order(R"(["b", "a"])"), order(R"(["a", "b"])")},
       2,
       {"a", "b", "c"},
       J("[1,1,0]"),
       1.5},
      {"no order array, or not an object",
       {J(R"({"order": "a"})"), J("[]"), J(R"({"x": 1})")},
       0,
       {"a", "b", "c"},
       J("[0,0,0]"),
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chart = build(ranking_chart, J(kThreeItems), c.payloads);
    EXPECT_EQ(chart["kind"], "ranking");
    EXPECT_EQ(chart["count"], c.count);
    std::vector<std::string> ids;
    for (const auto& e : chart["items"]) {
      ids.push_back(e["id"]);
      EXPECT_EQ(e["text_md"], e["id"] == "a" ? "A" : e["id"] == "b" ? "B" : "C");
      // pos is the item's index in the options and stays the same wherever sorting puts the item
      // in the chart.
      EXPECT_EQ(e["pos"], e["id"] == "a" ? 0 : e["id"] == "b" ? 1 : 2);
      if (e["id"] == "a") {
        EXPECT_EQ(e["ranks"], c.ranks_of_a);
        EXPECT_EQ(e["mean_rank"], c.mean_rank_of_a);
      }
    }
    // The lowest mean rank comes first, so this also checks the ranks of b and c, which are not
    // compared one by one.
    EXPECT_EQ(ids, c.ids_in_chart_order);
  }
}

// Without an item that has a text id there is nothing to rank or give points to, so the answer
// sent here does not count. The budget chart still reports its default total of 100.
TEST(RankingChart, WithoutItems) {
  for (const char* options : {"{}", R"({"items": "a"})", "null", R"({"items": [{"text_md": "no id"}]})"}) {
    SCOPED_TRACE(options);
    EXPECT_EQ(build(ranking_chart, J(options), {order(R"(["a"])")}),
              J(R"({"kind": "ranking", "count": 0, "items": []})"));
    EXPECT_EQ(build(budget_chart, J(options), {J(R"({"points": {"a": 5}})")}),
              J(R"({"kind": "budget", "count": 0, "total": 100, "items": []})"));
  }
}

TEST(BudgetChart, Total) {
  // An integer from 0 up to the 32-bit maximum is taken as it is, so 0 is a real total and not a
  // missing one. Negative numbers, floats, texts and options that are no object give 100.
  const struct {
    const char* options;
    std::uint32_t total;
  } cases[] = {
      {"{}", 100},
      {R"({"total": 250})", 250},
      {R"({"total": 0})", 0},
      {R"({"total": -5})", 100},
      {R"({"total": 50.0})", 100},
      {R"({"total": "50"})", 100},
      {R"({"total": 4294967295})", 4294967295u},
      // Too big for 32 bits: invalid, never truncated to 0 or 1.
      {R"({"total": 4294967296})", 100},
      {R"({"total": 4294967297})", 100},
      {"[]", 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(budget_total(J(c.options)), c.total);
  }
}

// Wraps an object of item ids and points as a budget answer.
json points(const char* object) { return json{{"points", json::parse(object)}}; }

TEST(BudgetChart, Sums) {
  const auto options = J(R"({"total": 10, "items": [{"id": "a", "text_md": "A"}, {"id": "b"}, {"id": "c"}]})");
  // The mean divides by the number of counted answers, including those that gave the item nothing,
  // and the share is the mean over the total. So b has 6 + 4 = 10, mean 10 / 2 = 5 and share 5 /
  // 10 = 0.5, while c has 2 from one answer and still a mean of 1. Points for the unknown zz are
  // ignored.
  const struct {
    const char* name;
    std::vector<json> payloads;
    // A null mean says that nobody answered, a mean of 0.0 that the answers gave the item nothing;
    // the rows with no answer and with zero points keep the two apart.
    json expected_items;
    std::uint64_t count;
  } cases[] = {
      {"no answers: option order, means and shares null",
       {},
       J(R"([{"id": "a", "text_md": "A", "sum": 0, "mean": null, "share": null, "pos": 0},
             {"id": "b", "text_md": null, "sum": 0, "mean": null, "share": null, "pos": 1},
             {"id": "c", "text_md": null, "sum": 0, "mean": null, "share": null, "pos": 2}])"),
       0},
      {"sums descending, equal sums in option order",
       {points(R"({"a": 2, "b": 6, "c": 2})"), points(R"({"a": 2, "b": 4, "zz": 9})")},
       J(R"([{"id": "b", "text_md": null, "sum": 10, "mean": 5.0, "share": 0.5, "pos": 1},
             {"id": "a", "text_md": "A", "sum": 4, "mean": 2.0, "share": 0.2, "pos": 0},
             {"id": "c", "text_md": null, "sum": 2, "mean": 1.0, "share": 0.1, "pos": 2}])"),
       2},
      {"zero points count as an answer",
       {points(R"({"a": 0})")},
       J(R"([{"id": "a", "text_md": "A", "sum": 0, "mean": 0.0, "share": 0.0, "pos": 0},
             {"id": "b", "text_md": null, "sum": 0, "mean": 0.0, "share": 0.0, "pos": 1},
             {"id": "c", "text_md": null, "sum": 0, "mean": 0.0, "share": 0.0, "pos": 2}])"),
       1},
      {"only fractional or negative points: no answer",
       {points(R"({"a": 2.5, "b": -1, "c": "3"})"), J(R"({"points": [1, 2]})")},
       J(R"([{"id": "a", "text_md": "A", "sum": 0, "mean": null, "share": null, "pos": 0},
             {"id": "b", "text_md": null, "sum": 0, "mean": null, "share": null, "pos": 1},
             {"id": "c", "text_md": null, "sum": 0, "mean": null, "share": null, "pos": 2}])"),
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chart = build(budget_chart, options, c.payloads);
    EXPECT_EQ(chart["kind"], "budget");
    EXPECT_EQ(chart["total"], 10);
    EXPECT_EQ(chart["count"], c.count);
    EXPECT_EQ(chart["items"], c.expected_items);
  }
}

// With wrapping 64-bit arithmetic, the maximum plus 2 would be 1, and a would drop behind b, which
// has 1 + 1 = 2. Held at the maximum, a stays first.
TEST(BudgetChart, SumSaturatesInsteadOfWrapping) {
  const auto options = J(R"({"items": [{"id": "a"}, {"id": "b"}]})");
  const auto chart =
      build(budget_chart, options, {points(R"({"a": 18446744073709551615, "b": 1})"), points(R"({"a": 2, "b": 1})")});
  EXPECT_EQ(chart["items"][0]["id"], "a");
  EXPECT_EQ(chart["items"][0]["sum"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(chart["items"][1]["sum"], 2);
}

// The total is the divisor of the share, so a total of 0 leaves the share null. The mean divides
// by the one answer and is a plain 0.0.
TEST(BudgetChart, ZeroTotalGivesNoShare) {
  const auto chart = build(budget_chart, J(R"({"total": 0, "items": [{"id": "a"}]})"), {points(R"({"a": 0})")});
  EXPECT_EQ(chart["items"][0]["mean"], 0.0);
  EXPECT_TRUE(chart["items"][0]["share"].is_null());
}

// ---- grid ------------------------------------------------------------------------------------------

json placed(const char* object) { return json{{"points", json::parse(object)}}; }

TEST(GridChart, WithoutItemsOnePointKey) {
  // The four counts stand for upper left, upper right, lower left and lower right, with y growing
  // upwards. A value of exactly 0.5 belongs to the right and to the upper half.
  const struct {
    const char* name;
    std::vector<json> payloads;
    // The third number of a chart point is the index of its item, which is 0 here because p is the
    // single key.
    const char* points;
    const char* quadrants;
  } cases[] = {
      {"a point on both dividing lines is upper right",
       {placed(R"({"p": [0.5, 0.5]})")},
       "[[0.5, 0.5, 0]]",
       "[0, 1, 0, 0]"},
      {"just left of the middle is upper left", {placed(R"({"p": [0.49, 0.5]})")}, "[[0.49, 0.5, 0]]", "[1, 0, 0, 0]"},
      {"just below the middle is lower right", {placed(R"({"p": [0.5, 0.49]})")}, "[[0.5, 0.49, 0]]", "[0, 0, 0, 1]"},
      {"the origin is lower left", {placed(R"({"p": [0, 0]})")}, "[[0.0, 0.0, 0]]", "[0, 0, 1, 0]"},
      {"three numbers: the first two", {placed(R"({"p": [0.1, 0.9, 0.7]})")}, "[[0.1, 0.9, 0]]", "[1, 0, 0, 0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chart = build(grid_chart, J("{}"), c.payloads);
    EXPECT_EQ(chart["points"], J(c.points));
    EXPECT_EQ(chart["quadrants"], J(c.quadrants));
    EXPECT_EQ(chart["count"], 1);
    // Stops the test before items[0] is read from an empty list.
    ASSERT_EQ(chart["items"].size(), 1u);
    EXPECT_EQ(chart["items"][0]["id"], "p");
    EXPECT_TRUE(chart["items"][0]["text_md"].is_null());
    EXPECT_EQ(chart["items"][0]["n"], 1);
  }
  EXPECT_EQ(grid_keys(J("{}")), std::vector<std::string>{"p"});
}

TEST(GridChart, Items) {
  const auto options = J(R"({"items": [{"id": "a", "text_md": "A"}, {"id": "b", "text_md": "B"}],
                             "x_min": "links", "quadrants": ["1", "2", "3", "4"]})");
  EXPECT_EQ(grid_keys(options), (std::vector<std::string>{"a", "b"}));
  // a has the points 0.25/0.5 and 0.75/1, hence n 2 and the mean [0.5, 0.75]. The first of them is
  // upper left, since 0.5 counts as upper; the second and b's 0.9/0.9 are upper right, which gives
  // [1, 2, 0, 0]. The last three payloads hold no pair of numbers under a known id, so the count
  // stays 2.
  const auto chart =
      build(grid_chart, options,
            {placed(R"({"a": [0.25, 0.5], "b": [0.9, 0.9]})"), placed(R"({"a": [0.75, 1], "zz": [1, 1]})"),
             placed(R"({"a": [0.5], "b": ["0.5", 0.5]})"), placed(R"({"b": 0.5})"), J(R"({"points": []})")});
  EXPECT_EQ(chart, J(R"({"kind": "grid", "count": 2,
      "items": [{"id": "a", "text_md": "A", "n": 2, "mean": [0.5, 0.75]},
                {"id": "b", "text_md": "B", "n": 1, "mean": [0.9, 0.9]}],
      "points": [[0.25, 0.5, 0], [0.9, 0.9, 1], [0.75, 1.0, 0]],
      "quadrants": [1, 2, 0, 0],
      "labels": {"x_min": "links", "x_max": "", "y_min": "", "y_max": "", "quadrants": ["1", "2", "3", "4"],
                 "items": [{"id": "a", "text_md": "A"}, {"id": "b", "text_md": "B"}]}})"));
}

// An item without a point stays in the list with n 0 and a null mean. The items under labels are
// copied as given, so the missing text_md is null in the chart's own list but absent there.
TEST(GridChart, NoUsablePoint) {
  const auto chart = build(grid_chart, J(R"({"items": [{"id": "a"}]})"), {placed(R"({"a": [0.5]})")});
  EXPECT_EQ(chart, J(R"({"kind": "grid", "count": 0, "items": [{"id": "a", "text_md": null, "n": 0, "mean": null}],
      "points": [], "quadrants": [0, 0, 0, 0],
      "labels": {"x_min": "", "x_max": "", "y_min": "", "y_max": "", "quadrants": [], "items": [{"id": "a"}]}})"));
}

// ---- formula and own texts ------------------------------------------------------------------------

json typed(const char* text) { return json{{"text", text}}; }

TEST(FormulaChart, Notations) {
  // The variables are given as y, x and come out sorted.
  const auto options = J(R"({"answers": ["x^2 + 1"], "variables": ["y", "x"]})");
  // Eight of the twelve payloads count; blank, empty, non-text and missing texts do not. 1+x^2 is
  // correct but has a bar of its own, so the correct answers are 3 + 1 = 4. Bars go by count, then
  // by text, and show a decimal comma as a point.
  const auto chart =
      build(formula_chart, options,
            {typed("x^2+1"), typed("x ^ 2 + 1"), typed("x**2+1"), typed("1+x^2"), typed("2*x"), typed("(("),
             typed("   "), typed(""), J(R"({"text": 5})"), J("{}"), typed("0,5*x"), typed("0.5*x")});
  EXPECT_EQ(chart, J(R"({"kind": "formula", "count": 8, "correct": 4, "variables": ["x", "y"],
      "groups": [{"text": "x^2+1", "count": 3, "correct": true, "readable": true},
                 {"text": "0.5*x", "count": 2, "correct": false, "readable": true},
                 {"text": "((", "count": 1, "correct": false, "readable": false},
                 {"text": "1+x^2", "count": 1, "correct": true, "readable": true},
                 {"text": "2*x", "count": 1, "correct": false, "readable": true}]})"));
  EXPECT_EQ(build(formula_chart, options, {}),
            J(R"({"kind": "formula", "count": 0, "correct": 0, "variables": ["x", "y"], "groups": []})"));
}

// Notations of one term share a bar whatever their glyphs (implicit or written product, comma or
// point); a term that only computes the same stays apart, as does one that cannot be read.
TEST(FormulaChart, NotationsOfOneTermShareABar) {
  const auto options = J(R"({"answers": ["0.5*g*t^2"], "variables": ["g", "t"]})");
  // Four answers spell the same product and share a bar under the first spelling. g*t^2/2 has the
  // same value, which makes 4 + 1 = 5 correct, but it is another term. The two unreadable answers
  // still share a bar because their texts match.
  const auto chart = build(formula_chart, options,
                           {typed("0.5gt^2"), typed("0,5 g t^2"), typed("0,5*g*t^2"), typed("0.5·g·t²"),
                            typed("g*t^2/2"), typed("0,5gt^"), typed("0,5gt^")});
  EXPECT_EQ(chart, J(R"({"kind": "formula", "count": 7, "correct": 5, "variables": ["g", "t"],
      "groups": [{"text": "0.5gt^2", "count": 4, "correct": true, "readable": true},
                 {"text": "0.5gt^", "count": 2, "correct": false, "readable": false},
                 {"text": "g*t^2/2", "count": 1, "correct": true, "readable": true}]})"));
}

TEST(FreeText, OnlyNextToAFreeChoice) {
  // Only "other" is a free choice: a lacks the flag and b carries the number 1 in place of true.
  const auto options =
      J(R"({"choices": [{"id": "a"}, {"id": "other", "free_text": true}, {"id": "b", "free_text": 1}]})");
  const std::string long_text(200, 'x');
  // This is 200 characters but 201 bytes in UTF-8, so a limit that counted bytes would refuse it.
  const std::string umlauts = std::string(199, 'x') + "ä";
  // A payload without an own text passes whatever was chosen. An own text must be a string of at
  // most 200 characters, and at least one chosen id, in "choice" or in "choices", must be free.
  const struct {
    const char* name;
    json payload;
    bool ok;
  } cases[] = {
      {"no own text", J(R"({"choice": "a"})"), true},
      {"no own text, not even a choice", J("{}"), true},
      {"own text of another type", J(R"({"choice": "other", "other_text": 5})"), false},
      {"200 characters next to a free choice", json{{"choice", "other"}, {"other_text", long_text}}, true},
      {"200 characters with an umlaut", json{{"choice", "other"}, {"other_text", umlauts}}, true},
      {"201 characters", json{{"choice", "other"}, {"other_text", long_text + "x"}}, false},
      {"empty text next to a free choice", J(R"({"choice": "other", "other_text": ""})"), true},
      {"next to a choice without free text", J(R"({"choice": "a", "other_text": "x"})"), false},
      {"free_text must be the boolean true", J(R"({"choice": "b", "other_text": "x"})"), false},
      {"one free id among several suffices", J(R"({"choices": ["a", 3, "other"], "other_text": "x"})"), true},
      {"a non-free single choice falls back to the list",
       J(R"({"choice": "a", "choices": ["other"], "other_text": "x"})"), true},
      {"without any choice", J(R"({"other_text": "x"})"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(freitext_ok(options, c.payload), c.ok);
  }
  // Options that are no object offer no free choice, so the own text is refused.
  EXPECT_FALSE(freitext_ok(J("null"), J(R"({"choice": "other", "other_text": "x"})")));
}

}  // namespace
}  // namespace zv::answers::charts
