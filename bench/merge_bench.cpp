// Merging a database of 5,000 questions and 50,000 answers (with their sessions, participants
// and session questions) into a database without them and into an identical copy, against a
// plain ATTACH + INSERT ... SELECT of the same tables in the same run; and the double-size input
// (10,000 questions, as many as one merge takes) against the single one. Goals: both merges within
// 20x the plain copy, double size within 2.5x.
//
// The figures below were taken with 10,000 and 20,000 questions, before a merge was bounded.
// Measured 2026-12-16 06:37 (Debug dev build, load average 20-27 on 8 cores, shared machine):
//   plain copy 1,333 ms; merge into none 9,562 ms (7.2x); into an identical copy 12,872 ms (9.7x);
//   double size 16,875 ms (1.76x the single). All within the goals even unoptimised.
#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "store/sql.hpp"
#include "store/store.hpp"
#include "datenordner/zusammenfuehren.hpp"
#include "timing.hpp"

namespace {

using namespace zv::bench;
namespace fs = std::filesystem;
namespace sql = zv::store::sql;

const char* const kTabellen[] = {"topics", "questions", "sessions", "session_participants", "session_questions",
                                 "answers"};

// n questions in n/100 topics; n/100 sessions of 10 questions and 100 participants, each answering.
void erzeugen(const fs::path& pfad, int fragen) {
  auto store = zv::store::Store::open(pfad);
  store.with([&](SQLite::Database& db) {
    SQLite::Transaction tx(db);
    const int themen = fragen / 100, sitzungen = fragen / 100;
    for (int t = 1; t <= themen; ++t)
      sql::execute(db, "INSERT INTO topics (id, name) VALUES (?1, ?2)", t, fmt::format("Thema {}", t));
    SQLite::Statement q(db,
                        "INSERT INTO questions (id, topic_id, qtype, title, body_md, options_json, created_at,"
                        " updated_at) VALUES (?1, ?2, 'open', ?3, ?4, '{}', '2024-01-01', '2024-01-01')");
    for (int i = 1; i <= fragen; ++i) {
      q.reset();
      sql::bind_all(q, i, (i - 1) % themen + 1, fmt::format("Frage {}", i), fmt::format("Warum gilt Satz {}?", i));
      q.exec();
    }
    SQLite::Statement sp(db,
                         "INSERT INTO session_participants (id, session_id, display_label, client_id, joined_at)"
                         " VALUES (?1, ?2, ?3, ?4, '2024-02-01 10:00:00')");
    SQLite::Statement sq(
        db, "INSERT INTO session_questions (id, session_id, question_id, sort_order) VALUES (?1, ?2, ?3, ?4)");
    SQLite::Statement a(db,
                        "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at)"
                        " VALUES (?1, ?2, ?3, '2024-02-01 10:05:00')");
    for (int s = 1; s <= sitzungen; ++s) {
      sql::execute(db,
                   "INSERT INTO sessions (id, join_mode, join_code, started_at, ended_at) VALUES (?1, 'anonymous', ?2,"
                   " '2024-02-01 10:00:00', '2024-02-01 11:00:00')",
                   s, fmt::format("C{}", s));
      for (int p = 0; p < 100; ++p) {
        sp.reset();
        sql::bind_all(sp, (s - 1) * 100 + p + 1, s, fmt::format("P{}", p), fmt::format("c{}-{}", s, p));
        sp.exec();
      }
      for (int k = 0; k < 10; ++k) {
        const int sq_id = (s - 1) * 10 + k + 1;
        sq.reset();
        sql::bind_all(sq, sq_id, s, ((s - 1) * 10 + k) % fragen + 1, k);
        sq.exec();
        for (int p = 0; p < 100; ++p) {
          a.reset();
          sql::bind_all(a, sq_id, (s - 1) * 100 + p + 1, fmt::format(R"({{"text":"Antwort {}"}})", p));
          a.exec();
        }
      }
    }
    tx.commit();
  });
  store.abschliessen();
}

double zusammenfuehren_ms(const fs::path& ziel, const fs::path& quelle) {
  auto store = zv::store::Store::open(ziel);
  const auto start = Clock::now();
  const auto vorbereitet = zv::datenordner::zusammenfuehren::Vorbereitet::vorbereiten(quelle);
  store.with([&](SQLite::Database& db) { zv::datenordner::zusammenfuehren::fuehre_zusammen(db, vorbereitet); });
  return milliseconds_since(start);
}

double einfach_kopieren_ms(const fs::path& ziel, const fs::path& quelle) {
  auto store = zv::store::Store::open(ziel);
  const auto start = Clock::now();
  store.with([&](SQLite::Database& db) {
    sql::execute(db, "ATTACH DATABASE ?1 AS zweit", quelle.string());
    db.exec("SAVEPOINT kopie");
    for (const auto* t : kTabellen) db.exec(fmt::format("INSERT INTO main.{0} SELECT * FROM zweit.{0}", t));
    db.exec("RELEASE kopie");
    db.exec("DETACH DATABASE zweit");
  });
  return milliseconds_since(start);
}

}  // namespace

int main() {
  std::random_device rd;
  const auto dir = fs::temp_directory_path() / fmt::format("zv-merge-bench-{}", rd());
  fs::create_directories(dir);
  const auto einfach = dir / "einfach.db", doppelt = dir / "doppelt.db";
  erzeugen(einfach, 5'000);
  erzeugen(doppelt, 10'000);

  const double basis = einfach_kopieren_ms(dir / "basis.db", einfach);
  const double leer = zusammenfuehren_ms(dir / "leer.db", einfach);
  fs::copy_file(einfach, dir / "gleich.db");
  const double gleich = zusammenfuehren_ms(dir / "gleich.db", einfach);
  const double gross = zusammenfuehren_ms(dir / "leer2.db", doppelt);

  std::printf("plain ATTACH + INSERT ... SELECT:  %9.1f ms\n", basis);
  std::printf("merge into a database without it:  %9.1f ms  (%.1fx, goal <= 20x)\n", leer, leer / basis);
  std::printf("merge into an identical copy:      %9.1f ms  (%.1fx, goal <= 20x)\n", gleich, gleich / basis);
  std::printf("double-size input, into none:      %9.1f ms  (%.2fx the single, goal <= 2.5x)\n", gross, gross / leer);

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
