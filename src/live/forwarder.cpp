/*
 * Passes the engine's events on to the interface and holds back snapshots that follow each other
 * too quickly. The coroutine run reads the broadcast and hands each event to the matching on
 * overload; answers and presence go straight to emit, while snapshots pass through
 * SnapshotThrottle, which keeps just the newest. A single timer sends the kept one when it is due.
 * Once the broadcast closes, the last kept snapshot goes out before on_end runs.
 */
#include "live/forwarder.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cmath>
#include <nlohmann/json.hpp>

#include "rt/runtime.hpp"

namespace zv::live {

namespace asio = boost::asio;

std::optional<Snapshot> SnapshotThrottle::offer(Snapshot s, Clock::time_point now) {
  // With an emission at 0 ms, offers at 40 and 90 ms are both kept, the second replacing the
  // first, and the timer sends it at 150 ms. While one is pending a new offer is kept too, even if
  // the interval is over; sent at once, it would be followed by the older one.
  if (!pending_ && now - last_ >= interval) {
    last_ = now;
    return s;
  }
  pending_ = std::move(s);
  return std::nullopt;
}

std::optional<SnapshotThrottle::Clock::time_point> SnapshotThrottle::due() const {
  if (!pending_) return std::nullopt;
  return last_ + interval;
}

std::optional<Snapshot> SnapshotThrottle::fire(Clock::time_point now) {
  if (!pending_) return std::nullopt;
  last_ = now;
  auto out = std::move(pending_);
  pending_.reset();
  return out;
}

std::optional<Snapshot> SnapshotThrottle::flush() {
  auto out = std::move(pending_);
  pending_.reset();
  return out;
}

nlohmann::json answer_in_payload(const session::event::AnswerIn& a) {
  nlohmann::json j;
  j["client_id"] = a.client_id;
  j["label"] = a.label;
  j["sq_id"] = a.sq_id;
  // JSON has no number for NaN or infinity, so such a time is sent as null, like a missing one.
  j["time_taken_s"] =
      a.time_taken_s && std::isfinite(*a.time_taken_s) ? nlohmann::json(*a.time_taken_s) : nlohmann::json();
  j["payload"] = a.payload;
  j["variant"] = a.variant;
  j["holder"] = a.holder.empty() ? a.client_id : a.holder;
  return j;
}

nlohmann::json presence_payload(const session::event::Presence& p) {
  return {{"connected", p.connected}, {"label", p.label}};
}

namespace {

// Everything runs on one strand: the reading coroutine and the timer's handler share the throttle.
struct Forwarder : std::enable_shared_from_this<Forwarder> {
  Forwarder(Emit e, std::function<void()> end)
      : strand(asio::make_strand(rt::io())),
        timer(strand),
        throttle(SnapshotThrottle::Clock::now()),
        emit(std::move(e)),
        on_end(std::move(end)) {}

  asio::strand<asio::io_context::executor_type> strand;
  asio::steady_timer timer;
  SnapshotThrottle throttle;
  Emit emit;
  std::function<void()> on_end;
  bool armed = false;

  void state(const Snapshot& s) {
    // An emit that throws costs this one snapshot; the reading loop and the timer go on.
    try {
      emit("session://state", *s);
    } catch (...) {
    }
  }

  void arm() {
    const auto due = throttle.due();
    // One wait is enough: while a snapshot is pending its due time does not move, and setting the
    // expiry again would cancel the wait already running.
    if (!due || armed) return;
    armed = true;
    timer.expires_at(*due);
    // The error code can be ignored because a wait cancelled at the end finds nothing to send
    // after the flush. The captured pointer keeps the forwarder alive until the handler has run.
    timer.async_wait([self = shared_from_this()](const boost::system::error_code&) {
      self->armed = false;
      if (auto s = self->throttle.fire(SnapshotThrottle::Clock::now())) self->state(*s);
    });
  }

  void on(const session::event::Cockpit& c) {
    if (auto s = throttle.offer(c.snapshot, SnapshotThrottle::Clock::now())) state(*s);
    arm();
  }
  void on(const session::event::AnswerIn& a) { direct("session://answer_in", answer_in_payload(a)); }
  void on(const session::event::Presence& p) { direct("session://presence", presence_payload(p)); }
  void on(const session::event::ToClient&) {}
  void on(const session::event::Broadcast&) {}

  void direct(std::string_view name, const nlohmann::json& payload) {
    try {
      emit(name, payload);
    } catch (...) {
    }
  }
};

asio::awaitable<void> run(std::shared_ptr<Forwarder> f, rt::broadcast::Receiver<session::Event> events) {
  for (;;) {
    auto receiving = events.recv();
    auto got = co_await std::move(receiving);
    if (std::holds_alternative<rt::broadcast::Closed>(got)) break;
    auto* item = std::get_if<rt::broadcast::Item<session::Event>>(&got);
    if (!item) continue;  // lagged: the next snapshot makes the interface whole again
    std::visit([&](const auto& e) { f->on(e); }, **item);
  }
  if (auto s = f->throttle.flush()) f->state(*s);
  f->timer.cancel();
  if (f->on_end) f->on_end();
}

}  // namespace

void spawn_forwarder(Emit emit, rt::broadcast::Receiver<session::Event> events, std::function<void()> on_end) {
  auto f = std::make_shared<Forwarder>(std::move(emit), std::move(on_end));
  asio::co_spawn(f->strand, run(f, std::move(events)), asio::detached);
}

}  // namespace zv::live
