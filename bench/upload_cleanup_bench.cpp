// The clean-up of uploads over 20,000 registrations and 50,000 answers, against one plain read of
// every text it searches, in the same process on the same file. Goal: at most 5 times the read.
#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "media/media.hpp"
#include "media/upload.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace {

constexpr int registrations = 20'000;
// Multiples of ten are the ones left out: 0, 10, 20 up to 19,990, which makes 2,000 of the 20,000.
constexpr int unused_every = 10;  // every tenth registration is mentioned nowhere
constexpr int sessions = 50;
constexpr int participants = 50;
constexpr int questions = 20;  // 50 * 50 * 20 = 50,000 answers

using Clock = std::chrono::steady_clock;
namespace sql = zv::store::sql;

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The same number gives the same name each time, so fill can register a name first and mention it
// in an answer later without keeping a list.
std::string ref_for(int i) { return zv::media::sha256_hex(std::to_string(i)) + ".pdf"; }

void fill(zv::store::Store& store) {
  store.with([](SQLite::Database& db) {
    SQLite::Transaction tx(db);
    // Only rows are written here; no file is put into the media directory, so the bench measures
    // the search and the row work rather than the removal of real files.
    for (int i = 0; i < registrations; ++i)
      sql::execute(db, "INSERT INTO uploads (file_ref, created_at) VALUES (?1, '2024-01-01 10:00:00')", ref_for(i));
    for (int q = 1; q <= questions; ++q)
      sql::execute(db,
                   "INSERT INTO questions (id, qtype, title, body_md, created_at, updated_at) "
                   "VALUES (?1, 'open', ?2, 'Laden Sie Ihr Protokoll hoch.', '2024-01-01', '2024-01-01')",
                   q, fmt::format("Frage {}", q));
    SQLite::Statement answer(db,
                             "INSERT INTO answers (session_question_id, session_participant_id, payload_json, "
                             "submitted_at) VALUES (?1, ?2, ?3, '2024-01-01 10:00:00')");
    // Runs on across all sessions, so each registration is mentioned at most once.
    int next_ref = 0;
    // Sessions, participants and session questions get computed ids without gaps, which lets the
    // answers refer to them directly. Session 2 holds participants 51 to 100 and session questions
    // 21 to 40.
    for (int s = 1; s <= sessions; ++s) {
      sql::execute(db,
                   "INSERT INTO sessions (id, join_mode, join_code, started_at) VALUES (?1, 'anonymous', ?2, '2024')",
                   s, fmt::format("C{:04}", s));
      for (int p = 0; p < participants; ++p)
        sql::execute(db,
                     "INSERT INTO session_participants (id, session_id, display_label, client_id, joined_at) "
                     "VALUES (?1, ?2, ?3, ?3, '2024')",
                     (s - 1) * participants + p + 1, s, fmt::format("P{}", p));
      for (int q = 1; q <= questions; ++q) {
        const int sq = (s - 1) * questions + q;
        sql::execute(db,
                     "INSERT INTO session_questions (id, session_id, question_id, sort_order) VALUES (?1, ?2, ?3, ?3)",
                     sq, s, q);
        for (int p = 0; p < participants; ++p) {
          // The closing brace is left off until the optional file member has been added, so both
          // shapes end as valid JSON.
          std::string payload = R"({"text":"Hier ist meine Abgabe zum Versuch, bitte ansehen.")";
          // Answers mention files until the registrations run out. The first answer skips 0 and
          // mentions 1, the ninth mentions 9, the tenth skips 10 and mentions 11. After 18,000
          // answers, the first 18 sessions, the counter reaches 20,000 and the other 32,000
          // answers carry text alone.
          if (next_ref < registrations) {
            // The step past a multiple of ten cannot leave the range, because the last multiple is
            // 19,990 and 19,991 is still registered.
            if (next_ref % unused_every == 0) ++next_ref;
            payload +=
                fmt::format(R"(,"file":{{"mime":"application/pdf","name":"Protokoll.pdf","ref":"{}","size":1234}})",
                            ref_for(next_ref++));
          }
          payload += "}";
          // The statement was stepped for the previous answer and must be reset before it takes
          // new bindings.
          answer.reset();
          sql::bind_all(answer, sq, (s - 1) * participants + p + 1, payload);
          answer.exec();
        }
      }
    }
    // Has to come before the checkpoint below, which SQLite refuses while this connection's own
    // transaction is open.
    tx.commit();
    // The filling's log is written back now, not by the first commit that is measured.
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  });
}

// Every searched text read once, as the lower bound of any search over them.
std::size_t read_texts(SQLite::Database& db) {
  // The sum is printed with the results, and it shows how much text the baseline really went
  // through.
  std::size_t bytes = 0;
  for (const char* q :
       {"SELECT payload_json FROM answers", "SELECT file_json FROM session_qa", "SELECT inhalt FROM papierkorb",
        "SELECT suspend_json FROM sessions", "SELECT body_md, options_json, solution_md, i18n_json FROM questions",
        "SELECT body_md, i18n_json FROM scenarios", "SELECT preamble_md, i18n_json FROM playlists"}) {
    SQLite::Statement st(db, q);
    while (st.executeStep())
      for (int c = 0; c < st.getColumnCount(); ++c) {
        const SQLite::Column col = st.getColumn(c);
        // A null column has no text to search and adds nothing to the sum.
        if (col.isNull()) continue;
        (void)col.getText();
        // Asked for after getText, so the size is that of the text form, in bytes and not in
        // characters.
        bytes += static_cast<std::size_t>(col.getBytes());
      }
  }
  return bytes;
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / "zv_upload_cleanup_bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "media");
  auto store = zv::store::Store::open(dir / "zentavio.db");
  fill(store);

  // The baseline runs before the clean-up, while every registration and text is still as fill left
  // it. It may also warm the page cache for the clean-up that follows.
  auto start = Clock::now();
  const std::size_t bytes = store.with([](SQLite::Database& db) { return read_texts(db); });
  const double read = milliseconds_since(start);

  start = Clock::now();
  const auto removed =
      store.with([&](SQLite::Database& db) { return zv::media::upload::aufraeumen(db, dir / "media"); });
  const double cleanup = milliseconds_since(start);

  // The ratio divides clean-up by read: 120 ms against 40 ms would print 3.00, within the goal.
  // The goal is only printed; missing it does not change the exit code.
  std::printf(
      "registrations: %d\nanswers: %d\ntext read: %zu bytes in %.1f ms\nclean-up: %.1f ms (%llu removed)\n"
      "ratio: %.2f (goal <= 5)\n",
      registrations, sessions * participants * questions, bytes, read, cleanup,
      static_cast<unsigned long long>(removed), cleanup / read);
  std::filesystem::remove_all(dir);
  return 0;
}
