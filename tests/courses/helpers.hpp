/*
 * Sets up database rows by plain SQL, so a test can reach a given state without calling the code
 * it checks. Every builder goes through insert and returns the new row's id, which the next
 * builder takes: a course id feeds participant and session, and a session id with a
 * session_participant id feeds answer. The separate expect_app_error checks a refusal by its code
 * and, if wanted, its full message.
 */
#pragma once
// A fresh in-memory store and small builders for the rows the course tests need around courses.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::testing {

class CourseTest : public ::testing::Test {
 protected:
  // Messages are compared as text, so the language is fixed before the test starts. A derived
  // fixture that overrides SetUp or TearDown has to call these two as well.
  void SetUp() override { common::i18n::set_locale("en"); }
  void TearDown() override { common::i18n::set_locale("de"); }

  template <class F>
  auto run(F&& f) {
    return store.with(std::forward<F>(f));
  }

  template <class T, class... A>
  T one(const std::string& query, const A&... args) {
    return store.with([&](SQLite::Database& d) { return store::sql::one<T>(d, query, args...); });
  }
  template <class... A>
  int exec(const std::string& query, const A&... args) {
    return store.with([&](SQLite::Database& d) { return store::sql::execute(d, query, args...); });
  }
  template <class... A>
  std::int64_t insert(const std::string& query, const A&... args) {
    // The last row id belongs to the connection, so it is read in the same callback as the insert,
    // before another statement can change it.
    return store.with([&](SQLite::Database& d) {
      store::sql::execute(d, query, args...);
      return d.getLastInsertRowid();
    });
  }

  std::int64_t course(const std::string& name = "Physik") {
    return insert("INSERT INTO courses (name, semester, created_at) VALUES (?1, '', datetime('now'))", name);
  }
  std::int64_t participant(std::int64_t course_id, const std::string& name) {
    return insert(
        "INSERT INTO participants (course_id, display_name, created_at, updated_at) "
        "VALUES (?1, ?2, datetime('now'), datetime('now'))",
        course_id, name);
  }
  std::int64_t session(std::optional<std::int64_t> course_id) {
    return insert(
        "INSERT INTO sessions (course_id, join_mode, join_code, started_at) VALUES (?1, 'named', 'ABCD', "
        "datetime('now'))",
        course_id);
  }
  std::int64_t session_participant(std::int64_t session_id, std::optional<std::int64_t> participant_id,
                                   const std::string& label) {
    return insert(
        "INSERT INTO session_participants (session_id, participant_id, display_label, client_id, joined_at) "
        "VALUES (?1, ?2, ?3, 'c', datetime('now'))",
        session_id, participant_id, label);
  }
  std::int64_t question() {
    return insert(
        "INSERT INTO questions (qtype, title, created_at, updated_at) VALUES ('open', 'Q', datetime('now'), "
        "datetime('now'))");
  }
  // Each call makes a question and a session question of its own, so two answers never share one,
  // even within the same session.
  std::int64_t answer(std::int64_t session_id, std::int64_t sp_id) {
    const auto sq = insert("INSERT INTO session_questions (session_id, question_id, sort_order) VALUES (?1, ?2, 0)",
                           session_id, question());
    return insert(
        "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at) "
        "VALUES (?1, ?2, '{}', datetime('now'))",
        sq, sp_id);
  }

  // GoogleTest builds a new fixture object for each test, so no row carries over from one test to
  // the next.
  store::Store store = store::Store::open_in_memory();
};

// Runs f and expects an AppError of this code whose message is `message` (when given).
template <class F>
void expect_app_error(F&& f, std::string_view code, std::optional<std::string> message = std::nullopt) {
  // Only AppError is caught; an exception of another type passes through to GoogleTest, which
  // fails the test. The checks here are non-fatal, so the caller goes on after a mismatch.
  try {
    f();
    ADD_FAILURE() << "no error, expected " << code;
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), code) << e.message();
    if (message) {
      EXPECT_EQ(e.message(), *message);
    }
  }
}

}  // namespace zv::testing
