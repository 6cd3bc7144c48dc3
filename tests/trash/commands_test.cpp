// The trash through its commands and the store's access path, on the real schema.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "commands/all.hpp"
#include "support/command_bench.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "store/papierkorb.hpp"
#include "store/store.hpp"

namespace zv {
namespace {

namespace pk = store::papierkorb;

// Binds the real commands to a bench whose store lives in memory. Each test gets a new store, so
// the first trash entry has id 1, which the restore calls below rely on.
class TrashCommands : public ::testing::Test {
 protected:
  TrashCommands() {
    commands::bind_all(bench.registry);
    bench.state.store = std::make_shared<store::Store>(store::Store::open_in_memory());
  }
  // The locale is shared by the whole process, and the expected messages are German.
  void TearDown() override { common::i18n::set_locale("de"); }

  store::Store& store() { return *bench.state.store; }
  void exec(const std::string& sql) {
    // Goes through the store's access path and not straight to the database, so a plain DELETE
    // sent this way is also seen by the trash as a later deletion.
    store().with([&](SQLite::Database& db) { db.exec(sql); });
  }
  std::string text(const std::string& sql) {
    // Reads the first column of the first row as text. SQLite converts integers, which is why ids
    // and counts are compared with strings such as "3".
    return store().with([&](SQLite::Database& db) { return db.execAndGet(sql).getString(); });
  }
  testing::Answer call(const std::string& name, const std::string& args = "{}") { return *bench.call(name, args); }

  testing::Bench bench;
};

TEST_F(TrashCommands, CourseDeletionEntryHoldsTheCourseAndTheUnlinkedSession) {
  exec(
      R"(INSERT INTO courses (id, name, semester, created_at, description) VALUES (3, 'Physik', 'WS', '2026-01-01', 'd');
          INSERT INTO sessions (id, course_id, join_mode, join_code, started_at) VALUES (12, 3, 'anonymous', 'ABCD', '2026-01-02');)");
  store().with([](SQLite::Database& db) {
    // The title is read while the course still exists: arguments are evaluated before
    // mit_papierkorb runs the operation.
    pk::mit_papierkorb(db, "course", pk::titel(db, "SELECT name FROM courses WHERE id = ?1", 3),
                       [](SQLite::Database& c) {
                         // Unlinking the session makes it a changed row in the entry, while the
                         // course is a deleted one.
                         c.exec("UPDATE sessions SET course_id = NULL WHERE course_id = 3");
                         c.exec("DELETE FROM courses WHERE id = 3");
                       });
  });
  const auto inhalt = pk::lese_inhalt(text("SELECT inhalt FROM papierkorb"));
  EXPECT_EQ(text("SELECT art || '/' || titel FROM papierkorb"), "course/Physik");
  ASSERT_EQ(inhalt.tabellen.size(), 2u);
  const auto& courses = inhalt.tabellen.at("courses");
  // These are the columns in schema order. Values are stored by position, so werte[1] below is the
  // name.
  EXPECT_EQ(courses.spalten,
            (std::vector<std::string>{"id", "name", "semester", "created_at", "purge_after", "description",
                                      "updated_at", "is_sample", "sort_order", "archived", "i18n_json"}));
  ASSERT_EQ(courses.geloescht.size(), 1u);
  EXPECT_EQ(courses.geloescht[0].rowid, 3);
  EXPECT_EQ(courses.geloescht[0].werte[1], "Physik");
  EXPECT_TRUE(courses.geaendert.empty());
  const auto& sessions = inhalt.tabellen.at("sessions");
  EXPECT_TRUE(sessions.geloescht.empty());
  ASSERT_EQ(sessions.geaendert.size(), 1u);
  EXPECT_EQ(sessions.geaendert[0].rowid, 12);
  EXPECT_EQ(sessions.geaendert[0].spalten.size(), 1u);
  // A changed column is a pair of old and new value, here 3 and null. Restoring needs the old one
  // to put back and the new one to see whether the row was touched since.
  EXPECT_EQ(sessions.geaendert[0].spalten.at("course_id").first, 3);
  EXPECT_TRUE(sessions.geaendert[0].spalten.at("course_id").second.is_null());

  const auto list = call("papierkorb_list");
  ASSERT_TRUE(list.ok) << list.json;
  // The entry holds one deleted course and one changed session, yet zeilen is 1: changed rows are
  // not counted.
  EXPECT_EQ(list.value()[0]["zeilen"], 1);
  ASSERT_TRUE(call("papierkorb_restore", R"({"id":1})").ok);
  EXPECT_EQ(text("SELECT name FROM courses WHERE id = 3"), "Physik");
  EXPECT_EQ(text("SELECT course_id FROM sessions WHERE id = 12"), "3");
  // A successful restore uses up its entry, so the same id is refused the second time.
  const auto again = call("papierkorb_restore", R"({"id":1})");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.json, R"({"code":"invalid","message":"Nicht mehr im Papierkorb"})");
}

TEST_F(TrashCommands, StoreAccessNotesLaterDeletionsThroughTheHook) {
  exec(R"(INSERT INTO topics (id, name) VALUES (7, 'Bio'), (8, 'Chemie');
          INSERT INTO questions (id, topic_id, qtype, title, created_at, updated_at) VALUES (1, 7, 'open', 'Q', 'x', 'x');)");
  store().with([](SQLite::Database& db) {
    pk::mit_papierkorb(db, "question", "Q", [](SQLite::Database& c) { c.exec("DELETE FROM questions WHERE id = 1"); });
  });
  // The trashed question belongs to topic 7, so the loss of topic 8 does not concern its entry and
  // nothing is noted.
  exec("DELETE FROM topics WHERE id = 8");
  EXPECT_EQ(text("SELECT inhalt FROM papierkorb").find("\"tot\""), std::string::npos);
  exec("DELETE FROM topics WHERE id = 7");
  // Topic 7 is what the question needs to come back, so its table and rowid are noted in the
  // entry.
  EXPECT_NE(text("SELECT inhalt FROM papierkorb").find(R"("tot":[["topics",7]])"), std::string::npos);

  // A failed access is rolled back by its savepoint; its deletions are not noted.
  exec("INSERT INTO topics (id, name) VALUES (9, 'Neu')");
  // The exception passes through both the capture and the store access. Topic 9 is back
  // afterwards, and the single entry left is the question's.
  EXPECT_THROW(store().with([](SQLite::Database& db) {
    pk::mit_papierkorb(db, "topic", "Neu", [](SQLite::Database& c) {
      c.exec("DELETE FROM topics WHERE id = 9");
      throw AppError::invalid("nein");
    });
  }),
               AppError);
  EXPECT_EQ(text("SELECT count(*) FROM topics WHERE id = 9"), "1");
  EXPECT_EQ(text("SELECT count(*) FROM papierkorb"), "1");
}

TEST_F(TrashCommands, TheSixCommandsAnswer) {
  struct Case {
    const char* name;
    const char* args;
    bool ok;
    const char* answer;
  };
  // The cases share one store and run in order: the period is still 30 after both refused values
  // and 3650 after the accepted upper bound. Deleting the unknown id 42 succeeds, whereas
  // restoring the unknown id 5 is refused.
  const Case cases[] = {
      {"papierkorb_list", "{}", true, "[]"},
      {"papierkorb_empty", "{}", true, "null"},
      {"papierkorb_delete", R"({"id":42})", true, "null"},
      {"papierkorb_frist", "{}", true, "30"},
      {"papierkorb_frist_set", R"({"tage":0})", false,
       R"({"code":"invalid","message":"Die Löschfrist muss zwischen 1 und 3650 Tagen liegen"})"},
      {"papierkorb_frist_set", R"({"tage":3651})", false,
       R"({"code":"invalid","message":"Die Löschfrist muss zwischen 1 und 3650 Tagen liegen"})"},
      {"papierkorb_frist", "{}", true, "30"},
      {"papierkorb_frist_set", R"({"tage":3650})", true, "3650"},
      {"papierkorb_frist", "{}", true, "3650"},
      {"papierkorb_restore", R"({"id":5})", false, R"({"code":"invalid","message":"Nicht mehr im Papierkorb"})"},
  };
  for (const auto& c : cases) {
    const auto a = call(c.name, c.args);
    EXPECT_EQ(a.ok, c.ok) << c.name << " " << c.args << " -> " << a.json;
    EXPECT_EQ(a.json, c.answer) << c.name << " " << c.args;
  }
  // An id of the wrong type and a missing id must both fail. The wording is left open.
  EXPECT_FALSE(call("papierkorb_delete", R"({"id":"x"})").ok);
  EXPECT_FALSE(call("papierkorb_restore", "{}").ok);
}

TEST_F(TrashCommands, EmptyAndDeleteRemoveEntriesAndTakenOverCourses) {
  // The course name ends in the "(übernommen)" mark of a taken-over course, and session 5 is the
  // one thing linked to it.
  exec(
      R"(INSERT INTO courses (id, name, semester, created_at, updated_at) VALUES (1, 'Bio (übernommen)', '', '2026-01-01', '2026-01-01');
          INSERT INTO sessions (id, course_id, join_mode, join_code, started_at) VALUES (5, 1, 'anonymous', 'QQQQ', '2026-01-02');)");
  store().with([](SQLite::Database& db) {
    pk::mit_papierkorb(db, "session", "S", [](SQLite::Database& c) { c.exec("DELETE FROM sessions WHERE id = 5"); });
  });
  EXPECT_EQ(text("SELECT count(*) FROM courses"), "1");  // still needed by the entry
  // Emptying the trash removes the last reference to the course, so the course goes in the same
  // step.
  ASSERT_TRUE(call("papierkorb_empty").ok);
  EXPECT_EQ(text("SELECT count(*) FROM papierkorb"), "0");
  EXPECT_EQ(text("SELECT count(*) FROM courses"), "0");
}

TEST_F(TrashCommands, ATrashedSessionComesBackUnlinkedFromAParticipantDeletedSince) {
  // Session 12 takes record 20 with it into the trash, and that record refers to participant 7,
  // who lives on in the course.
  exec(R"(INSERT INTO courses (id, name, semester, created_at) VALUES (3, 'Physik', '', '2026-01-01');
          INSERT INTO participants (id, course_id, display_name) VALUES (7, 3, 'Ada');
          INSERT INTO sessions (id, course_id, join_mode, join_code, started_at) VALUES (12, 3, 'named', 'ABCD', '2026-01-02');
          INSERT INTO session_participants (id, session_id, participant_id, display_label, client_id, joined_at)
            VALUES (20, 12, 7, 'Ada', 'c1', '2026-01-02');)");
  store().with([](SQLite::Database& db) {
    pk::mit_papierkorb(db, "session", "S", [](SQLite::Database& c) { c.exec("DELETE FROM sessions WHERE id = 12"); });
  });
  // Deleting a participant unlinks its live session records; the trashed one must follow, not be lost.
  ASSERT_TRUE(call("participant_delete", R"({"id":7})").ok);
  // The participant is gone by now, so record 20 must return with an empty participant_id and its
  // label kept. A refusal here would lose the session over one optional link.
  const auto restored = call("papierkorb_restore", R"({"id":1})");
  ASSERT_TRUE(restored.ok) << restored.json;
  EXPECT_EQ(
      text("SELECT display_label || '/' || coalesce(participant_id, 'none') FROM session_participants WHERE id = 20"),
      "Ada/none");
}

}  // namespace
}  // namespace zv
