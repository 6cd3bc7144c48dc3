/*
 * Pins the format of a drawn sketch: what is accepted, how strokes are read, how a sketch is found
 * in an answer and how it becomes SVG. The helpers build well-formed JSON, so a row differs from a
 * valid sketch in just the detail it tests. A sketch without strokes is valid, yet it counts as no
 * sketch in an answer and gives no SVG. Points are a flat list of numbers, x and y in turn.
 */
#include "question/sketch.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace zv::question::sketch {
namespace {

using nlohmann::json;

// Adds the fixed header around the strokes. A braced list becomes a JSON object if each element is
// a pair starting with a string, otherwise an array; the calls below rely on both.
json skizze(json strokes) { return {{"v", 1}, {"w", 1000}, {"h", 700}, {"s", std::move(strokes)}}; }
// Leaves out "c", so the stroke has the default colour 0.
json strich(json punkte) { return {{"p", std::move(punkte)}}; }

// A sketch whose strokes of at most 500 points carry `punkte` points in total.
json mit_punkten(std::size_t punkte) {
  auto s = json::array();
  while (punkte > 0) {
    // 8001 points make 16 strokes of 500 and one of 1. These 17 strokes stay far below the 600
    // allowed, so only the total can cause the refusal.
    const std::size_t k = std::min<std::size_t>(punkte, 500);
    auto p = json::array();
    // Appends two plain numbers, not a nested pair, and the remainders keep x within 0 to 1000 and
    // y within 0 to 700.
    for (std::size_t i = 0; i < k; ++i) p.insert(p.end(), {i % 1001, i % 701});
    s.push_back(strich(p));
    punkte -= k;
  }
  return skizze(s);
}

TEST(Sketch, LimitsHoldAtTheirBoundaries) {
  struct Case {
    const char* name;
    json value;
    bool ok;
  };
  // Both edges belong to the area, so 1000,700 passes. Coordinates and header must be whole
  // numbers in the JSON itself: 1.0 is refused although it equals 1. The huge point doesn't fit a
  // signed 64-bit number and must not slip through by wrapping round. Colour is milder: 3 is
  // refused, but -1 and 1.5 are read as 0.
  const Case cases[] = {
      {"empty strokes", skizze(json::array()), true},
      {"600 strokes", skizze(std::vector<json>(600, strich({1, 2}))), true},
      {"601 strokes", skizze(std::vector<json>(601, strich({1, 2}))), false},
      {"8000 points", mit_punkten(8000), true},
      {"8001 points", mit_punkten(8001), false},
      {"corner", skizze({strich({0, 0, 1000, 700})}), true},
      {"x 1001", skizze({strich({1001, 0})}), false},
      {"y 701", skizze({strich({0, 701})}), false},
      {"y -1", skizze({strich({0, -1})}), false},
      {"three numbers", skizze({strich({1, 2, 3})}), false},
      {"no numbers", skizze({strich(json::array())}), false},
      {"float point", skizze({strich({1.0, 2})}), false},
      {"huge point", skizze({strich({std::uint64_t{1} << 63, 2})}), false},
      {"string point", skizze({strich({"1", 2})}), false},
      {"no p", skizze({json{{"c", 1}}}), false},
      {"stroke not an object", skizze({json::array({1, 2})}), false},
      {"colour 2", skizze({{{"c", 2}, {"p", {1, 2}}}}), true},
      {"colour 3", skizze({{{"c", 3}, {"p", {1, 2}}}}), false},
      {"colour -1 counts as 0", skizze({{{"c", -1}, {"p", {1, 2}}}}), true},
      {"colour 1.5 counts as 0", skizze({{{"c", 1.5}, {"p", {1, 2}}}}), true},
      {"v 1.0", json::parse(R"({"v":1.0,"w":1000,"h":700,"s":[]})"), false},
      {"w 1000.0", json::parse(R"({"v":1,"w":1000.0,"h":700,"s":[]})"), false},
      {"h 701", json::parse(R"({"v":1,"w":1000,"h":701,"s":[]})"), false},
      {"v 2", json::parse(R"({"v":2,"w":1000,"h":700,"s":[]})"), false},
      {"no s", json::parse(R"({"v":1,"w":1000,"h":700})"), false},
      {"s object", json::parse(R"({"v":1,"w":1000,"h":700,"s":{}})"), false},
      {"extra keys ignored", json::parse(R"({"v":1,"w":1000,"h":700,"x":0,"s":[{"p":[1,2],"q":9}]})"), true},
      {"not an object", json::array(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(gueltig(c.value), c.ok) << c.name;
}

TEST(Sketch, StrokesKeepColourAndPoints) {
  const auto s = striche(json::parse(R"({"v":1,"w":1000,"h":700,"s":[{"c":2,"p":[1,2,3,4]},{"p":[5,6]}]})"));
  // Must stop the test on failure, since the next line dereferences the result.
  ASSERT_TRUE(s);
  // The second stroke has no "c" and gets colour 0.
  EXPECT_EQ(*s, (std::vector<Strich>{{2, {1, 2, 3, 4}}, {0, {5, 6}}}));
}

// The lookup gives null unless the answer is an object whose sketch is valid and has a stroke. The
// empty sketch passes the format check and still yields null.
TEST(Sketch, FoundInAnAnswerOnlyWithAValidStroke) {
  const auto mit = json{{"text", ""}, {"sketch", skizze({strich({1, 2})})}};
  ASSERT_NE(von(mit), nullptr);
  EXPECT_EQ(*von(mit), mit["sketch"]);
  EXPECT_EQ(von(json{{"sketch", skizze(json::array())}}), nullptr);
  EXPECT_EQ(von(json{{"sketch", skizze({strich({1, 2, 3})})}}), nullptr);
  EXPECT_EQ(von(json{{"text", "x"}}), nullptr);
  EXPECT_EQ(von(json("x")), nullptr);
}

// The output is compared byte for byte, so attribute order and spacing are part of the contract.
// Colours 0, 1 and 2 map to the three stroke values seen here.
TEST(Sketch, RendersByteExactSvg) {
  const std::string kopf =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1000 700\" fill=\"none\" stroke-width=\"4\" "
      "stroke-linecap=\"round\" stroke-linejoin=\"round\">";
  EXPECT_EQ(svg(skizze({{{"c", 1}, {"p", {10, 20, 30, 40}}}})),
            kopf + "<polyline stroke=\"#1565c0\" points=\"10,20 30,40\"/></svg>");
  // A stroke of one point is written twice, "5,6 5,6": the segment has no length, but its round
  // cap draws a dot.
  EXPECT_EQ(svg(skizze({strich({5, 6}), {{"c", 2}, {"p", {0, 0, 1000, 700, 3, 4}}}})),
            kopf +
                "<polyline stroke=\"#111111\" points=\"5,6 5,6\"/>"
                "<polyline stroke=\"#c62828\" points=\"0,0 1000,700 3,4\"/></svg>");
  // An empty sketch and an invalid one both give no SVG at all, not an empty picture.
  EXPECT_EQ(svg(skizze(json::array())), std::nullopt);
  EXPECT_EQ(svg(skizze({strich({1001, 0})})), std::nullopt);
}

}  // namespace
}  // namespace zv::question::sketch
