// The access path: the deletion hook and the hand-over to the trash, read-only connections, the
// shutdown checkpoint, backups, settings.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "common/error.hpp"
#include "helpers.hpp"
#include "store/einstellungen.hpp"
#include "store/store.hpp"

namespace zv::store::testing {
namespace {

// One recorded hand-over: the rows in the order they arrived and whether the access counted as
// failed. The defaulted comparison goes element by element, so the right rows in a wrong order
// fail a test too.
struct HandOver {
  std::vector<RowRef> rows;
  bool failed;
  bool operator==(const HandOver&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, so it has to
// stay in the namespace of the type. A failed hand-over of the first upload prints as "failed:
// uploads#1".
void PrintTo(const HandOver& h, std::ostream* os) {
  *os << (h.failed ? "failed:" : "ok:");
  for (const auto& r : h.rows) *os << " " << r.tabelle << "#" << r.rowid;
}

// A store on a file whose hand-overs to the trash are recorded.
class Access : public ::testing::Test {
 protected:
  // Declared before the store on purpose: members are built in this order and destroyed in
  // reverse, so the store closes its file before the directory goes.
  TempDir dir;
  std::filesystem::path path = dir / "zentavio.db";
  Store store = Store::open(path);
  std::vector<HandOver> handed;

  void SetUp() override {
    // Installed before the rows go in, and it copies them because they arrive by reference. The
    // seeding below deletes nothing, so `handed` is still empty when a test body starts.
    store.uebergabe_ersetzen([this](SQLite::Database&, const std::vector<RowRef>& rows, bool failed) {
      handed.push_back({rows, failed});
    });
    // Both questions hang on topic 1 and none on topic 2, so topic 2 can be deleted and topic 1
    // cannot. The uploads get the rowids 1 and 2 in the order of insertion; the tests name them by
    // these numbers.
    store.with([](SQLite::Database& db) {
      db.exec(
          "INSERT INTO topics (id, name) VALUES (1, 'T'), (2, 'U');"
          "INSERT INTO questions (id, topic_id, qtype, title, body_md, created_at, updated_at) VALUES"
          " (1, 1, 'open', 'Frage eins', 'Text', 'x', 'x'), (2, 1, 'open', 'Frage zwei', 'Text', 'x', 'x');"
          "INSERT INTO courses (id, name, semester, created_at) VALUES (1, 'K', 'S', 'x');"
          "INSERT INTO participants (id, course_id, display_name) VALUES (1, 1, 'A'), (2, 1, 'B');"
          "INSERT INTO uploads VALUES ('a.png', 'x'), ('b.png', 'x');"
          "INSERT INTO papierkorb (id, art, inhalt) VALUES (1, 'frage', '{}');");
    });
  }
};

TEST_F(Access, DeletionsReachTheTrashInHookOrderExceptTrashAndFullTextRows) {
  // All statements run in one closure, because the hand-over is expected once per access and not
  // once per statement. SQLite's shortcut for a DELETE without WHERE bypasses the update hook,
  // which is why the uploads are emptied that way here.
  store.with([](SQLite::Database& db) {
    db.exec(
        "DELETE FROM questions WHERE id = 2;"  // its full-text rows change too
        "DELETE FROM papierkorb;"
        "DELETE FROM courses WHERE id = 1;"  // cascades to the participants
        "DELETE FROM uploads;"               // no WHERE: still reported row by row
        "CREATE TEMP TABLE scratch (x); INSERT INTO scratch VALUES (1); DELETE FROM scratch;");
  });
  // The course stands before its participants because SQLite removes the parent row first and
  // cascades afterwards. The trash row and the row of the temporary table are missing from the
  // list on purpose.
  const std::vector<RowRef> expected = {{"questions", 2},    {"courses", 1}, {"participants", 1},
                                        {"participants", 2}, {"uploads", 1}, {"uploads", 2}};
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0], (HandOver{expected, false}));
}

TEST_F(Access, AttachedDatabasesAndSchemaChangesAreNotRecorded) {
  const auto other = (dir / "other.db").string();
  store.with([&](SQLite::Database& db) {
    // The path is bound as a value, so a quote in the directory name cannot break the statement.
    sql::execute(db, "ATTACH DATABASE ?1 AS fremd", other);
    db.exec(
        "CREATE TABLE fremd.t (x); INSERT INTO fremd.t VALUES (1), (2); DELETE FROM fremd.t;"
        "CREATE TABLE main.weg (x); DROP TABLE main.weg; DETACH DATABASE fremd;");
  });
  // Two rows were deleted in `fremd.t`, yet the recorder was not called at all, not even with an
  // empty list.
  EXPECT_TRUE(handed.empty());
  // The DROP really happened although the authorizer sees its deletion from the schema table.
  EXPECT_FALSE(store.with([](SQLite::Database& db) { return db.tableExists("weg"); }));
}

TEST_F(Access, AClosureThatThrowsHandsItsDeletionsAsFailedAndUnlocks) {
  // Topic 2 has no questions and goes; topic 1 is refused by the foreign key, and that exception
  // has to reach the caller through `with` after the hand-over was made.
  EXPECT_THROW(store.with([](SQLite::Database& db) {
    db.exec("DELETE FROM topics WHERE id = 2");
    db.exec("DELETE FROM topics WHERE id = 1");  // still referenced by questions
  }),
               SQLite::Exception);
  // SQLite reports the row of the refused statement before it undoes it: the failed flag tells
  // the trash to look whether the rows are really gone.
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0], (HandOver{{{"topics", 2}, {"topics", 1}}, true}));

  // The lock is free again, also for another thread.
  std::atomic<std::int64_t> count = -1;
  // A second thread proves more than another call from this one, which a recursive lock would let
  // in. If the lock were still held, the join would not return.
  std::thread other([&] {
    count = store.with([](SQLite::Database& db) { return sql::one<std::int64_t>(db, "SELECT count(*) FROM topics"); });
  });
  other.join();
  // One of two topics is left: the deletion of topic 2 stands although the closure threw. So
  // `with` by itself does not roll back; a closure that needs all or nothing has to open its own
  // transaction.
  EXPECT_EQ(count, 1);
}

TEST_F(Access, ResultsPassThroughAndFailureValuesCountAsFailed) {
  const auto title = store.with(
      [](SQLite::Database& db) { return sql::one<std::string>(db, "SELECT title FROM questions WHERE id = 1"); });
  EXPECT_EQ(title, "Frage eins");
  EXPECT_TRUE(handed.empty());  // nothing deleted: no trash work at all

  // No exception here: the returned error value alone has to mark the access as failed, and it
  // still reaches the caller as the result.
  const auto result = store.with([](SQLite::Database& db) -> std::expected<int, AppError> {
    db.exec("DELETE FROM uploads WHERE file_ref = 'a.png'");
    return std::unexpected(AppError::invalid("nein"));
  });
  EXPECT_FALSE(result.has_value());
  const auto ok = store.with([](SQLite::Database& db) -> std::expected<int, AppError> {
    db.exec("DELETE FROM uploads WHERE file_ref = 'b.png'");
    return 7;
  });
  EXPECT_EQ(ok.value(), 7);
  // Three closures ran but only two hand-overs exist, since the SELECT deleted nothing. They
  // differ in the flag: the error value gives true, the 7 gives false.
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0], (HandOver{{{"uploads", 1}}, true}));
  EXPECT_EQ(handed[1], (HandOver{{{"uploads", 2}}, false}));
}

TEST_F(Access, FailuresOfTheTrashBookkeepingAreSwallowed) {
  // Takes the place of the fixture's recorder, so `handed` says nothing in this test.
  store.uebergabe_ersetzen([](SQLite::Database&, const std::vector<RowRef>&, bool) { throw std::runtime_error("x"); });
  // The caller still gets the number of deleted rows, 2, as if the hand-over had worked.
  EXPECT_EQ(store.with([](SQLite::Database& db) { return sql::execute(db, "DELETE FROM uploads"); }), 2);
}

TEST_F(Access, ReadOnlyConnectionRefusesEveryWrite) {
  // Opened while the fixture's store still has the same file open, so both connections exist side
  // by side.
  auto ro = Store::nur_lesend(path);
  EXPECT_EQ(sql::one<std::int64_t>(ro, "SELECT count(*) FROM questions"), 2);
  EXPECT_EQ(sql::one<std::int64_t>(ro, "PRAGMA query_only"), 1);
  // Inserting, updating, deleting and changing the schema are tried one by one; the statement is
  // appended to the message so that a failure names the one that got through.
  for (const char* write : {"INSERT INTO topics (name) VALUES ('x')", "UPDATE topics SET name = 'y'",
                            "DELETE FROM uploads", "CREATE TABLE t (x)"})
    EXPECT_THROW(ro.exec(write), SQLite::Exception) << write;
  // The collation and the cloze function exist on it too.
  EXPECT_EQ(sql::one<std::string>(ro, "SELECT name FROM topics ORDER BY name COLLATE ZV_NAME DESC LIMIT 1"), "U");
  // SQLite refuses a statement with an unknown function, so not throwing shows that it is
  // registered. The optional allows for a NULL result.
  EXPECT_NO_THROW(sql::one<std::optional<std::string>>(ro, "SELECT zv_cloze_body(NULL, NULL)"));
  EXPECT_THROW(Store::nur_lesend(dir / "missing.db"), SQLite::Exception);
}

TEST_F(Access, ShutdownCheckpointEmptiesTheLog) {
  const auto wal = std::filesystem::path(path.string() + "-wal");
  store.with([](SQLite::Database& db) { db.exec("UPDATE questions SET title = title || '!'"); });
  // Makes sure the log holds something first; otherwise the check for zero bytes below would pass
  // without any checkpoint.
  ASSERT_GT(std::filesystem::file_size(wal), 0u);
  ::testing::internal::CaptureStderr();
  store.abschliessen();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The log is cut to zero bytes but not removed: `file_size` would throw for a missing file.
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
  EXPECT_EQ(sql::one<std::int64_t>(*std::make_unique<SQLite::Database>(path), "SELECT count(*) FROM questions"), 2);
}

TEST_F(Access, BackupIsACompleteCompactedCopyAndRefusesAnExistingFile) {
  // Leaves the source with one question of two, so the copy can be checked for the current state
  // and for free pages.
  store.with([](SQLite::Database& db) { db.exec("DELETE FROM questions WHERE id = 2"); });
  const auto target = dir / "kopie.db";
  store.backup_to(target);
  {
    SQLite::Database copy(target);
    EXPECT_EQ(migrations::version(copy), migrations::aktuelle_version);
    EXPECT_EQ(sql::one<std::int64_t>(copy, "SELECT count(*) FROM questions"), 1);
    // No free pages in the copy, which is what "compacted" means here.
    EXPECT_EQ(sql::one<std::int64_t>(copy, "PRAGMA freelist_count"), 0);
  }
  // Looked for only after the block above has closed its connection to the copy.
  EXPECT_FALSE(std::filesystem::exists(dir / "kopie.db-wal"));
  EXPECT_THROW(store.backup_to(target), SQLite::Exception);
}

TEST_F(Access, ChangeCounterCountsEveryChangedRow) {
  // Only the difference is compared, so the rows the fixture wrote do not matter. One statement
  // that changes both topics adds 2, not 1.
  const auto before = store.aenderungszaehler();
  store.with([](SQLite::Database& db) { db.exec("UPDATE topics SET name = name || '!'"); });
  EXPECT_EQ(store.aenderungszaehler(), before + 2);
}

TEST_F(Access, SettingsAreReadWrittenRemovedAndMarkedOnce) {
  store.with([](SQLite::Database& db) {
    namespace e = einstellungen;
    EXPECT_EQ(e::lesen(db, "austausch.ordner"), std::nullopt);
    EXPECT_FALSE(e::vorhanden(db, "austausch.ordner"));
    e::schreiben(db, "austausch.ordner", "/tmp/a");
    // A second write to the same key replaces the value instead of failing on the duplicate.
    e::schreiben(db, "austausch.ordner", "/tmp/b");
    EXPECT_EQ(e::lesen(db, "austausch.ordner"), "/tmp/b");
    // Numbers are kept as text: -14 is read back as "-14", sign included.
    e::schreiben(db, "papierkorb.frist_tage", std::int64_t{-14});
    EXPECT_EQ(e::lesen(db, "papierkorb.frist_tage"), "-14");
    EXPECT_EQ(e::relay_reserve_tage_setzen(db, 366), 366);
    EXPECT_EQ(e::lesen(db, "relay_reserve_tage"), "366");
    // The first call sets the mark and returns true, each repeat returns false; this lets a caller
    // run something just once per database.
    EXPECT_TRUE(e::einmal_markieren(db, "beispiele.erstbefuellung"));
    EXPECT_FALSE(e::einmal_markieren(db, "beispiele.erstbefuellung"));
    EXPECT_EQ(e::lesen(db, "beispiele.erstbefuellung"), "1");
    e::entfernen(db, "austausch.ordner");
    EXPECT_FALSE(e::vorhanden(db, "austausch.ordner"));
    // Left are the trash period, the relay reserve and the mark. The count also shows that a newly
    // opened store brings no settings rows of its own.
    EXPECT_EQ(sql::one<std::int64_t>(db, "SELECT count(*) FROM einstellungen"), 3);
  });
}

TEST_F(Access, TopicExistenceCheck) {
  store.with([](SQLite::Database& db) {
    EXPECT_NO_THROW(ensure_topic_exists(db, 1));
    // Written out instead of EXPECT_THROW because the error's code is checked too; ADD_FAILURE is
    // reached only if nothing was thrown.
    try {
      ensure_topic_exists(db, 99);
      ADD_FAILURE();
    } catch (const AppError& e) {
      EXPECT_EQ(e.code(), "not_found");
    }
  });
}

TEST(SqlHelpers, SingleRowReadsCheckTheirParameterCountAndRows) {
  auto store = Store::open_in_memory();
  store.with([](SQLite::Database& db) {
    // SQLite takes an unbound parameter as NULL, so without the check this query would quietly
    // return 0. The next line is the opposite case, a value without a placeholder.
    EXPECT_THROW(sql::one<std::int64_t>(db, "SELECT count(*) FROM topics WHERE id = ?1"), sql::ParameterCountMismatch);
    EXPECT_THROW(sql::one<std::int64_t>(db, "SELECT 1", 5), sql::ParameterCountMismatch);
    // The topics are empty in a fresh store: `one` insists on a row, while `maybe_one` answers the
    // same query with an empty optional.
    EXPECT_THROW(sql::one<std::int64_t>(db, "SELECT id FROM topics"), sql::NoRow);
    EXPECT_EQ(sql::maybe_one<std::int64_t>(db, "SELECT id FROM topics"), std::nullopt);
    EXPECT_EQ(sql::one<std::optional<std::string>>(db, "SELECT ?1", std::optional<std::string>{}), std::nullopt);
    EXPECT_EQ(sql::one<std::string>(db, "SELECT ?1 || ?2", std::string_view("a"), "b"), "ab");
    EXPECT_EQ(sql::one<double>(db, "SELECT ?1 * 2", 1.25), 2.5);
    EXPECT_TRUE(sql::one<bool>(db, "SELECT ?1", true));
    // The name contains a double quote, which would end the identifier early if it were not
    // escaped.
    db.exec(std::string("CREATE TABLE ") + sql::quote_identifier("a\"b") + " (x)");
    EXPECT_TRUE(db.tableExists("a\"b"));
    try {
      sql::one<int>(db, "SELECT id FROM topics");
    } catch (const SQLite::Exception&) {
      // Has to be called inside the handler, while the exception is still the current one.
      EXPECT_EQ(AppError::from_current_exception().code(), "db");
    }
  });
}

// The in-place reader converts as `get` does, keeps a text's bytes whole, and fails as the
// statement helpers do: at a bad query, and at a step that fails midway.
TEST(SqlHelpers, RowsReadInPlaceAsTheColumnReadersDo) {
  auto store = Store::open_in_memory();
  store.with([](SQLite::Database& db) {
    // The first row holds an integer, NULLs, a real and a text with a zero byte inside; the second
    // a number as text and a blob.
    sql::Rows rows(db,
                   "SELECT 7, NULL, 2.5, 'a' || char(0) || 'b', NULL UNION ALL "
                   "SELECT '12', 3, NULL, NULL, x'ff00'");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.integer(0), 7);
    EXPECT_TRUE(rows.is_null(1));
    EXPECT_EQ(rows.integer(1), 0) << "NULL as 0";
    EXPECT_EQ(rows.optional_integer(1), std::nullopt);
    EXPECT_EQ(rows.optional_real(2), 2.5);
    // The length is given because a view made from the bare literal would end at the zero byte and
    // hold just "a".
    EXPECT_EQ(rows.text(3), std::string_view("a\0b", 3));
    EXPECT_EQ(rows.text(4), "") << "NULL as an empty text";
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.integer(0), 12) << "a number stored as text";
    EXPECT_EQ(rows.optional_integer(1), 3);
    EXPECT_EQ(rows.optional_real(2), std::nullopt);
    EXPECT_EQ(rows.text(4), std::string_view("\xff\0", 2));
    EXPECT_FALSE(rows.step());

    // A bad query already fails in the constructor, before any step.
    EXPECT_THROW(sql::Rows(db, "SELECT * FROM nirgends"), SQLite::Exception);
    // `json` accepts "[1]" but not "{kaputt", so the statement prepares, delivers one row and
    // fails only at the second step.
    sql::Rows failing(db, "SELECT json(value) FROM json_each('[\"[1]\", \"{kaputt\"]')");
    ASSERT_TRUE(failing.step());
    EXPECT_EQ(failing.text(0), "[1]");
    try {
      (void)failing.step();
      ADD_FAILURE() << "the second row's error was not reported";
    } catch (const SQLite::Exception&) {
      EXPECT_EQ(AppError::from_current_exception().code(), "db");
    }
  });
}

TEST(SqliteCheck, RefusesOldOrIncompleteLibraries) {
  struct Case {
    int version;
    bool fts5, json, ok;
  };
  // SQLite packs its version as major * 1000000 + minor * 1000 + patch: 3040000 is 3.40.0, the
  // lowest accepted here, and 3039004 is 3.39.4, just below it. The last two are new enough but
  // lack one feature each.
  const Case cases[] = {{3040000, true, true, true},
                        {3046001, true, true, true},
                        {3039004, true, true, false},
                        {3040001, false, true, false},
                        {3040001, true, false, false}};
  for (const auto& c : cases) {
    if (c.ok)
      EXPECT_NO_THROW(pruefe_sqlite(c.version, c.fts5, c.json)) << c.version;
    else
      EXPECT_THROW(pruefe_sqlite(c.version, c.fts5, c.json), SQLite::Exception) << c.version;
  }
}

}  // namespace
}  // namespace zv::store::testing
