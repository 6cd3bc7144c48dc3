// One captured deletion in a database with 50,000 answers: the trash photographs every table
// before and after the operation. Reported in milliseconds and as a ratio to the bare DELETE of the
// same question without capture, run in the same process on the same file.
#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "store/papierkorb.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace {

constexpr int sessions = 50;
constexpr int participants_per_session = 50;
constexpr int questions_per_session = 20;  // 50 * 50 * 20 = 50,000 answers

using Clock = std::chrono::steady_clock;

// Fractional milliseconds on the steady clock, so a change of the system time during a run cannot
// distort a figure.
double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Every id is set by hand, so the rows that point to a question, session or participant can
// compute its id instead of reading it back.
void fill(zv::store::Store& store) {
  store.with([](SQLite::Database& db) {
    namespace sql = zv::store::sql;
    // One transaction spans the whole filling; with a commit for each insert, building the data
    // would take far longer.
    SQLite::Transaction tx(db);
    sql::execute(db, "INSERT INTO topics (id, name) VALUES (1, 'Physik')");
    // Runs to 21, not 20: sessions use questions 1 to 20, and the last one is left over for main
    // to delete.
    for (int q = 1; q <= questions_per_session + 1; ++q)
      sql::execute(db,
                   "INSERT INTO questions (id, topic_id, qtype, title, created_at, updated_at) "
                   "VALUES (?1, 1, 'open', ?2, '2024-01-01', '2024-01-01')",
                   q, fmt::format("Frage {}", q));
    // Prepared once and reused for all 50,000 rows, so the SQL is not parsed again for each
    // answer.
    SQLite::Statement answer(db,
                             "INSERT INTO answers (session_question_id, session_participant_id, payload_json, "
                             "submitted_at) VALUES (?1, ?2, '{\"text\":\"eine Antwort\"}', '2024-01-01 10:00:00')");
    for (int s = 1; s <= sessions; ++s) {
      sql::execute(db,
                   "INSERT INTO sessions (id, join_mode, join_code, started_at) VALUES (?1, 'anonymous', ?2, "
                   "'2024-01-01 10:00:00')",
                   s, fmt::format("C{:04}", s));
      // Participant ids run on across sessions: session 1 gets 1 to 50, session 2 starts at 1 * 50
      // + 0 + 1 = 51, and session 50 ends at 2,500.
      for (int p = 0; p < participants_per_session; ++p)
        sql::execute(db,
                     "INSERT INTO session_participants (id, session_id, display_label, client_id, joined_at) "
                     "VALUES (?1, ?2, ?3, ?3, '2024-01-01 10:00:00')",
                     (s - 1) * participants_per_session + p + 1, s, fmt::format("P{}", p));
      for (int q = 1; q <= questions_per_session; ++q) {
        // Numbered without gaps across sessions, so session 3 with question 4 gives 2 * 20 + 4 =
        // 44; the answers below refer to this id.
        const int sq = (s - 1) * questions_per_session + q;
        sql::execute(db,
                     "INSERT INTO session_questions (id, session_id, question_id, sort_order) VALUES (?1, ?2, ?3, ?3)",
                     sq, s, q);
        for (int p = 0; p < participants_per_session; ++p) {
          // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
          // reset comes before the binding.
          answer.reset();
          sql::bind_all(answer, sq, (s - 1) * participants_per_session + p + 1);
          answer.exec();
        }
      }
    }
    // Without this the transaction's destructor would roll the whole filling back.
    tx.commit();
  });
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / "zv_trash_capture_bench";
  // Clears what an aborted run may have left, since the fixed ids would collide with rows already
  // in an old database.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto store = zv::store::Store::open(dir / "zentavio.db");
  fill(store);

  // This is question 21. No session question or answer refers to it, so both timings delete a
  // single unreferenced row.
  const std::int64_t unused = questions_per_session + 1;  // no session uses it
  auto start = Clock::now();
  store.with([&](SQLite::Database& db) {
    zv::store::papierkorb::mit_papierkorb(db, "question", "Frage", [&](SQLite::Database& c) {
      zv::store::sql::execute(c, "DELETE FROM questions WHERE id = ?1", unused);
    });
  });
  const double captured = milliseconds_since(start);

  // The same deletion without the trash, on the row the capture's restore puts back.
  store.with([&](SQLite::Database& db) {
    // The database is new and has seen one captured deletion, so the highest id is that capture's
    // entry.
    const auto id = db.execAndGet("SELECT max(id) FROM papierkorb").getInt64();
    zv::store::papierkorb::wiederherstellen(db, id);
  });
  // The clock restarts only after the restore, which keeps the restore out of the bare figure. The
  // row has to be back by now, or this DELETE would match nothing and the ratio would come out too
  // high.
  start = Clock::now();
  store.with([&](SQLite::Database& db) { zv::store::sql::execute(db, "DELETE FROM questions WHERE id = ?1", unused); });
  const double bare = milliseconds_since(start);

  std::printf("answers: %d\ncaptured deletion: %.1f ms\nbare deletion: %.3f ms\nratio: %.0f\n",
              sessions * participants_per_session * questions_per_session, captured, bare, captured / bare);
  std::filesystem::remove_all(dir);
  return 0;
}
