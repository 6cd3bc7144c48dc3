/*
 * Keeps one pace vote for each device and reports those still inside the time window, either a
 * device's own or the whole list for the cockpit. Expired votes stay stored; every read filters
 * them against the time the caller passes in.
 */
#include "session/tempo.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

namespace zv::session::tempo {
namespace {

// A vote from the future counts as cast just now.
bool inside_window(const Vote& v, std::uint64_t now_ms) {
  // Compared before subtracting, because the unsigned difference would wrap around. A vote exactly
  // 300000 ms old no longer counts.
  const std::uint64_t age = v.at_ms > now_ms ? 0 : now_ms - v.at_ms;
  return age < window_ms;
}

}  // namespace

bool Tempo::vote(const std::string& client_id, std::string_view value, std::uint64_t now_ms) {
  if (!enabled) return false;
  // Withdrawing reports false when the device had no vote.
  if (value.empty()) return votes.erase(client_id) > 0;
  if (value != "ok" && value != "fast" && value != "slow") return false;
  // Repeating the same value renews its time and counts as a change.
  votes[client_id] = Vote{std::string(value), now_ms};
  return true;
}

nlohmann::json Tempo::for_device(const std::string& client_id, std::uint64_t now_ms) const {
  if (!enabled) return nullptr;
  const auto it = votes.find(client_id);
  const bool counts = it != votes.end() && inside_window(it->second, now_ms);
  return {{"enabled", true}, {"mine", counts ? it->second.value : std::string()}};
}

nlohmann::json Tempo::cockpit(std::uint64_t now_ms) const {
  std::vector<const Vote*> recent;
  if (enabled)
    for (const auto& [id, v] : votes)
      if (inside_window(v, now_ms)) recent.push_back(&v);
  // The map gives no order by time, so the list is sorted here.
  std::stable_sort(recent.begin(), recent.end(), [](const Vote* a, const Vote* b) { return a->at_ms < b->at_ms; });
  nlohmann::json list = nlohmann::json::array();
  for (const Vote* v : recent) list.push_back(nlohmann::json::array({v->value, v->at_ms}));
  return {{"enabled", enabled}, {"window_ms", window_ms}, {"votes", std::move(list)}};
}

void Tempo::set_enabled(bool on) {
  enabled = on;
  if (!on) votes.clear();
}

}  // namespace zv::session::tempo
