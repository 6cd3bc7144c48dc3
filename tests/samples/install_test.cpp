/*
 * Checks how a sample file is copied into a teacher's database. Each fixture test writes its own
 * file, installs it into an in-memory store under a fixed date and reads the rows back with SQL.
 * Covered are the conversions on the way in (ids, uids, dates and years) and the rule that a
 * refused or failed installation changes nothing, shown by equal row counts before and after.
 * Tests that alter the file do so in a block of their own, so that the connection is closed before
 * the installation reads it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "fixture.hpp"
#include "store/migrations.hpp"
#include "archive/sample_install.hpp"
#include "archive/samples.hpp"

namespace zv::samples_test {
namespace {

namespace sample_install = archive::sample_install;
namespace samples = archive::samples;

struct Install : ::testing::Test {
  // Has to come first: the initialiser of `datei` already writes into this folder.
  Ordner ordner;
  std::filesystem::path datei = beispieldatei(ordner.pfad / "zentavio.db");
  store::Store store = store::Store::open_in_memory();

  // A test below ends with the locale set to English, while the other expected messages are
  // German.
  void SetUp() override { common::i18n::set_locale("de"); }

  // `heute` defaults to exactly two years after the reference date, so shifted dates do not depend
  // on the day the tests run. Without `satz` all sets are installed, and without `pfad` the
  // fixture's own file is used.
  samples::Status install(const std::optional<std::string>& satz = std::nullopt, sys_days heute = tag(2025, 9, 15),
                          const std::filesystem::path* pfad = nullptr) {
    return store.with(
        [&](SQLite::Database& db) { return sample_install::install(db, pfad ? *pfad : datei, satz, heute); });
  }
  template <class T = std::int64_t>
  T lies(const std::string& query) {
    return store.with([&](SQLite::Database& db) { return wert<T>(db, query); });
  }
  void ausfuehren(const std::string& sql) {
    store.with([&](SQLite::Database& db) { db.exec(sql); });
  }
  // The refusal of the installation and the proof that it changed nothing.
  void erwarte_abgelehnt(const std::function<void()>& f, const std::string& meldung) {
    // An exception of another type than AppError is not caught here and fails the test, so this
    // helper suits refusals with a known message.
    const auto vorher = store.with([](SQLite::Database& db) { return zeilen(db); });
    try {
      f();
      ADD_FAILURE() << "accepted";
    } catch (const AppError& e) {
      EXPECT_EQ(e.message(), meldung);
    }
    EXPECT_EQ(store.with([](SQLite::Database& db) { return zeilen(db); }), vorher);
    // A schema still called 'beispiel' would mean that the sample file stayed attached after the
    // refusal.
    EXPECT_EQ(lies("SELECT count(*) FROM pragma_database_list WHERE name = 'beispiel'"), 0);
  }
};

// The application id holds the reference date as yyyymmdd. A year counts once its day is reached:
// from 20230915, 14 September 2025 gives 1 and the 15th gives 2. Days before the reference date
// give 0, not a negative number. An id that is no date (0, month 13, day 0 or 32) gives 0 for both
// values, so nothing is shifted.
TEST(SampleYearShift, WholeYearsSinceTheReferenceDate) {
  struct Fall {
    std::int64_t application_id;
    sys_days heute;
    std::int32_t jahr, n;
  };
  for (const auto& f :
       {Fall{20230915, tag(2025, 9, 14), 2023, 1}, Fall{20230915, tag(2025, 9, 15), 2023, 2},
        Fall{20230915, tag(2023, 9, 1), 2023, 0}, Fall{20230915, tag(2020, 1, 1), 2023, 0},
        Fall{0, tag(2025, 9, 15), 0, 0}, Fall{19000100, tag(2025, 9, 15), 0, 0}, Fall{20231315, tag(2025, 9, 15), 0, 0},
        Fall{20230932, tag(2025, 9, 15), 0, 0}, Fall{19000101, tag(1901, 1, 1), 1900, 1}}) {
    const auto v = sample_install::versatz(f.application_id, f.heute);
    EXPECT_EQ(v.referenzjahr, f.jahr) << f.application_id;
    EXPECT_EQ(v.jahre, f.n) << f.application_id;
  }
}

TEST_F(Install, IntoAnEmptyDatabaseKeepsTheFileIdsAndMovesDatesAndYears) {
  // Dates move by whole weeks, not to the same calendar day: 2023-10-17 plus 104 weeks (728 days)
  // is 2025-10-14, again a Tuesday, while 17 October 2025 would be a Friday.
  const auto s = install();
  // In the order courses, participants, sessions, topics, questions, scenarios, playlists: both
  // sets together, so the participants are 3 + 1 and the topics 2 + 1.
  EXPECT_EQ(s, (samples::Status{2, 4, 2, 3, 3, 0, 2}));
  EXPECT_EQ(lies("SELECT min(id) FROM topics"), 1);
  // Two years after 2023-09-15: Tuesday of week 42 stays Tuesday of week 42.
  EXPECT_EQ(lies<std::string>("SELECT started_at FROM sessions WHERE ended_at IS NOT NULL AND course_id = 1"),
            "2025-10-14 10:15:00");
  // Both halves of the school year move by two: 2023/24 becomes 2025/26.
  EXPECT_EQ(lies<std::string>("SELECT semester FROM courses WHERE id = 1"), "WS 2025/26");
  EXPECT_EQ(lies<std::string>("SELECT name FROM topics WHERE id = 1"), "Thema 2025");
  EXPECT_EQ(lies<std::string>("SELECT stand || '/' || lang FROM sample_stand WHERE set_name = 'einstieg'"), "e1/de");
  // Far fewer than the 16 rows counted in the status: children such as the subtopic are not listed
  // here one by one.
  EXPECT_EQ(lies("SELECT count(*) FROM sample_sets"), 5);
  EXPECT_EQ(lies<std::string>("SELECT used_json FROM course_group_sets"), R"({"1":"2025-10-14 10:25:00"})");
  EXPECT_EQ(lies<std::string>("SELECT created_at FROM course_group_sets"), "2025-10-14 10:20:00");
  EXPECT_EQ(lies<std::string>("SELECT rounds_json FROM course_group_sets"), "[[[1,2],[3]]]");
}

TEST_F(Install, OffsetsMoveIdsAndEveryReferenceFollows) {
  // Each table gets its own offset, the highest id already in it: 40 for topics, 7 for courses, 30
  // for participants and 100 for playlists. File id 1 thus becomes 41, 8, 31 and 101.
  ausfuehren(
      "INSERT INTO topics (id, name) VALUES (40, 'Eigen');"
      "INSERT INTO courses (id, name, semester, created_at) VALUES (7, 'Eigen', 'S', 'x');"
      "INSERT INTO participants (id, course_id, display_name) VALUES (30, 7, 'P');"
      "INSERT INTO playlists (id, kind, name) VALUES (100, 'root', 'Eigen');");
  install(std::string("einstieg"));
  EXPECT_EQ(lies("SELECT id FROM topics WHERE name = 'Thema 2025'"), 41);
  EXPECT_EQ(lies("SELECT parent_id FROM topics WHERE name = 'Unterthema'"), 41);
  EXPECT_EQ(lies("SELECT count(*) FROM questions WHERE topic_id = 41"), 2);
  EXPECT_EQ(lies("SELECT min(id) FROM courses WHERE is_sample = 1"), 8);
  EXPECT_EQ(lies("SELECT min(id) FROM participants WHERE course_id = 8"), 31);
  EXPECT_EQ(lies("SELECT count(*) FROM sessions WHERE course_id = 8 AND playlist_id = 101"), 2);
  EXPECT_EQ(lies("SELECT entity_id FROM sample_sets WHERE entity = 'topic'"), 41);
  EXPECT_EQ(lies("SELECT entity_id FROM sample_sets WHERE entity = 'playlist'"), 101);
  // Ids inside JSON text are out of reach of foreign keys, so they need a check of their own: 1,
  // 2, 3 plus 30.
  EXPECT_EQ(lies<std::string>("SELECT rounds_json FROM course_group_sets"), "[[[31,32],[33]]]");
  // The items hang on the section, file id 2 and now 102, and not on the plan itself at 101.
  EXPECT_EQ(lies("SELECT count(*) FROM playlist_items WHERE playlist_id = 102 AND question_id IN"
                 " (SELECT id FROM questions WHERE topic_id = 41)"),
            2);
  EXPECT_EQ(lies("SELECT count(*) FROM pragma_foreign_key_check"), 0);
}

// The teacher's question holds the uid first and keeps it; the sample question is still installed,
// under a new uid that is not empty.
TEST_F(Install, AUidInUseGetsAFreshOne) {
  SQLite::Database leser(datei.string(), SQLite::OPEN_READONLY);
  const auto sample_uid = wert<std::string>(leser, "SELECT uid FROM questions WHERE title = 'Frage eins'");
  ausfuehren("INSERT INTO questions (qtype, title, created_at, updated_at, uid) VALUES ('open', 'Meine', 'x', 'x', '" +
             sample_uid + "')");
  install();
  EXPECT_EQ(lies("SELECT count(*) FROM questions WHERE uid = '" + sample_uid + "'"), 1);
  EXPECT_EQ(lies<std::string>("SELECT title FROM questions WHERE uid = '" + sample_uid + "'"), "Meine");
  EXPECT_EQ(lies("SELECT uid IS NOT NULL AND length(uid) > 0 FROM questions WHERE title = 'Frage eins'"), 1);
}

TEST_F(Install, SuspendedStationsMoveByThePlaylistOffset) {
  {
    SQLite::Database f(datei.string(), SQLite::OPEN_READWRITE);
    // Mixes station ids with values that are none: 0, -1, a string and the float 3.0. The other
    // session gets text that is no JSON at all, which must not stop the installation.
    f.exec(
        R"(UPDATE sessions SET suspend_json = '{"station_ids":[3,0,-1,"x",3.0],"standing_station_ids":[5]}' WHERE suspended_at IS NOT NULL;)"
        R"(UPDATE sessions SET suspend_json = 'kein json' WHERE suspended_at IS NULL;)");
  }
  ausfuehren("INSERT INTO playlists (id, kind, name) VALUES (100, 'root', 'Eigen')");
  install();
  // The offset is 100, so the integers 3 and 5 become 103 and 105. The values that are no positive
  // integers come through as they were, 3.0 included.
  EXPECT_EQ(lies<std::string>("SELECT suspend_json FROM sessions WHERE suspended_at IS NOT NULL"),
            R"({"station_ids":[103,0,-1,"x",3.0],"standing_station_ids":[105]})");
  EXPECT_EQ(lies<std::string>("SELECT suspend_json FROM sessions WHERE suspended_at IS NULL AND course_id IS NOT NULL"),
            "kein json");
}

TEST_F(Install, TwiceLeavesTheSetOnceWithNewIds) {
  const auto erste = install();
  // A row of the teacher's above the set's ids: the second copy lands above it.
  ausfuehren("INSERT INTO sessions (id, join_mode, join_code, started_at) VALUES (50, 'named', 'X', 'd')");
  // Installing again replaces the earlier copy. Its sessions had the ids 1 and 2; the new ones
  // start at 51, above the teacher's 50, and the counts equal those of the first time.
  EXPECT_EQ(install(), erste);
  EXPECT_EQ(lies("SELECT count(*) FROM courses WHERE name = 'Kurs'"), 1);
  EXPECT_EQ(lies("SELECT count(*) FROM sessions WHERE course_id IS NOT NULL"), 2);
  EXPECT_EQ(lies("SELECT min(id) FROM sessions WHERE course_id IS NOT NULL"), 51);
  EXPECT_EQ(lies("SELECT count(*) FROM course_group_sets"), 1);
  EXPECT_EQ(lies("SELECT count(*) FROM sample_stand"), 2);
}

TEST_F(Install, OneSetLeavesTheOtherAlone) {
  install(std::string("fragetypen"));
  EXPECT_EQ(lies("SELECT count(*) FROM topics"), 1);
  EXPECT_EQ(lies<std::string>("SELECT group_concat(set_name) FROM sample_stand"), "fragetypen");
  install(std::string("einstieg"));
  // One topic from the set before plus two from "einstieg": the second installation removes
  // nothing of the first.
  EXPECT_EQ(lies("SELECT count(*) FROM topics"), 3);
}

TEST_F(Install, RefusalsLeaveTheDatabaseUnchanged) {
  // The refusals run against a filled database, so a refusal that came after the old copy was
  // removed would show in the row counts.
  install();
  const auto fremd = ordner.pfad / "fremd.db";
  {
    SQLite::Database f(fremd.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    f.exec("CREATE TABLE etwas (x)");
  }
  const auto kaputt = ordner.pfad / "kaputt.db";
  std::ofstream(kaputt) << "kein SQLite";
  const auto alt = ordner.pfad / "alt.db";
  std::filesystem::copy_file(datei, alt);
  {
    SQLite::Database f(alt.string(), SQLite::OPEN_READWRITE);
    // An older schema number in an otherwise fitting file. The foreign file needs no such step, as
    // a new SQLite database has user_version 0.
    f.exec("PRAGMA user_version = 55");
  }
  // The messages below spell out 57. After a new migration this stops the test here and points to
  // the texts that need the new number.
  ASSERT_EQ(store::migrations::aktuelle_version, 57u);
  const auto fehlt = ordner.pfad / "fehlt.db";
  erwarte_abgelehnt([&] { install(std::nullopt, tag(2025, 9, 15), &fehlt); },
                    "Die mitgelieferte Beispieldatenbank wurde nicht gefunden");
  erwarte_abgelehnt([&] { install(std::string("Einstieg")); }, "Unbekannter Beispiel-Satz");
  erwarte_abgelehnt([&] { install(std::nullopt, tag(2025, 9, 15), &alt); },
                    "Die Beispieldaten passen nicht zur Schemaversion dieser Datenbank (55 \u2260 57)");
  erwarte_abgelehnt([&] { install(std::nullopt, tag(2025, 9, 15), &fremd); },
                    "Die Beispieldaten passen nicht zur Schemaversion dieser Datenbank (0 \u2260 57)");
  const auto vorher = store.with([](SQLite::Database& db) { return zeilen(db); });
  // For a file that is no SQLite database neither type nor text of the exception is fixed, so
  // erwarte_abgelehnt does not fit and the row counts are compared by hand.
  EXPECT_ANY_THROW(install(std::nullopt, tag(2025, 9, 15), &kaputt));
  EXPECT_EQ(store.with([](SQLite::Database& db) { return zeilen(db); }), vorher);
  common::i18n::set_locale("en");
  erwarte_abgelehnt([&] { install(std::nullopt, tag(2025, 9, 15), &alt); },
                    "The sample data does not match this database's schema version (55 \u2260 57)");
}

TEST_F(Install, ABrokenGroupArrangementUndoesTheWholeInstallation) {
  install();
  {
    SQLite::Database f(datei.string(), SQLite::OPEN_READWRITE);
    // `rounds_json` lacks a level: rounds hold groups and groups hold ids, as in [[[1,2],[3]]].
    // The unreadable `used_json` is not what causes the refusal, since the next test installs with
    // it.
    f.exec("UPDATE course_group_sets SET rounds_json = '[[1,2]]', used_json = 'kaputt'");
  }
  const auto vorher = store.with([](SQLite::Database& db) { return zeilen(db); });
  try {
    install();
    ADD_FAILURE() << "accepted";
  } catch (const AppError& e) {
    EXPECT_TRUE(e.message().starts_with("Gruppen-Zusammenstellung: ")) << e.message();
  }
  // The first copy must still be there in full, so whatever the second run had already replaced
  // has to be rolled back.
  EXPECT_EQ(store.with([](SQLite::Database& db) { return zeilen(db); }), vorher);
}

// Unlike broken rounds, unreadable times of use do not stop the installation; the arrangement is
// kept and its times are dropped.
TEST_F(Install, UnreadableUsedTimesBecomeAnEmptyObject) {
  {
    SQLite::Database f(datei.string(), SQLite::OPEN_READWRITE);
    f.exec("UPDATE course_group_sets SET used_json = 'kaputt'");
  }
  install();
  EXPECT_EQ(lies<std::string>("SELECT used_json FROM course_group_sets"), "{}");
}

}  // namespace
}  // namespace zv::samples_test
