// Load driver for the participant server: devices join and answer over their WebSockets against
// the same devices on a bare WebSocket echo in the same run. The row that counts: a server child
// that starts the lesson as the product does (`live::launch` through the session manager: the
// forwarder of engine events to the window, the real store writer on a file database, the
// engine's own limits, the participant server as a lesson opens it), 500 devices present and
// answering, once per run on a fresh child. The second rows: the benchmark's own wiring of the
// real engine with lifted limits and the real store writer, and a scripted engine that stores
// nothing, at 1,000 and 4,096 present. Reports join time, ack p50/p99 and their ratios to the
// echo, a question to every device against an echo broadcast (scripted row only: its trigger is a
// device's message), the server's resident memory per device, and the floor: the joins and one
// round of answers as bare upserts on the same disk, one transaction each.
// Goal: ack p99 within 3x the echo in every run of the product's row.
// Usage: participant_server_bench [runs=1] [product]   ("product": the product's row only)
//
// Measured 2026-12-28 00:41 (bench preset, Release, taskset -c 6-9 of a fifteen-core machine at load
// average 25-31 from other engineers' builds and tests), the product's row, 7 runs: ack p99 as
// ratios to the echo 1.04 / 2.20 / 23.87x (min / median / max), 6 of 7 within 3x; the first run
// 377 ms at p99 and 295 ms at p50 against the echo's 15.8 / 8.2 ms, the other six 54-88 ms (1.04-2.92x).
//
// Measured 2026-12-19 18:29 (bench preset, Release, at a0b9615: join rows beside the answers in
// one batch, a device's row found by an index on session and client id, the writer's statements
// prepared once; taskset -c 10-13 of a fifteen-core machine, load average 12-19 from other
// helpers' builds and tests), three runs, ack p99 as ratios to the echo (min / median / max), real
// engine and store writer: 1,000 present, 500 answering 1.80 / 1.93 / 2.45x (23.7-30.2 ms); 1,000
// answering 1.48 / 1.68 / 2.72x (29.7-56.0 ms); 4,096 present, 500 answering 1.04 / 1.64 / 3.93x
// (17.1-49.0 ms); 1,000 answering 1.06 / 1.84 / 3.26x (34.5-48.1 ms): medians within 3x, 2 of
// 12 runs over. Scripted engine (second row): 0.65-1.65x. Floor: 500 answers 3.6-7.4 ms, 1,000
// answers 6.8-14.3 ms, 4,096 joins 23.9-26.8 ms. A question to 4,096 devices 0.53 / 0.91 / 1.23x
// the echo broadcast. Server RSS 35.4-36.1 KiB per device (real), 28.6-31.1 (scripted). Three
// runs just before (same code, load average 22-31): real 1.66-3.61x, medians 2.02-2.79x. Before
// these changes (the issue's runs): 3.2x, 3.5x, 39x and 3.7x; one run at 17:55 with the batch and
// the index but every statement prepared per row: 2.76-5.48x, the floor of 500 answers 33-36 ms.
//
// Measured 2026-12-19 16:52 (bench preset, Release, at aed326e after today's relay and server
// changes; taskset -c 8-11 of a fifteen-core machine, load average 5-15 from other helpers' builds),
// three runs, ack p99 as ratios to the echo (min / median / max): 1,000 devices, 500 answering
// 0.87 / 0.94 / 0.97x; 1,000 answering 0.88 / 0.89 / 0.97x (15.1-20.9 ms); 4,096 devices, 500
// answering 0.61 / 0.87 / 1.24x; 1,000 answering 0.88 / 0.89 / 1.10x (19.4-21.5 ms). A question to
// 4,096 devices 0.35 / 0.51 / 0.62x the echo broadcast. Server RSS 26.2-29.7 KiB per device.
//
// Measured 2026-12-19 11:35 (ci build, Release -O2, taskset -c 2-7 of a fifteen-core machine with
// other tenants), path unchanged: ack p99 as ratios to the echo, 1,000 devices, 500 answering
// 1.13x (9.3 ms); 1,000 answering 0.98x (18.3 ms); 4,096 devices, 500 answering 1.01x (9.7 ms);
// 1,000 answering 1.12x (22.4 ms). A question to 4,096 devices 0.62x the echo broadcast. Server
// RSS 27.8 KiB per device.
//
// Measured 2026-12-19 06:56 (ci build, Release -O2, taskset -c 2-7 of a fifteen-core machine with a
// noisy neighbour, a two-core test run on cores 0-1), path unchanged: ack p99 as ratios to the echo,
// 1,000 devices, 500 answering 1.04x (20.2 ms); 1,000 answering 1.53x (42.0 ms); 4,096 devices,
// 500 answering 0.88x (20.9 ms); 1,000 answering 1.06x (50.3 ms). A question to 4,096 devices 0.90x
// the echo broadcast. Server RSS 29.6 KiB per device.
//
// Measured 2026-12-18 04:07 and 04:32 (ci build, Release -O2, taskset -c 2-7 of a sixteen-core
// machine, a test run on cores 8-15; at 04:32 a second one on cores 0-1), every program allocating
// through mimalloc: ack p99 as ratios to the echo, 1,000 devices, 500 answering 0.94x / 0.80x
// (10.4 / 13.6 ms); 1,000 answering 0.86x / 0.80x; 4,096 devices, 500 answering 0.84x / 1.12x;
// 1,000 answering 0.90x / 1.04x. A question to 4,096 devices 0.82x / 0.70x the echo broadcast.
// Server RSS 25.2 / 28.8 KiB per device (23.0 with glibc's malloc).
//
// Measured 2026-12-17 22:23 (ci build, Release -O2, taskset -c 2-7 of a sixteen-core machine, quiet),
// the engine's changes of that hour not on this path (scripted engine): ack p99 as ratios to the
// echo, 1,000 devices, 500 answering 1.06x (13.8 ms); 1,000 answering 1.31x (34.5 ms); 4,096
// devices, 500 answering 1.19x (13.8 ms); 1,000 answering 1.11x (31.6 ms); p50 0.93-1.24x. A
// question to 4,096 devices 73.4 ms against the echo broadcast's 78.9 ms (0.93x). Server RSS 22.7
// KiB per device.
//
// Measured 2026-12-17 19:46 (ci build, Release -O2, taskset -c 2-7 of a sixteen-core machine, a
// two-core run of the whole suite on cores 0-1), unchanged code: ack p99 as ratios to the echo,
// 1,000 devices, 500 answering 1.30x (19.0 ms); 1,000 answering 1.33x (41.1 ms); 4,096 devices, 500
// answering 0.98x (15.7 ms); 1,000 answering 0.88x (28.5 ms); p50 1.00-1.07x. A question to 4,096
// devices 74.9 ms against the echo broadcast's 74.1 ms (1.01x). Server RSS 22.6 KiB per device.
//
// Measured 2026-12-17 13:50 (ci build, Release -O2, taskset -c 2-7, quiet machine), the router
// telling the broadcast's head without holding events and the broadcast freeing what every
// receiver has read: 1,000 devices, 500 answering ack p99 11.3 ms against the echo's 7.4 ms
// (1.54x; p50 1.32x); 1,000 answering 18.4/19.7 ms (0.94x); 4,096 devices, 500 answering 9.1/7.6 ms
// (1.20x); 1,000 answering 18.1/14.6 ms (1.24x). A question to 4,096 devices 42.9 ms against the echo
// broadcast's 41.0 ms (1.05x). Server RSS 22.8 KiB per device (27.0 before).
//
// Measured 2026-12-17 11:27 (ci build, Release -O2, taskset -c 2-7, a test run on the other two
// cores), with each connection sending small frames at once (TCP_NODELAY): 1,000 devices, 500
// answering ack p50/p99 11.2/14.3 ms against the echo's 10.1/14.8 ms (1.11x/0.97x); 1,000 answering
// 20.6/31.7 ms against 19.6/26.3 ms (1.05x/1.21x); 4,096 devices, 500 answering 11.9/15.3 ms against
// 11.4/15.9 ms (1.04x/0.96x); 1,000 answering 22.6/32.2 ms against 20.8/27.5 ms (1.08x/1.17x). 1,000
// devices joined in 182 ms, 4,096 in 582 ms. A question to 4,096 devices 72.6 ms against the echo
// broadcast's 67.3 ms (1.08x). Server RSS 27.0 KiB per device.
//
// Measured 2026-12-17 07:35 (ci build, Release -O2, taskset -c 2-7, load average ~2.5, a timed
// test run on the other two cores), with device events sharing one encoded message and the
// session's join index: 1,000 devices, 500 answering ack p50/p99 12.6/15.7 ms against the echo's
// 11.2/15.1 ms (1.13x/1.04x); 1,000 answering 24.5/33.4 ms against 23.8/32.7 ms (1.03x/1.02x);
// 4,096 devices, 500 answering 13.5/18.2 ms against 12.3/17.8 ms (1.09x/1.02x); 1,000 answering
// 25.5/36.9 ms against 22.6/31.9 ms (1.13x/1.15x). 1,000 devices joined in 209 ms, 4,096 in 692
// ms. A question to 4,096 devices 80.0 ms against the echo broadcast's 100.1 ms (0.80x). Server
// RSS 26.9 KiB per device.
//
// Measured 2026-12-17 04:15 (ci build, Release -O2, load average ~10), unchanged code: 1,000
// devices, 500 answering ack p50/p99 9.5/12.1 ms against the echo's 9.8/15.2 ms (0.97x/0.79x);
// 1,000 answering 26.6/40.5 ms against 32.6/57.2 ms (0.82x/0.71x); 4,096 devices, 500 answering
// 9.1/13.1 ms against 10.4/24.5 ms (0.88x/0.53x); 1,000 answering 13.5/27.4 ms against
// 14.7/23.2 ms (0.92x/1.18x). A question to 4,096 devices 86.3 ms against the echo broadcast's
// 108.8 ms (0.79x). Server RSS 37.4 KiB per device.
//
// Measured 2026-12-17 (ci build, Release -O2, shared machine at load average ~28 on 8 cores), one
// run after the participant server began reading the engine's events once and routing each to the
// mailbox of its connection: 1,000 devices, 500 answering: ack p50/p99 28.7/39.7 ms against the
// echo's 17.7/25.8 ms (1.62x/1.54x); 1,000 answering 59.5/89.5 ms against 32.3/60.2 ms
// (1.84x/1.49x); 4,096 devices, 500 answering 20.6/30.2 ms against 11.4/17.2 ms (1.81x/1.75x);
// 1,000 answering 29.5/64.1 ms against 15.6/30.4 ms (1.90x/2.11x). A question to 4,095 devices
// (the sender reads nothing) 113.8 ms against the echo broadcast's 230.3 ms (0.49x). Server RSS
// 37.5 KiB per device. Before, every connection read the whole broadcast: 10.8x-151x.
//
// Measured 2026-12-16 06:52 (Debug dev build, load average 23-24 on 8 cores, shared machine):
//   1,000 devices joined in 3.8 s; ack p50/p99 ratios 3.6x/3.0x (500 answering), 4.8x/6.8x (1,000);
//   4,096 devices joined in 9.7 s, 500 answering 65x/56x; the run was stopped after 300 s.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lesson_store.hpp"
#include "rt/runtime.hpp"
#include "server/participant_server.hpp"
#include "session/engine.hpp"
#include "sync_log.hpp"
#include "ws_driver.hpp"

using namespace zv::bench::ws;

namespace {

constexpr int kRounds = 5;

// --- the server side (child process) ----------------------------------------------------------

namespace session = zv::session;

// Admits every device, acknowledges every answer; a "tempo" of "go" broadcasts a question.
net::awaitable<void> bench_engine(zv::rt::mpsc::Receiver<session::EngineCmd> rx,
                                  zv::rt::broadcast::Sender<session::Event> events) {
  for (;;) {
    auto next = co_await rx.recv();
    if (!next) co_return;
    if (auto* j = std::get_if<session::cmd::Join>(&*next)) {
      session::protocol::StateSync s;
      s.label = j->client_id;
      s.phase = "lobby";
      j->reply.send(session::JoinOutcome(std::move(s)));
    } else if (auto* a = std::get_if<session::cmd::Answer>(&*next)) {
      events.send(session::to_client(a->client_id, session::protocol::msg::AnswerAck{a->submit_id}));
    } else if (auto* t = std::get_if<session::cmd::Tempo>(&*next); t && t->value == "go") {
      session::protocol::QuestionOpen q;
      q.sq_id = 1;
      events.send(session::to_all(std::move(q)));
    }
  }
}

// Which engine answers the devices: the real one, whose store writer writes every join and answer
// to a file database before the device hears of it, or the scripted one above.
enum class Engine { Real, Scripted };

session::EngineHandle scripted_engine() {
  auto commands = zv::rt::mpsc::channel<session::EngineCmd>(session::command_capacity);
  auto [events, first] = zv::rt::broadcast::channel<session::Event>(session::event_capacity);
  { auto dropped = std::move(first); }
  session::EngineHandle handle{std::move(commands.sender), events};
  net::co_spawn(zv::rt::io(), bench_engine(std::move(commands.receiver), events), net::detached);
  return handle;
}

// The engine as a lesson runs it, its writer on `db`; answers limited by nothing but the path.
session::EngineHandle real_engine(zv::bench::lesson::LessonDb& db) {
  auto persist = zv::bench::lesson::start_writer(db, std::make_shared<zv::live::WriterFinish>());
  session::EngineOptions options;
  options.limits = session::RateLimits::lifted();
  return session::spawn(zv::bench::lesson::two_choice_lesson("123456"), std::move(persist), std::move(options));
}

[[noreturn]] void run_server(int out_fd, Engine kind, const std::string& db_dir) {
  raise_file_limit();
  std::unique_ptr<zv::bench::lesson::LessonDb> db;
  if (kind == Engine::Real) db = std::make_unique<zv::bench::lesson::LessonDb>(db_dir, 2);
  serve_participants(out_fd, db ? real_engine(*db) : scripted_engine());
}

Child start_server(Engine kind, const std::string& db_dir) {
  return start_child([&](int out_fd) { run_server(out_fd, kind, db_dir); });
}

// The lesson as the product starts it (the row that counts): see `lesson::ProductLesson`.
[[noreturn]] void run_product_server(int out_fd, const std::string& dir) {
  raise_file_limit();
  std::optional<zv::bench::lesson::ProductLesson> lesson;
  try {
    lesson.emplace(dir, "123456", std::nullopt, bench_key());
  } catch (const std::exception&) {
    _exit(2);
  }
  const auto line = fmt::format("{}\n", lesson->info.port);
  if (write(out_fd, line.data(), line.size()) < 0) _exit(3);
  for (;;) pause();
}

// --- devices ----------------------------------------------------------------------------------

net::awaitable<void> connect_device(std::unique_ptr<Ws>& ws, int index, int port, bool join, int& ready) {
  ws = co_await open_device(index, port, "127.0.0.1:" + std::to_string(port), "/ws");
  if (join) {
    const auto hello = fmt::format(R"({{"v":2,"t":"join","d":{{"client_id":"d{}","session_code":"123456"}}}})", index);
    co_await ws->async_write(net::buffer(hello), net::use_awaitable);
    beast::flat_buffer b;
    co_await ws->async_read(b, net::use_awaitable);  // state
  }
  ++ready;
}

// Until the echo's reply, or the acknowledgement of the answer: the real engine's other messages
// (and pings) may come in between.
net::awaitable<void> round_trip(Ws& ws, std::string text, bool answer, std::vector<double>& samples) {
  beast::flat_buffer b;
  const auto t0 = Clock::now();
  co_await ws.async_write(net::buffer(text), net::use_awaitable);
  for (;;) {
    co_await ws.async_read(b, net::use_awaitable);
    const auto got = beast::buffers_to_string(b.data());
    b.consume(b.size());
    if (answer ? got.find("\"answer_ack\"") != std::string::npos : got.find("\"ping\"") == std::string::npos) break;
  }
  samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
}

const auto kWaitLimit = 120s;

// The store's syncs that began within each round, when `syncs` is given.
Stats rounds(net::io_context& io, std::vector<std::unique_ptr<Ws>>& devices, std::size_t answering, bool answers,
             std::vector<int>* syncs = nullptr) {
  std::vector<double> samples;
  for (int r = 0; r < kRounds; ++r) {
    const auto before = samples.size();
    const auto round_start = Clock::now();
    for (std::size_t i = 0; i < answering; ++i) {
      auto text =
          answers
              ? fmt::format(
                    R"({{"v":2,"t":"answer_submit","d":{{"sq_id":1,"submit_id":"s{}-{}","payload":{{"choice":"{}"}}}}}})",
                    i, r, (i + r) % 2 ? "a" : "b")
              : fmt::format("answer {} {}", i, r);
      net::co_spawn(io, round_trip(*devices[i], std::move(text), answers, samples), net::detached);
    }
    run_until(
        io, [&] { return samples.size() == before + answering; }, kWaitLimit);
    if (syncs) syncs->push_back(zv::bench::sync::within(round_start, Clock::now()).count);
  }
  return percentiles(std::move(samples));
}

std::vector<std::unique_ptr<Ws>> connect_all(net::io_context& io, int port, int n, bool join, double& ms) {
  std::vector<std::unique_ptr<Ws>> devices(n);
  int ready = 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) net::co_spawn(io, connect_device(devices[i], i, port, join, ready), net::detached);
  run_until(
      io, [&] { return ready == n; }, kWaitLimit);
  ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (ready != n) throw std::runtime_error(fmt::format("only {} of {} devices connected", ready, n));
  return devices;
}

double to_all(net::io_context& io, std::vector<std::unique_ptr<Ws>>& devices, const std::string& trigger) {
  int received = 0;
  Clock::time_point last;
  for (std::size_t i = 1; i < devices.size(); ++i)
    net::co_spawn(io, receive_one(*devices[i], received, last), net::detached);
  const auto t0 = Clock::now();
  devices[0]->async_write(net::buffer(trigger), [](beast::error_code, std::size_t) {});
  run_until(
      io, [&] { return received == static_cast<int>(devices.size()) - 1; }, kWaitLimit);
  return std::chrono::duration<double, std::milli>(last - t0).count();
}

// The devices against the server with `kind`'s engine; the question to every device only with
// the scripted one, whose trigger is a device's message.
void run_path(Engine kind, const Child& server) {
  fmt::print("{}\n", kind == Engine::Real
                         ? "lifted limits (own wiring), real engine and store writer on a file database:"
                         : "scripted engine, nothing stored:");

  Echo echo(R"({"v":2,"t":"question_open","d":{}})");
  const int echo_port = echo.port();

  net::io_context io(1);
  const long rss_before = rss_kib(server.pid);
  fmt::print("{:>7} {:>9} {:>9} | {:>9} {:>12} {:>12} {:>12} {:>12} {:>6} {:>6}\n", "devices", "join ms", "echo ms",
             "answering", "echo p50 us", "echo p99 us", "ack p50 us", "ack p99 us", "p50 x", "p99 x");
  std::vector<std::unique_ptr<Ws>> joined;
  for (const int n : {1000, 4096}) {
    double echo_ms = 0, join_ms = 0;
    auto bare = connect_all(io, echo_port, n, false, echo_ms);
    joined.clear();
    joined = connect_all(io, server.port, n, true, join_ms);
    for (const std::size_t answering : {std::size_t{500}, std::size_t{1000}}) {
      const auto b = rounds(io, bare, answering, false);
      const auto a = rounds(io, joined, answering, true);
      fmt::print("{:>7} {:>9.0f} {:>9.0f} | {:>9} {:>12.0f} {:>12.0f} {:>12.0f} {:>12.0f} {:>6.2f} {:>6.2f}\n", n,
                 join_ms, echo_ms, answering, b.p50, b.p99, a.p50, a.p99, a.p50 / b.p50, a.p99 / b.p99);
      std::fflush(stdout);
    }
    if (n == 4096 && kind == Engine::Scripted) {
      const double echo_all = to_all(io, bare, "go");
      const double server_all = to_all(io, joined, R"({"v":2,"t":"tempo","d":{"value":"go"}})");
      fmt::print("question to {} devices: server {:.1f} ms, echo broadcast {:.1f} ms, ratio {:.2f} (goal <= 3)\n", n,
                 server_all, echo_all, server_all / echo_all);
    }
    for (auto& ws : bare) beast::get_lowest_layer(*ws).close();
  }
  const long rss_after = rss_kib(server.pid);
  fmt::print("server RSS: {} KiB before devices, {} KiB with {} -> {:.1f} KiB per device (goal < 64)\n", rss_before,
             rss_after, joined.size(),
             static_cast<double>(rss_after - rss_before) / static_cast<double>(joined.size()));
  for (auto& ws : joined) beast::get_lowest_layer(*ws).close();

  kill(server.pid, SIGKILL);
  waitpid(server.pid, nullptr, 0);
}

// `runs` runs of the product's lesson, each on a fresh server: 500 devices present and answering
// against the echo; the p99 ratios.
std::vector<double> run_product(const std::string& dir, int runs) {
  fmt::print("the product's lesson (launch, session manager, forwarder, store writer, own limits), 500 present:\n");
  fmt::print("{:>4} {:>9} | {:>12} {:>12} {:>12} {:>12} {:>6} {:>6}  {}\n", "run", "join ms", "echo p50 us",
             "echo p99 us", "ack p50 us", "ack p99 us", "p50 x", "p99 x", "syncs per round");
  std::vector<double> ratios;
  for (int r = 0; r < runs; ++r) {
    const auto server =
        start_child([&](int out_fd) { run_product_server(out_fd, dir + "/product-" + std::to_string(r)); });
    Echo echo(R"({"v":2,"t":"question_open","d":{}})");
    net::io_context io(1);
    double echo_ms = 0, join_ms = 0;
    auto bare = connect_all(io, echo.port(), 500, false, echo_ms);
    auto joined = connect_all(io, server.port, 500, true, join_ms);
    const auto b = rounds(io, bare, 500, false);
    std::vector<int> syncs;
    const auto a = rounds(io, joined, 500, true, &syncs);
    ratios.push_back(a.p99 / b.p99);
    std::string per_round;
    for (const int n : syncs) per_round += fmt::format("{}{}", per_round.empty() ? "" : "/", n);
    fmt::print("{:>4} {:>9.0f} | {:>12.0f} {:>12.0f} {:>12.0f} {:>12.0f} {:>6.2f} {:>6.2f}  {}\n", r + 1, join_ms,
               b.p50, b.p99, a.p50, a.p99, a.p50 / b.p50, a.p99 / b.p99, per_round);
    std::fflush(stdout);
    for (auto& ws : bare) beast::get_lowest_layer(*ws).close();
    for (auto& ws : joined) beast::get_lowest_layer(*ws).close();
    io.run_for(std::chrono::milliseconds(100));
    kill(server.pid, SIGKILL);
    waitpid(server.pid, nullptr, 0);
  }
  auto sorted = ratios;
  std::sort(sorted.begin(), sorted.end());
  fmt::print("product's row: ack p99 / echo p99 {:.2f} / {:.2f} / {:.2f}x (min / median / max of {}; goal <= 3x)\n",
             sorted.front(), sorted[sorted.size() / 2], sorted.back(), sorted.size());
  return ratios;
}

}  // namespace

// participant_server_bench [runs=1] [product]: `runs` runs of the product's row; then, without
// "product", the lifted rows (the benchmark's own wiring) once.
int main(int argc, char** argv) {
  raise_file_limit();
  (void)zv::bench::sync::sync_log();  // shared with the servers forked below
  const int runs = argc > 1 ? std::stoi(argv[1]) : 1;
  const bool product_only = argc > 2 && std::string_view(argv[2]) == "product";
  const auto dir = zv::bench::lesson::fresh_dir("participant-server-bench").string();
  run_product(dir, runs);
  if (product_only) {
    std::filesystem::remove_all(dir);
    return 0;
  }
  // Both servers start before any device, so that neither inherits the driver's memory.
  const auto real = start_server(Engine::Real, dir + "/real");
  const auto scripted = start_server(Engine::Scripted, dir + "/scripted");
  run_path(Engine::Real, real);
  run_path(Engine::Scripted, scripted);
  zv::bench::lesson::print_floor(dir, kRounds);
  std::filesystem::remove_all(dir);
}
