// The teacher's moderation of the question-and-answer wall and the pace vote's switch. Every
// change goes out to the devices as their own view of the wall.
#include <algorithm>

#include "session/broadcast.hpp"
#include "session/engine.hpp"
#include "session/engine_handlers.hpp"

namespace zv::session::handlers {
namespace {

using state::SessionError;

constexpr std::uint32_t hide_below_max = 50;

Result transition_refused() { return std::unexpected(SessionError(SessionError::Code::TransitionNotAllowed)); }

void wall_changed(EngineContext& ctx) {
  broadcast::broadcast_qa(ctx.state, ctx.sink());
  ctx.cockpit();
}

void persist_item(EngineContext& ctx, std::uint32_t id) {
  if (const auto* item = ctx.state.qa.find(id)) ctx.persist(persist::UpsertQa{*item});
}

}  // namespace

void on(EngineContext& ctx, cmd::QaTag& c) {
  if (!ctx.state.qa.set_tag(c.item_id, c.tag)) return ctx.reply(c.reply, transition_refused());
  persist_item(ctx, c.item_id);
  wall_changed(ctx);
  ctx.reply(c.reply, Result());
}

void on(EngineContext& ctx, cmd::QaAction& c) {
  auto& wall = ctx.state.qa;
  if (!wall.act(c.item_id, c.action)) return ctx.reply(c.reply, transition_refused());
  persist_item(ctx, c.item_id);
  if (const auto* item = wall.find(c.item_id))
    ctx.to_device(item->client_id, protocol::msg::QaMine{wall.mine(item->client_id)});
  wall_changed(ctx);
  ctx.reply(c.reply, Result());
}

void on(EngineContext& ctx, cmd::QaHideBelow& c) {
  ctx.state.qa.hide_below = std::min(c.n, hide_below_max);
  wall_changed(ctx);
  ctx.reply(c.reply, Ack{});
}

void on(EngineContext& ctx, cmd::QaSet& c) {
  auto& wall = ctx.state.qa;
  wall.enabled = c.enabled;
  wall.moderated = c.moderated;
  if (!c.enabled) wall.shown.reset();  // before the wall goes out: nothing stays on the projector
  wall.all_allowed = c.all_allowed;
  wall_changed(ctx);
  ctx.reply(c.reply, Ack{});
}

void on(EngineContext& ctx, cmd::QaAttach& c) {
  ctx.state.qa.attach_allowed = c.allowed;
  wall_changed(ctx);
  ctx.reply(c.reply, Ack{});
}

void on(EngineContext& ctx, cmd::TempoSet& c) {
  auto& s = ctx.state;
  s.tempo.set_enabled(c.enabled);  // switching off forgets every vote
  const auto now = ctx.now();
  for (const auto& [id, p] : s.participants)
    if (broadcast::connected_person(id, p.connected))
      ctx.to_device(id, protocol::msg::Tempo{s.tempo.for_device(id, now)});
  ctx.cockpit();
  ctx.reply(c.reply, Ack{});
}

}  // namespace zv::session::handlers
