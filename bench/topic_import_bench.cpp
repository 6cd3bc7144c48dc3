// Many root topics through the exchange file's paths, at 1x, 4x and 16x of a base count (default
// 2,500; the first argument changes it): the JSON read, the check with its trial import into a
// database in memory, and the import into a store on a file, each set against a bare SQLite loop
// that inserts as many rows into a file database in one transaction, in the same run. Linear work
// keeps each ratio to the bare loop flat from 1x to 16x; the last column is that ratio at this
// size over the ratio at 1x (goal: at most 2 at 16x).
//
// Measured 2026-12-19 16:37-16:38 (bench preset, Release, at c114c65; taskset -c 8-11 of a
// fifteen-core machine, load average 15-21 from other helpers' builds), three runs at the default
// 2,500 / 10,000 / 40,000 topics, ratio to the bare loop of the same run, then 16x over 1x:
//   import 16.6-21.4x the bare loop at 1x, 30.2-38.2x at 16x (2.79-3.36 s against 88-100 ms):
//     16x over 1x 1.41 / 1.83 / 1.91 (min / median / max, ok);
//   check_json 6.9-10.7x at 1x, 27.9-35.0x at 16x (2.46-3.08 s): 2.91 / 3.28 / 4.12 (OVER 2);
//   read_json 0.16-0.32x at 1x, 0.69-0.82x at 16x (61-82 ms): 2.26 / 3.03 / 5.20 (OVER; its 1x
//     is 4-8 ms, so that ratio is mostly noise, but it grows faster than the bare loop too).
#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "store/store.hpp"
#include "timing.hpp"
#include "transfer/import.hpp"
#include "transfer/preview.hpp"
#include "transfer/zvx.hpp"

namespace {
namespace fs = std::filesystem;
using namespace zv::bench;

std::string bundle_of(int topics) {
  std::string text = R"({"format":"zentavio-export","version":2,"topics":[)";
  for (int i = 0; i < topics; ++i) {
    if (i) text += ',';
    text += R"({"name":"Thema )" + std::to_string(i) + R"(","uid":")";
    char uid[33];
    std::snprintf(uid, sizeof uid, "%032x", i + 1);
    text += uid;
    text += "\"}";
  }
  return text + "]}";
}

double bare_inserts(const fs::path& file, int rows) {
  fs::remove(file);
  SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, parent_id INTEGER, name TEXT, sort_order INTEGER, uid TEXT UNIQUE)");
  const auto start = Clock::now();
  SQLite::Transaction tx(db);
  SQLite::Statement insert(db, "INSERT INTO t (parent_id, name, sort_order, uid) VALUES (NULL, ?1, ?2, ?3)");
  for (int i = 0; i < rows; ++i) {
    insert.bind(1, "Thema " + std::to_string(i));
    insert.bind(2, i);
    insert.bind(3, std::to_string(i));
    insert.exec();
    insert.reset();
  }
  tx.commit();
  return milliseconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int base = argc > 1 ? std::stoi(argv[1]) : 2500;
  const auto dir = fs::temp_directory_path() / ("zv-topic-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  struct Line {
    const char* what;
    double first_ratio = 0;
  };
  Line lines[] = {{"read_json"}, {"check_json"}, {"import"}};
  std::printf("%8s %10s | %-10s %10s %8s %8s\n", "topics", "bare ms", "path", "ms", "x bare", "vs 1x");
  for (const int factor : {1, 4, 16}) {
    const int n = base * factor;
    const std::string text = bundle_of(n);
    const double bare = bare_inserts(dir / "bare.db", n);
    const double read = best_ms([&] { (void)zv::transfer::zvx::read_json(text); }, 2);
    const double check = best_ms([&] { (void)zv::transfer::check_json(text); }, 2);
    const double import = best_ms(
        [&] {
          fs::remove(dir / "zentavio.db");
          auto store = zv::store::Store::open(dir / "zentavio.db");
          const auto bundle = zv::transfer::zvx::read_json(text);
          store.with(
              [&](SQLite::Database& db) { zv::transfer::import_bundle(db, bundle, std::nullopt, std::nullopt); });
        },
        2);
    const double took[] = {read, check, import};
    for (int i = 0; i < 3; ++i) {
      const double ratio = took[i] / bare;
      if (factor == 1) lines[i].first_ratio = ratio;
      std::printf("%8d %10.1f | %-10s %10.1f %8.2f %8.2f%s\n", n, bare, lines[i].what, took[i], ratio,
                  ratio / lines[i].first_ratio, factor == 16 && ratio / lines[i].first_ratio > 2 ? "  OVER" : "");
    }
  }
  fs::remove_all(dir);
}
