// The work whose cost must not grow with years of lessons (the start's clean-up of test runs, one
// deletion, a new question's place) looks its rows up through indexes and walks no table whole;
// and a file of the current version made before the indexes existed gets them at its next open.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "../stats/archive.hpp"
#include "../store/helpers.hpp"
#include "archive/archive.hpp"
#include "bank/questions.hpp"
#include "store/migrations.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::archive_testing {
namespace {

namespace sql = store::sql;

// Every statement the connection finishes while it lives, with the rows it stepped through in a
// full scan of a table.
class FullScans {
 public:
  explicit FullScans(SQLite::Database& db) : db_(db) {
    sqlite3_trace_v2(db_.getHandle(), SQLITE_TRACE_PROFILE, &FullScans::finished, this);
  }
  ~FullScans() { sqlite3_trace_v2(db_.getHandle(), 0, nullptr, nullptr); }
  FullScans(const FullScans&) = delete;
  FullScans& operator=(const FullScans&) = delete;
  const std::vector<std::string>& scanning() const { return scanning_; }

 private:
  static int finished(unsigned, void* self, void* statement, void*) {
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    if (const int steps = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1); steps > 0) {
      char* text = sqlite3_expanded_sql(stmt);
      const std::string sql = text ? text : "?";
      sqlite3_free(text);
      // The schema's own table holds as many rows in the first year as in the tenth.
      if (sql.find("sqlite_master") == std::string::npos)
        static_cast<FullScans*>(self)->scanning_.push_back(std::to_string(steps) + " rows: " + sql);
    }
    return 0;
  }
  SQLite::Database& db_;
  std::vector<std::string> scanning_;
};

// Groups with their members and questions, time-log rows and saved group sets for every lesson, so
// that a walk over any of those tables would show.
void with_groups_and_time_logs(SQLite::Database& db, const stats_testing::ArchiveIds& ids) {
  db.exec(
      "INSERT INTO session_groups (session_id, name, group_sp_id)"
      "  SELECT session_id, 'Gruppe', MIN(id) FROM session_participants GROUP BY session_id;"
      "INSERT INTO session_group_members (group_id, session_participant_id)"
      "  SELECT g.id, sp.id FROM session_groups g JOIN session_participants sp ON sp.session_id = g.session_id;"
      "UPDATE session_questions SET group_id = (SELECT g.id FROM session_groups g"
      "  WHERE g.session_id = session_questions.session_id) WHERE id % 2 = 0;"
      "INSERT INTO playlist_time_log (playlist_id, session_id, started_at)"
      "  SELECT (SELECT MIN(id) FROM playlists), id, started_at FROM sessions;");
  sql::execute(db,
               "INSERT INTO course_group_sets (course_id, session_id, rounds_json) SELECT ?1, id, '[]' FROM sessions",
               ids.course_a);
}

struct Case {
  const char* name;
  std::function<void(SQLite::Database&, const stats_testing::ArchiveIds&)> work;
};

TEST(YearsOfLessons, CleanUpDeletionAndNewQuestionsWalkNoTableWhole) {
  const Case cases[] = {
      {"start's clean-up of test runs", [](SQLite::Database& db, const auto&) { archive::probe_aufraeumen(db); }},
      {"ending orphaned sessions", [](SQLite::Database& db, const auto&) { archive::end_orphan_sessions(db); }},
      {"a finished session into the trash",
       [](SQLite::Database& db, const auto&) { archive::delete_into_trash(db, 3); }},
      {"a new question in a topic",
       [](SQLite::Database& db, const stats_testing::ArchiveIds& ids) {
         bank::questions::QuestionInput in;
         in.topic_id = ids.topic_child;
         in.qtype = "open";
         in.title = "Neu";
         in.options_json = "{}";
         bank::questions::question_create(db, in);
       }},
      {"a new question without topic",
       [](SQLite::Database& db, const auto&) {
         bank::questions::QuestionInput in;
         in.qtype = "open";
         in.title = "Neu";
         in.options_json = "{}";
         bank::questions::question_create(db, in);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = store::Store::open_in_memory();
    const auto ids = stats_testing::build_archive(store, 3, {12, 5, 4});
    store.with([&](SQLite::Database& db) {
      with_groups_and_time_logs(db, ids);
      FullScans scans(db);
      c.work(db, ids);
      EXPECT_EQ(scans.scanning(), std::vector<std::string>{});
    });
  }
}

TEST(YearsOfLessons, ACurrentFileWithoutTheIndexesGetsThemAndKeepsItsVersion) {
  store::testing::TempDir dir;
  const auto path = dir / "zentavio.db";
  const auto indexes = [](SQLite::Database& db) {
    std::vector<std::string> names;
    sql::for_each_row(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name",
                      [&](const SQLite::Statement& r) { names.push_back(r.getColumn(0).getString()); });
    return names;
  };
  std::vector<std::string> before;
  {
    // As a copy of the program from before the indexes left it.
    auto db = store::testing::plain_connection(path);
    store::migrations::migrate(db);
    db.exec("INSERT INTO topics (id, name) VALUES (1, 'Alt')");
    before = indexes(db);
  }
  {
    auto store = store::Store::open(path);
    EXPECT_FALSE(store.neu_oder_migriert());
    store.with([&](SQLite::Database& db) {
      EXPECT_EQ(sql::one<std::int64_t>(db, "PRAGMA user_version"), store::migrations::aktuelle_version);
      auto added = indexes(db);
      std::erase_if(added,
                    [&](const std::string& n) { return std::find(before.begin(), before.end(), n) != before.end(); });
      EXPECT_EQ(added, (std::vector<std::string>{"idx_answers_sp", "idx_answers_submitted_by", "idx_cgs_session",
                                                 "idx_ptl_session", "idx_q_topic_sort", "idx_sessions_open",
                                                 "idx_sessions_probe", "idx_sessions_started", "idx_sg_session",
                                                 "idx_sg_sp", "idx_sgm_sp", "idx_sp_session_client", "idx_sq_group",
                                                 "idx_sq_question", "idx_sq_session"}));
    });
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find("backup"), std::string::npos);
  // The older copy of the program still takes the file as its own: same version, nothing to migrate.
  auto db = store::testing::plain_connection(path);
  EXPECT_EQ(store::migrations::version(db), store::migrations::aktuelle_version);
  store::migrations::migrate(db);
  EXPECT_EQ(sql::one<std::string>(db, "SELECT name FROM topics WHERE id = 1"), "Alt");
  EXPECT_EQ(sql::one<std::string>(db, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace zv::archive_testing
