#pragma once
// Group planning: n people split into groups over several rounds so that few pairs meet twice and
// many different pairs meet at all, counting pairs that sat together in earlier sessions. A pure
// function: the same arguments give the same plan.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace zv::session::groups {

struct GroupPlan {
  // rounds[r][k] lists the person indices of group k + 1 in round r + 1, ascending.
  std::vector<std::vector<std::vector<std::size_t>>> rounds;
  // Share of all n·(n−1)/2 pairs that share a group in at least one round.
  double coverage = 0.0;
};

using PriorPair = std::pair<std::size_t, std::size_t>;

// Target sizes of the groups of every round: as equal as possible, the larger ones first.
std::vector<std::size_t> group_sizes(std::size_t n, std::size_t groups);

// How many complete plans are tried: about 20,000,000 matrix look-ups in all, 50 to 400 attempts.
std::size_t attempt_count(std::size_t n, std::size_t rounds);

// Prior pairs with equal indices or an index of n or more are ignored.
GroupPlan plan(std::size_t n, std::size_t groups, std::size_t rounds, std::uint64_t seed,
               std::span<const PriorPair> prior_pairs);

}  // namespace zv::session::groups
