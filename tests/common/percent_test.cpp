#include "common/percent.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zv::common {
namespace {

// The bytes as escaped, beside the escapes that are not ones: a lone or cut "%", a non-hex digit,
// an escape right at the end and one right after a stray "%".
TEST(Percent, EscapesBecomeTheirBytesAndBrokenOnesStayAsWritten) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a%20b", "a b"}, {"%C3%A4", "\xC3\xA4"}, {"%c3%a4", "\xC3\xA4"}, {"%ff", "\xFF"}, {"%00", std::string(1, '\0')},
      {"100%", "100%"}, {"%4", "%4"},           {"%zz", "%zz"},         {"%4g", "%4g"},  {"a+b", "a+b"},
      {"%41%42", "AB"}, {"%%41", "%A"},         {"x%41", "xA"},         {"%", "%"},      {"", ""},
      {"%2541", "%41"},  // decoded once, not twice
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent::decoded(in), out) << in;
}

}  // namespace
}  // namespace zv::common
