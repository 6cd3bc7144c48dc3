// The two minimum-size commands over the dispatcher: the stored number, the range refusal.
#include <gtest/gtest.h>

#include "commands/stats.hpp"
#include "store/store.hpp"
#include "support/command_bench.hpp"

namespace zv::commands {
namespace {

// Each test gets a new fixture with an empty in-memory store, so no number stored by one test
// reaches another.
class StatsCommands : public ::testing::Test {
 protected:
  testing::Bench b;
  void SetUp() override {
    b.state.store = std::make_shared<store::Store>(store::Store::open_in_memory());
    stats::bind(b.registry);
  }
  testing::Answer call(const std::string& name, std::string_view args = "{}") { return *b.call(name, args); }
};

TEST_F(StatsCommands, SetThenReadAndRefuseOutOfRange) {
  // With nothing stored, the command answers the default of 5. The later expectations use 12, so a
  // read that ignored the stored number would show up.
  EXPECT_EQ(call("stats_mindestgroesse").value(), 5);
  const auto set = call("stats_mindestgroesse_set", R"({"n": 12})");
  ASSERT_TRUE(set.ok) << set.json;
  EXPECT_EQ(set.value(), 12);
  const auto refused = call("stats_mindestgroesse_set", R"({"n": 101})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value(), (nlohmann::json{{"code", "invalid"},
                                             {"message", "Die Mindestgröße muss zwischen 1 und 100 Personen liegen"}}));
  // The refused 101 must leave the stored 12 untouched, neither overwriting it nor falling back to
  // 5.
  EXPECT_EQ(call("stats_mindestgroesse").value(), 12);
}

}  // namespace
}  // namespace zv::commands
