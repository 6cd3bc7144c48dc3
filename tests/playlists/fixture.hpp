/*
 * Each test gets a store of its own and fills it by two routes. Topics, scenarios, questions,
 * sessions, runs and answers are inserted with plain SQL, while playlist nodes and items are
 * created through the bound commands, so the code under test numbers and links them itself. Both
 * routes reach the same store in the bench's state, so what one writes the other can read. Writers
 * return the new row id, which feeds the next writer: question to item, then session and item to
 * run, then run and participant to answer.
 */
#pragma once
// A playlist database on a temporary file with the playlist commands bound to a dispatcher, and
// small writers for the rows of the question bank and of past sessions that the views read.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/playlists.hpp"
#include "support/command_bench.hpp"
#include "playlists/playlists.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::testing {

class PlaylistDb : public ::testing::Test {
 protected:
  using Id = std::int64_t;

  PlaylistDb() {
    // The process id keeps test programs running side by side apart, and the counter separates
    // fixtures within one process: process 4711 would use zv-playlists-4711-0, then
    // zv-playlists-4711-1.
    dir_ = std::filesystem::temp_directory_path() /
           ("zv-playlists-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    // The directory has to exist before the store is opened, because the database file is created
    // inside it.
    std::filesystem::create_directories(dir_);
    bench_.state.store = std::make_shared<store::Store>(store::Store::open(dir_ / "zv.db"));
    commands::playlists::bind(bench_.registry);
  }
  ~PlaylistDb() override {
    // Gives up the fixture's hold on the store first, so that the database file can be closed
    // before its directory is deleted; some platforms refuse to delete an open file.
    bench_.state.store.reset();
    std::error_code ignored;
    // The overload with an error code reports failure without throwing. An exception leaving a
    // destructor would end the whole test program.
    std::filesystem::remove_all(dir_, ignored);
  }

  // Dereferences the shared pointer unchecked, so it may be used from the end of the constructor
  // until the destructor resets the store.
  store::Store& store() { return *bench_.state.store; }
  // Binds a further command area into the fixture's registry.
  void bind_area(void (*bind)(commands::Registry&)) { bind(bench_.registry); }

  template <class F>
  auto with(F&& f) {
    // The callback receives the database. Because the return type is plain auto, a result handed
    // back by reference is copied before it leaves here.
    return store().with(std::forward<F>(f));
  }

  // Runs a command; the answer's JSON on success, else fails the test.
  nlohmann::json ok(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    auto a = bench_.call(name, args.dump());
    // An unregistered name yields an empty result. The failure is recorded without stopping the
    // test, since a fatal assertion cannot be used in a function that returns a value; the caller
    // goes on with a JSON null.
    if (!a) {
      ADD_FAILURE() << name << ": unknown command";
      return nullptr;
    }
    // Also non-fatal: the value is returned even if the command failed, so a following get<Id>()
    // may throw on top of the reported failure.
    EXPECT_TRUE(a->ok) << name << " " << args.dump() << " -> " << a->json;
    return a->value();
  }
  // Runs a command that must fail; its error object.
  nlohmann::json fails(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    auto a = bench_.call(name, args.dump());
    if (!a) {
      ADD_FAILURE() << name << ": unknown command";
      return nullptr;
    }
    EXPECT_FALSE(a->ok) << name << " " << args.dump() << " -> " << a->json;
    return a->value();
  }
  // The answer's text as sent (member order kept).
  std::string raw(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    auto a = bench_.call(name, args.dump());
    EXPECT_TRUE(a && a->ok) << name;
    return a ? a->json : std::string();
  }
  // Takes ordered_json because it keeps members in the order of the parsed text, while plain json
  // sorts them by key. Parse the text from raw() into that type to check member order.
  static std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : object.items()) keys.push_back(k);
    return keys;
  }
  std::string code_of(const std::string& name, const nlohmann::json& args) {
    const auto e = fails(name, args);
    // An error object without a code gives an empty string. Anything else is dumped, so an unknown
    // command compares as "null" and shows up in the failure text.
    return e.is_object() ? e.value("code", "") : e.dump();
  }

  template <class... A>
  int exec(const std::string& query, const A&... args) {
    return with([&](SQLite::Database& db) { return store::sql::execute(db, query, args...); });
  }
  template <class T, class... A>
  T one(const std::string& query, const A&... args) {
    // T cannot be deduced and must be named by the caller, as in one<Id>(...).
    return with([&](SQLite::Database& db) { return store::sql::one<T>(db, query, args...); });
  }
  Id last_id() {
    // SQLite remembers the last insert per connection, whatever the table, so call this right
    // after the insert that is meant.
    return with([](SQLite::Database& db) { return db.getLastInsertRowid(); });
  }

  // ---- rows of the question bank ----
  Id topic(const std::string& name, std::optional<Id> parent = std::nullopt, int sort = 0, bool archived = false) {
    return with([&](SQLite::Database& db) {
      store::sql::execute(db, "INSERT INTO topics (parent_id, name, sort_order, archived) VALUES (?1, ?2, ?3, ?4)",
                          parent, name, sort, archived);
      // Read inside the same callback as the INSERT, so no other statement of the test can come
      // between and change the id.
      return db.getLastInsertRowid();
    });
  }
  Id scenario(Id topic_id, const std::string& title, const std::string& body = "", int sort = 0,
              const std::string& i18n = "{}") {
    return with([&](SQLite::Database& db) {
      store::sql::execute(db,
                          "INSERT INTO scenarios (topic_id, title, body_md, sort_order, i18n_json) "
                          "VALUES (?1, ?2, ?3, ?4, ?5)",
                          topic_id, title, body, sort, i18n);
      return db.getLastInsertRowid();
    });
  }
  // The defaults make up a complete single-choice question with "a" as its correct choice, so a
  // test sets just the fields it is about.
  struct Q {
    std::string title = "Q";
    std::string qtype = "mc_single";
    std::optional<Id> topic;
    int sort = 0;
    std::optional<Id> scenario;
    bool archived = false;
    std::string options = R"({"choices":[{"id":"a","text":"A"},{"id":"b","text":"B"}],"correct":["a"]})";
    std::string body = "";
    std::string i18n = "{}";
    std::optional<int> budget;
  };
  Id question(const Q& q) {
    return with([&](SQLite::Database& db) {
      // Goes straight to the table, past the checks of the commands, so the caller answers for a
      // matching question type and options.
      store::sql::execute(
          db,
          "INSERT INTO questions (topic_id, qtype, title, body_md, options_json, created_at, updated_at, "
          "archived, sort_order, scenario_id, i18n_json, time_budget_s) "
          "VALUES (?1, ?2, ?3, ?4, ?5, datetime('now'), datetime('now'), ?6, ?7, ?8, ?9, ?10)",
          q.topic, q.qtype, q.title, q.body, q.options, q.archived, q.sort, q.scenario, q.i18n, q.budget);
      return db.getLastInsertRowid();
    });
  }
  Id question(const std::string& title = "Q") {
    Q q;
    q.title = title;
    return question(q);
  }

  // ---- rows of past sessions ----
  Id session(std::optional<Id> node = std::nullopt) {
    return with([&](SQLite::Database& db) {
      store::sql::execute(db,
                          "INSERT INTO sessions (join_mode, join_code, started_at, playlist_id) "
                          "VALUES ('anonymous', 'X', datetime('now'), ?1)",
                          node);
      return db.getLastInsertRowid();
    });
  }
  Id participant(Id session_id, const std::string& client_id) {
    return with([&](SQLite::Database& db) {
      // The client id is bound once and used twice, as display label and as client id.
      store::sql::execute(db,
                          "INSERT INTO session_participants (session_id, display_label, client_id, joined_at) "
                          "VALUES (?1, ?2, ?2, datetime('now'))",
                          session_id, client_id);
      return db.getLastInsertRowid();
    });
  }
  // A run of the item in the session; opened/closed as given (NULL when absent).
  Id run(Id session_id, Id item, std::optional<std::string> opened = "2026-01-01 10:00:00",
         std::optional<std::string> closed = std::nullopt) {
    return with([&](SQLite::Database& db) {
      // The question is looked up from the item at insert time. An unknown item makes the subquery
      // yield NULL instead of raising an error there.
      store::sql::execute(
          db,
          "INSERT INTO session_questions (session_id, question_id, opened_at, closed_at, sort_order, "
          "playlist_item_id) VALUES (?1, (SELECT question_id FROM playlist_items WHERE id = ?2), ?3, ?4, "
          "0, ?2)",
          session_id, item, opened, closed);
      return db.getLastInsertRowid();
    });
  }
  Id answer(Id run_id, Id participant_id, const std::string& payload, std::optional<int> grade = std::nullopt) {
    return with([&](SQLite::Database& db) {
      store::sql::execute(
          db,
          "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at, "
          "grade) VALUES (?1, ?2, ?3, datetime('now'), ?4)",
          run_id, participant_id, payload, grade);
      return db.getLastInsertRowid();
    });
  }

  // ---- playlists through the commands ----
  Id root(const std::string& name = "Plan") { return ok("playlist_create", {{"name", name}}).get<Id>(); }
  Id section(Id parent, const std::string& name = "S") {
    return ok("playlist_create", {{"parentId", parent}, {"name", name}}).get<Id>();
  }
  Id item(Id node, Id question_id) {
    ok("playlist_add_questions", {{"playlistId", node}, {"questionIds", {question_id}}, {"erneut", true}});
    // The command adds a single question per call, so the highest id right afterwards is taken as
    // the new item.
    return one<Id>("SELECT max(id) FROM playlist_items");
  }
  nlohmann::json tree(Id node) { return ok("playlist_tree", {{"rootId", node}}); }

 private:
  // Shared by the fixtures of one process, derived ones included; inline allows the definition to
  // stand in a header used by several test files.
  static inline int counter_ = 0;
  std::filesystem::path dir_;
  Bench bench_;
};

}  // namespace zv::testing
