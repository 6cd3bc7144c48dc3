#include "session/broadcast.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "session/state.hpp"

namespace zv::session::broadcast {

EventSink to_sender(EventSender& events) {
  return [&events](Event e) { events.send(std::move(e)); };
}

bool connected_person(std::string_view client_id, bool connected) {
  return connected && state::is_person(client_id);
}

protocol::FreeGroups free_groups_for(const state::SessionState& s, std::string_view client_id) {
  protocol::FreeGroups out;
  out.open = s.free_grouping;
  if (!s.group_phase) return out;
  for (const auto& group : s.group_phase->groups)
    if (group.letter) out.groups.push_back({*group.letter, group.member_labels});
  if (const auto* own = s.group_of(client_id)) out.mine = own->letter;
  return out;
}

void broadcast_free_groups(const state::SessionState& s, const EventSink& emit) {
  for (const auto& [id, p] : s.participants)
    if (connected_person(id, p.connected)) emit(to_client(id, free_groups_for(s, id)));
}

void broadcast_group_info(const state::SessionState& s, const EventSink& emit) {
  if (!s.group_phase) return;
  const auto& phase = *s.group_phase;
  for (const auto& group : phase.groups) {
    const protocol::GroupHint hint{static_cast<std::int64_t>(phase.round), static_cast<std::int64_t>(phase.rounds_total),
                                   group.name, group.member_labels};
    for (const auto& member : group.member_ids) emit(to_client(member, hint));
  }
}

void broadcast_qa(const state::SessionState& s, const EventSink& emit) {
  for (const auto& [id, p] : s.participants) {
    if (!connected_person(id, p.connected)) continue;
    const auto* group = s.group_of(id);
    const auto slot = group ? std::optional<std::string>(group->slot) : std::nullopt;
    emit(to_client(id, protocol::msg::Qa{s.qa.public_for(id, slot)}));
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
    if (b.urteil != 2) correct = b.urteil == 1;
    emit(to_client(b.client_id, protocol::msg::Score{sq_id, correct, b.right, b.graded}));
  }
}

void podium_neu(state::SessionState& s, const EventSink& emit) {
  if (!s.podium) return;
  const auto ranking = s.rangliste();
  s.podium->view = s.podium_public_aus(ranking, s.podium->names);
  emit(to_all(protocol::msg::Podium{s.podium->view}));
  for (const auto& [id, p] : s.participants)
    if (connected_person(id, p.connected)) emit(to_client(id, protocol::msg::PodiumMine{ranking.mine(id)}));
}

}  // namespace zv::session::broadcast
