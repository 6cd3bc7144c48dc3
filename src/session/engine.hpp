#pragma once
// The session engine: one coroutine per running session that alone owns its `SessionState` and
// serves the command channel one command at a time. Replies go out on the commands' one-shots,
// events on the broadcast, database changes to the store writer.
//
// The engine never waits for the store writer while it serves commands: what the writer's full
// queue cannot take waits, in order, in the engine's own overflow, offered again after each command
// and every 2 ms while it sits idle. With the overflow full too, answers are refused as not saved
// until the writer catches up; every other operation still goes into the overflow. At the end the
// engine waits until the writer has taken everything. The writer, in turn, never waits for the
// engine: it reports answers it could not write through `StoreReports`.
//
// The cockpit snapshot is built when the command queue is momentarily empty or after 64 handled
// commands since the last one, so a burst of answers costs one snapshot, and every burst (and the
// task's last command) still ends with a snapshot of the final state. After a snapshot that took
// a while to build (computing time), the next one waits four times that long: commands that come one at a time
// (the relay's joins, each awaiting its reply) or in a flood then share a snapshot, building them
// takes at most a fifth of the engine's time however large the room, and the event ring holds few
// of them. A pause under 5 ms is skipped: a small session shows every step at once. Once a build
// costs more than 1.25 ms, snapshots come at most every 150 ms (counted from the end of a build),
// the pace at which the teacher interface's forwarder passes them on anyway. Such a snapshot waits
// for a burst of commands to pause for 5 ms, so the commands still arriving do not wait behind it;
// the burst's final state then goes out at most 150 ms after its last change. While a burst goes
// on without a pause, one comes when the first change it shows has waited 150 ms or twenty times
// the build's cost, whichever is longer, but never more than a second: a big room's burst of
// answers then costs a twentieth of the engine (up to a snapshot of 50 ms), and the counts still
// move every second.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "rt/broadcast.hpp"
#include "rt/mpsc.hpp"
#include "session/engine_cmd.hpp"
#include "session/engine_context.hpp"
#include "session/events.hpp"
#include "session/state.hpp"

namespace zv::session {

inline constexpr std::size_t command_capacity = 256;
inline constexpr std::size_t event_capacity = 8192;
inline constexpr std::size_t persist_capacity = 4096;
// Operations the engine holds itself while the writer's queue is full, before it refuses answers.
inline constexpr std::size_t persist_overflow_limit = 4096;
// How often an engine that holds such operations and has no command to serve offers them again.
inline constexpr std::chrono::milliseconds persist_overflow_retry{2};
inline constexpr std::size_t commands_per_snapshot = 64;
inline constexpr int snapshot_pause_factor = 4;
inline constexpr std::chrono::microseconds shortest_snapshot_pause{5000};
inline constexpr std::chrono::microseconds costly_snapshot{1250};
inline constexpr int costly_snapshot_burst_share = 20;
inline constexpr std::chrono::seconds costly_snapshot_longest_wait{1};

// Milliseconds since the Unix epoch (whole, truncated).
std::uint64_t now_ms();

struct EngineOptions {
  // The engine's only time source; tests hand in a fake one.
  Clock clock = now_ms;
  // How fast one device may act; benchmarks lift them.
  RateLimits limits;
  // Called before each command is handled (diagnostics); what it throws counts as the handler's.
  std::function<void(const EngineCmd&)> observe;
  // Where the store writer's completions report lost and saved answers; `spawn` makes one that
  // nudges the engine through its own queue.
  std::shared_ptr<StoreReports> reports;
  // How long the queue stays empty before a costly snapshot counts a burst as over, and how far
  // apart costly snapshots come at most; tests that cannot count on a busy machine's scheduling
  // widen them.
  std::chrono::milliseconds snapshot_quiet{5};
  std::chrono::milliseconds costly_snapshot_period{150};
  // The devices' views of the wall after posts and votes of the audience go out at most this often:
  // the first change after a quiet spell at once, the changes of a busy spell together at its end.
  // Each view is the whole wall a device sees, sent to every device of the room.
  std::chrono::milliseconds wall_period{1000};
};

struct EngineHandle {
  rt::mpsc::Sender<EngineCmd> cmd;
  rt::broadcast::Sender<Event> events;

  rt::broadcast::Receiver<Event> subscribe() const { return events.subscribe(); }
  // For the exit path outside the runtime: waits at most `limit` for room in the queue.
  bool send_blocking(EngineCmd c, std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
    return cmd.send_blocking(std::move(c), limit);
  }
};

// Starts the engine on `executor` (the runtime's io_context by default) and returns its handle.
EngineHandle spawn(state::SessionState s, std::optional<rt::mpsc::Sender<PersistOp>> persist = std::nullopt,
                   EngineOptions options = {});
EngineHandle spawn_on(boost::asio::any_io_executor executor, state::SessionState s,
                      std::optional<rt::mpsc::Sender<PersistOp>> persist = std::nullopt, EngineOptions options = {});

// The task body: serves commands until Suspend, End or every command sender is gone.
boost::asio::awaitable<void> engine_loop(state::SessionState s, rt::mpsc::Receiver<EngineCmd> commands,
                                         rt::broadcast::Sender<Event> events,
                                         std::optional<rt::mpsc::Sender<PersistOp>> persist, EngineOptions options);

// Hands the memory a finished session used back to the system; runs on the blocking pool.
void give_back_memory();

// An "error" message with a code and a text, without sq_id and submit_id.
protocol::ServerMsg engine_error_msg(std::string code, std::string message);

}  // namespace zv::session
