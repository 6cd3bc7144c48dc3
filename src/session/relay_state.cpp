/*
 * Keeps the process-wide file-track state and two sets of client ids. Each set call takes that
 * set's own lock, so callers need none, but two calls in a row are not one atomic step.
 */
#include "session/relay_state.hpp"

#include <algorithm>

namespace zv::session::relay_state {

std::atomic<int> SPUR_STAND{spur_ohne_relay};
IdSet ALTE_APP;
IdSet OHNE_DATEIEN;

bool IdSet::insert(std::string_view client_id) {
  std::lock_guard lock(mutex_);
  // Looked up before the size test, so a full set still reports true for an id it already holds.
  if (ids_.contains(client_id)) return true;
  if (ids_.size() >= cap_) return false;
  ids_.emplace(client_id);
  return true;
}

void IdSet::erase(std::string_view client_id) {
  std::lock_guard lock(mutex_);
  if (const auto it = ids_.find(client_id); it != ids_.end()) ids_.erase(it);
}

bool IdSet::contains(std::string_view client_id) const {
  std::lock_guard lock(mutex_);
  return ids_.contains(client_id);
}

void IdSet::clear() {
  std::lock_guard lock(mutex_);
  ids_.clear();
}

std::size_t IdSet::size() const {
  std::lock_guard lock(mutex_);
  return ids_.size();
}

std::vector<std::string> IdSet::present(std::span<const std::string_view> client_ids) const {
  std::vector<std::string> out;
  std::lock_guard lock(mutex_);
  if (ids_.empty()) return out;
  for (const auto id : client_ids)
    if (ids_.contains(id)) out.emplace_back(id);
  return out;
}

void app_stand_merken(std::string_view client_id, std::span<const std::string> caps) {
  if (std::find(caps.begin(), caps.end(), "app_1_17") != caps.end()) {
    ALTE_APP.erase(client_id);
  } else {
    // A full set drops the id silently, and the result is ignored because the list is only
    // advisory.
    ALTE_APP.insert(client_id);
  }
}

bool ohne_dateien(std::string_view client_id) {
  // The state is tested first, so the lock is not taken while the track is inactive.
  return SPUR_STAND.load(std::memory_order_relaxed) == spur_aktiv && OHNE_DATEIEN.contains(client_id);
}

std::vector<std::string> ohne_dateien_unter(std::span<const std::string_view> client_ids) {
  if (SPUR_STAND.load(std::memory_order_relaxed) != spur_aktiv) return {};
  return OHNE_DATEIEN.present(client_ids);
}

}  // namespace zv::session::relay_state
