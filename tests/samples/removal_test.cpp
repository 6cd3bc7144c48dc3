/*
 * Checks what removing the shipped samples deletes and what it must keep because the teacher's own
 * data depends on it. Each test starts from an in-memory store with all sets installed, adds own
 * sessions, questions or playlists by SQL, removes one set or all of them and then reads the
 * tables back. Kept courses get a take-over name, and kept questions are archived without a topic
 * or moved to a take-over topic. Later tests install the samples again to see that kept rows are
 * taken back rather than copied.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "fixture.hpp"
#include "archive/archive.hpp"
#include "archive/sample_install.hpp"
#include "archive/samples.hpp"

namespace zv::samples_test {
namespace {

namespace sample_install = archive::sample_install;
namespace samples = archive::samples;

// The order of the members matters: datei is built inside ordner.pfad, so ordner has to be
// initialized before it. SetUp installs from datei into store, which means every test begins with
// both sets present and has to remove what it wants gone.
struct Removal : ::testing::Test {
  Ordner ordner;
  std::filesystem::path datei = beispieldatei(ordner.pfad / "zentavio.db");
  store::Store store = store::Store::open_in_memory();

  void SetUp() override {
    // The expected names, such as 'Kurs (übernommen)', are German texts, so the locale is fixed
    // before anything else happens.
    common::i18n::set_locale("de");
    // No set name means all sets. The fixed day keeps the shifted sample dates independent of the
    // day the tests run on.
    store.with([&](SQLite::Database& db) { sample_install::install(db, datei, std::nullopt, tag(2025, 9, 15)); });
  }
  // Reads a single value, an integer unless the caller names another type. Queries that may meet
  // NULL use coalesce, because in SQLite a concatenation with NULL is NULL as a whole.
  template <class T = std::int64_t>
  T lies(const std::string& query) {
    return store.with([&](SQLite::Database& db) { return wert<T>(db, query); });
  }
  void ausfuehren(const std::string& sql) {
    store.with([&](SQLite::Database& db) { db.exec(sql); });
  }
  // Calls remove directly, without with_shipped; the tests that need the comparison with the
  // sample file call with_shipped themselves. No value for satz means all sets.
  samples::Status entfernen(const std::optional<std::string>& satz) {
    return store.with([&](SQLite::Database& db) { return samples::remove(db, satz); });
  }
  samples::Status status(const std::optional<std::string>& satz) {
    return store.with([&](SQLite::Database& db) { return samples::status(db, satz); });
  }
  // A session of the teacher's own in the sample course, with one answer to the sample question.
  std::int64_t eigene_session() {
    // Course and question are looked up by name because their ids come from the installation,
    // while the rows added here use the fixed id 90 so that tests can address them. A second call
    // needs the earlier session 90 deleted first, or the primary key clashes. The client id
    // 'c-eva' does not have the form of a sample participant, which marks the session as the
    // teacher's.
    ausfuehren(
        "INSERT INTO sessions (id, course_id, join_mode, join_code, started_at, ended_at) VALUES"
        " (90, (SELECT id FROM courses WHERE name = 'Kurs'), 'named', 'X', '2025-10-01 10:00:00', '2025-10-01 "
        "11:00:00');"
        "INSERT INTO session_participants (id, session_id, display_label, client_id, joined_at) VALUES"
        " (90, 90, 'Eva', 'c-eva', 'd');"
        "INSERT INTO session_questions (id, session_id, question_id, sort_order) VALUES"
        " (90, 90, (SELECT id FROM questions WHERE title = 'Frage zwei'), 0);"
        "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at) VALUES"
        " (90, 90, '{\"text\":\"weil\"}', 'd');");
    return 90;
  }
};

TEST_F(Removal, ReturnsTheCountsOfBeforeAndLeavesNothingOfTheSet) {
  // Taken before the removal, since afterwards the counts are gone; remove has to report exactly
  // what status announced.
  const auto vorher = status(std::string("einstieg"));
  EXPECT_EQ(entfernen(std::string("einstieg")), vorher);
  EXPECT_EQ(status(std::string("einstieg")), samples::Status{});
  // The remaining course, question and stand belong to 'fragetypen', which shows that removing one
  // set leaves the other alone.
  EXPECT_EQ(lies("SELECT count(*) FROM courses"), 1);
  EXPECT_EQ(lies("SELECT count(*) FROM sessions"), 0);
  EXPECT_EQ(lies("SELECT count(*) FROM questions"), 1);
  EXPECT_EQ(lies("SELECT count(*) FROM playlists"), 0);
  EXPECT_EQ(lies("SELECT count(*) FROM course_group_sets"), 0);
  EXPECT_EQ(lies<std::string>("SELECT group_concat(set_name) FROM sample_stand"), "fragetypen");
  EXPECT_EQ(lies("SELECT count(*) FROM pragma_foreign_key_check"), 0);
}

TEST_F(Removal, AnEmptySetGivesZerosAndAllSetsTakeEveryStand) {
  entfernen(std::string("einstieg"));
  // Leaves a stand without any content behind it. The removal then has nothing to count, yet it
  // must still clear that row: of the two stands only the one of 'fragetypen' is left.
  ausfuehren("INSERT INTO sample_stand (set_name, stand) VALUES ('einstieg', 'alt')");
  EXPECT_EQ(entfernen(std::string("einstieg")), samples::Status{});
  EXPECT_EQ(lies("SELECT count(*) FROM sample_stand"), 1);
  // Without a set name the last stand goes as well, together with all topics.
  entfernen(std::nullopt);
  EXPECT_EQ(lies("SELECT count(*) FROM sample_stand"), 0);
  EXPECT_EQ(lies("SELECT count(*) FROM topics"), 0);
}

TEST_F(Removal, AnOwnSessionKeepsItsCourseUnderTheTakeOverName) {
  // The take-over name follows the locale at the moment of removal, so the same steps run once in
  // each language.
  for (const auto& [locale, name] : {std::pair{"de", "Kurs (übernommen)"}, std::pair{"en", "Kurs (taken over)"}}) {
    SCOPED_TRACE(locale);
    store.with([&](SQLite::Database& db) {
      // Clears the leftovers of the round before; in the first round there is no session 90 and
      // nothing happens. The session has to go before its kept course is deleted below, because it
      // refers to that course.
      db.exec("DELETE FROM sessions WHERE id = 90");
      sample_install::install(db, datei, std::string("einstieg"), tag(2025, 9, 15));
    });
    // The pattern matches only the taken-over course, 'Kurs (' and onwards, and spares the freshly
    // installed 'Kurs'.
    ausfuehren("DELETE FROM courses WHERE name LIKE 'Kurs (%'");
    eigene_session();
    // Switched only now, after the installation, so that the language affects the removal alone.
    // The end of the round switches back for the next installation.
    common::i18n::set_locale(locale);
    const auto s = entfernen(std::string("einstieg"));
    EXPECT_EQ(s.sessions, 2);  // the shipped ones; the teacher's is not counted
    // The course is found through session 90, not by name, which proves that the session still
    // hangs on the same course. The '/0' says that the course has lost its sample mark and will
    // not be removed again as one.
    EXPECT_EQ(
        lies<std::string>(
            "SELECT name || '/' || is_sample FROM courses WHERE id = (SELECT course_id FROM sessions WHERE id = 90)"),
        std::string(name) + "/0");
    // The participants stay with the course even though they were shipped with it.
    EXPECT_EQ(
        lies("SELECT count(*) FROM participants WHERE course_id = (SELECT course_id FROM sessions WHERE id = 90)"), 3);
    EXPECT_EQ(lies("SELECT count(*) FROM sessions"), 1);
    // The asked sample question stays, archived and without topic.
    EXPECT_EQ(lies<std::string>(
                  "SELECT coalesce(topic_id, 'null') || '/' || archived FROM questions WHERE title = 'Frage zwei'"),
              "null/1");
    common::i18n::set_locale("de");
  }
}

TEST_F(Removal, ATestRunInASampleCourseGoesWithIt) {
  eigene_session();
  // probe turns the same session into a test run. Unlike the session with answers in the test
  // before, it protects neither its course nor itself.
  ausfuehren("UPDATE sessions SET probe = 1, probe_basis = '{}' WHERE id = 90");
  entfernen(std::string("einstieg"));
  EXPECT_EQ(lies("SELECT count(*) FROM sessions"), 0);
  EXPECT_EQ(lies("SELECT count(*) FROM courses WHERE name LIKE 'Kurs%'"), 0);
}

TEST_F(Removal, QuestionsInOwnPlaylistsMoveToTheTakeOverTopicWhichIsReused) {
  // One question of each set goes into an own playlist: 'Frage eins' from 'einstieg', 'Wort' from
  // 'fragetypen'. Removing the sets one after the other makes the second removal meet the topic
  // the first one created.
  ausfuehren(
      "INSERT INTO playlists (id, kind, name) VALUES (70, 'root', 'Meine Stunde');"
      "INSERT INTO playlists (id, parent_id, kind, name, scenario_id) VALUES (71, 70, 'section', 'Teil', NULL);"
      "INSERT INTO playlist_items (playlist_id, question_id) VALUES"
      " (71, (SELECT id FROM questions WHERE title = 'Frage eins')),"
      " (71, (SELECT id FROM questions WHERE title = 'Wort'));");
  entfernen(std::string("einstieg"));
  const auto thema = lies("SELECT id FROM topics WHERE name = 'Aus den Beispielen übernommen' AND parent_id IS NULL");
  EXPECT_EQ(lies("SELECT topic_id FROM questions WHERE title = 'Frage eins'"), thema);
  // 'Frage zwei' is in no own playlist and has no own answers here, so it goes with its set.
  EXPECT_EQ(lies("SELECT count(*) FROM questions WHERE title = 'Frage zwei'"), 0);
  entfernen(std::string("fragetypen"));
  // The second removal finds the topic by its name and uses it again; a second topic of that name
  // would make this 2.
  EXPECT_EQ(lies("SELECT count(*) FROM topics WHERE name = 'Aus den Beispielen übernommen'"), 1);
  EXPECT_EQ(lies("SELECT topic_id FROM questions WHERE title = 'Wort'"), thema);
  EXPECT_EQ(lies("SELECT count(*) FROM playlist_items WHERE playlist_id = 71"), 2);
}

// The import dialog offers the current topic, on a first visit a sample topic: questions the
// teacher made or imported there are not the samples' and must outlive their removal.
TEST_F(Removal, OwnQuestionsInASampleTopicMoveAndAreNotCounted) {
  // Status before the own questions are added. It serves as the expected value for both calls
  // below, so the three additions must not change any count.
  const auto vorher = status(std::string("einstieg"));
  // The cross join with the numbers 1 to 3 yields three questions in the topic of 'Frage zwei'.
  // They carry no sample data beyond that topic.
  ausfuehren(
      "INSERT INTO questions (topic_id, qtype, title, body_md, options_json, tags, source, created_at, updated_at)"
      " SELECT topic_id, 'open', 'Eigene ' || n, 'Text', '{\"max_len\":500}', 'import', 'meine.gift', 'd', 'd'"
      " FROM (SELECT topic_id FROM questions WHERE title = 'Frage zwei'), (SELECT 1 AS n UNION SELECT 2 UNION SELECT "
      "3);");
  // Runs f through with_shipped, which is given the sample file too, instead of calling status or
  // remove on the store alone.
  const auto mit_datei = [&](const std::function<samples::Status(SQLite::Database&)>& f) {
    return store.with([&](SQLite::Database& db) { return samples::with_shipped(db, datei, f); });
  };
  // The confirmation counts what goes, not the teacher's three.
  EXPECT_EQ(mit_datei([](SQLite::Database& db) { return samples::status(db, std::string("einstieg")); }), vorher);
  EXPECT_EQ(mit_datei([](SQLite::Database& db) { return samples::remove(db, std::string("einstieg")); }), vorher);
  // The topic has to be a root topic, hence the test on parent_id.
  const auto thema = lies("SELECT id FROM topics WHERE name = 'Aus den Beispielen übernommen' AND parent_id IS NULL");
  EXPECT_EQ(lies("SELECT count(*) FROM questions WHERE title LIKE 'Eigene %' AND topic_id = " + std::to_string(thema)),
            3);
  EXPECT_EQ(lies("SELECT count(*) FROM questions WHERE title = 'Frage zwei'"), 0);
  // Although the three questions live on, the set counts as empty: they no longer sit in a sample
  // topic.
  EXPECT_EQ(status(std::string("einstieg")), samples::Status{});
}

TEST_F(Removal, ASessionOfAnotherCourseKeepsThePlaylistName) {
  // Session 91 belongs to the teacher's own course 60 and only borrowed the sample playlist
  // 'Ablauf'. The playlist goes, the session stays.
  ausfuehren(
      "INSERT INTO courses (id, name, semester, created_at) VALUES (60, 'Eigen', 'S', 'x');"
      "INSERT INTO sessions (id, course_id, join_mode, join_code, started_at, playlist_id) VALUES"
      " (91, 60, 'named', 'X', 'd', (SELECT id FROM playlists WHERE name = 'Ablauf'));");
  entfernen(std::string("einstieg"));
  // The reference becomes NULL and the name is kept as text in the session, so the session can
  // still say what it ran with.
  EXPECT_EQ(
      lies<std::string>("SELECT playlist_name || '/' || coalesce(playlist_id, 'null') FROM sessions WHERE id = 91"),
      "Ablauf/null");
}

TEST_F(Removal, AnOwnSessionInTheTrashProtectsItsCourseAndQuestions) {
  eigene_session();
  // In the trash the session is still the teacher's and could be wanted back, so its course and
  // the asked question must survive just as for a live session.
  store.with([](SQLite::Database& db) { archive::delete_into_trash(db, 90); });
  // Stops the test if the trash is empty, since the checks below would then say nothing about
  // trashed sessions.
  ASSERT_EQ(lies("SELECT count(*) FROM papierkorb"), 1);
  entfernen(std::string("einstieg"));
  EXPECT_EQ(lies("SELECT count(*) FROM courses WHERE name = 'Kurs (übernommen)'"), 1);
  EXPECT_EQ(lies("SELECT archived FROM questions WHERE title = 'Frage zwei'"), 1);
}

TEST_F(Removal, ADeletedSampleSessionProtectsNothing) {
  // At this point only shipped sessions exist, so whichever ended one is picked is a sample
  // session.
  const auto sid = lies("SELECT id FROM sessions WHERE ended_at IS NOT NULL AND course_id IS NOT NULL");
  store.with([&](SQLite::Database& db) { archive::delete_into_trash(db, sid); });
  ASSERT_EQ(lies("SELECT count(*) FROM papierkorb"), 1);
  entfernen(std::string("einstieg"));
  // A trashed sample session must not count as own use, otherwise course and questions would stay
  // for good.
  EXPECT_EQ(lies("SELECT count(*) FROM courses WHERE name LIKE 'Kurs%'"), 0);
  EXPECT_EQ(lies("SELECT count(*) FROM questions WHERE title LIKE 'Frage%'"), 0);
}

TEST_F(Removal, FreeQuestionsOfBeforeStayAndThoseOfTheSessionsGo) {
  // Both questions have no topic. Question 80 is used nowhere and stays; question 81 was asked in
  // a sample session and goes with it. Membership in a session decides, not the missing topic.
  ausfuehren(
      "INSERT INTO questions (id, qtype, title, created_at, updated_at) VALUES (80, 'open', 'Schon frei', 'x', 'x'),"
      " (81, 'open', 'Spontan', 'x', 'x');"
      "INSERT INTO session_questions (session_id, question_id, sort_order) VALUES"
      " ((SELECT min(id) FROM sessions), 81, 9);");
  entfernen(std::string("einstieg"));
  EXPECT_EQ(lies("SELECT count(*) FROM questions WHERE id = 80"), 1);
  EXPECT_EQ(lies("SELECT count(*) FROM questions WHERE id = 81"), 0);
}

// Beside it: a question of the teacher's own in the take-over topic stays there, and a question
// elsewhere holding a shipped uid leaves the sample to a fresh copy (Install.AUidInUseGetsAFreshOne).
TEST_F(Removal, ARestoreTakesBackWhatTheRemovalKeptInsteadOfCopyingItAgain) {
  eigene_session();
  // 'Frage eins' is held by the own playlist 71, 'Frage zwei' by session 90, and 'Eigene' lies in
  // a sample topic without being a sample. That covers the three ways a question outlives the
  // removal.
  ausfuehren(
      "INSERT INTO playlists (id, kind, name) VALUES (70, 'root', 'Meine Stunde');"
      "INSERT INTO playlists (id, parent_id, kind, name) VALUES (71, 70, 'section', 'Teil');"
      "INSERT INTO playlist_items (playlist_id, question_id) VALUES"
      " (71, (SELECT id FROM questions WHERE title = 'Frage eins'));"
      "INSERT INTO questions (topic_id, qtype, title, created_at, updated_at)"
      " SELECT topic_id, 'open', 'Eigene', 'd', 'd' FROM questions WHERE title = 'Frage eins';");
  // The id must stay the same through all rounds, because the own playlist refers to it.
  const auto behalten = lies("SELECT id FROM questions WHERE title = 'Frage eins'");
  const auto mit_datei = [&](const std::function<samples::Status(SQLite::Database&)>& f) {
    return store.with([&](SQLite::Database& db) { return samples::with_shipped(db, datei, f); });
  };
  // The second round starts from taken-back rows instead of fresh ones, so a copy or a lost
  // reference that shows only on repetition is found too.
  for (int runde = 0; runde < 2; ++runde) {
    mit_datei([](SQLite::Database& db) { return samples::remove(db, std::nullopt); });
    ASSERT_EQ(lies("SELECT count(*) FROM questions WHERE title = 'Frage eins' AND topic_id IN"
                   " (SELECT id FROM topics WHERE name = 'Aus den Beispielen übernommen')"),
              1);
    store.with([&](SQLite::Database& db) { sample_install::install(db, datei, std::nullopt, tag(2025, 9, 15)); });
    for (const char* titel : {"Frage eins", "Frage zwei", "Eigene"})
      EXPECT_EQ(lies(std::string("SELECT count(*) FROM questions WHERE title = '") + titel + "'"), 1) << titel;
    // An equal id proves that the row was taken back; a new copy would have another one.
    EXPECT_EQ(lies("SELECT id FROM questions WHERE title = 'Frage eins'"), behalten);
    // Taking back also undoes what the removal did to the questions: the archive flag is cleared
    // and the topic is a sample topic again.
    EXPECT_EQ(lies("SELECT count(*) FROM questions WHERE title IN ('Frage eins', 'Frage zwei') AND archived = 0"
                   " AND topic_id IN (SELECT id FROM topics WHERE is_sample = 1)"),
              2);
    EXPECT_EQ(lies("SELECT question_id FROM playlist_items WHERE playlist_id = 71"), behalten);
    // Two uses of one question: the own playlist 71 and the restored sample playlist.
    EXPECT_EQ(lies("SELECT count(*) FROM playlist_items WHERE question_id = " + std::to_string(behalten)), 2);
    EXPECT_EQ(lies<std::string>("SELECT t.name FROM questions q JOIN topics t ON t.id = q.topic_id"
                                " WHERE q.title = 'Eigene'"),
              "Aus den Beispielen übernommen");
    // The question asked in session 90 is the restored one, so its answers stay tied to the
    // visible question.
    EXPECT_EQ(lies("SELECT count(*) FROM session_questions WHERE id = 90 AND question_id ="
                   " (SELECT id FROM questions WHERE title = 'Frage zwei')"),
              1);
    EXPECT_EQ(lies("SELECT count(*) FROM pragma_foreign_key_check"), 0);
  }
  // With nothing of the teacher's left in it, the take-over topic goes with the restore.
  ausfuehren("DELETE FROM questions WHERE title = 'Eigene'");
  mit_datei([](SQLite::Database& db) { return samples::remove(db, std::nullopt); });
  store.with([&](SQLite::Database& db) { sample_install::install(db, datei, std::nullopt, tag(2025, 9, 15)); });
  EXPECT_EQ(lies("SELECT count(*) FROM topics WHERE name = 'Aus den Beispielen übernommen'"), 0);
  EXPECT_EQ(lies("SELECT count(*) FROM questions WHERE title = 'Frage eins'"), 1);
}

TEST_F(Removal, AnUnknownSetChangesNothing) {
  // zeilen gives the number of rows per table; equal maps before and after mean that no table
  // gained or lost a row.
  const auto vorher = store.with([](SQLite::Database& db) { return zeilen(db); });
  EXPECT_THROW(entfernen(std::string("alles")), AppError);
  EXPECT_EQ(store.with([](SQLite::Database& db) { return zeilen(db); }), vorher);
}

TEST_F(Removal, SetsListsEveryMarkedRow) {
  const auto liste = store.with([](SQLite::Database& db) { return samples::saetze(db); });
  // Guards the access to the first element below.
  ASSERT_EQ(liste.size(), 5u);
  // ordered_json keeps the members in the order in which they were written, so the text comparison
  // also fixes their order.
  EXPECT_EQ(nlohmann::ordered_json(liste[0]).dump(), R"({"entity":"course","entity_id":1,"set_name":"einstieg"})");
  entfernen(std::nullopt);
  EXPECT_TRUE(store.with([](SQLite::Database& db) { return samples::saetze(db); }).empty());
}

}  // namespace
}  // namespace zv::samples_test
