// Test runs, their basis and clean-up, orphaned sessions, and deleting a session all or nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "archive/fixture.hpp"

namespace zv::archive_testing {
namespace {

using Deletion = ArchiveDb;

// probe_beginnen stores the highest ids as JSON text in sessions.probe_basis. An empty table
// counts as 0 rather than null, and rows with the ids 50, 4 and 10 move the values to exactly
// those. The comparison is on text, so key order and spacing matter too. is_probe answers false
// for an unknown session such as 999 instead of throwing.
TEST_F(Deletion, BasisHoldsTheHighestIdsAtTheStart) {
  const auto empty = session();
  with([&](SQLite::Database& db) { archive::probe_beginnen(db, empty); });
  EXPECT_EQ(one<std::string>("SELECT probe_basis FROM sessions WHERE id = ?1", empty),
            R"({"items":0,"nodes":0,"questions":0})");

  question(50);
  node(4, std::nullopt, "root");
  item(10, 4, 50);
  const auto filled = session();
  with([&](SQLite::Database& db) { archive::probe_beginnen(db, filled); });
  EXPECT_EQ(one<std::string>("SELECT probe_basis FROM sessions WHERE id = ?1", filled),
            R"({"items":10,"nodes":4,"questions":50})");
  EXPECT_TRUE(with([&](SQLite::Database& db) { return archive::is_probe(db, filled); }));
  EXPECT_FALSE(with([&](SQLite::Database& db) { return archive::is_probe(db, 999); }));
}

// Basis {"items":10,"nodes":4,"questions":50}; the run showed item 11 in node 5 (a section under
// root 2) and instant question 51, besides the older item 9 and instant question 49 and a newer
// question 52 that is no instant question.
class WorkedTestRun : public Deletion {
 protected:
  std::int64_t run = 0, topic_id = 0;
  void SetUp() override {
    Deletion::SetUp();
    // The topic comes first because question 52 needs its id. 52 is above the basis and has the
    // same tag as 51, so the topic alone keeps it.
    topic_id = topic();
    for (std::int64_t q : {48, 49, 50, 51}) question(q, std::nullopt, "sofort");
    question(52, topic_id, "sofort");
    node(1, std::nullopt, "root");
    node(2, std::nullopt, "root");
    node(3, 1);
    node(4, 1);
    // Node 5 is above the basis of 4 and its parent 2 is not, so clearing upwards from item 11
    // removes 5 and leaves 2, even though 2 is then empty.
    node(5, 2);
    item(9, 3, 48);
    item(10, 4, 48);
    item(11, 5, 50);
    run = session();
    // The basis is written by hand once the rows exist. probe_beginnen would record 11, 5 and 52
    // here, and nothing would then count as created during the run.
    exec(R"(UPDATE sessions SET probe = 1, probe_basis = '{"items":10,"nodes":4,"questions":50}' WHERE id = ?1)", run);
    asked(run, 50, 0, 11);
    asked(run, 49, 1, 9);
    asked(run, 51, 2);
    asked(run, 52, 3);
  }
  void delete_run() {
    with([&](SQLite::Database& db) { archive::session_delete(db, run, true); });
  }
};

// Candidates are ids strictly above the basis: item 11 > 10, node 5 > 4, question 51 > 50. Node 5
// holds nothing but item 11, so it becomes empty, and removable, once that item is gone.
TEST_F(WorkedTestRun, TakesTheItemsNodesAndInstantQuestionsItCreated) {
  delete_run();
  EXPECT_FALSE(exists("sessions", run));
  EXPECT_FALSE(exists("playlist_items", 11));
  EXPECT_FALSE(exists("playlists", 5));
  EXPECT_TRUE(exists("playlists", 2));  // not above the basis: the walk stops
  EXPECT_FALSE(exists("questions", 51));
  EXPECT_TRUE(exists("playlist_items", 9));
  EXPECT_TRUE(exists("questions", 49));
  EXPECT_TRUE(exists("questions", 52));  // has a topic
  EXPECT_EQ(count("session_questions"), 0);
}

// Each case gives node 5 or question 51 one further use, or the question one more tag, and expects
// that row to survive a deletion that would otherwise take it.
TEST_F(WorkedTestRun, WhatIsStillUsedStays) {
  // setup is SQL run on the restored run just before the deletion; table and id name the row that
  // must survive.
  const struct Case {
    const char* name;
    const char* setup;
    const char* table;
    std::int64_t id;
  } cases[] = {
      {"node with another item", "INSERT INTO playlist_items (id, playlist_id, question_id) VALUES (12, 5, 48)",
       "playlists", 5},
      {"node with a child", "INSERT INTO playlists (id, parent_id, kind, name) VALUES (6, 5, 'section', 'x')",
       "playlists", 5},
      {"question in another session",
       "INSERT INTO session_questions (session_id, question_id, sort_order) VALUES (1, 51, 0)", "questions", 51},
      {"question in a playlist", "INSERT INTO playlist_items (id, playlist_id, question_id) VALUES (12, 3, 51)",
       "questions", 51},
      {"question with other tags", "UPDATE questions SET tags = 'sofort,x' WHERE id = 51", "questions", 51},
  };
  // Read ahead of the loop, since the first pass deletes the session row that holds it.
  const auto before = one<std::string>("SELECT probe_basis FROM sessions WHERE id = ?1", run);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy of the run for each case: the other session is the first one, an ended one.
    exec("DELETE FROM sessions");
    // Items above 11 and nodes above 5 are what earlier cases added, here item 12 and node 6.
    exec("DELETE FROM playlist_items WHERE id > 11");
    exec("DELETE FROM playlists WHERE id > 5");
    // Whether node 5 and question 51 are still there depends on the case before: the first two
    // keep node 5, the later ones lose it. OR IGNORE restores a missing row and leaves a present
    // one alone.
    exec("INSERT OR IGNORE INTO playlists (id, parent_id, kind, name) VALUES (5, 2, 'section', 'Knoten')");
    exec("INSERT OR IGNORE INTO playlist_items (id, playlist_id, question_id) VALUES (11, 5, 50)");
    exec(
        "INSERT OR IGNORE INTO questions (id, qtype, title, tags, created_at, updated_at) VALUES (51, 'mc_single', "
        "'F', 'sofort', 'x', 'x')");
    // An ignored insert leaves the present row's tags as they are, so they are set back
    // separately. This keeps the cases independent of their order.
    exec("UPDATE questions SET tags = 'sofort' WHERE id = 51");
    // The id is fixed at 1 because the setup of "question in another session" refers to it. The
    // new run is created afterwards and gets a different id.
    exec(
        "INSERT INTO sessions (id, join_mode, join_code, started_at, ended_at) VALUES (1, 'anonymous', 'X', 'x', 'x')");
    run = session();
    exec("UPDATE sessions SET probe = 1, probe_basis = ?2 WHERE id = ?1", run, before);
    asked(run, 50, 0, 11);
    asked(run, 51, 1);
    exec(c.setup);
    delete_run();
    EXPECT_TRUE(exists(c.table, c.id));
    // Shows that the basis was applied: a deletion that touched no content at all would also leave
    // the expected row in place.
    EXPECT_FALSE(exists("playlist_items", 11));
  }
}

// A basis that cannot be read in full must not be filled up with zeros. With 0 for items, item 1
// would count as created by the run and be deleted, so its survival is the real check.
TEST_F(Deletion, UnusableBasisDeletesOnlyTheSessionItsTimeLogAndGroupSets) {
  question(1);
  node(1, std::nullopt, "root");
  node(2, 1);
  item(1, 2, 1);
  const auto c = course("K");
  // In order: SQL NULL, an array, a fraction, a missing "nodes", a number one above the largest
  // signed 64-bit integer, and JSON that breaks off.
  for (const char* basis :
       {"NULL", "'[]'", R"('{"items":1.5,"nodes":1,"questions":1}')", R"('{"items":0,"questions":0}')",
        R"('{"items":9223372036854775808,"nodes":0,"questions":0}')", "'{'"}) {
    SCOPED_TRACE(basis);
    const auto s = session(c);
    // The basis is spliced in as an SQL literal with its own quotes, so that the first case is a
    // real NULL and not the text 'NULL'.
    exec(std::string("UPDATE sessions SET probe = 1, probe_basis = ") + basis + " WHERE id = ?1", s);
    asked(s, 1, 0, 1);
    exec("INSERT INTO playlist_time_log (playlist_id, session_id, started_at) VALUES (2, ?1, 'x')", s);
    exec("INSERT INTO course_group_sets (course_id, session_id, rounds_json) VALUES (?1, ?2, '[]')", c, s);
    with([&](SQLite::Database& db) { archive::session_delete(db, s, true); });
    EXPECT_FALSE(exists("sessions", s));
    EXPECT_EQ(count("playlist_time_log"), 0);
    EXPECT_EQ(count("course_group_sets"), 0);
    EXPECT_TRUE(exists("playlist_items", 1));
    EXPECT_TRUE(exists("playlists", 2));
    EXPECT_TRUE(exists("questions", 1));
  }
}

// The counterpart to a test run: the time log still goes, but the group set belongs to the course
// and just loses its link to the session.
TEST_F(Deletion, NormalSessionKeepsItsCourseGroupSets) {
  node(1, std::nullopt, "root");
  const auto c = course("K");
  const auto s = session(c);
  exec("INSERT INTO playlist_time_log (playlist_id, session_id, started_at) VALUES (1, ?1, 'x')", s);
  exec("INSERT INTO course_group_sets (course_id, session_id, rounds_json) VALUES (?1, ?2, '[]')", c, s);
  with([&](SQLite::Database& db) { archive::session_delete(db, s, false); });
  EXPECT_EQ(count("playlist_time_log"), 0);
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM course_group_sets WHERE session_id IS NULL"), 1);
}

// Question 2 is above the basis of 1, tagged and without a topic, so the deletion reaches it and
// hits the trigger. If it were not deletable, nothing would throw.
TEST_F(Deletion, FailureHalfwayUndoesTheWholeDeletion) {
  question(1, std::nullopt, "sofort");
  question(2, std::nullopt, "sofort");
  const auto s = session();
  exec(R"(UPDATE sessions SET probe = 1, probe_basis = '{"items":0,"nodes":0,"questions":1}' WHERE id = ?1)", s);
  const auto sq = asked(s, 2);
  answer(sq, participant(s, "c1"));
  // RAISE(ABORT) takes back just the failing statement. Session, answer and participant can come
  // through earlier deletes only if the whole deletion is rolled back together.
  exec("CREATE TRIGGER temp.keep_questions BEFORE DELETE ON questions BEGIN SELECT RAISE(ABORT, 'kept'); END");
  EXPECT_THROW(with([&](SQLite::Database& db) { archive::session_delete(db, s, true); }), SQLite::Exception);
  EXPECT_TRUE(exists("sessions", s));
  EXPECT_EQ(count("answers"), 1);
  EXPECT_EQ(count("session_participants"), 1);
}

TEST_F(Deletion, LeftoverTestRunsAreDeletedAtStart) {
  const auto keep = session();
  for (int i = 0; i < 2; ++i) {
    const auto s = session();
    set_running(s);
    with([&](SQLite::Database& db) { archive::probe_beginnen(db, s); });
  }
  EXPECT_EQ(with([](SQLite::Database& db) { return archive::probe_aufraeumen(db); }), 2);
  EXPECT_EQ(count("sessions"), 1);
  EXPECT_TRUE(exists("sessions", keep));
}

// The end is the latest time found in the session's answers and asked questions, or its start if
// there are none. For active, 10:01, 10:05, 10:02 and 10:07 give 10:07; quiet falls back to 11:00.
// Paused and ended sessions are left alone, hence the count of 2.
TEST_F(Deletion, OrphanedSessionsEndAtTheirLastActivity) {
  question(1);
  const auto active = session(std::nullopt, "2025-03-04 10:00:00");
  const auto quiet = session(std::nullopt, "2025-03-04 11:00:00");
  const auto paused = session(std::nullopt, "2025-03-04 12:00:00");
  const auto ended = session(std::nullopt, "2025-03-04 13:00:00");
  set_running(active);
  set_running(quiet);
  set_suspended(paused);
  const auto sq = asked(active, 1);
  answer(sq, participant(active, "c1"));
  exec("UPDATE answers SET submitted_at = '2025-03-04 10:01:00', updated_at = '2025-03-04 10:05:00'");
  exec("UPDATE session_questions SET opened_at = '2025-03-04 10:02:00', revealed_at = '2025-03-04 10:07:00'");
  // Comes after the update without WHERE above, so that those times reach active's question alone.
  // Even with an opened question, a paused session gets no end.
  asked(paused, 1);

  EXPECT_EQ(with([](SQLite::Database& db) { return archive::end_orphan_sessions(db); }), 2);
  const auto end_of = [&](std::int64_t id) {
    return one<std::optional<std::string>>("SELECT ended_at FROM sessions WHERE id = ?1", id);
  };
  EXPECT_EQ(end_of(active), "2025-03-04 10:07:00");
  EXPECT_EQ(end_of(quiet), "2025-03-04 11:00:00");
  EXPECT_EQ(end_of(paused), std::nullopt);
  EXPECT_EQ(end_of(ended), "2025-03-04 13:00:00");

  // Now the answer's 10:09 is later than the reveal at 10:07, so the result has to switch tables.
  // set_running clears the first end, without which the session would no longer be open.
  exec("UPDATE answers SET updated_at = '2025-03-04 10:09:00'");
  set_running(active);
  with([](SQLite::Database& db) { archive::end_orphan_sessions(db); });
  EXPECT_EQ(end_of(active), "2025-03-04 10:09:00");
}

}  // namespace
}  // namespace zv::archive_testing
