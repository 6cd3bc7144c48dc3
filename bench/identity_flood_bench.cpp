// One hostile phone invents identities while a class joins, on both paths. The hall network: the
// real engine behind the real participant server (a child process), 10,050 joins with fresh client
// ids from 127.0.0.1 while 500 students join, each from an address of its own. The relay: the real
// relay process and a host process running the real engine behind the relay host connection as a
// relayed session does; 10,050 joins from 127.0.0.1 through the relay while 500 students join,
// once from addresses of their own and once all from one school address (127.0.0.2). Baseline:
// the same 500 joins without the flood, in the same run. Reports the students' join times, their
// ratio to the baseline, what the flood got in, and the resident memory before, during and after.
// Usage: identity_flood_bench [lan|relay]
//
// Measured 2026-12-19 16:05 (bench build, Release -O2, a fifteen-core machine shared with six
// other builds and test runs), one run:
//   hall network, each student from an address of its own (per address at most 50 joined devices
//   and 256 open connections; 600 identities, then 10 a minute):
//     baseline: 500 students in 0.65 s, join p50 31.6 ms, p99 66.5 ms
//     flood:    500 students in 0.89 s, join p50 32.6 ms, p99 138.6 ms (none refused or failed);
//               10,050 invented identities: 600 admitted, 9,450 refused
//     ratio flood/baseline: total 1.38x, p50 1.03x, p99 2.08x
//     server RSS (KiB): baseline before 7,184 / during 27,040 / after the session 24,436;
//                       flood before 7,836 / during 36,976 / after the session 37,440
//   relay (the relay's digest of each browser's address keys the host's budgets):
//     class from addresses of their own: baseline 500 in 0.73 s, p50 28.5 ms, p99 127.5 ms;
//       beside the flood 500 in 1.14 s, p50 53.2 ms, p99 86.0 ms (0.67x); the flood: 600
//       admitted, 9,450 refused (the relay's 600 hellos a minute, then the identity budget)
//     class behind one school address: baseline 500 in 0.62 s, p50 25.9 ms, p99 90.2 ms;
//       beside the flood 500 in 1.29 s, p50 58.0 ms, p99 129.9 ms (1.44x); none refused
//     host RSS (KiB) before / during / after the session: 9,204 / 23,300 / 23,264 (own addresses,
//       baseline), 13,244 / 28,456 / 30,364 (flood); 13,536 / 25,108 / 25,916 (one address,
//       baseline), 11,228 / 28,712 / 29,216 (flood); the relay 11.0-11.2 MB before, 23.6-25.9 MB
//       during, 23.1-25.1 MB after.
#include <mimalloc.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>

#include <future>

#include "common/json/plain_form.hpp"
#include "rt/memory.hpp"
#include "rt/runtime.hpp"
#include "server/crypto.hpp"
#include "server/participant_server.hpp"
#include "server/relay_host.hpp"
#include "session/engine.hpp"
#include "ws_driver.hpp"

using namespace zv::bench::ws;

namespace {

namespace session = zv::session;

constexpr int kStudents = 500;
constexpr int kFakes = 10'050;
constexpr int kFloodLanes = 32;
constexpr int kStudentLanes = 25;

// --- the server side (child process): waits for "end" on its input, ends the session -------------

[[noreturn]] void run_server(int in_fd, int out_fd) {
  raise_file_limit();
  auto engine = std::make_optional(session::spawn(session::state::SessionState("123456", {})));
  zv::server::StartArgs args;
  args.code = "123456";
  args.media_dir = "/tmp";
  args.mode = "pseudonym";
  zv::server::ServerOptions options;
  options.ports = {0};
  options.max_connections = 10'000;
  auto server = zv::server::start_with(args, *engine, options);
  if (!server) _exit(2);
  auto line = fmt::format("{}\n", server->port);
  if (write(out_fd, line.data(), line.size()) < 0) _exit(3);
  while (read_line(in_fd, 3600s) != "end") {
  }
  engine->cmd.try_send(session::EngineCmd(session::cmd::End{}));
  std::this_thread::sleep_for(1s);
  server->stop();
  std::this_thread::sleep_for(1s);
  engine.reset();
  session::give_back_memory();
  std::this_thread::sleep_for(1s);
  // What the allocator holds from the system now and held at most, then the resident memory
  // before and after one more give-back: what that returns was freed only after the session's own.
  std::size_t committed = 0, peak_committed = 0, unused = 0;
  mi_process_info(nullptr, nullptr, nullptr, &unused, &unused, &committed, &peak_committed, &unused);
  const long resident = rss_kib(getpid());
  zv::rt::give_back_free_memory();
  line = fmt::format("{} {} {} {}\n", committed / 1024, peak_committed / 1024, resident, rss_kib(getpid()));
  if (write(out_fd, line.data(), line.size()) < 0) _exit(3);
  for (;;) pause();
}

struct Child {
  pid_t pid = -1;
  int port = 0;
  int in = -1, out = -1;
  // Ends the session; the child's figures after it in KiB: the allocator's committed memory now and
  // at its peak, resident, resident after one more give-back.
  std::array<long, 4> end() {
    std::array<long, 4> figures{};
    const std::string line = "end\n";
    if (write(in, line.data(), line.size()) < 0) return figures;
    std::istringstream answer(read_line(out, 30s));
    for (auto& f : figures) answer >> f;
    return figures;
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Forks a child that runs `run(in_fd, out_fd)` (which never returns), talking over two pipes.
template <class Run>
std::unique_ptr<Child> fork_child(Run run) {
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe");
  auto c = std::make_unique<Child>();
  c->pid = fork();
  if (c->pid == 0) {
    close(to_child[1]);
    close(from_child[0]);
    run(to_child[0], from_child[1]);
  }
  close(to_child[0]);
  close(from_child[1]);
  c->in = to_child[1];
  c->out = from_child[0];
  return c;
}

std::unique_ptr<Child> start_server() {
  auto c = fork_child([](int in, int out) { run_server(in, out); });
  c->port = std::stoi(read_line(c->out, 10s));
  return c;
}

// --- devices ----------------------------------------------------------------------------------

struct Tally {
  int admitted = 0, refused = 0, failed = 0;
};

// A WebSocket from `source` to the server's `target`.
net::awaitable<std::unique_ptr<Ws>> connect_from(net::ip::address_v4 source, int port, std::string target) {
  auto ex = co_await net::this_coro::executor;
  auto ws = std::make_unique<Ws>(ex);
  auto& socket = beast::get_lowest_layer(*ws).socket();
  socket.open(tcp::v4());
  socket.bind(tcp::endpoint(source, 0));
  co_await socket.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), net::use_awaitable);
  co_await ws->async_handshake("127.0.0.1:" + std::to_string(port), target, net::use_awaitable);
  ws->text(true);
  co_return ws;
}

// Counts an admission with its time and keeps the socket in `keep` when given.
void admitted(Tally& tally, Clock::time_point t0, std::vector<double>* times, std::vector<std::unique_ptr<Ws>>* keep,
              std::unique_ptr<Ws> ws) {
  ++tally.admitted;
  if (times) times->push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  if (keep) keep->push_back(std::move(ws));
}

// Opens a socket from `source`, joins with `client_id`, reads the first answer; keeps the socket
// in `keep` when given, else closes it.
net::awaitable<void> join_once(net::ip::address_v4 source, int port, std::string client_id, Tally& tally,
                               std::vector<double>* times, std::vector<std::unique_ptr<Ws>>* keep) {
  const auto t0 = Clock::now();
  try {
    auto ws = co_await connect_from(source, port, "/ws");
    const auto hello = fmt::format(
        R"({{"v":2,"t":"join","d":{{"client_id":"{}","session_code":"123456","name":"{}"}}}})", client_id, client_id);
    co_await ws->async_write(net::buffer(hello), net::use_awaitable);
    beast::flat_buffer b;
    co_await ws->async_read(b, net::use_awaitable);
    const auto got = beast::buffers_to_string(b.data());
    if (got.find(R"("t":"state")") != std::string::npos)
      admitted(tally, t0, times, keep, std::move(ws));
    else
      ++tally.refused;
  } catch (...) {
    ++tally.failed;
  }
}

using SourceOf = std::function<net::ip::address_v4(int)>;
using JoinOnce = net::awaitable<void> (*)(net::ip::address_v4, int, std::string, Tally&, std::vector<double>*,
                                          std::vector<std::unique_ptr<Ws>>*);

net::awaitable<void> lane(JoinOnce join, int first, int step, int count, const char* prefix, SourceOf source, int port,
                          Tally& tally, std::vector<double>* times, std::vector<std::unique_ptr<Ws>>* keep, int& done) {
  for (int i = first; i < count; i += step)
    co_await join(source(i), port, fmt::format("{}{}", prefix, i), tally, times, keep);
  ++done;
}

// Runs the lanes until all are done, sampling meanwhile; the seconds the students took from t0.
double drive(net::io_context& io, const Tally& students, const int& lanes_done, int lanes, Clock::time_point t0,
             const std::function<void()>& sample) {
  Clock::time_point students_done{};
  run_until(
      io,
      [&] {
        sample();
        if (students_done == Clock::time_point{} && students.admitted + students.refused + students.failed == kStudents)
          students_done = Clock::now();
        return lanes_done == lanes;
      },
      900s);
  if (students_done == Clock::time_point{}) students_done = Clock::now();
  return std::chrono::duration<double>(students_done - t0).count();
}

struct Run {
  Stats join_ms;
  double total_s = 0;
  Tally students, fakes;
  long rss_before = 0, rss_during = 0, rss_after = 0, rss_late_trim = 0;
  long heap_committed = 0, heap_peak = 0;  // the allocator's, after the session
};

Run run(bool flood) {
  auto child = start_server();
  Run r;
  r.rss_before = rss_kib(child->pid);
  net::io_context io;
  std::vector<double> times;
  std::vector<std::unique_ptr<Ws>> students;
  int lanes_done = 0;
  const auto hostile = net::ip::make_address_v4("127.0.0.1");
  const int lanes = kStudentLanes + (flood ? kFloodLanes : 0);
  if (flood)
    for (int l = 0; l < kFloodLanes; ++l)
      net::co_spawn(io,
                    lane(
                        join_once, l, kFloodLanes, kFakes, "fake-", [&](int) { return hostile; }, child->port, r.fakes,
                        nullptr, nullptr, lanes_done),
                    net::detached);
  const auto t0 = Clock::now();
  // On the hall network every phone has an address of its own.
  for (int l = 0; l < kStudentLanes; ++l)
    net::co_spawn(io,
                  lane(
                      join_once, l, kStudentLanes, kStudents, "student-", [](int i) { return source_address(i); },
                      child->port, r.students, &times, &students, lanes_done),
                  net::detached);
  r.total_s =
      drive(io, r.students, lanes_done, lanes, t0, [&] { r.rss_during = std::max(r.rss_during, rss_kib(child->pid)); });
  r.join_ms = percentiles(times);
  r.rss_during = std::max(r.rss_during, rss_kib(child->pid));
  students.clear();
  const auto after = child->end();
  r.heap_committed = after[0];
  r.heap_peak = after[1];
  r.rss_after = after[2];
  r.rss_late_trim = after[3];
  return r;
}

// --- the relay path: the relay process, and the host (child process) with the real engine behind
// the relay host connection, greeting as a relayed session does -----------------------------------

namespace relay_host = zv::server::relay_host;

const char* const kRoom = "FLOOD";

struct RelayChild {
  pid_t pid = -1;
  int port = 0;
  ~RelayChild() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

std::unique_ptr<RelayChild> start_relay(const std::string& data) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  auto r = std::make_unique<RelayChild>();
  r->pid = fork();
  if (r->pid == 0) {
    dup2(out[1], 1);
    const int err = open("/dev/null", O_WRONLY);
    dup2(err, 2);
    execl(ZV_RELAY_EXE, ZV_RELAY_EXE, "--listen", "127.0.0.1:0", "--data", data.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  const auto line = read_line(out[0], 10s);
  r->port = std::stoi(line.substr(line.rfind(':') + 1));
  return r;
}

[[noreturn]] void run_relayed_host(int in_fd, int out_fd, int relay_port) {
  raise_file_limit();
  auto engine = std::make_optional(session::spawn(session::state::SessionState(kRoom, {})));
  const auto address = fmt::format("ws://127.0.0.1:{}/relay?role=host", relay_port);
  auto first = on_runtime(relay_host::connect_once(address, kRoom, std::string("flood-host-token"), std::nullopt, {}));
  if (!first) _exit(2);
  relay_host::Ctx ctx{address,
                      kRoom,
                      {},
                      "/tmp",
                      {},
                      {},
                      *engine,
                      bench_key(),
                      std::make_shared<relay_host::CountedQuestions>(),
                      relay_host::Options{},
                      std::make_shared<relay_host::FetchGate>(4)};
  ctx.auth.host_token = "flood-host-token";
  net::co_spawn(zv::rt::io(), relay_host::supervise(std::move(ctx), std::move(*first), {"/tmp", {}, {}, 0}),
                net::detached);
  if (write(out_fd, "ready\n", 6) < 0) _exit(3);
  while (read_line(in_fd, 3600s) != "end") {
  }
  engine->cmd.try_send(session::EngineCmd(session::cmd::End{}));
  std::this_thread::sleep_for(1s);
  engine.reset();
  session::give_back_memory();
  std::this_thread::sleep_for(1s);
  const auto line = fmt::format("{}\n", rss_kib(getpid()));
  if (write(out_fd, line.data(), line.size()) < 0) _exit(3);
  for (;;) pause();
}

std::unique_ptr<Child> start_relayed_host(int relay_port) {
  auto c = fork_child([relay_port](int in, int out) { run_relayed_host(in, out, relay_port); });
  if (read_line(c->out, 20s) != "ready") throw std::runtime_error("the host did not connect to the relay");
  return c;
}

constexpr std::array<std::string_view, 2> kMessageToBrowser = {R"({"d":{"payload":")", R"("},"t":"msg","v":1})"};

// The first opened message the host sends this browser ("state" or a refusal), or nothing.
net::awaitable<std::string> first_reply(Ws& ws) {
  beast::flat_buffer b;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(b, use_tuple);
    if (ec) co_return std::string();
    const auto text = beast::buffers_to_string(b.data());
    b.consume(b.size());
    std::string payload;
    if (const auto plain = zv::common::json::plain_form::match(text, kMessageToBrowser)) {
      payload = (*plain)[0];
    } else {
      const auto frame = nlohmann::json::parse(text, nullptr, false);
      if (!frame.is_object()) continue;
      if (frame.value("t", "") == "error" || frame.value("t", "") == "host_gone") co_return std::string("relay");
      if (frame.value("t", "") != "msg") continue;
      payload = frame["d"].value("payload", "");
    }
    const auto plain = bench_key().open(payload);
    if (!plain) continue;
    const auto msg = nlohmann::json::parse(*plain, nullptr, false);
    const auto t = msg.is_object() ? msg.value("t", "") : "";
    if (t == "state" || t == "error") co_return t;
  }
}

// Greets the relay from `source` and joins with `client_id` through it; the first answer as in
// join_once: the state, a refusal by the host, or one by the relay (hello rate, room full).
net::awaitable<void> relayed_join(net::ip::address_v4 source, int port, std::string client_id, Tally& tally,
                                  std::vector<double>* times, std::vector<std::unique_ptr<Ws>>* keep) {
  const auto t0 = Clock::now();
  try {
    auto ws = co_await connect_from(source, port, "/relay");
    const auto hello = fmt::format(R"({{"v":2,"t":"hello","d":{{"role":"participant","room":"{}","c":"p"}}}})", kRoom);
    co_await ws->async_write(net::buffer(hello), net::use_awaitable);
    beast::flat_buffer b;
    co_await ws->async_read(b, net::use_awaitable);
    if (beast::buffers_to_string(b.data()).find("hello_ok") == std::string::npos) {
      ++tally.refused;
      co_return;
    }
    const auto join = fmt::format(R"({{"v":2,"t":"join","d":{{"client_id":"{}","session_code":"{}","name":"{}"}}}})",
                                  client_id, kRoom, client_id);
    const auto frame =
        R"({"v":2,"t":"msg","d":{"payload":")" + bench_key().seal_stamped(join, session::now_ms()) + R"("}})";
    co_await ws->async_write(net::buffer(frame), net::use_awaitable);
    const auto reply = co_await first_reply(*ws);
    if (reply == "state") {
      admitted(tally, t0, times, keep, std::move(ws));
    } else if (reply.empty()) {
      ++tally.failed;
    } else {
      ++tally.refused;
    }
  } catch (...) {
    ++tally.failed;
  }
}

struct RelayRun {
  Stats join_ms;
  double total_s = 0;
  Tally students, fakes;
  long host_before = 0, host_during = 0, host_after = 0;
  long relay_before = 0, relay_during = 0, relay_after = 0;
};

// A class of 500 through the relay, each from its own address or all from one school address,
// with or without one address inventing identities beside it.
RelayRun relayed_run(bool flood, bool shared_address) {
  const auto data = fmt::format("/tmp/zv-identity-flood-{}-{}{}", getpid(), flood, shared_address);
  std::filesystem::remove_all(data);
  auto relay = start_relay(data);
  auto host = start_relayed_host(relay->port);
  RelayRun r;
  r.host_before = rss_kib(host->pid);
  r.relay_before = rss_kib(relay->pid);
  net::io_context io;
  std::vector<double> times;
  std::vector<std::unique_ptr<Ws>> students;
  int lanes_done = 0;
  const auto hostile = net::ip::make_address_v4("127.0.0.1");
  const auto school = net::ip::make_address_v4("127.0.0.2");
  const int lanes = kStudentLanes + (flood ? kFloodLanes : 0);
  if (flood)
    for (int l = 0; l < kFloodLanes; ++l)
      net::co_spawn(io,
                    lane(
                        relayed_join, l, kFloodLanes, kFakes, "fake-", [&](int) { return hostile; }, relay->port,
                        r.fakes, nullptr, nullptr, lanes_done),
                    net::detached);
  const auto t0 = Clock::now();
  const SourceOf student_source = [&](int i) { return shared_address ? school : source_address(i); };
  for (int l = 0; l < kStudentLanes; ++l)
    net::co_spawn(io,
                  lane(relayed_join, l, kStudentLanes, kStudents, "student-", student_source, relay->port, r.students,
                       &times, &students, lanes_done),
                  net::detached);
  r.total_s = drive(io, r.students, lanes_done, lanes, t0, [&] {
    r.host_during = std::max(r.host_during, rss_kib(host->pid));
    r.relay_during = std::max(r.relay_during, rss_kib(relay->pid));
  });
  r.join_ms = percentiles(times);
  students.clear();
  std::this_thread::sleep_for(1s);
  r.relay_after = rss_kib(relay->pid);
  const std::string end = "end\n";
  if (write(host->in, end.data(), end.size()) >= 0) r.host_after = std::atol(read_line(host->out, 30s).c_str());
  std::filesystem::remove_all(data);
  return r;
}

void print_relayed(const char* what, const RelayRun& r, const RelayRun& base) {
  fmt::print(
      "relay, {}: {} students joined in {:.2f} s, join p50 {:.1f} ms p99 {:.1f} ms (refused {}, failed {}); "
      "p99 {:.2f}x the same class without the flood\n",
      what, r.students.admitted, r.total_s, r.join_ms.p50, r.join_ms.p99, r.students.refused, r.students.failed,
      r.join_ms.p99 / base.join_ms.p99);
  if (r.fakes.admitted + r.fakes.refused + r.fakes.failed > 0)
    fmt::print("          {} invented identities from one address: {} admitted, {} refused, {} failed\n", kFakes,
               r.fakes.admitted, r.fakes.refused, r.fakes.failed);
  fmt::print("          RSS (KiB) host before {} during {} after the session {}; relay before {} during {} after {}\n",
             r.host_before, r.host_during, r.host_after, r.relay_before, r.relay_during, r.relay_after);
}

}  // namespace

int main(int argc, char** argv) {
  raise_file_limit();
  const std::string only = argc > 1 ? argv[1] : "";
  bool ok = true;
  if (only.empty() || only == "lan") {
    const auto base = run(false);
    const auto hostile = run(true);
    fmt::print("baseline: {} students joined in {:.2f} s, join p50 {:.1f} ms p99 {:.1f} ms\n", base.students.admitted,
               base.total_s, base.join_ms.p50, base.join_ms.p99);
    fmt::print("flood:    {} students joined in {:.2f} s, join p50 {:.1f} ms p99 {:.1f} ms (refused {}, failed {})\n",
               hostile.students.admitted, hostile.total_s, hostile.join_ms.p50, hostile.join_ms.p99,
               hostile.students.refused, hostile.students.failed);
    fmt::print("          {} invented identities: {} admitted, {} refused, {} failed\n", kFakes, hostile.fakes.admitted,
               hostile.fakes.refused, hostile.fakes.failed);
    fmt::print("ratio flood/baseline: total {:.2f}x, p50 {:.2f}x, p99 {:.2f}x\n", hostile.total_s / base.total_s,
               hostile.join_ms.p50 / base.join_ms.p50, hostile.join_ms.p99 / base.join_ms.p99);
    fmt::print("server RSS (KiB): baseline {} / {} / {}; flood before {} during {} after the session {}\n",
               base.rss_before, base.rss_during, base.rss_after, hostile.rss_before, hostile.rss_during,
               hostile.rss_after);
    fmt::print(
        "after the session (KiB): allocator committed {} (peak {}), RSS after a late give-back {} (baseline); "
        "committed {} (peak {}), RSS after a late give-back {} (flood)\n",
        base.heap_committed, base.heap_peak, base.rss_late_trim, hostile.heap_committed, hostile.heap_peak,
        hostile.rss_late_trim);
    ok = ok && hostile.students.admitted == kStudents;
  }
  if (only.empty() || only == "relay") {
    for (const bool shared : {false, true}) {
      const auto base = relayed_run(false, shared);
      const auto flood = relayed_run(true, shared);
      const char* what = shared ? "a class behind one school address" : "a class from addresses of its own";
      print_relayed(fmt::format("{}, baseline", what).c_str(), base, base);
      print_relayed(fmt::format("{}, beside the flood", what).c_str(), flood, base);
      ok = ok && flood.students.admitted == kStudents && base.students.admitted == kStudents;
    }
  }
  return ok ? 0 : 1;
}
