// Copying the rows of another database: which rows are recognised, which arrive, and how their
// references are rewritten. Each case is a small pair of databases.
#include <gtest/gtest.h>

#include <functional>

#include "bank/question_usage.hpp"
#include "bank/topic_copy.hpp"
#include "helpers.hpp"
#include "playlists/playlist_edit.hpp"
#include "store/papierkorb.hpp"

namespace zv::zusammenfuehren_test {
namespace {

using Db = SQLite::Database;

// A topic with a question, a course with a participant, a playlist with the question, and an
// ended session with one answer.
const char* const kBestand = R"(
  INSERT INTO topics (id, name) VALUES (1, 'Physik');
  INSERT INTO questions (id, topic_id, qtype, title, created_at, updated_at)
    VALUES (1, 1, 'open', 'Warum?', '2024-01-01', '2024-01-01');
  INSERT INTO courses (id, name, semester, created_at) VALUES (1, 'Kurs', 'WS', '2024-01-01');
  INSERT INTO participants (id, course_id, display_name) VALUES (1, 1, 'Anna');
  INSERT INTO playlists (id, kind, name) VALUES (1, 'root', 'Plan');
  INSERT INTO playlist_items (id, playlist_id, question_id) VALUES (1, 1, 1);
  INSERT INTO sessions (id, course_id, join_mode, join_code, started_at, ended_at, playlist_id)
    VALUES (1, 1, 'named', 'ABC', '2024-01-02 10:00:00', '2024-01-02 11:00:00', 1);
  INSERT INTO session_participants (id, session_id, participant_id, display_label, client_id, joined_at)
    VALUES (1, 1, 1, 'Anna', 'c1', '2024-01-02 10:01:00');
  INSERT INTO session_questions (id, session_id, question_id, sort_order, playlist_item_id) VALUES (1, 1, 1, 0, 1);
  INSERT INTO answers (id, session_question_id, session_participant_id, payload_json, submitted_at)
    VALUES (1, 1, 1, '{"text":"weil"}', '2024-01-02 10:05:00');
  INSERT INTO uploads (file_ref, created_at) VALUES ('abc.png', '2024-01-01');
)";

// A topic with a question whose options and languages are JSON, as an editor wrote them.
const char* const kMitJson = R"(
  INSERT INTO topics (id, name, created_at, updated_at) VALUES (1, 'Thermodynamik', '2026-12-27 21:00:00', '2026-12-27 21:00:00');
  INSERT INTO questions (id, topic_id, qtype, title, options_json, i18n_json, created_at, updated_at)
    VALUES (1, 1, 'mc_single', 'Wärme', '{"choices":[{"text_md":"Energie","id":"c1"},{"text_md":"Stoff","id":"c2"}],"correct":["c1"]}',
            '{"en":{"title":"Heat","body_md":"What is heat?"}}', '2026-12-27 21:00:00', '2026-12-27 21:00:00');
)";

// One row of the table kFaelle: how to build the two databases, and what the report and the open
// database must show after the merge. Only the tables named in `zahlen` are checked, so a case
// stays silent about the others.
struct Fall {
  // Goes into SCOPED_TRACE, so a failed expectation inside the loop names its case.
  const char* was;
  // Content of the open database.
  const char* hier;
  // The other database: a copy of the open one changed by `dort`, or a new one filled by it.
  bool als_kopie;
  // Run by roh_aendern in both kinds of case, on the copy or on the new database. An empty string
  // leaves the other database as it was built. The pointer is dereferenced to test for that, so it
  // must not be null.
  const char* dort;
  // Counts of chosen tables.
  std::map<std::string, zf::Zahlen> zahlen;
  // Queries on the open database afterwards and their expected single value (as text).
  std::vector<std::pair<const char*, const char*>> pruefungen;
};

std::string text_von(Db& db, const std::string& q) {
  auto st = store::sql::prepare(db, q);
  if (!st.executeStep()) return "<none>";
  return st.getColumn(0).isNull() ? "NULL" : st.getColumn(0).getString();
}

// The other database's changes run with foreign keys off, so that dangling references can be made.
void roh_aendern(const fs::path& datei, const char* text) {
  // Opened without OPEN_CREATE, so the file has to exist already. A plain connection is used
  // instead of a Store, so the text runs just as it is written.
  SQLite::Database db(datei, SQLite::OPEN_READWRITE);
  db.exec("PRAGMA foreign_keys = OFF");
  db.exec(text);
}

// The three counts are new, recognised and skipped rows, in this order. In the case of the edited
// question the copy keeps the uid but has another title, so it counts as {1, 0, 0} and the open
// database ends with two questions, while row 1 keeps 'Warum?'. Of the two unfinished sessions,
// 'A' ends at its start, 09:00, and 'B' at the time it was suspended, 09:30. The case of the child
// and its parent asks for min(id) > 2 because ids 1 and 2 are taken here, so the arriving topics
// must get new ones.
const std::vector<Fall> kFaelle = {
    {"identical copy: every row recognised",
     kBestand,
     true,
     "",
     {{"topics", {0, 1, 0}},
      {"questions", {0, 1, 0}},
      {"answers", {0, 1, 0}},
      {"uploads", {0, 1, 0}},
      {"sessions", {0, 1, 0}},
      {"playlist_items", {0, 1, 0}}},
     {{"SELECT count(*) FROM questions", "1"}}},
    {"edited question: both versions, the new one with a fresh uid; the item stays with the old version",
     kBestand,
     true,
     "UPDATE questions SET title = 'Warum nicht?' WHERE id = 1;",
     {{"questions", {1, 0, 0}},
      {"playlist_items", {0, 1, 0}},
      {"session_questions", {0, 1, 0}},
      {"answers", {0, 1, 0}}},
     {{"SELECT count(*) FROM questions", "2"},
      {"SELECT count(DISTINCT uid) FROM questions WHERE uid IS NOT NULL", "2"},
      {"SELECT title FROM questions WHERE id = 1", "Warum?"},
      {"SELECT question_id FROM playlist_items", "1"},
      {"SELECT count(*) FROM playlist_items", "1"}}},
    {"a copy that differs in stamps, source and the order of JSON keys only is recognised",
     kMitJson,
     true,
     R"(UPDATE topics SET created_at = '2026-12-27 22:12:07', updated_at = '2026-12-27 22:12:07';
        UPDATE questions SET created_at = '2026-12-27 22:12:07', updated_at = '2026-12-27 22:13:00',
          source = 'Thermodynamik-1.zvx', options_json = '{"choices":[{"id":"c1","text_md":"Energie"},{"id":"c2","text_md":"Stoff"}],"correct":["c1"]}',
          i18n_json = '{"en":{"body_md":"What is heat?","title":"Heat"}}';)",
     {{"topics", {0, 1, 0}}, {"questions", {0, 1, 0}}},
     {{"SELECT count(*) FROM questions", "1"}, {"SELECT count(*) FROM topics", "1"}}},
    {"a copy whose JSON means something else is not recognised",
     kMitJson,
     true,
     R"(UPDATE questions SET options_json = '{"correct":["c1"],"choices":[{"id":"c1","text_md":"Arbeit"},{"id":"c2","text_md":"Stoff"}]}';)",
     {{"questions", {1, 0, 0}}},
     {{"SELECT count(*) FROM questions", "2"}}},
    {"a question written alike on another computer, under its own uid, stays a question of its own",
     kBestand,
     true,
     "UPDATE questions SET uid = 'ffff0000000000000000000000000001' WHERE id = 1;",
     {{"questions", {1, 0, 0}}},
     {{"SELECT count(*) FROM questions WHERE title = 'Warum?'", "2"}}},
    {"sessions arrive ended, never running or suspended",
     "",
     false,
     R"(INSERT INTO sessions (id, join_mode, join_code, started_at) VALUES (1, 'anonymous', 'A', '2024-03-01 09:00:00');
        INSERT INTO sessions (id, join_mode, join_code, started_at, suspended_at, suspend_json)
          VALUES (2, 'anonymous', 'B', '2024-03-02 09:00:00', '2024-03-02 09:30:00', '{"x":1}');)",
     {{"sessions", {2, 0, 0}}},
     {{"SELECT ended_at FROM sessions WHERE join_code = 'A'", "2024-03-01 09:00:00"},
      {"SELECT ended_at FROM sessions WHERE join_code = 'B'", "2024-03-02 09:30:00"},
      {"SELECT count(*) FROM sessions WHERE suspended_at IS NOT NULL OR suspend_json IS NOT NULL", "0"}}},
    {"a recognised session keeps its own state",
     "INSERT INTO sessions (id, join_mode, join_code, started_at) VALUES (1, 'anonymous', 'A', '2024-03-01 09:00:00');",
     true,
     "",
     {{"sessions", {0, 1, 0}}},
     {{"SELECT coalesce(ended_at, 'offen') FROM sessions", "offen"}}},
    {"a child with a lower id than its parent arrives under the parent",
     "INSERT INTO topics (id, name) VALUES (1, 'Hier'), (2, 'Auch hier');",
     false,
     "INSERT INTO topics (id, parent_id, name) VALUES (1, 2, 'Kind'), (2, NULL, 'Eltern');",
     {{"topics", {2, 0, 0}}},
     {{"SELECT p.name FROM topics k JOIN topics p ON p.id = k.parent_id WHERE k.name = 'Kind'", "Eltern"},
      {"SELECT min(id) > 2 FROM topics WHERE name IN ('Kind', 'Eltern')", "1"}}},
    {"a parent that does not exist makes a top-level topic; an item without its playlist stays out",
     "",
     false,
     R"(INSERT INTO topics (id, parent_id, name) VALUES (5, 99, 'Waise');
        INSERT INTO questions (id, topic_id, qtype, title, created_at, updated_at) VALUES (1, 5, 'open', 'F', 't', 't');
        INSERT INTO playlist_items (id, playlist_id, question_id) VALUES (1, 42, 1);)",
     {{"topics", {1, 0, 0}}, {"playlist_items", {0, 0, 1}}},
     {{"SELECT coalesce(parent_id, 'NULL') FROM topics WHERE name = 'Waise'", "NULL"},
      {"SELECT count(*) FROM playlist_items", "0"}}},
    {"references to rows copied later are completed at the end",
     "INSERT INTO courses (id, name, semester, created_at) VALUES (1, 'Alt', 'SS', 't');",
     false,
     R"(INSERT INTO courses (id, name, semester, created_at) VALUES (1, 'Kurs', 'WS', 't');
        INSERT INTO topics (id, name) VALUES (1, 'T');
        INSERT INTO questions (id, topic_id, qtype, title, created_at, updated_at) VALUES (1, 1, 'open', 'F', 't', 't');
        INSERT INTO playlists (id, kind, name, next_item_id) VALUES (1, 'root', 'P', 7);
        INSERT INTO playlist_items (id, playlist_id, question_id) VALUES (7, 1, 1);
        INSERT INTO sessions (id, course_id, join_mode, join_code, started_at, ended_at)
          VALUES (3, 1, 'named', 'S', '2024-01-01', '2024-01-01');
        INSERT INTO course_group_sets (id, course_id, session_id, rounds_json) VALUES (1, 1, 3, '[]');
        INSERT INTO course_group_sets (id, course_id, session_id, rounds_json) VALUES (2, 1, 77, '[]');)",
     {{"course_group_sets", {2, 0, 0}}, {"playlists", {1, 0, 0}}},
     {{"SELECT p.next_item_id = i.id FROM playlists p, playlist_items i", "1"},
      {"SELECT g.session_id = s.id FROM course_group_sets g JOIN sessions s ON s.join_code = 'S' WHERE g.rowid = "
       "(SELECT min(rowid) FROM course_group_sets)",
       "1"},
      {"SELECT coalesce(session_id, 'NULL') FROM course_group_sets ORDER BY id DESC LIMIT 1", "NULL"}}},
    {"an answer that differs from the stored one by the same participant is left out",
     kBestand,
     true,
     R"(UPDATE answers SET payload_json = '{"text":"anders"}';)",
     {{"answers", {0, 0, 1}}, {"session_participants", {0, 1, 0}}},
     {{"SELECT payload_json FROM answers", R"({"text":"weil"})"}}},
    {"a known upload is recognised by its key; a sample marker follows its topic's new id",
     "INSERT INTO uploads (file_ref, created_at) VALUES ('abc.png', 'x'); INSERT INTO topics (id, name) VALUES (1, "
     "'A');",
     false,
     R"(INSERT INTO uploads (file_ref, created_at) VALUES ('abc.png', 'y'), ('neu.png', 'y');
        INSERT INTO topics (id, name, is_sample) VALUES (1, 'Beispiel', 1);
        INSERT INTO sample_sets (entity, entity_id, set_name) VALUES ('topic', 1, 'einstieg');)",
     {{"uploads", {1, 1, 0}}, {"sample_sets", {1, 0, 0}}},
     {{"SELECT t.name FROM sample_sets s JOIN topics t ON t.id = s.entity_id", "Beispiel"},
      {"SELECT created_at FROM uploads WHERE file_ref = 'abc.png'", "x"}}},
};

// Runs each entry of kFaelle through the same steps: fill the open database, derive the other one,
// merge, compare the counts, then query the result.
TEST(Kopie, CasesOnSmallDatabasePairs) {
  common::i18n::set_locale("de");
  for (const auto& f : kFaelle) {
    SCOPED_TRACE(f.was);
    // Declared inside the loop because each case uses the same two file names, and copy_file
    // throws if its target already exists.
    Ordner o;
    const auto hier = o / "hier.db", dort = o / "dort.db";
    datei_fuellen(hier, [&](Db& db) { db.exec(f.hier); });
    // The copy is taken before the store opens the file. It carries over the ids and uids of the
    // rows here, which the cases about recognised and edited rows depend on; a new database has
    // only what `dort` puts in.
    if (f.als_kopie)
      fs::copy_file(hier, dort);
    else
      datei_fuellen(dort, [](Db&) {});
    if (*f.dort) roh_aendern(dort, f.dort);
    auto s = store::Store::open(hier);
    const auto bericht = zusammenfuehren(s, dort);
    for (const auto& [tabelle, z] : f.zahlen) {
      // A fatal check, since at() in the next step would throw for a table that is not in the
      // report. It ends the whole test, so later cases do not run after it fails.
      ASSERT_TRUE(bericht.tabellen.contains(tabelle)) << tabelle;
      const auto& ist = bericht.tabellen.at(tabelle);
      EXPECT_EQ(ist.neu, z.neu) << tabelle;
      EXPECT_EQ(ist.gleich, z.gleich) << tabelle;
      EXPECT_EQ(ist.uebersprungen, z.uebersprungen) << tabelle;
    }
    s.with([&](Db& db) {
      // These run on the merged database through the same store, and each query must yield the
      // expected text in its first row.
      for (const auto& [q, erwartet] : f.pruefungen) EXPECT_EQ(text_von(db, q), erwartet) << q;
      EXPECT_EQ(text_von(db, "PRAGMA foreign_key_check"), "<none>");
    });
  }
}

// Checks the report as a whole and the contents, where the first case of kFaelle looks at chosen
// tables only.
TEST(Kopie, AnIdenticalCopyInsertsNothingInAnyTable) {
  Ordner o;
  const auto hier = o / "hier.db", dort = o / "dort.db";
  datei_fuellen(hier, [](Db& db) { db.exec(kBestand); });
  fs::copy_file(hier, dort);
  auto s = store::Store::open(hier);
  // Taken after the store has opened the file, so that the comparison at the end covers the merge
  // alone.
  const auto vorher = inhalt(s);
  const auto bericht = zusammenfuehren(s, dort);
  // More than the eleven tables kBestand inserts into, so this also pins which tables the report
  // covers. A table added to the copy or dropped from it changes this number and the 17 in the
  // test with the missing table.
  EXPECT_EQ(bericht.tabellen.size(), 18u);
  for (const auto& [tabelle, z] : bericht.tabellen) {
    // With neither new nor skipped rows, whatever the report counts must have been recognised.
    EXPECT_EQ(z.neu, 0u) << tabelle;
    EXPECT_EQ(z.uebersprungen, 0u) << tabelle;
  }
  // Counts alone would not show a recognised row that had been changed in place, so the contents
  // are compared too.
  EXPECT_EQ(inhalt(s), vorher);
}

// Rows made since this file was opened have no German version yet; the other file, opened by the
// merge, has it. Meaning the same, they are the same rows.
TEST(Kopie, ABackupOfAMinuteAgoAddsNothing) {
  Ordner o;
  const auto hier = o / "hier.db", dort = o / "dort.db";
  datei_fuellen(hier, [](Db& db) { db.exec(kBestand); });
  // Has to be open before the next inserts: the test is about rows written during the life of this
  // store, which the merge then meets again in a file that it opens itself.
  auto s = store::Store::open(hier);
  // last_insert_rowid() ties the question to the topic inserted just before it, so the two
  // statements must stay together and in this order. The topic is given a uid here, while the
  // question is inserted without one.
  sql(s,
      "INSERT INTO topics (name, uid) VALUES ('Chemie', 'cccc0000000000000000000000000001');"
      "INSERT INTO questions (topic_id, qtype, title, options_json, created_at, updated_at)"
      " VALUES (last_insert_rowid(), 'open', 'Neu?', '{\"max_len\":50}', '2024-02-01', '2024-02-01');");
  // VACUUM INTO writes a complete snapshot of the open database. A copy of the file alone could
  // miss rows that are still in the write-ahead log.
  sql(s, "VACUUM INTO '" + dort.string() + "'");
  const auto bericht = zusammenfuehren(s, dort);
  for (const auto& [tabelle, z] : bericht.tabellen) EXPECT_EQ(z.neu, 0u) << tabelle;
  // The rows must still be there exactly once: a report of zero new rows would not by itself show
  // that.
  EXPECT_EQ(wert(s, "SELECT count(*) FROM topics WHERE name = 'Chemie'"), 1);
  EXPECT_EQ(wert(s, "SELECT count(*) FROM questions WHERE title = 'Neu?'"), 1);
}

// Sums the new rows over the whole report, so a single number also covers the tables a test does
// not name. A result of 1 after an edited question says that the question came in and nothing else
// did with it.
std::uint64_t neue_zeilen(const zf::Bericht& b) {
  std::uint64_t n = 0;
  for (const auto& [tabelle, z] : b.tabellen) n += z.neu;
  return n;
}

// The same backup merged again, and two computers taking each other's versions back and forth: a
// row a merge appended under a renewed uid is found again, so that the merges converge.
TEST(Kopie, RepeatedMergesConverge) {
  Ordner o;
  const auto a_datei = o / "a.db", b_datei = o / "b.db";
  datei_fuellen(a_datei, [](Db& db) { db.exec(kBestand); });
  fs::copy_file(a_datei, b_datei);
  auto a = store::Store::open(a_datei);
  auto b = store::Store::open(b_datei);
  // The edit comes after the copy, so the two databases now hold the same question, under the same
  // uid, with different titles.
  sql(a, "UPDATE questions SET title = 'Warum nicht?' WHERE id = 1");
  int n = 0;
  const auto stand = [&](store::Store& s) {
    // The counter gives each snapshot a file of its own, since VACUUM INTO refuses a target that
    // already has content.
    const auto p = o / ("stand-" + std::to_string(++n) + ".db");
    sql(s, "VACUUM INTO '" + p.string() + "'");
    return p;
  };
  // Taken once and used for two merges, while the later steps take a new snapshot each time. The
  // second merge therefore meets exactly the rows that the first one brought.
  const auto sicherung = stand(a);
  EXPECT_EQ(neue_zeilen(zusammenfuehren(b, sicherung)), 1u);  // the edit beside the old text
  EXPECT_EQ(neue_zeilen(zusammenfuehren(b, sicherung)), 0u);
  EXPECT_EQ(neue_zeilen(zusammenfuehren(a, stand(b))), 1u);  // the old text beside the edit
  // Both databases now hold both versions. The second round shows that the first left a stable
  // state, in which neither side sees rows it does not know.
  for (int runde = 0; runde < 2; ++runde) {
    SCOPED_TRACE(runde);
    EXPECT_EQ(neue_zeilen(zusammenfuehren(b, stand(a))), 0u);
    EXPECT_EQ(neue_zeilen(zusammenfuehren(a, stand(b))), 0u);
  }
  for (auto* s : {&a, &b}) {
    // Two versions on each side, and the title check below makes sure they are not one version
    // twice. The playlist item and the session question stay single because they were recognised
    // and not copied along with the new version.
    EXPECT_EQ(wert(*s, "SELECT count(*) FROM questions"), 2);
    EXPECT_EQ(wert(*s, "SELECT count(DISTINCT title) FROM questions"), 2);
    EXPECT_EQ(wert(*s, "SELECT count(*) FROM playlist_items"), 1);
    EXPECT_EQ(wert(*s, "SELECT count(*) FROM session_questions"), 1);
  }
}

// What a reader here would refuse does not come in: counted as skipped, the rest arrives.
TEST(Kopie, RowsTheReadersWouldRefuseAreSkipped) {
  Ordner o;
  const auto dort = o / "dort.db";
  // The rows are first inserted in the ordinary way and rows 2 and 3 are broken afterwards.
  // Question 4 is stored as it is: its JSON can be parsed but has no choices at all.
  datei_fuellen(dort, [](Db& db) {
    db.exec(
        "INSERT INTO topics (id, name) VALUES (1, 'Gut'), (2, 'Zukunft');"
        "INSERT INTO questions (id, topic_id, qtype, title, options_json, created_at, updated_at) VALUES"
        " (1, 1, 'open', 'Lesbar', '{\"max_len\":50}', '2024-01-01', '2024-01-01'),"
        " (2, 1, 'open', 'Kaputt', '{\"max_len\":50}', '2024-01-01', '2024-01-01'),"
        " (3, 1, 'open', 'Zeitlos', '{\"max_len\":50}', '2024-01-01', '2024-01-01'),"
        " (4, 1, 'mc_single', 'Falsch', '{\"choices\":[],\"correct\":[]}', '2024-01-01', '2024-01-01');");
  });
  // Written past the program's own checks, as a hostile file would hold them.
  roh_aendern(dort,
              "PRAGMA ignore_check_constraints = ON;"
              "UPDATE questions SET options_json = '{not json' WHERE id = 2;"
              "UPDATE questions SET time_budget_s = -9223372036854775808 WHERE id = 3;"
              "UPDATE topics SET created_at = '99999-12-31 00:00:00' WHERE id = 2;");
  // No hier.db exists yet, so open() creates it, and whatever is found there after the merge came
  // from the other file.
  auto s = store::Store::open(o / "hier.db");
  const auto bericht = zusammenfuehren(s, dort);
  // 'Gut' arrives, and 'Zukunft' is skipped for its five-digit year.
  EXPECT_EQ(bericht.tabellen.at("topics"), (zf::Zahlen{1, 0, 1}));
  // Only question 1 arrives. Question 2 has text that is not JSON, question 3 has the smallest
  // 64-bit number as its time budget, and question 4 has an empty list of choices. They all hang
  // on the topic that does arrive, so they are skipped on their own account.
  EXPECT_EQ(bericht.tabellen.at("questions"), (zf::Zahlen{1, 0, 3}));
  // group_concat joins the titles of all rows, so the bare title also shows that there is no
  // second question.
  EXPECT_EQ(wert<std::string>(s, "SELECT group_concat(title) FROM questions"), "Lesbar");
  EXPECT_EQ(wert<std::string>(s, "SELECT group_concat(name) FROM topics"), "Gut");
}

TEST(Kopie, MergingIntoAnEmptyDatabaseBringsEveryRowWithItsReferences) {
  Ordner o;
  const auto dort = o / "dort.db";
  datei_fuellen(dort, [](Db& db) { db.exec(kBestand); });
  auto s = store::Store::open(o / "hier.db");
  // Takes the first ids, so that the incoming topic cannot keep its id 1. A question copied with
  // its old topic_id would then hang on 'Vorher', and the joined names below would show it.
  sql(s, "INSERT INTO topics (name) VALUES ('Vorher'), ('Auch vorher'), ('Noch eins')");
  const auto bericht = zusammenfuehren(s, dort);
  EXPECT_EQ(bericht.tabellen.at("answers").neu, 1u);
  EXPECT_EQ(bericht.entdoppelt, 0u);
  // Follows the one answer through its question, topic, session, course and participant. A
  // reference left at an old id would give another name or no row at all.
  EXPECT_EQ(
      wert<std::string>(s,
                        "SELECT t.name || '/' || q.title || '/' || c.name || '/' || sp.display_label FROM answers a"
                        " JOIN session_questions sq ON sq.id = a.session_question_id"
                        " JOIN questions q ON q.id = sq.question_id JOIN topics t ON t.id = q.topic_id"
                        " JOIN session_participants sp ON sp.id = a.session_participant_id"
                        " JOIN sessions se ON se.id = sq.session_id JOIN courses c ON c.id = se.course_id"),
      "Physik/Warum?/Kurs/Anna");
  EXPECT_EQ(wert(s, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
  // The full-text index follows the inserted question.
  EXPECT_EQ(wert(s, "SELECT count(*) FROM questions_fts WHERE questions_fts MATCH 'Warum'"), 1);
}

TEST(Kopie, ATableTheOtherDatabaseLacksIsSkippedAndLeftOutOfTheReport) {
  Ordner o;
  const auto dort = o / "dort.db";
  datei_fuellen(dort, [](Db& db) { db.exec(kBestand); });
  // Makes the schemas differ both ways: one table is missing there, and another exists only there.
  // Neither may appear in the report.
  roh_aendern(dort, "DROP TABLE session_qa; CREATE TABLE nur_dort (id INTEGER PRIMARY KEY, x TEXT);");
  auto s = store::Store::open(o / "hier.db");
  // Calls the copying step itself, without the checks that zusammenfuehren makes on a file. The
  // test therefore has to attach the other database as zweit and detach it again.
  const auto bericht = s.with([&](Db& db) {
    store::sql::execute(db, "ATTACH DATABASE ?1 AS zweit", dort.string());
    auto b = zf::uebernehmen(db);
    db.exec("DETACH DATABASE zweit");
    return b;
  });
  EXPECT_FALSE(bericht.tabellen.contains("session_qa"));
  EXPECT_FALSE(bericht.tabellen.contains("nur_dort"));
  // One less than the 18 tables in the report of an identical copy, the missing one being
  // session_qa.
  EXPECT_EQ(bericht.tabellen.size(), 17u);
  EXPECT_EQ(bericht.tabellen.at("answers").neu, 1u);
}

// A row deleted here and still in the trash is present: the other computer's copy of it does not
// come back beside it, and restoring it afterwards leaves one of it.
TEST(Kopie, RowsInTheTrashCountAsPresent) {
  common::i18n::set_locale("de");
  Ordner o;
  const auto a_datei = o / "a.db", b_datei = o / "b.db";
  datei_fuellen(a_datei, [](Db& db) {
    db.exec(kBestand);
    db.exec(
        "INSERT INTO topics (id, name) VALUES (2, 'Optik'), (3, 'Wellen');"
        "INSERT INTO questions (id, topic_id, qtype, title, created_at, updated_at) VALUES"
        " (2, 2, 'open', 'Linse', 't', 't'), (3, 2, 'open', 'Spiegel', 't', 't'),"
        " (4, 3, 'open', 'Welle', 't', 't'), (5, 3, 'open', 'Frequenz', 't', 't');");
  });
  // Copied while both topics and all five questions are still present, so b keeps the rows that a
  // deletes next, under the same uids.
  fs::copy_file(a_datei, b_datei);
  auto a = store::Store::open(a_datei);
  auto b = store::Store::open(b_datei);
  a.with([](Db& db) {
    // The deletion runs as a callback inside mit_papierkorb, which is what puts the question into
    // the trash. Calling question_delete alone would not test what this case is about.
    store::papierkorb::mit_papierkorb(db, "question", "Linse",
                                      [](Db& d) { bank::question_usage::question_delete(d, 2); });
    // The topic goes with its questions, which refer to it.
    store::papierkorb::mit_papierkorb(db, "topic", "Wellen", [](Db& d) { bank::topic_copy::topic_delete_deep(d, 3); });
  });
  // The neighbour: a question in the trash here that the other computer has changed since is new
  // content, and stands beside the old one once that is restored.
  a.with([](Db& db) {
    store::papierkorb::mit_papierkorb(db, "question", "Spiegel",
                                      [](Db& d) { bank::question_usage::question_delete(d, 3); });
  });
  // Same uid as the 'Spiegel' in the trash of a, but another title, so this row must count as new
  // there.
  sql(b, "UPDATE questions SET title = 'Spiegel und Bild' WHERE id = 3");
  int n = 0;
  const auto stand = [&](store::Store& s) {
    const auto p = o / ("stand-" + std::to_string(++n) + ".db");
    sql(s, "VACUUM INTO '" + p.string() + "'");
    return p;
  };
  const auto bericht = zusammenfuehren(a, stand(b));
  // 'Physik' and 'Optik' are still in a, and 'Wellen' is found in the trash.
  EXPECT_EQ(bericht.tabellen.at("topics"), (zf::Zahlen{0, 3, 0}));
  // 'Warum?' is present and 'Linse', 'Welle' and 'Frequenz' are in the trash, which makes four
  // recognised. 'Spiegel und Bild' is the new one.
  EXPECT_EQ(bericht.tabellen.at("questions"), (zf::Zahlen{1, 4, 0}));
  // Recognising a row in the trash must not bring it back: only the question that was never
  // deleted and the new one are in the table. The inner query sorts by id so that the joined text
  // has a fixed order.
  EXPECT_EQ(wert<std::string>(a, "SELECT group_concat(title, ',') FROM (SELECT title FROM questions ORDER BY id)"),
            "Warum?,Spiegel und Bild");
  a.with([](Db& db) {
    // Restores the three entries made above. The list is fetched once before the loop, so the
    // restoring does not disturb it.
    for (const auto& e : store::papierkorb::eintraege(db)) store::papierkorb::wiederherstellen(db, e.id);
  });
  // The five questions of the start plus 'Spiegel und Bild'. Distinct titles and uids below rule
  // out that a restored row stands beside its own copy or shares a uid with the edited version.
  EXPECT_EQ(wert(a, "SELECT count(*) FROM questions"), 6);
  EXPECT_EQ(wert(a, "SELECT count(DISTINCT title) FROM questions"), 6);
  EXPECT_EQ(wert(a, "SELECT count(DISTINCT uid) FROM questions"), 6);
  EXPECT_EQ(wert(a, "SELECT count(*) FROM topics"), 3);
  // The restored question must hang on the restored topic, not merely exist again.
  EXPECT_EQ(
      wert<std::string>(a, "SELECT t.name FROM questions q JOIN topics t ON t.id = q.topic_id WHERE q.title = 'Welle'"),
      "Wellen");
  // b lacks only the old 'Spiegel', which a has again since the restore. After that the two merges
  // below must find nothing new on either side.
  EXPECT_EQ(neue_zeilen(zusammenfuehren(b, stand(a))), 1u);  // the old text beside the edit
  EXPECT_EQ(neue_zeilen(zusammenfuehren(a, stand(b))), 0u);
  EXPECT_EQ(neue_zeilen(zusammenfuehren(b, stand(a))), 0u);
  EXPECT_EQ(wert(b, "SELECT count(*) FROM questions"), 6);
}

// The neighbour of a deleted row: a row the deletion changed (a played playlist's session keeps its
// name and loses the reference) is the other computer's row as it was before.
TEST(Kopie, ARowADeletionChangedIsFoundAsItWasBefore) {
  common::i18n::set_locale("de");
  Ordner o;
  const auto a_datei = o / "a.db", b_datei = o / "b.db";
  datei_fuellen(a_datei, [](Db& db) { db.exec(kBestand); });
  fs::copy_file(a_datei, b_datei);
  auto a = store::Store::open(a_datei);
  a.with([](Db& db) {
    store::papierkorb::mit_papierkorb(db, "playlist", "Plan",
                                      [](Db& d) { playlists::playlist_edit::playlist_delete(d, 1); });
  });
  // Fatal because the rest means nothing if the playlist is still there.
  ASSERT_EQ(wert(a, "SELECT count(*) FROM playlists"), 0);
  // The file can be used directly, without a snapshot, because no store has it open. Its session
  // still names playlist 1, while the one in a has lost that reference.
  const auto bericht = zusammenfuehren(a, b_datei);
  // Covers both the deleted playlist with its item and the session the deletion changed. If the
  // session were compared in its present state only, it would differ and come in a second time.
  for (const auto& [tabelle, z] : bericht.tabellen) EXPECT_EQ(z.neu, 0u) << tabelle;
  EXPECT_EQ(wert(a, "SELECT count(*) FROM sessions"), 1);
  EXPECT_EQ(wert(a, "SELECT count(*) FROM session_questions"), 1);
  a.with([](Db& db) {
    for (const auto& e : store::papierkorb::eintraege(db)) store::papierkorb::wiederherstellen(db, e.id);
  });
  EXPECT_EQ(wert(a, "SELECT count(*) FROM playlists"), 1);
  // Restoring also gives the session its reference back, so the merge in between must not have got
  // in the way of that.
  EXPECT_EQ(wert(a, "SELECT count(*) FROM sessions WHERE playlist_id IS NOT NULL"), 1);
}

}  // namespace
}  // namespace zv::zusammenfuehren_test
