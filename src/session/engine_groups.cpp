// The teacher's groups: planned rounds, free grouping by letter, moving single members, stations
// (blocks worked on by different groups at once) and handouts. A device whose group changed gets
// what it now shows: its whole state when it left every group, its group hint when it is in one.
#include <algorithm>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "session/broadcast.hpp"
#include "session/engine.hpp"
#include "session/engine_handlers.hpp"

namespace zv::session::handlers {
namespace {

using state::ItemState;

// Turns an unsigned millisecond value into the signed deadline that open_stations takes. The value
// is capped before the cast, because anything above the signed maximum would otherwise turn
// negative: 2^63 becomes 9223372036854775807. An absent deadline stays absent.
std::optional<std::int64_t> as_deadline(std::optional<std::uint64_t> ms) {
  if (!ms) return std::nullopt;
  return static_cast<std::int64_t>(std::min<std::uint64_t>(*ms, std::numeric_limits<std::int64_t>::max()));
}

// An id without a record counts as not connected, so callers can pass ids taken from a group list
// without looking them up first.
bool connected(const state::SessionState& s, const std::string& client_id) {
  const auto p = s.participants.find(client_id);
  return p != s.participants.end() && p->second.connected;
}

void send_state(EngineContext& ctx, const std::string& client_id) {
  auto sync = ctx.state.state_sync_for(client_id, ctx.now());
  // The questions-and-answers part is noted as sent while sync still owns it; the next line moves
  // sync away, so the two must not be swapped.
  ctx.state.qa_whole_sent(client_id, sync.qa);
  ctx.to_device(client_id, std::move(sync));
}

// Every member of every group, in group order, each once.
std::vector<std::string> members_of(const std::optional<state::GroupPhase>& phase) {
  std::vector<std::string> out;
  // Without a phase the list is empty, so setting the very first phase sends no whole state to
  // anybody.
  if (!phase) return out;
  std::unordered_set<std::string> seen;
  for (const auto& group : phase->groups)
    for (const auto& id : group.member_ids)
      if (seen.insert(id).second) out.push_back(id);
  return out;
}

}  // namespace

void on(EngineContext& ctx, cmd::SetGroupPhase& c) {
  auto& s = ctx.state;
  // The ids are copied out before the phase is replaced, since afterwards the old groups can no
  // longer be read.
  const auto before = members_of(s.group_phase);
  s.set_group_phase(std::move(c.phase));
  // Whoever is still in a group is skipped here and gets a hint below. Going from {a, b}, {c} to
  // {a}, {c}, only b gets the whole state, and only while connected.
  for (const auto& id : before)
    if (connected(s, id) && !s.group_of(id)) send_state(ctx, id);
  if (s.group_phase) {
    const auto& phase = *s.group_phase;
    for (const auto& group : phase.groups) {
      const protocol::GroupHint hint{static_cast<std::int64_t>(phase.round),
                                     static_cast<std::int64_t>(phase.rounds_total), group.name, group.member_labels,
                                     group.slot};
      for (const auto& member : group.member_ids) ctx.to_device(member, hint);
    }
  }
  ctx.cockpit();
  ctx.reply(c.reply, Ack{});
}

void on(EngineContext& ctx, cmd::SetFreeGrouping& c) {
  ctx.state.set_free_grouping(c.on);
  const auto sink = ctx.sink();
  broadcast::broadcast_free_groups(ctx.state, sink);
  // Only closing adds the group info; while grouping opens, devices get just the free groups.
  if (!c.on) broadcast::broadcast_group_info(ctx.state, sink);
  ctx.cockpit();
  ctx.reply(c.reply, Ack{});
}

// The teacher's move works while free grouping is closed too; a refused move still reports the groups.
void on(EngineContext& ctx, cmd::MoveToGroup& c) {
  auto& s = ctx.state;
  // A command without a letter takes the client out of its free group.
  if (c.letter)
    s.free_group_join(c.client_id, *c.letter, true);
  else
    s.free_group_leave(c.client_id);
  const auto sink = ctx.sink();
  broadcast::broadcast_free_groups(s, sink);
  if (!s.free_grouping) {
    broadcast::broadcast_group_info(s, sink);
    // An id that is not on the roster has no state to build, so it is skipped.
    if (s.participants.contains(c.client_id)) send_state(ctx, c.client_id);
  }
  ctx.cockpit();
  ctx.reply(c.reply, Ack{});
}

void on(EngineContext& ctx, cmd::MoveMember& c) {
  auto& s = ctx.state;
  const auto moved = s.move_member_to_slot(c.client_id, c.label, c.target_slot);
  // Without a move the reply is empty, and neither devices nor cockpit hear anything.
  if (!moved) return ctx.reply(c.reply, std::optional<MovePlacement>());
  // The member is taken from the result, not from the command, which may name them by client id or
  // label.
  if (s.participants.contains(moved->member_id)) send_state(ctx, moved->member_id);
  broadcast::broadcast_group_info(s, ctx.sink());
  ctx.cockpit();
  ctx.reply(c.reply, std::optional<MovePlacement>(MovePlacement{moved->round, moved->member_id, moved->target}));
}

void on(EngineContext& ctx, cmd::OpenStations& c) {
  auto& s = ctx.state;
  // Read before open_stations, which can end free grouping; the comparison below needs the value
  // from before the call.
  const bool was_free = s.free_grouping;
  std::vector<state::StationAssignment> assignments;
  assignments.reserve(c.assignments.size());
  for (const auto& [block, group] : c.assignments) assignments.push_back({block, group});
  // A refusal returns here, before the podium, the stored question marks or any device is touched.
  if (const auto opened = s.open_stations(assignments, as_deadline(c.deadline_ms)); !opened)
    return ctx.reply(c.reply, Result(std::unexpected(opened.error())));
  if (s.podium) {
    // Stations replace a podium on show: it is dropped from the state and a null podium tells
    // every device so.
    s.podium.reset();
    ctx.to_all(protocol::msg::Podium{nullptr});
  }
  if (was_free && !s.free_grouping) {
    const auto sink = ctx.sink();
    broadcast::broadcast_free_groups(s, sink);
    broadcast::broadcast_group_info(s, sink);
  }
  for (const auto& a : assignments)
    for (const auto& item : s.items)
      if (item.complex_id == a.complex_id && item.state == ItemState::Open)
        ctx.persist(persist::MarkQuestion{"open", item.sq_id});
  // One timestamp serves the whole loop, so each device's unit is worked out for the same instant.
  const auto now = ctx.now();
  for (const auto& [id, p] : s.participants) {
    if (!broadcast::connected_person(id, p.connected)) continue;
    // A participant for whom the state yields no open unit is sent nothing.
    if (auto unit = s.active_unit_open_for(id, now)) ctx.to_device(id, std::move(*unit));
  }
  ctx.cockpit();
  ctx.reply(c.reply, Result());
}

void on(EngineContext& ctx, cmd::CloseStations& c) {
  const auto closed = ctx.state.close_stations();
  if (!closed) return ctx.reply(c.reply, Result(std::unexpected(closed.error())));
  for (const auto& station : *closed) {
    for (const auto id : station.sq_ids) ctx.persist(persist::MarkQuestion{"closed", id});
    // The close goes to all devices, not just to the groups that worked on the block.
    ctx.to_all(protocol::msg::UnitClose{station.complex_id});
  }
  ctx.cockpit();
  ctx.reply(c.reply, Result());
}

void on(EngineContext& ctx, cmd::SendFiles& c) {
  auto [message, recipients] =
      ctx.state.add_handout(std::move(c.text), std::move(c.files), std::move(c.recipients), ctx.now());
  // The loop uses the recipients add_handout returned; the command's own list was moved into that
  // call. The reply is their number, not a count of confirmed deliveries.
  for (const auto& id : recipients) ctx.to_device(id, message);
  ctx.cockpit();
  ctx.reply(c.reply, static_cast<std::uint64_t>(recipients.size()));
}

}  // namespace zv::session::handlers
