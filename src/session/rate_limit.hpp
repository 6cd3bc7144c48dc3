#pragma once
// Per-device limits on how fast a device may act: a bucket of device commands that refills
// steadily, and a window of join attempts. Keyed by client id, which a device invents freely, so
// both maps forget idle entries once they grow large.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

namespace zv::session {

struct RateLimits {
  double bucket = 40;           // device commands in a burst
  double refill_per_s = 10;     // commands regained per second
  std::uint32_t joins = 5;      // joins allowed within the window
  std::uint64_t join_window_ms = 10000;
  // Lifts every limit (benchmarks of the engine's own speed).
  static RateLimits lifted() { return {1e18, 1e18, 0xFFFFFFFFu, 0}; }
};

// Past this many devices the maps drop entries that no longer limit anyone.
inline constexpr std::size_t rate_entries_kept = 20000;

class RateLimiter {
 public:
  explicit RateLimiter(RateLimits limits) : limits_(limits) {}

  // Takes one device command from the device's bucket; false when it is empty.
  bool take_command(const std::string& client_id, std::uint64_t now_ms);
  // Counts a join attempt; false when the device has used up its joins in the window.
  bool take_join(const std::string& client_id, std::uint64_t now_ms);

 private:
  struct Bucket {
    double tokens = 0;
    std::uint64_t at_ms = 0;
  };
  double refilled(const Bucket& b, std::uint64_t now_ms) const;
  void forget_idle(std::uint64_t now_ms);

  RateLimits limits_;
  std::unordered_map<std::string, Bucket> buckets_;
  std::unordered_map<std::string, std::deque<std::uint64_t>> joins_;
};

}  // namespace zv::session
