/*
 * Decides whether a device may send another command, join again or create another identity.
 * Callers pass the time in milliseconds; no clock or timer runs here, so buckets are refilled on
 * access. The key builders prefix a source, and that prefix later selects its identity budget.
 * Meeting an unknown key first triggers a sweep of idle entries.
 */
#include "session/rate_limit.hpp"

#include <algorithm>

namespace zv::session {
namespace {

// Neither prefix is the start of the other, so the order of the starts_with tests in identity_rate
// does not matter.
constexpr std::string_view relay_prefix = "relay:";
constexpr std::string_view relayed_prefix = "via-relay:";

}  // namespace

std::string relay_source(std::string_view connection_id) {
  std::string out(relay_prefix);
  out += connection_id;
  return out;
}

std::string relayed_address_source(std::string_view digest) {
  std::string out(relayed_prefix);
  out += digest;
  return out;
}

std::string lan_source(std::string_view address) {
  std::string out("lan:");
  out += address;
  return out;
}

// A clock that steps back counts as no time passed, because the unsigned subtraction would wrap.
// With burst 40 and 0.01 tokens per ms, an empty bucket holds 5 after 500 ms.
double RateLimiter::refilled(const Bucket& b, BucketRate f, std::uint64_t now_ms) {
  const double elapsed_ms = now_ms > b.at_ms ? static_cast<double>(now_ms - b.at_ms) : 0.0;
  return std::min(f.burst, b.tokens + elapsed_ms * f.per_ms);
}

bool RateLimiter::take_command(const std::string& client_id, std::uint64_t now_ms, double cost) {
  // The sweep runs before the entry is made: a new bucket is full and would itself count as idle.
  if (!buckets_.contains(client_id)) forget_idle(now_ms);
  const BucketRate f{limits_.bucket, limits_.refill_per_s / 1000.0};
  Bucket& b = buckets_.try_emplace(client_id, Bucket{limits_.bucket, now_ms}).first->second;
  b.tokens = refilled(b, f, now_ms);
  // The stamp does not move back, otherwise the same span would be credited twice.
  b.at_ms = std::max(b.at_ms, now_ms);
  if (b.tokens < cost) return false;
  b.tokens -= cost;
  return true;
}

bool RateLimiter::take_join(const std::string& client_id, std::uint64_t now_ms) {
  if (!joins_.contains(client_id)) forget_idle(now_ms);
  auto& times = joins_[client_id];
  while (!times.empty() && times.front() + limits_.join_window_ms <= now_ms) times.pop_front();
  // A refused attempt is not recorded, so retrying does not lengthen the wait. With a 10000 ms
  // window, a join at 0 stops counting at exactly 10000.
  if (times.size() >= limits_.joins) return false;
  times.push_back(now_ms);
  return true;
}

RateLimiter::BucketRate RateLimiter::identity_rate(std::string_view source) const {
  if (source.starts_with(relay_prefix)) return {limits_.relay_identities, limits_.relay_identities_per_min / 60000.0};
  if (source.starts_with(relayed_prefix))
    return {limits_.relayed_identities, limits_.relayed_identities_per_min / 60000.0};
  return {limits_.lan_identities, limits_.lan_identities_per_min / 60000.0};
}

RateLimiter::Bucket& RateLimiter::identity_bucket(const std::string& source, std::uint64_t now_ms) {
  if (!identities_.contains(source)) forget_idle(now_ms);
  const BucketRate f = identity_rate(source);
  Bucket& b = identities_.try_emplace(source, Bucket{f.burst, now_ms}).first->second;
  b.tokens = refilled(b, f, now_ms);
  b.at_ms = std::max(b.at_ms, now_ms);
  return b;
}

bool RateLimiter::has_identity(const std::string& source, std::uint64_t now_ms) {
  return source.empty() || identity_bucket(source, now_ms).tokens >= 1.0;
}

void RateLimiter::take_identity(const std::string& source, std::uint64_t now_ms) {
  if (source.empty()) return;
  Bucket& b = identity_bucket(source, now_ms);
  // The floor keeps a source that spends without asking has_identity from going into debt.
  b.tokens = std::max(0.0, b.tokens - 1.0);
}

// An entry goes only when a newly made one would limit the same way: a bucket that is full again,
// or a join list whose newest attempt has left the window.
void RateLimiter::forget_idle(std::uint64_t now_ms) {
  const BucketRate command{limits_.bucket, limits_.refill_per_s / 1000.0};
  if (buckets_.size() > rate_entries_kept)
    std::erase_if(buckets_, [&](const auto& e) { return refilled(e.second, command, now_ms) >= limits_.bucket; });
  if (joins_.size() > rate_entries_kept)
    std::erase_if(
        joins_, [&](const auto& e) { return e.second.empty() || e.second.back() + limits_.join_window_ms <= now_ms; });
  if (identities_.size() > rate_entries_kept)
    std::erase_if(identities_, [&](const auto& e) {
      const BucketRate f = identity_rate(e.first);
      return refilled(e.second, f, now_ms) >= f.burst;
    });
}

}  // namespace zv::session
