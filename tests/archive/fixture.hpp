/*
 * Gives each test its own database file in a temporary directory and the means to fill and query
 * it. The helpers run through with(), which hands the store's connection to a callable; one() and
 * exec() build on it for plain SQL. Content rows are inserted directly, while sessions,
 * participants and answers go through the archive functions under test. Rows build on each other:
 * question and node before item, session before asked() and participant(), and the ids of those
 * two before answer().
 */
#pragma once
// A file database with small helpers for the archive tests: content rows with chosen ids, sessions
// in each state, participants, answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/i18n.hpp"
#include "archive/archive.hpp"
#include "store/helpers.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::archive_testing {

namespace sql = store::sql;

class ArchiveDb : public ::testing::Test {
 protected:
  // Declared before the store, so it is destroyed after it: the database is closed by the time its
  // directory goes.
  store::testing::TempDir dir;
  store::Store store = store::Store::open(dir / "zentavio.db");

  void SetUp() override { common::i18n::set_locale("de"); }
  // Set back here as well, because a test may switch the language, as the grade test does to
  // compare an English message.
  void TearDown() override { common::i18n::set_locale("de"); }

  // The plain auto return type makes this return by value, even if the callable yields a
  // reference.
  template <class F>
  auto with(F&& f) {
    return store.with(std::forward<F>(f));
  }
  // The arguments fill ?1, ?2 and so on in order. For a column that may be NULL, T has to be a
  // std::optional.
  template <class T, class... A>
  T one(const std::string& query, const A&... args) {
    return with([&](SQLite::Database& db) { return sql::one<T>(db, query, args...); });
  }
  template <class... A>
  int exec(const std::string& query, const A&... args) {
    return with([&](SQLite::Database& db) { return sql::execute(db, query, args...); });
  }
  // A table name cannot be a bound parameter in SQL, so it is joined into the text here and in
  // exists().
  std::int64_t count(const std::string& table) { return one<std::int64_t>("SELECT count(*) FROM " + table); }
  bool exists(const std::string& table, std::int64_t id) {
    return one<bool>("SELECT EXISTS (SELECT 1 FROM " + table + " WHERE id = ?1)", id);
  }

  std::int64_t course(const std::string& name, bool sample = false) {
    exec("INSERT INTO courses (name, semester, created_at, is_sample) VALUES (?1, 'WS', '2025-01-01', ?2)", name,
         sample);
    // A row inserted without an id gets one above the highest, so max(id) is the new row. topic()
    // and asked() read their ids back the same way.
    return one<std::int64_t>("SELECT max(id) FROM courses");
  }
  // The defaults give a question without topic or tags, which the deletion of a test run leaves
  // alone; a removable one needs the tag "sofort".
  void question(std::int64_t id, std::optional<std::int64_t> topic = std::nullopt, const std::string& tags = "",
                const std::string& qtype = "mc_single", const std::string& title = "Frage",
                const std::string& body = "Text", const std::string& options = "{}", const std::string& i18n = "{}") {
    exec(
        "INSERT INTO questions (id, topic_id, qtype, title, body_md, options_json, tags, i18n_json, created_at, "
        "updated_at)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, '2025-01-01', '2025-01-01')",
        id, topic, qtype, title, body, options, tags, i18n);
  }
  std::int64_t topic() {
    exec("INSERT INTO topics (name, created_at, updated_at) VALUES ('Thema', '2025-01-01', '2025-01-01')");
    return one<std::int64_t>("SELECT max(id) FROM topics");
  }
  void node(std::int64_t id, std::optional<std::int64_t> parent, const std::string& kind = "section",
            const std::string& name = "Knoten", bool sample = false) {
    exec("INSERT INTO playlists (id, parent_id, kind, name, is_sample) VALUES (?1, ?2, ?3, ?4, ?5)", id, parent, kind,
         name, sample);
  }
  void item(std::int64_t id, std::int64_t node, std::int64_t question) {
    exec("INSERT INTO playlist_items (id, playlist_id, question_id) VALUES (?1, ?2, ?3)", id, node, question);
  }
  // An ended session started at `started`.
  std::int64_t session(std::optional<std::int64_t> course = std::nullopt,
                       const std::string& started = "2025-03-04 09:15:00",
                       std::optional<std::int64_t> playlist = std::nullopt) {
    const auto id =
        with([&](SQLite::Database& db) { return archive::create_session(db, course, "anonymous", "ABCD"); });
    // ?2 fills both times, so the session has length zero and counts as ended until set_running()
    // or set_suspended() clears the end.
    exec("UPDATE sessions SET started_at = ?2, ended_at = ?2, playlist_id = ?3 WHERE id = ?1", id, started, playlist);
    return id;
  }
  void set_running(std::int64_t id) {
    exec("UPDATE sessions SET ended_at = NULL, suspended_at = NULL WHERE id = ?1", id);
  }
  // State lies in two columns: ended_at set means ended, otherwise suspended_at set means paused,
  // and both NULL means running.
  void set_suspended(std::int64_t id, const std::string& at = "2025-03-04 10:00:00") {
    exec("UPDATE sessions SET ended_at = NULL, suspended_at = ?2 WHERE id = ?1", id, at);
  }
  std::int64_t asked(std::int64_t session, std::int64_t question, int sort_order = 0,
                     std::optional<std::int64_t> item = std::nullopt, bool opened = true) {
    // The CASE has no ELSE, so opened = false leaves opened_at NULL.
    exec(
        "INSERT INTO session_questions (session_id, question_id, sort_order, playlist_item_id, opened_at)"
        " VALUES (?1, ?2, ?3, ?4, CASE WHEN ?5 THEN '2025-03-04 09:20:00' END)",
        session, question, sort_order, item, opened);
    return one<std::int64_t>("SELECT max(id) FROM session_questions");
  }
  // The client key doubles as the label. A second call with the same session and key returns the
  // same id.
  std::int64_t participant(std::int64_t session, const std::string& client) {
    return with(
        [&](SQLite::Database& db) { return archive::upsert_participant(db, session, client, client, std::nullopt); });
  }
  void answer(std::int64_t sq, std::int64_t sp, const std::string& payload = R"({"choice":"a"})") {
    with([&](SQLite::Database& db) { archive::record_answer(db, sq, sp, payload, std::nullopt, std::nullopt); });
  }
};

}  // namespace zv::archive_testing
