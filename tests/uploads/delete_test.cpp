// Deleting the uploads of ended sessions: marking, what stays, and all or nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "lesson.hpp"
#include "media/upload.hpp"
#include "media/upload_ablage.hpp"
#include "media/upload_loeschen.hpp"
#include "media/upload_suche.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv {
namespace {
namespace fs = std::filesystem;
namespace loeschen = media::upload_loeschen;
namespace suche = media::upload_suche;
namespace sql = store::sql;
using nlohmann::json;
using testing::entry;
using testing::ref_of;
using Freed = loeschen::Freigegeben;

// Checks the deletion of session uploads against an in-memory database and a temporary media
// folder. A test puts files on disk and registers them, builds sessions whose answers or messages
// name those files, calls the deletion through run, and then reads back three places: the JSON
// entries, the uploads table and the folder. Entries of a chosen session are marked as deleted
// even when their file has to stay. A file goes only once nothing else needs it, and the returned
// pair counts the files freed and their bytes.
class DeleteUploads : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Initialised from dir, so it must stay declared after it. The member shares its name with the
  // namespace media, but lookup before :: ignores variables, so media::upload still means the
  // namespace inside the fixture.
  fs::path media = dir.path / "media";
  store::Store store = store::Store::open_in_memory();

  // A stored, registered upload of `bytes` bytes.
  std::string upload(char digit, std::size_t bytes = 10) {
    const std::string ref = ref_of(digit);
    testing::media_file(media, ref, bytes);
    store.with([&](SQLite::Database& db) { media::upload::registrieren_in(db, ref); });
    return ref;
  }
  bool registered(const std::string& ref) {
    return store.with([&](SQLite::Database& db) {
      return sql::one<bool>(db, "SELECT EXISTS(SELECT 1 FROM uploads WHERE file_ref = ?1)", ref);
    });
  }
  // Demands both the file on disk and its row in uploads, so a deletion that removed just one of
  // them fails the check.
  bool kept(const std::string& ref) { return fs::exists(media / ref) && registered(ref); }
  json payload(std::int64_t answer) {
    return store.with([&](SQLite::Database& db) {
      return json::parse(sql::one<std::string>(db, "SELECT payload_json FROM answers WHERE id = ?1", answer));
    });
  }
  json file_json(std::int64_t message) {
    return store.with([&](SQLite::Database& db) {
      return json::parse(sql::one<std::string>(db, "SELECT file_json FROM session_qa WHERE id = ?1", message));
    });
  }
  // Both selectors are optional: a session id picks one session, a number of days picks by age,
  // and leaving out both picks nothing.
  Freed run(std::optional<std::int64_t> session, std::optional<std::int64_t> days = std::nullopt) {
    return store.with([&](SQLite::Database& db) { return loeschen::loeschen(db, media, session, days); });
  }
  // Also true for a payload without entries, so it says something only where the test put entries
  // in.
  static bool all_marked(const json& p) {
    for (const json* e : media::upload::alle(p))
      if (!suche::geloescht(*e)) return false;
    return true;
  }
};

TEST_F(DeleteUploads, OneFileInTwoAnswersIsDeletedOnceWithItsSizeOnDisk) {
  // The sizes on disk differ from the recorded ones on purpose: the shared file has 900 bytes
  // here, while its entries claim 1000 and 5.
  const auto shared = upload('1', 900), only_more = upload('2', 30);
  std::int64_t session = 0, a1 = 0, a2 = 0, msg = 0;
  store.with([&](SQLite::Database& db) {
    testing::Lesson l(db);
    session = l.session;
    const auto sq = l.question("F", 0);
    a1 = l.answer(sq, l.participant("A"), json{{"file", entry(shared, "a.pdf", 1000)}}.dump());
    // Only "more_files", and an entry without "ref": all of it is marked.
    a2 = l.answer(
        sq, l.participant("B"),
        json{{"more_files", {entry(shared, "a.pdf", 5), entry(only_more, "b.pdf", 30), {{"name", "x"}}}}}.dump());
    msg = l.message(entry(shared, "a.pdf").dump());
  });
  // Three entries name the shared file, yet it counts once: 900 + 30 = 930 bytes for two files.
  EXPECT_EQ(run(session), (Freed{2, 930}));
  EXPECT_TRUE(all_marked(payload(a1)));
  EXPECT_TRUE(all_marked(payload(a2)));
  // Looks at the entry without "ref" directly, so the check does not depend on the helper behind
  // all_marked listing it.
  EXPECT_TRUE(payload(a2)["more_files"][2]["deleted"].get<bool>());
  EXPECT_TRUE(suche::geloescht(file_json(msg)));
  for (const auto& r : {shared, only_more}) {
    EXPECT_FALSE(fs::exists(media / r));
    EXPECT_FALSE(registered(r));
  }
  // Nothing is left to delete, and no view sees the entries.
  EXPECT_EQ(run(session), (Freed{0, 0}));
  store.with([&](SQLite::Database& db) {
    EXPECT_TRUE(suche::uebersicht(db, media).empty());
    EXPECT_EQ(suche::anzahl(db, session), 0u);
    const auto saved =
        media::upload_ablage::speichern(db, media, dir.path / "ziel", session, std::nullopt, false, std::nullopt);
    EXPECT_EQ(saved.ordner, "");
    EXPECT_EQ(saved.dateien + saved.fehlend, 0u);
  });
  EXPECT_FALSE(fs::exists(dir.path / "ziel"));
}

// Eight files hang on one answer, and seven of them are also named in one other place each. Only
// the eighth, with 44 bytes, may go.
TEST_F(DeleteUploads, FilesNeededElsewhereStayWhileTheEntriesAreMarked) {
  const auto other_file = upload('1'), other_more = upload('2'), in_body = upload('3'), in_trash = upload('4'),
             in_snapshot = upload('5'), in_scenario = upload('6'), in_preamble = upload('7'), free = upload('8', 44);
  std::int64_t session = 0, answer = 0;
  store.with([&](SQLite::Database& db) {
    testing::Lesson l(db);
    session = l.session;
    const auto sq = l.question("F", 0);
    json files = json::array();
    for (const auto& r : {other_file, other_more, in_body, in_trash, in_snapshot, in_scenario, in_preamble, free})
      files.push_back(entry(r, "f.pdf"));
    answer = l.answer(sq, l.participant("A"), json{{"more_files", files}}.dump());

    testing::Lesson other(db);
    const auto osq = other.question("G", 0);
    other.answer(osq, other.participant("B"), json{{"file", entry(other_file, "f.pdf")}}.dump());
    // The other session names its file only under "more_files".
    other.answer(osq, other.participant("C"), json{{"more_files", {entry(other_more, "f.pdf")}}}.dump());
    // Suspends the other session with a snapshot that contains the ref as plain JSON text, not as
    // an upload entry.
    other.set("suspended_at = datetime('now'), suspend_json = '{\"x\":\"" + in_snapshot + "\"}'");

    sql::execute(db, "UPDATE questions SET body_md = ?1 WHERE title = 'F'", "![](media/" + in_body + ")");
    sql::execute(db, "INSERT INTO papierkorb (art, inhalt) VALUES ('frage', ?1)", "{\"r\":\"" + in_trash + "\"}");
    sql::execute(db, "INSERT INTO topics (name, sort_order) VALUES ('T', 0)");
    // The row id is an argument of this call, so it is read before the scenario is inserted and
    // still belongs to the topic just created.
    sql::execute(db, "INSERT INTO scenarios (topic_id, title, body_md, sort_order) VALUES (?1, 'S', ?2, 0)",
                 db.getLastInsertRowid(), "media/" + in_scenario);
    sql::execute(db, "INSERT INTO playlists (kind, name, preamble_md) VALUES ('root', 'P', ?1)",
                 "media/" + in_preamble);
  });
  // Marking and freeing are separate results: the payload is marked throughout, but the pair
  // counts just the one file that left the disk.
  EXPECT_EQ(run(session), (Freed{1, 44}));
  EXPECT_TRUE(all_marked(payload(answer)));
  for (const auto& r : {other_file, other_more, in_body, in_trash, in_snapshot, in_scenario, in_preamble})
    EXPECT_TRUE(kept(r)) << r;
  EXPECT_FALSE(fs::exists(media / free));
  // The other session was created right after the first, hence session + 1. Its two entries must
  // still count, since only the chosen session is marked.
  store.with([&](SQLite::Database& db) { EXPECT_EQ(suche::anzahl(db, session + 1), 2u); });
}

TEST_F(DeleteUploads, AFileAlreadyGoneCountsWithItsRecordedSize) {
  const auto ref = upload('1');
  fs::remove(media / ref);
  std::int64_t session = 0;
  store.with([&](SQLite::Database& db) {
    testing::Lesson l(db);
    session = l.session;
    l.message(entry(ref, "a.pdf", 1234).dump());
  });
  // With no file to measure, the 1234 bytes from the entry are reported. The registration has to
  // go as well, although there was nothing to remove on disk.
  EXPECT_EQ(run(session), (Freed{1, 1234}));
  EXPECT_FALSE(registered(ref));
}

TEST_F(DeleteUploads, OnlyEndedUnsuspendedSessionsAreChosen) {
  const auto running_f = upload('1'), suspended_f = upload('2'), old_f = upload('3', 5), recent_f = upload('4', 7);
  std::int64_t running = 0, suspended = 0, old = 0;
  store.with([&](SQLite::Database& db) {
    auto with_file = [&](const std::string& started, const std::string& ended, const std::string& ref) {
      testing::Lesson l(db, started, ended);
      l.message(entry(ref, "a.pdf").dump());
      return l.session;
    };
    running = with_file("2020-01-01 08:00:00", "", running_f);
    suspended = with_file("2020-01-01 08:00:00", "2020-01-01 09:00:00", suspended_f);
    // This session has an end time like a finished one, so the suspension alone must keep it from
    // being chosen.
    sql::execute(db, "UPDATE sessions SET suspended_at = '2020-01-01 09:00:00' WHERE id = ?1", suspended);
    old = with_file("2020-01-01 08:00:00", "2020-01-01 09:00:00", old_f);
    // Started two days ago but ending in 2099. Since 0 days selects it further down, age cannot be
    // measured from the end time.
    with_file(sql::one<std::string>(db, "SELECT datetime('now', '-2 days')"), "2099-01-01 00:00:00", recent_f);
  });
  // Selections that must free nothing: sessions that are running, suspended or unknown, no
  // selector at all, a negative age, and the two int64 extremes, where date arithmetic could
  // overflow. The last row gives a running session together with 0 days; if the days took over,
  // the old session would be deleted.
  const struct {
    std::optional<std::int64_t> session, days;
  } nothing[] = {
      {running, std::nullopt},
      {suspended, std::nullopt},
      {999, std::nullopt},
      {std::nullopt, std::nullopt},
      {std::nullopt, -1},
      {std::nullopt, std::numeric_limits<std::int64_t>::max()},
      {std::nullopt, std::numeric_limits<std::int64_t>::min()},
      {running, 0},
  };
  for (const auto& c : nothing) EXPECT_EQ(run(c.session, c.days), (Freed{0, 0}));
  // Marks could be written without a file being freed, so the stored JSON is searched for the key
  // as well.
  store.with([&](SQLite::Database& db) {
    EXPECT_EQ(sql::one<int>(db, "SELECT count(*) FROM session_qa WHERE file_json LIKE '%deleted%'"), 0);
  });
  for (const auto& r : {running_f, suspended_f, old_f, recent_f}) EXPECT_TRUE(kept(r));

  // With 30 days only the session from 2020 qualifies, freeing its 5 bytes; the one started two
  // days ago is too young.
  EXPECT_EQ(run(std::nullopt, 30), (Freed{1, 5}));
  EXPECT_FALSE(fs::exists(media / old_f));
  EXPECT_TRUE(kept(recent_f));
  // Zero days takes the remaining ended session with its 7 bytes. The running and suspended ones
  // started in 2020 and still stay, so age never overrides their state.
  EXPECT_EQ(run(std::nullopt, 0), (Freed{1, 7}));
  for (const auto& r : {running_f, suspended_f}) EXPECT_TRUE(kept(r));
  (void)old;
}

TEST_F(DeleteUploads, AFailureMidwayChangesNothing) {
  const auto first = upload('1'), second = upload('2');
  std::int64_t session = 0, a1 = 0, a2 = 0;
  std::string before1, before2;
  store.with([&](SQLite::Database& db) {
    testing::Lesson l(db);
    session = l.session;
    const auto sq = l.question("F", 0);
    a1 = l.answer(sq, l.participant("A"), json{{"file", entry(first, "a.pdf")}}.dump());
    a2 = l.answer(sq, l.participant("B"), json{{"file", entry(second, "b.pdf")}}.dump());
    sql::execute(db, "CREATE TABLE zaehler (n INTEGER)");
    sql::execute(db, "INSERT INTO zaehler VALUES (0)");
    // The trigger counts payload updates. The first raises the counter to 1 and passes; the second
    // raises it to 2 and aborts. ABORT undoes only the failing statement, so the first answer
    // returns to its old text only if the surrounding transaction is rolled back.
    sql::execute(db,
                 "CREATE TRIGGER zweites_update BEFORE UPDATE OF payload_json ON answers BEGIN "
                 "UPDATE zaehler SET n = n + 1; "
                 "SELECT RAISE(ABORT, 'zweites Update') WHERE (SELECT n FROM zaehler) >= 2; END");
  });
  before1 = payload(a1).dump();
  before2 = payload(a2).dump();
  // The error must reach the caller, and both files must survive, so removing files from disk
  // cannot come before the database work has succeeded.
  EXPECT_THROW(run(session), SQLite::Exception);
  EXPECT_EQ(payload(a1).dump(), before1);
  EXPECT_EQ(payload(a2).dump(), before2);
  EXPECT_TRUE(kept(first));
  EXPECT_TRUE(kept(second));
}

TEST_F(DeleteUploads, AFileTheRunningSessionReceivedStays) {
  const auto ref = upload('1');
  std::int64_t session = 0;
  store.with([&](SQLite::Database& db) {
    testing::Lesson l(db);
    session = l.session;
    l.message(entry(ref, "a.pdf").dump());
  });
  // The register is shared by the whole process, unlike the store of this fixture, so a session
  // opened here must be closed again or its hold would reach later tests.
  media::upload::Register& reg = media::upload::prozess_register();
  reg.sitzung_oeffnen();
  // The same content arrives again in the running session; no answer names it yet.
  reg.registrieren(ref);
  // The old entry is marked although its file is held, so no file is freed and the pair stays at
  // zero.
  EXPECT_EQ(run(session), (Freed{0, 0}));
  EXPECT_TRUE(suche::geloescht(file_json(1)));
  EXPECT_TRUE(kept(ref));
  // Closing ends the hold. Opening again afterwards must start empty, not bring back the ref from
  // the earlier session.
  reg.sitzung_schliessen();
  EXPECT_FALSE(reg.von_sitzung_gehalten(ref));

  // Before any registration of the session, an opened hold keeps nothing.
  reg.sitzung_oeffnen();
  EXPECT_FALSE(reg.von_sitzung_gehalten(ref));
  reg.sitzung_schliessen();
}

}  // namespace
}  // namespace zv
