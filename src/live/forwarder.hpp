#pragma once
// Turns the engine's events into the interface events "session://state", "session://answer_in"
// and "session://presence". Cockpit snapshots go out at most once per 150 ms, always the newest;
// answers and presence changes go out at once.
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "rt/broadcast.hpp"
#include "session/events.hpp"

namespace zv::live {

using Snapshot = std::shared_ptr<const nlohmann::json>;

// The throttle's decisions, without clocks or timers of its own: the caller passes the time.
class SnapshotThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds interval{150};

  explicit SnapshotThrottle(Clock::time_point now) : last_(now - interval) {}

  // The snapshot to emit now, or none when it was kept as the pending one (replacing an older).
  std::optional<Snapshot> offer(Snapshot s, Clock::time_point now);
  // When the pending snapshot is due (last emission plus the interval); none without one.
  std::optional<Clock::time_point> due() const;
  // The timer fired: the pending snapshot, which is emitted now.
  std::optional<Snapshot> fire(Clock::time_point now);
  // The broadcast closed: the pending snapshot, if any.
  std::optional<Snapshot> flush();

 private:
  Clock::time_point last_;
  std::optional<Snapshot> pending_;
};

// The payloads of the two direct events.
nlohmann::json answer_in_payload(const session::event::AnswerIn& a);
nlohmann::json presence_payload(const session::event::Presence& p);

using Emit = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// Starts the forwarder on the runtime; it ends once the broadcast closes (`on_end` then runs).
void spawn_forwarder(Emit emit, rt::broadcast::Receiver<session::Event> events, std::function<void()> on_end = {});

}  // namespace zv::live
