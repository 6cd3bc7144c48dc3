/*
 * Gives the live tests a throwaway database on disk, a matching playlist in memory and a way to
 * wait for background work. SessionDb creates its directory, opens the store in it, then adds the
 * session and its questions, and removes the directory again at the end. Database rows and
 * in-memory items share one numbering: sq ids start at 1, sort_order at 0.
 */
#pragma once
// A file database with one session and its questions, and small waits for work on the runtime.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "archive/archive.hpp"
#include "session/state.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::live::testing {

// The random suffix keeps repeated or parallel runs with the same name apart; an existing
// directory would be reused without an error.
inline std::filesystem::path fresh_dir(const std::string& name) {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() / ("zv-live-" + name + "-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir;
}

// Waits until the condition holds, at most `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  // The steady clock is used so that a change of the system time cannot shorten or stretch the
  // wait.
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the time, so it is evaluated at least once even with a limit of
  // zero. A slow condition can run past the limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The playlist of `count` choice questions A/B whose sq ids (and question ids) run from 1.
inline std::vector<session::state::PlaylistItem> choice_items(std::int64_t count) {
  std::vector<session::state::PlaylistItem> items;
  for (std::int64_t sq = 1; sq <= count; ++sq) {
    session::state::PlaylistItem item;
    item.sq_id = sq;
    item.question_id = sq;
    item.qtype = "mc_single";
    item.title = "Q" + std::to_string(sq);
    item.options = nlohmann::json::parse(R"({"choices":[{"id":"a","text":"A"},{"id":"b","text":"B"}]})");
    items.push_back(std::move(item));
  }
  return items;
}

struct SessionDb {
  explicit SessionDb(int questions = 3, const std::string& name = "db") : dir(fresh_dir(name)) {
    store = std::make_shared<store::Store>(store::Store::open(dir / "zentavio.db"));
    store->with([&](SQLite::Database& db) {
      session_id = archive::create_session(db, std::nullopt, "anonymous", "123456");
      for (int i = 0; i < questions; ++i) {
        store::sql::execute(db,
                            "INSERT INTO questions (created_at, updated_at, qtype, title, body_md) "
                            "VALUES (datetime('now'), datetime('now'), 'open', 'F', '')");
        // Must be read before the next insert, which replaces the connection's last row id.
        const auto q = db.getLastInsertRowid();
        store::sql::execute(db,
                            "INSERT INTO session_questions (session_id, question_id, sort_order) VALUES (?1, ?2, ?3)",
                            session_id, q, i);
        // For i = 0 the row has sort_order 0 and is found under sq id 1.
        rows[i + 1] = db.getLastInsertRowid();
      }
    });
  }
  ~SessionDb() {
    // The store is let go before its directory is deleted, since an open database file can block
    // removal on some platforms. A copy of the pointer held elsewhere would keep it open.
    store.reset();
    std::error_code ec;
    // The error code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::filesystem::remove_all(dir, ec);
  }

  // The arguments are bound in order to ?1, ?2 and so on, and the result is returned from inside
  // the store access.
  template <class T, class... A>
  T one(const std::string& query, const A&... args) {
    return store->with([&](SQLite::Database& db) { return store::sql::one<T>(db, query, args...); });
  }
  template <class... A>
  int exec(const std::string& query, const A&... args) {
    return store->with([&](SQLite::Database& db) { return store::sql::execute(db, query, args...); });
  }

  std::filesystem::path dir;
  std::shared_ptr<store::Store> store;
  std::int64_t session_id = 0;
  std::map<std::int64_t, std::int64_t> rows;  // sq_id -> session_questions row
};

}  // namespace zv::live::testing
