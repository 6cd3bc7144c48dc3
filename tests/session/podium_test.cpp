/*
 * Checks the ranking by right answers, its public and personal JSON views, the tallies for a
 * single question and the weighted random choice of a person. Most tests start from with_rights,
 * which builds a session with known right counts by grading answers 100 or 0, and then change
 * items or records directly. Random numbers come from a scripted list, so a pick depends only on
 * the values handed in, the candidates and how often they were picked before.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "session/picker.hpp"
#include "session/state.hpp"

namespace zv::session::state {
namespace {

using nlohmann::json;

PlaylistItem revealed(std::int64_t sq_id, ItemState st = ItemState::Revealed) {
  PlaylistItem i;
  i.sq_id = sq_id;
  // Differs from sq_id, so code that mixes the two up finds no match; answers and grades are
  // stored under sq_id.
  i.question_id = 100 + sq_id;
  i.qtype = "mc_single";
  i.options = {{"choices", json::array({{{"id", "a"}}, {{"id", "b"}}})}, {"correct", json::array({"a"})}};
  i.state = st;
  return i;
}

Participant& person(SessionState& s, const std::string& id, std::string label = "") {
  // Finds or creates the record without a join, so there is no generated label or code. Called for
  // an existing person it replaces the label.
  auto& r = s.participants[id];
  r.client_id = id;
  r.label = label.empty() ? "Name " + id : std::move(label);
  return r;
}

// The teacher's grade decides the verdict: 100 right, 0 wrong.
void judged(Participant& r, std::int64_t sq_id, bool right) {
  r.answers[sq_id] = {{"choice", right ? "a" : "b"}};
  r.grades[sq_id] = Grade{right ? 100 : 0, ""};
}

// A session of `questions` counted items whose persons p0, p1, ... have the given right counts.
SessionState with_rights(const std::vector<std::uint32_t>& rights, std::int64_t questions = 5) {
  std::vector<PlaylistItem> items;
  for (std::int64_t q = 1; q <= questions; ++q) items.push_back(revealed(q));
  SessionState s("K", items);
  for (std::size_t p = 0; p < rights.size(); ++p) {
    auto& r = person(s, "p" + std::to_string(p));
    // Person p is right on the first rights[p] questions and wrong on the others, so everyone has
    // answered all of them: a count of 2 out of 5 means right on 1 and 2, wrong on 3 to 5.
    for (std::int64_t q = 1; q <= questions; ++q) judged(r, q, q <= static_cast<std::int64_t>(rights[p]));
  }
  return s;
}

std::vector<std::uint32_t> places_of(const Rangliste& r) {
  std::vector<std::uint32_t> places;
  for (const auto& row : r.rows) places.push_back(row.place);
  return places;
}

// Equal counts share a place and the next place skips as many as were tied: 2, 4, 4, 4 gives 1, 1,
// 1, 4. The podium shows places up to 3 and needs at least one right answer, so three people with
// none all rank first but leave it empty.
TEST(Rangliste, CompetitionRanking) {
  struct Case {
    std::vector<std::uint32_t> rights;
    std::vector<std::uint32_t> places;
    std::size_t on_podium;
  };
  const std::vector<Case> cases = {
      {{5, 5, 3}, {1, 1, 3}, 3},
      {{2, 4, 4, 4}, {1, 1, 1, 4}, 3},
      {{1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, 3},
      {{0, 0, 0}, {1, 1, 1}, 0},
      {{3, 0}, {1, 2}, 1},
  };
  for (const auto& c : cases) {
    const auto s = with_rights(c.rights);
    const auto ranking = s.rangliste();
    EXPECT_EQ(places_of(ranking), c.places) << ::testing::PrintToString(c.rights);
    EXPECT_EQ(ranking.graded, 5u);
    const json podium = s.podium_public_aus(ranking, true);
    EXPECT_EQ(podium["places"].size(), c.on_podium);
    EXPECT_EQ(podium["more"], 0);
    EXPECT_EQ(podium["total"], c.rights.size());
  }
}

// The order inside a tie is fixed by client id, so p1, p2 and p3 come in that order and p0, with
// fewer right answers, follows.
TEST(Rangliste, TiesInRightCountGoByClientId) {
  const auto ranking = with_rights({2, 4, 4, 4}).rangliste();
  ASSERT_EQ(ranking.rows.size(), 4u);
  EXPECT_EQ(ranking.rows[0].client_id, "p1");
  EXPECT_EQ(ranking.rows[2].client_id, "p3");
  EXPECT_EQ(ranking.rows[3].client_id, "p0");
  EXPECT_EQ(ranking.rows[3].right, 2u);
}

TEST(Rangliste, NothingCountedYet) {
  // Zero questions means that no answers are created; the closed item is put in afterwards. Its
  // right answer adds to neither count, so both people share place 1 with nothing graded.
  auto s = with_rights({0, 0}, 0);
  s.items = {revealed(1, ItemState::Closed)};  // closed questions do not count
  judged(s.participants["p0"], 1, true);
  const json podium = s.podium_public(true);
  EXPECT_EQ(podium, json({{"places", json::array()}, {"more", 0}, {"graded", 0}, {"total", 2}}));
  EXPECT_EQ(s.podium_mine("p0"), json({{"place", 1}, {"total", 2}, {"right", 0}, {"graded", 0}}));
  EXPECT_EQ(s.podium_mine("p1")["place"], 1);
}

TEST(Rangliste, TwelveTiedShowNineAndMore) {
  const auto s = with_rights(std::vector<std::uint32_t>(12, 2));
  const json podium = s.podium_public(false);
  ASSERT_EQ(podium["places"].size(), 9u);
  EXPECT_EQ(podium["more"], 3);
  EXPECT_EQ(podium["total"], 12);
  // With names hidden the label key stays in the JSON as an empty text, while place and count are
  // still shown.
  for (const auto& p : podium["places"]) {
    EXPECT_EQ(p["place"], 1);
    EXPECT_EQ(p["right"], 2);
    EXPECT_EQ(p["label"], "") << "names hidden";
  }
  // The first nine by client id: p0, p1, p10, p11, p2, ... p6.
  const json named = s.podium_public(true);
  EXPECT_EQ(named["places"][2]["label"], "Name p10");
  EXPECT_EQ(named["places"][8]["label"], "Name p6");
}

TEST(Rangliste, OnlyPersonsRankConnectedOrNot) {
  auto s = with_rights({1, 3});
  s.participants["p1"].connected = false;
  // Records for the plenum and a group lie in the same map as people. They must not take a place
  // or raise the total, and their personal view is null, as it is for an unknown id.
  for (const std::string key : {"plenum", "group-r1-g1"}) judged(person(s, key), 99, true);
  const auto ranking = s.rangliste();
  ASSERT_EQ(ranking.rows.size(), 2u);
  EXPECT_EQ(ranking.rows[0].client_id, "p1");
  EXPECT_EQ(s.podium_public(true)["places"][0]["label"], "Name p1");
  for (const char* key : {"plenum", "group-r1-g1", "stranger"}) EXPECT_TRUE(s.podium_mine(key).is_null()) << key;
  EXPECT_EQ(ranking.mine("p0"), json({{"place", 2}, {"total", 2}, {"right", 1}, {"graded", 5}}));
}

TEST(Rangliste, EmptyRoom) {
  SessionState s("K", {revealed(1)});
  EXPECT_EQ(s.podium_public(true), json({{"places", json::array()}, {"more", 0}, {"graded", 1}, {"total", 0}}));
  EXPECT_TRUE(s.bilanzen(s.items[0]).empty());
  // With nobody to choose from, the pick is empty.
  EXPECT_FALSE(s.pick(false, [] { return std::uint64_t{0}; }));
}

// The verdict is 1 for right, 0 for wrong and 2 when the item does not count. The right and graded
// numbers cover all counted items, so they stay at two graded even when asked for the closed third
// one.
TEST(Bilanzen, VerdictOnlyForACountedItem) {
  auto s = with_rights({2, 0}, 2);
  s.items.push_back(revealed(3, ItemState::Closed));
  judged(s.participants["p1"], 3, true);
  const auto counted = s.bilanzen(s.items[0]);
  ASSERT_EQ(counted.size(), 2u);
  EXPECT_EQ(counted[0].client_id, "p0");
  EXPECT_EQ(counted[0].right, 2u);
  EXPECT_EQ(counted[0].urteil, 1);
  EXPECT_EQ(counted[1].urteil, 0);
  EXPECT_EQ(counted[1].graded, 2u);
  for (const auto& b : s.bilanzen(s.items[2])) {
    EXPECT_EQ(b.urteil, 2) << b.client_id;
    EXPECT_EQ(b.graded, 2u);
  }
}

// A random value whose top 53 bits give the fraction f of [0, 1).
std::uint64_t value_at(double f) { return static_cast<std::uint64_t>(std::ldexp(f, 53)) << 11; }

// Hands out the values in order and throws once they run out, so a script of one value also checks
// that a pick draws no more than once.
picker::RandomSource scripted(std::vector<std::uint64_t> values) {
  return [values = std::move(values), next = std::size_t{0}]() mutable { return values.at(next++); };
}

TEST(WeightedPick, EachWeightOwnsItsShareOfTheRange) {
  const std::vector<std::uint32_t> counts = {0, 0, 1};  // weights 1, 1, 1/2
  struct Case {
    double f;
    std::size_t index;
  };
  // The weights sum to 2.5, so the shares are 0.4, 0.4 and 0.2, and the borders lie at 0.4 and
  // 0.8. Each is tested just below and just above.
  for (const auto& c : std::vector<Case>{{0.0, 0}, {0.399, 0}, {0.401, 1}, {0.799, 1}, {0.801, 2}, {0.999, 2}}) {
    EXPECT_EQ(picker::weighted_pick(counts, scripted({value_at(c.f)})), c.index) << c.f;
  }
  // The largest random value gives a fraction just under 1 and must still land on the last index,
  // not past it.
  EXPECT_EQ(picker::weighted_pick(counts, scripted({~std::uint64_t{0}})), 2u);

  std::vector<int> hits(3);
  // The half step keeps every sample off the borders: 0.3995 belongs to index 0 and 0.4005 to
  // index 1, so the counts come out exact.
  for (int k = 0; k < 1000; ++k) ++hits[*picker::weighted_pick(counts, scripted({value_at((k + 0.5) / 1000)}))];
  EXPECT_EQ(hits, (std::vector<int>{400, 400, 200}));
}

TEST(WeightedPick, EdgeLists) {
  // The script is empty, so an empty list must be answered without a draw.
  EXPECT_FALSE(picker::weighted_pick({}, scripted({})));
  const std::vector<std::uint32_t> one = {7};
  EXPECT_EQ(picker::weighted_pick(one, scripted({value_at(0.999)})), 0u);
  // The largest 32-bit count has to give a tiny weight without overflowing on the way, so nearly
  // the whole range belongs to index 1.
  const std::vector<std::uint32_t> huge = {0xFFFFFFFFu, 0};
  EXPECT_EQ(picker::weighted_pick(huge, scripted({value_at(0.5)})), 1u);
}

// Picks come from connected people; with true, only from those who have also answered the open
// item. Each pick raises the person's counter, which lowers their weight next time.
TEST(Pick, CandidatesAndCounter) {
  auto s = with_rights({0, 0, 0}, 0);
  s.items = {revealed(1, ItemState::Open)};
  s.participants["p0"].answers[1] = {{"choice", "a"}};
  s.participants["p2"].answers[1] = {{"choice", "a"}};
  s.participants["p2"].connected = false;
  s.participants["p1"].picked_count = 1;

  // Connected p0 (weight 1) and p1 (weight 1/2): 0.7 of the range falls on p1.
  EXPECT_EQ(s.pick(false, scripted({value_at(0.7)})), std::optional<std::string>("p1"));
  EXPECT_EQ(s.participants["p1"].picked_count, 2u);
  // p0 and p2 have answered, but p2 has left, so p0 is the only candidate and even 0.99 falls on
  // it.
  EXPECT_EQ(s.pick(true, scripted({value_at(0.99)})), std::optional<std::string>("p0"));
  EXPECT_EQ(s.participants["p0"].picked_count, 1u);

  // At this count p1 has almost no weight, and only the very end of the range reaches it.
  s.participants["p1"].picked_count = 0xFFFFFFFFu;
  EXPECT_EQ(s.pick(false, scripted({~std::uint64_t{0}})), std::optional<std::string>("p1"));
  EXPECT_EQ(s.participants["p1"].picked_count, 0u) << "wraps";

  s.items[0].state = ItemState::Closed;
  EXPECT_FALSE(s.pick(true, scripted({0}))) << "only answered, nothing open";
  EXPECT_TRUE(s.pick(false, scripted({0})));
}

}  // namespace
}  // namespace zv::session::state
