// The start-up of the first instance: leftover test runs go, then running sessions are ended and
// the time log of their lessons is closed.
#include <gtest/gtest.h>

#include "run/startup.hpp"
#include "archive/archive.hpp"
#include "store/helpers.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "support/command_bench.hpp"

namespace zv::archive_testing {
namespace {

namespace sql = store::sql;

struct Leftovers {
  std::int64_t probe = 0, running = 0, paused = 0;
};

// A database as a crash leaves it: a test run and a normal session still running, one suspended.
Leftovers crashed_database(const std::filesystem::path& file) {
  auto store = store::Store::open(file);
  return store.with([](SQLite::Database& db) {
    Leftovers l;
    sql::execute(db, "INSERT INTO questions (id, qtype, title, created_at, updated_at) VALUES (1, 'mc_single', 'F', 'x', 'x')");
    l.probe = archive::create_session(db, std::nullopt, "anonymous", "P");
    archive::probe_beginnen(db, l.probe);
    l.running = archive::create_session(db, std::nullopt, "anonymous", "R");
    l.paused = archive::create_session(db, std::nullopt, "anonymous", "S");
    for (const auto s : {l.probe, l.running})
      sql::execute(db,
                   "INSERT INTO session_questions (session_id, question_id, sort_order, opened_at)"
                   " VALUES (?1, 1, 0, '2025-03-04 10:07:00')",
                   s);
    sql::execute(db, "UPDATE sessions SET suspended_at = datetime('now') WHERE id = ?1", l.paused);
    sql::execute(db, "INSERT INTO playlists (id, kind, name) VALUES (1, 'root', 'Stunde')");
    sql::execute(db,
                 "INSERT INTO playlist_time_log (playlist_id, session_id, started_at) VALUES (1, ?1, '2025-03-04 10:00:00')",
                 l.running);
    return l;
  });
}

TEST(StartUp, FirstInstanceClearsTestRunsThenEndsRunningSessions) {
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first);
    store::testing::TempDir tmp;
    const auto dir = tmp / "arbeit";
    std::filesystem::create_directories(dir);
    const auto l = crashed_database(dir / "zentavio.db");
    zv::testing::Bench bench;
    bench.app.dir = dir;
    ASSERT_TRUE(run::start_backend(bench.state, bench.app, run::StartOptions{first}));
    bench.state.store->with([&](SQLite::Database& db) {
      EXPECT_EQ(sql::one<bool>(db, "SELECT EXISTS (SELECT 1 FROM sessions WHERE id = ?1)", l.probe), !first);
      EXPECT_EQ(sql::one<std::optional<std::string>>(db, "SELECT ended_at FROM sessions WHERE id = ?1", l.running),
                first ? std::optional<std::string>("2025-03-04 10:07:00") : std::nullopt);
      EXPECT_EQ(sql::one<std::optional<std::string>>(db, "SELECT ended_at FROM sessions WHERE id = ?1", l.paused),
                std::nullopt);
      EXPECT_EQ(sql::one<std::optional<std::string>>(db, "SELECT ended_at FROM playlist_time_log WHERE playlist_id = 1"),
                first ? std::optional<std::string>("2025-03-04 10:07:00") : std::nullopt);
    });
    run::stop_backend(bench.state);
  }
}

}  // namespace
}  // namespace zv::archive_testing
