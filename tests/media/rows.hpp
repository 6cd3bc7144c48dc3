/*
 * Inserts the rows that a mention of an upload can hang on, bypassing the application code.
 * Construction creates a question, a session and the link between them; answer and message then
 * add texts under that session, passed through unchanged.
 */
#pragma once
// Rows of a session written directly, for the tests of what the clean-up finds.
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <string>

#include "store/sql.hpp"

namespace zv::testing {

// One session with one question and one participant, so that answers and messages can be added.
struct Rows {
  // Borrowed, so the database must outlive this object.
  SQLite::Database& db;
  // The counters are raised before use, so numbering starts at 1.
  std::int64_t session = 0, sq = 0, next_sp = 0, next_qa = 0;
  // Each new id is read before the next insert, which would overwrite it.
  explicit Rows(SQLite::Database& d) : db(d) {
    store::sql::execute(db,
                        "INSERT INTO questions (created_at, updated_at, qtype, title, body_md) VALUES "
                        "(datetime('now'), datetime('now'), 'open', 'Frage', '')");
    const auto q = db.getLastInsertRowid();
    store::sql::execute(
        db, "INSERT INTO sessions (join_mode, join_code, started_at) VALUES ('anonymous', 'X', datetime('now'))");
    session = db.getLastInsertRowid();
    store::sql::execute(db, "INSERT INTO session_questions (session_id, question_id, sort_order) VALUES (?1, ?2, 0)",
                        session, q);
    sq = db.getLastInsertRowid();
  }
  // Adds a participant of its own for each answer, with client ids "c1", "c2" and so on. The
  // participant's id is read while the arguments are built, before the answer itself is inserted.
  void answer(const std::string& payload) {
    store::sql::execute(db,
                        "INSERT INTO session_participants (session_id, display_label, client_id, joined_at) "
                        "VALUES (?1, 'P', ?2, datetime('now'))",
                        session, "c" + std::to_string(++next_sp));
    store::sql::execute(db,
                        "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at) "
                        "VALUES (?1, ?2, ?3, datetime('now'))",
                        sq, db.getLastInsertRowid(), payload);
  }
  void message(const std::string& file_json) {
    store::sql::execute(db,
                        "INSERT INTO session_qa (session_id, qa_no, text, status, created_at, file_json) "
                        "VALUES (?1, ?2, 'Frage?', 'open', datetime('now'), ?3)",
                        session, ++next_qa, file_json);
  }
};

}  // namespace zv::testing
