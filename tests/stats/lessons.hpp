/*
 * Fills a store row by row with data small enough for a test to work out its expected figures by
 * hand. Each method hands its SQL and values to insert, which runs them on the store's writer
 * connection and returns the last row id. These ids tie the rows together: a session id goes into
 * person and played, and the ids of those two go into answer, so the rows have to be made in that
 * order. The object holds only a reference to the store, which must outlive it.
 */
#pragma once
// Small hand-made archives for the statistics tests: topics, questions, ended sessions, their
// participants, played questions and answers, each by one plain insert.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::stats_testing {

using store::Store;
namespace sql = store::sql;

// Builds sessions, played questions and answers by plain inserts.
class Lessons {
 public:
  explicit Lessons(Store& store) : store_(store) {}

  std::int64_t topic(const std::string& name, std::optional<std::int64_t> parent = {}, bool archived = false) {
    return insert("INSERT INTO topics (parent_id, name, archived) VALUES (?1, ?2, ?3)", parent, name, archived);
  }
  std::int64_t question(const std::string& title, const std::string& qtype, const std::string& options,
                        std::optional<std::int64_t> topic = {}, std::optional<std::int64_t> budget = {}) {
    return insert(
        "INSERT INTO questions (topic_id, qtype, title, options_json, created_at, updated_at, time_budget_s)"
        " VALUES (?1, ?2, ?3, ?4, '2024-01-01', '2024-01-01', ?5)",
        topic, qtype, title, options, budget);
  }
  // The end is computed by SQLite as one hour after the start, so the start must be a time SQLite
  // can read: 09:00:00 ends at 10:00:00.
  std::int64_t session(const std::string& start, bool probe = false) {
    return insert(
        "INSERT INTO sessions (join_mode, join_code, started_at, ended_at, probe)"
        " VALUES ('anonymous', 'X', ?1, datetime(?1, '+1 hour'), ?2)",
        start, probe);
  }
  // The client text serves as both the label and the client id, so a test picks the kind of
  // participant through it.
  std::int64_t person(std::int64_t session, const std::string& client) {
    return insert(
        "INSERT INTO session_participants (session_id, display_label, client_id, joined_at) VALUES (?1, ?2, ?2, "
        "'2024')",
        session, client);
  }
  std::vector<std::int64_t> people(std::int64_t session, int n) {
    std::vector<std::int64_t> out;
    for (int i = 0; i < n; ++i) out.push_back(person(session, "c" + std::to_string(i)));
    return out;
  }
  std::int64_t played(std::int64_t session, std::int64_t question, int round = 1) {
    return insert(
        "INSERT INTO session_questions (session_id, question_id, round, sort_order, opened_at) VALUES (?1, ?2, ?3, 0, "
        "'2024')",
        session, question, round);
  }
  // The payload is stored as given, without a check, which lets tests store text that is not JSON.
  // Without a time the column stays null.
  void answer(std::int64_t sq, std::int64_t sp, const std::string& payload, std::optional<double> time = {}) {
    insert(
        "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at, time_taken_s)"
        " VALUES (?1, ?2, ?3, '2024', ?4)",
        sq, sp, payload, time);
  }

  // Any further statement; answers the last inserted row id.
  template <class... A>
  std::int64_t insert(const std::string& q, const A&... args) {
    // The id is read in the same access as the statement, so no other write can come in between.
    // After an update it is merely that of an earlier insert and means nothing.
    return store_.with([&](SQLite::Database& db) {
      sql::execute(db, q, args...);
      return db.getLastInsertRowid();
    });
  }

 private:
  Store& store_;
};

}  // namespace zv::stats_testing
