/*
 * Turns the session state into messages for the devices and hands them to a sink, addressed to one
 * client or to all. Fan-outs that need a device's group first build an index from member to group,
 * so each device costs one lookup. The wall goes furthest in saving work: devices that would get
 * the same bytes share one encoded message. Apart from the podium and the record of what each
 * device holds of the wall, the state is only read.
 */
#include "session/broadcast.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include <unordered_map>

#include "common/keyed_hash.hpp"
#include "session/state.hpp"

namespace zv::session::broadcast {
namespace {

// Every member's group of the group phase, looked up once per fan-out instead of once per device.
using GroupIndex = std::unordered_map<std::string_view, const state::Group*, common::KeyedHash, std::equal_to<>>;

// Keys and values point into the state, so the index is good only while the groups stay unchanged.
// A member listed in two groups gets the first, since try_emplace keeps the existing entry.
GroupIndex groups_by_member(const state::SessionState& s) {
  GroupIndex index;
  if (!s.group_phase) return index;
  for (const auto& group : s.group_phase->groups)
    for (const auto& member : group.member_ids) index.try_emplace(member, &group);
  return index;
}

const state::Group* group_in(const GroupIndex& index, std::string_view client_id) {
  const auto it = index.find(client_id);
  return it == index.end() ? nullptr : it->second;
}

// Groups without a letter are left out. A null own means the device is in no group, and mine then
// stays at its default.
protocol::FreeGroups free_groups_with(const state::SessionState& s, const state::Group* own) {
  protocol::FreeGroups out;
  out.open = s.free_grouping;
  if (!s.group_phase) return out;
  for (const auto& group : s.group_phase->groups)
    if (group.letter) out.groups.push_back({*group.letter, group.member_labels});
  if (own) out.mine = own->letter;
  return out;
}

}  // namespace

// The sink keeps a reference, so the sender must outlive it.
EventSink to_sender(EventSender& events) {
  return [&events](Event e) { events.send(std::move(e)); };
}

bool connected_person(std::string_view client_id, bool connected) { return connected && state::is_person(client_id); }

protocol::FreeGroups free_groups_for(const state::SessionState& s, std::string_view client_id) {
  return free_groups_with(s, s.group_of(client_id));
}

void broadcast_free_groups(const state::SessionState& s, const EventSink& emit) {
  const auto index = groups_by_member(s);
  for (const auto& [id, p] : s.participants)
    if (connected_person(id, p.connected)) emit(to_client(id, free_groups_with(s, group_in(index, id))));
}

void broadcast_group_info(const state::SessionState& s, const EventSink& emit) {
  if (!s.group_phase) return;
  const auto& phase = *s.group_phase;
  for (const auto& group : phase.groups) {
    const protocol::GroupHint hint{static_cast<std::int64_t>(phase.round),
                                   static_cast<std::int64_t>(phase.rounds_total), group.name, group.member_labels,
                                   group.slot};
    for (const auto& member : group.member_ids) emit(to_client(member, hint));
  }
}

// Sorts the devices four ways: with or without a held record, and with a shared or an own view.
// Devices without a record get the whole wall, the others only a change, and each that took a
// change has its record brought up to date.
void broadcast_qa(state::SessionState& s, const EventSink& emit) {
  const auto order = s.qa.sorted();
  const auto index = groups_by_member(s);
  // Most devices of a room see the same wall: its view is built and encoded once for all of them,
  // and so is the change to it for all that held the same before.
  const auto own_view = s.qa.authors_with_own_view();
  std::shared_ptr<const event::Encoded> common;
  std::optional<std::vector<const qa::QaItem*>> common_items;
  qa_changes::Round round(s.qa);
  struct Shared {
    qa_changes::Held held;
    std::shared_ptr<const event::Encoded> message;  // none: nothing changed
  };
  std::unordered_map<std::uint64_t, Shared> shared_changes;
  for (const auto& [id, p] : s.participants) {
    if (!connected_person(id, p.connected)) continue;
    const auto* group = group_in(index, id);
    // A group member's view depends on its slot, and some authors have a view of their own; the
    // remaining devices all see the same.
    const bool shared = !group && !own_view.contains(id);
    const auto slot = group ? std::optional<std::string>(group->slot) : std::nullopt;
    const auto held = s.qa_held.find(id);
    if (held == s.qa_held.end()) {
      if (!shared) {
        emit(to_client(id, protocol::msg::Qa{s.qa.public_for(id, slot, order)}));
      } else {
        if (!common) common = encoded(protocol::msg::Qa{s.qa.public_for({}, std::nullopt, order)});
        emit(to_client_encoded(id, common));
      }
      continue;
    }
    if (!shared) {
      if (auto change = round.changes(held->second, s.qa.view_items(id, slot, order)))
        emit(to_client(id, protocol::msg::Qa{std::move(*change)}));
      continue;
    }
    if (!common_items) common_items = s.qa.view_items({}, std::nullopt, order);
    // Copied before round.changes gets the record, because the digest of the old state is the key
    // under which equal devices find each other.
    const auto before = held->second.digest;
    auto [done, fresh] = shared_changes.try_emplace(before);
    // The first device with a given digest works out the change and stores message and new record;
    // later ones with that digest copy the record. If 300 devices held the same wall, the change
    // is computed and encoded once.
    if (fresh) {
      if (auto change = round.changes(held->second, *common_items))
        done->second.message = encoded(protocol::msg::Qa{std::move(*change)});
      done->second.held = held->second;
    } else {
      held->second = done->second.held;
    }
    if (done->second.message) emit(to_client_encoded(id, done->second.message));
  }
}

void sende_bilanz(const state::SessionState& s, std::int64_t sq_id, const EventSink& emit) {
  const auto* item = s.item(sq_id);
  if (!item || item->state != state::ItemState::Revealed) return;
  for (const auto& b : s.bilanzen(*item)) {
    const auto p = s.participants.find(b.client_id);
    if (p == s.participants.end() || !connected_person(b.client_id, p->second.connected)) continue;
    // g++ 12 at -O2 takes the payload of a disengaged optional for uninitialised once the message
    // is copied; zeroing the whole (trivially copyable) object first leaves no byte undefined.
    std::optional<bool> correct;
    std::memset(static_cast<void*>(&correct), 0, sizeof correct);
    // The value 2 leaves correct empty, 1 makes it true and anything else false.
    if (b.urteil != 2) correct = b.urteil == 1;
    emit(to_client(b.client_id, protocol::msg::Score{sq_id, correct, b.right, b.graded}));
  }
}

// The ranking is computed once and serves both the stored view and each person's own place, so the
// two cannot disagree. The names setting of the shown podium is carried over.
void podium_neu(state::SessionState& s, const EventSink& emit) {
  if (!s.podium) return;
  const auto ranking = s.rangliste();
  s.podium->view = s.podium_public_aus(ranking, s.podium->names);
  emit(to_all(protocol::msg::Podium{s.podium->view}));
  for (const auto& [id, p] : s.participants)
    if (connected_person(id, p.connected)) emit(to_client(id, protocol::msg::PodiumMine{ranking.mine(id)}));
}

}  // namespace zv::session::broadcast
