// The two ways a run stops: suspended into its snapshot for a later lesson, or ended with the
// follow-up. Either is the engine's last command. The store operation waits for room in the
// writer's queue like every other, so the database learns of the stop before the devices do.
#include "session/engine.hpp"
#include "session/engine_handlers.hpp"
#include "session/suspend_hints.hpp"

namespace zv::session::handlers {

void on(EngineContext& ctx, cmd::Suspend& c) {
  auto& s = ctx.state;
  for (auto& item : s.items) item.deadline_ms.reset();  // no countdown survives the suspension
  auto snapshot = s.suspend_hints();
  suspend_hints::merge_extras(snapshot, c.value);
  ctx.persist(persist::Suspend{std::move(snapshot), {}});
  ctx.to_all(protocol::msg::SessionSuspended{});
  s.qa.shown.reset();
  s.phase = state::Phase::Ended;
  ctx.cockpit();
  ctx.ends = true;
}

void on(EngineContext& ctx, cmd::End&) {
  auto& s = ctx.state;
  if (s.followup_days != 0) ctx.to_all(protocol::Followup{s.followup_days, s.followup_items(ctx.now())});
  s.end();
  ctx.persist(persist::End{});
  ctx.to_all(protocol::msg::SessionEnd{});
  ctx.cockpit();
  ctx.ends = true;
}

}  // namespace zv::session::handlers
