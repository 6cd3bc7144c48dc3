// An insert and a checkpoint on a database of 1 GiB: through the store (its look at the file
// before and after every access, the mark it writes when the log begins anew) against plain
// SQLite doing the same on a file of the same size, run in turns in the same process on the
// same disk. Reported as the median of the rounds in milliseconds and as a ratio.
#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/sql.hpp"
#include "store/store.hpp"
#include "timing.hpp"

namespace {

using namespace zv::bench;

constexpr int kRows = 262144;  // of 4 KiB each: 1 GiB
constexpr int kRounds = 21;

std::string fill_sql() {
  return fmt::format(
      "CREATE TABLE IF NOT EXISTS ballast (id INTEGER PRIMARY KEY, b BLOB);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {})"
      " INSERT INTO ballast (b) SELECT randomblob(4000) FROM n;"
      "CREATE TABLE IF NOT EXISTS zeilen (id INTEGER PRIMARY KEY, text TEXT);",
      kRows);
}

void insert(SQLite::Database& db, int i) {
  zv::store::sql::execute(db, "INSERT INTO zeilen (text) VALUES (?1)", fmt::format("Zeile {}", i));
}
void checkpoint(SQLite::Database& db) { db.exec("PRAGMA wal_checkpoint(TRUNCATE)"); }

}  // namespace

int main() {
  std::random_device rd;
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("zv-bench-{}", rd());
  std::filesystem::create_directories(dir);

  auto store = zv::store::Store::open(dir / "zentavio.db");
  store.with([](SQLite::Database& db) {
    db.exec(fill_sql());
    checkpoint(db);
  });
  SQLite::Database bare(dir / "bare.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  bare.exec("PRAGMA journal_mode = WAL");
  bare.exec(fill_sql());
  checkpoint(bare);
  fmt::print("files: store {} MiB, plain {} MiB\n", std::filesystem::file_size(dir / "zentavio.db") >> 20,
             std::filesystem::file_size(dir / "bare.db") >> 20);

  std::vector<double> through_store, plain;
  for (int r = 0; r < kRounds; ++r) {
    auto start = Clock::now();
    insert(bare, r);
    checkpoint(bare);
    plain.push_back(milliseconds_since(start));
    start = Clock::now();
    store.with([&](SQLite::Database& db) { insert(db, r); });
    store.with([](SQLite::Database& db) { checkpoint(db); });
    through_store.push_back(milliseconds_since(start));
  }
  const double p = median(plain), s = median(through_store);
  fmt::print("plain SQLite, insert + checkpoint:  {:.2f} ms (median of {})\n", p, kRounds);
  fmt::print("through the store, insert + checkpoint: {:.2f} ms ({:.2f} x plain)\n", s, s / p);

  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
