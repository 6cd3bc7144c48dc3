/*
 * Takes a session through its whole life against a real database and server: preparing and
 * launching it, reading the current session, and ending it on exit. Preparing holds a start mark,
 * writes the session and its rows, launches the server and then makes the session active in the
 * manager; a failure on the way must undo what came before. The tests therefore look at two places
 * after a step, the tables and the manager. The exit tests start from that active session and
 * check that queued writes, time logs, test runs and a relay task are dealt with before it is
 * gone.
 */
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "live/current.hpp"
#include "live/launch.hpp"
#include "server/fernbedienung.hpp"
#include "server/server_harness.hpp"
#include "start_fixture.hpp"

namespace zv::live {
namespace {

using testing::StartDb;

// Turns the outcome into one comparable string, "code: message". Success gives "no failure", so a
// start that wrongly goes through shows up as a plain mismatch. Exceptions of other types pass
// through and fail the test.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    return std::string(e.code()) + ": " + e.message();
  }
  return "no failure";
}

TEST(Prepare, RefusalsBeforeAnyWrite) {
  StartDb db("refusals");
  const auto course = db.course();
  db.person(course, "Ada", "123");
  // Two blanks as a student id, for the case where a blank id has to be refused like a missing
  // one.
  db.person(course, "Bob", "  ");
  db.person(course, "Cy", std::nullopt, false);
  // A case starts from arguments that would work and spoils one thing, so the message can be
  // traced to that change.
  struct Case {
    const char* name;
    std::function<void(PrepareArgs&)> change;
    std::string expected;
    // When set, another start is simulated as being under way while prepare is called.
    bool hold_start = false;
  };
  const std::vector<Case> cases = {
      {"a start under way", [](PrepareArgs&) {},
       "invalid: Es läuft bereits eine Session — zuerst in der Live-Session beenden", true},
      {"empty plan", [](PrepareArgs& a) { a.question_ids.clear(); }, "invalid: Die Playlist ist leer"},
      {"verified without course", [](PrepareArgs& a) { a.join_mode = "verified"; },
       "invalid: „Name + Matrikelnummer“ braucht einen Kurs, in dem alle Teilnehmenden eine Matrikelnummer haben."},
      {"verified with a blank student id",
       [&](PrepareArgs& a) {
         a.join_mode = "verified";
         a.course_id = course;
       },
       "invalid: „Name + Matrikelnummer“ braucht einen Kurs, in dem alle Teilnehmenden eine Matrikelnummer haben."},
      {"missing question", [](PrepareArgs& a) { a.question_ids.push_back(987654); },
       "not_found: Eintrag nicht gefunden"},
      {"missing playlist", [](PrepareArgs& a) { a.playlist_id = 987654; }, "not_found: Eintrag nicht gefunden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so one change does not carry over into the next.
    auto a = db.args({db.open});
    c.change(a);
    // The mark has to stay alive during prepare, since it blocks other starts for as long as it
    // exists. It is released at the end of this pass, before the next case.
    std::optional<StartMark> mark = c.hold_start ? db.mgr.begin_start() : std::nullopt;
    EXPECT_EQ(message_of([&] { db.prepare(a); }), c.expected);
    // No session row may exist at this point, whichever check refused. The missing question and
    // playlist must therefore be noticed before the insert or have it undone.
    EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM sessions"), 0);
    EXPECT_FALSE(db.mgr.is_active());
  }
  // Once the start is over the mark is gone.
  EXPECT_TRUE(db.mgr.begin_start().has_value());
}

// The same empty plan is refused first and accepted once the flag is set, which shows that the
// refused attempt does not block the next one.
TEST(Prepare, AnEmptyRunNeedsAllowEmpty) {
  StartDb db("empty-run");
  auto a = db.args({});
  EXPECT_EQ(message_of([&] { db.prepare(a); }), "invalid: Die Playlist ist leer");
  a.allow_empty = true;
  const JoinInfo info = db.prepare(a);
  EXPECT_EQ(info.code.size(), 6u);
  const auto id = db.mgr.active_session_id();
  ASSERT_TRUE(id);
  // With no planned items the numbering still starts at 1, so the first question added later gets
  // sq id 1.
  EXPECT_EQ(db.mgr.with_active([](ActiveSession& s) { return s.next_sq_id; }), 1);
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM session_questions WHERE session_id = ?1", *id), 0);
}

TEST(Prepare, AStartThatFailsLateLeavesNothing) {
  StartDb db("late-failure");
  // Sets a known position to return to. The parameters bind by number, so ?1 is the root although
  // ?2 comes first in the text.
  db.exec("UPDATE playlists SET next_item_id = ?2 WHERE id = ?1", db.root, db.in_root);
  db.app.dir.reset();  // the launch finds no data directory, after the rows are written
  // A lesson and a test run are both tried, and the counts after the loop cover the leftovers of
  // the two together.
  for (const bool probe : {false, true}) {
    SCOPED_TRACE(probe ? "test run" : "lesson");
    auto a = db.args({db.open});
    a.playlist_id = db.root;
    a.probe = probe;
    EXPECT_EQ(message_of([&] { db.prepare(a); }), "invalid: App-Datenverzeichnis: no home");
    EXPECT_FALSE(db.mgr.is_active());
    // Getting a mark shows that the failed start gave its own back. This one is a temporary and
    // ends with the statement, so the next pass can start.
    EXPECT_TRUE(db.mgr.begin_start().has_value());
  }
  // No session, question row or time log is left to be counted, and the playlist goes on where it would have.
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM sessions"), 0);
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM session_questions"), 0);
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM playlist_time_log"), 0);
  // The launch fails after the playlist position could already have moved, so the old value must
  // still be there or be restored.
  EXPECT_EQ(db.one<std::int64_t>("SELECT next_item_id FROM playlists WHERE id = ?1", db.root), db.in_root);
}

// An entry deleted from the playlist after the cockpit read it: the start names it and leaves nothing.
TEST(Prepare, AnEntryDeletedMeanwhileIsNamed) {
  StartDb db("gone");
  // The title is set because the message has to name the entry, and the entry's own row will be
  // gone by then.
  db.exec("UPDATE questions SET title = 'Freier Fall' WHERE id = ?1", db.mc);
  const auto poll_item = db.item(db.root, db.poll);
  // Removes the entry of the second question only. The first stays valid, so the start has to undo
  // anything already done for it.
  db.exec("DELETE FROM playlist_items WHERE id = ?1", db.in_root);
  for (const auto& [lang, text] :
       {std::pair{"de",
                  "Der Playlist-Eintrag „Freier Fall“ ist nicht mehr da — die Playlist neu öffnen und erneut starten"},
        std::pair{"en", "The playlist entry “Freier Fall” is gone — reopen the playlist and start again"}}) {
    // The language is set globally here, not by a scoped object, and must be put back below
    // because other tests expect German texts.
    common::i18n::set_locale(lang);
    auto a = db.args({db.poll, db.mc});
    a.playlist_id = db.root;
    // The item ids run parallel to the question ids: the poll belongs to its own entry, the
    // multiple choice question to the deleted one.
    a.playlist_item_ids = std::vector<std::int64_t>{poll_item, db.in_root};
    try {
      db.prepare(a);
      ADD_FAILURE() << "the start succeeded";
    } catch (const AppError& e) {
      EXPECT_EQ(e.code(), "invalid");
      EXPECT_EQ(e.message(), text);
    }
    common::i18n::set_locale("de");
  }
  EXPECT_FALSE(db.mgr.is_active());
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM sessions"), 0);
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM session_questions"), 0);
}

// Sets many options at once and then follows one start through its returned info, the active
// session and the tables.
TEST(Prepare, LaunchWithoutRelay) {
  StartDb db("launch");
  auto a = db.args({db.mc, db.poll});
  // Peer instruction gives this question two rounds, so two questions become three session items.
  a.peer_instruction_ids = {db.mc};
  a.playlist_id = db.root;
  // One item id for two questions: the list may be shorter than the plan.
  a.playlist_item_ids = std::vector<std::int64_t>{db.in_root};
  a.saal = true;  // no effect without a relay address
  // Must come out as "en", that is trimmed and in lower case.
  a.question_lang = " EN ";
  // Gives the start something to clear; the check near the end of this test expects NULL.
  db.exec("UPDATE playlists SET next_node_id = ?1 WHERE id = ?1", db.root);
  const JoinInfo info = db.prepare(a);

  const auto j = to_json(info);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // The keys are compared in the order they are written, which is not alphabetical. The two hall
  // entries stay present as null instead of being left out.
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "join_url", "port", "qr_svg", "saal_url", "saal_qr_svg"}));
  EXPECT_TRUE(j.at("saal_url").is_null());
  EXPECT_TRUE(j.at("saal_qr_svg").is_null());
  EXPECT_EQ(info.code.size(), 6u);
  EXPECT_TRUE(info.join_url.starts_with("http://"));
  EXPECT_TRUE(info.join_url.ends_with(":" + std::to_string(info.port) + "/j/" + info.code));
  EXPECT_NE(info.qr_svg.find("<svg"), std::string::npos);
  // The server already answers when prepare returns, and its root path redirects.
  EXPECT_EQ(server::testing::get(info.port, "/").status, 307);

  // The fields are copied out as a tuple, so the session is held only briefly and the checks below
  // run on copies.
  const auto seen = db.mgr.with_active([](ActiveSession& s) {
    return std::tuple(s.session_id, s.next_sq_id, s.question_lang, s.zwei_wege, s.join_url, s.code, s.sq_rows->rows);
  });
  ASSERT_TRUE(seen);
  const auto& [session_id, next_sq_id, lang, zwei_wege, join_url, code, rows] = *seen;
  // Two rounds plus the poll use the numbers 1 to 3.
  EXPECT_EQ(next_sq_id, 4);
  EXPECT_EQ(lang, "en");
  EXPECT_FALSE(zwei_wege);
  EXPECT_EQ(join_url, info.join_url);
  EXPECT_EQ(code, info.code);
  ASSERT_EQ(rows.size(), 3u);
  // Walks the map from sq id to row: ids 1, 2, 3 must lead to sort orders 0, 1, 2 of this very
  // session.
  for (const auto& [sq, row] : rows)
    EXPECT_EQ(db.one<std::int64_t>("SELECT sort_order FROM session_questions WHERE id = ?1 AND session_id = ?2", row,
                                   session_id),
              sq - 1);
  EXPECT_EQ(db.one<std::string>("SELECT join_code FROM sessions WHERE id = ?1", session_id), info.code);
  // A lesson started from a playlist has one running time log entry, open until the session ends.
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM playlist_time_log WHERE session_id = ?1 AND ended_at IS NULL",
                                 session_id),
            1);
  EXPECT_FALSE(db.one<std::optional<std::int64_t>>("SELECT next_node_id FROM playlists WHERE id = ?1", db.root));

  // A second start is refused while this one runs.
  EXPECT_EQ(message_of([&] { db.prepare(db.args({db.open})); }),
            "invalid: Es läuft bereits eine Session — zuerst in der Live-Session beenden");
}

TEST(Prepare, NamedModeWithCourseGetsShortCodesAndVerifiedListKeepsCourseOrder) {
  StartDb db("course");
  const auto course = db.course();
  db.person(course, "Zoe", "3");
  db.person(course, "Anna", "1");
  db.person(course, "Max", std::nullopt, false);
  auto a = db.args({db.open}, "named");
  a.course_id = course;
  db.prepare(a);
  // Starting in named mode with a course fills in the missing short codes of its active
  // participants.
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM participants WHERE short_code IS NULL AND active = 1"), 0);

  // Zoe was added first but Anna comes first in the list, so it does not follow insertion. Max has
  // no student id and is left out.
  const auto roster = verified_liste(*db.store, course);
  ASSERT_EQ(roster.size(), 2u);
  EXPECT_EQ(roster[0].name, "Anna");
  EXPECT_EQ(roster[0].student_id, "1");
  EXPECT_EQ(roster[1].name, "Zoe");
  // A course without participants gives an empty list, not an error.
  EXPECT_TRUE(verified_liste(*db.store, db.course()).empty());
}

// A mode other than the ones with special handling is stored and kept in the session unchanged.
TEST(Prepare, AnotherJoinModePassesThrough) {
  StartDb db("mode");
  db.prepare(db.args({db.open}, "pseudonym"));
  EXPECT_EQ(db.one<std::string>("SELECT join_mode FROM sessions"), "pseudonym");
  EXPECT_EQ(db.mgr.with_active([](ActiveSession& s) { return s.join_mode; }), "pseudonym");
}

TEST(Current, NullWithoutSessionAndTheRecordsFactsWithOne) {
  StartDb db("current");
  EXPECT_TRUE(session_current(db.mgr).is_null());
  auto a = db.args({db.open});
  // Both flags are set to true, so the checks below cannot pass on a value left at false.
  a.probe = true;
  a.beamer_only = true;
  const JoinInfo info = db.prepare(a);

  // A long store access does not hold up the snapshot.
  std::promise<void> release;
  std::promise<void> held;
  // Occupies the store from another thread until told to let go. If the snapshot needed the store,
  // it could not finish in the meantime.
  std::thread holder([&] {
    db.store->with([&](SQLite::Database&) {
      held.set_value();
      release.get_future().wait();
    });
  });
  // Without this wait the snapshot could run before the store is occupied, and the test would
  // prove nothing.
  held.get_future().wait();
  // The async policy forces a separate thread. A deferred call would not run during wait_for and
  // could not become ready.
  auto snapshot = std::async(std::launch::async, [&] { return session_current(db.mgr); });
  // The result is only noted here. The store must be released and the thread joined before an
  // ASSERT may leave the test, as destroying a joinable thread terminates the program.
  const bool answered = snapshot.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  release.set_value();
  holder.join();
  ASSERT_TRUE(answered);
  const nlohmann::json j = snapshot.get();

  const std::string text = j.dump();
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // nlohmann::json keeps object keys sorted, so this list is alphabetical, unlike the one for the
  // join info above.
  EXPECT_EQ(keys, (std::vector<std::string>{"beamer_only", "code", "course_id", "join_mode", "join_url", "pause_talk",
                                            "paused", "playlist_id", "probe", "qr_svg", "question_lang", "relay",
                                            "relay_connected", "saal_qr_svg", "saal_url", "session_id"}));
  EXPECT_LT(text.find("\"beamer_only\""), text.find("\"session_id\""));
  EXPECT_EQ(j.at("code"), info.code);
  EXPECT_TRUE(j.at("join_url").get<std::string>().starts_with("http://"));
  EXPECT_TRUE(j.at("join_url").get<std::string>().ends_with("/j/" + info.code));
  EXPECT_EQ(j.at("relay"), false);
  EXPECT_EQ(j.at("relay_connected"), false);
  EXPECT_TRUE(j.at("saal_url").is_null());
  EXPECT_TRUE(j.at("saal_qr_svg").is_null());
  EXPECT_TRUE(j.at("playlist_id").is_null());
  EXPECT_TRUE(j.at("course_id").is_null());
  EXPECT_EQ(j.at("probe"), true);
  EXPECT_EQ(j.at("beamer_only"), true);
  EXPECT_EQ(j.at("join_mode"), "anonymous");
}

// Without a network address the link uses 127.0.0.1. The code is passed as text, which keeps the
// leading zeros of "000123".
TEST(Current, LocalLinkFallsBackToLoopback) {
  EXPECT_EQ(local_link(std::nullopt, 8712, "000123"), "http://127.0.0.1:8712/j/000123");
  EXPECT_EQ(local_link("192.168.1.5", 8714, "999999"), "http://192.168.1.5:8714/j/999999");
}

// Alphabetical order would put complex_id first, so this needs JSON that keeps insertion order. A
// missing complex id is written as null, not dropped.
TEST(Current, AppendedItemKeepsItsKeyOrder) {
  EXPECT_EQ(to_json(AppendedItem{7, std::nullopt}).dump(), R"({"sq_id":7,"complex_id":null})");
  EXPECT_EQ(to_json(AppendedItem{8, 3}).dump(), R"({"sq_id":8,"complex_id":3})");
}

TEST(Exit, WithoutSessionOnlyTheRemoteControlEnds) {
  StartDb db("exit-none");
  // An open session that exists only in the table and is unknown to the manager. Exit must leave
  // it open, as the last check shows.
  db.exec("INSERT INTO sessions (join_mode, join_code, started_at) VALUES ('anonymous', '000001', datetime('now'))");
  (void)server::fernbedienung::code_neu();
  // Makes sure a code is open beforehand; otherwise the check after the exit could pass without
  // anything having been closed.
  ASSERT_TRUE(server::fernbedienung::status().code_offen);
  end_session_on_exit(db.mgr, *db.store);
  EXPECT_FALSE(server::fernbedienung::status().code_offen);
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM sessions WHERE ended_at IS NULL"), 1);
}

// Covers the order of the ending: the writer's queue is emptied before the session is closed in
// the database and the server stops.
TEST(Exit, EndsTheLessonAndDrainsItsWriter) {
  StartDb db("exit-lesson");
  auto a = db.args({db.open});
  a.playlist_id = db.root;
  const JoinInfo info = db.prepare(a);
  const auto port = info.port;
  // An operation still queued when the program quits is written before the end.
  db.mgr.with_active([](ActiveSession& s) {
    // Queued directly before the exit, so the participant row exists afterwards only if the writer
    // was drained.
    return s.persist.try_send(session::PersistOp(session::persist::UpsertParticipant{std::nullopt, "c1", "Anna", {}}));
  });
  end_session_on_exit(db.mgr, *db.store);
  EXPECT_FALSE(db.mgr.is_active());
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM session_participants WHERE client_id = 'c1'"), 1);
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM sessions WHERE ended_at IS NOT NULL"), 1);
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM playlist_time_log WHERE ended_at IS NULL"), 0);
  // Status 0 is no HTTP status and stands for no answer. The port may take a moment to close,
  // hence the polling.
  EXPECT_TRUE(testing::eventually([&] { return server::testing::get(port, "/").status == 0; }));
}

// A test run is removed together with the playlist entries added during it, while entries that
// were there before stay.
TEST(Exit, ATestRunGoesWithItsAdditions) {
  StartDb db("exit-probe");
  auto a = db.args({db.open});
  a.playlist_id = db.root;
  a.probe = true;
  db.exec("UPDATE playlists SET next_node_id = ?1 WHERE id = ?1", db.root);
  db.prepare(a);
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM playlist_time_log"), 1);
  // The stored position is still set after a test run has started; a lesson start clears it, as
  // the launch test shows.
  EXPECT_TRUE(db.one<std::optional<std::int64_t>>("SELECT next_node_id FROM playlists WHERE id = ?1", db.root));
  // An item added to the playlist during the run and shown by it, as appending a question does.
  const auto added = db.item(db.root, db.open);
  // Links the added entry to the run, which is how the exit can tell it apart. Selecting from
  // sessions works without a filter because there is one session here.
  db.exec(
      "INSERT INTO session_questions (session_id, question_id, sort_order, playlist_item_id)"
      " SELECT id, ?1, 99, ?2 FROM sessions",
      db.open, added);
  end_session_on_exit(db.mgr, *db.store);
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM sessions"), 0);
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM playlist_items WHERE id = ?1", added), 0);
  // The older entry of the same playlist was not linked to the run and has to survive.
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM playlist_items WHERE id = ?1", db.in_root), 1);
}

TEST(Exit, RelayTaskIsGivenTwoSecondsThenAborted) {
  struct Case {
    const char* name;
    bool finishes;
    bool aborted;
  };
  for (const Case c : {Case{"finishes on its own", true, false}, Case{"still running", false, true}}) {
    SCOPED_TRACE(c.name);
    // Shared because the abort callback keeps its own reference, and atomic because it can run on
    // a runtime thread while the test reads it.
    auto aborted = std::make_shared<std::atomic<bool>>(false);
    // A hand-made task: the first function aborts it, the second reports whether it has finished.
    // The answer is fixed, so one case ends at once and the other does not end by itself.
    TaskHandle task{[aborted] { *aborted = true; }, [f = c.finishes] { return f; }};
    std::promise<void> done;
    boost::asio::co_spawn(rt::io(), relay_beenden(task), [&](std::exception_ptr) { done.set_value(); });
    // Five seconds leave room for the two seconds of grace. The flag is read only after the
    // coroutine has completed.
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(aborted->load(), c.aborted);
  }
  std::promise<void> none;
  boost::asio::co_spawn(rt::io(), relay_beenden(std::nullopt), [&](std::exception_ptr) { none.set_value(); });
  // The limit is below the two seconds of grace, so having no task must not cost that wait.
  EXPECT_EQ(none.get_future().wait_for(std::chrono::seconds(1)), std::future_status::ready);
}

}  // namespace
}  // namespace zv::live
