#include "common/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zv::common::text {
namespace {

// The check skips ASCII eight bytes at a time: a bad byte must be found wherever it sits.
TEST(Utf8, IllFormedBytesAreFoundAtEveryPosition) {
  const std::string bad[] = {"\x80",     "\xC3", "\xC3(", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                             "\xC0\xAF", "\xFF"};
  for (const auto& b : bad)
    for (std::size_t at = 0; at <= 17; ++at) {
      const std::string text = std::string(at, 'a') + b + std::string(17 - at, 'z');
      EXPECT_FALSE(is_valid_utf8(text)) << at;
      EXPECT_FALSE(is_valid_utf8(std::string(at, 'a') + b)) << "at the end, after " << at;
    }
}

TEST(Utf8, WellFormedTextPassesWhateverItsAlignment) {
  const std::string good[] = {"", "a", "abcdefgh", "abcdefghi", "Grüße", "€ und ∑", "😀", "Zoë Weiß 😀 xxxxxxxx"};
  for (const auto& g : good)
    for (std::size_t at = 0; at <= 9; ++at)
      EXPECT_TRUE(is_valid_utf8(std::string(at, 'a') + g + "12345678")) << g << at;
}

}  // namespace
}  // namespace zv::common::text
