// Writes on a disk that fails: every failed write leaves no transaction open, and the write after
// it commits once the disk works again.
#include <gtest/gtest.h>

#include <functional>

#include "helpers.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "support/failing_disk.hpp"

namespace zv::store::testing {
namespace {

using zv::testing::FailingDisk;

// The shapes a write takes through the store.
struct Shape {
  // Forms the first half of the generated test name, which gtest allows to hold only letters,
  // digits and underscores.
  const char* name;
  // Gets the store and the number that ends up in the key, so one shape can be run several times
  // with distinguishable rows.
  std::function<void(Store&, int)> write;
};

// The key is "k" plus n, so n = 3 stores "k3". The test counts by that prefix, which keeps
// settings under other keys out of its result.
void insert(SQLite::Database& db, int n) {
  sql::execute(db, "INSERT INTO einstellungen (schluessel, wert) VALUES (?1, 'x')", "k" + std::to_string(n));
}

const Shape shapes[] = {
    {"Savepoint",
     [](Store& s, int n) {
       s.with([&](SQLite::Database& db) { sql::in_savepoint(db, "w", [&] { insert(db, n); }); });
     }},
    {"SavepointWithValue",
     [](Store& s, int n) {
       (void)s.with([&](SQLite::Database& db) {
         // The value has to pass out of the savepoint and of with(), a different path from the
         // void callbacks. The cast drops it because the test looks at the stored rows alone.
         return sql::in_savepoint(db, "w", [&] {
           insert(db, n);
           return n;
         });
       });
     }},
    {"SavepointInsideSavepoint",
     [](Store& s, int n) {
       s.with([&](SQLite::Database& db) {
         // Releasing "innen" merely merges its work into "aussen"; the disk error can therefore
         // surface as late as the release of the outer savepoint.
         sql::in_savepoint(db, "aussen", [&] { sql::in_savepoint(db, "innen", [&] { insert(db, n); }); });
       });
     }},
    // A caller that swallows the failed commit: the access itself must still fail.
    {"CommitFailureSwallowed",
     [](Store& s, int n) {
       s.with([&](SQLite::Database& db) {
         db.exec("SAVEPOINT w");
         insert(db, n);
         // Nothing leaves the lambda when the release fails, so the exception the test expects has
         // to be raised by with() itself.
         try {
           db.exec("RELEASE w");
         } catch (const SQLite::Exception&) {
         }
       });
     }},
    {"PlainStatement", [](Store& s, int n) { s.with([&](SQLite::Database& db) { insert(db, n); }); }},
};

struct Case {
  Shape shape;
  FailingDisk::Fault fault;
};

class FullDisk : public ::testing::TestWithParam<Case> {};

// Runs one shape four times on the same store: row 0 on a working disk, 1 and 2 on a failing one,
// 3 after healing. Just k0 and k3 may remain.
TEST_P(FullDisk, AFailedWriteLeavesNothingOpenAndTheNextCommitsOnceTheDiskWorks) {
  FailingDisk disk;
  TempDir dir;
  Store store = Store::open(dir / "zentavio.db");
  // Counts through a second connection opened on each call, which sees committed rows but not what
  // the writer still holds open.
  const auto seen = [&] {
    auto reader = Store::nur_lesend(dir / "zentavio.db");
    return sql::one<std::int64_t>(reader, "SELECT count(*) FROM einstellungen WHERE schluessel LIKE 'k%'");
  };
  GetParam().shape.write(store, 0);
  ASSERT_EQ(seen(), 1);

  disk.fail(GetParam().fault);
  EXPECT_THROW(GetParam().shape.write(store, 1), SQLite::Exception);
  // Ties the exception to the disk: an error raised for some other reason would not raise this
  // count.
  EXPECT_GT(disk.refused(), 0);
  // Still failing: a second write is told so too, and does not nest into the first.
  EXPECT_THROW(GetParam().shape.write(store, 2), SQLite::Exception);
  // Autocommit is on exactly when no transaction is open. This runs while the disk still fails, so
  // the store has to have cleaned up without a working disk.
  store.with([](SQLite::Database& db) { EXPECT_TRUE(sql::detail::in_autocommit(db)); });

  disk.heal();
  GetParam().shape.write(store, 3);
  EXPECT_EQ(seen(), 2);
  EXPECT_EQ(store.with([](SQLite::Database& db) {
    return sql::one<std::string>(db,
                                 "SELECT group_concat(schluessel, ',') FROM einstellungen "
                                 "WHERE schluessel LIKE 'k%' ORDER BY schluessel");
  }),
            "k0,k3");
}

// Pairs each shape with both faults: 5 shapes times 2 faults give 10 cases.
std::vector<Case> all_cases() {
  std::vector<Case> out;
  for (const auto& shape : shapes)
    for (const auto fault : {FailingDisk::Fault::Full, FailingDisk::Fault::IoError}) out.push_back({shape, fault});
  return out;
}

// Builds names such as "SavepointFull" and "SavepointIoError"; gtest needs them to be unique
// within the suite.
INSTANTIATE_TEST_SUITE_P(Writes, FullDisk, ::testing::ValuesIn(all_cases()), [](const auto& info) {
  return std::string(info.param.shape.name) + (info.param.fault == FailingDisk::Fault::Full ? "Full" : "IoError");
});

TEST(FullDisk, ARolledBackAccessHandsItsDeletionsOverAsFailed) {
  // Locals are destroyed in reverse order: the store closes first, then the folder is removed, and
  // the disk object goes last.
  FailingDisk disk;
  TempDir dir;
  Store store = Store::open(dir / "zentavio.db");
  // Collects the failed flag of each hand-over, so the final comparison checks the number of calls
  // as well as their outcome.
  std::vector<bool> handed;
  store.uebergabe_ersetzen(
      [&](SQLite::Database&, const std::vector<RowRef>&, bool failed) { handed.push_back(failed); });
  store.with([](SQLite::Database& db) { db.exec("INSERT INTO topics (id, name) VALUES (1, 'T')"); });
  disk.fail(FailingDisk::Fault::Full);
  EXPECT_THROW(store.with([](SQLite::Database& db) {
    db.exec("SAVEPOINT w; DELETE FROM topics WHERE id = 1");
    try {
      db.exec("RELEASE w");
    } catch (const SQLite::Exception&) {
    }
  }),
               SQLite::Exception);
  disk.heal();
  // Exactly one entry: the insert, which deletes nothing, made no call, and the access with the
  // swallowed error made one, marked as failed.
  EXPECT_EQ(handed, std::vector<bool>{true});
  EXPECT_EQ(store.with([](SQLite::Database& db) { return sql::one<std::int64_t>(db, "SELECT count(*) FROM topics"); }),
            1);
}

}  // namespace
}  // namespace zv::store::testing
