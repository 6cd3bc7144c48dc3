// Finding live files in answers and messages; the overview and the count built on it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "lesson.hpp"
#include "media/upload_suche.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv {
namespace {
namespace suche = media::upload_suche;
namespace sql = store::sql;
using nlohmann::json;
using testing::entry;
using testing::ref_of;

// Ordering does not matter to these tests, but a reference found twice must show as two.
std::multiset<std::string> refs(const std::vector<suche::Fundstelle>& funde) {
  std::multiset<std::string> out;
  for (const auto& f : funde) out.insert(f.ref);
  return out;
}

TEST(UploadSearch, AnswersYieldEveryLiveEntryIncludingOnlyMoreFiles) {
  auto store = store::Store::open_in_memory();
  store.with([](SQLite::Database& db) {
    testing::Lesson l(db);
    const auto sq = l.question("F", 0);
    auto marked = entry(ref_of('1'), "a.pdf");
    marked["deleted"] = true;
    struct Case {
      json payload;
      std::multiset<std::string> found;
    };
    // Entries that are no object or whose ref is no string (7 and {"ref": 9}) are passed over
    // without spoiling their neighbours. A deleted "file" does not hide "more_files", "deleted":
    // false counts as live, and text that merely mentions "ref" finds nothing.
    const Case cases[] = {
        {{{"more_files", {entry(ref_of('2'), "b.pdf")}}}, {ref_of('2')}},
        {{{"file", marked}, {"more_files", {entry(ref_of('3'), "c.pdf")}}}, {ref_of('3')}},
        {{{"file", entry(ref_of('4'), "d.pdf")}, {"more_files", {entry(ref_of('5'), "e.pdf"), 7, {{"ref", 9}}}}},
         {ref_of('4'), ref_of('5')}},
        {{{"file", {{"ref", ref_of('6')}, {"deleted", false}}}}, {ref_of('6')}},
        {{{"text", "kein \"ref\" hier"}}, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
      // The search takes no session and covers the whole table, so the earlier case has to go.
      sql::execute(db, "DELETE FROM answers");
      const auto row = l.answer(sq, l.participant("P" + std::to_string(++n)), c.payload.dump());
      const auto funde = suche::antworten_mit_datei(db);
      EXPECT_EQ(refs(funde), c.found) << c.payload.dump();
      for (const auto& f : funde) {
        EXPECT_EQ(f.row_id, row);
        EXPECT_EQ(f.session_id, l.session);
        EXPECT_EQ(f.document, c.payload);
      }
    }
    sql::execute(db, "DELETE FROM answers");
    // Contains the word "ref" but is no JSON: the row is skipped and the search does not throw.
    l.answer(sq, l.participant("X"), "{\"ref\": nicht json");
    EXPECT_TRUE(suche::antworten_mit_datei(db).empty());
  });
}

// An unusable size gives 0, but the file is still found. 1000.0 and 1e3 are whole numbers, yet the
// parser holds them as floating point and so they count as 0; -3 must not wrap round to a huge
// unsigned value.
TEST(UploadSearch, RecordedSizeIsANonNegativeInteger) {
  auto store = store::Store::open_in_memory();
  store.with([](SQLite::Database& db) {
    testing::Lesson l(db);
    const struct {
      const char* size;
      std::uint64_t expected;
    } cases[] = {{"12", 12}, {"0", 0}, {"12.5", 0}, {"1000.0", 0}, {"1e3", 0}, {"-3", 0}, {"\"7\"", 0}, {"null", 0}};
    for (const auto& c : cases) {
      sql::execute(db, "DELETE FROM session_qa");
      l.message(R"({"name":"n","ref":")" + ref_of('1') + R"(","size":)" + c.size + "}");
      const auto funde = suche::nachrichten_mit_datei(db);
      ASSERT_EQ(funde.size(), 1u) << c.size;
      EXPECT_EQ(funde[0].size, c.expected) << c.size;
    }
  });
}

// Six messages go in: one live, one with no file, one broken, one deleted, one without a ref and
// one whose ref is a number. None of the other five throws or hides the live one.
TEST(UploadSearch, MessagesPassOverBrokenDeletedAndRefless) {
  auto store = store::Store::open_in_memory();
  store.with([](SQLite::Database& db) {
    testing::Lesson l(db);
    const auto live = l.message(entry(ref_of('1'), "a.pdf").dump());
    l.message(std::nullopt);
    l.message("{kaputt");
    l.message(json{{"ref", ref_of('2')}, {"deleted", true}}.dump());
    l.message(json{{"name", "ohne ref"}}.dump());
    l.message(json{{"ref", 5}}.dump());
    const auto funde = suche::nachrichten_mit_datei(db);
    ASSERT_EQ(funde.size(), 1u);
    EXPECT_EQ(funde[0].row_id, live);
    EXPECT_EQ(funde[0].document, entry(ref_of('1'), "a.pdf"));
  });
}

// The size on disk wins over the recorded one, and each reference counts once per session. For the
// ended lesson that is 900 for file 1, which is recorded as 1000, 5 and 7; 50 for file 3, whose
// recorded 12.5 is unusable; and 40 for file 2, which is not on disk and falls back to its record:
// 990 bytes in 3 files.
TEST(UploadOverview, OneRowPerSessionWithDistinctFilesAndBytesFromDisk) {
  testing::TempDir dir;
  const auto media = dir.path / "media";
  testing::media_file(media, ref_of('1'), 900);  // recorded 1000
  testing::media_file(media, ref_of('3'), 50);   // recorded 12.5
  auto store = store::Store::open_in_memory();
  store.with([&](SQLite::Database& db) {
    sql::execute(db, "INSERT INTO courses (name, semester, created_at) VALUES ('Mathe 7b', 'WS', datetime('now'))");
    const auto course = db.getLastInsertRowid();
    sql::execute(db, "INSERT INTO playlists (kind, name) VALUES ('root', 'Algebra')");
    const auto playlist = db.getLastInsertRowid();

    testing::Lesson ended(db, "2024-05-03 07:15:00");
    // The name of the linked playlist, Algebra, takes precedence over the session's own 'alt'; the
    // suspended lesson has no link and shows its own name.
    ended.set("playlist_id = " + std::to_string(playlist) +
              ", playlist_name = 'alt', course_id = " + std::to_string(course));
    const auto sq = ended.question("F", 0);
    ended.answer(sq, ended.participant("A"), json{{"file", entry(ref_of('1'), "a.pdf", 1000)}}.dump());
    ended.answer(sq, ended.participant("B"),
                 json{{"more_files", {entry(ref_of('1'), "a.pdf", 5), entry(ref_of('2'), "b.pdf", 40)}}}.dump());
    ended.message(entry(ref_of('1'), "a.pdf", 7).dump());
    ended.message(R"({"mime":"x","name":"c","ref":")" + ref_of('3') + R"(","size":12.5})");

    testing::Lesson suspended(db, "2024-05-04 07:00:00");
    // ended_at is set here as well, but suspended_at makes the session count as running. Its file
    // also belongs to the ended lesson and is counted in full in both rows.
    suspended.set("suspended_at = datetime('now'), playlist_name = 'Nur im Sitzungssatz'");
    suspended.message(entry(ref_of('1'), "a.pdf", 1000).dump());

    testing::Lesson running(db, "2024-05-05 07:00:00", "");
    running.message(entry(ref_of('9'), "gone.pdf", 33).dump());

    // This session and the next get no row: a file marked deleted counts no more than none.
    testing::Lesson only_deleted(db);
    auto marked = entry(ref_of('4'), "d.pdf");
    marked["deleted"] = true;
    only_deleted.message(marked.dump());

    testing::Lesson without_files(db);
    without_files.message(std::nullopt);

    const auto rows = suche::uebersicht(db, media);
    json got = json::array();
    // Parsed back into the plain json type, which sorts its keys, so this comparison covers values
    // and row order; the order of keys is checked separately below.
    for (const auto& r : rows) got.push_back(json::parse(suche::to_json(r).dump()));
    const json expected = json::parse(R"([
      {"session_id":)" + std::to_string(ended.session) +
                                      R"(,"started_at":"2024-05-03 07:15:00","titel":"Algebra",
       "kurs":"Mathe 7b","laufend":false,"dateien":3,"bytes":990},
      {"session_id":)" + std::to_string(suspended.session) +
                                      R"(,"started_at":"2024-05-04 07:00:00",
       "titel":"Nur im Sitzungssatz","kurs":"","laufend":true,"dateien":1,"bytes":900},
      {"session_id":)" + std::to_string(running.session) +
                                      R"(,"started_at":"2024-05-05 07:00:00","titel":"",
       "kurs":"","laufend":true,"dateien":1,"bytes":33}])");
    EXPECT_EQ(got, expected);
    std::vector<std::string> keys;
    const auto first = suche::to_json(rows.front());
    for (const auto& [k, v] : first.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"session_id", "started_at", "titel", "kurs", "laufend", "dateien", "bytes"}));

    // Entries, not distinct files: one from A, two from B and two messages make 5, where the
    // overview shows 3.
    EXPECT_EQ(suche::anzahl(db, ended.session), 5u);
    EXPECT_EQ(suche::anzahl(db, running.session), 1u);
    EXPECT_EQ(suche::anzahl(db, only_deleted.session), 0u);
    EXPECT_EQ(suche::anzahl(db, without_files.session), 0u);
    EXPECT_EQ(suche::anzahl(db, 999), 0u);
  });
}

TEST(UploadCount, CountsHandInsNotContents) {
  auto store = store::Store::open_in_memory();
  store.with([](SQLite::Database& db) {
    testing::Lesson l(db);
    const auto sq = l.question("Foto", 0);
    // Two pupils photograph the same sheet: stored once, handed in twice.
    l.answer(sq, l.participant("A"), json{{"file", entry(ref_of('1'), "a.png")}}.dump());
    l.answer(sq, l.participant("B"), json{{"file", entry(ref_of('1'), "b.png")}}.dump());
    EXPECT_EQ(suche::anzahl(db, l.session), 2u);
    // The storage overview beside it still counts what lies on disk.
    const auto rows = suche::uebersicht(db, "/nonexistent");
    ASSERT_EQ(rows.size(), 1u);
    // Both answers carry the same reference, and a media folder that does not exist takes nothing
    // away from the count.
    EXPECT_EQ(rows[0].dateien, 1u);
  });
}

TEST(UploadOverview, AMissingSessionRowFailsTheWholeOverview) {
  auto store = store::Store::open_in_memory();
  store.with([](SQLite::Database& db) {
    // With enforcement off, a message can be stored for session 77, which has no row in sessions.
    sql::execute(db, "PRAGMA foreign_keys = OFF");
    sql::execute(db,
                 "INSERT INTO session_qa (session_id, qa_no, text, status, created_at, file_json) "
                 "VALUES (77, 1, 'x', 'open', datetime('now'), ?1)",
                 entry(ref_of('1'), "a.pdf").dump());
    EXPECT_THROW(suche::uebersicht(db, "/nonexistent"), SQLite::Exception);
    // The count works without the session row, unlike the overview, which throws rather than leave
    // the session out.
    EXPECT_EQ(suche::anzahl(db, 77), 1u);
  });
}

}  // namespace
}  // namespace zv
