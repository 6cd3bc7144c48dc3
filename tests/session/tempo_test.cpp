/*
 * Checks a Tempo object that keeps one current vote per device and reports it in two ways:
 * for_device returns the device's own vote, cockpit the votes of all devices with their times.
 * Time is passed into the calls as plain numbers, so the tests can step to the edge of the 300,000
 * ms window without waiting.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "session/tempo.hpp"

namespace zv::session::tempo {
namespace {

using nlohmann::json;

TEST(Tempo, WindowEdgeForDeviceAndCockpit) {
  Tempo t;
  t.set_enabled(true);
  ASSERT_TRUE(t.vote("a", "slow", 1000));
  EXPECT_EQ(t.for_device("a", 1000 + 299999), json({{"enabled", true}, {"mine", "slow"}}));
  EXPECT_EQ(t.cockpit(1000 + 299999)["votes"], json::parse(R"([["slow",1000]])"));
  // Age 299,999 still counts; at exactly 300,000 the vote has left both views.
  EXPECT_EQ(t.for_device("a", 1000 + 300000), json({{"enabled", true}, {"mine", ""}}));
  EXPECT_EQ(t.cockpit(1000 + 300000)["votes"], json::array());
  // A vote from the future counts as age 0.
  EXPECT_EQ(t.for_device("a", 0)["mine"], "slow");
  EXPECT_EQ(t.cockpit(0), json::parse(R"({"enabled":true,"window_ms":300000,"votes":[["slow",1000]]})"));
}

TEST(Tempo, RepeatedVoteRefreshesAndEmptyWithdraws) {
  Tempo t;
  t.set_enabled(true);
  ASSERT_TRUE(t.vote("a", "fast", 0));
  EXPECT_TRUE(t.vote("a", "fast", 200000));
  // The repeat at 200,000 makes the vote 200,000 old here. Counted from the first vote at 0 it
  // would be 400,000 old and gone.
  EXPECT_EQ(t.for_device("a", 400000)["mine"], "fast");
  EXPECT_TRUE(t.vote("a", "", 400000));
  EXPECT_EQ(t.for_device("a", 400000)["mine"], "");
  EXPECT_FALSE(t.vote("a", "", 400000));  // nothing left to withdraw
}

TEST(Tempo, OtherValuesAndVotesWhileOffAreIgnored) {
  Tempo t;
  EXPECT_FALSE(t.vote("a", "ok", 0));
  EXPECT_TRUE(t.for_device("a", 0).is_null());
  EXPECT_EQ(t.cockpit(0), json::parse(R"({"enabled":false,"window_ms":300000,"votes":[]})"));
  t.set_enabled(true);
  for (const char* v : {"OK", " ok", "ok ", "Fast", "medium", "slow!"}) EXPECT_FALSE(t.vote("a", v, 0)) << v;
  EXPECT_TRUE(t.votes.empty());
  ASSERT_TRUE(t.vote("a", "ok", 0));
  t.set_enabled(false);
  t.set_enabled(true);
  EXPECT_TRUE(t.votes.empty());
  EXPECT_EQ(t.for_device("a", 0)["mine"], "");
}

TEST(Tempo, CockpitListsOldestFirstWithoutIdentities) {
  Tempo t;
  t.set_enabled(true);
  ASSERT_TRUE(t.vote("c", "slow", 3000));
  ASSERT_TRUE(t.vote("a", "fast", 1000));
  ASSERT_TRUE(t.vote("b", "ok", 2000));
  ASSERT_TRUE(t.vote("d", "ok", 2000));
  const json c = t.cockpit(5000);
  ASSERT_EQ(c["votes"].size(), 4u);
  EXPECT_EQ(c["votes"][0], json::parse(R"(["fast",1000])"));
  // Two votes share the time 2000, so their order is left open and just the time is checked.
  EXPECT_EQ(c["votes"][1][1], 2000);
  EXPECT_EQ(c["votes"][2][1], 2000);
  EXPECT_EQ(c["votes"][3], json::parse(R"(["slow",3000])"));
  EXPECT_EQ(c.dump().find("\"a\""), std::string::npos);
}

}  // namespace
}  // namespace zv::session::tempo
