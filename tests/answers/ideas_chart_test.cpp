/*
 * Checks how answers made of several ideas become one chart. An idea is identified by a key
 * computed from its answer's storage key, a number and its index in the answer, and the chart
 * lists the ideas in the order of these keys. Group names are stored beside the answer as a JSON
 * list, matched to the ideas by index. The helpers for keys, limits and group names are tested
 * first, then ideas_chart, whose expected keys come from idea_key itself.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "answers/ideas_chart.hpp"

namespace zv::answers::charts {
namespace {

using nlohmann::json;

TEST(IdeaKey, EqualsTheIndependentComputation) {
  // tests/fixtures/ideas/idea_keys.py computed these with Python's hashlib.
  std::ifstream in(std::string(ZV_TEST_FIXTURES) + "/ideas/idea_keys.json");
  // Without this stop, parsing the unopened stream would throw and hide the real cause.
  ASSERT_TRUE(in) << "fixture missing";
  const auto cases = json::parse(in);
  ASSERT_TRUE(cases.is_array());
  // An empty list would let the loop pass without comparing a single key.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(
        idea_key(c["storage_key"].get<std::string>(), c["sq_id"].get<std::int64_t>(), c["index"].get<std::size_t>()),
        c["key"].get<std::string>());
  }
}

// A key is ten characters, a dash and the index, so the first eleven characters match for two
// ideas of one answer. The number 7 or 8 goes into the first ten.
TEST(IdeaKey, SameAnswerDiffersOnlyAfterTheDash) {
  const auto first = idea_key("c1", 7, 0);
  const auto second = idea_key("c1", 7, 1);
  EXPECT_EQ(first.substr(0, 11), second.substr(0, 11));
  EXPECT_EQ(first.substr(10), "-0");
  EXPECT_EQ(second.substr(10), "-1");
  EXPECT_NE(idea_key("c1", 8, 0), first);
  // The key appears in the chart, so the storage key must not be readable in it.
  EXPECT_EQ(first.find("c1"), std::string::npos);
}

TEST(IdeasLimits, Defaults) {
  // Each limit falls back on its own, to 3 ideas or 140 characters, when it is not a non-negative
  // integer; 0 is kept.
  const struct {
    const char* options;
    std::uint64_t ideas, len;
  } cases[] = {
      {"{}", 3, 140},
      {R"({"max_ideas": 5, "max_len": 20})", 5, 20},
      {R"({"max_ideas": 0, "max_len": -1})", 0, 140},
      {R"({"max_ideas": 2.0, "max_len": "20"})", 3, 140},
      {"null", 3, 140},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const auto limits = ideas_limits(json::parse(c.options));
    EXPECT_EQ(limits.max_ideas, c.ideas);
    EXPECT_EQ(limits.max_len, c.len);
  }
}

TEST(IdeaGroupsOf, ExactlyNNames) {
  using Names = std::vector<std::string>;
  // Short lists are filled up with empty names and long ones cut to n. One entry that is not a
  // text spoils the whole list, so "A", 3 gives two empty names.
  const struct {
    std::optional<std::string_view> stored;
    std::size_t n;
    Names names;
  } cases[] = {
      {std::nullopt, 2, {"", ""}},    {R"(["A","B"])", 2, {"A", "B"}},
      {R"(["A"])", 3, {"A", "", ""}}, {R"(["A","B","C"])", 1, {"A"}},
      {R"(["A",3])", 2, {"", ""}},    {R"({"A":1})", 1, {""}},
      {"not json", 1, {""}},          {"", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored.value_or("(none)")));
    EXPECT_EQ(idea_groups_of(c.stored, c.n), c.names);
  }
}

TEST(IdeasChart, IdeasByKeyGroupsBySize) {
  // IdeaAnswer keeps pointers to these objects, so they must live until the chart is built.
  const json a = json::parse(R"({"ideas": ["Sonne", "Wind", "Wasser"]})");
  const json b = json::parse(R"({"ideas": ["Kohle"]})");
  const json empty = json::parse(R"({"ideas": []})");
  const json other = json::parse(R"({"text": "x"})");
  // Three answers count: c2 has no ideas and c3 no such list. The group text of c4 is not JSON,
  // which costs its idea the group but not its place in the chart.
  const std::vector<IdeaAnswer> answers = {
      {"c1", &a, R"(["Erneuerbar","Erneuerbar",""])"},
      {"group-r1-g2", &b, R"(["Fossil"])"},
      {"c2", &empty, std::nullopt},
      {"c3", &other, std::nullopt},
      {"c4", &b, "kaputt"},
  };
  const std::vector<std::string> declared = {"Leer", "Fossil", "Atom"};
  const auto chart = ideas_chart(7, answers, declared);
  EXPECT_EQ(chart["kind"], "ideas");
  EXPECT_EQ(chart["count"], 3);

  json expected_ideas = json::array();
  expected_ideas.push_back({{"key", idea_key("c1", 7, 0)}, {"text", "Sonne"}, {"group", "Erneuerbar"}});
  expected_ideas.push_back({{"key", idea_key("c1", 7, 1)}, {"text", "Wind"}, {"group", "Erneuerbar"}});
  expected_ideas.push_back({{"key", idea_key("c1", 7, 2)}, {"text", "Wasser"}, {"group", ""}});
  expected_ideas.push_back({{"key", idea_key("group-r1-g2", 7, 0)}, {"text", "Kohle"}, {"group", "Fossil"}});
  expected_ideas.push_back({{"key", idea_key("c4", 7, 0)}, {"text", "Kohle"}, {"group", ""}});
  // The computed keys decide the order, so the expected list is sorted the same way and not
  // written down in order.
  std::sort(expected_ideas.begin(), expected_ideas.end(),
            [](const json& x, const json& y) { return x["key"].get<std::string>() < y["key"].get<std::string>(); });
  EXPECT_EQ(chart["ideas"], expected_ideas);
  // Declared groups without ideas come after the rest, by name.
  EXPECT_EQ(chart["groups"], json::parse(R"([{"name": "Erneuerbar", "size": 2}, {"name": "Fossil", "size": 1},
                                            {"name": "Atom", "size": 0}, {"name": "Leer", "size": 0}])"));
}

TEST(IdeasChart, EqualSizesByName) {
  const json a = json::parse(R"({"ideas": ["x", "y"]})");
  // The names arrive as b, a with one idea each, so a can come first only through the tie rule.
  const std::vector<IdeaAnswer> answers = {{"c1", &a, R"(["b","a"])"}};
  const auto chart = ideas_chart(1, answers, {});
  EXPECT_EQ(chart["groups"], json::parse(R"([{"name": "a", "size": 1}, {"name": "b", "size": 1}])"));
}

TEST(IdeasChart, WithoutAnswers) {
  const std::vector<std::string> declared = {"Zeta", "Alpha"};
  EXPECT_EQ(ideas_chart(3, {}, declared), json::parse(R"({"kind": "ideas", "count": 0, "ideas": [],
      "groups": [{"name": "Alpha", "size": 0}, {"name": "Zeta", "size": 0}]})"));
}

}  // namespace
}  // namespace zv::answers::charts
