/*
 * Builds, by plain SQL, the rows that upload searches and saves read, and the stored bytes that go
 * with them. Creating a Lesson inserts its session; the inserting methods hang their rows under
 * that session and return row ids, so question() and participant() must run before the answer()
 * that takes their ids. entry() gives the JSON for a payload or message, media_file() the bytes on
 * disk. Nothing ties the two together, so a test can record a file that is absent or has another
 * size.
 */
#pragma once
// A past lesson written straight into a store: session, questions, participants, answers and
// messages, and uploaded files in a temporary media folder.
#include <SQLiteCpp/Database.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "store/sql.hpp"
#include "support/strings.hpp"

namespace zv::testing {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/zv-uploads-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() {
    // Both calls take an error code, since a destructor must not throw while a failing test
    // unwinds. The owner's rights come back first, because a folder left without them could not be
    // emptied.
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path, ignored);
  }
};

inline nlohmann::json entry(const std::string& ref, const std::string& name, std::int64_t size = 10) {
  return {{"mime", "application/pdf"}, {"name", name}, {"ref", ref}, {"size", size}};
}

// Writes a media file of `bytes` bytes under the reference.
inline void media_file(const fs::path& folder, const std::string& ref, std::size_t bytes = 10) {
  fs::create_directories(folder);
  std::ofstream(folder / ref, std::ios::binary) << std::string(bytes, 'x');
}

struct Lesson {
  SQLite::Database& db;
  std::int64_t session = 0;
  // The number last given out: message() counts up before inserting, so setting 6 makes the next
  // message number 7.
  int qa_no = 0;

  // Ended unless `ended_at` is empty.
  explicit Lesson(SQLite::Database& d, const std::string& started_at = "2024-05-03 07:15:00",
                  const std::string& ended_at = "2024-05-03 08:00:00")
      : db(d) {
    store::sql::execute(
        db, "INSERT INTO sessions (join_mode, join_code, started_at, ended_at) VALUES ('anonymous', 'X', ?1, ?2)",
        started_at, ended_at.empty() ? std::optional<std::string>() : std::optional<std::string>(ended_at));
    session = db.getLastInsertRowid();
  }

  // The text goes into the SQL as it stands: string values need their own quotes, and commas join
  // several assignments.
  void set(const std::string& assignment) {
    store::sql::execute(db, "UPDATE sessions SET " + assignment + " WHERE id = ?1", session);
  }

  std::int64_t question(const std::string& title, int sort_order) {
    store::sql::execute(db,
                        "INSERT INTO questions (created_at, updated_at, qtype, title, body_md) "
                        "VALUES (datetime('now'), datetime('now'), 'open', ?1, '')",
                        title);
    // Kept before the next insert replaces the last row id. The id returned below is that of the
    // session_questions row, which answer() expects.
    const auto q = db.getLastInsertRowid();
    store::sql::execute(db, "INSERT INTO session_questions (session_id, question_id, sort_order) VALUES (?1, ?2, ?3)",
                        session, q, sort_order);
    return db.getLastInsertRowid();
  }

  std::int64_t participant(const std::string& label, const std::string& joined_at = "2024-05-03 07:16:00",
                           const std::string& client_id = "") {
    store::sql::execute(db,
                        "INSERT INTO session_participants (session_id, display_label, client_id, joined_at) "
                        "VALUES (?1, ?2, ?3, ?4)",
                        session, label, client_id.empty() ? "c-" + label : client_id, joined_at);
    return db.getLastInsertRowid();
  }

  std::int64_t answer(std::int64_t sq, std::int64_t sp, const std::string& payload) {
    store::sql::execute(db,
                        "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at) "
                        "VALUES (?1, ?2, ?3, datetime('now'))",
                        sq, sp, payload);
    return db.getLastInsertRowid();
  }

  std::int64_t message(const std::optional<std::string>& file_json, const std::string& author = "") {
    store::sql::execute(db,
                        "INSERT INTO session_qa (session_id, qa_no, author_label, text, status, created_at, file_json) "
                        "VALUES (?1, ?2, ?3, 'Frage?', 'open', datetime('now'), ?4)",
                        session, ++qa_no, author, file_json);
    return db.getLastInsertRowid();
  }
};

}  // namespace zv::testing
