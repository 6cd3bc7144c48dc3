/*
 * Pins down how answers are graded, one table row per case with question type, options, body text,
 * answer and the expected results. Each row goes through is_correct for a verdict and score_of for
 * an optional fraction, and the two are checked separately because they can differ: an answer may
 * be right without a score, or not gradable and still have one. A second test covers the readers
 * that turn JSON into hotspot points and regions, including malformed input.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "answers/charts.hpp"
#include "session/state.hpp"
#include "answers/analysis.hpp"

namespace zv::answers::analysis {
namespace {

using nlohmann::json;

TEST(Grading, EdgeTable) {
  constexpr auto NG = NotGradable;
  // No score at all, which is different from a score of 0.0. It is expected, for example, when the
  // key is empty and there is nothing to divide by.
  constexpr std::optional<double> none;
  struct Case {
    const char* qtype;
    const char* options;
    const char* body;
    const char* answer;
    std::uint8_t verdict;
    std::optional<double> score;
  };
  // Both ends of the tolerance count: 9.5 and 10.5 are right, 10.6 is wrong. Without a tolerance
  // the match is exact, and a tolerance given as a string counts as none, so 10.5 is then wrong. A
  // string as the value or as the expected answer makes the row not gradable.
  const char* numeric = R"({"answer":10,"tolerance":0.5})";
  // The expected scores follow right picks minus wrong picks, divided by the two correct ones: a
  // alone gives 1/2, a and b give (1-1)/2 = 0, and a, b, c give (2-1)/2 = 0.5.
  const char* multi = R"({"correct":["a","c"]})";
  // With this flag a partly right pick earns nothing: a alone drops from 0.5 to 0.0.
  const char* multi_aon = R"({"correct":["a","c"],"all_or_nothing":true})";
  // Scored by matching positions over the length of the key. Both a, c, b and the short answer a
  // have just the first place right, so each gives 1/3.
  const char* order = R"({"correct_order":["a","b","c"]})";
  // The region spans 0.2 to 0.5 on both axes with its borders included. A point beyond it is
  // wrong, but a coordinate above 1, or a question without usable regions, is not gradable.
  const char* hotspot = R"({"regions":[{"x":0.2,"y":0.2,"w":0.3,"h":0.3}]})";
  // Two gaps, the first accepting either 2 or zwei; spaces around an entry are ignored. A missing
  // gap, or a number where a string is expected, just loses that gap and leaves 0.5, whereas gaps
  // that are not a list make the answer not gradable.
  const char* cloze = "Zwei {{2|zwei}} und drei {{3}}.";
  // Some rows look odd but are intended results. An empty key with an empty answer is right for
  // order and mc_multi, but wrong for matching and for a cloze without gaps. A matching item
  // without a category blocks the verdict while the score still counts 1 of 2. A formula that
  // cannot be parsed or uses an undeclared variable is wrong, but one missing its text field is
  // not gradable.
  const Case cases[] = {
      {"numeric", numeric, "", R"({"value":10.5})", Right, 1.0},
      {"numeric", numeric, "", R"({"value":10.6})", Wrong, 0.0},
      {"numeric", numeric, "", R"({"value":9.5})", Right, 1.0},
      {"numeric", R"({"answer":10})", "", R"({"value":10})", Right, 1.0},
      {"numeric", R"({"answer":10})", "", R"({"value":10.0001})", Wrong, 0.0},
      {"numeric", R"({"answer":10,"tolerance":"0.5"})", "", R"({"value":10.5})", Wrong, 0.0},
      {"numeric", numeric, "", R"({"value":"10"})", NG, none},
      {"numeric", R"({"answer":"10"})", "", R"({"value":10})", NG, none},
      {"mc_multi", multi, "", R"({"choices":["c","a"]})", Right, 1.0},
      {"mc_multi", multi, "", R"({"choices":["a"]})", Wrong, 0.5},
      {"mc_multi", multi, "", R"({"choices":["a","b"]})", Wrong, 0.0},
      {"mc_multi", multi, "", R"({"choices":["a","b","c"]})", Wrong, 0.5},
      {"mc_multi", multi, "", R"({"choices":["a","a","c"]})", Right, 1.0},  // a repeated choice counts once
      {"mc_multi", multi, "", R"({"choices":["a","a"]})", Wrong, 0.5},
      {"mc_multi", multi_aon, "", R"({"choices":["a"]})", Wrong, 0.0},
      {"mc_multi", multi_aon, "", R"({"choices":["a","c"]})", Right, 1.0},
      {"mc_multi", R"({"correct":[]})", "", R"({"choices":[]})", Right, none},
      {"mc_multi", R"({"correct":[],"all_or_nothing":true})", "", R"({"choices":[]})", Right, none},
      {"mc_multi", multi, "", R"({"choice":"a"})", NG, none},
      {"mc_single", R"({"correct":[]})", "", R"({"choice":"a"})", Wrong, 0.0},
      {"mc_single", R"({"correct":["b","a"]})", "", R"({"choice":"a"})", Right, 1.0},
      {"mc_single", R"({"correct":["a"]})", "", R"({"choice":1})", NG, none},
      {"order", order, "", R"({"order":["a","c","b"]})", Wrong, 1.0 / 3},
      {"order", order, "", R"({"order":["a"]})", Wrong, 1.0 / 3},
      {"order", order, "", R"({"order":["a","b","c"]})", Right, 1.0},
      {"order", R"({"correct_order":[]})", "", R"({"order":[]})", Right, none},
      {"matching", R"({"items":[{"id":"1","category":"x"},{"id":"2"}]})", "", R"({"assign":{"1":"x"}})", NG, 0.5},
      {"matching", R"({"items":[{"id":"1","category":"x"},{"id":"2","category":"y"}]})", "",
       R"({"assign":{"1":"x","2":"x"}})", Wrong, 0.5},
      {"matching", R"({"items":[{"id":"1","category":"x"}]})", "", R"({"assign":{"1":"x"}})", Right, 1.0},
      {"matching", R"({"items":[]})", "", R"({"assign":{}})", Wrong, none},
      {"cloze", "{}", cloze, R"({"gaps":["zwei"," 3 "]})", Right, 1.0},
      {"cloze", "{}", cloze, R"({"gaps":["2"]})", Wrong, 0.5},
      {"cloze", "{}", cloze, R"({"gaps":[2,"3"]})", Wrong, 0.5},
      {"cloze", "{}", "no gaps", R"({"gaps":[]})", Wrong, none},
      {"cloze", "{}", cloze, R"({"gaps":"2"})", NG, none},
      {"hotspot", hotspot, "", R"({"x":0.5,"y":0.5})", Right, 1.0},  // right and bottom border
      {"hotspot", hotspot, "", R"({"x":0.2,"y":0.2})", Right, 1.0},  // left and top border
      {"hotspot", hotspot, "", R"({"x":0.5000001,"y":0.3})", Wrong, 0.0},
      {"hotspot", hotspot, "", R"({"x":1.2,"y":0.3})", NG, none},
      {"hotspot", R"({"regions":[]})", "", R"({"x":0.3,"y":0.3})", NG, none},
      {"hotspot", R"({"regions":[{"x":0.2,"y":0.2,"w":0.3}]})", "", R"({"x":0.3,"y":0.3})", NG, none},
      {"formula", R"({"answers":["2*x"],"variables":["x"]})", "", R"({"text":"x+x"})", Right, 1.0},
      {"formula", R"({"answers":["2*x"],"variables":["x"]})", "", R"({"text":"(("})", Wrong, 0.0},
      {"formula", R"({"answers":["2*x"],"variables":["x"]})", "", R"({"text":"2*y"})", Wrong, 0.0},
      {"formula", R"({"answers":["2*x"]})", "", R"({"formula":"2*x"})", NG, none},
      {"info", "{}", "", R"({"yes":true})", Right, 1.0},
      {"info", "{}", "", R"({"yes":false})", Wrong, 0.0},
      {"info", "{}", "", R"({})", NG, none},
      {"mc_single", R"({"correct":["a"]})", "", R"(["a"])", NG, none},
      {"numeric", numeric, "", "10", NG, none},
      {"order", order, "", R"("a")", NG, none},
      {"matching", R"({"items":[{"id":"1","category":"x"}]})", "", "null", NG, none},
      {"poll", R"({"correct":["a"]})", "", R"({"choice":"a"})", NG, none},
      {"scale", "{}", "", R"({"value":3})", NG, none},
      {"open", "{}", "", R"({"text":"x"})", NG, none},
      {"unknown", "{}", "", R"({"choice":"a"})", NG, none},
  };
  for (const auto& c : cases) {
    const json options = json::parse(c.options);
    const json answer = json::parse(c.answer);
    // Names the row in failure messages; the body text is left out, so cloze rows are told apart
    // by their answers.
    SCOPED_TRACE(std::string(c.qtype) + " " + c.options + " " + c.answer);
    EXPECT_EQ(is_correct(c.qtype, options, c.body, answer), c.verdict);
    const auto score = score_of(c.qtype, options, c.body, answer);
    // Fatal on purpose: if one side had no score, the comparison below would dereference an empty
    // optional. A mismatch here also ends the test, so later rows are not run.
    ASSERT_EQ(score.has_value(), c.score.has_value());
    if (score) {
      // Allows for rounding in the last digits, which matters for values such as 1/3.
      EXPECT_DOUBLE_EQ(*score, *c.score);
    }
  }
}

TEST(HotspotReading, PointsAndRegions) {
  using answers::charts::hotspot_point;
  using answers::charts::hotspot_regions;
  struct PointCase {
    const char* payload;
    bool valid;
  };
  // Coordinates run from 0 to 1 with both ends included, so 1 passes while 1.0001 and -0.0001 do
  // not. Strings, a missing y and a bare array are refused as well.
  const PointCase points[] = {{R"({"x":1,"y":0})", true},        {R"({"x":1.0001,"y":0.5})", false},
                              {R"({"x":"0.5","y":0.5})", false}, {R"({"x":0.5})", false},
                              {R"({"x":-0.0001,"y":0})", false}, {"[0.5,0.5]", false}};
  for (const auto& p : points) EXPECT_EQ(hotspot_point(json::parse(p.payload)).has_value(), p.valid) << p.payload;
  // Overlapping regions are both kept, and the additional label does no harm.
  EXPECT_EQ(
      hotspot_regions(
          json::parse(R"({"regions":[{"x":0,"y":0,"w":1,"h":1,"label":"all"},{"x":0.5,"y":0.5,"w":0.1,"h":0.1}]})"))
          .size(),
      2u);
  // One incomplete region, here without h, discards the whole list, even though the first region
  // is complete.
  EXPECT_TRUE(hotspot_regions(json::parse(R"({"regions":[{"x":0,"y":0,"w":1,"h":1},{"x":0,"y":0,"w":1}]})")).empty());
  // Regions that are not a list, or are absent, read as empty instead of raising an error.
  EXPECT_TRUE(hotspot_regions(json::parse(R"({"regions":{"x":0}})")).empty());
  EXPECT_TRUE(hotspot_regions(json::parse("{}")).empty());
}

}  // namespace
}  // namespace zv::answers::analysis
