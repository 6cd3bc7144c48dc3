/*
 * Searches for a good plan by repeated random tries and keeps the best. Each try shuffles the
 * people for every round, places them greedily by a matrix of who has met whom, and enters the new
 * meetings before the next round. All tries draw from one seeded generator in a fixed order, so an
 * extra draw or a changed attempt count changes the plan a seed gives.
 */
#include "session/groups.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

#include "session/seeded.hpp"

namespace zv::session::groups {
namespace {

constexpr std::uint64_t work_bound = 20'000'000;
constexpr std::size_t most_attempts = 400;
constexpr std::size_t fewest_attempts = 50;

// Sticks at the largest value on overflow, so a huge input looks like much work rather than
// little.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
  return product;
}

// n × n counters in one flat array.
class Matrix {
 public:
  explicit Matrix(std::size_t n) : n_(n), cells_(n * n, 0) {}
  std::uint32_t& at(std::size_t a, std::size_t b) { return cells_[a * n_ + b]; }
  std::uint32_t at(std::size_t a, std::size_t b) const { return cells_[a * n_ + b]; }
  const std::uint32_t* row(std::size_t a) const { return cells_.data() + a * n_; }

 private:
  std::size_t n_;
  std::vector<std::uint32_t> cells_;
};

using Round = std::vector<std::vector<std::size_t>>;

struct Attempt {
  std::vector<Round> rounds;
  std::uint64_t repeats = 0;
  std::uint64_t covered = 0;
};

// Places every person, in the shuffled order, in the open group where it has met the fewest.
Round place_round(const std::vector<std::size_t>& order, const std::vector<std::size_t>& sizes,
                  const Matrix& meetings) {
  Round groups(sizes.size());
  // `group_sizes` puts the larger sizes first, so the front one is enough room for any group.
  for (auto& g : groups) g.reserve(sizes.front());
  for (const std::size_t person : order) {
    const std::uint32_t* met = meetings.row(person);
    std::size_t best = sizes.size();
    std::uint64_t best_cost = 0;
    for (std::size_t k = 0; k < groups.size(); ++k) {
      if (groups[k].size() >= sizes[k]) continue;
      std::uint64_t cost = 0;
      for (const std::size_t member : groups[k]) cost += met[member];
      // `best == sizes.size()` means no open group was seen yet. At equal cost the group with
      // fewer people so far wins, then the lower index. The sizes add up to the number of people,
      // so an open group is always found.
      if (best == sizes.size() || cost < best_cost || (cost == best_cost && groups[k].size() < groups[best].size())) {
        best = k;
        best_cost = cost;
      }
    }
    groups[best].push_back(person);
  }
  return groups;
}

Attempt one_attempt(std::size_t n, std::size_t rounds, const std::vector<std::size_t>& sizes, const Matrix& prior,
                    seeded::Generator& random) {
  Attempt attempt;
  // A copy for this attempt, so that its meetings do not count in the next one.
  Matrix meetings = prior;
  std::vector<std::uint8_t> shared(n * n, 0);  // pairs that met in this attempt
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  attempt.rounds.reserve(rounds);
  for (std::size_t r = 0; r < rounds; ++r) {
    random.shuffle(std::span<std::size_t>(order));
    Round groups = place_round(order, sizes, meetings);
    for (const auto& group : groups)
      for (std::size_t i = 0; i < group.size(); ++i)
        for (std::size_t j = i + 1; j < group.size(); ++j) {
          const std::size_t x = group[i];
          const std::size_t y = group[j];
          // Looked up before the counters go up. A pair new to each other that meets in three
          // rounds gives 2 repeats and 1 covered; with a prior meeting it gives 3 and 1.
          if (meetings.at(x, y) > 0) ++attempt.repeats;
          ++meetings.at(x, y);
          ++meetings.at(y, x);
          auto& seen = shared[std::min(x, y) * n + std::max(x, y)];
          if (!seen) {
            seen = 1;
            ++attempt.covered;
          }
        }
    attempt.rounds.push_back(std::move(groups));
  }
  return attempt;
}

}  // namespace

std::vector<std::size_t> group_sizes(std::size_t n, std::size_t groups) {
  const std::size_t g = std::min(groups, n);
  if (g == 0) return {};
  std::vector<std::size_t> sizes(g, n / g);
  // The remainder goes to the first groups: 10 people in 4 groups give 3, 3, 2, 2.
  for (std::size_t k = 0; k < n % g; ++k) ++sizes[k];
  return sizes;
}

std::size_t attempt_count(std::size_t n, std::size_t rounds) {
  // At least 1, as it is the divisor below. 200 people over 5 rounds are 200,000 look-ups, so 100
  // attempts; 30 people over 4 rounds would allow 5,555 and get 400.
  const std::uint64_t work = std::max<std::uint64_t>(1, saturating_mul(rounds, saturating_mul(n, n)));
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(work_bound / work, fewest_attempts, most_attempts));
}

GroupPlan plan(std::size_t n, std::size_t groups, std::size_t rounds, std::uint64_t seed,
               std::span<const PriorPair> prior_pairs) {
  if (n == 0 || groups == 0 || rounds == 0) return {};
  const auto sizes = group_sizes(n, groups);
  Matrix prior(n);
  for (const auto& [a, b] : prior_pairs) {
    if (a == b || a >= n || b >= n) continue;
    prior.at(a, b) = 1;
    prior.at(b, a) = 1;
  }
  seeded::Generator random(seed);
  const std::size_t attempts = attempt_count(n, rounds);
  Attempt best = one_attempt(n, rounds, sizes, prior, random);
  for (std::size_t i = 1; i < attempts; ++i) {
    Attempt next = one_attempt(n, rounds, sizes, prior, random);
    // Fewer repeats come first, coverage only breaks a tie, and on a full tie the earlier attempt
    // stays.
    if (next.repeats < best.repeats || (next.repeats == best.repeats && next.covered > best.covered))
      best = std::move(next);
  }
  GroupPlan result;
  result.rounds = std::move(best.rounds);
  for (auto& round : result.rounds)
    for (auto& group : round) std::sort(group.begin(), group.end());
  // One person has no pairs, so the share stays 0 instead of dividing by zero. Four people in two
  // pairs for one round cover 2 of 6 pairs.
  if (n >= 2) result.coverage = static_cast<double>(best.covered) / (static_cast<double>(n) * (n - 1) / 2.0);
  return result;
}

}  // namespace zv::session::groups
