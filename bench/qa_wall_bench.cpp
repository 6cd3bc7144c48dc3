// Load driver for the question-and-answer wall: 500 phones joined to the participant server (in a
// child process, the real engine and the real store writer on a file database, as a lesson runs
// them) answer a question in rounds while the wall is quiet (the baseline row), busy at a class's
// pace, and flooded. Reports the server's resident memory (now and its peak), the bytes each phone
// received during the phase, and an answer's acknowledgement p50/p99 with its ratio to the quiet
// room of the same run. Each phase runs on a server of its own, so that no phase inherits
// another's memory.
//
// Class pace: every phone posts twice and votes five times within 20 s (some 175 wall actions a
// second). Flood: every phone sends a post and five votes every half second for 20 s (6,000 a
// second), far past what the wall takes from a device; what it refuses it refuses at once.
//
// Measured 2026-12-27 10:59 (bench preset, Release, taskset -c 2-14 of a fifteen-core machine,
// load average 22 from other helpers' builds), the engine with a lesson's limits: quiet wall ack
// p50/p99 14/28 ms, server RSS +29 MiB (peak 38), 441 bytes per phone; class pace (1,000 posts,
// 2,400 votes) 18/73 ms (p99 2.64x the quiet room), RSS +37 MiB (peak 47), 252 KB per phone in
// 20 s; flood (20,000 posts, 100,000 votes sent) 35/167 ms (6.03x), RSS +25 MiB (peak 49), 213 KB
// per phone. With the limits lifted (10:56, same code) the flood's commands all reach the engine:
// class pace 2.79x, flood 302x (6.4 s), memory still at a 50 MiB peak. Before devices shared one
// view (10:40, paced and bounded): class pace p99 337 ms (12.7x), flood 1.9 s (70.9x, limits
// lifted), peak 149 MiB.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lesson_store.hpp"
#include "rt/runtime.hpp"
#include "server/participant_server.hpp"
#include "session/engine.hpp"
#include "ws_driver.hpp"

using namespace zv::bench::ws;

namespace {

namespace session = zv::session;

constexpr int kPhones = 500;
constexpr int kAnsweringPerRound = 100;
constexpr auto kPhase = std::chrono::seconds(20);
constexpr auto kRoundGap = std::chrono::milliseconds(500);

enum class Wall { Quiet, Class, Flood };

double last_baseline = 0;  // the quiet phase's ack p99, in microseconds

const char* name_of(Wall w) {
  switch (w) {
    case Wall::Quiet: return "quiet wall (baseline)";
    case Wall::Class: return "class pace";
    case Wall::Flood: return "flood";
  }
  return "";
}

// --- the server side (child process) ----------------------------------------------------------

[[noreturn]] void run_server(int out_fd, const std::string& db_dir) {
  raise_file_limit();
  zv::bench::lesson::LessonDb db(db_dir, 2);
  auto persist = zv::bench::lesson::start_writer(db, std::make_shared<zv::live::WriterFinish>());
  // The limits of a lesson: a flood meets the device's command bucket as it would in class.
  session::EngineOptions options;
  auto lesson = zv::bench::lesson::two_choice_lesson("123456");
  lesson.qa.enabled = true;
  lesson.qa.all_allowed = true;
  serve_participants(out_fd, session::spawn(std::move(lesson), std::move(persist), std::move(options)));
}

Child start_server(const std::string& db_dir) {
  return start_child([&](int out_fd) { run_server(out_fd, db_dir); });
}

// --- phones -----------------------------------------------------------------------------------

struct Phone {
  std::unique_ptr<Ws> ws;
  std::uint64_t bytes = 0;
  Clock::time_point answer_sent{};
  bool waiting = false;
};

struct Tally {
  std::vector<double> acks;  // microseconds
  int joined = 0;
  bool counting = false;
};

// Joins, then reads everything the server sends: bytes counted while the phase runs, each answer's
// acknowledgement timed.
net::awaitable<void> phone_life(Phone& p, int index, int port, Tally& t) {
  p.ws = co_await open_device(index, port, "127.0.0.1:" + std::to_string(port), "/ws");
  const auto hello = fmt::format(
      R"({{"v":2,"t":"join","d":{{"client_id":"p{}","session_code":"123456","name":"P{}"}}}})", index, index);
  co_await p.ws->async_write(net::buffer(hello), net::use_awaitable);
  beast::flat_buffer b;
  co_await p.ws->async_read(b, net::use_awaitable);  // state
  b.consume(b.size());
  ++t.joined;
  for (;;) {
    auto [ec, n] = co_await p.ws->async_read(b, use_tuple);
    if (ec) co_return;
    if (t.counting) p.bytes += n;
    const auto text = beast::buffers_to_string(b.data());
    b.consume(b.size());
    if (p.waiting && text.find("\"answer_ack\"") != std::string::npos) {
      p.waiting = false;
      t.acks.push_back(std::chrono::duration<double, std::micro>(Clock::now() - p.answer_sent).count());
    }
  }
}

// One phase on a fresh server: phones join, then answer in rounds while the wall is as `wall` says.
void run_phase(Wall wall, const std::string& db_dir, double baseline_p99) {
  const auto server = start_server(db_dir);
  net::io_context io(1);
  std::vector<Phone> phones(kPhones);
  std::vector<std::unique_ptr<Outbox>> out;
  Tally t;
  const long rss_before = rss_kib(server.pid);
  for (int i = 0; i < kPhones; ++i) net::co_spawn(io, phone_life(phones[i], i, server.port, t), net::detached);
  run_until(
      io, [&] { return t.joined == kPhones; }, 120s);
  if (t.joined != kPhones) throw std::runtime_error("phones did not join");
  for (auto& p : phones) out.push_back(std::make_unique<Outbox>(*p.ws));

  std::mt19937 random(7);
  int posts_sent = 0, votes_sent = 0, round = 0;
  t.counting = true;
  const auto start = Clock::now();
  auto next_round = start;
  auto next_wall = start;
  const auto wall_step = wall == Wall::Flood ? std::chrono::milliseconds(500) : std::chrono::milliseconds(100);
  while (Clock::now() - start < kPhase) {
    const auto now = Clock::now();
    if (now >= next_round) {
      for (int k = 0; k < kAnsweringPerRound; ++k) {
        auto& p = phones[(round * kAnsweringPerRound + k) % kPhones];
        if (p.waiting) continue;  // its last answer is still unacknowledged: counted when it comes
        p.waiting = true;
        p.answer_sent = Clock::now();
        out[&p - phones.data()]->push(fmt::format(
            R"({{"v":2,"t":"answer_submit","d":{{"sq_id":1,"submit_id":"r{}-{}","payload":{{"choice":"{}"}}}}}})",
            round, k, (round + k) % 2 ? "a" : "b"));
      }
      ++round;
      next_round += kRoundGap;
    }
    if (wall != Wall::Quiet && now >= next_wall) {
      // Class pace: every 100 ms 5 phones post and 12 vote; flood: every 500 ms every phone posts
      // once and votes five times.
      const int posting = wall == Wall::Flood ? kPhones : 5;
      const int voting = wall == Wall::Flood ? kPhones * 5 : 12;
      for (int k = 0; k < posting; ++k) {
        const int i = static_cast<int>(random() % kPhones);
        out[i]->push(fmt::format(R"({{"v":2,"t":"qa_ask","d":{{"text":"Frage {} von {}"}}}})", posts_sent++, i));
      }
      for (int k = 0; k < voting; ++k) {
        const int i = static_cast<int>(random() % kPhones);
        const int item =
            1 + static_cast<int>(random() % static_cast<unsigned>(std::max(1, std::min(posts_sent, 1000))));
        out[i]->push(fmt::format(R"({{"v":2,"t":"qa_vote","d":{{"id":{},"up":true}}}})", item));
        ++votes_sent;
      }
      next_wall += wall_step;
    }
    io.run_for(std::chrono::milliseconds(5));
  }
  // The last answers' acknowledgements.
  run_until(
      io, [&] { return std::none_of(phones.begin(), phones.end(), [](const Phone& p) { return p.waiting; }); }, 60s);
  t.counting = false;
  const long rss_now = rss_kib(server.pid);
  const long rss_peak = peak_rss_kib(server.pid);
  std::uint64_t bytes = 0;
  for (const auto& p : phones) bytes += p.bytes;
  const auto s = percentiles(t.acks);
  fmt::print("{:<22} {:>7} {:>7} | {:>9.0f} {:>9.0f} {:>9} | {:>9.0f} {:>9.0f} {:>6.2f}\n", name_of(wall), posts_sent,
             votes_sent, static_cast<double>(rss_now - rss_before) / 1024.0, static_cast<double>(rss_peak) / 1024.0,
             bytes / kPhones, s.p50 / 1000.0, s.p99 / 1000.0, baseline_p99 > 0 ? s.p99 / baseline_p99 : 1.0);
  std::fflush(stdout);
  for (auto& p : phones) beast::get_lowest_layer(*p.ws).close();
  io.run_for(std::chrono::milliseconds(200));
  kill(server.pid, SIGKILL);
  waitpid(server.pid, nullptr, 0);
  if (wall == Wall::Quiet) last_baseline = s.p99;
}

}  // namespace

int main() {
  raise_file_limit();
  const auto dir = zv::bench::lesson::fresh_dir("qa-wall-bench").string();
  fmt::print("{} phones, {} answering every {} ms for {} s; memory in MiB, bytes per phone in the phase\n", kPhones,
             kAnsweringPerRound, kRoundGap.count(), kPhase.count());
  fmt::print("{:<22} {:>7} {:>7} | {:>9} {:>9} {:>9} | {:>9} {:>9} {:>6}\n", "wall", "posts", "votes", "RSS +MiB",
             "peak MiB", "B/phone", "ack p50", "ack p99", "p99 x");
  run_phase(Wall::Quiet, dir + "/quiet", 0);
  const double baseline = last_baseline;
  run_phase(Wall::Class, dir + "/class", baseline);
  run_phase(Wall::Flood, dir + "/flood", baseline);
  std::filesystem::remove_all(dir);
}
