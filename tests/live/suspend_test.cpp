/*
 * Drives pausing, suspending, ending, discarding and plenum answers through the bound JSON
 * commands and then checks three places for the result: the command's reply, the session manager's
 * active record and the rows in the database. A test usually prepares a session with the fixture,
 * calls commands by name and reads tables such as sessions, playlist_time_log and answers with
 * plain SQL. Pause events are collected from the test application and compared with what the
 * command should have announced. The fixture ties one database, one session manager and one
 * command bench together, so a change made by a command is visible to the direct queries. The
 * second fixture adds suspended rows written straight into the database, for cases that need no
 * session in memory.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/live_pause.hpp"
#include "live/pause.hpp"
#include "live/resume.hpp"
#include "start_fixture.hpp"
#include "support/failing_disk.hpp"

namespace zv::live {
namespace {

using nlohmann::json;
using testing::StartDb;

// A prepared session driven through the bound commands.
struct Interrupt : ::testing::Test {
  // The commands and the direct checks must work on the same store and manager, so the bench is
  // pointed at those in db instead of having its own.
  Interrupt() {
    zv::commands::live_pause::bind(bench.registry);
    bench.state.store = db.store;
    // The deleter does nothing because the manager is a member of db; a normal shared_ptr would
    // delete an object it does not own.
    bench.state.session_manager = std::shared_ptr<SessionManager>(&db.mgr, [](SessionManager*) {});
    bench.app.dir = db.dir;
  }

  // Prepares a session with two questions, which the commands address as numbers 1 and 2. Only
  // with a playlist does the session get rows in playlist_time_log, so tests about time logging
  // pass true. The dereference relies on prepare having left an active session.
  std::int64_t start(bool with_playlist = false, bool probe = false) {
    auto a = db.args({db.poll, db.open});
    if (with_playlist) a.playlist_id = db.root;
    a.probe = probe;
    db.prepare(std::move(a));
    return *db.mgr.active_session_id();
  }
  // A command that gives no answer is recorded as a failure, and a default Answer is returned so
  // that the caller never dereferences an empty optional.
  zv::testing::Answer call(const std::string& name, const std::string& args = "{}") {
    auto a = bench.call(name, args);
    EXPECT_TRUE(a.has_value());
    return a ? *a : zv::testing::Answer{};
  }
  // Copies the payloads under the application's mutex, so the caller can inspect them after the
  // lock is released. The order of the events is kept, which is why back() is the latest one.
  std::vector<json> pause_events() {
    std::lock_guard lock(bench.app.mutex);
    std::vector<json> out;
    for (const auto& [name, payload] : bench.app.events)
      if (name == "session://pause") out.push_back(payload);
    return out;
  }
  // Counts stretches that have begun but not ended. A running session with a playlist should have
  // exactly one, a paused or finished one none.
  std::int64_t open_rows(std::int64_t session) {
    return db.one<std::int64_t>("SELECT COUNT(*) FROM playlist_time_log WHERE session_id = ?1 AND ended_at IS NULL",
                                session);
  }
  std::int64_t all_rows(std::int64_t session) {
    return db.one<std::int64_t>("SELECT COUNT(*) FROM playlist_time_log WHERE session_id = ?1", session);
  }
  // A record whose engine is gone: its command channel has no receiver.
  std::int64_t start_without_engine() {
    const auto id = db.store->with(
        [](SQLite::Database& c) { return archive::create_session(c, std::nullopt, "anonymous", "111111"); });
    ActiveSession s;
    {
      // The channel lives only in this block. Its sender is moved into the record, and the
      // receiver is destroyed at the closing brace, so a later send finds nobody listening.
      auto ch = rt::mpsc::channel<session::EngineCmd>(4);
      s.cmd = std::move(ch.sender);
    }
    s.session_id = id;
    // This and the removed client are values that the suspend test looks for in the snapshot, to
    // show that they come from the record and not from the engine.
    s.allow_guests = false;
    s.removed = {"gone"};
    db.mgr.install(std::move(s));
    return id;
  }

  // Healthy unless a test makes it fail; made before the store opens its file through it.
  zv::testing::FailingDisk disk;
  // Members are destroyed in reverse order: the bench goes first with its non-owning pointer to
  // the manager, then the database, and last the disk it writes through.
  StartDb db{"interrupt"};
  zv::testing::Bench bench;
};

// Each call must emit one event, and the active record must agree with it. Talk counts only during
// a pause: paused=false with talk=true is announced and stored as talk=false.
TEST_F(Interrupt, PauseTellsTheInterfaceWhatWasSet) {
  start();
  struct Case {
    const char* args;
    json event;
  };
  const std::vector<Case> cases = {
      {R"({"paused":true,"talk":true})", {{"paused", true}, {"talk", true}}},
      {R"({"paused":true,"talk":false})", {{"paused", true}, {"talk", false}}},
      {R"({"paused":false,"talk":true})", {{"paused", false}, {"talk", false}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].args);
    const auto a = call("session_pause", cases[i].args);
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, "null");
    const auto events = pause_events();
    // Events pile up over the loop, so after the case with index 2 there must be exactly 3; a
    // duplicate or a missing event shows here.
    ASSERT_EQ(events.size(), i + 1);
    EXPECT_EQ(events.back(), cases[i].event);
    const auto talk = db.mgr.with_active([](ActiveSession& s) { return s.pause_talk; });
    EXPECT_EQ(talk, cases[i].event.at("talk").get<bool>());
  }
  // Both arguments are required: leaving out talk is an error, not a silent false.
  const auto missing = call("session_pause", R"({"paused":true})");
  EXPECT_FALSE(missing.ok);
}

TEST_F(Interrupt, PauseWithoutPlaylistWritesNoTimeLog) {
  const auto id = start();
  ASSERT_TRUE(call("session_pause", R"({"paused":true,"talk":false})").ok);
  ASSERT_TRUE(call("session_pause", R"({"paused":false,"talk":false})").ok);
  EXPECT_EQ(all_rows(id), 0);
}

// Traces the log as open/all rows: 1/1 after the start, 0/1 after the pause, 1/2 after continuing,
// and still 1/2 after continuing again.
TEST_F(Interrupt, PauseClosesTheStretchAndTheEndOpensOneOnlyWhenNoneIsOpen) {
  const auto id = start(true);
  ASSERT_EQ(open_rows(id), 1);
  ASSERT_TRUE(call("session_pause", R"({"paused":true,"talk":false})").ok);
  EXPECT_EQ(open_rows(id), 0);
  EXPECT_EQ(all_rows(id), 1);
  ASSERT_TRUE(call("session_pause", R"({"paused":false,"talk":false})").ok);
  EXPECT_EQ(open_rows(id), 1);
  // Continuing what is not paused must not count the time twice.
  ASSERT_TRUE(call("session_pause", R"({"paused":false,"talk":false})").ok);
  EXPECT_EQ(open_rows(id), 1);
  EXPECT_EQ(all_rows(id), 2);
  // The row opened on continuing must belong to the same playlist as the one closed by the pause.
  EXPECT_EQ(db.one<std::int64_t>("SELECT COUNT(DISTINCT playlist_id) FROM playlist_time_log WHERE session_id = ?1", id),
            1);
}

// The playlist disappears during the pause, so continuing has nothing to log time against. The
// command must still succeed, clear the paused flag and emit its event.
TEST_F(Interrupt, ContinuingAfterThePlaylistWasDeletedStillReachesTheEngine) {
  const auto id = start(true);
  ASSERT_TRUE(call("session_pause", R"({"paused":true,"talk":true})").ok);
  db.store->with([](SQLite::Database& c) {
    c.exec("PRAGMA foreign_keys = OFF");
    c.exec("DELETE FROM playlist_time_log; DELETE FROM playlist_items; DELETE FROM playlists");
    c.exec("PRAGMA foreign_keys = ON");
  });
  const auto a = call("session_pause", R"({"paused":false,"talk":false})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(all_rows(id), 0);
  EXPECT_EQ(pause_events().back(), (json{{"paused", false}, {"talk", false}}));
  EXPECT_EQ(db.mgr.with_active([](ActiveSession& s) { return s.paused; }), false);
}

// Pausing needs a session and reports an error without one, while suspend and end count as already
// done and answer null.
TEST_F(Interrupt, WithoutSessionPauseFailsAndTheOthersDoNothing) {
  const auto p = call("session_pause", R"({"paused":true,"talk":false})");
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.value().at("message"), "Keine laufende Session");
  for (const char* name : {"session_suspend", "session_end"}) {
    SCOPED_TRACE(name);
    const auto a = call(name);
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, "null");
  }
}

// A refused suspend must leave no trace: the session stays active under the same id and
// suspended_at stays NULL.
TEST_F(Interrupt, ATestRunIsNotSuspended) {
  const auto id = start(false, true);
  const auto a = call("session_suspend");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value().at("message"),
            "Ein Probelauf lässt sich nicht unterbrechen — beenden Sie ihn, er wird dann verworfen");
  EXPECT_EQ(db.mgr.active_session_id(), id);
  EXPECT_EQ(db.one<std::int64_t>("SELECT suspended_at IS NULL FROM sessions WHERE id = ?1", id), 1);
}

TEST_F(Interrupt, SuspendHasStoredTheSnapshotWhenItReturns) {
  const auto id = start(true);
  // The clients are put in as dev-2, dev-1, while the snapshot is expected to list them in sorted
  // order.
  db.mgr.with_active([](ActiveSession& s) {
    s.allow_guests = false;
    s.removed = {"dev-2", "dev-1"};
    return true;
  });
  ASSERT_TRUE(call("session_pause", R"({"paused":true,"talk":true})").ok);
  // Taken after the pause, so the later comparison counts only what the suspend itself emits: one
  // event that lifts the pause on the interface.
  const auto before = pause_events().size();
  const auto a = call("session_suspend");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_FALSE(db.mgr.is_active());
  // Read at once: a resume right after must find it suspended.
  const auto snapshot = json::parse(db.one<std::string>("SELECT suspend_json FROM sessions WHERE id = ?1", id));
  // Values the session never had are written as explicit nulls; the keys must not be missing from
  // the snapshot.
  for (const char* key : {"groups_plan", "group_set_id", "relay_key", "relay_host_token"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(snapshot.contains(key));
    EXPECT_TRUE(snapshot.at(key).is_null());
  }
  EXPECT_EQ(snapshot.at("allow_guests"), false);
  EXPECT_EQ(snapshot.at("removed_clients"), (json{"dev-1", "dev-2"}));
  EXPECT_TRUE(snapshot.contains("picked"));  // the engine's own keys beside the extras
  EXPECT_EQ(open_rows(id), 0);
  const auto events = pause_events();
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_EQ(events.back(), (json{{"paused", false}, {"talk", false}}));
  const auto list = call("session_suspended_list");
  ASSERT_TRUE(list.ok);
  ASSERT_EQ(list.value().size(), 1u);
  EXPECT_EQ(list.value()[0].at("id"), id);
  // The suspended session is no longer active, so it cannot be continued with the pause command;
  // that takes a resume.
  EXPECT_FALSE(call("session_pause", R"({"paused":false,"talk":false})").ok);
}

// Checks the conversion alone, on a record built by hand, without a database or an engine.
TEST(SuspendExtras, CarryPlanRelayAndAdmission) {
  ActiveSession s;
  // One round with two groups, the first holding Anna and Ben and the second empty. In the JSON
  // each member becomes an id and name pair, and the empty group stays as [] so that the group
  // positions survive.
  s.groups_plan = StoredGroupPlan{{{{{"a", "Anna"}, {"b", "Ben"}}, {}}}, 0.75};
  s.group_set_id = 7;
  s.relay_key = "k";
  s.relay_host_token = "t";
  s.removed = {"x"};
  const auto e = suspend_extras(s);
  EXPECT_EQ(e.at("groups_plan"), json::parse(R"({"rounds":[[[["a","Anna"],["b","Ben"]],[]]],"coverage":0.75})"));
  EXPECT_EQ(e.at("group_set_id"), 7);
  EXPECT_EQ(e.at("relay_key"), "k");
  EXPECT_EQ(e.at("relay_host_token"), "t");
  // Never set above, so this is the record's default: guests are admitted unless something says
  // otherwise.
  EXPECT_EQ(e.at("allow_guests"), true);
  // Braces around a single string make a one-element array in nlohmann::json, not a plain string.
  EXPECT_EQ(e.at("removed_clients"), json{"x"});
}

// Guests and follow-up days come back from the snapshot as the session was prepared; a session
// that never used the relay comes back without it whatever the resume asks.
TEST_F(Interrupt, GuestsAndFollowUpDaysComeBackFromTheSnapshot) {
  const auto course = db.course();
  db.person(course, "Ada", "1");
  struct Case {
    std::optional<bool> allow_guests;
    std::optional<std::uint32_t> followup_days;
    bool guests;
    std::int64_t days;
  };
  // The last two columns are the expected results. Unset guests become true and 45 days become 30;
  // unset days become 0, and 7 stays 7.
  for (const auto& c :
       std::vector<Case>{{std::nullopt, 45, true, 30}, {false, std::nullopt, false, 0}, {true, 7, true, 7}}) {
    SCOPED_TRACE(c.days);
    auto a = db.args({db.poll}, "named");
    a.course_id = course;
    a.allow_guests = c.allow_guests;
    a.followup_days = c.followup_days;
    db.prepare(std::move(a));
    const auto id = *db.mgr.active_session_id();
    // Reads the active record anew at each call, so the same check serves before the suspend and
    // after the resume.
    const auto guests = [&] { return db.mgr.with_active([](ActiveSession& s) { return s.allow_guests; }); };
    EXPECT_EQ(guests(), c.guests);
    ASSERT_TRUE(call("session_suspend").ok);
    const auto snapshot = json::parse(db.one<std::string>("SELECT suspend_json FROM sessions WHERE id = ?1", id));
    EXPECT_EQ(snapshot.at("allow_guests"), c.guests);
    EXPECT_EQ(snapshot.at("followup_days"), c.days);

    server::ServerOptions o;
    // Port 0 lets the operating system choose a free port, so the resumed server does not collide
    // with one already in use.
    o.ports = {0};
    // A relay address is passed and the relay asked for, yet the session must come back with a
    // plain http join address, no hall link and no relay task.
    const auto info = resume::session_resume(db.store, db.mgr, db.app, "cockpit", id, "https://relay.example", true, o);
    EXPECT_EQ(guests(), c.guests);
    EXPECT_TRUE(info.join_url.starts_with("http://")) << info.join_url;
    EXPECT_FALSE(info.saal_url || info.saal_qr_svg);
    EXPECT_EQ(db.mgr.with_active([](ActiveSession& s) { return s.relay_task.has_value(); }), false);
    // The resume made the session active again; it is ended so that the next case can prepare its
    // own.
    ASSERT_TRUE(call("session_end").ok);
  }
}

// Ends from within a pause: the end time is stored, no time row stays open, and the interface is
// told that the pause is over before the command returns.
TEST_F(Interrupt, EndHasWrittenTheEndWhenItReturns) {
  const auto id = start(true);
  ASSERT_TRUE(call("session_pause", R"({"paused":true,"talk":false})").ok);
  const auto a = call("session_end");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(db.one<std::int64_t>("SELECT ended_at IS NOT NULL FROM sessions WHERE id = ?1", id), 1);
  EXPECT_EQ(open_rows(id), 0);
  EXPECT_EQ(pause_events().back(), (json{{"paused", false}, {"talk", false}}));
  const auto p = call("session_pause", R"({"paused":true,"talk":false})");
  EXPECT_EQ(p.value().at("message"), "Keine laufende Session");
}

// Unlike a normal session, which keeps its row and gets an end time, a test run is removed from
// the table altogether.
TEST_F(Interrupt, EndingATestRunDeletesIt) {
  const auto id = start(false, true);
  ASSERT_TRUE(call("session_end").ok);
  EXPECT_EQ(db.one<std::int64_t>("SELECT COUNT(*) FROM sessions WHERE id = ?1", id), 0);
}

// Counterpart to ending during a pause: the lifting event is sent only if there was a pause to
// lift.
TEST_F(Interrupt, EndWithoutPauseEmitsNoPauseEvent) {
  start();
  ASSERT_TRUE(call("session_end").ok);
  EXPECT_TRUE(pause_events().empty());
}

// An unreachable engine makes the command fail, but the failure must not cost the data: suspend
// still stores the extras held by the record, and end still stores the end time. The manager lets
// go of the session too, so a second one can be installed.
TEST_F(Interrupt, WithTheEngineGoneWhatCanBeSavedIsSaved) {
  auto id = start_without_engine();
  auto a = call("session_suspend");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value().at("message"), "Engine nicht erreichbar");
  EXPECT_FALSE(db.mgr.is_active());
  const auto snapshot = json::parse(db.one<std::string>("SELECT suspend_json FROM sessions WHERE id = ?1", id));
  EXPECT_EQ(snapshot.at("allow_guests"), false);
  EXPECT_EQ(snapshot.at("removed_clients"), json{"gone"});
  EXPECT_EQ(
      db.one<std::int64_t>("SELECT suspended_at IS NOT NULL AND ended_at IS NULL FROM sessions WHERE id = ?1", id), 1);

  id = start_without_engine();
  a = call("session_end");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value().at("message"), "Engine nicht erreichbar");
  EXPECT_EQ(db.one<std::int64_t>("SELECT ended_at IS NOT NULL FROM sessions WHERE id = ?1", id), 1);
}

// What makes a session resumable, or ends it, cannot be stored: the lesson goes on (on the phones
// and in the cockpit), a second try is refused alike, and once space is back the same command works.
TEST_F(Interrupt, OnAFullDiskSuspendAndEndKeepTheSessionRunningAndWorkOnceSpaceIsBack) {
  // The stored member is an SQL condition that must hold for the session's row once the command
  // has finally succeeded.
  struct Case {
    const char* command;
    const char* told;
    const char* stored;
  };
  for (const auto& c :
       {Case{"session_suspend", "Datenbankfehler: Die Unterbrechung wurde nicht gespeichert, die Session läuft weiter",
             "suspended_at IS NOT NULL AND suspend_json IS NOT NULL AND ended_at IS NULL"},
        Case{"session_end", "Datenbankfehler: Das Ende der Session wurde nicht gespeichert, die Session läuft weiter",
             "ended_at IS NOT NULL AND suspended_at IS NULL"}}) {
    SCOPED_TRACE(c.command);
    const auto id = start(true);
    // Set only after the session has started, since preparing it has to write to the database as
    // well.
    disk.fail(zv::testing::FailingDisk::Fault::Full);
    ::testing::internal::CaptureStderr();
    // The second attempt shows that the first one did not leave the session half closed: the
    // message, the active id and the untouched columns must be the same again.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto a = call(c.command);
      EXPECT_FALSE(a.ok) << "attempt " << attempt << ": " << a.json;
      if (!a.ok) {
        EXPECT_EQ(a.value().at("message"), c.told) << a.json;
      }
      EXPECT_EQ(db.mgr.active_session_id(), std::optional<std::int64_t>(id)) << "the session goes on";
      EXPECT_EQ(db.one<std::int64_t>("SELECT suspended_at IS NULL AND suspend_json IS NULL AND ended_at IS NULL "
                                     "FROM sessions WHERE id = ?1",
                                     id),
                1);
    }
    ::testing::internal::GetCapturedStderr();
    disk.heal();
    const auto a = call(c.command);
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_FALSE(db.mgr.active_session_id());
    EXPECT_EQ(db.one<std::int64_t>(std::string("SELECT ") + c.stored + " FROM sessions WHERE id = ?1", id), 1);
  }
}

// --- suspended sessions and the plenum ---

struct Suspended : Interrupt {
  // Writes a suspended row directly, without ever making the session active. The fixed time lets a
  // test compare the end time exactly, and probe marks the row as a test run.
  std::int64_t suspended(bool probe = false) {
    const auto id = db.store->with([&](SQLite::Database& c) {
      const auto s = archive::create_session(c, std::nullopt, "anonymous", "222222");
      if (probe) archive::probe_beginnen(c, s);
      store::sql::execute(
          c, "UPDATE sessions SET suspended_at = '2026-01-02 10:00:00', suspend_json = '{}' WHERE id = ?1", s);
      return s;
    });
    return id;
  }
  zv::testing::Answer discard(std::int64_t id) {
    return call("session_discard_suspended", json{{"sessionId", id}}.dump());
  }
};

// Discarding turns a suspended session into an ended one. Its end is the moment of suspension,
// 10:00:00 here, not the time of the discard, and both suspend columns are cleared, so a second
// discard finds nothing.
TEST_F(Suspended, ListAndDiscard) {
  auto list = call("session_suspended_list");
  ASSERT_TRUE(list.ok);
  EXPECT_EQ(list.value(), json::array());

  const auto id = suspended();
  ASSERT_TRUE(discard(id).ok);
  EXPECT_EQ(db.one<std::string>("SELECT ended_at FROM sessions WHERE id = ?1", id), "2026-01-02 10:00:00");
  EXPECT_EQ(
      db.one<std::int64_t>("SELECT suspended_at IS NULL AND suspend_json IS NULL FROM sessions WHERE id = ?1", id), 1);
  const auto again = discard(id);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.value().at("code"), "not_found");
  EXPECT_EQ(call("session_suspended_list").value(), json::array());
}

TEST_F(Suspended, OnlySuspendedSessionsAreDiscarded) {
  const auto running = start();
  // This row has both times set, so it would pass a check on suspended_at alone; it must be
  // refused because it has already ended.
  const auto ended = db.store->with([](SQLite::Database& c) {
    const auto s = archive::create_session(c, std::nullopt, "anonymous", "333333");
    store::sql::execute(c,
                        "UPDATE sessions SET ended_at = '2026-01-01 09:00:00', suspended_at = '2026-01-01 08:00:00' "
                        "WHERE id = ?1",
                        s);
    return s;
  });
  for (const auto id : {running, ended, std::int64_t{987654}}) {
    SCOPED_TRACE(id);
    const auto a = discard(id);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value().at("code"), "not_found");
  }
  // Had the discard gone through, the suspension time of 08:00:00 would have replaced this end
  // time.
  EXPECT_EQ(db.one<std::string>("SELECT ended_at FROM sessions WHERE id = ?1", ended), "2026-01-01 09:00:00");
  EXPECT_EQ(db.one<std::int64_t>("SELECT ended_at IS NULL FROM sessions WHERE id = ?1", running), 1);
}

TEST_F(Suspended, ADiscardedTestRunIsGone) {
  const auto id = suspended(true);
  ASSERT_EQ(call("session_suspended_list").value().size(), 1u);
  ASSERT_TRUE(discard(id).ok);
  EXPECT_EQ(db.one<std::int64_t>("SELECT COUNT(*) FROM sessions WHERE id = ?1", id), 0);
  EXPECT_EQ(call("session_suspended_list").value(), json::array());
}

// Covers the refusals first, then the stored result: answering a question again replaces the
// earlier answer and resets its exclusion and grading.
TEST_F(Suspended, PlenumAnswers) {
  // The sq argument is the question's number within the running session, not the id of its
  // database row.
  const auto plenum = [&](std::int64_t sq, const json& payload) {
    return call("session_record_plenum_answer", json{{"sqId", sq}, {"payload", payload}}.dump());
  };
  auto a = plenum(1, json{{"choice", 0}});
  EXPECT_EQ(a.value().at("message"), "Keine laufende Session");

  const auto id = start();
  a = plenum(99, json{{"choice", 0}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value().at("message"), "Unbekannte Frage");

  ASSERT_TRUE(plenum(1, json{{"choice", 0}}).ok);
  // Marks the first answer as excluded and graded, so that the next call has something to reset.
  db.exec(
      "UPDATE answers SET excluded_at = datetime('now'), grade = 50, graded_at = datetime('now'), "
      "grade_comment = 'half'");
  ASSERT_TRUE(plenum(1, json{{"choice", 1}}).ok);
  ASSERT_TRUE(plenum(2, json{{"text", "all"}}).ok);
  // All accepted answers share one participant row, which belongs to no person in the course.
  EXPECT_EQ(db.one<std::int64_t>("SELECT COUNT(*) FROM session_participants WHERE session_id = ?1 AND client_id = "
                                 "'plenum' AND display_label = 'Plenum' AND participant_id IS NULL",
                                 id),
            1);
  // Three calls were accepted, but two of them were for question 1, so two rows remain.
  EXPECT_EQ(db.one<std::int64_t>("SELECT COUNT(*) FROM answers"), 2);
  // Packs four columns into one string: the payload, a 1 each for no exclusion and no grade, then
  // the comment between the digits and the last bar. Joining with NULL gives NULL in SQLite, so
  // the comment must be reset to empty text, not to NULL.
  const auto first = db.one<std::string>(
      "SELECT a.payload_json || '|' || (a.excluded_at IS NULL) || (a.grade IS NULL) || a.grade_comment || '|' "
      "FROM answers a JOIN session_questions q ON q.id = a.session_question_id WHERE q.sort_order = 0");
  EXPECT_EQ(first, R"({"choice":1}|11|)");
}

TEST_F(Suspended, APlenumAnswerToAnotherSessionsQuestionIsRefused) {
  start();
  // Stores a second session with three questions and returns a map from each question's number to
  // its row id.
  const auto other = db.store->with([&](SQLite::Database& c) {
    const auto s = archive::create_session(c, std::nullopt, "anonymous", "444444");
    std::map<std::int64_t, std::int64_t> rows;
    const std::vector<archive::SessionQuestionRow> plan{
        {1, db.poll, 1, std::nullopt}, {2, db.open, 1, std::nullopt}, {3, db.mc, 1, std::nullopt}};
    archive::insert_session_questions(c, rows, plan, s);
    return rows;
  });
  // Its third number and its stored rows: this session has numbers 1 and 2 only.
  std::vector<std::int64_t> ids{3};
  // Adds the row ids of the other session, so that a lookup by row id instead of by number in the
  // running session would be noticed.
  for (const auto& [sq, row] : other) ids.push_back(row);
  for (const auto id : ids) {
    SCOPED_TRACE(id);
    // Guards the test's premise: an id of 1 or 2 would be a valid number in the running session
    // and would rightly be accepted.
    ASSERT_GT(id, 2);
    const auto a = call("session_record_plenum_answer", json{{"sqId", id}, {"payload", {{"choice", 0}}}}.dump());
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value().at("message"), "Unbekannte Frage");
  }
  // The refusal has to come before anything is written: neither an answer nor the plenum
  // participant may be left behind.
  EXPECT_EQ(db.one<std::int64_t>("SELECT COUNT(*) FROM answers"), 0);
  EXPECT_EQ(db.one<std::int64_t>("SELECT COUNT(*) FROM session_participants WHERE client_id = 'plenum'"), 0);
}

}  // namespace
}  // namespace zv::live
