// The store writer against a bare loop of the same upsert: 20,000 answers (200 devices x 100
// questions) on a file database, from the first send to the last acknowledgement, and the bare
// loop with one transaction per batch of the writer's size, in the same run.
// Goal: at least 20,000 answers/s through the writer, at most twice the bare loop's time.
//
// Measured 2026-12-19 18:29 (bench preset, Release, at a0b9615: the writer's and the bare loop's
// statements prepared once per connection; taskset -c 10-13 of a fifteen-core machine, load
// average 12-19), three runs: writer over bare loop 1.14 / 1.15 / 1.84 (ok); 51,469 / 52,899 /
// 53,630 answers/s (ok), the bare loop 60,939-94,735 answers/s. Three runs just before (load
// 22-31): 1.15-2.06, 30,555-51,023 answers/s. The first run of the day here, with every statement
// prepared per row: 15,757 answers/s, the bare loop 22,772.
//
// Measured 2026-12-19 16:45 (bench preset, Release, at aed326e: the writer telling a device its
// answer is stored only after the commit; taskset -c 8-11 of a fifteen-core machine, load average
// 15-20 from other helpers' builds), three runs: writer over bare loop 1.13 / 1.23 / 1.52 (min /
// median / max, ok); writer 0.99-1.16 s, 17,276 / 19,266 / 20,161 answers/s (below the 20,000 in
// two of three, with the bare loop itself at only 22,859-26,220 answers/s on the loaded machine).
// No earlier figures of this program to compare with.
#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "lesson_store.hpp"
#include "rt/runtime.hpp"

namespace {

using namespace zv;
using bench::lesson::LessonDb;
constexpr int kDevices = 200;
constexpr int kQuestions = 100;
constexpr int kAnswers = kDevices * kQuestions;

nlohmann::json payload(int i) { return {{"choice", i % 4}, {"confidence", "sure"}}; }

bench::lesson::AnswerRow row(int i) { return {1 + i / kDevices, bench::lesson::device_id(i % kDevices), payload(i)}; }

double through_writer() {
  LessonDb db(bench::lesson::fresh_dir("writer"), kQuestions, kDevices);
  auto finish = std::make_shared<live::WriterFinish>();
  auto sender = bench::lesson::start_writer(db, finish);
  std::mutex m;
  std::condition_variable cv;
  int acked = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kAnswers; ++i) {
    const auto r = row(i);
    session::persist::RecordAnswer a;
    a.client_id = r.client_id;
    a.sq_id = r.sq_id;
    a.payload = r.payload;
    a.time_taken_s = 3.5;
    a.after_commit = [&] {
      std::lock_guard lock(m);
      if (++acked == kAnswers) cv.notify_all();
    };
    (void)sender.send_blocking(std::move(a), std::chrono::seconds(60));
  }
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return acked == kAnswers; });
  const auto t1 = std::chrono::steady_clock::now();
  lock.unlock();
  sender = {};
  finish->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  return std::chrono::duration<double>(t1 - t0).count();
}

double bare_loop() {
  LessonDb db(bench::lesson::fresh_dir("bare"), kQuestions, kDevices);
  return bench::lesson::bare_answers(db, kAnswers, row);
}

}  // namespace

int main() {
  const double bare = bare_loop();
  const double writer = through_writer();
  fmt::print("answers: {}\n", kAnswers);
  fmt::print("bare loop:    {:.3f} s  ({:.0f} answers/s)\n", bare, kAnswers / bare);
  fmt::print("store writer: {:.3f} s  ({:.0f} answers/s)\n", writer, kAnswers / writer);
  fmt::print("ratio writer/bare: {:.2f}  (goal <= 2.00, >= 20000 answers/s)\n", writer / bare);
  zv::rt::shutdown();
  return 0;
}
