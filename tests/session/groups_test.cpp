/*
 * Checks a seeded random generator and a group planner, partly against values read from a JSON
 * fixture and partly against rules worked out in the tests. The generator tests climb from key
 * words through blocks and bounded draws to the shuffle, so the earliest one that fails points to
 * the broken layer. The planner tests go on to sizes, attempt counts, empty input, prior pairs and
 * repeated pairs. The tests share no state but the parsed fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numeric>
#include <set>
#include <tuple>

#include "session/groups.hpp"
#include "session/seeded.hpp"

namespace zv::session::groups {
namespace {

using nlohmann::json;

// Written by tests/fixtures/groups/plan_reference.py, an independent reading of the algorithm.
const json& reference() {
  // Parsed on the first call and kept for later ones. If the file cannot be read, parse throws and
  // the calling test fails instead of looping over nothing. As the value is const, a key looked up
  // with [] must exist in it.
  static const json value = [] {
    std::ifstream in(std::string(ZV_TEST_FIXTURES) + "/groups/plan_reference.json");
    return json::parse(in);
  }();
  return value;
}

std::vector<PriorPair> pairs_of(const json& list) {
  std::vector<PriorPair> out;
  for (const auto& p : list) out.emplace_back(p[0].get<std::size_t>(), p[1].get<std::size_t>());
  return out;
}

json rounds_json(const GroupPlan& p) { return json(p.rounds); }

TEST(SeededGenerator, KeyWordsMatchTheReference) {
  for (const auto& c : reference()["key_words"]) {
    const auto words = seeded::key_words(c["seed"].get<std::uint64_t>());
    EXPECT_EQ(json(words), c["words"]) << c["seed"];
  }
}

TEST(SeededGenerator, ChaCha12BlocksMatchTheReference) {
  for (const auto& c : reference()["chacha12_block"]) {
    const auto key = seeded::key_words(c["seed"].get<std::uint64_t>());
    EXPECT_EQ(json(seeded::chacha12_block(key, c["counter"].get<std::uint64_t>())), c["words"]) << c["counter"];
  }
}

TEST(SeededGenerator, StreamIsTheBlocksInOrder) {
  seeded::Generator g(42);
  const auto key = seeded::key_words(42);
  // Three blocks in a row make the generator cross block borders, so a counter that starts above 0
  // or fails to advance shows up here.
  for (std::uint64_t block = 0; block < 3; ++block)
    for (const auto word : seeded::chacha12_block(key, block)) ASSERT_EQ(g.next_u32(), word) << block;
}

TEST(SeededGenerator, UniformDrawsMatchTheReference) {
  for (const auto& c : reference()["uniform"]) {
    seeded::Generator g(c["seed"].get<std::uint64_t>());
    std::vector<std::uint32_t> values;
    // One generator serves the whole list of bounds, so a draw that consumes the wrong number of
    // words also shifts the values after it.
    for (const auto& m : c["bounds"]) values.push_back(g.uniform(m.get<std::uint64_t>()));
    EXPECT_EQ(json(values), c["values"]) << c["seed"];
  }
}

TEST(SeededGenerator, UniformStaysBelowItsBound) {
  seeded::Generator g(9);
  // A bound of 1 leaves 0 as the one possible result. 2^32 does not fit in 32 bits: cut down to
  // that width it would become 0.
  for (const std::uint64_t m : {1ULL, 2ULL, 3ULL, 5ULL, 1000ULL, (1ULL << 31) + 1, 1ULL << 32})
    for (int i = 0; i < 200; ++i) ASSERT_LT(static_cast<std::uint64_t>(g.uniform(m)), m);
}

TEST(SeededGenerator, ShuffleMatchesTheReference) {
  const auto& c = reference()["shuffle"];
  std::vector<int> values(c["n"].get<std::size_t>());
  std::iota(values.begin(), values.end(), 0);
  seeded::Generator g(c["seed"].get<std::uint64_t>());
  g.shuffle(std::span<int>(values));
  EXPECT_EQ(json(values), c["order"]);
}

TEST(GroupPlanning, WholePlansMatchTheReference) {
  for (const auto& c : reference()["plans"]) {
    const auto prior = pairs_of(c["prior"]);
    const auto result = plan(c["n"], c["groups"], c["rounds"], c["seed"].get<std::uint64_t>(), prior);
    // The rounds must agree exactly, down to the order of groups and members; the coverage may
    // differ by a few units in the last place.
    EXPECT_EQ(rounds_json(result), c["plan"]["rounds"]) << c["n"];
    EXPECT_DOUBLE_EQ(result.coverage, c["plan"]["coverage"].get<double>()) << c["n"];
  }
}

TEST(GroupPlanning, GroupSizes) {
  struct Case {
    std::size_t n, groups;
    std::vector<std::size_t> sizes;
  };
  // The remainder goes to the first groups, one person each: 10 people in 4 groups are 2 each with
  // 2 left over, hence 3, 3, 2, 2. More groups than people shrink to one group per person, and a
  // zero on either side gives no groups.
  const std::vector<Case> cases = {
      {7, 3, {3, 2, 2}}, {6, 3, {2, 2, 2}}, {3, 5, {1, 1, 1}}, {10, 4, {3, 3, 2, 2}}, {0, 3, {}}, {4, 0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(group_sizes(c.n, c.groups), c.sizes) << c.n << "/" << c.groups;
}

TEST(GroupPlanning, EveryRoundHoldsEveryoneOnceInTheTargetSizes) {
  const auto result = plan(7, 3, 4, 3, {});
  ASSERT_EQ(result.rounds.size(), 4u);
  for (const auto& round : result.rounds) {
    ASSERT_EQ(round.size(), 3u);
    EXPECT_EQ(round[0].size(), 3u);
    EXPECT_EQ(round[1].size(), 2u);
    EXPECT_EQ(round[2].size(), 2u);
    std::vector<std::size_t> everyone;
    for (const auto& g : round) {
      EXPECT_TRUE(std::is_sorted(g.begin(), g.end()));
      everyone.insert(everyone.end(), g.begin(), g.end());
    }
    std::sort(everyone.begin(), everyone.end());
    // Sorting the joined groups and comparing them with 0 to 6 catches a person left out as well
    // as one placed twice.
    EXPECT_EQ(everyone, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
  }
}

TEST(GroupPlanning, AttemptCounts) {
  struct Case {
    std::size_t n, rounds, attempts;
  };
  // The count falls as rounds · n² grows: 20 · 100² = 200,000 gives 100 attempts, while 20 · 200²
  // = 800,000 gives 50. In 64 bits, 2^32 squared and 2^31 squared times 2^3 would both wrap to 0.
  const std::vector<Case> cases = {
      {30, 1, 400},
      {100, 20, 100},
      {200, 20, 50},
      {1, 1, 400},
      // rounds · n² beyond 64 bits must not wrap round to a small divisor.
      {std::size_t{1} << 32, 1, 50},
      {std::size_t{1} << 31, std::size_t{1} << 3, 50},
      {(std::size_t{1} << 32) + 1, 1, 50},
  };
  for (const auto& c : cases) EXPECT_EQ(attempt_count(c.n, c.rounds), c.attempts) << c.n << "/" << c.rounds;
}

TEST(GroupPlanning, EmptyPlans) {
  // Each tuple sets one of people, groups and rounds to zero. The coverage must then be a plain
  // 0.0.
  for (const auto& [n, g, r] : {std::tuple{0u, 2u, 1u}, std::tuple{4u, 0u, 1u}, std::tuple{4u, 2u, 0u}}) {
    const auto result = plan(n, g, r, 1, {});
    EXPECT_TRUE(result.rounds.empty());
    EXPECT_EQ(result.coverage, 0.0);
  }
}

TEST(GroupPlanning, MoreGroupsThanPeopleGivesSingles) {
  const auto result = plan(3, 5, 2, 8, {});
  ASSERT_EQ(result.rounds.size(), 2u);
  for (const auto& round : result.rounds) {
    ASSERT_EQ(round.size(), 3u);
    for (const auto& g : round) EXPECT_EQ(g.size(), 1u);
  }
  EXPECT_EQ(result.coverage, 0.0);
}

// Four people form 4 · 3 / 2 = 6 pairs, and two groups of two always join 2 of them, so the seed
// cannot matter.
TEST(GroupPlanning, FourInTwoCoverTwoOfSixPairsForAnySeed) {
  for (const std::uint64_t seed : {0ULL, 1ULL, 42ULL, 0xFFFFFFFFFFFFFFFFULL})
    EXPECT_DOUBLE_EQ(plan(4, 2, 1, seed, {}).coverage, 2.0 / 6.0) << seed;
}

bool together(const GroupPlan& p, std::size_t a, std::size_t b) {
  for (const auto& round : p.rounds)
    for (const auto& g : round)
      if (std::count(g.begin(), g.end(), a) && std::count(g.begin(), g.end(), b)) return true;
  return false;
}

TEST(GroupPlanning, PriorPairsAreKeptApart) {
  // Four people split into twos in three ways. These prior pairs rule out 01|23 and leave 02|13
  // and 03|12, so a plan without any repeat exists for each seed.
  const std::vector<PriorPair> prior = {{0, 1}, {2, 3}};
  for (const std::uint64_t seed : {0ULL, 5ULL, 77ULL}) {
    const auto result = plan(4, 2, 1, seed, prior);
    EXPECT_FALSE(together(result, 0, 1)) << seed;
    EXPECT_FALSE(together(result, 2, 3)) << seed;
  }
}

TEST(GroupPlanning, MeaninglessPriorPairsChangeNothing) {
  // A person paired with themselves and an index beyond the five people must be ignored; the same
  // pair given again in reverse must weigh no more than once.
  const std::vector<PriorPair> odd = {{2, 2}, {1, 9}};
  const std::vector<PriorPair> twice = {{0, 3}, {3, 0}};
  const std::vector<PriorPair> once = {{0, 3}};
  EXPECT_EQ(rounds_json(plan(5, 2, 3, 11, odd)), rounds_json(plan(5, 2, 3, 11, {})));
  EXPECT_EQ(rounds_json(plan(6, 2, 3, 11, twice)), rounds_json(plan(6, 2, 3, 11, once)));
}

TEST(GroupPlanning, SameArgumentsSamePlanOtherSeedOtherPlan) {
  const auto a = plan(20, 5, 3, 1000, {});
  EXPECT_EQ(rounds_json(a), rounds_json(plan(20, 5, 3, 1000, {})));
  EXPECT_EQ(a.coverage, plan(20, 5, 3, 1000, {}).coverage);
  EXPECT_NE(rounds_json(a), rounds_json(plan(20, 5, 3, 1001, {})));
}

TEST(GroupPlanning, RoundsAvoidRepeatedPairsWhileTheyCan) {
  // Two rounds of threes among nine people can avoid every repeated pair; the planner finds one.
  const auto result = plan(9, 3, 2, 21, {});
  // Groups list their members in ascending order, so a pair has just one form here and a failed
  // insert means that two people met twice.
  std::set<std::pair<std::size_t, std::size_t>> seen;
  for (const auto& round : result.rounds)
    for (const auto& g : round)
      for (std::size_t i = 0; i < g.size(); ++i)
        for (std::size_t j = i + 1; j < g.size(); ++j) EXPECT_TRUE(seen.insert({g[i], g[j]}).second);
  // Two rounds of three groups with 3 pairs each make 18 different pairs, out of 9 · 8 / 2 = 36.
  EXPECT_DOUBLE_EQ(result.coverage, 18.0 / 36.0);
}

}  // namespace
}  // namespace zv::session::groups
