// The fuzz programs' growth: inputs grow by repeated pieces up to the longest input, archives by a
// grown member, and never past the size asked for.
#include <gtest/gtest.h>

#include <string>

#include "eingabe.hpp"
#include "support/temp_dir.hpp"
#include "wachstum.hpp"

namespace {

using zv::fuzz::wachstum::grow;

zv::fuzz::Bytes bytes_of(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

TEST(FuzzGrowth, TextGrowsByItsPiecesTowardsTheLongestInput) {
  const std::string inputs[] = {"<quiz><question><text>a</text></question></quiz>", "Name;Vorname\nBerg;Ana\n",
                                "::T:: Frage {=a ~b ~c}\n"};
  for (const auto& input : inputs) {
    SCOPED_TRACE(input);
    std::size_t longest = 0;
    for (std::uint32_t seed = 0; seed < 64; ++seed) {
      const std::string out = grow(input, 4096, seed);
      ASSERT_LE(out.size(), 4096u);
      if (out.empty()) continue;
      EXPECT_GT(out.size(), input.size());
      longest = std::max(longest, out.size());
    }
    EXPECT_GE(longest, 3500u);
  }
  // A repeated element stays whole: the quiz grows by questions or their parts, each closed.
  bool whole_questions = false;
  for (std::uint32_t seed = 0; seed < 64 && !whole_questions; ++seed) {
    const std::string out = grow(inputs[0], 4096, seed);
    whole_questions = out.find("</question><question>") != std::string::npos;
  }
  EXPECT_TRUE(whole_questions);
  EXPECT_EQ(grow(inputs[1], inputs[1].size(), 1), "");
}

TEST(FuzzGrowth, AnArchiveGrowsByAMemberAndStaysAnArchive) {
  const std::string workbook = zv::testing::read_file(std::string(ZV_TEST_FIXTURES) + "/import/fragen.xlsx");
  const std::uint64_t before = zv::fuzz::measure(bytes_of(workbook));
  const std::size_t max_size = 512 * 1024;
  std::uint64_t most = 0;
  for (std::uint32_t seed = 0; seed < 32; ++seed) {
    const std::string out = grow(workbook, max_size, seed);
    ASSERT_LE(out.size(), max_size);
    if (out.empty()) continue;
    ASSERT_TRUE(out.starts_with("PK\x03\x04"));
    most = std::max(most, zv::fuzz::measure(bytes_of(out)));
  }
  // Repeated pieces pack small: an archive unpacks to far more than it grew by.
  EXPECT_GT(most, before + max_size);
}

}  // namespace
