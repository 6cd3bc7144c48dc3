// Sample content held twice after a merge is reduced to one copy, references follow the copy
// that stays, and rows that must stay do.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "store/papierkorb.hpp"

namespace zv::zusammenfuehren_test {
namespace {

using Db = SQLite::Database;

// Row counts of every merged table: a sample set held once gives the counts of one install.
std::map<std::string, std::int64_t> zaehlen(Db& db) {
  // The table list comes from zf::tabellen, so the counts cover what the merge itself treats as
  // its tables. Keyed by name, two results compare with ==, and a surplus row in a single table is
  // enough to make them differ.
  std::map<std::string, std::int64_t> out;
  for (const auto& t : zf::tabellen(db))
    out[t.name] =
        store::sql::one<std::int64_t>(db, "SELECT count(*) FROM main." + store::sql::quote_identifier(t.name));
  return out;
}

// The order of the members matters: `satz` and `hier` are built from `o`, so the scratch folder
// has to be declared first. The sample file is written while the fixture is constructed, before
// SetUp runs. `hier` is only a path at that point; a test has to fill it itself.
struct Beispiele : ::testing::Test {
  Ordner o;
  fs::path satz = beispieldatei(o / "beispiele.db");
  fs::path hier = o / "hier.db";

  void SetUp() override { common::i18n::set_locale("de"); }

  // A database file with both sample sets, and `danach` run on it.
  fs::path mit_beispielen(const std::string& name, const std::function<void(Db&)>& danach = {}) {
    // Called with "hier.db" this fills the very file that `hier` names, which is why tests can
    // ignore the return value and open `hier` afterwards.
    const auto p = o / name;
    datei_fuellen(p, [&](Db& db) {
      beispiele_installieren(db, satz);
      if (danach) danach(db);
    });
    // The next open lifts the installed rows' German versions, as every open of a real file does.
    datei_fuellen(p, [](Db&) {});
    return p;
  }
  // Appends the rows of `datei` as a second copy, without de-duplication: while they are copied
  // the database's own samples are unmarked, so that nothing is recognised.
  static void als_kopie_anhaengen(Db& db, const fs::path& datei) {
    // The ids are kept together with their table name because a topic and a playlist may share an
    // id. Clearing the markers hides the rows already here from the sample recognition; the copied
    // rows come from a file whose markers were not touched.
    db.exec(
        "CREATE TEMP TABLE markiert AS SELECT 'topics' AS t, id FROM topics WHERE is_sample = 1"
        " UNION ALL SELECT 'courses', id FROM courses WHERE is_sample = 1"
        " UNION ALL SELECT 'playlists', id FROM playlists WHERE is_sample = 1;"
        "UPDATE topics SET is_sample = 0; UPDATE courses SET is_sample = 0; UPDATE playlists SET is_sample = 0;");
    // zf::uebernehmen gets only the connection, so the source has to be attached under the name
    // `zweit` beforehand. Detaching it and dropping `markiert` at the end allow a second call on
    // the same connection, as the test with three copies makes.
    store::sql::execute(db, "ATTACH DATABASE ?1 AS zweit", datei.string());
    zf::uebernehmen(db);
    db.exec("DETACH DATABASE zweit");
    db.exec(
        "UPDATE topics SET is_sample = 1 WHERE id IN (SELECT id FROM temp.markiert WHERE t = 'topics');"
        "UPDATE courses SET is_sample = 1 WHERE id IN (SELECT id FROM temp.markiert WHERE t = 'courses');"
        "UPDATE playlists SET is_sample = 1 WHERE id IN (SELECT id FROM temp.markiert WHERE t = 'playlists');"
        "DROP TABLE temp.markiert;");
  }
  // Rows of the tables with an id, sample markers aside.
  static std::int64_t zeilen_mit_id(Db& db) {
    // Called before and after a de-duplication, the difference is the number of rows removed.
    // Tables without an id, such as sample_sets, are left out because zf::beispiele_entdoppeln
    // does not count their rows either.
    std::int64_t n = 0;
    for (const auto& t : zf::tabellen(db))
      if (t.hat_id)
        n += store::sql::one<std::int64_t>(db, "SELECT count(*) FROM main." + store::sql::quote_identifier(t.name));
    return n;
  }
};

// Both files are installed from the same sample file, so their samples are equal in content. The
// second merge shows that the result is stable: merging the same file again must not add a row
// either.
TEST_F(Beispiele, TwoMergesOfDatabasesWithTheSamplesLeaveEverySampleRowOnce) {
  mit_beispielen("hier.db");
  const auto dort = mit_beispielen("dort.db");
  auto s = store::Store::open(hier);
  const auto vorher = s.with(zaehlen);
  const auto status_vorher = s.with([](Db& db) { return archive::samples::status(db, std::nullopt); });
  zusammenfuehren(s, dort);
  EXPECT_EQ(s.with(zaehlen), vorher);
  zusammenfuehren(s, dort);
  EXPECT_EQ(s.with(zaehlen), vorher);
  EXPECT_EQ(s.with([](Db& db) { return archive::samples::status(db, std::nullopt); }), status_vorher);
  EXPECT_EQ(wert(s, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
}

// Works on the de-duplication alone, with the second copy forced in by als_kopie_anhaengen, since
// an ordinary merge would not leave the doubles standing to be counted.
TEST_F(Beispiele, ASetHeldTwiceEndsAsOneAndTheCountIsOfRemovedRows) {
  mit_beispielen("hier.db");
  const auto dort = mit_beispielen("dort.db");
  auto s = store::Store::open(hier);
  const auto vorher = s.with(zaehlen);
  const auto entfernt = s.with([&](Db& db) {
    als_kopie_anhaengen(db, dort);
    const auto doppelt = zeilen_mit_id(db);
    // Shows that a second copy really arrived. Without it the comparisons below would also hold if
    // nothing had been copied and nothing removed.
    EXPECT_GT(store::sql::one<std::int64_t>(db, "SELECT count(*) FROM sample_sets"), vorher.at("sample_sets"));
    const auto n = zf::beispiele_entdoppeln(db);
    // The returned number has to match the rows that disappeared from tables with an id; the
    // markers removed along with them are not part of it.
    EXPECT_EQ(static_cast<std::int64_t>(n), doppelt - zeilen_mit_id(db));
    return n;
  });
  EXPECT_GT(entfernt, 0u);
  EXPECT_EQ(s.with(zaehlen), vorher);
  // The markers of the kept roots stay, those of the removed copies are gone.
  EXPECT_EQ(wert(s,
                 "SELECT count(*) FROM sample_sets s WHERE NOT EXISTS (SELECT 1 FROM topics t WHERE"
                 " s.entity = 'topic' AND t.id = s.entity_id) AND NOT EXISTS (SELECT 1 FROM courses c WHERE"
                 " s.entity = 'course' AND c.id = s.entity_id) AND NOT EXISTS (SELECT 1 FROM playlists p WHERE"
                 " s.entity = 'playlist' AND p.id = s.entity_id)"),
            0);
  EXPECT_EQ(wert(s, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
}

// The second append also unmarks the first copy for its duration and marks it again, so the
// de-duplication meets three marked sets at once. Handling them as a single pair would leave one
// too many.
TEST_F(Beispiele, ThreeCopiesOfASetEndAsOne) {
  mit_beispielen("hier.db");
  const auto b = mit_beispielen("b.db"), c = mit_beispielen("c.db");
  auto s = store::Store::open(hier);
  const auto vorher = s.with(zaehlen);
  const auto entfernt = s.with([&](Db& db) {
    als_kopie_anhaengen(db, b);
    als_kopie_anhaengen(db, c);
    return zf::beispiele_entdoppeln(db);
  });
  EXPECT_GT(entfernt, 0u);
  EXPECT_EQ(s.with(zaehlen), vorher);
  EXPECT_EQ(wert(s, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
}

TEST_F(Beispiele, ACopyTheTrashRefersToStays) {
  mit_beispielen("hier.db");
  const auto dort = mit_beispielen("dort.db");
  auto s = store::Store::open(hier);
  // The highest id before copying separates the two sets: a question with the same title and a
  // larger id belongs to the copy.
  const auto vor_kopie = wert(s, "SELECT max(id) FROM questions");
  s.with([&](Db& db) {
    als_kopie_anhaengen(db, dort);
    // The teacher deletes an item of the copied playlist: the trash entry needs the copied question.
    store::papierkorb::mit_papierkorb(db, "playlist_item", "Eintrag", [&](Db& d) {
      store::sql::execute(d,
                          "DELETE FROM playlist_items WHERE question_id = (SELECT id FROM questions"
                          " WHERE title = 'Frage zwei' AND id > ?1)",
                          vor_kopie);
    });
    zf::beispiele_entdoppeln(db);
  });
  // The copy of 'Frage zwei' survives beside the original because the trash entry names it, while
  // 'Frage eins' of the same set is reduced to one. The exception therefore holds for the row
  // referred to and not for its whole set.
  EXPECT_EQ(wert(s, "SELECT count(*) FROM questions WHERE title = 'Frage zwei'"), 2);
  EXPECT_EQ(wert(s, "SELECT count(*) FROM questions WHERE title = 'Frage eins'"), 1);
}

TEST_F(Beispiele, TheTeachersItemOnARemovedCopyFollowsTheKeptRow) {
  mit_beispielen("hier.db");
  const auto dort = mit_beispielen("dort.db");
  auto s = store::Store::open(hier);
  // Read before the copy exists, so this is the id of the original, which is the one expected to
  // stay.
  const auto behalten = wert(s, "SELECT id FROM questions WHERE title = 'Tief'");
  s.with([&](Db& db) {
    als_kopie_anhaengen(db, dort);
    // 'Meine Stunde' carries no sample marker, so it counts as the teacher's own. max(q.id) picks
    // the copied 'Tief', the row about to be removed; no sample playlist uses this question, so
    // the item made here is the only one on it.
    db.exec(
        "INSERT INTO playlists (kind, name) VALUES ('root', 'Meine Stunde');"
        "INSERT INTO playlist_items (playlist_id, question_id) SELECT p.id, max(q.id) FROM playlists p, questions q"
        " WHERE p.name = 'Meine Stunde' AND q.title = 'Tief';");
    zf::beispiele_entdoppeln(db);
  });
  EXPECT_EQ(wert(s, "SELECT count(*) FROM questions WHERE title = 'Tief'"), 1);
  // The item has to point at the original now. Had the copy been deleted without moving the
  // reference, the item would be gone or would name a missing question.
  EXPECT_EQ(wert(s,
                 "SELECT i.question_id FROM playlist_items i JOIN playlists p ON p.id = i.playlist_id"
                 " WHERE p.name = 'Meine Stunde'"),
            behalten);
}

// Tells content from state: a changed title makes a question a different one, whereas sort_order
// and archived are ignored when two rows are compared.
TEST_F(Beispiele, AnEditedSampleQuestionStaysAndVolatileDifferencesDoNot) {
  mit_beispielen("hier.db");
  const auto dort = mit_beispielen("dort.db", [](Db& db) {
    db.exec(
        "UPDATE questions SET title = 'Frage eins, geändert' WHERE title = 'Frage eins';"
        "UPDATE questions SET sort_order = sort_order + 7, archived = 1 WHERE title = 'Frage zwei';");
  });
  auto s = store::Store::open(hier);
  zusammenfuehren(s, dort);
  // The pattern matches both 'Frage eins' from here and 'Frage eins, geändert' from there, hence
  // 2. 'Frage zwei' differs only in its position and archived flag and is therefore held once.
  EXPECT_EQ(wert(s, "SELECT count(*) FROM questions WHERE title LIKE 'Frage eins%'"), 2);
  EXPECT_EQ(wert(s, "SELECT count(*) FROM questions WHERE title = 'Frage zwei'"), 1);
}

TEST_F(Beispiele, WithoutSampleContentNothingChanges) {
  datei_fuellen(hier, [](Db& db) { db.exec("INSERT INTO topics (name) VALUES ('Eigenes')"); });
  auto s = store::Store::open(hier);
  // Compares the full text of the rows instead of counts, so an update that leaves the number of
  // rows alone would be noticed too.
  const auto vorher = inhalt(s);
  const auto n = s.with([](Db& db) { return zf::beispiele_entdoppeln(db); });
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(inhalt(s), vorher);
}

// The doubles are put in beforehand, so the database holds twice the questions when the merge
// starts. The merge recognises the arriving rows and adds no third set, which leaves the
// de-duplication as the step under test.
TEST_F(Beispiele, AFailingDeduplicationLeavesTheMergeStanding) {
  mit_beispielen("hier.db");
  const auto dort = mit_beispielen("dort.db");
  auto s = store::Store::open(hier);
  const auto fragen = wert(s, "SELECT count(*) FROM questions");
  s.with([&](Db& db) { als_kopie_anhaengen(db, dort); });
  // RAISE(ABORT) makes each delete on questions fail. A temporary trigger belongs to the
  // connection and is not stored in the file, so it has to be created and dropped through the same
  // Store that merges.
  sql(s, "CREATE TEMP TRIGGER kein_loeschen BEFORE DELETE ON main.questions BEGIN SELECT RAISE(ABORT, 'nein'); END;");
  const auto bericht = zusammenfuehren(s, dort);
  // The failure shows only as a count of 0: no exception leaves the merge, and both copies are
  // still there in full.
  EXPECT_EQ(bericht.entdoppelt, 0u);
  EXPECT_EQ(wert(s, "SELECT count(*) FROM questions"), 2 * fragen);
  sql(s, "DROP TRIGGER temp.kein_loeschen");
  // With the trigger gone, the next merge catches up on the doubles left by the failed attempt.
  EXPECT_GT(zusammenfuehren(s, dort).entdoppelt, 0u);
  EXPECT_EQ(wert(s, "SELECT count(*) FROM questions"), fragen);
  // Autocommit being on means that no transaction is left open after the failed and the repeated
  // run.
  s.with([](Db& db) { EXPECT_EQ(sqlite3_get_autocommit(db.getHandle()), 1); });
}

// Checks sample_stand, which records a version for each set. A record missing here is taken over
// with the arriving set; one that exists is kept, even if the other file holds a newer one.
TEST_F(Beispiele, SetsThatArriveAloneBringTheRecordOfTheirVersionAndSetsHeldHereKeepTheirOwn) {
  struct Fall {
    // `was` is the label for failures, `hier_danach` is SQL run on the open database before the
    // merge (empty for none), and `veraltet` lists the sets that count as outdated against the
    // sample file afterwards.
    const char* was;
    bool hier_mit_beispielen;
    const char* hier_danach;
    const char* staende;  // sample_stand of the open database afterwards
    std::vector<std::string> veraltet;
  };
  // In the second case the record is set back to e0 and the other file brings e1. The merge keeps
  // e0, and since the sample file has e1, 'einstieg' is reported as outdated; 'fragetypen' is f1
  // on both sides and is not.
  const std::vector<Fall> faelle = {
      {"no samples here: the arriving sets are as shipped", false, "", "einstieg=e1,fragetypen=f1", {}},
      {"an older set here keeps its record and its notice",
       true,
       "UPDATE sample_stand SET stand = 'e0' WHERE set_name = 'einstieg'",
       "einstieg=e0,fragetypen=f1",
       {"einstieg"}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.was);
    // A folder of its own gives each case a fresh hier.db. While it lives TMPDIR points into it;
    // at the end of the pass its destructor puts the fixture's directory back.
    Ordner ordner;
    const auto datei = ordner / "hier.db";
    datei_fuellen(datei, [&](Db& db) {
      if (f.hier_mit_beispielen) beispiele_installieren(db, satz);
      db.exec(f.hier_danach);
    });
    // These files lie in the fixture's folder, which both cases share, so the flag goes into the
    // name: dort-0.db and dort-1.db.
    const auto dort = mit_beispielen("dort-" + std::to_string(f.hier_mit_beispielen) + ".db");
    auto s = store::Store::open(datei);
    zusammenfuehren(s, dort);
    EXPECT_EQ(
        wert<std::string>(
            s,
            "SELECT group_concat(set_name || '=' || stand, ',') FROM (SELECT * FROM sample_stand ORDER BY set_name)"),
        f.staende);
    std::vector<std::string> veraltet;
    for (const auto& v : s.with([&](Db& db) { return archive::samples::veraltete_saetze(db, satz); }))
      veraltet.push_back(v.set);
    EXPECT_EQ(veraltet, f.veraltet);
  }
}

}  // namespace
}  // namespace zv::zusammenfuehren_test
