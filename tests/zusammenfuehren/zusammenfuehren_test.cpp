// The frame of a merge: the picked file is only read, a bad file is refused before anything
// migrates or attaches it, and every way out leaves no savepoint, no attachment and no file.
#include <gtest/gtest.h>

#include <functional>

#include "common/error.hpp"
#include "helpers.hpp"
#include "store/migrations.hpp"

namespace zv::zusammenfuehren_test {
namespace {

using Db = SQLite::Database;

// Eight rows in six tables, with two participants who each gave one answer. The test with the
// built-in fault depends on these numbers: its highest n is 8, so a row removed here would let
// that merge succeed.
const char* const kEigenes = R"(
  INSERT INTO topics (id, name) VALUES (1, 'Physik');
  INSERT INTO questions (id, topic_id, qtype, title, created_at, updated_at)
    VALUES (1, 1, 'open', 'Warum?', '2024-01-01', '2024-01-01');
  INSERT INTO sessions (id, join_mode, join_code, started_at, ended_at)
    VALUES (1, 'anonymous', 'ABC', '2024-01-02 10:00:00', '2024-01-02 11:00:00');
  INSERT INTO session_participants (id, session_id, display_label, client_id, joined_at)
    VALUES (1, 1, 'A', 'c1', 't'), (2, 1, 'B', 'c2', 't');
  INSERT INTO session_questions (id, session_id, question_id, sort_order) VALUES (1, 1, 1, 0);
  INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at)
    VALUES (1, 1, '{}', 't'), (1, 2, '{}', 't');
)";

bool angehaengt(Db& db) {
  bool zweit = false;
  store::sql::for_each_row(db, "PRAGMA database_list",
                           [&](const SQLite::Statement& st) { zweit |= st.getColumn(1).getString() == "zweit"; });
  return zweit;
}

// An open database with one topic, in a directory of its own, as the starting point of each test.
// The order of the members matters: `hier` is built from `o`, and `s` comes last so that the store
// is closed before the directory object is destroyed.
struct Rahmen : ::testing::Test {
  Ordner o;
  fs::path hier = o / "hier.db";
  std::optional<store::Store> s;

  void SetUp() override {
    // The expected messages below are German text, so the locale has to be fixed.
    common::i18n::set_locale("de");
    datei_fuellen(hier, [](Db& db) { db.exec("INSERT INTO topics (name) VALUES ('Hier')"); });
    s.emplace(store::Store::open(hier));
  }
  fs::path andere(const std::string& name = "dort.db", const char* text = kEigenes) {
    const auto p = o / name;
    datei_fuellen(p, [&](Db& db) { db.exec(text); });
    return p;
  }
  // The merge fails with this code and a message containing `teil`; nothing changed anywhere.
  void erwarte_abgelehnt(const fs::path& datei, std::string_view code, const std::string& teil) {
    const auto vorher = inhalt(*s);
    // The raw bytes are compared as well as the contents, since a migration or a changed header in
    // the picked file would not show in the tables of the open database.
    const auto bytes_vorher = bytes(datei);
    try {
      zusammenfuehren(*s, datei);
      ADD_FAILURE() << "merged";
    } catch (...) {
      // Reached for any kind of exception, including the one ADD_FAILURE does not throw but a
      // library might. The conversion gives each a code and a message to compare.
      const auto e = AppError::from_current_exception();
      EXPECT_EQ(e.code(), code);
      EXPECT_NE(e.message().find(teil), std::string::npos) << e.message();
    }
    EXPECT_EQ(inhalt(*s), vorher);
    EXPECT_EQ(bytes(datei), bytes_vorher);
    EXPECT_TRUE(o.im_tmp().empty());
    // An open savepoint or transaction turns autocommit off, so the value 1 shows that the
    // connection is back at rest.
    s->with([](Db& db) {
      EXPECT_FALSE(angehaengt(db));
      EXPECT_EQ(sqlite3_get_autocommit(db.getHandle()), 1);
    });
  }
};

TEST_F(Rahmen, BadFilesAreRefusedBeforeAnythingMigratesOrAttachesThem) {
  struct Fall {
    const char* was;
    std::function<void(const fs::path&)> machen;
    std::string_view code;
    std::string teil;
  };
  const auto raw = [](const fs::path& p, const char* text) {
    SQLite::Database db(p, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(text);
  };
  // Builds a database with the migrations up to schema 55 and then changes it by hand. The inner
  // block closes the first connection before raw() opens the file again.
  const auto alt_mit = [&](const fs::path& p, const char* text) {
    {
      SQLite::Database db(p, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      store::migrations::migrate_to(db, 55);
    }
    raw(p, text);
  };
  const std::vector<Fall> faelle = {
      {"newer schema",
       [&](const fs::path& p) {
         // A proper database in every other respect, so the version number alone must cause the
         // refusal.
         datei_fuellen(p, [](Db&) {});
         raw(p, "PRAGMA user_version = 58");
       },
       "db", "neueren ZentaVio-Version (Schema 58)"},
      {"plain text", [](const fs::path& p) { schreiben(p, std::string(5000, 'x')); }, "invalid",
       "Die gewählte Datei ist keine ZentaVio-Datenbank (file is not a database)"},
      {"truncated",
       [&](const fs::path& p) {
         // The 400 topics make the file large enough for the cut to take away pages, while its
         // beginning remains that of a database.
         datei_fuellen(p, [](Db& db) {
           db.exec(
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
               " INSERT INTO topics (name) SELECT printf('Thema %d mit etwas Text', i) FROM n");
         });
         fs::resize_file(p, fs::file_size(p) / 2);
       },
       "invalid", "beschädigt"},
      {"another program's database",
       [&](const fs::path& p) { raw(p, "CREATE TABLE kunden (id INTEGER PRIMARY KEY);"); }, "invalid",
       "keine ZentaVio-Datenbank"},
      {"another program's database with a version",
       [&](const fs::path& p) { raw(p, "CREATE TABLE kunden (id INTEGER PRIMARY KEY); PRAGMA user_version = 12;"); },
       "invalid", "keine ZentaVio-Datenbank"},
      {"a trigger the migrations never create",
       [&](const fs::path& p) {
         // If this file were attached or migrated with the trigger in place, an insert into its
         // topics would empty its questions.
         alt_mit(p, "CREATE TRIGGER boese AFTER INSERT ON topics BEGIN DELETE FROM questions; END;");
       },
       "invalid", "Trigger"},
      {"a changed trigger of the application's own name",
       [&](const fs::path& p) {
         // The name is one the migrations use, so comparing names would not be enough to notice
         // the different body.
         alt_mit(p,
                 "DROP TRIGGER topics_uid_neu; CREATE TRIGGER topics_uid_neu AFTER INSERT ON topics"
                 " BEGIN DELETE FROM questions; END;");
       },
       "invalid", "Trigger"},
      {"a view", [&](const fs::path& p) { alt_mit(p, "CREATE VIEW alle AS SELECT * FROM topics;"); }, "invalid",
       "Trigger"},
      {"current tables under version 1",
       [&](const fs::path& p) {
         // The tables are current and only the number is old. Migrating from version 1 would try
         // to build what already exists.
         datei_fuellen(p, [](Db&) {});
         raw(p, "PRAGMA user_version = 1");
       },
       "invalid", "Die Versionsnummer der gewählten Datenbank passt nicht zu ihren Tabellen (1)"},
      {"a row of 40 MiB",
       [&](const fs::path& p) {
         // 40 MiB in a single column, above the limit of 32 MiB that the message names.
         datei_fuellen(p, [](Db& db) {
           store::sql::execute(db, "INSERT INTO topics (name, note) VALUES ('Gross', ?1)",
                               std::string(std::size_t{40} << 20, 'x'));
         });
       },
       "invalid", "Die gewählte Datenbank enthält einen Eintrag, der größer ist als erlaubt (32 MiB)"},
      {"a generated column",
       [&](const fs::path& p) {
         alt_mit(p, "ALTER TABLE topics ADD COLUMN laut TEXT GENERATED ALWAYS AS (upper(name));");
       },
       "invalid", "Trigger"},
      {"more questions than one import may bring",
       [&](const fs::path& p) {
         // The recursion counts from 1 to 10001, exactly one question more than allowed.
         datei_fuellen(p, [](Db& db) {
           db.exec(
               "INSERT INTO topics (id, name) VALUES (1, 'Viel');"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10001)"
               " INSERT INTO questions (topic_id, qtype, title, created_at, updated_at)"
               " SELECT 1, 'open', 'q' || i, 't', 't' FROM n");
         });
       },
       "invalid", "Die gewählte Datenbank enthält mehr als 10000 Fragen"},
  };
  int n = 0;
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.was);
    // The cases share one directory and one open store, so each needs a file name of its own, and
    // each refusal must leave the store fit for the next case.
    const auto p = o / ("fall" + std::to_string(++n) + ".db");
    f.machen(p);
    erwarte_abgelehnt(p, f.code, f.teil);
  }
}

TEST_F(Rahmen, AMissingFileIsRefusedWithTheSystemsText) {
  // Catches AppError only: an exception of another type would fail the test, unlike in
  // erwarte_abgelehnt, which converts whatever was thrown.
  try {
    zusammenfuehren(*s, o / "gibt-es-nicht.db");
    ADD_FAILURE() << "merged";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "invalid");
  }
  EXPECT_TRUE(o.im_tmp().empty());
}

TEST_F(Rahmen, AnOlderFileIsMergedAndStaysByteForByteWithNoFileLeftBehind) {
  const auto alt = o / "alt.db";
  {
    // The block closes this connection before the bytes are read, so that they are the final state
    // of the file.
    SQLite::Database db(alt, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    store::migrations::migrate_to(db, 50);
    db.exec("INSERT INTO topics (name) VALUES ('Aus alter Zeit')");
  }
  const auto vorher = bytes(alt);
  const auto bericht = zusammenfuehren(*s, alt);
  EXPECT_EQ(bericht.tabellen.at("topics").neu, 1u);
  EXPECT_EQ(wert(*s, "SELECT count(*) FROM topics WHERE name = 'Aus alter Zeit'"), 1);
  // The file has schema 50, so any migration the merge needs must not happen in the picked file
  // itself.
  EXPECT_EQ(bytes(alt), vorher);
  EXPECT_TRUE(o.im_tmp().empty());
}

TEST_F(Rahmen, RowsOnlyInTheWriteAheadLogAreMergedAndAHalfCopiedLogIsHarmless) {
  const auto dort = o / "dort.db";
  // A second connection keeps the log from being written back when the writer closes.
  auto s2 = store::Store::open(dort);
  SQLite::Database leser(dort, SQLite::OPEN_READONLY);
  // BEGIN alone does not start reading; the SELECT does. From then on the reader holds its
  // snapshot, and the insert that follows stays in the log.
  leser.exec("BEGIN; SELECT count(*) FROM topics;");
  sql(s2, "INSERT INTO topics (name) VALUES ('Nur im Log')");
  auto wal = dort;
  wal += "-wal";
  ASSERT_TRUE(fs::exists(wal));
  const auto db_bytes = bytes(dort), wal_bytes = bytes(wal);
  // The row exists only in the log, so a merge that read the database file alone would report 0.
  EXPECT_EQ(zusammenfuehren(*s, dort).tabellen.at("topics").neu, 1u);
  EXPECT_EQ(bytes(dort), db_bytes);
  EXPECT_EQ(bytes(wal), wal_bytes);

  // The same file with its log cut in the middle of its last frame.
  const auto halb = o / "halb.db";
  // Copies the database file alone. SQLite finds a log by its name, so the shortened one is
  // written beside it as halb.db-wal.
  fs::copy_file(dort, halb);
  auto halb_wal = halb;
  halb_wal += "-wal";
  // 100 bytes are less than one frame, so only the last frame is incomplete. SQLite ignores such a
  // frame, and with it a transaction whose commit it held.
  schreiben(halb_wal, wal_bytes.substr(0, wal_bytes.size() - 100));
  const auto bericht = zusammenfuehren(*s, halb);
  EXPECT_EQ(bericht.tabellen.at("topics").neu, 0u);
  // Still the one row from the first merge: the damaged log neither adds a second nor harms the
  // open database, as the integrity check confirms.
  EXPECT_EQ(wert(*s, "SELECT count(*) FROM topics WHERE name = 'Nur im Log'"), 1);
  EXPECT_EQ(wert<std::string>(*s, "PRAGMA integrity_check"), "ok");
  EXPECT_TRUE(o.im_tmp().empty());
}

TEST_F(Rahmen, WhatBelongsToTheOtherDatabaseAloneStaysBehind) {
  const auto dort = andere();
  // The store is a temporary and closes at the end of this statement, before the merge reads the
  // file.
  store::Store::open(dort).with([](Db& db) {
    db.exec(
        "INSERT INTO einstellungen (schluessel, wert) VALUES ('papierkorb.frist_tage', '3');"
        "INSERT INTO papierkorb (art, inhalt) VALUES ('topic', '{}');"
        "INSERT INTO sample_stand (set_name, stand) VALUES ('einstieg', 'x');"
        "INSERT INTO staffelstab (wurzel_uid, art, inhaber, seit) VALUES ('00112233445566778899aabbccddeeff',"
        " 'topic', 'ich', 't');");
  });
  const auto vorher = inhalt(*s);
  zusammenfuehren(*s, dort);
  const auto nachher = inhalt(*s);
  // Compares whole tables, so the inserted setting, trash entry, sample state and staffelstab row
  // would each show if they came across.
  for (const auto* t : {"einstellungen", "papierkorb", "sample_stand", "staffelstab", "staffelstab_verlauf"})
    EXPECT_EQ(nachher.at(t), vorher.at(t)) << t;
}

// Fails the n-th call: a fault in the middle of the copy.
void fehler_beim_n_ten(sqlite3_context* ctx, int, sqlite3_value**) {
  auto* zaehler = static_cast<std::pair<int, int>*>(sqlite3_user_data(ctx));
  // Counts before comparing, so the first call is number 1. Because of the equality only that one
  // call fails; those after it would pass.
  if (++zaehler->first == zaehler->second)
    sqlite3_result_error(ctx, "eingebauter Fehler", -1);
  else
    sqlite3_result_null(ctx);
}

TEST_F(Rahmen, AFaultAtTheNthInsertLeavesEverythingAsBeforeAndTheNextMergeWorks) {
  const auto dort = andere();
  const auto dort_bytes = bytes(dort);
  // The rows of kEigenes cause eight inserts in the six watched tables, so 1 fails at the first, 8
  // at the last, and the others in between.
  for (const int n : {1, 3, 6, 8}) {
    SCOPED_TRACE(n);
    std::pair<int, int> zaehler{0, n};
    s->with([&](Db& db) {
      // The function keeps a pointer to the counter of this round, so the triggers that call it
      // must be dropped before the round ends. The next round registers it again with its own
      // counter.
      sqlite3_create_function_v2(db.getHandle(), "zv_fehler", 0, SQLITE_UTF8, &zaehler, &fehler_beim_n_ten, nullptr,
                                 nullptr, nullptr);
      // Temporary triggers belong to the connection and are not written to hier.db. Being set on
      // main, they count inserts into the open database and not those into another one.
      for (const auto* t : {"topics", "questions", "sessions", "session_participants", "session_questions", "answers"})
        db.exec(std::string("CREATE TEMP TRIGGER fehler_") + t + " BEFORE INSERT ON main." + t +
                " BEGIN SELECT zv_fehler(); END;");
    });
    const auto vorher = inhalt(*s);
    try {
      zusammenfuehren(*s, dort);
      ADD_FAILURE() << "merged";
    } catch (const SQLite::Exception& e) {
      EXPECT_NE(std::string(e.what()).find("eingebauter Fehler"), std::string::npos) << e.what();
    }
    EXPECT_EQ(inhalt(*s), vorher);
    EXPECT_TRUE(o.im_tmp().empty());
    EXPECT_EQ(bytes(dort), dort_bytes);
    s->with([](Db& db) {
      EXPECT_FALSE(angehaengt(db));
      EXPECT_EQ(sqlite3_get_autocommit(db.getHandle()), 1);
      // The same six tables as above. A trigger left over would fail the next round's CREATE and
      // would still call the function.
      for (const auto* t : {"topics", "questions", "sessions", "session_participants", "session_questions", "answers"})
        db.exec(std::string("DROP TRIGGER temp.fehler_") + t);
    });
  }
  // With the triggers gone, the same store and the same file must merge fully, both answers
  // included. This would fail if one of the four broken attempts had left something behind.
  const auto bericht = zusammenfuehren(*s, dort);
  EXPECT_EQ(bericht.tabellen.at("answers").neu, 2u);
  EXPECT_EQ(bytes(dort), dort_bytes);
}

}  // namespace
}  // namespace zv::zusammenfuehren_test
