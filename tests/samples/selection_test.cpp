/*
 * Checks how sample rows are told apart from the teacher's own. auswahl_anlegen writes the ids of
 * the chosen set into temporary aw_ tables, and eigene_sessions_anlegen then adds those of own
 * sessions among them; the tests read both back as sorted id lists. Further cases cover the
 * refusal of unknown names, the decision whether a database still awaits its first filling, and
 * the form of a sample participant's id.
 */
#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "fixture.hpp"
#include "archive/samples.hpp"

namespace zv::samples_test {
namespace {

namespace samples = archive::samples;

// Reads from the temp schema explicitly, so a table of the same name in the main database cannot
// be picked up instead. The sorting makes the result comparable with a fixed list.
std::vector<std::int64_t> ids(SQLite::Database& db, const std::string& table) {
  std::vector<std::int64_t> out;
  store::sql::for_each_row(db, "SELECT id FROM temp." + table + " ORDER BY id",
                           [&](const SQLite::Statement& st) { out.push_back(st.getColumn(0).getInt64()); });
  return out;
}

// Marked rows without sample_sets rows (a database from before the set names), a sub-topic without
// mark, a marked topic of another set below a selected one, and sessions with and without course.
void alte_markierung(SQLite::Database& db) {
  db.exec(
      "INSERT INTO topics (id, parent_id, name, is_sample) VALUES (1, NULL, 'Wurzel', 1), (2, 1, 'Unter', 0),"
      " (3, 2, 'Fremd markiert', 1), (4, NULL, 'Eigen', 0);"
      "INSERT INTO sample_sets (entity, entity_id, set_name) VALUES ('topic', 3, 'fragetypen');"
      "INSERT INTO courses (id, name, semester, created_at, is_sample) VALUES (1, 'K', 'S', '2024-01-01', 1),"
      " (2, 'Eigen', 'S', '2024-01-01', 0);"
      "INSERT INTO playlists (id, parent_id, kind, name, is_sample) VALUES (1, NULL, 'root', 'P', 1),"
      " (2, 1, 'section', 'A', 0);"
      "INSERT INTO sessions (id, course_id, join_mode, join_code, started_at, playlist_id) VALUES"
      " (1, 1, 'named', 'X', '2024-01-01', NULL), (2, NULL, 'named', 'X', '2024-01-01', 1),"
      " (3, 2, 'named', 'X', '2024-01-01', 1);");
}

TEST(SampleSelection, OldMarksBelongToStandardAndDescendantsFollowTheirParent) {
  auto store = store::Store::open_in_memory();
  store.with([](SQLite::Database& db) {
    alte_markierung(db);
    // Marked rows without an entry in sample_sets count as 'standard'. Topic 1 is chosen that way;
    // topic 2 follows as its child without a mark, and topic 3 as a grandchild although its own
    // set is 'fragetypen'.
    samples::auswahl_anlegen(db, "main", std::string("standard"));
    EXPECT_EQ(ids(db, "aw_topics"), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(ids(db, "aw_courses"), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(ids(db, "aw_playlists"), (std::vector<std::int64_t>{1, 2}));
    // The session of an unselected course that ran with the playlist is not a sample session.
    EXPECT_EQ(ids(db, "aw_sessions"), (std::vector<std::int64_t>{1, 2}));

    // The same connection is used again, so each call has to replace the ids of the one before. No
    // row here belongs to 'einstieg', hence empty tables rather than an error.
    samples::auswahl_anlegen(db, "main", std::string("einstieg"));
    EXPECT_TRUE(ids(db, "aw_topics").empty());
    EXPECT_TRUE(ids(db, "aw_courses").empty());
    EXPECT_TRUE(ids(db, "aw_sessions").empty());

    // Without a set name the marks of all sets count, and the topics come out as for 'standard'.
    samples::auswahl_anlegen(db, "main", std::nullopt);
    EXPECT_EQ(ids(db, "aw_topics"), (std::vector<std::int64_t>{1, 2, 3}));
  });
}

TEST(SampleSelection, RefusesUnknownSetsAndSchemaNamesBeforeAnyStatement) {
  // The expected messages below are the German ones.
  common::i18n::set_locale("de");
  auto store = store::Store::open_in_memory();
  store.with([](SQLite::Database& db) {
    struct Fall {
      std::string schema;
      std::optional<std::string> satz;
      std::string meldung;
    };
    // Set names have to match exactly: a capital letter or a trailing space is enough for a
    // refusal. The schema name is checked as well, and the message repeats it unchanged, even when
    // it is empty.
    for (const auto& f :
         {Fall{"main", "Einstieg", "Unbekannter Beispiel-Satz"}, Fall{"main", "einstieg ", "Unbekannter Beispiel-Satz"},
          Fall{"main", "einstieg' OR 1=1 --", "Unbekannter Beispiel-Satz"},
          Fall{"main; DROP TABLE topics", std::nullopt, "Ungültiger Datenbankname: main; DROP TABLE topics"},
          Fall{"", std::nullopt, "Ungültiger Datenbankname: "},
          Fall{"x\"y", std::nullopt, "Ungültiger Datenbankname: x\"y"}}) {
      try {
        samples::auswahl_anlegen(db, f.schema, f.satz);
        // Reached only if the call did not throw; the test records the failure and goes on with
        // the next case.
        ADD_FAILURE() << f.schema << " accepted";
      } catch (const AppError& e) {
        EXPECT_EQ(e.code(), "invalid");
        EXPECT_EQ(e.message(), f.meldung);
      }
      // Not one aw_ table may exist after the refusal, which shows that the names are checked
      // before the first table is created.
      EXPECT_EQ(wert(db, "SELECT count(*) FROM temp.sqlite_master WHERE name LIKE 'aw_%'"), 0) << f.schema;
    }
  });
}

TEST(SampleSelection, FirstFillIsDueOnlyForAnUntouchedDatabase) {
  struct Fall {
    const char* name;
    const char* sql;
    bool faellig;
  };
  // Each case gets its own store. Either the stored flag or a single topic is enough to call off
  // the filling, even though no sample row exists.
  for (const auto& f :
       {Fall{"new", "", true},
        Fall{"flag", "INSERT INTO einstellungen (schluessel, wert) VALUES ('beispiele.erstbefuellung', '1')", false},
        Fall{"one topic", "INSERT INTO topics (name) VALUES ('T')", false}}) {
    auto store = store::Store::open_in_memory();
    store.with([&](SQLite::Database& db) {
      db.exec("VACUUM");  // the schema's own history leaves no free pages behind
      db.exec(f.sql);
      EXPECT_EQ(samples::erstbefuellung_faellig(db), f.faellig) << f.name;
    });
  }
}

TEST(SampleSelection, ThirtyTwoFreePagesMeanTheFileWasUsed) {
  Ordner o;
  // Uses a database on disk, one file per case. The first case leaves many free pages behind, the
  // second hardly any.
  for (const auto& [seiten, faellig] : {std::pair{40, false}, std::pair{0, true}}) {
    const auto pfad = o.pfad / ("frei" + std::to_string(seiten) + ".db");
    {
      auto store = store::Store::open(pfad);
      store.with([&](SQLite::Database& db) {
        // Starts with an empty free list, so that only the dropped table counts. SQLite refuses
        // VACUUM inside a transaction, so with must not open one around this lambda.
        db.exec("VACUUM");
        db.exec("CREATE TABLE platz (x BLOB)");
        // Forty blobs of 4096 bytes are 163840 bytes, which is 40 pages at SQLite's default page
        // size and thus above the limit of 32. With 0 rows only the table's own page becomes free.
        for (int i = 0; i < seiten; ++i) store::sql::execute(db, "INSERT INTO platz VALUES (zeroblob(4096))");
        // Dropping the table puts its pages on the free list instead of shrinking the file; the
        // tables are then as empty as in a new database, and only the free pages tell of earlier
        // use.
        db.exec("DROP TABLE platz");
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        EXPECT_EQ(samples::erstbefuellung_faellig(db), faellig) << seiten;
        if (faellig) {
          // Checks the setup itself: the result above counts only if the free list is really on
          // the expected side of 32.
          EXPECT_LT(wert(db, "PRAGMA freelist_count"), 32);
        } else {
          EXPECT_GE(wert(db, "PRAGMA freelist_count"), 32);
        }
      });
    }
  }
}

TEST(SampleSelection, OwnSessionsAreThoseWithContentOutsideTheShippedSpan) {
  auto store = store::Store::open_in_memory();
  store.with([](SQLite::Database& db) {
    // Session 1 has an answer too, but from the sample participant 'demo-1-1', so an answer alone
    // does not make a session own. Session 6 has neither participants nor answers and counts
    // because it is suspended.
    db.exec(
        "INSERT INTO courses (id, name, semester, created_at, is_sample) VALUES (1, 'K', 'S', '2024-01-01', 1);"
        "INSERT INTO sample_sets VALUES ('course', 1, 'einstieg');"
        "INSERT INTO topics (id, name) VALUES (1, 'T');"
        "INSERT INTO questions (id, topic_id, qtype, title, created_at, updated_at) VALUES (1, 1, 'open', 'Q', 'x', "
        "'x');"
        // 1 and 2 shipped (sample participants), 3 own with an answer, 4 a test run with an answer,
        // 5 own without anything, 6 own and suspended.
        "INSERT INTO sessions (id, course_id, join_mode, join_code, started_at, ended_at, suspended_at) VALUES"
        " (1, 1, 'named', 'X', 'd', 'e', NULL), (2, 1, 'named', 'X', 'd', 'e', NULL), (3, 1, 'named', 'X', 'd', 'e', "
        "NULL),"
        " (4, 1, 'named', 'X', 'd', 'e', NULL), (5, 1, 'named', 'X', 'd', 'e', NULL), (6, 1, 'named', 'X', 'd', NULL, "
        "'s');"
        "UPDATE sessions SET probe = 1, probe_basis = '{}' WHERE id = 4;"
        "INSERT INTO session_participants (id, session_id, display_label, client_id, joined_at) VALUES"
        " (1, 1, 'A', 'demo-1-1', 'd'), (2, 2, 'A', 'pl-2-1', 'd'), (3, 3, 'A', 'own', 'd'), (4, 4, 'A', 'own', 'd');"
        "INSERT INTO session_questions (id, session_id, question_id, sort_order) VALUES (1, 3, 1, 0), (2, 4, 1, 0),"
        " (3, 1, 1, 0);"
        "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at) VALUES"
        " (1, 3, '{}', 'd'), (2, 4, '{}', 'd'), (3, 1, '{}', 'd');");
    samples::auswahl_anlegen(db, "main", std::nullopt);
    // Takes no set name and therefore runs after auswahl_anlegen, which has chosen the sessions of
    // the sample course.
    samples::eigene_sessions_anlegen(db);
    EXPECT_EQ(ids(db, "aw_eigene"), (std::vector<std::int64_t>{3, 6}));
  });
}

TEST(SampleSelection, SampleParticipantIdentities) {
  struct Fall {
    const char* id;
    bool beispiel;
  };
  // The accepted form is 'demo-' or 'pl-' followed by exactly two numbers joined by a hyphen.
  // 'demo--5' lacks the first number, 'demo-1-2-3' has one too many, and 'plenum' shares only the
  // first letters.
  for (const auto& f : {Fall{"demo-12-7", true}, Fall{"pl-3-5", true}, Fall{"demo-12", false},
                        Fall{"demo-1-2-3", false}, Fall{"demo--5", false}, Fall{"demo-a-1", false},
                        Fall{"demo-12-7x", false}, Fall{"plenum", false}, Fall{"group-1", false}})
    EXPECT_EQ(samples::ist_beispiel_teilnehmer(f.id), f.beispiel) << f.id;
}

}  // namespace
}  // namespace zv::samples_test
