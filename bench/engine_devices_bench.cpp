// The engine's device side under load, one run, ratios printed:
// - one answer end to end (engine, the real store writer on a file database, acknowledgement at
//   its device, AnswerIn, coalesced cockpit) at 4,096 devices against 1,000 (goal: at most 1.5x),
//   and the same with an instant writer (second row);
// - the engine alone with the instant writer and no rate limits, answers per second (goal: at least
//   50,000 on one core), also against only decoding the answer frames and encoding their acks (the
//   real writer's own rate is store_writer_bench's);
// - OpenQuestion to 4,096 devices until each holds its "question_open", against building,
//   encoding and queueing the 4,096 messages directly (goal: at most 3x);
// - `chart_for` over 4,096 answers (choices, word cloud, ideas) against 4,096 answer handlings
//   (goal: below 1);
// - how many events a receiver that does not read loses during a reveal with a podium;
// - a named join, awaited as the relay awaits each, after 1,000 and after 4,096 devices, in a
//   lesson of 24 questions with 12 revealed and answered by all (goal: independent of the room).
// `engine_devices_bench PART` runs one part only (answer, engine, open, join, chart, reveal).
//
// Measured 2026-12-19 18:29 (bench preset, Release, at a0b9615; taskset -c 10-13 of a fifteen-core
// machine, load average 12-19), part "answer" three times: with the real store writer one answer
// 55.8-68.3 us at 1,000 devices, 49.0-56.4 us at 4,096, ratio 0.81 / 0.83 / 0.88 (ok); the instant
// writer 15.9-31.5 us, ratio 0.51 / 0.87 / 1.20. The other parts were not run again.
//
// Measured 2026-12-19 16:55 (bench preset, Release, the rig's instant writer on a thread of its own;
// taskset -c 8-11 of a fifteen-core machine beside a test run), one run: one answer 29.2 us at
// 1,000 devices, 11.0 us at 4,096 (0.38x); 76,824 answers/s (97,632 in a run of the part alone);
// question_open to 4,096 2.01x building and queueing directly; a named join 1.26x after 4,096
// against 1,000; chart_for 0.01 / 0.11 / 0.24 of the handlings. With the writer on the engine's
// own thread (the run below) the part "engine" starved it: the engine no longer waits for the
// writer's queue, so the writer never ran while commands kept coming.
//
// Measured 2026-12-19 16:45-16:51 (bench preset, Release, at aed326e: the engine no longer awaits the
// writer's queue per operation; taskset -c 8-11 of a fifteen-core machine, load average 8-23 from
// other helpers' builds), parts answer, open and join three times each: one answer 0.78 / 0.95 /
// 1.04x at 4,096 against 1,000 devices (min / median / max; 13.5-28.1 us); question_open to 4,096
// 0.80 / 1.13 / 1.33x building and queueing directly; a named join 0.73 / 1.44 / 1.61x after 4,096
// against 1,000 (91.9-203.1 us). The part "engine" did not end: after 90 s its engine thread sat
// idle in epoll while the main thread still waited for the instant writer's count (the whole
// program, run first, had not ended after 3.5 min either); chart and reveal not run.
//
// Measured 2026-12-19 11:35 (ci build, Release -O2, taskset -c 2-7 of a fifteen-core machine with
// other tenants), unchanged: one answer 18.1 us at 1,000 devices, 19.5 us at 4,096 (1.08x);
// 95,890 answers/s; question_open to 4,096 1.33x building and queueing them directly; a named
// join 1.33x after 4,096 against 1,000.
//
// Measured 2026-12-19 06:57 (ci build, Release -O2, taskset -c 2-7 of a fifteen-core machine with a
// noisy neighbour, a two-core test run on cores 0-1), one run: one answer 0.97x at 4,096 against
// 1,000 devices (41.6 / 43.1 us); 69,564 answers/s (2.83x the codec alone, 197k frames/s);
// question_open to 4,096 1.79x building and queueing directly (4.54 / 2.54 ms); a named join 221
// us after 1,000 devices and 176 us after 4,096 (0.80x); charts over 4,096 answers 0.02-0.30 of
// as many handlings; a receiver that reads nothing during a reveal with podium to 5,000 loses
// 1,810 events.
//
// Measured 2026-12-18 04:07-04:31 (ci build, Release -O2, taskset -c 2-7 of a sixteen-core machine,
// a test run on cores 8-15), every program allocating through mimalloc, three runs: one answer
// 0.87-1.20x at 4,096 against 1,000 devices (20-26 us); 77,128 and 82,393 answers/s (2.12-2.38x
// the codec alone, 174-183k frames/s; 35,909 in a run beside a full test run); question_open to
// 4,096 0.72-0.87x building and queueing directly; a named join 65-76 us after 1,000 devices and
// 89-123 us after 4,096 (1.34-1.67x).
//
// Measured 2026-12-17 22:24 (ci build, Release -O2, taskset -c 2-7 of a sixteen-core machine, quiet),
// joins sharing the revealed questions' charts until another command: one answer 1.02x at 4,096
// against 1,000 devices (36.5 / 35.8 us); 62,002 answers/s, 2.22x the codec alone (137k frames/s);
// question_open to 4,096 0.74x building and queueing directly; a named join 107 us after 1,000
// devices and 152 us after 4,096 (1.41x; 1.36x and 1.09x in two runs before, 1.83-2.20x the same
// hour without sharing): what is left of the difference is the join's own work, no chart.
//
// Measured 2026-12-17 19:46-19:50 (ci build, Release -O2, taskset -c 2-7 of a sixteen-core machine,
// a two-core run of the whole suite on cores 0-1), unchanged code, three runs: one answer 1.12x,
// 1.31x and 1.16x at 4,096 against 1,000 devices (35-45 us); 41,132-46,926 answers/s, below the
// 50,000 of a quiet machine, with the codec alone also slower (81-100k frames/s against 164k), so
// 1.73-2.43x the codec as before; question_open to 4,096 0.72-1.29x building and queueing directly;
// a named join 120-147 us after 1,000 devices and 270-386 us after 4,096 (1.87-3.21x): each join
// still computes the chart of every revealed question of the standing block from every answer.
//
// Measured 2026-12-17 16:55-17:35 (ci build, Release -O2, taskset -c 2-7, a test run on the other
// two cores), a snapshot of 512 persons or more built side by side: one answer end to end 30.8 us at
// 1,000 devices, 37.1 us at 4,096 (1.20x; 39.8/33.9 us, 0.85x, in the run before); 60,398 answers/s
// (1.99x the codec alone, whose own figure fell from 164k to 112-160k frames/s under the load); the
// engine part alone four times, side by side against in turn: 79,194 and 88,257 against 93,270 and
// 77,185 answers/s, no difference beyond the noise; question_open to 4,096 0.84x building and
// queueing directly; a named join 145/244 us after 1,000/4,096 (1.68x; 253/252 us in the run before).
//
// Measured 2026-12-17 13:50 (ci build, Release -O2, taskset -c 2-7, quiet machine), the event
// broadcast freeing what every receiver has read (before, the sender freed the value whose slot
// came round, under the ring's lock): one answer 24.3 us at 1,000 devices, 24.4 us at 4,096
// (1.00x); 111,664 answers/s (65,200 at 11:40), 1.47x the codec alone; question_open to 4,096
// 4.92 ms against 4.61 ms directly (1.07x); a join 99.8 us after 1,000 devices, 185.4 us after
// 4,096 (1.86x; each join's state walks every answer of the 12 revealed questions for their charts).
//
// Measured 2026-12-17 07:06 (ci build, Release -O2, load average ~4, taskset -c 2-7), a device's
// event reading one encoded message shared by every device that gets it, a join looking codes,
// names and group records up in a kept index, the one-answer figure the median of five runs:
// one answer 23.8 us at 1,000 devices, 26.7 us at 4,096 (1.12x; 1.00x at 06:45); 80,333
// answers/s, 1.65x the codec alone; question_open to 4,096 devices 4.89 ms against 3.52 ms
// directly (1.39x; 1.35x at 06:45; goal 3x met); a join 110.5 us after 1,000 devices, 182.5 us
// after 4,096 (1.65x; 2.59x at 06:45); chart_for against 4,096 handlings: choices 0.02, word
// cloud 0.11, ideas 0.27; a receiver that does not read loses 1,810 events during a reveal with
// podium to 5,000. The code before, 06:00 and 06:08 on the same machine: one answer 50.1/59.8 us
// (1.19x), 81,249 answers/s (1.76x), question_open 18.42 ms against 3.94 ms (4.67x), a join
// 535.8/2,616 us (4.88x). What a join still costs per device in the room: the chart of the
// revealed question in its state, and the paced cockpit snapshot.
//
// Measured 2026-12-17 04:15 (ci build, Release -O2, load average ~10), unchanged code: one answer
// 43.5 us at 1,000 devices, 89.4 us at 4,096 (2.05x); 72,340 answers/s, 1.77x the codec alone;
// question_open to 4,096 devices 26.33 ms against 4.83 ms directly (5.45x); chart_for against
// 4,096 handlings: choices 0.01, word cloud 0.09, ideas 0.21; a receiver that does not read loses
// 1,811 events during a reveal with podium to 5,000.
//
// Measured 2026-12-17 (ci build, Release -O2, shared machine at load average ~28), devices reading
// through the participant server's router (one reader of the broadcast, a mailbox per device): one
// answer 178.5 us at 1,000 devices, 153.6 us at 4,096 (0.86x; before 3.8x); 40,697 answers/s,
// 1.43x the codec alone; question_open to 4,096 devices 87.6 ms against 16.7 ms directly (5.26x;
// before 150x, goal 3x missed); chart_for against 4,096 handlings: choices 0.01, word cloud 0.07,
// ideas 0.18; a receiver that does not read loses 1,811 events during a reveal with podium to 5,000.
#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <mutex>

#include "lesson_store.hpp"
#include "rt/runtime.hpp"
#include "server/delivery.hpp"
#include "session/engine.hpp"
#include "session/protocol.hpp"

namespace {

namespace asio = boost::asio;
namespace session = zv::session;
namespace state = zv::session::state;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const json kChoices = json::parse(R"({"choices":[{"id":"a","text":"A"},{"id":"b","text":"B"},{"id":"c","text":"C"}]})");

std::string device_id(int i) { return "device-" + std::to_string(i); }

state::SessionState lesson(int persons, const std::string& qtype, const json& options, bool open) {
  state::PlaylistItem item;
  item.sq_id = 1;
  item.question_id = 1;
  item.qtype = qtype;
  item.title = "Frage";
  item.options = options;
  item.state = open ? state::ItemState::Open : state::ItemState::Pending;
  state::SessionState s("BENCH", {item});
  for (int i = 0; i < persons; ++i) s.join_as(device_id(i), "P" + std::to_string(i), std::nullopt);
  return s;
}

// Who stores what the engine persists: the real store writer on a file database whose session
// holds the lesson's devices, as a lesson runs it, or an instant one that confirms every answer at
// once and counts it (the second row).
enum class Writer { Real, Instant };

// The engine on its own thread with its store writer; the instant one on a thread of its own as
// the real writer is: the engine does not wait for the writer's queue, so a writer sharing its
// thread would never run while commands keep coming.

class Rig {
 public:
  // `persons`: the devices the lesson's state holds, whose rows the real writer's session gets.
  Rig(state::SessionState s, session::RateLimits limits, Writer writer = Writer::Instant, int persons = 0)
      : work_(asio::make_work_guard(io_)),
        writer_work_(asio::make_work_guard(writer_io_)),
        persist_(zv::rt::mpsc::channel<session::PersistOp>(session::persist_capacity)) {
    session::EngineOptions options;
    options.limits = limits;
    if (writer == Writer::Real)
      db_ = std::make_unique<zv::bench::lesson::LessonDb>(zv::bench::lesson::fresh_dir("engine-devices"), 1, persons);
    auto persist =
        db_ ? zv::bench::lesson::start_writer(*db_, std::make_shared<zv::live::WriterFinish>()) : persist_.sender;
    handle = session::spawn_on(io_.get_executor(), std::move(s), std::move(persist), std::move(options));
    if (!db_) asio::co_spawn(writer_io_, drain(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
    writer_thread_ = std::thread([this] { writer_io_.run(); });
  }
  ~Rig() {
    work_.reset();
    io_.stop();
    thread_.join();
    writer_work_.reset();
    writer_io_.stop();
    writer_thread_.join();
  }
  void send(session::EngineCmd c) { handle.send_blocking(std::move(c), std::chrono::milliseconds(60000)); }
  template <class T, class Make>
  std::optional<T> ask(Make make) {
    auto [tx, rx] = zv::rt::oneshot::channel<T>();
    send(make(std::move(tx)));
    return rx.recv_blocking(std::chrono::milliseconds(60000));
  }

  session::EngineHandle handle;
  std::atomic<std::size_t> answers_stored{0};

 private:
  asio::awaitable<void> drain() {
    while (auto op = co_await persist_.receiver.recv())
      if (auto* a = std::get_if<session::persist::RecordAnswer>(&*op)) {
        if (a->after_commit) a->after_commit();
        answers_stored.fetch_add(1, std::memory_order_relaxed);
      }
  }

  std::unique_ptr<zv::bench::lesson::LessonDb> db_;  // outlives the engine and its writer
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::io_context writer_io_;
  asio::executor_work_guard<asio::io_context::executor_type> writer_work_;
  zv::rt::mpsc::Channel<session::PersistOp> persist_;
  std::thread thread_;
  std::thread writer_thread_;
};

// A device's connection: its mailbox at the server's one reader of the broadcast, which routes each
// message to the device it names (as the participant server does).
struct Device {
  std::shared_ptr<zv::server::delivery::Mailbox> box;
  std::size_t acks = 0;
  std::size_t opens = 0;
  std::size_t lagged = 0;

  void pump() {
    while (auto e = box->take()) {
      const auto* t = std::get_if<session::event::ToClient>(e->get());
      if (!t) continue;
      const auto tag = t->msg.tag();
      acks += tag == "answer_ack";
      opens += tag == "question_open";
    }
    lagged = box->lost();
  }
};

// The devices of one server; a device whose mailbox got something is noted as woken, so the
// driver looks only at those, as only their connections wake.
struct Room {
  std::shared_ptr<zv::server::delivery::Router> router;
  std::vector<Device> devices;
  std::mutex mutex;
  std::vector<int> woken;

  Room(Rig& rig, asio::io_context& io, int n)
      : router(zv::server::delivery::Router::start(io.get_executor(), rig.handle.events)) {
    devices.resize(n);
    for (int i = 0; i < n; ++i)
      devices[i].box = router->open(device_id(i), [this, i] {
        std::lock_guard lock(mutex);
        woken.push_back(i);
      });
  }
  Room(const Room&) = delete;
  ~Room() {
    for (int i = 0; i < static_cast<int>(devices.size()); ++i) router->close(device_id(i), devices[i].box);
  }
  // Pumps the woken devices; returns the acks and opens they had.
  std::pair<std::size_t, std::size_t> pump() {
    std::vector<int> now;
    {
      std::lock_guard lock(mutex);
      now.swap(woken);
    }
    std::size_t acks = 0, opens = 0;
    for (const int i : now) {
      auto& d = devices[i];
      const auto a = d.acks, o = d.opens;
      d.pump();
      acks += d.acks - a;
      opens += d.opens - o;
    }
    return {acks, opens};
  }
};

session::cmd::Answer answer_cmd(int device, int k) {
  return {device_id(device), 1, "s" + std::to_string(k), json{{"choice", k % 2 ? "a" : "b"}}, 2.0};
}

// Seconds per answer with `n` devices listening, answers sent in batches and waited for.
double answer_end_to_end(int n, Writer writer) {
  Rig rig(lesson(n, "mc_single", kChoices, true), session::RateLimits::lifted(), writer, n);
  asio::io_context server_io;
  auto guard = asio::make_work_guard(server_io);
  Room room(rig, server_io, n);
  std::thread server([&] { server_io.run(); });
  auto cockpit = rig.handle.subscribe();
  constexpr int batch = 128;
  constexpr int total = 8192;
  std::size_t expected = 0;
  std::size_t acks = 0;
  const auto start = Clock::now();
  for (int sent = 0; sent < total; sent += batch) {
    for (int k = sent; k < sent + batch; ++k) rig.send(answer_cmd(k % n, k));
    expected += batch;
    while (acks < expected) {
      acks += room.pump().first;
      while (std::holds_alternative<zv::rt::broadcast::Item<session::Event>>(cockpit.try_recv())) {
      }
    }
  }
  const double per_answer = since(start) / total;
  guard.reset();
  server_io.stop();
  server.join();
  return per_answer;
}

// The middle of `runs` runs: the snapshots a run happens to build (and the machine's other load)
// move a single run's figure.
double median_of(int runs, const std::function<double()>& run) {
  std::vector<double> got;
  for (int r = 0; r < runs; ++r) got.push_back(run());
  std::nth_element(got.begin(), got.begin() + runs / 2, got.end());
  return got[runs / 2];
}

double engine_throughput(int answers) {
  Rig rig(lesson(1000, "mc_single", kChoices, true), session::RateLimits::lifted());
  std::thread sender([&] {
    for (int k = 0; k < answers; ++k) rig.send(answer_cmd(k % 1000, k));
  });
  const auto start = Clock::now();
  while (rig.answers_stored.load(std::memory_order_relaxed) < static_cast<std::size_t>(answers))
    std::this_thread::yield();
  const double t = since(start);
  sender.join();
  return t;
}

double codec_only(int answers) {
  std::size_t sink = 0;
  const auto start = Clock::now();
  for (int k = 0; k < answers; ++k) {
    const std::string frame = R"({"v":2,"t":"answer_submit","d":{"sq_id":1,"submit_id":"s)" + std::to_string(k) +
                              R"(","payload":{"choice":"a"},"client_time_taken_s":2.0}})";
    const auto decoded = session::protocol::parse_client_envelope_str(frame);
    sink += decoded.has_value();
    sink += session::protocol::ServerMsg(session::protocol::msg::AnswerAck{"s" + std::to_string(k)})
                .to_envelope_json()
                .size();
  }
  const double t = since(start);
  return sink == 0 ? -t : t;
}

std::pair<double, double> open_to_all(int n, int rounds) {
  Rig rig(lesson(n, "mc_single", kChoices, false), session::RateLimits::lifted());
  asio::io_context server_io;
  auto guard = asio::make_work_guard(server_io);
  Room room(rig, server_io, n);
  std::thread server([&] { server_io.run(); });
  double engine = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    rig.ask<session::Result>([](auto tx) { return session::cmd::OpenQuestion{std::nullopt, 1, std::move(tx)}; });
    for (std::size_t opens = 0; opens < static_cast<std::size_t>(n);) opens += room.pump().second;
    engine += since(start);
    rig.ask<session::Result>([](auto tx) { return session::cmd::CloseQuestion{1, std::move(tx)}; });
  }
  // Directly: the same message built once, encoded and queued for every device.
  const auto s = lesson(0, "mc_single", kChoices, true);
  std::vector<std::deque<std::string>> queues(n);
  std::size_t sink = 0;
  const auto start = Clock::now();
  for (int r = 0; r < rounds; ++r) {
    const session::protocol::ServerMsg msg(*s.active_open_with(1, state::Form::Device));
    for (auto& q : queues) q.push_back(msg.to_envelope_json());
    for (auto& q : queues) {
      sink += q.front().size();
      q.pop_front();
    }
  }
  const double direct = since(start);
  guard.reset();
  server_io.stop();
  server.join();
  return {engine / rounds, (direct + (sink == 0)) / rounds};
}

double chart_time(const std::string& qtype, const json& options, const std::function<json(int)>& payload) {
  auto s = lesson(4096, qtype, options, true);
  for (int i = 0; i < 4096; ++i) (void)s.record_answer(device_id(i), 1, payload(i));
  constexpr int repeats = 5;
  std::size_t sink = 0;
  const auto start = Clock::now();
  for (int r = 0; r < repeats; ++r) sink += s.chart_for(1).dump().size();
  return (since(start) + (sink == 0)) / repeats;
}

// A lesson of 24 questions, 12 of them revealed with every device's answer, for the joins.
state::SessionState answered_lesson(int persons) {
  std::vector<state::PlaylistItem> items;
  for (int k = 1; k <= 24; ++k) {
    state::PlaylistItem item;
    item.sq_id = k;
    item.question_id = k;
    item.qtype = "mc_single";
    item.title = "Frage " + std::to_string(k);
    item.options = json::parse(R"({"choices":[{"id":"a","text":"A"},{"id":"b","text":"B"}],"correct":["a"]})");
    item.state = k <= 12 ? state::ItemState::Revealed : state::ItemState::Pending;
    items.push_back(std::move(item));
  }
  state::SessionState s("BENCH", std::move(items));
  for (int i = 0; i < persons; ++i) s.join_as(device_id(i), "P" + std::to_string(i), std::nullopt);
  for (int i = 0; i < persons; ++i)
    for (int k = 1; k <= 12; ++k) (void)s.record_answer(device_id(i), k, json{{"choice", (i + k) % 3 ? "a" : "b"}});
  return s;
}

// Seconds per join of a new named device after `n` are in, each join awaited as the relay does.
double join_time(int n, int joins) {
  Rig rig(answered_lesson(n), session::RateLimits::lifted());
  auto cockpit = rig.handle.subscribe();
  const auto start = Clock::now();
  for (int k = 0; k < joins; ++k) {
    const auto got = rig.ask<session::JoinOutcome>([&](auto tx) {
      return session::cmd::Join{
          device_id(n + k), "Neu " + std::to_string(k),    std::nullopt, std::nullopt, std::nullopt,
          std::move(tx),    session::relay_source("bench")};
    });
    if (!got || !got->has_value()) std::printf("join %d refused\n", k);
    while (std::holds_alternative<zv::rt::broadcast::Item<session::Event>>(cockpit.try_recv())) {
    }
  }
  return since(start) / joins;
}

std::size_t lagged_in_reveal(int n) {
  auto s = lesson(n, "mc_single", json::parse(R"({"choices":[{"id":"a","text":"A"}],"correct":["a"]})"), true);
  for (int i = 0; i < n; ++i) (void)s.record_answer(device_id(i), 1, json{{"choice", "a"}});
  s.items[0].state = state::ItemState::Closed;
  s.podium = state::Podium{json::object(), true};
  Rig rig(std::move(s), session::RateLimits::lifted());
  auto idle = rig.handle.subscribe();
  rig.ask<session::Result>([](auto tx) { return session::cmd::Reveal{1, std::move(tx)}; });
  rig.ask<std::uint32_t>([](auto tx) { return session::cmd::NextParticipantNo{std::move(tx)}; });
  std::size_t lagged = 0;
  for (;;) {
    auto r = idle.try_recv();
    if (auto* lag = std::get_if<zv::rt::broadcast::Lagged>(&r))
      lagged += lag->missed;
    else if (!std::holds_alternative<zv::rt::broadcast::Item<session::Event>>(r))
      break;
  }
  return lagged;
}

}  // namespace

int main(int argc, char** argv) {
  // A part's name as the argument runs only that part (for profiling): answer, engine, open, join,
  // chart (with engine), reveal.
  const std::string only = argc > 1 ? argv[1] : "";
  const auto runs = [&](const char* part) { return only.empty() || only == part; };
  if (runs("answer")) {
    for (const auto writer : {Writer::Real, Writer::Instant}) {
      const double at_1000 = median_of(5, [writer] { return answer_end_to_end(1000, writer); });
      const double at_4096 = median_of(5, [writer] { return answer_end_to_end(4096, writer); });
      std::printf("one answer end to end, %s: %.1f us at 1,000 devices, %.1f us at 4,096, ratio %.2f (goal <= 1.5)\n",
                  writer == Writer::Real ? "real store writer on a file database" : "instant writer (second row)",
                  at_1000 * 1e6, at_4096 * 1e6, at_4096 / at_1000);
    }
  }

  constexpr int answers = 200000;
  double engine = 0;
  if (runs("engine") || runs("chart")) {
    engine = engine_throughput(answers);
    const double codec = codec_only(answers);
    std::printf("engine with instant writer: %.0f answers/s (goal >= 50,000), %.2fx the codec alone (%.0f frames/s)\n",
                answers / engine, engine / codec, answers / codec);
  }

  if (runs("open")) {
    const auto [open_engine, open_direct] = open_to_all(4096, 20);
    std::printf("question_open to 4,096 devices: engine %.2f ms, directly %.2f ms, ratio %.2f (goal <= 3)\n",
                open_engine * 1e3, open_direct * 1e3, open_engine / open_direct);
  }

  if (runs("join")) {
    const double join_1000 = join_time(1000, 256);
    const double join_4096 = join_time(4096, 256);
    std::printf(
        "a named join (24 questions, 12 revealed): %.1f us after 1,000 devices, %.1f us after 4,096, "
        "ratio %.2f (goal: independent of the room)\n",
        join_1000 * 1e6, join_4096 * 1e6, join_4096 / join_1000);
  }

  if (runs("chart")) {
    const double handlings = engine / answers * 4096;
    const double choices = chart_time("mc_single", kChoices, [](int i) { return json{{"choice", i % 3 ? "a" : "c"}}; });
    const double cloud = chart_time("wordcloud", json::object(), [](int i) {
      return json{{"words", json::array({"Wort" + std::to_string(i % 50), "Licht"})}};
    });
    const double ideas = chart_time("ideas", json::parse(R"({"max_ideas":3,"max_len":100})"), [](int i) {
      return json{{"ideas", json::array({"Idee " + std::to_string(i % 200)})}};
    });
    std::printf(
        "chart_for over 4,096 answers against 4,096 handlings (%.2f ms): choices %.2f, word cloud %.2f, "
        "ideas %.2f (goal < 1)\n",
        handlings * 1e3, choices / handlings, cloud / handlings, ideas / handlings);
  }

  if (runs("reveal"))
    std::printf("a receiver that does not read during a reveal with podium to 5,000 devices loses %zu events\n",
                lagged_in_reveal(5000));
  zv::rt::shutdown();
  return 0;
}
