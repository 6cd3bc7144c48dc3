// Commands that write the session record after a round trip to the engine: when the asked session
// ended meanwhile and the next one runs, the next one's record and row stay as they were.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "live/commands.hpp"
#include "live/group_commands.hpp"
#include "live/groups.hpp"
#include "live_fixture.hpp"
#include "rt/mpsc.hpp"
#include "support/on_io.hpp"

namespace zv::live {
namespace {

using session::EngineCmd;
using zv::testing::start_on_io;

// A hand-held engine: the test takes each command off the channel and answers it itself.
struct RecordAfterRoundTrip : ::testing::Test {
  // Both sessions share one database: db.session_id is the asked one, next_id the one that follows
  // it. Only the asked session gets participants, with the ids d1 and d2 that the group plan test
  // uses.
  RecordAfterRoundTrip() {
    db.store->with([&](SQLite::Database& c) {
      next_id = archive::create_session(c, std::nullopt, "anonymous", "654321");
      archive::upsert_participant(c, db.session_id, "d1", "Ada", std::nullopt);
      archive::upsert_participant(c, db.session_id, "d2", "Ben", std::nullopt);
    });
  }
  // Takes the session out while all members still live, also when an ASSERT left a test early.
  ~RecordAfterRoundTrip() override { (void)mgr.take(); }

  // Every session gets the same two senders, so a command arrives at the one engine receiver
  // whichever session is running.
  void run(std::int64_t id) {
    ActiveSession s;
    s.session_id = id;
    s.cmd = engine.sender;
    s.persist = writer.sender;
    // One round with two groups: Ada under key "a" in the first, nobody in the second. Coverage
    // 0.0 marks the plan as untouched for the group plan test.
    s.groups_plan = StoredGroupPlan{{{{{"a", "Ada"}}, {}}}, 0.0};
    mgr.install(std::move(s));
  }
  // try_recv does not wait, so it is polled until the command, sent from another thread, has
  // arrived.
  EngineCmd received() {
    std::optional<EngineCmd> got;
    EXPECT_TRUE(testing::eventually([&] { return engine.receiver.try_recv(got) == rt::mpsc::TryRecv::Value; }));
    return std::move(*got);
  }
  // The asked session ends and the next one starts while the engine holds the command.
  void next_session() {
    (void)mgr.take();
    run(next_id);
  }

  testing::SessionDb db{1, "round-trip"};
  std::int64_t next_id = 0;
  SessionManager mgr;
  rt::mpsc::Channel<EngineCmd> engine = rt::mpsc::channel<EngineCmd>(8);
  rt::mpsc::Channel<session::PersistOp> writer = rt::mpsc::channel<session::PersistOp>(8);
};

TEST_F(RecordAfterRoundTrip, OnlyTheAskedSessionTakesTheAnswer) {
  // start issues the command, answer plays the engine's reply, and changed looks for the effect in
  // whichever session is active at that moment.
  struct Case {
    const char* what;
    std::function<std::future<void>()> start;
    std::function<void(EngineCmd&)> answer;
    std::function<bool(ActiveSession&)> changed;
    bool fails_when_switched = false;  // the command then reports the session as gone
  };
  const Case cases[] = {
      {"session_set_beamer_only", [&] { return start_on_io(commands::session_set_beamer_only(mgr, true)); },
       [](EngineCmd& c) { std::get<session::cmd::SetBeamerOnly>(c).reply.send(session::Ack{}); },
       [](ActiveSession& s) { return s.beamer_only; }},
      {"session_set_question_lang",
       [&] { return start_on_io(commands::session_set_question_lang(db.store, mgr, "en")); },
       [](EngineCmd& c) { std::get<session::cmd::SetQuestionLang>(c).reply.send(session::Ack{}); },
       [&](ActiveSession& s) {
         // Record and row are joined by "or": after a switch neither may read "en", since a write
         // to just one would already count as a change.
         return s.question_lang == "en" ||
                db.one<std::string>("SELECT question_lang FROM sessions WHERE id = ?1", s.session_id) == "en";
       },
       true},
      {"session_remove_participant", [&] { return start_on_io(session_remove_participant(mgr, "dev-1")); },
       [](EngineCmd& c) { std::get<session::cmd::RemoveParticipant>(c).reply.send(session::Result{}); },
       [](ActiveSession& s) { return s.removed.contains("dev-1"); }},
      {"session_move_member",
       [&] {
         // The target group-r1-g2 is rounds.at(0).at(1) in the plan, counted from zero. It starts
         // empty, so a size of 1 shows that Ada's move was recorded.
         return start_on_io(session_move_member(*db.store, mgr, std::nullopt, "Ada", std::string("group-r1-g2")));
       },
       [](EngineCmd& c) {
         std::get<session::cmd::MoveMember>(c).reply.send(session::MovePlacement{1, "a", 1});
       },
       [](ActiveSession& s) { return s.groups_plan->rounds.at(0).at(1).size() == 1; }},
  };
  for (const auto& c : cases) {
    // The run without a switch proves that the answer does change the record; otherwise an
    // unchanged record after a switch would prove nothing.
    for (const bool switched : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (switched ? ", next session meanwhile" : ""));
      // Resets the rows of both sessions, as an earlier run may have left "en" behind.
      db.exec("UPDATE sessions SET question_lang = 'de'");
      run(db.session_id);
      auto done = c.start();
      // The command has to be off the channel before the switch, so that it was sent for the asked
      // session. done.get() then waits until the command has dealt with the answer, and only after
      // that is the record read.
      auto command = received();
      if (switched) next_session();
      c.answer(command);
      if (switched && c.fails_when_switched) {
        EXPECT_THROW(done.get(), AppError);
      } else {
        EXPECT_NO_THROW(done.get());
      }
      const auto changed = mgr.with_active([&](ActiveSession& s) { return c.changed(s); });
      ASSERT_TRUE(changed);
      EXPECT_EQ(*changed, !switched);
      (void)mgr.take();
    }
  }
}

// The layout {{{0}, {1}}} is one round of two groups, hence rounds_total 1 and two rows. The first
// half installs it for a session that is not running, the second for the running one.
TEST_F(RecordAfterRoundTrip, AGroupPlanStaysWithTheSessionItWasMadeFor) {
  run(next_id);
  const People people = {{"d1", "Ada"}, {"d2", "Ben"}};
  const auto preview = start_on_io(install_plan(*db.store, mgr, {}, db.session_id, people, 0.5, {{{0}, {1}}}, 7)).get();
  EXPECT_EQ(preview.at("rounds_total"), 1);
  // The rows are the asked session's; the running one keeps its own plan.
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM session_groups WHERE session_id = ?1", db.session_id), 2);
  // The outer optional says whether a session is active, the inner one whether it has a group set.
  const auto kept =
      mgr.with_active([](ActiveSession& s) { return std::pair(s.groups_plan->coverage, s.group_set_id); });
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->first, 0.0);
  EXPECT_FALSE(kept->second);

  (void)mgr.take();
  // The same call with the asked session active does reach the record: its group set becomes 7.
  run(db.session_id);
  start_on_io(install_plan(*db.store, mgr, {}, db.session_id, people, 0.5, {{{0}, {1}}}, 7)).get();
  const auto set = mgr.with_active([](ActiveSession& s) { return s.group_set_id; });
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, std::optional<std::int64_t>(7));
}

}  // namespace
}  // namespace zv::live
