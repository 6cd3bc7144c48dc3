// The database file deleted or replaced under the running program (a sync tool, a careless copy):
// every access fails and says so instead of writing into a file nobody will see again, and a
// backup still saves what the open file holds.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "helpers.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::store::testing {
namespace {

namespace fs = std::filesystem;

void put(Store& s, const std::string& key) {
  s.with([&](SQLite::Database& db) {
    sql::execute(db, "INSERT INTO einstellungen (schluessel, wert) VALUES (?1, 'x')", key);
  });
}

std::int64_t keys_in(const fs::path& file) {
  SQLite::Database db(file, SQLite::OPEN_READONLY);
  return sql::one<std::int64_t>(db, "SELECT count(*) FROM einstellungen WHERE schluessel LIKE 'k%'");
}

struct Swap {
  const char* name;
  std::function<void(const fs::path& db, const TempDir& dir)> swap;
  const char* told;
};

TEST(SwappedFile, EveryLaterAccessFailsAndSaysWhy) {
  const Swap swaps[] = {
      {"Deleted",
       [](const fs::path& db, const TempDir&) {
         for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
       },
       "The database file was deleted while ZentaVio was running"},
      {"ReplacedByACopy",
       [](const fs::path& db, const TempDir& dir) {
         fs::copy_file(db, dir / "copy.db");
         fs::rename(dir / "copy.db", db);
       },
       "The database file was replaced by another while ZentaVio was running"},
      {"ReplacedByAnotherDatabase",
       [](const fs::path& db, const TempDir& dir) {
         Store::open(dir / "other.db");
         fs::rename(dir / "other.db", db);
       },
       "The database file was replaced by another while ZentaVio was running"},
  };
  common::i18n::set_locale("en");
  for (const auto& c : swaps) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir / "zentavio.db";
    auto store = Store::open(file);
    put(store, "k1");
    c.swap(file, dir);
    try {
      put(store, "k2");
      ADD_FAILURE() << "a write into the lost file was taken";
    } catch (const SQLite::Exception& e) {
      EXPECT_EQ(e.getErrorCode(), SQLITE_CANTOPEN);
      EXPECT_NE(std::string(e.what()).find(c.told), std::string::npos) << e.what();
    }
    // Still refused later, never taken silently.
    EXPECT_THROW(put(store, "k3"), SQLite::Exception);
    // What the open file holds can still be saved.
    store.backup_to(dir / "rescue.db");
    EXPECT_EQ(keys_in(dir / "rescue.db"), 1);
  }
  common::i18n::set_locale("de");
}

TEST(SwappedFile, AFileLeftInPlaceKeepsWorking) {
  TempDir dir;
  auto store = Store::open(dir / "zentavio.db");
  put(store, "k1");
  // Touching the file (a sync tool reading it, its time changed) is no replacement.
  fs::last_write_time(dir / "zentavio.db", fs::file_time_type::clock::now());
  put(store, "k2");
  store.abschliessen();
  EXPECT_EQ(keys_in(dir / "zentavio.db"), 2);
}

void checkpoint(Store& s) {
  s.with([](SQLite::Database& db) { db.exec("PRAGMA wal_checkpoint(TRUNCATE)"); });
}

// An older copy copied over the file in place (the same inode; `cp` does so) after the log was
// written back: the connection would go on from the pages it holds and overwrite what the copy
// brought. Every later access fails and says so; the copy stays as it was.
TEST(OverwrittenFile, AnOlderCopyInPlaceIsNoticedAndNotOverwritten) {
  common::i18n::set_locale("en");
  TempDir dir;
  const auto file = dir / "zentavio.db";
  {
    auto store = Store::open(file);
    put(store, "k1");
    checkpoint(store);
    fs::copy_file(file, dir / "older.db");
    put(store, "k2");
    checkpoint(store);
    fs::copy_file(dir / "older.db", file, fs::copy_options::overwrite_existing);
    for (const char* later : {"k3", "k4"}) {
      try {
        put(store, later);
        ADD_FAILURE() << "a write over the copy was taken";
      } catch (const SQLite::Exception& e) {
        EXPECT_EQ(e.getErrorCode(), SQLITE_CANTOPEN);
        EXPECT_EQ(AppError::from_current_exception().message(),
                  "Database error: The database file was overwritten by another program while ZentaVio was running "
                  "(with an older copy, say); so that none of it is overwritten unseen, ZentaVio saves nothing until "
                  "it restarts: " +
                      file.string());
      }
    }
    store.abschliessen();
  }
  EXPECT_EQ(keys_in(file), 1);
  common::i18n::set_locale("de");
}

// Another program writes the log back (`PRAGMA wal_checkpoint` in a tool of its own) between the
// copy and its return: the file then holds what the connection sees, so the older copy in its
// place is told apart although no checkpoint of the store's own came between; the checkpoint
// alone, with nothing copied back, is no overwriting and the store keeps working.
TEST(OverwrittenFile, AnOlderCopyAfterAnotherProgramsCheckpointIsNoticed) {
  struct Case {
    const char* name;
    bool copied_back;
  };
  const auto outside_checkpoint = [](const fs::path& file) {
    SQLite::Database other(file, SQLite::OPEN_READWRITE);
    other.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  };
  for (const auto& c : {Case{"CopiedBack", true}, Case{"CheckpointAlone", false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir / "zentavio.db";
    {
      auto store = Store::open(file);
      put(store, "k1");
      outside_checkpoint(file);
      fs::copy_file(file, dir / "older.db");
      put(store, "k2");
      put(store, "k3");
      outside_checkpoint(file);
      if (c.copied_back) fs::copy_file(dir / "older.db", file, fs::copy_options::overwrite_existing);
      if (c.copied_back) {
        EXPECT_THROW(put(store, "k4"), SQLite::Exception);
      } else {
        put(store, "k4");
      }
      store.abschliessen();
    }
    EXPECT_EQ(keys_in(file), c.copied_back ? 1 : 4);
  }
}

// Changes through SQLite (a second instance of the program on the same file, its log written
// back) are no overwriting: the store follows them and keeps working.
TEST(OverwrittenFile, AnotherConnectionsWritesAreFollowed) {
  TempDir dir;
  const auto file = dir / "zentavio.db";
  auto store = Store::open(file);
  put(store, "k1");
  {
    SQLite::Database other(file, SQLite::OPEN_READWRITE);
    other.exec("INSERT INTO einstellungen (schluessel, wert) VALUES ('k2', 'x')");
    other.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  put(store, "k3");
  checkpoint(store);
  put(store, "k4");
  store.abschliessen();
  EXPECT_EQ(keys_in(file), 4);
}

// A database of another program copied in under our name is refused at the start, named as such
// and left as it was; our own databases, new or of an older version without the mark, open.
TEST(ForeignDatabase, IsRefusedAtTheStartAndLeftAsItWas) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool opens;
  };
  const Case cases[] = {
      {"AnotherProgramsTables", [](const fs::path& p) { plain_connection(p).exec("CREATE TABLE kunden (id INTEGER)"); },
       false},
      {"AnotherProgramsVersionedSchema",
       [](const fs::path& p) {
         auto db = plain_connection(p);
         db.exec("CREATE TABLE kunden (id INTEGER); PRAGMA user_version = 3");
       },
       false},
      {"AnotherProgramsMark",
       [](const fs::path& p) {
         auto db = plain_connection(p);
         db.exec("PRAGMA application_id = 1234; CREATE TABLE topics (id INTEGER)");
       },
       false},
      {"New", [](const fs::path&) {}, true},
      {"OursOfAnOlderVersion", [](const fs::path& p) { make_file_at(p, 20); }, true},
  };
  common::i18n::set_locale("en");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir / "zentavio.db";
    c.make(file);
    const auto tables_before =
        fs::exists(file)
            ? SQLite::Database(file, SQLite::OPEN_READONLY).execAndGet("SELECT count(*) FROM sqlite_master").getInt64()
            : 0;
    if (c.opens) {
      Store::open(file);
      SQLite::Database db(file, SQLite::OPEN_READONLY);
      EXPECT_EQ(sql::one<std::int64_t>(db, "PRAGMA application_id"), 0x5A56494F);
      // Opened again with the mark.
      Store::open(file);
      continue;
    }
    try {
      Store::open(file);
      ADD_FAILURE() << "a foreign database was taken over";
    } catch (...) {
      EXPECT_EQ(AppError::from_current_exception().message(),
                "Database error: The file is not a ZentaVio database (it belongs to another program) and is not used");
    }
    SQLite::Database db(file, SQLite::OPEN_READONLY);
    EXPECT_EQ(sql::one<std::int64_t>(db, "SELECT count(*) FROM sqlite_master"), tables_before);
  }
}

}  // namespace
}  // namespace zv::store::testing
