/*
 * The state under test is global to the process: two capped sets of device ids and an atomic that
 * says how far the relay track is. Joins fill the first set, and the second has an effect only
 * while the track is active.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "session/relay_state.hpp"

namespace zv::session::relay_state {
namespace {

class RelayState : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // Runs before and after each test, since ids or a track state left over would change the next
  // result.
  static void reset() {
    ALTE_APP.clear();
    OHNE_DATEIEN.clear();
    SPUR_STAND.store(spur_ohne_relay);
  }
};

TEST_F(RelayState, AppVersionFollowsTheLatestJoin) {
  const std::vector<std::string> old_client{"media_table"};
  const std::vector<std::string> new_client{"media_files", "app_1_17"};
  // Without "app_1_17" a device is listed as old, also when it names no capabilities at all.
  app_stand_merken("a", old_client);
  app_stand_merken("b", {});
  app_stand_merken("c", new_client);
  EXPECT_TRUE(ALTE_APP.contains("a"));
  EXPECT_TRUE(ALTE_APP.contains("b"));
  EXPECT_FALSE(ALTE_APP.contains("c"));
  app_stand_merken("a", new_client);  // the same device, updated
  EXPECT_FALSE(ALTE_APP.contains("a"));
  EXPECT_EQ(ALTE_APP.size(), 1u);
}

// Joins record capabilities before the session code is checked: the sets must not grow at will.
TEST_F(RelayState, SetsStopGrowingAtTheCap) {
  for (std::size_t i = 0; i < max_ids; ++i) ASSERT_TRUE(ALTE_APP.insert("id-" + std::to_string(i)));
  app_stand_merken("one-too-many", {});
  EXPECT_FALSE(ALTE_APP.contains("one-too-many"));
  EXPECT_EQ(ALTE_APP.size(), max_ids);
  // In a full set insert still returns true for a member, so false means only that there was no
  // room.
  EXPECT_TRUE(ALTE_APP.insert("id-17")) << "an id already listed stays listed";
  // Room made by a removal is used again.
  app_stand_merken("id-0", std::vector<std::string>{"app_1_17"});
  // Removing id-0 left the set one below the cap, so the id refused earlier now fits.
  app_stand_merken("one-too-many", {});
  EXPECT_TRUE(ALTE_APP.contains("one-too-many"));

  IdSet small(2);
  EXPECT_TRUE(small.insert("x"));
  EXPECT_TRUE(small.insert("y"));
  EXPECT_FALSE(small.insert("z"));
  EXPECT_TRUE(small.insert("x"));
  EXPECT_EQ(small.size(), 2u);
}

TEST_F(RelayState, WithoutFilesCountsOnlyWhileTheTrackRuns) {
  OHNE_DATEIEN.insert("a");
  const std::vector<std::string_view> ids{"b", "a", "c"};
  struct Case {
    int spur;
    bool a_stale;
  };
  for (const auto& c : std::vector<Case>{{spur_ohne_relay, false}, {spur_ohne_ablage, false}, {spur_aktiv, true}}) {
    // The id stays in the set throughout; only the active state makes the answer true.
    SPUR_STAND.store(c.spur);
    EXPECT_EQ(ohne_dateien("a"), c.a_stale) << c.spur;
    EXPECT_FALSE(ohne_dateien("b")) << c.spur;
    EXPECT_EQ(ohne_dateien_unter(ids), c.a_stale ? std::vector<std::string>{"a"} : std::vector<std::string>{})
        << c.spur;
  }
}

TEST_F(RelayState, PresentKeepsTheGivenOrder) {
  for (const auto* id : {"c", "a", "b"}) ALTE_APP.insert(id);
  // The result follows this list and not the order of insertion; "x" is dropped because it is not
  // in the set.
  const std::vector<std::string_view> ids{"b", "x", "c", "a"};
  EXPECT_EQ(ALTE_APP.present(ids), (std::vector<std::string>{"b", "c", "a"}));
  ALTE_APP.erase("c");
  ALTE_APP.erase("never");
  EXPECT_EQ(ALTE_APP.present(ids), (std::vector<std::string>{"b", "a"}));
}

}  // namespace
}  // namespace zv::session::relay_state
