#pragma once
// A lesson's database as the live benchmarks use it: a file database in a folder of its own with
// one session, its questions (`mc_single`) and devices that joined before, if asked; the real store
// writer on it as a lesson starts it; the lesson started on it as the product starts one; and the
// floor beside it, the bare loop of the same join and
// answer upserts on the same disk (each statement prepared once) in transactions of the writer's
// batch size.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "archive/archive.hpp"
#include "common/json/strict.hpp"
#include "live/launch.hpp"
#include "live/session_manager.hpp"
#include "live/store_writer.hpp"
#include "rt/mpsc.hpp"
#include "session/engine.hpp"
#include "session/state.hpp"
#include "store/sql.hpp"
#include "server/crypto.hpp"
#include "store/store.hpp"
#include "timing.hpp"

namespace zv::bench::lesson {

// The client id of the i-th device that joined before the measurement.
inline std::string device_id(int i) { return "device-" + std::to_string(i); }

// A fresh folder under the system's temporary one.
inline std::filesystem::path fresh_dir(const std::string& name) {
  auto dir =
      std::filesystem::temp_directory_path() / ("zv-lesson-" + name + "-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  return dir;
}

// The state of a lesson of two choice questions (options "a" and "b"), the first open: the
// questions of a `LessonDb` made with two.
inline session::state::SessionState two_choice_lesson(const std::string& code) {
  const auto choices = nlohmann::json::parse(R"({"choices":[{"id":"a","text":"A"},{"id":"b","text":"B"}]})");
  std::vector<session::state::PlaylistItem> items;
  for (const std::int64_t sq_id : {1, 2}) {
    session::state::PlaylistItem i;
    i.sq_id = sq_id;
    i.question_id = sq_id;
    i.qtype = "mc_single";
    i.title = "Q" + std::to_string(sq_id);
    i.options = choices;
    if (sq_id == 1) i.state = session::state::ItemState::Open;
    items.push_back(std::move(i));
  }
  return session::state::SessionState(code, std::move(items));
}

struct LessonDb {
  std::filesystem::path dir;
  std::shared_ptr<store::Store> store;
  std::int64_t session = 0;
  std::map<std::int64_t, std::int64_t> sq_rows;  // sq_id (1, 2, ...) -> `session_questions` row
  std::map<std::string, std::int64_t> sp_rows;   // client id -> `session_participants` row

  LessonDb(std::filesystem::path folder, int questions, int joined = 0) : dir(std::move(folder)) {
    std::filesystem::create_directories(dir);
    store = std::make_shared<store::Store>(store::Store::open(dir / "zentavio.db"));
    store->with([&](SQLite::Database& db) {
      store::sql::in_savepoint(db, "fuellen", [&] {
        session = archive::create_session(db, std::nullopt, "anonymous", "123456");
        for (int q = 0; q < questions; ++q) {
          store::sql::execute(db,
                              "INSERT INTO questions (created_at, updated_at, qtype, title, body_md) "
                              "VALUES (datetime('now'), datetime('now'), 'mc_single', 'F', '')");
          store::sql::execute(db,
                              "INSERT INTO session_questions (session_id, question_id, sort_order) VALUES (?1, ?2, ?3)",
                              session, db.getLastInsertRowid(), q);
          sq_rows[q + 1] = db.getLastInsertRowid();
        }
        for (int d = 0; d < joined; ++d)
          sp_rows[device_id(d)] = archive::upsert_participant(db, session, device_id(d),
                                                              "Teilnehmer " + std::to_string(d + 1), std::nullopt);
      });
    });
  }
  LessonDb(const LessonDb&) = delete;
  LessonDb& operator=(const LessonDb&) = delete;
  ~LessonDb() {
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The real store writer on the database, as a lesson's start wires it; the engine sends into the
// returned queue, and `finish` is set once the queue is closed and written.
inline rt::mpsc::Sender<session::PersistOp> start_writer(LessonDb& db, std::shared_ptr<live::WriterFinish> finish) {
  auto ch = rt::mpsc::channel<session::PersistOp>(session::persist_capacity);
  live::spawn_store_writer(
      {db.store, db.session, std::move(ch.receiver), live::make_sq_rows(db.sq_rows), db.sp_rows, std::move(finish)});
  return std::move(ch.sender);
}

// The window's side of a headless host: each event is written out as JSON text on the caller's
// thread, as the windowed program does before it hands the text to its main loop, and goes no
// further.
class HeadlessApp final : public app::App {
 public:
  explicit HeadlessApp(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::expected<std::filesystem::path, std::string> data_dir() const override { return dir_; }
  void emit(std::string_view, const nlohmann::json& payload, std::optional<std::string_view>) override {
    written_.fetch_add(common::json::dump(payload).size(), std::memory_order_relaxed);
  }

 private:
  std::filesystem::path dir_;
  std::atomic<std::size_t> written_{0};
};

// A lesson of two choice questions started as the product starts one: `live::launch` on the
// lesson's database with the session manager, the forwarder of engine events to the window, the
// real store writer, the engine's own limits, the participant server on a free port and, with a
// relay's address, the relay link with the host's own greeting (its 500 places), sealed with `key`.
// Throws what the start throws.
struct ProductLesson {
  LessonDb db;
  HeadlessApp app;
  live::SessionManager mgr;
  live::JoinInfo info;

  ProductLesson(const std::filesystem::path& dir, const std::string& code, std::optional<std::string> relay_url,
                const server::crypto::SessionKey& key)
      : db(dir / "lesson", 2), app(dir / "data") {
    std::filesystem::create_directories(dir / "data");
    live::LaunchArgs args;
    args.code = code;
    args.join_mode = "anonymous";
    args.relay_url = std::move(relay_url);
    if (args.relay_url) {
      args.relay_key = key.to_b64();
      args.relay_host_token = "bench-host-token";
    }
    args.sq_rows = db.sq_rows;
    args.session_id = db.session;
    args.next_sq_id = 3;
    args.server_options.ports = {0};
    info = live::launch(db.store, mgr, app, two_choice_lesson(code), std::move(args));
  }

  // The engine's command queue.
  rt::mpsc::Sender<session::EngineCmd> engine() {
    return *mgr.with_active([](live::ActiveSession& a) { return a.cmd; });
  }
  // Waits up to `limit` for the relay link to stand.
  bool relay_connected(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    for (;;) {
      if (mgr.with_active([](live::ActiveSession& a) { return a.relay_connected->load(); }).value_or(false))
        return true;
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

// One answer row of the bare loop.
struct AnswerRow {
  std::int64_t sq_id = 1;
  std::string client_id;
  nlohmann::json payload;
};

// Seconds for writing `count` rows with `write(db, i)`, in transactions of `per_batch` rows.
inline double bare_batches(LessonDb& db, int count, std::size_t per_batch,
                           const std::function<void(SQLite::Database&, int)>& write) {
  const auto t0 = Clock::now();
  for (int start = 0; start < count; start += static_cast<int>(per_batch)) {
    const int end = std::min(count, start + static_cast<int>(per_batch));
    db.store->with([&](SQLite::Database& c) {
      store::sql::in_savepoint(c, "stapel", [&] {
        for (int i = start; i < end; ++i) write(c, i);
      });
    });
  }
  return seconds_since(t0);
}

// The floor of answers: `row(i)` upserted as the writer does, a batch at a time.
inline double bare_answers(LessonDb& db, int count, const std::function<AnswerRow(int)>& row,
                           std::size_t per_batch = live::batch_limit) {
  std::optional<archive::LiveRows> rows;
  return bare_batches(db, count, per_batch, [&](SQLite::Database& c, int i) {
    if (!rows) rows.emplace(c);
    const auto r = row(i);
    rows->record_answer(db.sq_rows.at(r.sq_id), db.sp_rows.at(r.client_id), common::json::dump(r.payload), 3.5,
                        std::nullopt);
  });
}

// The floor of joins: `count` new devices named by `client(i)`, a batch at a time.
inline double bare_joins(LessonDb& db, int count, const std::function<std::string(int)>& client,
                         std::size_t per_batch = live::join_batch_limit) {
  std::optional<archive::LiveRows> rows;
  return bare_batches(db, count, per_batch, [&](SQLite::Database& c, int i) {
    if (!rows) rows.emplace(c);
    const auto id = client(i);
    db.sp_rows[id] = rows->upsert_participant(db.session, id, "Teilnehmer " + std::to_string(i + 1), std::nullopt);
  });
}

// Prints the floor beside a live benchmark's figures: at 1,000 and 4,096 devices their joins in one
// transaction, and one round of 500 and of 1,000 answers in one transaction each (the median of
// `rounds` rounds), under `dir` on the disk the benchmark's lesson used.
inline void print_floor(const std::filesystem::path& dir, int rounds) {
  for (const int n : {1000, 4096}) {
    LessonDb db(dir / ("floor-" + std::to_string(n)), 2);
    const double joins = bare_joins(db, n, device_id);
    std::string answers;
    for (const int answering : {500, 1000}) {
      std::vector<double> ms;
      for (int r = 0; r < rounds; ++r)
        ms.push_back(1000.0 * bare_answers(
                                  db, answering,
                                  [&](int i) {
                                    return AnswerRow{1, device_id(i), {{"choice", (i + r) % 2 ? "a" : "b"}}};
                                  },
                                  static_cast<std::size_t>(answering)));
      answers += fmt::format(", {} answers {:.2f} ms", answering, median(ms));
    }
    fmt::print("floor at {} devices (bare upserts on the same disk, one transaction each): {} joins {:.1f} ms{}\n", n,
               n, 1000.0 * joins, answers);
  }
}

}  // namespace zv::bench::lesson
