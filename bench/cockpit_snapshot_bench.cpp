// The cockpit snapshot as the engine builds it once its command queue runs empty: 500, 1,000 and
// 4,096 persons, 60 items answered by everyone, a group phase and a wall of 1,000 items, one scale
// question open with its live chart and the last question revealed. The build is reported against
// writing the finished snapshot as text, which the forwarder does with every snapshot anyway
// (goal: at most 2). Then a burst of as many answers as persons to the engine itself (1,000 and
// 4,096 persons): how many snapshots it builds and how long a change waits at most for the first
// snapshot that shows it, against the teacher interface's forwarder, which passes on at most one
// snapshot every 150 ms, always the newest.
//
// Measured 2026-12-19 11:35 (ci build, Release -O2, taskset -c 2-7 of a fifteen-core machine with
// other tenants), unchanged: build against writing 3.28x / 2.55x / 2.68x at 500 / 1,000 / 4,096
// persons (7.9 / 8.2 / 22.4 ms); bursts: 1,000 persons 3 snapshots, a change waits at most 156 ms;
// 4,096 persons 3 snapshots, at most 167 ms.
//
// Measured 2026-12-19 06:25-07:25 (ci build, Release -O2, taskset -c 2-7 of a fifteen-core machine
// with a noisy neighbour, test runs on the other cores in the later runs). At 4,096 persons the one
// walk over all 245,760 stored answers that counts each item's answers took 29-34 ms of a 32-38 ms
// side-by-side phase. Now the answers are counted in slices side by side, each slice walking the
// maps of eight participants in step (the walk waits on memory: the slices' CPU time fell from
// 25-31 ms in turn to 13-18 ms in step), and the group phase and group answers are built beside
// the other parts. Build against writing, three runs: 2.62-7.05x / 2.17-4.80x / 2.45-2.96x at 500
// / 1,000 / 4,096 persons (6.5-9.8 / 7.9-10.1 / 23.6-24.2 ms; writing itself swings 1.4-9.7 ms on
// this machine); the code before, same hour: 3.25x / 4.24x / 4.53-6.18x (29.1-56.4 ms at 4,096).
// Bursts: 1,000 persons 3 snapshots, a change waits at most 153-162 ms; 4,096 persons 3, at most
// 157-181 ms. What is left at 4,096: the side-by-side phase 12-17 ms for about 35 ms of CPU on
// four threads, the revealed chart and the wall as single tasks (4-12 and 3-8 ms), the rows'
// sort on the engine's thread (1.4-2.0 ms), and freeing the snapshot. A table from item id to
// place instead of a binary search per answer changed nothing beyond the noise; left out.
//
// Measured 2026-12-18 03:40-04:33 (ci build, Release -O2, taskset -c 2-7 of a sixteen-core machine,
// a test run on cores 8-15 in the later two), every program allocating through mimalloc, three
// runs: build against writing 2.95-3.84x / 2.16-2.51x / 2.42-3.15x at 500 / 1,000 / 4,096 persons
// (8.2-11.4 / 10.3-11.5 / 30.4-39.0 ms; with glibc's malloc 15.2 / 16.2 / 59.4 ms): allocating
// and freeing the rows' JSON was most of the build. Bursts unchanged: 1,000 persons 3 snapshots, a
// change waits at most 157-161 ms; 4,096 persons 3 snapshots, at most 175-221 ms. In the relayed
// benchmark's room (two questions, 4,096 persons) a snapshot takes 7.8 ms against 12.8 ms.
//
// Measured 2026-12-18 01:50 (ci build, Release -O2, taskset -c 2-7 of a sixteen-core machine, a
// two-core test run on cores 0-1), a costly snapshot amid a burst without a pause waiting twenty
// times its cost, at most a second: build against writing 4.92x / 5.43x / 4.91x at 500 / 1,000 /
// 4,096 persons (15.2 / 16.2 / 59.4 ms); bursts: 1,000 persons 3 snapshots in 199 ms, a change
// waits at most 160 ms; 4,096 persons 3 snapshots in 336 ms, at most 239 ms (before: 4, 202 ms).
// The burst's last state still comes once the queue has been empty for 5 ms, and never later
// than one forwarding period after the burst's last answer (plus its build).
//
// Measured 2026-12-17 22:25 (ci build, Release -O2, taskset -c 2-7 of a sixteen-core machine, quiet),
// a costly snapshot waiting for a burst's pause (or one forwarding period): build against writing
// 5.14x / 3.69x / 6.20x at 500 / 1,000 / 4,096 persons (22.6 / 22.3 / 55.1 ms); bursts sent at
// once: 1,000 persons 3 snapshots, a change waits at most 161 ms; 4,096 persons 4 snapshots, at
// most 202 ms.
//
// Measured 2026-12-17 19:46 (ci build, Release -O2, taskset -c 2-7 of a sixteen-core machine, a
// two-core run of the whole suite on cores 0-1), unchanged code: build against writing 4.08x /
// 5.35x / 4.18x at 500 / 1,000 / 4,096 persons (22.1 / 25.9 / 59.5 ms); bursts: 1,000 persons 3
// snapshots, a change waits at most 169 ms; 4,096 persons 4 snapshots, at most 196 ms.
//
// Measured 2026-12-17 16:55 (ci build, Release -O2, taskset -c 2-7, a test run on the other two
// cores), the participant rows in slices of 512 and the playlist, wall, judgements and charts built
// side by side on the engine's thread and three of the blocking pool's: build/dump 15.38/4.01 ms at
// 500 persons (3.84x; under 512 persons everything is built in turn), 15.99/5.16 ms at 1,000
// (3.10x), 53.06/11.74 ms at 4,096 (4.52x; 67.56 ms built in turn, same hour). The build's time
// includes freeing the snapshot. Left in turn on the engine's thread: collecting and sorting the
// rows (2.7-3.0 ms at 4,096), the sections that do not grow with the room; the longest task is a
// chart over every answer. A room like relay_host_bench's (four items, no wall, 4,096 persons):
// 17.64 -> 14.52 ms. A burst of 1,000 answers builds 3 snapshots, a change waits at most 157 ms;
// 4,096: 5, at most 187 ms.
//
// Measured 2026-12-17 13:50 (ci build, Release -O2, taskset -c 2-7, quiet machine), unchanged
// build: 10.87/1.76 ms at 500 persons (6.16x), 12.14/2.23 ms at 1,000 (5.45x), 41.35/6.33 ms at
// 4,096 (6.54x). A burst of 1,000 answers builds 3 snapshots in 215 ms, a change waits at most 164
// ms; 4,096: 4 in 508 ms, at most 188 ms. Members added in key order with a hint (no comparisons)
// changed the build by 1-3%, within the noise; left out.
//
// Measured 2026-12-17 07:06 (ci build, Release -O2, load average ~4, taskset -c 2-7), the
// participant rows built member by member, a costly snapshot paced at exactly 150 ms (before:
// four times its cost when that was longer): build/dump 8.93/1.65 ms at 500 persons (5.41x),
// 13.93/3.54 ms at 1,000 (3.94x), 48.53/5.60 ms at 4,096 (8.67x; at 06:40 6.94/1.49, 11.17/1.80,
// 38.00/5.13 ms: the goal of 2x stays missed by the build). A burst of 1,000 answers builds 3
// snapshots in 224 ms, a change waits at most 175 ms; a burst of 4,096 builds 4 snapshots in 493
// ms, a change waits at most 200 ms: the forwarder's 150 ms plus one build. With the former pause
// a snapshot of 117.7 ms (the run below) would have come every 471 ms, three forwarding periods
// late.
//
// Measured 2026-12-17 04:15 (ci build, Release -O2, load average ~10), unchanged code: build/dump
// 10.25/2.02 ms at 500 persons (5.08x), 19.07/2.43 ms at 1,000 (7.86x), 97.75/8.43 ms at 4,096
// (11.60x). Here the playlist is the largest share of the build, then the participant rows and
// the wall; in a room of 4,096 with two questions (relay_host_bench) the participant rows are
// about 70% of it, mostly allocating their JSON objects.
//
// Measured 2026-12-17 (ci build, Release -O2, shared machine at load average ~28): build/dump
// 8.62/1.04 ms at 500 persons (8.3x), 20.8/3.33 ms at 1,000 (6.2x), 117.7/4.62 ms at 4,096 (25.5x):
// the goal of 2x is missed by the build itself. The engine instead builds a snapshot that costs
// more than 1.25 ms at most every 150 ms, the forwarder's own pace, so a burst's cost is bounded.
#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "session/cockpit.hpp"
#include "session/engine.hpp"
#include "session/state.hpp"
#include "timing.hpp"

namespace {

using namespace zv::bench;
namespace state = zv::session::state;
using nlohmann::json;

constexpr int kItems = 60;
constexpr int kWall = 1000;
constexpr int kGroupSize = 4;

state::PlaylistItem item(std::int64_t sq_id) {
  state::PlaylistItem i;
  i.sq_id = sq_id;
  i.question_id = 1000 + sq_id;
  i.title = "Frage " + std::to_string(sq_id);
  i.solution_md = sq_id % 2 ? "Lösung" : "";
  if (sq_id % 3 == 0) {
    i.qtype = "scale";
    i.options = {{"min", 1}, {"max", 5}};
  } else {
    i.qtype = "mc_single";
    i.options = {{"choices", json::array({{{"id", "a"}, {"text", "A"}}, {{"id", "b"}, {"text", "B"}}})},
                 {"correct", json::array({"a"})}};
  }
  i.i18n = {{"en", {{"title", "Question " + std::to_string(sq_id)}}}};
  i.state = state::ItemState::Revealed;
  return i;
}

json answer_to(const state::PlaylistItem& i, int person) {
  if (i.qtype == "scale") return {{"value", 1 + person % 5}};
  return {{"choice", person % 3 ? "a" : "b"}};
}

state::SessionState lecture_hall(int persons) {
  std::vector<state::PlaylistItem> items;
  for (int n = 1; n <= kItems; ++n) items.push_back(item(n));
  items[kItems - 3].state = state::ItemState::Open;  // a scale question, shown with its live chart
  items[kItems - 2].state = state::ItemState::Pending;
  items[kItems - 1].state = state::ItemState::Pending;
  state::SessionState s("BENCH1", std::move(items));
  s.phase = state::Phase::Active;
  s.last_revealed = kItems - 3;

  state::GroupPhase phase;
  for (int p = 0; p < persons; ++p) {
    const auto id = "dev-" + std::to_string(p);
    auto& record = s.participants[id];
    record.client_id = id;
    record.label = "Person " + std::to_string(p);
    record.short_code = "K" + std::to_string(p);
    record.connected = p % 10 != 0;
    for (const auto& i : s.items)
      if (i.state != state::ItemState::Pending) record.answers[i.sq_id] = answer_to(i, p);
    if (p % 50 == 0) record.grades[1] = state::Grade{100, "gut"};
    if (p % kGroupSize == 0) {
      const auto n = p / kGroupSize + 1;
      phase.groups.push_back({"group-r1-g" + std::to_string(n), "Gruppe " + std::to_string(n), {}, {}, std::nullopt});
    }
    phase.groups.back().member_ids.push_back(id);
    phase.groups.back().member_labels.push_back(record.label);
  }
  for (const auto& g : phase.groups) {
    auto& pseudo = s.participants[g.slot];
    pseudo.client_id = g.slot;
    pseudo.label = g.name;
    pseudo.connected = false;
  }
  s.group_phase = std::move(phase);

  s.qa.enabled = true;
  for (int n = 1; n <= kWall; ++n) {
    zv::session::qa::QaItem q;
    q.id = static_cast<std::uint32_t>(n);
    q.client_id = "dev-" + std::to_string(n % persons);
    q.label = "Person";
    q.text = "Frage an die Wand Nummer " + std::to_string(n);
    q.at_ms = 1'700'000'000'000 + static_cast<std::uint64_t>(n);
    for (int v = 0; v < n % 7; ++v) q.voters.insert("dev-" + std::to_string(v));
    s.qa.items.push_back(std::move(q));
  }
  s.qa.next_id = kWall;
  return s;
}

struct Burst {
  std::size_t snapshots = 0;
  double longest_delay = 0;  // seconds from an answer's event to the first snapshot after it
  double took = 0;
  std::uint64_t refused = 0;
  std::uint64_t lost = 0;  // events the reader missed
};

// `answers` answers to the open question sent to an engine at once, read as the teacher
// interface's forwarder reads them: how many snapshots the burst builds and how long a change
// waits for the first snapshot that shows it.
Burst answer_burst(int persons, int answers) {
  using Clock = std::chrono::steady_clock;
  auto s = lecture_hall(persons);
  const std::int64_t open = kItems - 2;
  for (auto& [id, record] : s.participants) record.answers.erase(open);
  const auto question = *s.item(open);
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  zv::session::EngineOptions options;
  options.limits = zv::session::RateLimits::lifted();
  auto engine = zv::session::spawn_on(io.get_executor(), std::move(s), std::nullopt, std::move(options));
  auto events = engine.subscribe();
  std::thread runner([&] { io.run(); });
  std::thread sender([&] {
    for (int k = 0; k < answers; ++k)
      engine.send_blocking(zv::session::cmd::Answer{"dev-" + std::to_string(k % persons), open, "b" + std::to_string(k),
                                                    answer_to(question, k), 2.0},
                           std::chrono::milliseconds(60000));
  });
  Burst burst;
  std::vector<Clock::time_point> waiting;  // answers not yet shown by a snapshot
  std::uint64_t seen = 0;
  const auto start = Clock::now();
  // A refused answer gives no AnswerIn; lost events end the count early (and are reported).
  while (seen + burst.refused + burst.lost < static_cast<std::uint64_t>(answers) || !waiting.empty()) {
    auto r = events.try_recv();
    if (const auto* lag = std::get_if<zv::rt::broadcast::Lagged>(&r)) burst.lost += lag->missed;
    const auto* item = std::get_if<zv::rt::broadcast::Item<zv::session::Event>>(&r);
    if (!item) continue;
    const auto now = Clock::now();
    const auto* one = std::get_if<zv::session::event::ToClient>(item->get());
    if (one && std::holds_alternative<zv::session::protocol::msg::Error>(one->msg.value)) ++burst.refused;
    if (std::holds_alternative<zv::session::event::AnswerIn>(**item)) {
      ++seen;
      waiting.push_back(now);
    } else if (std::holds_alternative<zv::session::event::Cockpit>(**item) && seen > 0) {
      ++burst.snapshots;
      if (!waiting.empty())
        burst.longest_delay =
            std::max(burst.longest_delay, std::chrono::duration<double>(now - waiting.front()).count());
      waiting.clear();
    }
  }
  burst.took = std::chrono::duration<double>(Clock::now() - start).count();
  sender.join();
  guard.reset();
  io.stop();
  runner.join();
  return burst;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::size_t sink = 0;
  bool within_goal = true;
  for (const int persons : {500, 1000, 4096}) {
    const auto s = lecture_hall(persons);
    const int rounds = persons >= 4096 ? 10 : 30;
    const auto snapshot = zv::session::cockpit_snapshot(s);
    const double build = seconds(rounds, [&] { sink += zv::session::cockpit_snapshot(s).size(); });
    const double dump = seconds(rounds, [&] { sink += snapshot.dump().size(); });
    const double ratio = build / dump;
    within_goal = within_goal && ratio <= 2.0;
    std::printf("%5d persons: build %8.2f ms  dump %8.2f ms  (%zu bytes)  ratio %5.2f\n", persons, build / rounds * 1e3,
                dump / rounds * 1e3, snapshot.dump().size(), ratio);
  }
  std::printf("goal (build at most twice the dump): %s\n", within_goal ? "met" : "missed");
  for (const int persons : {1000, 4096}) {
    const auto burst = answer_burst(persons, persons);
    std::printf(
        "%5d persons, a burst of %d answers: %zu snapshots in %.0f ms, a change waits at most %.0f ms "
        "(the forwarder passes one every 150 ms); %llu refused, %llu events not read\n",
        persons, persons, burst.snapshots, burst.took * 1e3, burst.longest_delay * 1e3,
        static_cast<unsigned long long>(burst.refused), static_cast<unsigned long long>(burst.lost));
  }
  return sink == 0;
}
