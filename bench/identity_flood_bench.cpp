// One hostile phone invents identities while a class joins: the real engine behind the real
// participant server (a child process), 10,050 joins with fresh client ids from 127.0.0.1 while 500
// students join from 127.0.0.2 (a class behind one school address). Baseline: the same 500 joins
// into a fresh server without the flood, in the same run. Reports the students' join times, their
// ratio to the baseline, what the flood got in, and the server's resident memory before, during
// and after the session.
//
// Measured 2026-12-18 04:08 and 04:33 (ci build, Release -O2, taskset -c 2-7 of a sixteen-core
// machine, test runs beside it), every program allocating through mimalloc: 10,050 invented
// identities, 600 admitted, 9,450 refused; the students' join p99 2.41x / 1.50x the baseline's.
// After the session the server stays at 24.2-24.8 MB (baseline) and 35.6-36.1 MB (flood)
// resident, against 15.7 and 17.4 MB with glibc's malloc: the allocator keeps each thread's freed
// pages for the next session, and a late give-back finds nothing more to return.
//
// One run (Release CI build with the benchmarks switched on, 8 cores shared with other builds):
//   baseline: 500 students in 0.59 s, join p50 29.1 ms, p99 56.0 ms
//   flood:    500 students in 1.45 s, join p50 68.7 ms, p99 115.5 ms (none refused or failed);
//             10,050 invented identities: 601 admitted, 9,449 refused
//   ratio flood/baseline: total 2.43x, p50 2.36x, p99 2.06x
//   server RSS (KiB): baseline before 8,100 / during 24,124 / after 15,668;
//                     flood before 11,832 / during 43,960 / after the session 17,392
//   after the session: heap in use 713 KiB (baseline) and 887 KiB (flood); one more trim then
//   finds nothing more to return (15,760 and 17,484 KiB). The session's memory goes back when the
//   engine's event ring goes, the last thing of a session: the participant server's reader and
//   connections keep it, and it is often freed on an io thread after the last engine handle went.
#include <mimalloc.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "rt/memory.hpp"
#include "rt/runtime.hpp"
#include "server/participant_server.hpp"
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

std::unique_ptr<Child> start_server() {
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe");
  auto c = std::make_unique<Child>();
  c->pid = fork();
  if (c->pid == 0) {
    close(to_child[1]);
    close(from_child[0]);
    run_server(to_child[0], from_child[1]);
  }
  close(to_child[0]);
  close(from_child[1]);
  c->in = to_child[1];
  c->out = from_child[0];
  c->port = std::stoi(read_line(c->out, 10s));
  return c;
}

// --- devices ----------------------------------------------------------------------------------

struct Tally {
  int admitted = 0, refused = 0, failed = 0;
};

// Opens a socket from `source`, joins with `client_id`, reads the first answer; keeps the socket
// in `keep` when given, else closes it.
net::awaitable<void> join_once(net::ip::address_v4 source, int port, std::string client_id, Tally& tally,
                               std::vector<double>* times, std::vector<std::unique_ptr<Ws>>* keep) {
  const auto t0 = Clock::now();
  try {
    auto ex = co_await net::this_coro::executor;
    auto ws = std::make_unique<Ws>(ex);
    auto& socket = beast::get_lowest_layer(*ws).socket();
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(source, 0));
    co_await socket.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), net::use_awaitable);
    co_await ws->async_handshake("127.0.0.1:" + std::to_string(port), "/ws", net::use_awaitable);
    ws->text(true);
    const auto hello = fmt::format(
        R"({{"v":2,"t":"join","d":{{"client_id":"{}","session_code":"123456","name":"{}"}}}})", client_id, client_id);
    co_await ws->async_write(net::buffer(hello), net::use_awaitable);
    beast::flat_buffer b;
    co_await ws->async_read(b, net::use_awaitable);
    const auto got = beast::buffers_to_string(b.data());
    if (got.find(R"("t":"state")") != std::string::npos) {
      ++tally.admitted;
      if (times) times->push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (keep) keep->push_back(std::move(ws));
    } else {
      ++tally.refused;
    }
  } catch (...) {
    ++tally.failed;
  }
}

net::awaitable<void> lane(int first, int step, int count, const char* prefix, net::ip::address_v4 source, int port,
                          Tally& tally, std::vector<double>* times, std::vector<std::unique_ptr<Ws>>* keep, int& done) {
  for (int i = first; i < count; i += step) co_await join_once(source, port, fmt::format("{}{}", prefix, i), tally, times, keep);
  ++done;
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
  const auto class_address = net::ip::make_address_v4("127.0.0.2");
  const auto hostile = net::ip::make_address_v4("127.0.0.1");
  const int lanes = kStudentLanes + (flood ? kFloodLanes : 0);
  if (flood)
    for (int l = 0; l < kFloodLanes; ++l)
      net::co_spawn(io, lane(l, kFloodLanes, kFakes, "fake-", hostile, child->port, r.fakes, nullptr, nullptr, lanes_done),
                    net::detached);
  const auto t0 = Clock::now();
  Clock::time_point students_done{};
  for (int l = 0; l < kStudentLanes; ++l)
    net::co_spawn(io,
                  lane(l, kStudentLanes, kStudents, "student-", class_address, child->port, r.students, &times, &students,
                       lanes_done),
                  net::detached);
  run_until(io, [&] {
    r.rss_during = std::max(r.rss_during, rss_kib(child->pid));
    if (students_done == Clock::time_point{} && r.students.admitted + r.students.refused + r.students.failed == kStudents)
      students_done = Clock::now();
    return lanes_done == lanes;
  }, 600s);
  if (students_done == Clock::time_point{}) students_done = Clock::now();
  r.total_s = std::chrono::duration<double>(students_done - t0).count();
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

}  // namespace

int main() {
  raise_file_limit();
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
  fmt::print("after the session (KiB): allocator committed {} (peak {}), RSS after a late give-back {} (baseline); "
             "committed {} (peak {}), RSS after a late give-back {} (flood)\n",
             base.heap_committed, base.heap_peak, base.rss_late_trim, hostile.heap_committed, hostile.heap_peak,
             hostile.rss_late_trim);
  return hostile.students.admitted == kStudents ? 0 : 1;
}
