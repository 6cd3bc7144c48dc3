// The store writer against a bare loop of the same upsert: 20,000 answers (200 devices x 100
// questions) on a file database, from the first send to the last acknowledgement, and the bare
// loop with one transaction per batch of the writer's size, in the same run.
// Goal: at least 20,000 answers/s through the writer, at most twice the bare loop's time.
//
// Measured 2026-12-19 16:45 (bench preset, Release, at aed326e: the writer telling a device its
// answer is stored only after the commit; taskset -c 8-11 of a fifteen-core machine, load average
// 15-20 from other helpers' builds), three runs: writer over bare loop 1.13 / 1.23 / 1.52 (min /
// median / max, ok); writer 0.99-1.16 s, 17,276 / 19,266 / 20,161 answers/s (below the 20,000 in
// two of three, with the bare loop itself at only 22,859-26,220 answers/s on the loaded machine).
// No earlier figures of this program to compare with.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "common/json/strict.hpp"
#include "live/session_manager.hpp"
#include "live/store_writer.hpp"
#include "rt/runtime.hpp"
#include "session/engine.hpp"
#include "archive/archive.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace {

using namespace zv;
constexpr int kDevices = 200;
constexpr int kQuestions = 100;
constexpr int kAnswers = kDevices * kQuestions;

struct Db {
  std::filesystem::path dir;
  std::shared_ptr<store::Store> store;
  std::int64_t session = 0;
  std::map<std::int64_t, std::int64_t> sq_rows;
  std::map<std::string, std::int64_t> sp_rows;

  explicit Db(const std::string& name) {
    dir = std::filesystem::temp_directory_path() / ("zv-writer-bench-" + name + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    store = std::make_shared<store::Store>(store::Store::open(dir / "zentavio.db"));
    store->with([&](SQLite::Database& db) {
      store::sql::in_savepoint(db, "fuellen", [&] {
        session = archive::create_session(db, std::nullopt, "anonymous", "123456");
        for (int q = 0; q < kQuestions; ++q) {
          store::sql::execute(db, "INSERT INTO questions (created_at, updated_at, qtype, title, body_md) "
                                  "VALUES (datetime('now'), datetime('now'), 'mc_single', 'F', '')");
          store::sql::execute(db, "INSERT INTO session_questions (session_id, question_id, sort_order) VALUES (?1, ?2, ?3)",
                              session, db.getLastInsertRowid(), q);
          sq_rows[q + 1] = db.getLastInsertRowid();
        }
        for (int d = 0; d < kDevices; ++d) {
          const std::string id = "device-" + std::to_string(d);
          sp_rows[id] = archive::upsert_participant(db, session, id, "Teilnehmer " + std::to_string(d + 1), std::nullopt);
        }
      });
    });
  }
  ~Db() {
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

nlohmann::json payload(int i) { return {{"choice", i % 4}, {"confidence", "sure"}}; }

double through_writer() {
  Db db("writer");
  auto ch = rt::mpsc::channel<session::PersistOp>(session::persist_capacity);
  auto finish = std::make_shared<live::WriterFinish>();
  live::spawn_store_writer({db.store, db.session, std::move(ch.receiver), live::make_sq_rows(db.sq_rows), db.sp_rows, finish});
  std::mutex m;
  std::condition_variable cv;
  int acked = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kAnswers; ++i) {
    session::persist::RecordAnswer a;
    a.client_id = "device-" + std::to_string(i % kDevices);
    a.sq_id = 1 + i / kDevices;
    a.payload = payload(i);
    a.time_taken_s = 3.5;
    a.after_commit = [&] {
      std::lock_guard lock(m);
      if (++acked == kAnswers) cv.notify_all();
    };
    (void)ch.sender.send_blocking(std::move(a), std::chrono::seconds(60));
  }
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return acked == kAnswers; });
  const auto t1 = std::chrono::steady_clock::now();
  lock.unlock();
  ch.sender = {};
  finish->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  return std::chrono::duration<double>(t1 - t0).count();
}

double bare_loop() {
  Db db("bare");
  const auto t0 = std::chrono::steady_clock::now();
  for (int start = 0; start < kAnswers; start += static_cast<int>(live::batch_limit)) {
    db.store->with([&](SQLite::Database& c) {
      store::sql::in_savepoint(c, "stapel", [&] {
        for (int i = start; i < std::min(kAnswers, start + static_cast<int>(live::batch_limit)); ++i)
          archive::record_answer(c, db.sq_rows[1 + i / kDevices], db.sp_rows["device-" + std::to_string(i % kDevices)],
                                        common::json::dump(payload(i)), 3.5, std::nullopt);
      });
    });
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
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
