#include "session/rate_limit.hpp"

#include <algorithm>

namespace zv::session {

double RateLimiter::refilled(const Bucket& b, std::uint64_t now_ms) const {
  const double elapsed_s = now_ms > b.at_ms ? static_cast<double>(now_ms - b.at_ms) / 1000.0 : 0.0;
  return std::min(limits_.bucket, b.tokens + elapsed_s * limits_.refill_per_s);
}

bool RateLimiter::take_command(const std::string& client_id, std::uint64_t now_ms) {
  if (!buckets_.contains(client_id)) forget_idle(now_ms);
  Bucket& b = buckets_.try_emplace(client_id, Bucket{limits_.bucket, now_ms}).first->second;
  b.tokens = refilled(b, now_ms);
  b.at_ms = std::max(b.at_ms, now_ms);
  if (b.tokens < 1.0) return false;
  b.tokens -= 1.0;
  return true;
}

bool RateLimiter::take_join(const std::string& client_id, std::uint64_t now_ms) {
  if (!joins_.contains(client_id)) forget_idle(now_ms);
  auto& times = joins_[client_id];
  while (!times.empty() && times.front() + limits_.join_window_ms <= now_ms) times.pop_front();
  if (times.size() >= limits_.joins) return false;
  times.push_back(now_ms);
  return true;
}

void RateLimiter::forget_idle(std::uint64_t now_ms) {
  if (buckets_.size() > rate_entries_kept)
    std::erase_if(buckets_, [&](const auto& e) { return refilled(e.second, now_ms) >= limits_.bucket; });
  if (joins_.size() > rate_entries_kept)
    std::erase_if(joins_, [&](const auto& e) {
      return e.second.empty() || e.second.back() + limits_.join_window_ms <= now_ms;
    });
}

}  // namespace zv::session
