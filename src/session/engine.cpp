#include "session/engine.hpp"

// g++ 12 at -O2 pairs Asio's coroutine-frame operator new and delete wrongly in its
// -Wmismatched-new-delete analysis; the frame allocator is Asio's own and matched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <deque>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "rt/memory.hpp"
#include "rt/runtime.hpp"
#include "session/broadcast.hpp"
#include "session/cockpit.hpp"
#include "session/engine_context.hpp"
#include "session/engine_handlers.hpp"
#include "session/host_clock.hpp"

namespace zv::session {
namespace {

namespace asio = boost::asio;
using SteadyClock = std::chrono::steady_clock;

// The CPU time this thread and the helpers of its snapshots have used: a snapshot's cost without
// the time others held the CPU.
std::chrono::nanoseconds computed_time() { return rt::thread_cpu_time() + rt::helpers_cpu_time(); }

class Engine {
 public:
  Engine(state::SessionState s, rt::broadcast::Sender<Event> events, std::optional<rt::mpsc::Sender<PersistOp>> persist,
         EngineOptions options)
      : ctx_(std::move(s), events, persist.has_value(), options.clock, options.limits),
        events_(std::move(events)),
        persist_(std::move(persist)),
        options_(std::move(options)) {
    if (persist_) ctx_.reports = options_.reports;
  }

  // Runs one command's handler; true when the task ends after it.
  bool handle(EngineCmd& c) {
    ctx_.outbox.clear();
    ctx_.wants_cockpit = false;
    ctx_.ends = false;
    // Only joins and leaves share charts; anything else may change what they show.
    if (!std::holds_alternative<cmd::Join>(c) && !std::holds_alternative<cmd::Leave>(c))
      ctx_.state.forget_kept_charts();
    try {
      collect_store_reports();
      if (options_.observe) options_.observe(c);
      std::visit([this](auto& command) { on(command); }, c);
    } catch (const std::exception& e) {
      fail(e.what());
    } catch (...) {
      fail("unknown failure");
    }
    return ctx_.ends;
  }

  // Applies what the handler produced, without waiting: what the writer's full queue cannot take
  // now waits in the engine's overflow. Only the last command waits for room: nothing is left to
  // serve, and its operations reach the writer, in order, before what it tells the devices.
  asio::awaitable<void> flush() {
    for (auto& item : ctx_.outbox) {
      if (auto* e = std::get_if<Event>(&item)) {
        events_.send(std::move(*e));
      } else if (auto* op = std::get_if<PersistOp>(&item)) {
        if (!ctx_.ends) {
          persist(std::move(*op));
        } else if (persist_) {
          auto handing = hand_over_overflow();
          co_await std::move(handing);
          auto sending = persist_->send(std::move(*op));
          (void)co_await std::move(sending);
        }
      } else {
        std::get<ReplyStep>(item)();
      }
    }
    ctx_.outbox.clear();
    wall_due_ = wall_due_ || std::exchange(ctx_.wants_wall, false);
    if (ctx_.wants_cockpit) {
      if (!cockpit_due_) due_since_ = SteadyClock::now();
      cockpit_due_ = true;
      ++since_snapshot_;
    }
    last_command_ = SteadyClock::now();
  }

  // The snapshot closes every burst: when nothing waits in the queue or after many commands, once
  // the last snapshot's pause is over; at the end at once. A costly one waits for the burst to
  // end (the queue quiet for a moment) rather than holding up the answers still arriving in it;
  // amid a burst that goes on it comes once the change it shows has waited the longest wait.
  void maybe_cockpit(std::size_t queued, bool ending) {
    if (!cockpit_due_) return;
    const auto now = SteadyClock::now();
    if (!ending && paced_) {
      if (now < due_since_ + longest_wait_ && (queued > 0 || now < last_command_ + options_.snapshot_quiet)) return;
    } else if (!ending && queued > 0 && since_snapshot_ < commands_per_snapshot) {
      return;
    }
    if (!ending && now < next_snapshot_) return;
    const auto started = computed_time();
    events_.send(
        Event(event::Cockpit{std::make_shared<const nlohmann::json>(cockpit_snapshot(ctx_.state, options_.clock))}));
    const auto took = computed_time() - started;
    // The shorter of the last two builds: one slow build (the first, a hiccup) holds nothing back.
    const auto cost = std::min(took, last_build_);
    auto pause = std::chrono::duration_cast<std::chrono::nanoseconds>(snapshot_pause_factor * cost);
    // A costly one comes at most every forwarding period, so a burst's last state goes out at most
    // one period after its last change. Amid a burst that goes on, building it takes at most a
    // twentieth of the engine's time, yet it comes every second: in a big room the counts move
    // less often while answers pour in, and fewer answers wait behind a build.
    paced_ = cost > costly_snapshot;
    if (paced_) pause = options_.costly_snapshot_period;
    const std::chrono::nanoseconds shortest = options_.costly_snapshot_period;
    longest_wait_ = std::clamp<std::chrono::nanoseconds>(
        costly_snapshot_burst_share * cost, shortest,
        std::max<std::chrono::nanoseconds>(shortest, costly_snapshot_longest_wait));
    last_build_ = took;
    const auto built = SteadyClock::now();
    next_snapshot_ = pause < shortest_snapshot_pause ? built : built + pause;
    cockpit_due_ = false;
    since_snapshot_ = 0;
  }

  // Sends the devices' views of the wall once its pace allows.
  void maybe_wall() {
    if (!wall_due_) return;
    const auto now = SteadyClock::now();
    if (now < next_wall_) return;
    broadcast::broadcast_qa(ctx_.state, broadcast::to_sender(events_));
    wall_due_ = false;
    next_wall_ = now + options_.wall_period;
  }

  // The next moment the engine has something to do without a command: a due snapshot or wall.
  std::optional<SteadyClock::time_point> wake_at() const {
    auto until = snapshot_waiting_until();
    if (wall_due_) until = until ? std::min(*until, next_wall_) : next_wall_;
    return until;
  }

  // Offers the operations held in the overflow to the writer again, oldest first, as far as its
  // queue has room.
  void offer_overflow() {
    while (!overflow_.empty()) {
      if (persist_->try_send(overflow_.front()) == rt::mpsc::TrySend::Full) return;
      overflow_.pop_front();  // sent, or the writer is gone
    }
  }
  bool holds_overflow() const noexcept { return !overflow_.empty(); }
  // What a command produced could not all go out.
  void failed_after(const char* cause) { fail(cause); }
  // At the end nothing more is served: every held operation reaches the writer, however long its
  // queue stays full.
  asio::awaitable<void> hand_over_overflow() {
    while (!overflow_.empty()) {
      auto op = std::move(overflow_.front());
      overflow_.pop_front();
      co_await persist_->send(std::move(op));
    }
  }

  // When a due snapshot waits for its pause to end: the moment it may be built.
  std::optional<SteadyClock::time_point> snapshot_waiting_until() const {
    if (!cockpit_due_) return std::nullopt;
    if (!paced_) return next_snapshot_;
    return std::max(next_snapshot_, std::min(last_command_ + options_.snapshot_quiet, due_since_ + longest_wait_));
  }

 private:
  void fail(const char* cause) {
    std::fprintf(stderr, "Engine: %s\n", cause);
    ctx_.outbox.clear();  // its replies close unanswered
    ctx_.wants_cockpit = false;
  }

  // Hands an operation to the writer, or, while its queue is full, to the overflow behind the
  // operations already waiting there: the engine never waits for the writer while it has
  // commands to serve, and nothing is dropped. Past the overflow's limit answers are refused.
  void persist(PersistOp op) {
    if (!persist_) return;
    if (overflow_.empty() && persist_->try_send(op) != rt::mpsc::TrySend::Full) return;
    overflow_.push_back(std::move(op));
  }

  // Takes in what the writer reported since the last command: answers it could not write go back
  // to what the database holds, and the cockpit learns whether answers are being saved.
  void collect_store_reports() {
    const bool congested = overflow_.size() >= persist_overflow_limit;
    ctx_.writer_congested = congested;
    auto& s = ctx_.state;
    if (s.writer_congested != congested) {
      s.writer_congested = congested;
      cockpit();
    }
    if (!ctx_.reports || !ctx_.reports->pending()) return;
    auto reported = ctx_.reports->collect();
    if (!reported.lost.empty()) s.forget_kept_charts();
    for (auto& lost : reported.lost) handlers::on(ctx_, lost);
    s.answers_not_saved += reported.lost.size();
    s.changes_not_saved += reported.changes_lost;
    if (s.store_failing != reported.failing || !reported.lost.empty() || reported.changes_lost) {
      s.store_failing = reported.failing;
      cockpit();
    }
  }

  void cockpit() { ctx_.cockpit(); }
  template <class T>
  void reply(rt::oneshot::Sender<T>& sender, T value) {
    ctx_.reply(sender, std::move(value));
  }

  // Joining and the roster
  void on(cmd::SetJoinCode& c) {
    ctx_.state.join_code = std::move(c.code);
    cockpit();
    reply(c.reply, Ack{});
  }
  void on(cmd::SetJoinClosed& c) {
    ctx_.state.join_closed = c.closed;
    cockpit();
    reply(c.reply, Ack{});
  }
  void on(cmd::SetMaxDevices& c) {
    ctx_.state.max_devices = c.limit;
    cockpit();
  }
  void on(cmd::DeviceRejected&) {
    if (ctx_.state.rejected_devices < std::numeric_limits<std::uint32_t>::max()) ++ctx_.state.rejected_devices;
    cockpit();
  }
  void on(cmd::People& c) {
    std::vector<PersonEntry> people;
    for (const auto& [id, p] : ctx_.state.participants)
      if (state::is_person(id)) people.push_back({id, p.label, p.connected});
    reply(c.reply, std::move(people));
  }
  void on(cmd::NextParticipantNo& c) { reply(c.reply, ctx_.state.next_participant_no); }
  void on(cmd::RequestState&) { cockpit(); }

  // Every other command has its handler in the file of its area (engine_handlers.hpp).
  template <class C>
  void on(C& c) {
    handlers::on(ctx_, c);
  }

  EngineContext ctx_;
  rt::broadcast::Sender<Event> events_;
  std::optional<rt::mpsc::Sender<PersistOp>> persist_;
  EngineOptions options_;
  std::deque<PersistOp> overflow_;
  bool cockpit_due_ = false;
  bool wall_due_ = false;
  SteadyClock::time_point next_wall_{};
  std::size_t since_snapshot_ = 0;
  SteadyClock::time_point next_snapshot_{};
  SteadyClock::time_point due_since_{};      // when the change the next snapshot shows first came
  SteadyClock::time_point last_command_{};   // when the last command was handled
  bool paced_ = false;                       // the last snapshots were costly
  std::chrono::nanoseconds longest_wait_{};  // how long a costly one waits amid a burst at most
  std::chrono::nanoseconds last_build_{0};
};

}  // namespace

// On the process's steady host clock: a wall clock set back during a lesson moves no stamp, window
// or budget.
std::uint64_t now_ms() { return host_now_ms(); }

void give_back_memory() { rt::post_blocking(rt::give_back_free_memory); }

protocol::ServerMsg engine_error_msg(std::string code, std::string message) {
  return protocol::msg::Error{std::move(code), std::move(message), std::nullopt, std::nullopt};
}

asio::awaitable<void> engine_loop(state::SessionState s, rt::mpsc::Receiver<EngineCmd> commands,
                                  rt::broadcast::Sender<Event> events,
                                  std::optional<rt::mpsc::Sender<PersistOp>> persist, EngineOptions options) {
  {
    Engine engine(std::move(s), std::move(events), std::move(persist), std::move(options));
    for (;;) {
      std::optional<EngineCmd> next;
      bool paused_out = false;
      try {
        engine.offer_overflow();
        auto until = engine.wake_at();
        if (engine.holds_overflow()) {
          const auto retry = SteadyClock::now() + persist_overflow_retry;
          until = until ? std::min(*until, retry) : retry;
        }
        if (until) {
          auto wait = commands.recv_until(*until, paused_out);
          next = co_await std::move(wait);
        } else {
          next = co_await commands.recv();
        }
      } catch (const std::exception& e) {
        engine.failed_after(e.what());  // memory ran out while waiting: wait again
        continue;
      }
      if (!paused_out && !next) break;  // every sender is gone and the queue is drained: nobody is left to show
      const bool ends = !paused_out && engine.handle(*next);
      next.reset();  // a reply the handler left unanswered closes now
      // Memory running out while a command's results go out, or a snapshot or the wall is built,
      // costs those results (their replies close unanswered, a due view comes later), never the
      // engine: the lesson goes on with the next command.
      try {
        if (!paused_out) co_await engine.flush();
        engine.maybe_wall();
        engine.maybe_cockpit(commands.queued(), ends);
      } catch (const std::exception& e) {
        engine.failed_after(e.what());
      }
      if (ends) break;
    }
    {
      auto handing = engine.hand_over_overflow();
      co_await std::move(handing);
    }
    // The engine (its persistence and event senders, then the state) goes first, the receiver last.
  }
  commands.close();
  give_back_memory();
}

EngineHandle spawn_on(asio::any_io_executor executor, state::SessionState s,
                      std::optional<rt::mpsc::Sender<PersistOp>> persist, EngineOptions options) {
  auto commands = rt::mpsc::channel<EngineCmd>(command_capacity);
  // The event ring is the last of a session to go: the participant server's reader and every
  // connection keep it, so its end is when the session's memory can go back to the system.
  auto [events, first_receiver] = rt::broadcast::channel<Event>(event_capacity, give_back_memory);
  { auto dropped = std::move(first_receiver); }  // nobody listens until someone subscribes
  // The writer's reports wake an idle engine with a request for the state, which costs a busy one
  // nothing; its own queue is never kept open by them.
  StoreReports::Nudge nudge = [weak = commands.sender.weak()] { (void)weak.try_send(EngineCmd(cmd::RequestState{})); };
  if (!options.reports)
    options.reports = std::make_shared<StoreReports>(std::move(nudge));
  else if (!options.reports->has_nudge())
    options.reports->set_nudge(std::move(nudge));
  EngineHandle handle{std::move(commands.sender), events};
  asio::co_spawn(executor,
                 engine_loop(std::move(s), std::move(commands.receiver), std::move(events), std::move(persist),
                             std::move(options)),
                 asio::detached);
  return handle;
}

EngineHandle spawn(state::SessionState s, std::optional<rt::mpsc::Sender<PersistOp>> persist, EngineOptions options) {
  return spawn_on(rt::io().get_executor(), std::move(s), std::move(persist), std::move(options));
}

}  // namespace zv::session
