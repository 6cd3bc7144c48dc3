// Short codes for a course of 20,000 participants against 20,000 plain INSERTs of the same rows
// with a code each, both in one transaction on a store file, in the same run. The draws pass the
// point where half of the 24,000 codes are taken, where a draw used to list every code. Prints
// milliseconds and the ratio.
#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "courses/courses.hpp"
#include "store/store.hpp"
#include "timing.hpp"

namespace {

using namespace zv::bench;
constexpr int kParticipants = 20'000;

struct StoreFile {
  std::filesystem::path path = std::filesystem::temp_directory_path() / "zv-short-codes-bench.db";
  zv::store::Store store;
  StoreFile() : store((remove(), zv::store::Store::open(path))) {}
  ~StoreFile() { remove(); }
  void remove() const {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  }
};

// Codes for participants that have none; the participants are written before the clock starts.
double short_codes_ms() {
  StoreFile file;
  return file.store.with([&](SQLite::Database& db) {
    const auto course = zv::courses::course_create(db, "Vorlesung", "", "", std::nullopt, std::nullopt);
    db.exec(
        fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                    "INSERT INTO participants (course_id, display_name) SELECT {}, 'P' || i FROM n",
                    kParticipants, course));
    const auto start = Clock::now();
    SQLite::Transaction tx(db);
    const auto coded = zv::courses::ensure_short_codes(db, course);
    tx.commit();
    const double ms = milliseconds_since(start);
    if (coded.size() != kParticipants) std::fprintf(stderr, "unexpected: %zu codes\n", coded.size());
    return ms;
  });
}

double plain_inserts_ms() {
  StoreFile file;
  return file.store.with([&](SQLite::Database& db) {
    const auto course = zv::courses::course_create(db, "Vorlesung", "", "", std::nullopt, std::nullopt);
    const auto start = Clock::now();
    SQLite::Transaction tx(db);
    SQLite::Statement st(db, "INSERT INTO participants (course_id, display_name, short_code) VALUES (?1, ?2, ?3)");
    for (int i = 0; i < kParticipants; ++i) {
      st.bind(1, course);
      st.bind(2, fmt::format("P{}", i));
      st.bind(3, fmt::format("{}{:03}", static_cast<char>('A' + i / 1000), i % 1000));
      st.exec();
      st.reset();
    }
    tx.commit();
    return milliseconds_since(start);
  });
}

}  // namespace

int main() {
  double codes = 1e300, inserts = 1e300;
  for (int run = 0; run < 3; ++run) {
    codes = std::min(codes, short_codes_ms());
    inserts = std::min(inserts, plain_inserts_ms());
  }
  std::printf("short codes for %d participants: %.1f ms, %d plain inserts %.1f ms, ratio %.2f\n", kParticipants, codes,
              kParticipants, inserts, codes / inserts);
}
