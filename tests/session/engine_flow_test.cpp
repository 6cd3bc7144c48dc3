/*
 * Drives the engine through a running lesson: opening, closing and revealing questions, pausing,
 * deadlines, inserted items, units and the switches devices follow. Each test sets up a playlist,
 * hands it to a World and sends commands through small helpers that return the engine's reply.
 * Replies are checked directly; device messages, snapshots and store marks are read after
 * settle(), which has to come first because they arrive apart from the reply. Time comes from the
 * World's clock, which tests set by hand, so deadlines can be compared exactly.
 */
#include <gtest/gtest.h>

#include "device_world.hpp"

namespace zv::session {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using state::ItemState;
using state::SessionError;
using Code = SessionError::Code;
using testing::World;

using testing::kChoices;

using testing::failed;

cmd::OpenQuestion open_cmd(std::int64_t sq, std::optional<std::uint64_t> deadline, ResultReply r) {
  return cmd::OpenQuestion{deadline, sq, std::move(r)};
}

// Without a deadline the question opens with no time limit. The returned Result holds either
// success or the engine's error code, which tests compare with failed(...).
Result open_q(World& w, std::int64_t sq, std::optional<std::uint64_t> deadline = std::nullopt) {
  return w.result([&](ResultReply r) { return open_cmd(sq, deadline, std::move(r)); });
}
Result close_q(World& w, std::int64_t sq) {
  return w.result([&](ResultReply r) { return cmd::CloseQuestion{sq, std::move(r)}; });
}
// Tests move the clock right after this call, so they count on the acknowledgement coming once the
// engine has dealt with the pause.
void pause(World& w, bool on) {
  w.ack([&](AckReply r) { return cmd::Pause{on, std::move(r)}; });
}

// Joins id and kind in the order the writer applied them, so closing question 2 reads "2closed".
// Call settle() first, or late marks are missed.
std::vector<std::string> marks(World& w) {
  std::vector<std::string> out;
  for (const auto& m : w.writer.applied_of<persist::MarkQuestion>()) out.push_back(std::to_string(m.sq_id) + m.kind);
  return out;
}

// Nobody has joined this state. Messages such as question_close or deadline still reach a bare
// device, but question_open goes to connected participants, so tests for it must call join_as
// first.
state::SessionState plan(std::vector<state::PlaylistItem> items) { return state::SessionState("J", std::move(items)); }

// Id 99 is not in the playlist, so each answer shows which check comes first: the ended session
// hides the open question, and the open question hides the unknown id.
TEST(EngineFlow, OpenChecksEndedThenOtherOpenThenUnknown) {
  auto s = plan({testing::item(1), testing::item(2)});
  s.items[1].state = ItemState::Open;
  {
    // Works on a copy, because the unchanged state is moved into the second World below.
    auto ended = s;
    ended.phase = state::Phase::Ended;
    World w(std::move(ended));
    EXPECT_EQ(open_q(w, 99), failed(Code::SessionEnded));
  }
  World w(std::move(s));
  EXPECT_EQ(open_q(w, 99), failed(Code::OtherQuestionOpen));
  EXPECT_EQ(close_q(w, 2), Result());
  EXPECT_EQ(open_q(w, 99), failed(Code::UnknownQuestion));
  w.settle();
  // Only the successful close left a mark; the refused opens wrote nothing to the store.
  EXPECT_EQ(marks(w), std::vector<std::string>{"2closed"});
}

// The second open asks for 129 s from now, yet the message still carries the first deadline of 30
// s. It succeeds, is announced and is marked in the store again, so a repeated open is not an
// error.
TEST(EngineFlow, ReopeningTheOpenQuestionKeepsItsDeadlineAndAnnouncesItAgain) {
  auto s = plan({testing::item(1, "mc_single", kChoices)});
  s.join_as("d", std::string("Dora"), {});
  World w(std::move(s));
  auto dev = w.device("d");
  const auto deadline = w.clock.now + 30'000;
  EXPECT_EQ(open_q(w, 1, deadline), Result());
  EXPECT_EQ(open_q(w, 1, deadline + 99'000), Result());
  w.settle();
  const auto opens = testing::received(dev, "question_open");
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[1]["deadline_ms"], deadline);
  EXPECT_EQ(opens[1]["sq_id"], 1);
  EXPECT_EQ(marks(w), (std::vector<std::string>{"1open", "1open"}));
}

TEST(EngineFlow, QuestionOpenReachesOnlyDevicesThatMaySeeIt) {
  auto s = plan({testing::item(1, "mc_single", kChoices), testing::item(2, "mc_single", kChoices),
                 testing::item(3, "mc_single", kChoices)});
  s.items[2].complex_id = 7;
  for (const auto& [id, name] : {std::pair{"a", "Anna"}, {"b", "Ben"}, {"c", "Cleo"}})
    s.join_as(id, std::string(name), {});
  // Cleo's device is attached but her participant counts as disconnected, so the missing message
  // comes from the state and not from a missing device.
  s.participants["c"].connected = false;
  state::GroupPhase phase;
  phase.groups.push_back({"group-r1-g1", "Gruppe 1", {"a"}, {"Anna"}, std::nullopt});
  phase.groups.push_back({"group-r1-g2", "Gruppe 2", {"b"}, {"Ben"}, std::nullopt});
  // Question 1 is a task of the second group alone: Ben, its member, gets it and Anna does not.
  // The device attached under the group's own id gets nothing either.
  phase.task_of[1] = {"group-r1-g2"};
  s.set_group_phase(phase);
  World w(std::move(s));
  auto a = w.device("a");
  auto b = w.device("b");
  auto c = w.device("c");
  auto slot = w.device("group-r1-g2");
  EXPECT_EQ(open_q(w, 1), Result());
  w.settle();
  EXPECT_TRUE(testing::received(a, "question_open").empty());
  EXPECT_EQ(testing::received(b, "question_open").size(), 1u);
  EXPECT_TRUE(testing::received(c, "question_open").empty());  // not connected
  EXPECT_TRUE(testing::received(slot, "question_open").empty());
  // Without tasks for it every connected person gets the question; a block item none.
  EXPECT_EQ(close_q(w, 1), Result());
  EXPECT_EQ(open_q(w, 2), Result());
  EXPECT_EQ(close_q(w, 2), Result());
  EXPECT_EQ(open_q(w, 3), Result());
  w.settle();
  EXPECT_EQ(testing::received(a, "question_open").size(), 1u);
  // Ben's two are questions 1 and 2, Anna's one is question 2. Question 3 opened successfully but
  // added to neither count, as it belongs to block 7.
  EXPECT_EQ(testing::received(b, "question_open").size(), 2u);
}

// The discussion flag is true when the next item is round 2 of the same question, still pending
// and outside a block. Each later row changes just one of these from the first: the block, the
// state or the round.
TEST(EngineFlow, CloseTellsWhetherThePeerDiscussionFollows) {
  struct Case {
    const char* what;
    bool in_block;
    ItemState next_state;
    std::uint64_t next_round;
    bool discussion;
  };
  const std::vector<Case> cases = {
      {"round 2 pending next", false, ItemState::Pending, 2, true},
      {"inside a block", true, ItemState::Pending, 2, false},
      {"round 2 already closed", false, ItemState::Closed, 2, false},
      {"next is another question", false, ItemState::Pending, 1, false},
  };
  for (const auto& c : cases) {
    auto s = plan({testing::item(1), testing::item(2)});
    s.items[1].question_id = 1;
    s.items[1].round = c.next_round;
    s.items[1].state = c.next_state;
    if (c.in_block) s.items[0].complex_id = s.items[1].complex_id = 5;
    s.items[0].state = ItemState::Open;
    World w(std::move(s));
    auto dev = w.device("d");
    EXPECT_EQ(close_q(w, 1), Result()) << c.what;
    w.settle();
    // Comparing the whole list also proves that the close is announced exactly once and carries no
    // further fields.
    EXPECT_EQ(testing::received(dev, "question_close"),
              std::vector<json>{json({{"sq_id", 1}, {"discussion", c.discussion}})})
        << c.what;
  }
}

// A reveal needs a closed question and a solution needs a revealed one. Question 2 is still
// pending and 9 does not exist, which gives the two different errors.
TEST(EngineFlow, RevealAndSolutionNeedTheirStates) {
  auto s = plan({testing::item(1, "mc_single", kChoices), testing::item(2, "mc_single", kChoices)});
  s.items[0].solution_md = "A ist richtig";
  s.items[0].state = ItemState::Closed;
  World w(std::move(s));
  auto dev = w.device("d");
  const auto reveal = [&](std::int64_t sq) {
    return w.result([&](ResultReply r) { return cmd::Reveal{sq, std::move(r)}; });
  };
  const auto solution = [&](std::int64_t sq) {
    return w.result([&](ResultReply r) { return cmd::SendSolution{sq, std::move(r)}; });
  };
  EXPECT_EQ(reveal(2), failed(Code::TransitionNotAllowed));
  EXPECT_EQ(reveal(9), failed(Code::UnknownQuestion));
  EXPECT_EQ(solution(1), failed(Code::TransitionNotAllowed));
  EXPECT_EQ(reveal(1), Result());
  // Revealing twice is allowed, and both times a message and a mark go out.
  EXPECT_EQ(reveal(1), Result());
  EXPECT_EQ(solution(1), Result());
  w.settle();
  const auto reveals = testing::received(dev, "reveal");
  // Two reveals and one solution make three messages, since the solution travels as another
  // "reveal", now with its text filled in. It adds no store mark, so the marks below number two.
  ASSERT_EQ(reveals.size(), 3u);
  EXPECT_EQ(reveals[0]["solution_md"], "");
  EXPECT_EQ(reveals[2]["solution_md"], "A ist richtig");
  EXPECT_EQ(marks(w), (std::vector<std::string>{"1revealed", "1revealed"}));
}

// The pause at t0 parks 30 s and sends a null deadline. After 10 s on the clock, the resume sets
// the deadline to now plus the parked time, t0 + 40 s, so the paused time costs nobody anything.
TEST(EngineFlow, PauseParksTheTimeLeftAndResumeStartsItAfresh) {
  auto s = plan({testing::item(1)});
  World w(std::move(s));
  auto dev = w.device("d");
  const auto t0 = w.clock.now.load();
  EXPECT_EQ(open_q(w, 1, t0 + 30'000), Result());
  pause(w, true);
  pause(w, true);  // parks nothing new
  w.clock.now = t0 + 10'000;
  pause(w, false);
  w.settle();
  const auto deadlines = testing::received(dev, "deadline");
  // One message for the pause and one for the resume; the repeated pause sends none.
  ASSERT_EQ(deadlines.size(), 2u);
  EXPECT_TRUE(deadlines[0]["deadline_ms"].is_null());
  EXPECT_EQ(deadlines[1]["deadline_ms"], t0 + 10'000 + 30'000);
  EXPECT_EQ(deadlines[1]["server_now_ms"], t0 + 10'000);
}

TEST(EngineFlow, TheDevicesLearnOfAPauseAndAJoiningOneFindsIt) {
  World w(plan({testing::item(1)}));
  auto dev = w.device("d");
  pause(w, true);
  pause(w, true);  // no second notice
  const auto during = w.join_named("late", "Lena");
  ASSERT_TRUE(during.has_value());
  EXPECT_TRUE(during->paused);
  // Looks at the wire text as well as the field, because a device sees only what is serialised.
  EXPECT_NE(protocol::ServerMsg(*during).to_envelope_json().find(R"("paused":true)"), std::string::npos);
  pause(w, false);
  const auto after = w.join_named("later", "Ole");
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->paused);
  w.settle();
  EXPECT_EQ(testing::received(dev, "pause"), (std::vector<json>{json({{"paused", true}}), json({{"paused", false}})}));
}

// Closing must drop the time parked by a pause, whether the item is closed alone or through its
// block. Otherwise a resume at t0 + 5 s would give the reopened question the old 30 s and replace
// its deadline of t0 + 90 s by t0 + 35 s.
TEST(EngineFlow, AClosedItemsParkedTimeNeverComesBack) {
  for (const bool by_block : {false, true}) {
    auto s = plan({testing::item(1)});
    if (by_block) s.items[0].complex_id = 4;
    World w(std::move(s));
    auto dev = w.device("d");
    const auto t0 = w.clock.now.load();
    if (by_block)
      EXPECT_EQ(w.result([&](ResultReply r) { return cmd::OpenUnit{t0 + 30'000, 4, std::move(r)}; }), Result());
    else
      EXPECT_EQ(open_q(w, 1, t0 + 30'000), Result());
    pause(w, true);
    if (by_block)
      EXPECT_EQ(w.result([](ResultReply r) { return cmd::CloseUnit{4, std::move(r)}; }), Result());
    else
      EXPECT_EQ(close_q(w, 1), Result());
    // Reopened while the session is still paused, so that the resume below meets a question with a
    // new deadline.
    EXPECT_EQ(open_q(w, 1, t0 + 90'000), Result());
    w.clock.now = t0 + 5'000;
    pause(w, false);
    w.settle();
    EXPECT_LE(testing::received(dev, "deadline").size(), 1u) << by_block;
    // The new deadline stands; no resume message brought back the old 30 s.
    for (const auto& d : testing::received(dev, "deadline"))
      EXPECT_NE(d["deadline_ms"], t0 + 5'000 + 30'000) << by_block;
    // The outer optional tells whether a reply came at all; the inner one is empty because an open
    // question has no review data.
    const auto review = w.ask<std::optional<json>>([](auto tx) { return cmd::ReviewData{1, std::move(tx)}; });
    ASSERT_TRUE(review);
    EXPECT_FALSE(review->has_value());  // still open
  }
}

TEST(EngineFlow, SetDeadlineAndLock) {
  auto s = plan({testing::item(1)});
  World w(std::move(s));
  auto dev = w.device("d");
  auto sub = w.subscriber();
  const auto t0 = w.clock.now.load();
  // With no question open there is no deadline to set, and the lock is already off. Both commands
  // are acknowledged but must cause neither a device message nor a snapshot.
  w.ack([&](AckReply r) { return cmd::SetDeadline{t0 + 5'000, std::move(r)}; });
  w.ack([](AckReply r) { return cmd::SetDeadlineLock{false, std::move(r)}; });
  w.settle();
  EXPECT_TRUE(dev.wire().empty());
  EXPECT_TRUE(sub.snapshots().empty());
  w.ack([](AckReply r) { return cmd::SetDeadlineLock{true, std::move(r)}; });
  w.settle();
  // Switching the lock on is announced through the deadline message even with no deadline running,
  // hence the null.
  EXPECT_EQ(testing::received(dev, "deadline"),
            std::vector<json>{json({{"deadline_ms", nullptr}, {"deadline_lock", true}, {"server_now_ms", t0}})});
  EXPECT_TRUE(sub.snapshots().empty());
  // Paused with a deadline already passed: 0 ms parked, resumed as "now".
  EXPECT_EQ(open_q(w, 1), Result());
  pause(w, true);
  // Setting a deadline during a pause replaces the parked time. This one lies 1 s in the past, so
  // the time left must stop at 0; as an unsigned difference it would wrap to a huge value.
  w.ack([&](AckReply r) { return cmd::SetDeadline{t0 - 1'000, std::move(r)}; });
  w.clock.now = t0 + 2'000;
  pause(w, false);
  w.settle();
  const auto deadlines = testing::received(dev, "deadline");
  ASSERT_FALSE(deadlines.empty());
  EXPECT_EQ(deadlines.back()["deadline_ms"], t0 + 2'000);
}

// A unit must be open before it can be closed, so CloseUnit fails both before OpenUnit and after
// the first close.
TEST(EngineFlow, InsertItemsNextAndUnits) {
  auto s = plan({testing::item(1), testing::item(2), testing::item(3)});
  s.items[1].complex_id = s.items[2].complex_id = 8;
  World w(std::move(s));
  std::vector<state::PlaylistItem> more{testing::item(10), testing::item(11)};
  EXPECT_EQ(w.result([&](ResultReply r) { return cmd::InsertItemsNext{more, {}, false, std::move(r)}; }), Result());
  EXPECT_EQ(w.result([](ResultReply r) {
    return cmd::CloseUnit{8, std::move(r)};
  }),
            failed(Code::TransitionNotAllowed));
  EXPECT_EQ(w.result([](ResultReply r) { return cmd::OpenUnit{std::nullopt, 8, std::move(r)}; }), Result());
  EXPECT_EQ(w.result([](ResultReply r) { return cmd::CloseUnit{8, std::move(r)}; }), Result());
  EXPECT_EQ(w.result([](ResultReply r) {
    return cmd::CloseUnit{8, std::move(r)};
  }),
            failed(Code::TransitionNotAllowed));
  w.settle();
  // A unit is stored item by item: its two items are marked open in playlist order, then closed in
  // the same order.
  EXPECT_EQ(marks(w), (std::vector<std::string>{"2open", "3open", "2closed", "3closed"}));
  // The appended items sit at the end in their order: 11 opens only once 10 is no longer open.
  EXPECT_EQ(open_q(w, 10), Result());
  EXPECT_EQ(open_q(w, 11), failed(Code::OtherQuestionOpen));
  w.send(cmd::End{});
}

// The language is trimmed and put in lower case before it is sent, so " EN " reaches the devices
// as "en". Language, review and dismissal each send one message of their own type.
TEST(EngineFlow, SwitchesTheDevicesFollow) {
  World w(plan({testing::item(1)}));
  auto dev = w.device("d");
  auto sub = w.subscriber();
  w.ack([](AckReply r) { return cmd::SetQuestionLang{" EN ", std::move(r)}; });
  w.ack([](AckReply r) { return cmd::SetReview{true, std::move(r)}; });
  w.ack([](AckReply r) { return cmd::SetBeamerOnly{true, std::move(r)}; });
  w.ack([](AckReply r) { return cmd::DismissDiscussion{std::move(r)}; });
  w.settle();
  EXPECT_EQ(testing::received(dev, "question_lang"), std::vector<json>{json({{"lang", "en"}})});
  EXPECT_EQ(testing::received(dev, "review"), std::vector<json>{json({{"on", true}})});
  EXPECT_EQ(testing::received(dev, "dismiss").size(), 1u);
  EXPECT_FALSE(sub.snapshots().empty());
}

}  // namespace
}  // namespace zv::session
