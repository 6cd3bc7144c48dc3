// Files of older versions, made by running the first scripts on an empty file, migrate with their
// data steps; newer files are refused untouched; violations after a run fail every open alike.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "common/i18n.hpp"
#include "store/store.hpp"

namespace zv::store::testing {
namespace {

// A file at version k, filled with `rows` while it is at that version, then opened by the store.
struct OldFile {
  // Has to stand before path, whose initialiser uses it. The folder lives as long as this object,
  // so a store opened from it should be declared after it and thus be closed first.
  TempDir dir;
  std::filesystem::path path = dir / "zentavio.db";

  // The rows must fit the schema of version k, not the current one. The connection closes at the
  // end of the constructor, before open() is called.
  OldFile(std::uint32_t k, const std::string& rows) {
    auto db = plain_connection(path);
    migrations::migrate_to(db, k);
    if (!rows.empty()) db.exec(rows);
  }
  // Runs the remaining scripts, from k + 1 to the current version, so a test sees the combined
  // result and not just that of the script in its name.
  Store open() const { return Store::open(path); }
};

// Returns the first column in the order of the query; callers need an ORDER BY when they compare
// with a fixed list.
template <class T>
std::vector<T> column(Store& store, const std::string& q) {
  return store.with([&](SQLite::Database& db) {
    std::vector<T> out;
    sql::for_each_row(db, q, [&](const SQLite::Statement& st) { out.push_back(sql::get<T>(st.getColumn(0))); });
    return out;
  });
}

// Moves a single file up one version at a time, so a script that fails or leaves the wrong number
// is caught at its own step.
TEST(Migrations, EveryScriptCommitsItsOwnVersion) {
  TempDir dir;
  auto db = plain_connection(dir / "a.db");
  for (std::uint32_t k = 1; k <= migrations::aktuelle_version; ++k) {
    migrations::migrate_to(db, k);
    ASSERT_EQ(migrations::version(db), k);
  }
  // The connection started with foreign keys on, and the run must leave them so.
  EXPECT_EQ(sql::one<std::int64_t>(db, "PRAGMA foreign_keys"), 1);
  // Valid script numbers run from 1 to the current version; the numbers just outside either end
  // throw.
  EXPECT_THROW(migrations::script(0), std::out_of_range);
  EXPECT_THROW(migrations::script(migrations::aktuelle_version + 1), std::out_of_range);
}

// Numbers run from 0 in id order within a topic: topic 2 holds questions 10 and 13, topic 1 holds
// 11 and 15. Questions without a topic, 12 and 14, form a group of their own.
TEST(Migrations, QuestionsOfEachTopicAreNumberedAtVersion4) {
  OldFile f(3,
            "INSERT INTO topics (id, name) VALUES (1, 'a'), (2, 'b');"
            "INSERT INTO questions (id, topic_id, qtype, title, created_at, updated_at) VALUES"
            " (10, 2, 'open', 'x', 't', 't'), (11, 1, 'open', 'x', 't', 't'), (12, NULL, 'open', 'x', 't', 't'),"
            " (13, 2, 'open', 'x', 't', 't'), (14, NULL, 'open', 'x', 't', 't'), (15, 1, 'open', 'x', 't', 't');");
  auto store = f.open();
  EXPECT_EQ(column<std::int64_t>(store, "SELECT sort_order FROM questions ORDER BY id"),
            (std::vector<std::int64_t>{0, 0, 0, 1, 1, 1}));
}

TEST(Migrations, SamplePlaylistsAndCourseOrderAtVersions9And10) {
  OldFile f(8,
            "INSERT INTO courses (id, name, semester, created_at, is_sample) VALUES"
            " (1, 'old', 'S', '2020-01-01', 1), (2, 'new', 'S', '2024-01-01', 0), (3, 'same', 'S', '2024-01-01', 0);"
            "INSERT INTO playlists (id, parent_id, kind, name, course_id) VALUES"
            " (1, NULL, 'root', 'sample', 1), (2, 1, 'section', 'child', 1), (3, NULL, 'root', 'own', 2);");
  auto store = f.open();
  // Playlist 1 is a root in the sample course and gets the mark. Its child 2 does not, although it
  // names the same course, and root 3 belongs to a course that is no sample.
  EXPECT_EQ(column<std::int64_t>(store, "SELECT is_sample FROM playlists ORDER BY id"),
            (std::vector<std::int64_t>{1, 0, 0}));
  // Newer courses come first, and for equal dates the higher id does: course 3 gets 0, course 2
  // gets 1 and course 1, from 2020, gets 2.
  EXPECT_EQ(column<std::int64_t>(store, "SELECT sort_order FROM courses ORDER BY id"),
            (std::vector<std::int64_t>{2, 1, 0}));
}

// Nodes 2 and 3 share one scenario because their trimmed preambles match under the same topic.
// Node 8 has the same text under topic 2 and gets a separate one.
TEST(Migrations, PreamblesBecomeScenariosAtVersion12) {
  OldFile f(11,
            "INSERT INTO topics (id, name) VALUES (1, 'Physik'), (2, 'Chemie');"
            "INSERT INTO playlists (id, parent_id, kind, name, topic_id, preamble_md) VALUES"
            " (1, NULL, 'root', 'Kurs', 1, NULL),"
            " (2, 1, 'section', 'Zweite', NULL, '  Fall A \n'),"
            " (3, 1, 'section', 'Erste', NULL, 'Fall A'),"
            " (4, 3, 'complex', 'Unter', NULL, 'darunter'),"  // below another preamble: stays
            " (5, NULL, 'root', 'Ohne', NULL, NULL),"
            " (6, 5, 'section', 'Kein Thema', NULL, 'Fall B'),"  // no topic in its chain: stays
            " (7, NULL, 'root', 'Chemie', 2, ' \t '),"           // blank: no preamble
            " (8, 7, 'section', 'Eigenes', 2, 'Fall A');");
  auto store = f.open();
  store.with([](SQLite::Database& db) {
    struct Scenario {
      std::int64_t topic;
      std::string title, body;
      std::int64_t sort;
    };
    std::vector<Scenario> got;
    sql::for_each_row(db, "SELECT topic_id, title, body_md, sort_order FROM scenarios ORDER BY id",
                      [&](const SQLite::Statement& st) {
                        got.push_back({st.getColumn(0).getInt64(), st.getColumn(1).getString(),
                                       st.getColumn(2).getString(), st.getColumn(3).getInt64()});
                      });
    // Guards the indexing below. A failed ASSERT returns from this lambda, not from the whole
    // test.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].topic, 1);
    // The shared scenario takes its title from node 3 and not from node 2, although that one has
    // the lower id.
    EXPECT_EQ(got[0].title, "Erste");
    EXPECT_EQ(got[0].body, "Fall A");
    EXPECT_EQ(got[1].topic, 2);
    EXPECT_EQ(got[1].title, "Eigenes");
    // Reads the new ids from the table so that the expectations below do not depend on how they
    // were assigned.
    const auto s1 = sql::one<std::int64_t>(db, "SELECT id FROM scenarios WHERE topic_id = 1");
    const auto s2 = sql::one<std::int64_t>(db, "SELECT id FROM scenarios WHERE topic_id = 2");
    struct Node {
      std::int64_t id;
      std::optional<std::int64_t> scenario;
      std::optional<std::string> preamble;
    };
    // A node holds either a scenario or its old preamble. Those left alone keep their text
    // unchanged, down to the blanks of node 7.
    const Node expected[] = {{2, s1, std::nullopt},       {3, s1, std::nullopt},     {4, std::nullopt, "darunter"},
                             {6, std::nullopt, "Fall B"}, {7, std::nullopt, " \t "}, {8, s2, std::nullopt}};
    for (const auto& n : expected) {
      auto st = sql::prepare(db, "SELECT scenario_id, preamble_md, updated_at FROM playlists WHERE id = ?1", n.id);
      ASSERT_TRUE(st.executeStep());
      EXPECT_EQ(sql::get<std::optional<std::int64_t>>(st.getColumn(0)), n.scenario) << n.id;
      EXPECT_EQ(sql::get<std::optional<std::string>>(st.getColumn(1)), n.preamble) << n.id;
      // The time stamp is set for nodes that received a scenario and stays NULL for the rest,
      // which shows that the step did not touch them.
      EXPECT_EQ(st.getColumn(2).isNull(), !n.scenario.has_value()) << n.id;
    }
  });
}

TEST(Migrations, FullTextIsRebuiltWithTheEnglishTitlesAtVersion18AndAllLanguagesAt24) {
  OldFile f(17,
            "INSERT INTO questions (id, qtype, title, body_md, created_at, updated_at) VALUES"
            " (1, 'poll_multi', 'Stimmung', 'Wie geht es?', 't', 't');");
  {
    // Stops at 18 to look at the index between the two changes, then closes before the store takes
    // the file the rest of the way.
    auto db = plain_connection(f.path);
    migrations::migrate_to(db, 18);
    // Written after the rebuild at 18, so a hit for "mood" means that the index follows later
    // updates. The French title is stored as well but cannot be found yet.
    db.exec("UPDATE questions SET i18n_json = '{\"en\":{\"title\":\"Mood\"},\"fr\":{\"title\":\"Humeur\"}}'");
    EXPECT_EQ(sql::one<std::int64_t>(db, "SELECT count(*) FROM questions_fts WHERE questions_fts MATCH 'mood'"), 1);
    EXPECT_EQ(sql::one<std::int64_t>(db, "SELECT count(*) FROM questions_fts WHERE questions_fts MATCH 'humeur'"), 0);
  }
  auto store = f.open();
  store.with([](SQLite::Database& db) {
    // Covers the English and French titles, the base title and a word of the body; the last two
    // must not get lost when the index is rebuilt.
    for (const char* word : {"mood", "humeur", "stimmung", "geht"})
      EXPECT_EQ(sql::one<std::int64_t>(db, "SELECT count(*) FROM questions_fts WHERE questions_fts MATCH ?1", word), 1)
          << word;
  });
}

// Within a node the questions come first and the child nodes continue the same count, so that the
// two kinds no longer share a number.
TEST(Migrations, OneOrderingSpacePerNodeAtVersion29) {
  OldFile f(28,
            "INSERT INTO questions (id, qtype, title, created_at, updated_at) VALUES (1, 'open', 'q', 't', 't');"
            "INSERT INTO playlists (id, parent_id, kind, name, sort_order) VALUES"
            " (1, NULL, 'root', 'main', 4), (2, 1, 'section', 'b', 3), (3, 1, 'section', 'a', 0),"
            " (4, NULL, 'root', 'other', 9);"
            "INSERT INTO playlist_items (id, playlist_id, question_id, sort_order) VALUES"
            " (1, 1, 1, 9), (2, 1, 1, 5), (3, 1, 1, 5), (4, 2, 1, 2);");
  auto store = f.open();
  // Node 1 held the positions 9, 5 and 5. Items 2 and 3 tie and are ordered by id, giving 0 and 1,
  // and item 1 gets 2. Item 4 is alone in node 2 and starts at 0.
  EXPECT_EQ(column<std::int64_t>(store, "SELECT sort_order FROM playlist_items ORDER BY id"),
            (std::vector<std::int64_t>{2, 0, 1, 0}));
  // After the three questions of node 1, its child 3 (formerly 0) gets 3 and child 2 (formerly 3)
  // gets 4. The roots keep their 4 and 9.
  EXPECT_EQ(column<std::int64_t>(store, "SELECT sort_order FROM playlists ORDER BY id"),
            (std::vector<std::int64_t>{4, 4, 3, 9}));
}

// Topics 1 and 2 have the same name but differ in is_sample, and only the marked one moves. Course
// 1 shows that lower case and extra words around the title do not prevent a match.
TEST(Migrations, IntroductorySamplesMoveToTheirOwnSetAtVersion53) {
  OldFile f(52,
            "INSERT INTO topics (id, name, is_sample) VALUES (1, 'Kunstgeschichte', 1), (2, 'Kunstgeschichte', 0),"
            " (3, 'Mathematik', 1);"
            "INSERT INTO topics (id, parent_id, name, is_sample) VALUES (4, 1, 'Art History', 1);"
            "INSERT INTO courses (id, name, semester, created_at, is_sample) VALUES"
            " (1, 'art history — introduction (WS)', 'S', 't', 1), (2, 'Grundlagen der Elektrotechnik 2', 'S', 't', 1);"
            "INSERT INTO playlists (id, kind, name, is_sample) VALUES (1, 'root', 'Elektrotechnik 1 – Grundlagen', 1),"
            " (2, 'root', 'Mood Checks and Ice Breakers!', 1);"
            "INSERT INTO sample_sets VALUES ('topic', 1, 'standard'), ('topic', 2, 'standard'),"
            " ('topic', 3, 'standard'), ('topic', 4, 'standard'), ('course', 1, 'standard'),"
            " ('course', 2, 'standard'), ('playlist', 1, 'standard'), ('playlist', 2, 'standard'),"
            " ('playlist', 9, 'anderes');"
            "INSERT INTO sample_stand VALUES ('standard', '7', 'de');");
  auto store = f.open();
  // Packs three columns into one string per row, so "topic1=einstieg" reads as entity, id and set.
  // Playlist 9 has no row in playlists and keeps its foreign set name.
  EXPECT_EQ(column<std::string>(store,
                                "SELECT entity || entity_id || '=' || set_name FROM sample_sets"
                                " ORDER BY entity, entity_id"),
            (std::vector<std::string>{"course1=einstieg", "course2=standard", "playlist1=einstieg",
                                      "playlist2=standard", "playlist9=anderes", "topic1=einstieg", "topic2=standard",
                                      "topic3=standard", "topic4=standard"}));
  // The new set takes over the state and language of "standard", whose own row remains.
  EXPECT_EQ(column<std::string>(store, "SELECT set_name || stand || lang FROM sample_stand ORDER BY set_name"),
            (std::vector<std::string>{"einstieg7de", "standard7de"}));
}

TEST(Migrations, EveryRowGetsItsOwnUidAtVersion54AndExistingHandoversChangedHands) {
  OldFile f(53,
            "INSERT INTO topics (id, name) VALUES (1, 't'), (2, 'u');"
            "INSERT INTO scenarios (id, topic_id, title) VALUES (1, 1, 's'), (2, 2, 's');"
            "INSERT INTO questions (id, topic_id, qtype, title, created_at, updated_at) VALUES"
            " (1, 1, 'formula', 'q', 't', 't'), (2, 1, 'ideas', 'q', 't', 't');"
            "INSERT INTO playlists (id, kind, name) VALUES (1, 'root', 'p'), (2, 'section', 'p');");
  {
    auto db = plain_connection(f.path);
    // Stops at 54 because the hand-over row has to exist before a later script adds its flag;
    // opening the file then applies that script to it.
    migrations::migrate_to(db, 54);
    db.exec("INSERT INTO staffelstab (wurzel_uid, art, inhaber, seit) VALUES ('x', 'topic', 'ich', 't')");
  }
  auto store = f.open();
  // Collects the ids of all four tables in one list, two rows from each, so the check for
  // duplicates also works across tables.
  const auto uids = column<std::string>(store,
                                        "SELECT uid FROM topics UNION ALL SELECT uid FROM scenarios UNION ALL "
                                        "SELECT uid FROM questions UNION ALL SELECT uid FROM playlists");
  ASSERT_EQ(uids.size(), 8u);
  EXPECT_EQ(std::set<std::string>(uids.begin(), uids.end()).size(), 8u);
  for (const auto& uid : uids) {
    // 32 lower-case hex digits, that is 16 bytes written out.
    EXPECT_EQ(uid.size(), 32u);
    EXPECT_EQ(uid.find_first_not_of("0123456789abcdef"), std::string::npos) << uid;
  }
  // A row that was there before the upgrade is marked as changed hands, whereas one inserted
  // afterwards starts at 0, as the next check shows.
  EXPECT_EQ(column<std::int64_t>(store, "SELECT stab_gewechselt FROM staffelstab"), (std::vector<std::int64_t>{1}));
  store.with([](SQLite::Database& db) {
    db.exec("INSERT INTO staffelstab (wurzel_uid, art, inhaber, seit) VALUES ('y', 'topic', 'ich', 't')");
    EXPECT_EQ(sql::one<std::int64_t>(db, "SELECT stab_gewechselt FROM staffelstab WHERE wurzel_uid = 'y'"), 0);
  });
}

// ---- Opening files of every age ----------------------------------------------------------------

TEST(StoreOpen, MigrationLeavesASafetyCopyOfTheOldVersion) {
  OldFile f(12, "INSERT INTO topics (id, name) VALUES (1, 'vorher');");
  // The name carries the version the file had before the migration, not the one it reaches.
  const auto copy = f.dir / "zentavio.v12.backup.db";
  {
    // Plain text under the very name of the copy. Reading version 12 from that file further down
    // proves that it was replaced and not kept or appended to. The block closes the stream before
    // the store opens.
    std::ofstream stale(copy);
    stale << "an earlier copy of that name";
  }
  auto store = f.open();
  EXPECT_TRUE(store.neu_oder_migriert());
  ASSERT_TRUE(std::filesystem::exists(copy));
  // SQLiteCpp opens read-only by default, so the check cannot create or alter the copy.
  SQLite::Database backup(copy);
  EXPECT_EQ(migrations::version(backup), 12u);
  EXPECT_EQ(sql::one<std::string>(backup, "SELECT name FROM topics WHERE id = 1"), "vorher");
}

// Creating a file reports new or migrated, yet there is no earlier state worth copying. The second
// open finds the current version and reports neither.
TEST(StoreOpen, NewFileAndCurrentFileGetNoCopy) {
  TempDir dir;
  const auto path = dir / "zentavio.db";
  {
    auto store = Store::open(path);
    EXPECT_TRUE(store.neu_oder_migriert());
  }
  {
    auto store = Store::open(path);
    EXPECT_FALSE(store.neu_oder_migriert());
  }
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path().filename().string());
  for (const auto& name : files) EXPECT_EQ(name.find("backup"), std::string::npos) << name;
  // An in-memory store reports false although it is also built from nothing.
  EXPECT_FALSE(Store::open_in_memory().neu_oder_migriert());
}

TEST(StoreOpen, NewerFileIsRefusedAndStaysUnchangedByteForByte) {
  struct Case {
    std::string locale;
    std::string message;
  };
  const Case cases[] = {
      {"de",
       "Dieser Datenbestand stammt von einer neueren ZentaVio-Version (Schema 60). Bitte installieren Sie die "
       "aktuelle Version."},
      {"en", "This data comes from a newer ZentaVio version (schema 60). Please install the current version."},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir / "zentavio.db";
    {
      // A file at schema 56 is relabelled as 60, so the refusal has to rest on the version number
      // and not on unknown tables.
      auto db = plain_connection(path);
      migrations::migrate_to(db, 56);
      db.exec("PRAGMA user_version = 60");
    }
    // Read after the block has closed the connection, so nothing is left to be written to the file
    // by this test.
    const auto before = file_bytes(path);
    // Set before opening because the message is put together in the language in force when the
    // open fails.
    common::i18n::set_locale(c.locale);
    try {
      Store::open(path);
      ADD_FAILURE() << "a newer file was opened";
    } catch (const SQLite::Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.getErrorCode(), SQLITE_MISMATCH);
    }
    // The locale is not tied to a store and would last beyond this case. The next test expects a
    // German message without setting the language itself.
    common::i18n::set_locale("de");
    // A byte comparison also notices a switch to write-ahead logging, which SQLite records in the
    // file header.
    EXPECT_EQ(file_bytes(path), before);
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename().string().find("backup"), std::string::npos);
  }
}

TEST(StoreOpen, ViolationsAfterTheLastScriptFailEveryOpenAlike) {
  TempDir dir;
  const auto path = dir / "zentavio.db";
  {
    auto db = plain_connection(path);
    // One version short, so that opening runs exactly the last script and then the check of the
    // references.
    migrations::migrate_to(db, migrations::aktuelle_version - 1);
    // With enforcement off, SQLite accepts a scenario for topic 42, which does not exist.
    db.exec("PRAGMA foreign_keys = OFF");
    db.exec("INSERT INTO scenarios (id, topic_id, title) VALUES (1, 42, 'verwaist')");
  }
  // The second attempt matters: had the first one left the file at the current version, it would
  // open unchecked, as a later test shows for current files.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      Store::open(path);
      ADD_FAILURE() << "attempt " << attempt << " opened a file with a dangling reference";
    } catch (const SQLite::Exception& e) {
      // The number in the message counts the violations; the file holds a single orphan.
      EXPECT_EQ(std::string(e.what()), "Migration hinterließ 1 Fremdschlüssel-Verletzungen");
      EXPECT_EQ(e.getErrorCode(), SQLITE_CONSTRAINT);
    }
    SQLite::Database db(path);
    // The last script's work is taken back with its version.
    EXPECT_EQ(migrations::version(db), migrations::aktuelle_version - 1);
    // The last script creates this table, so its absence shows that the structure was rolled back
    // together with the version number.
    EXPECT_FALSE(db.tableExists("zusammenfuehren_herkunft"));
  }
}

TEST(StoreOpen, AFailingScriptLeavesThePreviousVersion) {
  TempDir dir;
  const auto path = dir / "zentavio.db";
  {
    auto db = plain_connection(path);
    migrations::migrate_to(db, 12);
    // Turns off CHECK constraints on this connection to get a question type into the file that the
    // schema does not allow.
    db.exec(
        "PRAGMA ignore_check_constraints = ON;"
        "INSERT INTO questions (qtype, title, created_at, updated_at) VALUES ('essay', 'q', 't', 't');");
  }
  EXPECT_THROW(Store::open(path), SQLite::Exception);  // the rebuild at 13 refuses the unknown type
  SQLite::Database db(path);
  // The version stands at 12, the last one completed before the failing script.
  EXPECT_EQ(migrations::version(db), 12u);
  // The safety copy is made before the scripts run and remains when one of them fails.
  EXPECT_TRUE(std::filesystem::exists(dir / "zentavio.v12.backup.db"));
}

TEST(StoreOpen, ACurrentFileIsNeitherMigratedNorChecked) {
  TempDir dir;
  const auto path = dir / "zentavio.db";
  {
    auto db = plain_connection(path);
    migrations::migrate(db);
    // The same kind of orphan as in the violation test, but in a file already at the current
    // version; here it must not prevent opening.
    db.exec("PRAGMA foreign_keys = OFF; INSERT INTO scenarios (topic_id, title) VALUES (42, 'verwaist');");
  }
  auto store = Store::open(path);
  EXPECT_FALSE(store.neu_oder_migriert());
  // The writer had switched enforcement off, but that setting ended with its connection; the store
  // turns it on for its own.
  EXPECT_EQ(store.with([](SQLite::Database& db) { return sql::one<std::int64_t>(db, "PRAGMA foreign_keys"); }), 1);
}

TEST(StoreOpen, NegativeSchemaVersionFails) {
  TempDir dir;
  {
    auto db = plain_connection(dir / "zentavio.db");
    // SQLite stores user_version as a signed number, so a file can carry a negative one. It has to
    // be refused and not taken for an old version or, read as unsigned, for a huge one.
    db.exec("PRAGMA user_version = -3");
  }
  EXPECT_THROW(Store::open(dir / "zentavio.db"), SQLite::Exception);
}

}  // namespace
}  // namespace zv::store::testing
