#pragma once
// Process-wide values of the relayed session, shared by the relay tasks, the participant
// connections and the cockpit snapshot on the engine task. Each set has its own lock, held for one
// container operation only.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/keyed_hash.hpp"

namespace zv::session::relay_state {

// File-track state: 0 no relay, 1 relay without a usable file track, 2 file track active.
// Readers accept a stale value; relaxed order is enough.
inline constexpr int spur_ohne_relay = 0;
inline constexpr int spur_ohne_ablage = 1;
inline constexpr int spur_aktiv = 2;
extern std::atomic<int> SPUR_STAND;

// Any device on the network can announce capabilities before its session code is checked, so a
// set stops growing at this many ids; what it lists is advisory.
inline constexpr std::size_t max_ids = 10000;

// A set of client ids behind its own mutex; the cockpit snapshot looks up every person in it.
class IdSet {
 public:
  explicit IdSet(std::size_t cap = max_ids) : cap_(cap) {}

  // Adds the id unless the set is full; whether the id is in the set afterwards.
  bool insert(std::string_view client_id);
  void erase(std::string_view client_id);
  bool contains(std::string_view client_id) const;
  void clear();
  std::size_t size() const;
  // The given ids that are in the set, in the given order, under one lock.
  std::vector<std::string> present(std::span<const std::string_view> client_ids) const;

 private:
  mutable std::mutex mutex_;
  common::KeyedSet ids_;
  std::size_t cap_;
};

// Client ids whose participant client did not announce "app_1_17" (an older client).
extern IdSet ALTE_APP;
// Client ids whose participant client did not announce "media_files" (cannot fetch from the file store).
extern IdSet OHNE_DATEIEN;

// Records a join's capabilities: with "app_1_17" the id leaves `ALTE_APP`, else it is added.
void app_stand_merken(std::string_view client_id, std::span<const std::string> caps);
// Whether the file track is active and the device cannot fetch from it.
bool ohne_dateien(std::string_view client_id);
// `ohne_dateien` for many ids with one lock; empty while the track is not active.
std::vector<std::string> ohne_dateien_unter(std::span<const std::string_view> client_ids);

}  // namespace zv::session::relay_state
