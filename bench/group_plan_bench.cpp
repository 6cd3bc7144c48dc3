// Group planning against its work bound: one plan for 30 people in one round and one for 200
// people in 20 rounds, each compared with 20,000,000 look-ups in a flat n × n counter array, the
// work the attempt count is meant to allow. One run each; prints the times and the ratios.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "session/groups.hpp"
#include "timing.hpp"

namespace {

using namespace zv::bench;

// 20,000,000 look-ups that walk the matrix row by row, as a placement walks a group's members.
double flat_lookups(std::size_t n) {
  std::vector<std::uint32_t> cells(n * n);
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<std::uint32_t>(i % 3);
  const auto start = Clock::now();
  std::uint64_t sum = 0;
  std::uint64_t done = 0;
  while (done < 20'000'000) {
    for (std::size_t p = 0; p < n && done < 20'000'000; ++p)
      for (std::size_t m = 0; m < n; ++m, ++done) sum += cells[p * n + m];
  }
  const double took = seconds_since(start);
  volatile std::uint64_t sink = sum;
  (void)sink;
  return took;
}

void measure(std::size_t n, std::size_t groups, std::size_t rounds) {
  const double baseline = flat_lookups(n);
  const auto start = Clock::now();
  const auto plan = zv::session::groups::plan(n, groups, rounds, 42, {});
  const double took = seconds_since(start);
  std::printf(
      "n %zu, %zu groups, %zu rounds, %zu attempts: plan %.3f s, 20M look-ups %.3f s, ratio %.2f (coverage %.3f)\n", n,
      groups, rounds, zv::session::groups::attempt_count(n, rounds), took, baseline, took / baseline, plan.coverage);
}

}  // namespace

int main() {
  measure(30, 6, 1);
  measure(200, 40, 20);
  return 0;
}
