// The start-up of the first instance: leftover test runs go, then running sessions are ended and
// the time log of their lessons is closed.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "commands/archive.hpp"
#include "run/startup.hpp"
#include "archive/archive.hpp"
#include "store/helpers.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "support/command_bench.hpp"
#include "support/full_filesystem.hpp"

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
    sql::execute(
        db, "INSERT INTO questions (id, qtype, title, created_at, updated_at) VALUES (1, 'mc_single', 'F', 'x', 'x')");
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
    sql::execute(
        db, "INSERT INTO playlist_time_log (playlist_id, session_id, started_at) VALUES (1, ?1, '2025-03-04 10:00:00')",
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
      EXPECT_EQ(
          sql::one<std::optional<std::string>>(db, "SELECT ended_at FROM playlist_time_log WHERE playlist_id = 1"),
          first ? std::optional<std::string>("2025-03-04 10:07:00") : std::nullopt);
    });
    run::stop_backend(bench.state);
  }
}

// A lesson the program did not close (killed, or its end lost to a failing disk) is named to the
// teacher at the next start, with the end it was given, until the teacher has seen it; a second
// instance ends nothing and notes nothing.
TEST(StartUp, ASessionLeftRunningIsNamedToTheTeacherUntilSeen) {
  store::testing::TempDir tmp;
  const auto dir = tmp / "arbeit";
  std::filesystem::create_directories(dir);
  const auto l = crashed_database(dir / "zentavio.db");
  {
    auto store = store::Store::open(dir / "zentavio.db");
    store.with([&](SQLite::Database& db) {
      sql::execute(db, "UPDATE sessions SET playlist_id = 1 WHERE id = ?1", l.running);
    });
  }
  const auto start = [&](bool first, const std::function<void(zv::testing::Bench&)>& then) {
    zv::testing::Bench bench;
    bench.app.dir = dir;
    commands::archive::bind(bench.registry);
    ASSERT_TRUE(run::start_backend(bench.state, bench.app, run::StartOptions{first}));
    then(bench);
    run::stop_backend(bench.state);
  };
  const auto noted = [](zv::testing::Bench& b) {
    const auto answer = b.call("session_unclosed_list", "{}");
    EXPECT_TRUE(answer && answer->ok);
    return answer ? nlohmann::json::parse(answer->json) : nlohmann::json();
  };
  start(false, [&](zv::testing::Bench& b) { EXPECT_EQ(noted(b), nlohmann::json::array()); });
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    start(true, [&](zv::testing::Bench& b) {
      const auto list = noted(b);
      ASSERT_EQ(list.size(), 1u) << list;
      EXPECT_EQ(list[0]["id"], l.running);
      EXPECT_EQ(list[0]["playlist_name"], "Stunde");
      EXPECT_EQ(list[0]["ended_at"], "2025-03-04 10:07:00");
    });
  }
  start(true, [&](zv::testing::Bench& b) {
    const auto seen = b.call("session_unclosed_acknowledge", "{}");
    EXPECT_TRUE(seen && seen->ok);
    EXPECT_EQ(noted(b), nlohmann::json::array());
  });
  start(true, [&](zv::testing::Bench& b) { EXPECT_EQ(noted(b), nlohmann::json::array()); });
}

// What a start that cannot use the database says: the message names the file, no store is placed
// and no other database file is made.
void expect_refused_start(const std::filesystem::path& dir) {
  std::set<std::string> before;
  for (const auto& e : std::filesystem::directory_iterator(dir)) before.insert(e.path().filename().string());
  zv::testing::Bench bench;
  bench.app.dir = dir;
  const auto started = run::start_backend(bench.state, bench.app, run::StartOptions{true});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, run::StartFailure::Kind::database);
  EXPECT_TRUE(started.error().message.starts_with(
      "Datenbank konnte nicht geöffnet werden: " + (dir / "zentavio.db").string() + ": "))
      << started.error().message;
  EXPECT_FALSE(bench.state.store);
  std::set<std::string> after;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const auto name = e.path().filename().string();
    if (!name.starts_with("zentavio.db") || before.contains(name)) continue;
    after.insert(name);
  }
  EXPECT_TRUE(after.empty()) << *after.begin();
}

TEST(StartUp, ADatabaseLockedByAnotherProgramStopsTheStartWithAMessageNamingIt) {
  store::testing::TempDir tmp;
  const auto dir = tmp / "arbeit";
  std::filesystem::create_directories(dir);
  (void)crashed_database(dir / "zentavio.db");
  // Another program holds the file for itself (the same process counts as another connection).
  SQLite::Database other(dir / "zentavio.db", SQLite::OPEN_READWRITE);
  other.exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE");
  expect_refused_start(dir);
}

TEST(StartUpOnAReadOnlyFilesystem, StopsWithAMessageNamingTheDatabase) {
  ZV_NEEDS_FULL_FILESYSTEM(folder);
  const auto dir = folder / "arbeit";
  std::filesystem::create_directories(dir);
  (void)crashed_database(dir / "zentavio.db");
  zv::testing::ReadOnly read_only(folder);
  expect_refused_start(dir);
}

// A database that lived in the data directory and is gone at the next start (a sync tool, a
// careless clean-up) stops the start with a message instead of beginning afresh with the samples;
// a first start on a new machine, or one after the teacher removed the marker, begins afresh.
TEST(StartUp, AVanishedDatabaseStopsTheStartInsteadOfBeginningAfresh) {
  store::testing::TempDir tmp;
  const auto dir = tmp / "arbeit";
  std::filesystem::create_directories(dir);
  const auto db = dir / "zentavio.db";
  const auto marker = dir / "datenbank-vorhanden.txt";
  const auto start = [&] {
    zv::testing::Bench bench;
    bench.app.dir = dir;
    auto started = run::start_backend(bench.state, bench.app, run::StartOptions{true});
    if (started) {
      bench.state.store->with([](SQLite::Database& d) {
        sql::execute(
            d, "INSERT INTO questions (qtype, title, created_at, updated_at) VALUES ('mc_single', 'F', 'x', 'x')");
      });
      run::stop_backend(bench.state);
    }
    return started;
  };
  ASSERT_TRUE(start()) << "first start on a new machine";
  EXPECT_TRUE(std::filesystem::exists(marker));
  ASSERT_TRUE(start()) << "a start with its database";

  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(dir / ("zentavio.db" + std::string(suffix)));
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    const auto refused = start();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, run::StartFailure::Kind::database);
    EXPECT_EQ(refused.error().message,
              "Die Datenbank fehlt: " + db.string() +
                  ". Hier lag bereits eine Datenbank; ZentaVio legt keine neue an, damit nichts unbemerkt verloren "
                  "geht. Legen Sie die Datei aus einer Sicherung zurück, oder löschen Sie " +
                  marker.string() + ", um mit einer neuen Datenbank und den Beispielen zu beginnen.");
    EXPECT_FALSE(std::filesystem::exists(db));
  }

  std::filesystem::remove(marker);
  ASSERT_TRUE(start()) << "the teacher chose to begin afresh";
  EXPECT_TRUE(std::filesystem::exists(db));
  EXPECT_TRUE(std::filesystem::exists(marker));
}

// An installation from before the marker keeps its database and gets the marker at its next start.
TEST(StartUp, AnExistingDatabaseWithoutMarkerStartsAndGetsOne) {
  store::testing::TempDir tmp;
  const auto dir = tmp / "arbeit";
  std::filesystem::create_directories(dir);
  const auto l = crashed_database(dir / "zentavio.db");
  zv::testing::Bench bench;
  bench.app.dir = dir;
  ASSERT_TRUE(run::start_backend(bench.state, bench.app, run::StartOptions{true}));
  EXPECT_TRUE(std::filesystem::exists(dir / "datenbank-vorhanden.txt"));
  bench.state.store->with([&](SQLite::Database& d) {
    EXPECT_TRUE(sql::one<bool>(d, "SELECT EXISTS (SELECT 1 FROM sessions WHERE id = ?1)", l.running));
  });
  run::stop_backend(bench.state);
}

}  // namespace
}  // namespace zv::archive_testing
