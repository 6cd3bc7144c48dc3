#pragma once
// The timers every benchmark program shares.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

namespace zv::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Seconds for `rounds` calls of f.
template <class F>
double seconds(int rounds, F&& f) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) f();
  return seconds_since(start);
}

// The fastest of `runs` calls of f, in milliseconds: the least disturbed by the rest of the machine.
template <class F>
double best_ms(F&& f, int runs = 3) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    best = std::min(best, milliseconds_since(start));
  }
  return best;
}

template <class F>
double best_seconds(int runs, F&& f) {
  return best_ms(f, runs) / 1000.0;
}

// The middle of the measured values (the upper middle of an even count).
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A fresh folder `dir` holding a copy of the database file `from` as "zentavio.db"; its path.
inline std::filesystem::path fresh_copy(const std::filesystem::path& from, const std::filesystem::path& dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(from, dir / "zentavio.db");
  return dir / "zentavio.db";
}

}  // namespace zv::bench
