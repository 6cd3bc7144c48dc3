/*
 * Exercises the trash directly on a SQLite connection with a small schema, without the store
 * around it. An operation runs inside mit_papierkorb, which compares rows before and after and
 * writes one JSON entry, and wiederherstellen plays that entry back. Since no store hook reports
 * later deletions here, tests call geloeschtes_vermerken by hand between the two steps. The
 * remaining tests cover value encoding, references, the retention period and the clean-up of
 * taken-over courses. The last one uses a database file, because it needs a disk that fails.
 */
#include "courses/courses.hpp"
#include "store/papierkorb.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "store/sql.hpp"
#include "support/failing_disk.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <random>

namespace zv::store::papierkorb {
namespace {

// A small schema with the foreign-key actions the trash has to follow.
constexpr const char* kSchema = R"sql(
PRAGMA foreign_keys = ON;
CREATE TABLE einstellungen (schluessel TEXT PRIMARY KEY, wert TEXT);
CREATE TABLE papierkorb (id INTEGER PRIMARY KEY, art TEXT NOT NULL, titel TEXT NOT NULL DEFAULT '',
  geloescht_am TEXT NOT NULL DEFAULT (datetime('now')), inhalt TEXT NOT NULL);
CREATE TABLE topics (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES topics(id) ON DELETE CASCADE,
  name TEXT NOT NULL, uid TEXT UNIQUE);
CREATE TRIGGER topics_uid AFTER INSERT ON topics WHEN NEW.uid IS NULL
  BEGIN UPDATE topics SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id; END;
CREATE TABLE questions (id INTEGER PRIMARY KEY, topic_id INTEGER NOT NULL REFERENCES topics(id),
  title TEXT NOT NULL, weight REAL, data BLOB);
CREATE TABLE courses (id INTEGER PRIMARY KEY, name TEXT NOT NULL, is_sample INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT);
CREATE TABLE participants (id INTEGER PRIMARY KEY, course_id INTEGER NOT NULL REFERENCES courses(id) ON DELETE CASCADE,
  name TEXT NOT NULL, created_at TEXT, updated_at TEXT);
CREATE TABLE playlists (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES playlists(id) ON DELETE CASCADE,
  name TEXT NOT NULL, kind TEXT NOT NULL DEFAULT 'section', course_id INTEGER REFERENCES courses(id) ON DELETE SET NULL);
CREATE TABLE playlist_items (id INTEGER PRIMARY KEY, playlist_id INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
  question_id INTEGER NOT NULL REFERENCES questions(id));
CREATE TABLE sessions (id INTEGER PRIMARY KEY, course_id INTEGER REFERENCES courses(id) ON DELETE SET NULL,
  playlist_id INTEGER REFERENCES playlists(id), playlist_name TEXT, started_at TEXT);
CREATE TABLE session_participants (id INTEGER PRIMARY KEY, session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  participant_id INTEGER REFERENCES participants(id) ON DELETE SET NULL);
CREATE TABLE course_group_sets (id INTEGER PRIMARY KEY, course_id INTEGER NOT NULL REFERENCES courses(id) ON DELETE CASCADE,
  session_id INTEGER REFERENCES sessions(id) ON DELETE SET NULL, rounds_json TEXT NOT NULL);
CREATE TABLE sample_sets (entity TEXT NOT NULL, entity_id INTEGER NOT NULL, set_name TEXT, PRIMARY KEY (entity, entity_id));
)sql";

// Each test works on a new in-memory database with kSchema, so ids start afresh and no entry
// carries over.
class Trash : public ::testing::Test {
 protected:
  Trash() : db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE) { db.exec(kSchema); }
  void TearDown() override { common::i18n::set_locale("de"); }

  std::int64_t count(const std::string& sql) { return db.execAndGet(sql).getInt64(); }
  std::string inhalt_of(std::int64_t id) {
    return db.execAndGet("SELECT inhalt FROM papierkorb WHERE id = " + std::to_string(id)).getString();
  }
  // Ids grow with each entry, so the highest is the latest. On an empty table max yields NULL,
  // which reads as 0.
  std::int64_t last_entry() { return count("SELECT max(id) FROM papierkorb"); }

  // Runs the SQL as one captured operation. Statements sent straight to db bypass the capture and
  // stand for changes the trash did not see.
  void delete_captured(const std::string& art, const std::string& sql, const std::string& title = "t") {
    mit_papierkorb(db, art, title, [&](SQLite::Database& c) { c.exec(sql); });
  }

  SQLite::Database db;
};

TEST_F(Trash, CaptureRecordsDeletedAndChangedRowsOfEveryTable) {
  db.exec(R"(INSERT INTO courses VALUES (3, 'Physik', 0, NULL);
             INSERT INTO participants VALUES (1, 3, 'Ada', NULL, NULL);
             INSERT INTO sessions VALUES (12, 3, NULL, 'P', '2026-01-01 10:00:00');)");
  // One statement touches three tables through the foreign keys: participants cascade, and the
  // session stays with its course_id set to NULL. The entry has to hold all of it.
  delete_captured("course", "DELETE FROM courses WHERE id = 3", "Physik");
  // A deleted row is its rowid followed by the values in the order of spalten. A changed row is
  // its rowid followed by old and new value for each changed column, so the session shows [3,null]
  // and nothing else.
  EXPECT_EQ(
      inhalt_of(last_entry()),
      R"({"tabellen":{"courses":{"spalten":["id","name","is_sample","updated_at"],"geloescht":[[3,[3,"Physik",0,null]]],"geaendert":[]},)"
      R"("participants":{"spalten":["id","course_id","name","created_at","updated_at"],"geloescht":[[1,[1,3,"Ada",null,null]]],"geaendert":[]},)"
      R"("sessions":{"spalten":["id","course_id","playlist_id","playlist_name","started_at"],"geloescht":[],"geaendert":[[12,{"course_id":[3,null]}]]}}})");
  EXPECT_EQ(count("SELECT count(*) FROM papierkorb WHERE art = 'course' AND titel = 'Physik'"), 1);
}

TEST_F(Trash, NothingChangedWritesNoEntryAndFailureUndoesEverything) {
  db.exec("INSERT INTO topics (id, name) VALUES (1, 'A')");
  // No topic 99 exists, so the operation succeeds without touching a row, and an empty entry would
  // just clutter the trash.
  delete_captured("topic", "DELETE FROM topics WHERE id = 99");
  EXPECT_EQ(count("SELECT count(*) FROM papierkorb"), 0);

  // The exception must reach the caller unchanged in type, after the delete has been undone.
  EXPECT_THROW(mit_papierkorb(db, "topic", "A",
                              [](SQLite::Database& c) {
                                c.exec("DELETE FROM topics WHERE id = 1");
                                throw AppError::invalid("nein");
                              }),
               AppError);
  EXPECT_EQ(count("SELECT count(*) FROM topics"), 1);  // rolled back with the failed operation
  EXPECT_EQ(count("SELECT count(*) FROM papierkorb"), 0);
}

// The capture keeps the values each row had when it began, however often the operation touches it,
// and leaves out rows the operation itself created.
TEST_F(Trash, CaptureKeepsTheValuesEachRowHadAtItsStart) {
  struct Case {
    const char* name;
    const char* sql;
    const char* inhalt;  // "" when no entry is written
  };
  // The entry records the difference between start and end. A name set to X and back to A leaves
  // none; a title going from Q to Y to Z is stored as Q and Z; a row changed and then deleted is
  // stored with its first title. Topic 9 is also updated by the topics_uid trigger, and that must
  // not turn up as a change to a row that did not exist before.
  const Case cases[] = {
      {"changed and changed back",
       "UPDATE topics SET name = 'X' WHERE id = 1; UPDATE topics SET name = 'A' WHERE id = 1", ""},
      {"changed, then deleted", "UPDATE questions SET title = 'Z' WHERE id = 5; DELETE FROM questions WHERE id = 5",
       R"({"tabellen":{"questions":{"spalten":["id","topic_id","title","weight","data"],"geloescht":[[5,[5,1,"Q",null,null]]],"geaendert":[]}}})"},
      {"created and deleted, its trigger's change too",
       "INSERT INTO topics (id, name) VALUES (9, 'neu'); DELETE FROM topics WHERE id = 9", ""},
      {"changed twice",
       "UPDATE questions SET title = 'Y' WHERE id = 5; UPDATE questions SET title = 'Z', weight = 2.5 WHERE id = 5",
       R"({"tabellen":{"questions":{"spalten":["id","topic_id","title","weight","data"],"geloescht":[],"geaendert":[[5,{"title":["Q","Z"],"weight":[null,2.5]}]]}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case, so that neither rows nor entries of the previous one count.
    SQLite::Database fresh(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    fresh.exec(kSchema);
    fresh.exec("INSERT INTO topics (id, name) VALUES (1, 'A'); INSERT INTO questions VALUES (5, 1, 'Q', NULL, NULL)");
    mit_papierkorb(fresh, "question", "Q", [&](SQLite::Database& d) { d.exec(c.sql); });
    // Without an entry max yields NULL, which becomes the empty string the table uses for that
    // case.
    const std::string stored = fresh.execAndGet("SELECT coalesce(max(inhalt), '') FROM papierkorb").getString();
    EXPECT_EQ(stored, c.inhalt);
  }
}

// A capture inside another writes its own entry; the outer one holds every row of both.
TEST_F(Trash, NestedCapturesEachSeeWhatHappenedWithinThem) {
  db.exec("INSERT INTO topics (id, name) VALUES (1, 'A'); INSERT INTO questions VALUES (5, 1, 'Q', NULL, NULL)");
  mit_papierkorb(db, "topic", "A", [](SQLite::Database& c) {
    // The question has to go first: its topic_id has no ON DELETE action, so the topic could not
    // be deleted while the question exists.
    mit_papierkorb(c, "question", "Q", [](SQLite::Database& d) { d.exec("DELETE FROM questions WHERE id = 5"); });
    c.exec("DELETE FROM topics WHERE id = 1");
  });
  EXPECT_EQ(count("SELECT count(*) FROM papierkorb"), 2);
  const auto inner = inhalt_of(count("SELECT id FROM papierkorb WHERE art = 'question'"));
  const auto outer = inhalt_of(count("SELECT id FROM papierkorb WHERE art = 'topic'"));
  EXPECT_NE(inner.find(R"("geloescht":[[5,[5,1,"Q",null,null]]])"), std::string::npos) << inner;
  // Topic 1 was deleted after the inner capture had ended, so it belongs to the outer entry alone.
  EXPECT_EQ(inner.find("\"topics\""), std::string::npos) << inner;
  EXPECT_NE(outer.find(R"("geloescht":[[5,[5,1,"Q",null,null]]])"), std::string::npos) << outer;
  EXPECT_NE(outer.find("\"topics\""), std::string::npos) << outer;
}

TEST_F(Trash, ValueEncodingBothWays) {
  db.exec("INSERT INTO topics (id, name) VALUES (1, 'A')");
  SQLite::Statement ins(db, "INSERT INTO questions VALUES (5, 1, 'Q', ?1, ?2)");
  // Bound as a real number, and the JSON must keep it as 2.0. Written as 2 it would come back as
  // an integer.
  ins.bind(1, 2.0);
  const char blob[] = {'\x00', '\xff'};
  // The length is given because the first byte is zero and would end a C string. The two bytes
  // become the hex text 00ff.
  ins.bind(2, blob, 2);
  ins.exec();
  delete_captured("question", "DELETE FROM questions WHERE id = 5");
  EXPECT_NE(inhalt_of(last_entry()).find(R"([5,[5,1,"Q",2.0,{"blob":"00ff"}]])"), std::string::npos);

  struct Case {
    const char* json;
    const char* sql_type;
    const char* sql_value;  // quote()d value
  };
  // The way back from JSON to SQLite: true becomes 1, an unsigned number too large for 64-bit
  // signed integers becomes a real, and an array is stored as its JSON text. Any object is bound
  // as a blob. Hex digits may be upper or lower case, while bad hex or a missing blob member gives
  // an empty blob and no error.
  const Case cases[] = {
      {"null", "null", "NULL"},
      {"true", "integer", "1"},
      {"-7", "integer", "-7"},
      {"18446744073709551615", "real", "1.84467440737095516156e+19"},
      {"2.5", "real", "2.5"},
      {"\"x\"", "text", "'x'"},
      {"[1,2]", "text", "'[1,2]'"},
      {R"({"blob":"ABcd"})", "blob", "X'ABCD'"},
      {R"({"blob":"0g1"})", "blob", "X''"},
      {R"({"other":1})", "blob", "X''"},
  };
  for (const auto& c : cases) {
    // ?1 appears twice but is one parameter, so a single bind supplies both the type and the
    // quoted value.
    SQLite::Statement q(db, "SELECT typeof(?1), quote(?1)");
    binde_sql_wert(q, 1, Json::parse(c.json));
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), c.sql_type) << c.json;
    EXPECT_EQ(q.getColumn(1).getString(), c.sql_value) << c.json;
  }
}

TEST_F(Trash, ComparisonTellsIntegerFromReal) {
  // SQLite keeps integer and real apart, so 1 and 1.0 count as a change even though they are equal
  // as numbers.
  EXPECT_FALSE(gleich(Json(1), Json(1.0)));
  EXPECT_TRUE(gleich(Json::parse("1"), Json(std::int64_t{1})));
  // Both numbers have the same 64 bits, one signed and one unsigned. Comparing them after a cast
  // would call them equal.
  EXPECT_FALSE(gleich(Json(-1), Json::parse("18446744073709551615")));
  EXPECT_TRUE(gleich(Json::parse(R"({"blob":"00"})"), Json::parse(R"({"blob":"00"})")));
  db.exec("INSERT INTO topics (id, name) VALUES (1, 'A'); INSERT INTO questions VALUES (5, 1, 'Q', NULL, 1)");
  // The data column is a BLOB column, which does not convert numbers, so 1.0 stays a real. In the
  // REAL column weight the old 1 would already have been stored as 1.0 and no difference would
  // remain.
  mit_papierkorb(db, "question", "Q", [](SQLite::Database& c) { c.exec("UPDATE questions SET data = 1.0"); });
  EXPECT_NE(inhalt_of(last_entry()).find(R"("geaendert":[[5,{"data":[1,1.0]}]])"), std::string::npos);
}

TEST_F(Trash, ContentReadsWithOptionalMembersAndRefusesWithoutTables) {
  // Missing lists read as empty and unknown members are ignored.
  const auto inhalt = lese_inhalt(R"({"tabellen":{"t":{"spalten":["a"]}},"extra":1})");
  EXPECT_TRUE(inhalt.tot.empty());
  EXPECT_TRUE(inhalt.tabellen.at("t").geloescht.empty());
  // tabellen is required, and so is spalten in each table, because stored values have meaning by
  // position alone. Text that is not JSON ends in the same exception type.
  EXPECT_THROW(lese_inhalt(R"({"tot":[]})"), std::invalid_argument);
  EXPECT_THROW(lese_inhalt(R"({"tabellen":{"t":{}}})"), std::invalid_argument);
  EXPECT_THROW(lese_inhalt("nope"), std::invalid_argument);
  Inhalt with_tot = inhalt;
  with_tot.tot.push_back({"topics", 7});
  // Writing fills in the lists that were absent on reading and drops the unknown member.
  EXPECT_EQ(schreibe_inhalt(with_tot),
            R"({"tabellen":{"t":{"spalten":["a"],"geloescht":[],"geaendert":[]}},"tot":[["topics",7]]})");
}

TEST_F(Trash, LaterDeletionsAreNotedSortedAndOnce) {
  db.exec(R"(INSERT INTO topics (id, name) VALUES (1, 'T1'), (2, 'T2'), (7, 'T7'), (8, 'T8'), (10, 'T10');
             INSERT INTO questions (id, topic_id, title) VALUES (3, 7, 'Q3'), (4, 2, 'Q4'), (5, 10, 'Q5');
             INSERT INTO courses (id, name) VALUES (1, 'C');
             INSERT INTO playlists (id, name) VALUES (1, 'P');
             INSERT INTO playlist_items VALUES (1, 1, 3);)");
  // The first entry refers to topics 2 and 10 through questions 4 and 5. The second refers to
  // question 3 and playlist 1 through its item.
  delete_captured("question", "DELETE FROM questions WHERE id IN (4, 5)");
  const auto first = last_entry();
  delete_captured("block", "DELETE FROM playlist_items WHERE id = 1");
  const auto second = last_entry();

  geloeschtes_vermerken(db, {{"topics", 8}}, false);  // unrelated
  EXPECT_EQ(inhalt_of(first).find("\"tot\""), std::string::npos);

  db.exec("DELETE FROM questions WHERE id = 3");
  // With false as the last argument the given rows are taken as deleted without a look at the
  // tables: topics 2 and 10 still exist here and are noted all the same.
  geloeschtes_vermerken(db, {{"topics", 10}, {"topics", 2}, {"questions", 3}}, false);
  // Sorted by number, so 2 comes before 10. As text it would be the other way round.
  EXPECT_NE(inhalt_of(first).find(R"("tot":[["topics",2],["topics",10]])"), std::string::npos);
  EXPECT_NE(inhalt_of(second).find(R"("tot":[["questions",3]])"), std::string::npos);

  // Reporting the same row again must leave the list unchanged, without a second ["topics",2].
  geloeschtes_vermerken(db, {{"topics", 2}}, false);  // already noted
  EXPECT_NE(inhalt_of(first).find(R"("tot":[["topics",2],["topics",10]])"), std::string::npos);

  // A failed access whose rows still exist adds nothing.
  geloeschtes_vermerken(db, {{"playlists", 1}}, true);
  // The second entry does refer to playlist 1 through its item, so it is the check for existence,
  // switched on by true, that keeps the note out.
  EXPECT_EQ(inhalt_of(second).find("playlists\",1"), std::string::npos);
}

TEST_F(Trash, OwnRowsAndNonIntegerValuesAreNoReferences) {
  db.exec(R"(INSERT INTO courses (id, name) VALUES (5, 'K');
             INSERT INTO participants (id, course_id, name) VALUES (1, 5, 'A');)");
  // Participant 1 refers to course 5, but both are in the same entry and return together, so
  // nothing outside is needed.
  delete_captured("course", "DELETE FROM courses WHERE id = 5");
  EXPECT_TRUE(bezuege(db, lese_inhalt(inhalt_of(last_entry()))).empty());

  // Just an integer that fits a signed 64-bit rowid counts as a reference. 4.0, the text "4", null
  // and the largest unsigned number are passed over.
  const auto inhalt = lese_inhalt(
      R"({"tabellen":{"questions":{"spalten":["id","topic_id"],"geloescht":[[1,[1,4.0]],[2,[2,"4"]],[3,[3,null]],[4,[4,18446744073709551615]]]}}})");
  EXPECT_TRUE(bezuege(db, inhalt).empty());

  const auto changed = lese_inhalt(
      R"({"tabellen":{"playlist_items":{"spalten":["id","question_id"],"geaendert":[[6,{"question_id":[4,9]}]]}}})");
  const auto refs = bezuege(db, changed);
  // A changed row needs itself, since it is to be set back in place, and the target of its old
  // value 4. The new value 9 will be overwritten and does not matter.
  EXPECT_EQ(refs, (RowRefSet{{"playlist_items", 6}, {"questions", 4}}));
}

TEST_F(Trash, RestoreRenumbersTakenRowidsAndRewritesReferences) {
  // Topic 9 is a child of 7, so the later renumbering of 7 has to be carried into a row of the
  // same entry.
  db.exec(R"(INSERT INTO topics (id, name, uid) VALUES (7, 'Bio', 'u7'), (9, 'Sub', 'u9'), (12, 'Other', 'u12');
             UPDATE topics SET parent_id = 7 WHERE id = 9;
             INSERT INTO questions (id, topic_id, title) VALUES (1, 7, 'Q1');)");
  // Two entries, with the question first, since its reference would block the deletion of topic 7.
  // The question's entry then depends on the topic's entry.
  delete_captured("question", "DELETE FROM questions WHERE id = 1", "Q1");
  const auto question_entry = last_entry();
  delete_captured("topic", "DELETE FROM topics WHERE id IN (7, 9)", "Bio");
  const auto topic_entry = last_entry();
  // Stands in for the store's hook. From here on the question's entry knows that its topic is
  // gone.
  geloeschtes_vermerken(db, {{"topics", 7}, {"topics", 9}}, false);
  EXPECT_NE(inhalt_of(question_entry).find(R"("tot":[["topics",7]])"), std::string::npos);

  // Restoring the question first is refused and names the entry to restore first.
  try {
    // FAIL sits inside the try, so a restore that goes through by mistake ends the test. The
    // message takes the title Bio from the other entry.
    wiederherstellen(db, question_entry);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.message(),
              "Wiederherstellen nicht möglich — inzwischen fehlt etwas, worauf der Eintrag verweist: "
              "stellen Sie zuerst „Bio“ aus dem Papierkorb wieder her");
  }
  // English stays on to the end of this test, which is why the last message is compared in
  // English.
  common::i18n::set_locale("en");
  try {
    wiederherstellen(db, question_entry);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.message(),
              "Cannot restore — something the entry refers to no longer exists: restore “Bio” from the trash first");
  }

  db.exec("INSERT INTO topics (id, name, uid) VALUES (7, 'New', 'u7')");  // takes rowid 7 and the uid
  wiederherstellen(db, topic_entry);
  EXPECT_EQ(count("SELECT count(*) FROM papierkorb WHERE id = " + std::to_string(topic_entry)), 0);
  // Rowid 7 is taken and 12 is the highest in the table, so Bio gets 13. Its child 9 is free to
  // return to its own number.
  EXPECT_EQ(db.execAndGet("SELECT name FROM topics WHERE id = 13").getString(), "Bio");
  // The parent reference was stored as 7. Left alone, it would hang the child under the unrelated
  // topic New.
  EXPECT_EQ(count("SELECT parent_id FROM topics WHERE id = 9"), 13);
  // uid is unique and u7 now belongs to the new topic, so inserting the old value would fail.
  EXPECT_NE(db.execAndGet("SELECT uid FROM topics WHERE id = 13").getString(), "u7");  // fresh identity
  EXPECT_EQ(db.execAndGet("SELECT uid FROM topics WHERE id = 9").getString(), "u9");

  // The question entry now points at the new rowid and has nothing missing.
  EXPECT_EQ(inhalt_of(question_entry).find("\"tot\""), std::string::npos);
  // Rowid 1, id 1, topic_id 13: restoring the topic also rewrote the entry of the question, which
  // is still in the trash, and cleared its note.
  EXPECT_NE(inhalt_of(question_entry).find("[1,[1,13,"), std::string::npos);
  // The same restore that was refused above now succeeds and links to topic 13.
  wiederherstellen(db, question_entry);
  EXPECT_EQ(count("SELECT topic_id FROM questions WHERE id = 1"), 13);

  try {
    wiederherstellen(db, question_entry);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.message(), "No longer in the trash");
  }
}

TEST_F(Trash, RestoreRefusesWhatIsGoneForGoodAndLeavesEverythingAsItWas) {
  db.exec(R"(INSERT INTO topics (id, name) VALUES (1, 'T');
             INSERT INTO questions (id, topic_id, title) VALUES (1, 1, 'Q');)");
  delete_captured("question", "DELETE FROM questions WHERE id = 1");
  const auto entry = last_entry();
  // Deleted without a capture, so no entry holds topic 1. Unlike in the test above, there is
  // nothing the message could tell the user to restore first.
  db.exec("DELETE FROM topics WHERE id = 1");
  geloeschtes_vermerken(db, {{"topics", 1}}, false);
  const auto before = inhalt_of(entry);
  try {
    wiederherstellen(db, entry);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "invalid");
    EXPECT_TRUE(e.message().ends_with(": es wurde inzwischen endgültig gelöscht")) << e.message();
  }
  // A refusal must not change the entry, not even its notes.
  EXPECT_EQ(inhalt_of(entry), before);
  EXPECT_EQ(count("SELECT count(*) FROM questions"), 0);
}

TEST_F(Trash, DeferredForeignKeyFailureRollsBackCompletely) {
  db.exec(R"(INSERT INTO topics (id, name) VALUES (1, 'T');
             INSERT INTO questions (id, topic_id, title) VALUES (1, 1, 'Q'), (2, 1, 'R');)");
  delete_captured("question", "DELETE FROM questions WHERE id = 1");
  const auto entry = last_entry();
  // Delete the topic without telling the trash: the restore only learns of it at commit.
  db.exec("PRAGMA foreign_keys = OFF; DELETE FROM topics; PRAGMA foreign_keys = ON");
  try {
    wiederherstellen(db, entry);
    FAIL();
  } catch (const AppError& e) {
    // A violated key is a refusal and arrives as an AppError in the user's language, with SQLite's
    // own text kept inside it.
    EXPECT_TRUE(e.message().starts_with("Wiederherstellen nicht möglich")) << e.message();
    EXPECT_NE(e.message().find("FOREIGN KEY"), std::string::npos) << e.message();
  }
  // The one left is question 2, which was not part of the entry.
  EXPECT_EQ(count("SELECT count(*) FROM questions"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM papierkorb"), 1);
}

TEST_F(Trash, RestoreFollowsOnDeleteActionsOfMissingTargets) {
  db.exec(R"(INSERT INTO courses (id, name) VALUES (1, 'K');
             INSERT INTO playlists (id, name, course_id) VALUES (1, 'P', 1), (2, 'Q', NULL);
             INSERT INTO topics (id, name) VALUES (1, 'T');
             INSERT INTO questions (id, topic_id, title) VALUES (1, 1, 'Q');
             INSERT INTO playlist_items VALUES (1, 2, 1);
             INSERT INTO sessions VALUES (4, NULL, 2, 'Q', '2026-01-01');)");
  // One entry: the playlist (SET NULL target gone later) and an item (CASCADE target gone later).
  delete_captured("playlist", "DELETE FROM sessions WHERE id = 4; DELETE FROM playlists WHERE id = 1");
  const auto entry = last_entry();
  const auto inhalt = lese_inhalt(inhalt_of(entry));
  EXPECT_EQ(inhalt.tabellen.count("playlists"), 1u);
  db.exec("DELETE FROM courses WHERE id = 1; DELETE FROM playlists WHERE id = 2");
  // Deleting playlist 2 also took its item along, so the item is reported with it.
  geloeschtes_vermerken(db, {{"courses", 1}, {"playlists", 2}, {"playlist_items", 1}}, false);
  wiederherstellen(db, entry);
  // The course_id key says ON DELETE SET NULL, so a playlist whose course is gone returns without
  // one and is not refused.
  EXPECT_TRUE(db.execAndGet("SELECT course_id FROM playlists WHERE id = 1").isNull());
  // The key on playlist_id names no action, but the column may be NULL. In contrast, the topic_id
  // of a question is NOT NULL, and there the restore is refused.
  EXPECT_TRUE(db.execAndGet("SELECT playlist_id FROM sessions WHERE id = 4").isNull());  // gone for good: NULL
}

TEST_F(Trash, GroupPlansAndSampleSetsFollowRenumbering) {
  db.exec(R"(INSERT INTO courses (id, name) VALUES (1, 'K');
             INSERT INTO participants (id, course_id, name) VALUES (3, 1, 'A'), (4, 1, 'B');
             INSERT INTO course_group_sets VALUES (1, 1, NULL, '[[3,4],[5]]');
             INSERT INTO sample_sets VALUES ('course', 1, 's');)");
  // sample_sets has no foreign key, so its row has to be deleted within the same capture to become
  // part of the entry.
  delete_captured("course", "DELETE FROM sample_sets; DELETE FROM courses WHERE id = 1");
  const auto entry = last_entry();
  // Takes course id 1 and participant id 3, so both have to be renumbered on restore.
  db.exec(
      "INSERT INTO courses (id, name) VALUES (1, 'X'); INSERT INTO participants (id, course_id, name) VALUES (3, 1, "
      "'Z')");
  wiederherstellen(db, entry);
  EXPECT_EQ(db.execAndGet("SELECT name FROM courses WHERE id = 2").getString(), "K");
  // Participant 3 becomes 5 and not 4, because 4 belongs to another row of the same entry. The
  // second 5 was in the plan before and stays as it is.
  EXPECT_EQ(db.execAndGet("SELECT rounds_json FROM course_group_sets WHERE id = 1").getString(), "[[5,4],[5]]");
  // No foreign key links this column to courses, so the restore must know of it and move 1 to 2
  // along with the course.
  EXPECT_EQ(count("SELECT entity_id FROM sample_sets WHERE entity = 'course'"), 2);

  Json plan = Json::parse("[[3,4],[5,3],{\"a\":3},3.0]");
  // Whole numbers in nested arrays are replaced when the map has them under participants. The 4
  // stays, since it is listed for courses, and so do the 3 inside an object and the real number
  // 3.0.
  gruppenplan_umschreiben::gehe(plan, {{{"participants", 3}, 11}, {{"courses", 4}, 12}});
  EXPECT_EQ(plan.dump(), R"([[11,4],[5,11],{"a":3},3.0])");
}

TEST_F(Trash, ChangedRowsAreSetBackOnlyWhileUntouched) {
  db.exec(R"(INSERT INTO courses (id, name) VALUES (1, 'K');
             INSERT INTO sessions VALUES (12, 1, NULL, 'P', '2026-01-01');
             INSERT INTO course_group_sets VALUES (4, 1, 12, '[]'), (5, 1, 12, '[]');)");
  // Both group sets lose their session through SET NULL and are stored as changed from 12 to null.
  delete_captured("session", "DELETE FROM sessions WHERE id = 12");
  const auto entry = last_entry();
  // Set 5 gets a new session, so it no longer has the null the deletion left behind.
  db.exec(
      "INSERT INTO sessions VALUES (13, 1, NULL, 'P', '2026-01-02'); UPDATE course_group_sets SET session_id = 13 "
      "WHERE id = 5");
  wiederherstellen(db, entry);
  // Set 4 still has that null and gets 12 back. Set 5 keeps 13, as the restore must not overwrite
  // later work.
  EXPECT_EQ(count("SELECT session_id FROM course_group_sets WHERE id = 4"), 12);
  EXPECT_EQ(count("SELECT session_id FROM course_group_sets WHERE id = 5"), 13);
}

TEST_F(Trash, RetentionSettingListAndPurge) {
  struct Case {
    const char* stored;
    std::int64_t days;
  };
  // Blanks around the number and a plus sign are accepted. Whatever is not a whole number from 1
  // to 3650 counts as 30, so a damaged setting cannot shorten the period to nothing.
  const Case cases[] = {{" 45 ", 45}, {"+7", 7},    {"0", 30}, {"-5", 30}, {"3651", 30},
                        {"abc", 30},  {"30.5", 30}, {"", 30},  {"1", 1},   {"3650", 3650}};
  // With no setting stored the period is 30 days.
  EXPECT_EQ(frist_tage(db), 30);
  for (const auto& c : cases) {
    SQLite::Statement q(db, "INSERT OR REPLACE INTO einstellungen VALUES ('papierkorb.frist_tage', ?1)");
    q.bind(1, c.stored);
    q.exec();
    EXPECT_EQ(frist_tage(db), c.days) << "'" << c.stored << "'";
  }
  // Reading falls back to 30, but setting is strict and refuses both values just outside the
  // range.
  EXPECT_THROW(frist_setzen(db, 0), AppError);
  EXPECT_THROW(frist_setzen(db, 3651), AppError);
  EXPECT_EQ(frist_setzen(db, 30), 30);
  EXPECT_EQ(db.execAndGet("SELECT wert FROM einstellungen WHERE schluessel = 'papierkorb.frist_tage'").getString(),
            "30");

  // Entry 3 holds text that is not JSON. It must still be listed, with 0 rows, so that one
  // unreadable entry does not hide the others.
  db.exec(R"(INSERT INTO papierkorb (id, art, titel, geloescht_am, inhalt) VALUES
     (1, 'question', 'old', datetime('now', '-31 days'), '{"tabellen":{}}'),
     (2, 'question', 'recent', datetime('now', '-29 days'), '{"tabellen":{"q":{"spalten":["a"],"geloescht":[[1,[1]],[2,[2]]]},"r":{"spalten":["a"],"geloescht":[[1,[1]]]}}}'),
     (3, 'topic', 'fixed', '2026-06-01 08:00:00', 'broken'))");
  const auto list = liste(db);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, 3);  // newest first
  EXPECT_EQ(list[0].endet_am, "2026-07-01 08:00:00");
  EXPECT_EQ(list[0].zeilen, 0);
  // Two deleted rows in table q and one in r.
  EXPECT_EQ(list[1].zeilen, 3);
  EXPECT_EQ(
      to_json(list[0]).dump(),
      R"({"id":3,"art":"topic","titel":"fixed","geloescht_am":"2026-06-01 08:00:00","endet_am":"2026-07-01 08:00:00","zeilen":0})");
  frist_setzen(db, 10);
  // The end date is worked out from the current period on each listing and is not stored, so 10
  // days move it from 1 July to 11 June.
  EXPECT_EQ(liste(db)[0].endet_am, "2026-06-11 08:00:00");

  // Back to 30, since under a period of 10 days the 29-day-old entry would go as well.
  frist_setzen(db, 30);
  EXPECT_EQ(alte_leeren(db), 2);  // the 31-day entry and the fixed 2026-06 one
  // Reads the id that is left, not a count: it is entry 2.
  EXPECT_EQ(count("SELECT id FROM papierkorb"), 2);
}

TEST_F(Trash, TakenOverCoursesGoOnceNothingNeedsThem) {
  // Each course tests one rule. Course 2 may go: its participant is older than the course's
  // updated_at. Course 3 stays because its mark is written with a capital letter, and course 4
  // because participant 2 was added after updated_at.
  db.exec(R"(INSERT INTO courses (id, name, updated_at) VALUES (1, 'Bio (übernommen)', '2026-05-01'),
               (2, 'Chemie (taken over)', '2026-05-01'), (3, 'Physik (Übernommen)', '2026-05-01'),
               (4, 'Kunst (übernommen)', '2026-05-01');
             INSERT INTO participants (id, course_id, name, created_at) VALUES (1, 2, 'A', '2026-04-01'), (2, 4, 'N', '2026-06-01');
             INSERT INTO sessions (id, course_id) VALUES (1, NULL);)");
  // An entry still refers to course 1 through a deleted session.
  db.exec("INSERT INTO sessions (id, course_id) VALUES (2, 1)");
  delete_captured("session", "DELETE FROM sessions WHERE id = 2");
  // The session is gone from its table, so the link to course 1 survives in the entry alone.
  EXPECT_EQ(bezuege_auf(db, "courses"), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(courses::uebernommene_kurse_aufraeumen(db), 1);  // only course 2
  EXPECT_EQ(db.execAndGet("SELECT group_concat(id) FROM (SELECT id FROM courses ORDER BY id)").getString(), "1,3,4");
  // Drops the references to course 1 from the trash. The first call changes one entry, and the
  // second finds nothing left to change.
  EXPECT_EQ(kurs_bereinigen(db, 1), 1);
  EXPECT_EQ(kurs_bereinigen(db, 1), 0);
  // Nothing holds course 1 any more. Courses 3 and 4 are still kept by their own rules.
  EXPECT_EQ(courses::uebernommene_kurse_aufraeumen(db), 1);  // now course 1 goes
}

// A restore on a full disk: the teacher reads that the disk is full, not that something the entry
// refers to is gone, and once space is back the same restore works.
TEST(TrashOnAFullDisk, RestoreNamesTheFullDiskAndWorksOnceSpaceIsBack) {
  zv::testing::FailingDisk disk;
  // The random number keeps runs on the same machine out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("zv-trash-full-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  {
    // Lives in an inner block, so the file is closed before its folder is removed.
    SQLite::Database db(dir / "t.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(kSchema);
    db.exec(
        "INSERT INTO topics (id, name) VALUES (1, 'T'); INSERT INTO questions (id, topic_id, title) VALUES (1, 1, "
        "'Q');");
    mit_papierkorb(db, "question", "Q", [](SQLite::Database& c) { c.exec("DELETE FROM questions WHERE id = 1"); });
    const auto entry = db.execAndGet("SELECT max(id) FROM papierkorb").getInt64();
    // Both faults run against the same entry, so the second round also shows that the first left
    // it usable.
    for (const auto fault : {zv::testing::FailingDisk::Fault::Full, zv::testing::FailingDisk::Fault::IoError}) {
      disk.fail(fault);
      try {
        // Two outcomes are wrong: success, and an AppError, which would read as a refusal. The
        // SQLite exception has to come through and be recognised by store_fault.
        wiederherstellen(db, entry);
        ADD_FAILURE() << "restored on a failing disk";
      } catch (const AppError& e) {
        ADD_FAILURE() << "told as a refusal: " << e.message();
      } catch (const SQLite::Exception& e) {
        EXPECT_TRUE(store::sql::store_fault(e)) << e.what();
      }
      // The disk must work again before the rollback and the count below.
      disk.heal();
      // SQLite may already have rolled back by itself after such an error, and ROLLBACK without an
      // open transaction is an error of its own. Autocommit is 0 just while a transaction is open.
      if (sqlite3_get_autocommit(db.getHandle()) == 0) db.exec("ROLLBACK");
      EXPECT_EQ(db.execAndGet("SELECT count(*) FROM questions").getInt64(), 0);
    }
    // Same entry id as in the failed attempts: the entry was not used up by them.
    wiederherstellen(db, entry);
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM questions").getInt64(), 1);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zv::store::papierkorb
