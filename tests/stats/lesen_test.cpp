// Reading on the pooled read-only connections: one snapshot per read, the writer never waits for
// a read, failed reads leave no stale transaction behind.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "store/einstellungen.hpp"
#include "store/helpers.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::store::testing {
namespace {

// Has the signature that both with and lesen accept, so it can be handed to either directly, to
// count through the writer or through a reader.
std::int64_t settings_count(SQLite::Database& db) {
  return sql::one<std::int64_t>(db, "SELECT count(*) FROM einstellungen");
}

void add_setting(Store& store, const std::string& key) {
  store.with([&](SQLite::Database& db) { einstellungen::schreiben(db, key, "1"); });
}

class Lesen : public ::testing::Test {
 protected:
  // The folder is declared before the store and so is removed after the store has been destroyed.
  // A file is needed because an in-memory store reads through its writer connection.
  TempDir dir;
  Store store = Store::open(dir / "zentavio.db");
};

TEST_F(Lesen, RunsOnAReadOnlyConnectionOutsideTheWriterLock) {
  add_setting(store, "t.a");
  const auto seen = store.lesen([](SQLite::Database& db) {
    EXPECT_FALSE(im_zugriff());
    EXPECT_EQ(sql::one<std::int64_t>(db, "PRAGMA query_only"), 1);
    // The refusal must come from the connection itself, even for a statement that would be valid
    // on the writer.
    EXPECT_THROW(db.exec("INSERT INTO einstellungen (schluessel, wert) VALUES ('t.x', '1')"), SQLite::Exception);
    return sql::one<std::string>(db, "SELECT wert FROM einstellungen WHERE schluessel = 't.a'");
  });
  EXPECT_EQ(seen, "1");
}

TEST_F(Lesen, SeesOneSnapshotWhileTheWriterGoesOn) {
  add_setting(store, "t.a");
  // The first count fixes the snapshot at 1 row. After the write the same read still counts 1,
  // while the writer connection already counts 2.
  const auto [before, during, after_write] = store.lesen([&](SQLite::Database& db) {
    const auto before = settings_count(db);
    add_setting(store, "t.b");  // the writer is free during the read
    const auto during = settings_count(db);
    return std::tuple{before, during, store.with(settings_count)};
  });
  EXPECT_EQ(during, before);
  EXPECT_EQ(after_write, before + 1);
  EXPECT_EQ(store.lesen(settings_count), before + 1);
}

// A read held inside one statement must not keep an insert through the writer waiting.
TEST_F(Lesen, InsertCompletesWhileAReadIsPausedMidStatement) {
  for (int i = 0; i < 50; ++i) add_setting(store, "t." + std::to_string(i));
  std::promise<void> inserted;
  auto inserted_future = inserted.get_future();
  // The C callback receives only an untyped pointer, so all it needs is gathered in this struct.
  struct Pause {
    std::future<void>* inserted;
    bool waited = false;
    bool insert_finished = false;
  } pause{&inserted_future};
  std::thread writer;
  store.lesen([&](SQLite::Database& db) {
    // Calls the handler after every single step of SQLite's virtual machine, so the count below is
    // sure to be held up in the middle. Returning 0 lets the statement go on; any other value
    // would interrupt it.
    sqlite3_progress_handler(
        db.getHandle(), 1,
        [](void* p) -> int {
          auto& pause = *static_cast<Pause*>(p);
          if (!pause.waited) {
            pause.waited = true;
            // Waits just once. The limit of 20 seconds turns a blocked writer into a failed
            // expectation instead of a test that never ends.
            pause.insert_finished = pause.inserted->wait_for(std::chrono::seconds(20)) == std::future_status::ready;
          }
          return 0;
        },
        &pause);
    writer = std::thread([&] {
      add_setting(store, "t.during");
      inserted.set_value();
    });
    settings_count(db);
    // The connection goes back to the pool, so the handler must be removed before the struct it
    // points to goes out of scope.
    sqlite3_progress_handler(db.getHandle(), 0, nullptr, nullptr);
  });
  // Joined only after the read has ended: a writer blocked by the read could otherwise never
  // finish, and the test would hang.
  writer.join();
  EXPECT_TRUE(pause.waited);
  EXPECT_TRUE(pause.insert_finished);
}

TEST_F(Lesen, FailedReadEndsItsTransactionAndKeepsTheConnection) {
  add_setting(store, "t.a");
  sqlite3* first = nullptr;
  EXPECT_THROW(store.lesen([&](SQLite::Database& db) -> int {
    first = db.getHandle();
    // Makes the failing read really take a snapshot before it throws; otherwise there would be
    // none left to go stale.
    settings_count(db);
    throw std::runtime_error("view failed");
  }),
               std::runtime_error);
  add_setting(store, "t.b");
  store.lesen([&](SQLite::Database& db) {
    EXPECT_EQ(db.getHandle(), first);  // pooled, not reopened
    // A transaction left open by the failed read would still show 1 row here.
    EXPECT_EQ(settings_count(db), 2);  // not the snapshot of the failed read
  });
}

// A second connection to a private in-memory database would see an empty one of its own, so the
// read has to share the writer's connection and its lock.
TEST(LesenInMemory, FallsBackToTheWriterConnection) {
  auto store = Store::open_in_memory();
  add_setting(store, "t.a");
  EXPECT_EQ(store.lesen([](SQLite::Database& db) {
    EXPECT_TRUE(im_zugriff());
    return settings_count(db);
  }),
            1);
}

}  // namespace
}  // namespace zv::store::testing
