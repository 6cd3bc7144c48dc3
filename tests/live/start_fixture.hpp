/*
 * Builds a fresh directory with a store in it, fills it through small insert helpers and clears
 * both away at the end. The constructor inserts in order of dependency, since a playlist needs its
 * parent's id and an item needs a playlist and a question. Tests add further rows with the same
 * helpers, then pass the result of args to prepare, which works on the same store, manager and
 * app. All SQL written here goes through one and exec, which borrow the database from the store
 * for a single statement.
 */
#pragma once
// A database with questions, a playlist tree with one question block and a course, the managed
// objects a start needs, and a participant server on a port of its own.
#include <filesystem>
#include <memory>
#include <string>

#include "live/exit.hpp"
#include "live/prepare.hpp"
#include "live/session_manager.hpp"
#include "live_fixture.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "support/command_bench.hpp"

namespace zv::live::testing {

struct StartDb {
  explicit StartDb(const std::string& name) : dir(fresh_dir(name)) {
    store = std::make_shared<store::Store>(store::Store::open(dir / "zentavio.db"));
    app.dir = dir;
    // "correct" counts from zero, so 1 is choice "b", as the solution says.
    mc = question("mc_single", R"({"choices":["a","b","c","d","e","f"],"correct":[1],"shuffle":true})", "because b");
    poll = question("poll", R"({"choices":["x","y"]})", "");
    open = question("open", "{}", "free");
    root = node(std::nullopt, "root", "Lesson");
    block = node(root, "complex", "Block");
    // The same question stands in the block and in the root, so two item ids lead to one question
    // id.
    in_block = item(block, mc);
    in_root = item(root, mc);
  }
  ~StartDb() {
    // The session ends first because that still needs the store. The error code keeps a failed
    // removal from throwing out of the destructor.
    end_session_on_exit(mgr, *store);
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // max(id) is the new row only while nothing else inserts between the two statements; the other
  // insert helpers rely on this too.
  std::int64_t question(const std::string& qtype, const std::string& options, const std::string& solution) {
    exec(
        "INSERT INTO questions (created_at, updated_at, qtype, title, body_md, options_json, solution_md) "
        "VALUES (datetime('now'), datetime('now'), ?1, 'Q', 'body', ?2, ?3)",
        qtype, options, solution);
    return one<std::int64_t>("SELECT max(id) FROM questions");
  }
  std::int64_t node(std::optional<std::int64_t> parent, const std::string& kind, const std::string& name) {
    exec("INSERT INTO playlists (parent_id, kind, name, preamble_md) VALUES (?1, ?2, ?3, 'intro')", parent, kind, name);
    return one<std::int64_t>("SELECT max(id) FROM playlists");
  }
  std::int64_t item(std::int64_t playlist, std::int64_t q) {
    exec("INSERT INTO playlist_items (playlist_id, question_id) VALUES (?1, ?2)", playlist, q);
    return one<std::int64_t>("SELECT max(id) FROM playlist_items");
  }
  // The constructor adds no course; a test that needs one calls this and passes the id to person.
  std::int64_t course() {
    exec("INSERT INTO courses (name, semester, created_at) VALUES ('C', 'WS', datetime('now'))");
    return one<std::int64_t>("SELECT max(id) FROM courses");
  }
  std::int64_t person(std::int64_t course_id, const std::string& name, std::optional<std::string> ref,
                      bool active = true) {
    exec("INSERT INTO participants (course_id, display_name, import_ref, active) VALUES (?1, ?2, ?3, ?4)", course_id,
         name, ref, active);
    return one<std::int64_t>("SELECT max(id) FROM participants");
  }

  template <class T, class... A>
  T one(const std::string& query, const A&... args) {
    return store->with([&](SQLite::Database& db) { return store::sql::one<T>(db, query, args...); });
  }
  template <class... A>
  int exec(const std::string& query, const A&... args) {
    return store->with([&](SQLite::Database& db) { return store::sql::execute(db, query, args...); });
  }

  // Preparation on a free loopback port of its own.
  JoinInfo prepare(PrepareArgs args) {
    server::ServerOptions o;
    // Port 0 lets the operating system pick a free port.
    o.ports = {0};
    return session_prepare(store, mgr, app, "cockpit", std::move(args), o);
  }
  PrepareArgs args(std::vector<std::int64_t> questions, std::string mode = "anonymous") {
    PrepareArgs a;
    a.join_mode = std::move(mode);
    a.question_ids = std::move(questions);
    return a;
  }

  std::filesystem::path dir;
  std::shared_ptr<store::Store> store;
  SessionManager mgr;
  zv::testing::FakeApp app;
  // Filled by the constructor; poll and open are in no playlist.
  std::int64_t mc = 0, poll = 0, open = 0, root = 0, block = 0, in_block = 0, in_root = 0;
};

}  // namespace zv::live::testing
