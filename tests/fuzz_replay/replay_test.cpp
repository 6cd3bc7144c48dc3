// Every input kept for the fuzz programs (fuzz/corpus/<name>: the starting corpus and each finding,
// minimised) and the fixtures they start from (fuzz/seeds.txt), fed through the same reader
// functions as the fuzz programs, each in a child under the readers' bound (its resident memory, and
// the memory its allocator committed, reserved room included, as the fuzz programs count their heap):
// what was once found stays mended in every build, without clang.
#include <glob.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "eingabe.hpp"
#include "support/child_run.hpp"
#include "support/committed_memory.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> fixtures_of(std::string_view name) {
  std::vector<fs::path> out;
  std::ifstream list(fs::path(ZV_SOURCE_DIR) / "fuzz" / "seeds.txt");
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream words(line);
    std::string first, pattern;
    if (!(words >> first) || first != name) continue;
    while (words >> pattern) {
      glob_t found{};
      if (::glob((std::string(ZV_SOURCE_DIR) + "/" + pattern).c_str(), 0, nullptr, &found) == 0)
        for (std::size_t i = 0; i < found.gl_pathc; ++i) out.emplace_back(found.gl_pathv[i]);
      ::globfree(&found);
    }
  }
  return out;
}

std::vector<fs::path> inputs_of(std::string_view name) {
  std::vector<fs::path> out = fixtures_of(name);
  const fs::path corpus = fs::path(ZV_SOURCE_DIR) / "fuzz" / "corpus" / name;
  // git keeps no empty folder: a target seeded only from test fixtures has none until a finding.
  if (fs::is_directory(corpus))
    for (const auto& e : fs::directory_iterator(corpus))
      if (e.is_regular_file()) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> target_names() {
  std::vector<std::string> out;
  for (const auto& t : zv::fuzz::targets()) out.emplace_back(t.name);
  return out;
}

class FuzzReplay : public ::testing::TestWithParam<std::string> {
 protected:
  // The children write their files into the folder the parent made and removes.
  void SetUp() override { (void)zv::fuzz::scratch(); }
};

TEST_P(FuzzReplay, EveryKeptInputIsAnsweredOrRefusedWithinTheBound) {
  const auto* target = zv::fuzz::find(GetParam());
  ASSERT_NE(target, nullptr);
  const auto inputs = inputs_of(target->name);
  ASSERT_FALSE(inputs.empty()) << "neither fuzz/corpus/" << target->name << " nor its fixtures hold an input";
  for (const auto& path : inputs) {
    SCOPED_TRACE(path.string());
    const std::string bytes = zv::testing::read_file(path);
    const zv::fuzz::Bytes input(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const std::uint64_t bound = zv::fuzz::memory_bound(zv::fuzz::measure(input));
    const auto outcome = zv::testing::run_in_child(
        [&] {
          zv::testing::committed_memory::restart();
          target->run(input);
          zv::testing::committed_memory::expect_within(bound);
        },
        {.extra_address_space = std::uint64_t{4} << 30, .cpu_seconds = 60});
    EXPECT_TRUE(outcome.returned()) << outcome.describe();
    EXPECT_LE(outcome.peak_growth, bound)
        << bytes.size() << " bytes of input, " << zv::fuzz::measure(input) << " measured";
  }
}

INSTANTIATE_TEST_SUITE_P(Reader, FuzzReplay, ::testing::ValuesIn(target_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
