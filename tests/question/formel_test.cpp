/*
 * Runs tables of formula texts through reading, evaluation, comparison and grading of question
 * answers. A text becomes a Term or a German error message. Terms are then compared with each
 * other, evaluated, or judged equivalent by sampling, and grading builds on the same rules. The
 * gelesen and wert_von helpers carry the readable cases, while the refusal tests call lesen
 * directly to get at the error.
 */
#include "question/formel.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

namespace zv::question::formel {
namespace {

using nlohmann::json;

// A failed read is recorded without ending the test, and an empty Term is returned so that the
// remaining rows of a table still run.
Term gelesen(const std::string& text, const Namen& bekannt = {}) {
  auto t = lesen(text, bekannt);
  EXPECT_TRUE(t.has_value()) << text << ": " << (t ? "" : t.error());
  return t ? *t : Term{};
}

// The lookup gives no variable a value, so a formula with a free variable comes out as NaN, while
// e and pi still evaluate.
double wert_von(const std::string& text) {
  return wert(gelesen(text), [](const std::string&) { return std::nullopt; });
}

TEST(FormelLesen, NotationsReadAsTheBracketedForm) {
  struct Case {
    const char* text;
    const char* gleich;
    // Names of several letters that the reader must keep whole; other letter runs split into
    // single letters, so abc is a*b*c but ab*c once ab is known.
    Namen bekannt;
  };
  // An implied product ranks with division and goes left to right, so 1/2x is (1/2)*x. A function
  // without brackets takes one factor with its power, so sin 2x is sin(2)*x. A second decimal mark
  // starts a new number: 3,5,2 is 3.5 times 0.2.
  const Case cases[] = {
      {"x²", "x^2", {}},
      {"x**2", "x^2", {}},
      {"x²³", "x^(2^3)", {}},
      {"1/2x", "(1/2)*x", {}},
      {"x^2y", "(x^2)*y", {}},
      {"2(x+1)", "2*(x+1)", {}},
      {"(a+b)(a-b)", "(a+b)*(a-b)", {}},
      {"x y", "x*y", {}},
      {"sin x^2", "sin(x^2)", {}},
      {"sin(x)^2", "(sin(x))^2", {}},
      {"sin 2x", "(sin(2))*x", {}},
      {"3,5", "3.5", {}},
      {"3,5,2", "3.5*0.2", {}},
      {"3.5.2", "3.5*0.2", {}},
      {".5x", "0.5*x", {}},
      {"-x^2", "-(x^2)", {}},
      {"--x", "-(-x)", {}},
      {"+ +x", "x", {}},
      {"2^-1", "2^(-1)", {}},
      {"xy", "x*y", {}},
      {"sinx", "sin(x)", {}},
      {"sinhx", "sinh(x)", {}},
      {"pix", "pi*x", {}},
      {"π x", "pi*x", {}},
      {"√4", "sqrt 4", {}},
      {"abc", "a*b*c", {}},
      {"abc", "ab*c", {"ab"}},
      {"ab", "a*b", {"a", "b"}},
      {"sinx", "sin(x)", {"s"}},
      {"2 · x ÷ 3 × y ⋅ z : 4", "2*x/3*y*z/4", {}},
      {"x – 1 − 2", "x-1-2", {}},
      {"[x+1]*{2}", "(x+1)*(2)", {}},
      {"(x+1]", "(x+1)", {}},
      {"äx", "ä*x", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(gelesen(c.text, c.bekannt), gelesen(c.gleich, c.bekannt)) << c.text;

  // Between letters an underscore counts as a name of its own, although a term cannot begin with
  // one.
  Namen namen;
  variablen_in(gelesen("ab + x_y", {"ab"}), namen);
  EXPECT_EQ(namen, (Namen{"_", "ab", "x", "y"}));
}

TEST(FormelLesen, EvaluatesAsFloatingPoint) {
  // Powers bind tighter than a leading minus and group from the right: 2^3^2 is 2^9 = 512, not 8^2
  // = 64.
  const std::pair<const char*, double> cases[] = {
      {"-2^2", -4},
      {"2^3^2", 512},
      {"sqrt 4", 2},
      {"√4", 2},
      {"2*-3", -6},
      {"2^-1", 0.5},
      {"e", 2.718281828459045},
      {"pi", 3.141592653589793},
      {"log(1000)", 3},
      {"ln(e)", 1},
      {"abs(-2)", 2},
      {"1/2x", std::nan("")},
  };
  for (const auto& [text, expected] : cases) {
    // NaN is unequal even to itself, so it needs its own check.
    if (std::isnan(expected))
      EXPECT_TRUE(std::isnan(wert_von(text))) << text;
    else
      EXPECT_DOUBLE_EQ(wert_von(text), expected) << text;
  }
  // Undefined arithmetic is no error but gives infinity or NaN; the cube root of -8 fails because
  // 1/3 is not exact as a floating-point exponent.
  EXPECT_TRUE(std::isinf(wert_von("1/0")));
  EXPECT_TRUE(std::isnan(wert_von("ln(-1)")));
  EXPECT_TRUE(std::isnan(wert_von("(-8)^(1/3)")));
}

TEST(FormelLesen, RefusesWithTheGermanErrorTexts) {
  // In x***2 the first two stars form a power, so the third stands where an operand is due. A
  // bracket that opens nothing is reported differently at the start than after a complete term.
  const std::pair<std::string, std::string> cases[] = {
      {"x=1", "Zeichen „=“"},
      {"3!", "Zeichen „!“"},
      {"_x", "Zeichen „_“"},
      {"x,y", "Zeichen „,“"},
      {"x ≤ 1", "Zeichen „≤“"},
      {"1" + std::string(400, '0'), "Zahl „1" + std::string(400, '0') + "“"},
      {"", "leer"},
      {" \t\u00A0", "leer"},
      {"x+", "Term endet zu früh"},
      {"x^", "Term endet zu früh"},
      {"(x+1", "Klammer fehlt"},
      {"(x+1 y", "Klammer fehlt"},
      {")", "Klammer zu viel"},
      {"()", "Klammer zu viel"},
      {"*x", "„*“ an dieser Stelle"},
      {"x+/2", "„/“ an dieser Stelle"},
      {"x***2", "„*“ an dieser Stelle"},
      {"x)", "Rest nach dem Term"},
      {"(x))", "Rest nach dem Term"},
  };
  for (const auto& [text, fehler] : cases) {
    const auto t = lesen(text, {});
    // The assertion has to stop here, because error() may only be asked of a result without a
    // Term.
    ASSERT_FALSE(t.has_value()) << text;
    EXPECT_EQ(t.error(), fehler) << text;
  }
}

TEST(FormelLesen, DeepOrLongInputIsRefusedWithoutExhaustingTheStack) {
  const auto verschachtelt = [](std::size_t n) { return std::string(n, '(') + "x" + std::string(n, ')'); };
  // Length and depth have separate limits: 100 brackets make 201 characters, short enough to pass
  // the length check and fail on depth.
  const std::pair<std::string, std::string> zu_viel[] = {
      {verschachtelt(100000), "Term zu lang"},
      {std::string(100000, '-') + "x", "Term zu lang"},
      {std::string(1'000'000, 'x'), "Term zu lang"},
      {verschachtelt(100), "Term zu tief verschachtelt"},
      {std::string(300, '-') + "x", "Term zu tief verschachtelt"},
  };
  // Failures print the size, not the text, which can be a million characters long.
  for (const auto& [text, fehler] : zu_viel) {
    const auto t = lesen(text, {});
    ASSERT_FALSE(t.has_value()) << text.size();
    EXPECT_EQ(t.error(), fehler) << text.size();
  }
  EXPECT_EQ(gelesen(verschachtelt(40)), gelesen("x"));

  // A long flat formula stays readable and comparable.
  std::string summe = "x";
  // One x plus 400 more gives 401x; a chain of sums must not count as nesting.
  for (int i = 0; i < 400; ++i) summe += "+x";
  EXPECT_TRUE(gleichwertig(gelesen(summe), gelesen("401x")));
}

TEST(FormelGleichwertig, DecidesBySampling) {
  struct Case {
    const char* a;
    const char* b;
    bool gleich;
  };
  // The samples must include negative x, or sqrt(x^2) would pass for x. Terms without a finite
  // value at any sample are not equivalent, even to themselves.
  const Case cases[] = {
      {"2x+1", "1+2*x", true},
      {"x^2-1", "(x-1)(x+1)", true},
      {"sin(x)^2+cos(x)^2", "1", true},
      {"a*b", "b*a", true},
      {"(a+b)^2", "a^2+2ab+b^2", true},
      {"e^x", "exp(x)", true},
      {"x", "x+0.000000000001", true},
      {"sqrt(x^2)", "x", false},
      {"sqrt(x^2)", "abs(x)", true},
      {"ln(x)", "log(x)", false},
      {"x", "y", false},
      {"2x", "x", false},
      {"sqrt(-1-x^2)", "sqrt(-1-x^2)", false},
      {"1/(x-x)", "1/(x-x)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(gleichwertig(gelesen(c.a), gelesen(c.b)), c.gleich) << c.a << " vs " << c.b;
}

TEST(FormelFrage, ReadsVariablesAndSolutionsOfTheOptions) {
  // The variables list wins if it holds at least one string; otherwise the names come from the
  // readable answers. Here e is a constant, (z is skipped as unreadable and 7 as no string.
  EXPECT_EQ(variablen_der_frage(json::parse(R"({"answers":["e^x + y", "(z", 7]})")), (Namen{"x", "y"}));
  EXPECT_EQ(variablen_der_frage(json::parse(R"({"variables":[1,"b","a"],"answers":["q"]})")), (Namen{"a", "b"}));
  EXPECT_EQ(variablen_der_frage(json::parse(R"({"variables":[1],"answers":["q"]})")), (Namen{"q"}));
  EXPECT_EQ(variablen_der_frage(json(nullptr)), Namen{});
  EXPECT_EQ(loesungen(json::parse(R"({"answers":[5,"x","2y"]})")), (std::vector<std::string>{"x", "2y"}));
  EXPECT_TRUE(loesungen(json::parse(R"({"answers":"x"})")).empty());
}

TEST(FormelFrage, GradesAnswers) {
  struct Case {
    const char* options;
    const char* antwort;
    int erwartet;
  };
  // A name foreign to the question makes an answer wrong even when it cancels out, as 0y does,
  // unless it is declared. Unreadable solutions are passed over and never make the answer
  // unreadable.
  const Case cases[] = {
      {R"({"answers":["2x+1"]})", "1+2*x", Richtig},
      {R"({"answers":["2x+1"]})", "2x+2", Falsch},
      {R"({"answers":["2x+1"]})", "x=1", Unlesbar},
      {R"({"answers":["2x+1"]})", "  ", Unlesbar},
      {R"({"answers":["2x+1"]})", "2x+1+0y", Falsch},
      {R"({"answers":["2x+1"],"variables":["x","y"]})", "2x+1+0y", Richtig},
      {R"({"answers":["3"]})", "3+0*e", Richtig},
      {R"({"answers":["e^x"]})", "exp(x)", Richtig},
      {R"({"answers":["a*b"],"variables":["a","b"]})", "ba", Richtig},
      {R"({"answers":["ab+1"],"variables":["ab"]})", "1+ab", Richtig},
      {R"({"answers":["ab+1"],"variables":["ab"]})", "1+a*b", Falsch},
      {R"({"answers":["(x", "x"]})", "x", Richtig},
      {R"({"answers":["(x"]})", "1", Falsch},
      {R"({"answers":["x^2", "x"]})", "sqrt(x^2)", Falsch},
      {R"({"answers":"x"})", "1", Falsch},
  };
  for (const auto& c : cases) EXPECT_EQ(richtig(json::parse(c.options), c.antwort), c.erwartet) << c.antwort;
}

TEST(FormelSchreibweise, UnifiesGlyphsAndDropsBlanks) {
  // This works on characters without reading the formula, so malformed text survives: x***2 turns
  // its first pair of stars into ^ and keeps the third.
  const std::pair<const char*, const char*> cases[] = {
      {"2 · x ÷ 3", "2*x/3"},
      {"x**2", "x^2"},
      {"x***2", "x^*2"},
      {"x****2", "x^^2"},
      {"1,5 : X – 2 × 3 ⋅ 4 − 1", "1.5/X-2*3*4-1"},
      {"\u2003x²\n", "x²"},
  };
  for (const auto& [text, form] : cases) EXPECT_EQ(schreibweise(text), form) << text;
}

}  // namespace
}  // namespace zv::question::formel
