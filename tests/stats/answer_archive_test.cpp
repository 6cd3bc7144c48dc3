// The graded archive the views share: kept while nothing is written, read again after any write
// that can change a figure, and never mixed with another snapshot.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "archive.hpp"
#include "archive/archive.hpp"
#include "stats/answer_archive.hpp"
#include "stats/stats.hpp"
#include "stats/trends.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"

namespace zv::stats {
namespace {

using nlohmann::ordered_json;

// Every figure the archive feeds, in one value.
ordered_json figures(SQLite::Database& db) {
  const StatsFilter all{};
  ordered_json out;
  out["overview"] = overview(db, all);
  out["topics"] = topics(db, all);
  out["times"] = times(db, all);
  out["kurs_verlauf"] = trends::kurs_verlauf(db, all);
  return out;
}

// The same figures on a connection of its own outside a transaction, where nothing is kept.
ordered_json fresh_figures(const std::filesystem::path& file) {
  auto db = store::Store::nur_lesend(file);
  return figures(db);
}

// One case of the suite. The name becomes the suffix of the test's name, so it must be unique and
// hold only letters, digits or underscores; apply runs inside store.with on a newly built archive.
struct Write {
  const char* name;
  std::function<void(SQLite::Database&)> apply;
};

// The members depend on each other in declaration order: the directory, the path in it, the store
// opened there, then its rows. They are destroyed in reverse, so the store goes before the
// directory it lies in.
class AnswerArchive : public ::testing::TestWithParam<Write> {
 protected:
  zv::testing::TempDir dir;
  std::filesystem::path file = dir.path / "zentavio.db";
  store::Store store = store::Store::open(file);
  // Of the ten sessions 0 to 9, number 4 is a test run, 5 still runs and 6 is suspended, which
  // leaves seven ended lessons for the queries below. The fixed seed repeats the draws.
  stats_testing::ArchiveIds ids = stats_testing::build_archive(store, 5, {10, 5, 5});
};

// GoogleTest builds a new fixture for each case, so one write cannot affect the next case. The
// expected figures are read after the write on a second connection, and the store's own read must
// match them.
TEST_P(AnswerArchive, AWriteThatChangesAFigureIsSeenByTheNextRead) {
  const auto before = store.lesen(figures);  // fills the archive
  store.with([&](SQLite::Database& db) { GetParam().apply(db); });
  const auto expected = fresh_figures(file);
  // If the figures stayed equal, a stale archive would pass the last check too.
  ASSERT_NE(expected, before) << "the write changes no figure; the case shows nothing";
  EXPECT_EQ(store.lesen(figures), expected);
}

// The first ended session's first played question of the given type, and a person in it.
std::pair<std::int64_t, std::int64_t> played_of(SQLite::Database& db, const char* qtype) {
  // NOT EXISTS picks a person without an answer to this question, so recording one adds a row
  // instead of meeting an earlier one. Client ids starting with c are the single persons c0, c1
  // and so on; plenum and group devices drop out. ORDER BY makes the choice repeatable.
  auto st = store::sql::prepare(
      db,
      "SELECT sq.id, sp.id FROM session_questions sq JOIN sessions s ON s.id = sq.session_id"
      " JOIN questions q ON q.id = sq.question_id JOIN session_participants sp ON sp.session_id = s.id"
      " WHERE s.ended_at IS NOT NULL AND s.probe = 0 AND sq.excluded_at IS NULL AND q.qtype = ?1"
      " AND sp.client_id LIKE 'c%' AND sq.revealed_at IS NOT NULL"
      " AND NOT EXISTS (SELECT 1 FROM answers a WHERE a.session_question_id = sq.id"
      " AND a.session_participant_id = sp.id) ORDER BY sq.id, sp.id LIMIT 1",
      std::string(qtype));
  // With no candidate the test must fail here, not go on with ids that match nothing.
  if (!st.executeStep()) throw store::sql::NoRow();
  return {st.getColumn(0).getInt64(), st.getColumn(1).getInt64()};
}

std::int64_t counted_answer(SQLite::Database& db) {
  // The payload is compared as text, so it must be spelled exactly as payload() in archive.hpp
  // writes it. Choice b is in no solution of the built mc_single questions, so full marks or an
  // exclusion has something to change.
  return store::sql::one<std::int64_t>(
      db,
      "SELECT min(a.id) FROM answers a JOIN session_questions sq ON sq.id = a.session_question_id"
      " JOIN sessions s ON s.id = sq.session_id JOIN questions q ON q.id = sq.question_id"
      " JOIN session_participants sp ON sp.id = a.session_participant_id"
      " WHERE s.ended_at IS NOT NULL AND s.probe = 0 AND a.excluded_at IS NULL AND sq.excluded_at IS NULL"
      " AND a.grade IS NULL AND q.qtype = 'mc_single' AND a.payload_json = '{\"choice\":\"b\"}'"
      " AND sp.client_id LIKE 'c%' AND sq.revealed_at IS NOT NULL");
}

INSTANTIATE_TEST_SUITE_P(
    Writes, AnswerArchive,
    ::testing::Values(
        Write{"NewAnswer",
              [](SQLite::Database& db) {
                const auto [sq, sp] = played_of(db, "mc_single");
                archive::record_answer(db, sq, sp, R"({"choice":"a"})", 4.0, std::nullopt);
              }},
        Write{"TeachersGrade",
              [](SQLite::Database& db) {
                store::sql::execute(db, "UPDATE answers SET grade = 100 WHERE id = ?1", counted_answer(db));
              }},
        Write{"ExcludedAnswer",
              [](SQLite::Database& db) {
                store::sql::execute(db, "UPDATE answers SET excluded_at = '2024' WHERE id = ?1", counted_answer(db));
              }},
        Write{"ChangedSolution",
              [](SQLite::Database& db) {
                // The lowest id is the bank's first question, whose solution is a. Moving it to b
                // turns stored answers from right to wrong and back without touching a row of
                // answers.
                store::sql::execute(
                    db, "UPDATE questions SET options_json = ?2 WHERE id = ?1",
                    store::sql::one<std::int64_t>(db, "SELECT min(id) FROM questions WHERE qtype = 'mc_single'"),
                    std::string(R"({"choices":[{"id":"a"},{"id":"b"}],"correct":["b"]})"));
              }},
        Write{"DeletedSession",
              [](SQLite::Database& db) {
                store::sql::execute(
                    db,
                    "DELETE FROM sessions WHERE id = (SELECT min(s.id) FROM sessions s"
                    " WHERE s.ended_at IS NOT NULL AND s.probe = 0 AND s.course_id IS NOT NULL"
                    " AND EXISTS (SELECT 1 FROM session_questions sq JOIN answers a ON a.session_question_id = sq.id"
                    " WHERE sq.session_id = s.id))");
              }}),
    [](const auto& info) { return std::string(info.param.name); });

class ArchiveKept : public ::testing::Test {
 protected:
  zv::testing::TempDir dir;
  store::Store store = store::Store::open(dir.path / "zentavio.db");
  stats_testing::ArchiveIds ids = stats_testing::build_archive(store, 9, {6, 4, 4});
  // Hands out the shared pointer itself, so the tests can compare identity and not just content.
  std::shared_ptr<const answer_archive::Archive> archive_now() {
    return store.lesen([](SQLite::Database& db) { return answer_archive::of(db); });
  }
};

TEST_F(ArchiveKept, WhileNothingIsWrittenAndNotAfterAWrite) {
  const auto first = archive_now();  // held, so that a new one cannot take its address
  EXPECT_EQ(archive_now(), first);
  // Any commit counts, even one no figure reads (an identical value would not be written at all).
  store.with([](SQLite::Database& db) {
    db.exec("UPDATE answers SET submitted_at = 'changed' WHERE id = (SELECT min(id) FROM answers)");
  });
  EXPECT_NE(archive_now(), first);
}

// A read that began before a write keeps its snapshot, the archive included; the next read sees it.
TEST_F(ArchiveKept, OneSnapshotPerRead) {
  // The write runs inside the read's callback, so the read is still open when the new answer
  // arrives.
  const auto [during, before] = store.lesen([&](SQLite::Database& db) {
    const auto before = load_rows(db, {}).size();
    store.with([](SQLite::Database& w) {
      const auto [sq, sp] = played_of(w, "mc_single");
      archive::record_answer(w, sq, sp, R"({"choice":"a"})", 4.0, std::nullopt);
    });
    // Otherwise the second count could come from the archive kept since the first and would say
    // nothing about the snapshot.
    answer_archive::forget();
    // The later count goes first, to match the order of the names bound outside.
    return std::pair{load_rows(db, {}).size(), before};
  });
  EXPECT_EQ(during, before);
  EXPECT_EQ(store.lesen([](SQLite::Database& db) { return load_rows(db, {}).size(); }), before + 1);
}

TEST(ArchiveInMemory, AWriteThroughTheOneConnectionIsSeen) {
  auto store = store::Store::open_in_memory();
  stats_testing::build_archive(store, 3, {6, 4, 4});
  // Reads through with, the same access the write uses, since an in-memory SQLite database belongs
  // to its connection.
  const auto count = [&] { return store.with([](SQLite::Database& db) { return load_rows(db, {}).size(); }); };
  // Counting before the write gives the archive a chance to be kept, and so to be stale
  // afterwards.
  const auto before = count();
  store.with([](SQLite::Database& db) {
    const auto [sq, sp] = played_of(db, "mc_single");
    archive::record_answer(db, sq, sp, R"({"choice":"a"})", 4.0, std::nullopt);
  });
  EXPECT_EQ(count(), before + 1);
}

}  // namespace
}  // namespace zv::stats
