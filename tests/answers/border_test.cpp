// The border of a tolerance or a range counts as right when it is met as written, although the
// decimals are rounded to binary; one written digit beyond it stays wrong.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <limits>
#include <string>

#include "answers/analysis.hpp"
#include "answers/border.hpp"
#include "transfer/gift.hpp"

namespace zv::answers::analysis {
namespace {

using nlohmann::json;

// One graded answer. Options and answer are JSON texts that are parsed when the test runs, so a
// malformed literal shows up there and not in the build.
struct BorderCase {
  // Becomes part of the generated test name, so it must be unique and hold only letters and
  // digits.
  const char* name;
  const char* qtype;
  const char* options;
  const char* answer;
  std::uint8_t verdict;
};

// Accepts 9.76 to 9.86; the cases take both ends and then 9.7599 and 9.8601, just outside.
constexpr const char* g = R"({"answer":9.81,"tolerance":0.05})";
// Tolerance 0 leaves a single value, so 0.30000000000000004 passes only through slack for
// rounding, which must stay too small for 0.30000001.
constexpr const char* exact = R"({"answer":0.3,"tolerance":0})";
// Spans x from 0.1 to 0.3 and y from 0.7 to 0.8. Neither x + w nor y + h comes out in binary as
// the written decimal.
constexpr const char* low_band = R"({"regions":[{"x":0.1,"y":0.7,"w":0.2,"h":0.1}]})";

// A fixed slack such as 1e-9 would fail TinyMagnitudesStayStrict, where the two values differ by
// just 1e-27.
const BorderCase kBorderCases[] = {
    {"LowerBorderOfGravity", "numeric", g, R"({"value":9.76})", Right},
    {"UpperBorderOfGravity", "numeric", g, R"({"value":9.86})", Right},
    {"InsideGravity", "numeric", g, R"({"value":9.8})", Right},
    {"OneDigitBelowGravity", "numeric", g, R"({"value":9.7599})", Wrong},
    {"OneDigitAboveGravity", "numeric", g, R"({"value":9.8601})", Wrong},
    {"NegativeBorder", "numeric", R"({"answer":-9.81,"tolerance":0.05})", R"({"value":-9.76})", Right},
    // 0.1 + 0.2 is 0.30000000000000004 in binary, as a phone's own arithmetic would send it.
    {"SumAgainstExact", "numeric", exact, R"({"value":0.30000000000000004})", Right},
    {"ExactItself", "numeric", exact, R"({"value":0.3})", Right},
    {"NearExactIsWrong", "numeric", exact, R"({"value":0.30000001})", Wrong},
    {"HalfBorder", "numeric", R"({"answer":10,"tolerance":0.5})", R"({"value":10.5})", Right},
    {"JustBeyondHalf", "numeric", R"({"answer":10,"tolerance":0.5})", R"({"value":10.5000001})", Wrong},
    {"TinyMagnitudesStayStrict", "numeric", R"({"answer":1e-20,"tolerance":0})", R"({"value":1.0000001e-20})", Wrong},
    {"LargeMagnitudeBorder", "numeric", R"({"answer":299792.458,"tolerance":0.001})", R"({"value":299792.457})", Right},
    {"NegativeToleranceNeverRight", "numeric", R"({"answer":2,"tolerance":-0.1})", R"({"value":2})", Wrong},
    // 0.7 + 0.1 is 0.7999999999999999: a click on 0.8 is on the region's bottom border.
    {"HotspotBottomBorder", "hotspot", low_band, R"({"x":0.2,"y":0.8})", Right},
    {"HotspotRightBorder", "hotspot", low_band, R"({"x":0.3,"y":0.75})", Right},
    {"HotspotTopLeftCorner", "hotspot", low_band, R"({"x":0.1,"y":0.7})", Right},
    {"HotspotBelowBorder", "hotspot", low_band, R"({"x":0.2,"y":0.8000001})", Wrong},
    {"HotspotLeftOfBorder", "hotspot", low_band, R"({"x":0.0999999,"y":0.75})", Wrong},
    {"FormulaSumOfDecimals", "formula", R"({"answers":["0.3"]})", R"({"text":"0.1+0.2"})", Right},
    {"FormulaOtherValue", "formula", R"({"answers":["0.3"]})", R"({"text":"0.1+0.21"})", Wrong},
};

// Registered as Rules/ToleranceBorder, so the plain tests below can use the bare suite name
// without clashing with this fixture.
class ToleranceBorder : public ::testing::TestWithParam<BorderCase> {};

TEST_P(ToleranceBorder, GradesTheBorderAsWritten) {
  const auto& c = GetParam();
  EXPECT_EQ(is_correct(c.qtype, json::parse(c.options), "", json::parse(c.answer)), c.verdict);
}

// The lambda puts the case name at the end of the test name, so a failure tells which row broke.
INSTANTIATE_TEST_SUITE_P(Rules, ToleranceBorder, ::testing::ValuesIn(kBorderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A range imported as midpoint ± half-width keeps both of its ends right.
TEST(ToleranceBorder, ImportedRangesKeepTheirEnds) {
  struct Case {
    const char* gift;
    double value;
    std::uint8_t verdict;
  };
  // The range 9.76..9.86 stands for 9.81 ± 0.05, and -3.3..-1.1 for -2.2 ± 1.1; 9.81:0.05 gives
  // the tolerance directly.
  const Case cases[] = {
      {"Q{#9.76..9.86}", 9.76, Right},   {"Q{#9.76..9.86}", 9.86, Right},   {"Q{#9.76..9.86}", 9.81, Right},
      {"Q{#9.76..9.86}", 9.7599, Wrong}, {"Q{#9.76..9.86}", 9.8601, Wrong}, {"Q{#0.1..0.3}", 0.1, Right},
      {"Q{#0.1..0.3}", 0.3, Right},      {"Q{#0.1..0.3}", 0.30001, Wrong},  {"Q{#9.81:0.05}", 9.76, Right},
      {"Q{#9.81:0.05}", 9.86, Right},    {"Q{#-3.3..-1.1}", -3.3, Right},   {"Q{#-3.3..-1.1}", -1.1, Right},
  };
  for (const auto& c : cases) {
    const auto q = transfer::gift::parse_gift_entry(c.gift);
    // Ends the test at the first entry that does not import, because q is dereferenced next.
    ASSERT_TRUE(q && q->valid) << c.gift;
    ASSERT_EQ(q->qtype, "numeric") << c.gift;
    // Grades with the JSON text the importer wrote, so digits lost in writing the midpoint or the
    // tolerance would show here too.
    EXPECT_EQ(is_correct("numeric", json::parse(q->options_json), "", json{{"value", c.value}}), c.verdict)
        << c.gift << " with " << c.value;
  }
}

// Calls the helpers directly, as JSON cannot write NaN or infinity. NaN compares false with
// everything, so a check that merely rejects values outside the border would let it in.
TEST(ToleranceBorder, NonFiniteInputsAreNeverInside) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(border::within_tolerance(nan, 1, 1));
  EXPECT_FALSE(border::within_tolerance(1, 1, nan));
  // The difference inf - inf is NaN, so even equal infinities are not within a tolerance.
  EXPECT_FALSE(border::within_tolerance(inf, inf, 1));
  EXPECT_TRUE(border::within_tolerance(1e308, 1e308, inf));
  EXPECT_FALSE(border::within_span(nan, 0, 1));
  EXPECT_FALSE(border::within_span(0.5, 0, nan));
}

}  // namespace
}  // namespace zv::answers::analysis
