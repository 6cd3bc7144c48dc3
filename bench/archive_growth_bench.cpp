// What a teacher's years of lessons cost at the start and at one deletion: archives of 100, 400 and
// 1,600 finished sessions (about 490 answers each) with 3 trial runs left over by a crash. Each row
// is the median of the runs, and each size is set against the 100 sessions of the same run; a plain
// `SELECT count(*) FROM answers` shows how much the archive itself grew.
//
//   start     run::start_backend of the first instance on a copy of the file (store open, clean-up
//             of the trial runs, orphans, uploads, trash), as the window waits for it
//   delete    the command "session_delete" of one finished session (into the trash)
//   without   the same deletion on a file whose look-up indexes were dropped (as older files came)
//   first     the first start of such a file, which creates the indexes once
//
//   archive_growth_bench [runs=3]
//
// Measured 2026-12-19 15:52 (bench preset, Release, taskset -c 12-13 of a fifteen-core machine with
// five other helpers building; bank_growth_bench ran on cores 10-11 at the same time), medians of 3:
//   sessions  start    x      delete   x      without idx  x      first start  x
//   100       26.0 ms  1.00x  12.8 ms  1.00x    628.9 ms   1.0x    45.7 ms     1.0x
//   400       22.0 ms  0.85x  12.6 ms  0.99x   1909.9 ms   3.0x   238.0 ms     5.2x
//   1600      29.4 ms  1.13x  10.6 ms  0.83x   8323.0 ms  13.2x   841.1 ms    18.4x
// A second run at 15:58 (the same cores, the other benchmark beside it): start 22.9 / 15.7 / 24.1 ms
// (1.05x at 1,600), delete 7.4 / 9.9 / 10.9 ms (1.48x), without the indexes 602 / 1,678 / 6,802 ms
// (11.3x), first start 66 / 177 / 743 ms.
// Before (the issue's run, the trash reading the whole database twice and no indexes): the start
// 1.5 s at 100 sessions and 24.8 s at 1,600, one deletion 0.7 s and 11.0 s. The first start of a
// file that lacks the indexes builds them once (0.8 s at 800,000 answers); every later start is the
// "start" column.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../tests/stats/archive.hpp"
#include "../tests/support/command_bench.hpp"
#include "commands/all.hpp"
#include "run/startup.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "timing.hpp"

namespace {

namespace fs = std::filesystem;
namespace sql = zv::store::sql;
using namespace zv::bench;

constexpr const char* look_up_indexes[] = {"idx_answers_sp", "idx_answers_submitted_by", "idx_sp_session_client",
                                           "idx_sq_session", "idx_q_topic_sort"};

// Every session finished, then three of them turned into trial runs a crash left running.
void make_archive(const fs::path& file, int sessions) {
  auto store = zv::store::Store::open(file);
  zv::stats_testing::build_archive(store, 7, {sessions, 47, 10});
  store.with([](SQLite::Database& db) {
    sql::execute(db,
                 "UPDATE sessions SET probe = 0, probe_basis = NULL, suspended_at = NULL,"
                 " ended_at = COALESCE(ended_at, datetime(started_at, '+90 minutes'))");
    const auto basis = fmt::format(R"({{"items":{},"nodes":{},"questions":{}}})",
                                   sql::one<std::int64_t>(db, "SELECT COALESCE(MAX(id), 0) FROM playlist_items"),
                                   sql::one<std::int64_t>(db, "SELECT COALESCE(MAX(id), 0) FROM playlists"),
                                   sql::one<std::int64_t>(db, "SELECT COALESCE(MAX(id), 0) FROM questions"));
    sql::execute(db,
                 "UPDATE sessions SET probe = 1, probe_basis = ?1, ended_at = NULL"
                 " WHERE id IN (SELECT id FROM sessions ORDER BY id DESC LIMIT 3)",
                 basis);
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  });
}

void drop_indexes(const fs::path& file) {
  SQLite::Database db(file, SQLite::OPEN_READWRITE);
  for (const auto* name : look_up_indexes) db.exec(std::string("DROP INDEX IF EXISTS ") + name);
}

struct Row {
  double count = 0, start = 0, remove = 0, without = 0, first = 0;
};

// One start of the program on `dir`: the time start_backend takes, then the backend stops.
double one_start(const fs::path& dir) {
  zv::testing::Bench bench;
  zv::commands::bind_all(bench.registry);
  bench.app.dir = dir;
  const auto t = Clock::now();
  if (!zv::run::start_backend(bench.state, bench.app, zv::run::StartOptions{true})) std::abort();
  const double ms = milliseconds_since(t);
  zv::run::stop_backend(bench.state);
  return ms;
}

// One "session_delete" of a finished session, through the dispatcher.
double one_delete(const fs::path& dir, std::int64_t session) {
  zv::testing::Bench bench;
  zv::commands::bind_all(bench.registry);
  bench.app.dir = dir;
  if (!zv::run::start_backend(bench.state, bench.app, zv::run::StartOptions{true})) std::abort();
  const auto t = Clock::now();
  const auto answer = bench.call("session_delete", fmt::format(R"({{"id":{}}})", session));
  const double ms = milliseconds_since(t);
  if (!answer || !answer->ok) {
    std::fprintf(stderr, "session_delete failed: %s\n", answer ? answer->json.c_str() : "unknown");
    std::abort();
  }
  zv::run::stop_backend(bench.state);
  return ms;
}

Row measure(const fs::path& work, int sessions, int runs) {
  const auto archive = work / fmt::format("archiv-{}.db", sessions);
  make_archive(archive, sessions);
  Row row;
  {
    SQLite::Database db(archive, SQLite::OPEN_READONLY);
    row.count = best_ms([&] { sql::one<std::int64_t>(db, "SELECT count(*) FROM answers"); }, 5);
  }
  std::vector<double> starts, removes, withouts, firsts;
  for (int r = 0; r < runs; ++r) {
    const auto dir = work / "lauf";
    fresh_copy(archive, dir);
    starts.push_back(one_start(dir));
    // Sessions from the middle of the archive, a different one each run.
    const std::int64_t victim = sessions / 2 + r;
    fresh_copy(archive, dir);
    removes.push_back(one_delete(dir, victim));
    drop_indexes(fresh_copy(archive, dir));
    firsts.push_back(one_start(dir));
    drop_indexes(fresh_copy(archive, dir));
    {
      // Opening recreates the indexes; drop them again on the open connection to time the old cost.
      zv::testing::Bench bench;
      zv::commands::bind_all(bench.registry);
      bench.app.dir = dir;
      if (!zv::run::start_backend(bench.state, bench.app, zv::run::StartOptions{true})) std::abort();
      bench.state.store->with([](SQLite::Database& db) {
        for (const auto* name : look_up_indexes) db.exec(std::string("DROP INDEX IF EXISTS ") + name);
      });
      const auto t = Clock::now();
      if (const auto a = bench.call("session_delete", fmt::format(R"({{"id":{}}})", victim)); !a || !a->ok)
        std::abort();
      withouts.push_back(milliseconds_since(t));
      zv::run::stop_backend(bench.state);
    }
  }
  row.start = median(starts);
  row.remove = median(removes);
  row.without = median(withouts);
  row.first = median(firsts);
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const auto work = fs::temp_directory_path() / ("zv-archive-growth-" + std::to_string(std::random_device{}()));
  fs::create_directories(work);
  const int sizes[] = {100, 400, 1600};
  std::vector<Row> rows;
  for (const int n : sizes) {
    std::printf("%d sessions ...\n", n);
    std::fflush(stdout);
    rows.push_back(measure(work, n, runs));
  }
  std::printf("\n%-9s %10s %6s  %10s %6s  %10s %6s  %12s %6s  %11s %6s\n", "sessions", "count(*)", "x", "start", "x",
              "delete", "x", "without idx", "x", "first start", "x");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    const auto& b = rows[0];
    std::printf("%-9d %8.3fms %5.1fx  %8.1fms %5.2fx  %8.1fms %5.2fx  %10.1fms %5.1fx  %9.1fms %5.1fx\n", sizes[i],
                r.count, r.count / b.count, r.start, r.start / b.start, r.remove, r.remove / b.remove, r.without,
                r.without / b.without, r.first, r.first / b.first);
  }
  std::printf("goal: start and delete at 1,600 sessions within 1.5x of 100 sessions: %s\n",
              rows.back().start <= 1.5 * rows[0].start && rows.back().remove <= 1.5 * rows[0].remove ? "ok" : "OVER");
  if (std::getenv("ZV_BENCH_KEEP"))
    std::printf("kept %s\n", work.c_str());
  else
    fs::remove_all(work);
}
