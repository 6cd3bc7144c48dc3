// Opening a database with 10,000 questions: the first open lifts every question's German version,
// the second finds nothing to do. Reported in milliseconds and as a ratio to a bare SQLite insert
// loop of the same number of rows, run in the same process on the same disk.
#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "store/migrations.hpp"
#include "store/namen.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "timing.hpp"

namespace {

// Sizes the generated file and the baseline loop alike and is what the exit status checks against,
// so changing it keeps the ratio comparing equal row counts.
constexpr int questions = 10'000;
constexpr int topics = 100;

using namespace zv::bench;

// A file at the current schema whose questions have no German version yet.
void generate(const std::filesystem::path& path) {
  SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // SQLite keeps collations per connection, so this one is registered here before the migrations
  // run on it.
  zv::store::namen::register_collation(db.getHandle());
  zv::store::migrations::migrate(db);
  // One transaction spans all the inserts; otherwise each row would commit on its own and
  // generating would take far longer.
  SQLite::Transaction transaction(db);
  for (int t = 1; t <= topics; ++t)
    zv::store::sql::execute(db, "INSERT INTO topics (id, name) VALUES (?1, ?2)", t, fmt::format("Thema {}", t));
  SQLite::Statement insert(db,
                           "INSERT INTO questions (topic_id, qtype, title, body_md, solution_md, options_json,"
                           " i18n_json, created_at, updated_at) VALUES (?1, 'mc_single', ?2, ?3, ?4, ?5, ?6,"
                           " '2024-01-01 00:00:00', '2024-01-01 00:00:00')");
  for (int q = 0; q < questions; ++q) {
    // SQLite refuses new bindings on a statement that has run and not been reset.
    insert.reset();
    // Doubled braces come out of fmt as single ones, so question 0 gets {"en":{"title":"Question
    // 0",...}}. Odd questions get the bare literal, an empty JSON object.
    const std::string english =
        q % 2 == 0 ? fmt::format(R"({{"en":{{"title":"Question {}","body_md":"Which of these holds?"}}}})", q) : "{}";
    // Topic ids run from 1 to 100: question 250 goes to 250 % 100 + 1 = 51. Two of three questions
    // have an empty solution.
    zv::store::sql::bind_all(
        insert, q % topics + 1, fmt::format("Frage {}", q),
        fmt::format("Welche Aussage über den Stromkreis {} trifft zu? Begründen Sie kurz.", q),
        q % 3 == 0 ? std::string("Die zweite Aussage.") : std::string(),
        R"({"choices":[{"id":"a","text_md":"Ohm","correct":false},{"id":"b","text_md":"Kirchhoff","correct":true},)"
        R"({"id":"c","text_md":"Faraday","correct":false}]})",
        english);
    insert.exec();
  }
  // Without this the transaction's destructor would roll every row back.
  transaction.commit();
}

double bare_insert_loop(const std::filesystem::path& path) {
  SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, title TEXT, body TEXT)");
  // Opening the file and creating the table stay outside the measured time.
  const auto start = Clock::now();
  SQLite::Transaction transaction(db);
  SQLite::Statement insert(db, "INSERT INTO t (title, body) VALUES (?1, ?2)");
  for (int q = 0; q < questions; ++q) {
    insert.reset();
    zv::store::sql::bind_all(insert, fmt::format("Frage {}", q), fmt::format("Text {}", q));
    insert.exec();
  }
  // The commit falls within the measured time, since that is where the rows reach the file.
  transaction.commit();
  return milliseconds_since(start);
}

}  // namespace

int main() {
  std::random_device rd;
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("zv-bench-{}", rd());
  std::filesystem::create_directories(dir);
  const auto path = dir / "zentavio.db";

  generate(path);
  const double baseline = bare_insert_loop(dir / "baseline.db");

  // Processor time as well: on a busy machine the wall time says more about the neighbours.
  const auto cpu_ms = [] { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; };
  double cpu = cpu_ms();
  auto start = Clock::now();
  std::int64_t lifted = 0;
  {
    auto store = zv::store::Store::open(path);
    // The generated rows hold only "en" or nothing, so every match was written by the open. The
    // count itself is part of the first time.
    lifted = store.with([](SQLite::Database& db) {
      return zv::store::sql::one<std::int64_t>(db, "SELECT count(*) FROM questions WHERE i18n_json LIKE '%\"de\"%'");
    });
  }
  // Read after the block has ended, so destroying the store counts as well.
  const double first = milliseconds_since(start);
  const double first_cpu = cpu_ms() - cpu;

  cpu = cpu_ms();
  start = Clock::now();
  { auto store = zv::store::Store::open(path); }
  const double second = milliseconds_since(start);
  const double second_cpu = cpu_ms() - cpu;

  fmt::print("questions with a German version after the first open: {}\n", lifted);
  fmt::print("baseline (bare insert loop of {} rows): {:.1f} ms\n", questions, baseline);
  fmt::print("first open with lifting:  {:.1f} ms  ({:.2f} x baseline), processor {:.1f} ms\n", first, first / baseline,
             first_cpu);
  fmt::print("second open, nothing to lift: {:.1f} ms  ({:.2f} x baseline), processor {:.1f} ms\n", second,
             second / baseline, second_cpu);

  // With an error code, a failed cleanup doesn't throw and the exit status still reports the
  // lifting.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  // Fails the run if even one question lacks a German version.
  return lifted == questions ? 0 : 1;
}
