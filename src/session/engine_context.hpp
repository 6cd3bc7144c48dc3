#pragma once
// What an engine handler works with: the session state it owns, the clock, and the outbox of what
// it produces (events, store operations, replies), which the engine applies in that order once the
// handler has returned. Handlers of each area live in their own file and reach the engine only
// through this.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "rt/broadcast.hpp"
#include "rt/oneshot.hpp"
#include "session/engine_cmd.hpp"
#include "session/events.hpp"
#include "session/rate_limit.hpp"
#include "session/store_reports.hpp"
#include "session/stored_reply.hpp"
#include "session/state.hpp"

namespace zv::session {

using Clock = std::function<std::uint64_t()>;
using ReplyStep = std::function<void()>;
using OutItem = std::variant<Event, PersistOp, ReplyStep>;

class EngineContext {
 public:
  EngineContext(state::SessionState s, rt::broadcast::Sender<Event> events, bool has_writer, Clock clock,
                RateLimits limits)
      : state(std::move(s)),
        limiter(limits),
        events_(std::move(events)),
        has_writer_(has_writer),
        clock_(std::move(clock)) {}

  std::uint64_t now() const { return clock_(); }

  void emit(Event e) { outbox.emplace_back(std::move(e)); }
  void to_device(std::string client_id, protocol::ServerMsg msg) {
    emit(to_client(std::move(client_id), std::move(msg)));
  }
  void to_all(protocol::ServerMsg msg) { emit(session::to_all(std::move(msg))); }
  void persist(PersistOp op) { outbox.emplace_back(std::move(op)); }
  void cockpit() { wants_cockpit = true; }
  // The devices' views of the wall are due; the engine sends them at the wall's pace.
  void wall_changed() { wants_wall = true; }
  // A sink for the push helpers: what they send keeps its place among the handler's events.
  std::function<void(Event)> sink() {
    return [this](Event e) { emit(std::move(e)); };
  }
  template <class T>
  void reply(rt::oneshot::Sender<T>& sender, T value) {
    outbox.emplace_back([s = std::make_shared<rt::oneshot::Sender<T>>(std::move(sender)),
                         v = std::make_shared<T>(std::move(value))]() mutable { s->send(std::move(*v)); });
  }

  // A teacher's change and its reply: success once the writer has stored it, else that it is held
  // back or not stored. Without a writer it is answered at once.
  template <class Op>
  void persist_then_reply(Op op, ResultReply& reply_to) {
    if (!has_writer_) {
      persist(std::move(op));
      return reply(reply_to, Result());
    }
    op.done = stored_reply(std::move(reply_to));
    persist(std::move(op));
  }

  // Whether a store writer takes the operations (else completions run at once).
  bool has_writer() const { return has_writer_; }
  // The event sender for completions that run after the handler, on the store writer's side.
  const rt::broadcast::Sender<Event>& events() const { return events_; }

  state::SessionState state;
  std::vector<OutItem> outbox;
  bool wants_cockpit = false;
  bool wants_wall = false;
  bool ends = false;
  RateLimiter limiter;
  // Where the store writer's completions report answers lost and saved again (set by the engine
  // when it has a writer).
  std::shared_ptr<StoreReports> reports;
  // The writer's queue and the engine's own overflow are full: an answer now is refused as not
  // saved rather than holding up the commands behind it.
  bool writer_congested = false;
  // The serial of the answer recorded last per (answer place, sq_id): a lost write takes back
  // only the answer that is still current.
  std::uint64_t answer_serial = 0;
  std::map<std::pair<std::string, std::int64_t>, std::uint64_t> latest_answer;
  // The order of the answer each device gave last per (client id, sq_id): one delivered late,
  // behind a newer one of the same device, never replaces it.
  std::map<std::pair<std::string, std::int64_t>, std::uint64_t> answer_order;

 private:
  rt::broadcast::Sender<Event> events_;
  bool has_writer_;
  Clock clock_;
};

}  // namespace zv::session
