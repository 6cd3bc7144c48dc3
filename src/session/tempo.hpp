#pragma once
// Pace votes: each device's latest "fast", "ok" or "slow" while pace voting is on. Only votes of the
// last five minutes count. Plain data, owned by the session engine; the time is an argument.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/keyed_hash.hpp"

namespace zv::session::tempo {

inline constexpr std::uint64_t window_ms = 300000;

struct Vote {
  std::string value;
  std::uint64_t at_ms = 0;
};

struct Tempo {
  bool enabled = false;
  common::KeyedMap<Vote> votes;

  // Stores, refreshes or (empty value) withdraws the device's vote; whether anything changed.
  bool vote(const std::string& client_id, std::string_view value, std::uint64_t now_ms);
  // null while off, else {"enabled": true, "mine": the vote inside the window or ""}.
  nlohmann::json for_device(const std::string& client_id, std::uint64_t now_ms) const;
  // {"enabled", "window_ms", "votes": [[value, at_ms], ...] oldest first}, without identities.
  nlohmann::json cockpit(std::uint64_t now_ms) const;
  // Switching off forgets every vote.
  void set_enabled(bool on);
};

}  // namespace zv::session::tempo
