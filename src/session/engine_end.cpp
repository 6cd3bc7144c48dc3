// The two ways a run stops: suspended into its snapshot for a later lesson, or ended with the
// follow-up. Either is the engine's last command. The store operation waits for room in the
// writer's queue like every other, so the database learns of the stop before the devices do.
#include "session/engine.hpp"
#include "session/engine_handlers.hpp"
#include "session/suspend_hints.hpp"

namespace zv::session::handlers {

void on(EngineContext& ctx, cmd::Suspend& c) {
  auto& s = ctx.state;
  if (!c.stop) {
    // The snapshot as it would be, the running countdowns left as they are.
    std::vector<std::optional<std::int64_t>> deadlines;
    deadlines.reserve(s.items.size());
    for (auto& item : s.items) deadlines.push_back(std::exchange(item.deadline_ms, std::nullopt));
    auto snapshot = s.suspend_hints();
    for (std::size_t i = 0; i < s.items.size(); ++i) s.items[i].deadline_ms = deadlines[i];
    suspend_hints::merge_extras(snapshot, c.value);
    ctx.persist(persist::Suspend{std::move(snapshot), std::move(c.written)});
    return;
  }
  for (auto& item : s.items) item.deadline_ms.reset();  // no countdown survives the suspension
  auto snapshot = s.suspend_hints();
  suspend_hints::merge_extras(snapshot, c.value);
  ctx.persist(persist::Suspend{std::move(snapshot), std::move(c.written)});
  ctx.to_all(protocol::msg::SessionSuspended{});
  s.qa.shown.reset();
  s.phase = state::Phase::Ended;
  ctx.cockpit();
  ctx.ends = true;
}

void on(EngineContext& ctx, cmd::End& c) {
  if (!c.stop) {
    ctx.persist(persist::End{std::move(c.written)});
    return;
  }
  auto& s = ctx.state;
  if (s.followup_days != 0) ctx.to_all(protocol::Followup{s.followup_days, s.followup_items(ctx.now())});
  s.end();
  ctx.persist(persist::End{std::move(c.written)});
  ctx.to_all(protocol::msg::SessionEnd{});
  ctx.cockpit();
  ctx.ends = true;
}

}  // namespace zv::session::handlers
