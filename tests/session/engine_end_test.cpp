/*
 * Checks what the engine stores and tells its devices when a session is suspended or ended. A test
 * builds a SessionState, moves it into a World, sends commands and then reads three outputs: the
 * operations the writer applied, the messages a device received and the snapshots a subscriber
 * saw. The engine's end and the writer's progress are waited for separately, and both waits must
 * come before the stored operations are read. Suspend leaves an open question open, while End
 * closes it in memory only.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "device_world.hpp"

namespace zv::session {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::World;
using testing::WorldOptions;

using testing::kGradedChoices;

// Dora joins under the id "d", the same id the tests pass to device(), so that device belongs to a
// participant.
state::SessionState two_question_lesson() {
  state::SessionState s("J",
                        {testing::item(1, "mc_single", kGradedChoices), testing::item(2, "mc_single", kGradedChoices)});
  s.join_as("d", std::string("Dora"), {});
  return s;
}

using testing::types;

// Call it only after waiting for the Suspend to be applied. The count check is not fatal, so an
// empty list yields a null json instead of calling front() on an empty vector.
json stored_snapshot(World& w) {
  const auto ops = w.writer.applied_of<persist::Suspend>();
  EXPECT_EQ(ops.size(), 1u);
  return ops.empty() ? json() : ops.front().value;
}

// Waits for the task to have ended: its command channel closes once the engine lets go of it.
void wait_ended(World& w) {
  // A fatal assertion in a helper returns from the helper only; the calling test runs on after a
  // timeout.
  ASSERT_TRUE(testing::eventually([&] { return w.handle.cmd.is_closed(); }));
}

TEST(EngineSuspend, AnOpenQuestionStaysOpenWithoutItsDeadlineAndTheLastSnapshotShowsTheEnd) {
  World w(two_question_lesson());
  auto dev = w.device("d");
  auto sub = w.subscriber();
  const auto deadline = w.clock.now + 60'000;
  ASSERT_EQ(w.result([&](ResultReply r) { return cmd::OpenQuestion{deadline, 1, std::move(r)}; }), Result());
  w.send(cmd::Suspend{json{{"relay_key", "k1"}, {"group_set_id", nullptr}}});
  wait_ended(w);
  // The closed command channel says nothing about the store, so the writer gets its own wait.
  ASSERT_TRUE(testing::eventually([&] { return w.writer.applied_of<persist::Suspend>().size() == 1; }));

  const json snapshot = stored_snapshot(w);
  EXPECT_EQ(snapshot["relay_key"], "k1");
  // A null from the command must stay as a key with a null value, not vanish in the merge.
  EXPECT_TRUE(snapshot.contains("group_set_id"));
  // Searching the whole dumped text for the deadline's digits finds it under whatever key or depth
  // it might be stored.
  EXPECT_EQ(snapshot.dump().find(std::to_string(deadline)), std::string::npos) << "no deadline is kept";
  // Nothing closed the question: the store still has it open.
  for (const auto& m : w.writer.applied_of<persist::MarkQuestion>()) EXPECT_EQ(m.kind, "open");

  const auto snaps = sub.snapshots();
  ASSERT_FALSE(snaps.empty());
  EXPECT_EQ(snaps.back()["phase"], "ended");
  EXPECT_EQ(snaps.back()["active"]["sq_id"], 1);
  EXPECT_TRUE(snaps.back()["active"]["deadline_ms"].is_null());
  EXPECT_EQ(types(dev).back(), "session_suspended");
}

// The first part sends values with nothing to merge: null, an array, a text and an empty object
// must each leave the stored snapshot equal to the state's own hints. The second part sends an
// object whose keys replace those of the state.
TEST(EngineSuspend, TheCommandsObjectIsMergedOverTheStatesKeys) {
  struct Case {
    const char* name;
    json extras;
  };
  const std::vector<Case> cases{
      {"null", nullptr}, {"array", json::array({1, 2})}, {"text", "x"}, {"object", json::object()}};
  for (const auto& c : cases) {
    auto s = two_question_lesson();
    s.followup_days = 3;
    // Taken before the state is moved into the World, since s must not be read after that.
    const json hints = s.suspend_hints();
    World w(std::move(s));
    w.send(cmd::Suspend{c.extras});
    wait_ended(w);
    ASSERT_TRUE(testing::eventually([&] { return w.writer.applied_of<persist::Suspend>().size() == 1; })) << c.name;
    EXPECT_EQ(stored_snapshot(w), hints) << c.name;
  }

  World w(two_question_lesson());
  w.send(
      cmd::Suspend{json{{"followup_days", 99}, {"removed_clients", {"gone-1", "gone-2"}}, {"groups_plan", nullptr}}});
  wait_ended(w);
  ASSERT_TRUE(testing::eventually([&] { return w.writer.applied_of<persist::Suspend>().size() == 1; }));
  const json snapshot = stored_snapshot(w);
  EXPECT_EQ(snapshot["followup_days"], 99);  // the command's value wins
  EXPECT_EQ(snapshot["removed_clients"], json({"gone-1", "gone-2"}));
  EXPECT_TRUE(snapshot["groups_plan"].is_null());
  // Fixes the total number of keys after the merge, so a key added to or dropped from the snapshot
  // shows up here.
  EXPECT_EQ(snapshot.size(), 22u);
}

// Item 1 starts out revealed and item 2 is merely opened, so the follow-up for 7 days must list
// item 1 alone. With 0 days no follow-up may be sent at all.
TEST(EngineEnd, TheFollowUpGoesOutBeforeTheEndOnlyWhenItHasDays) {
  for (const std::uint32_t days : {0u, 7u}) {
    auto s = two_question_lesson();
    s.followup_days = days;
    s.items[0].state = state::ItemState::Revealed;
    World w(std::move(s));
    auto dev = w.device("d");
    ASSERT_EQ(w.result([](ResultReply r) { return cmd::OpenQuestion{std::nullopt, 2, std::move(r)}; }), Result());
    w.send(cmd::End{});
    wait_ended(w);
    ASSERT_TRUE(testing::eventually([&] { return w.writer.applied_of<persist::End>().size() == 1; }));
    const auto seen = types(dev);
    // Gives the index of the first message of a type, or seen.size() if there is none. That is why
    // session_end is first checked to lie below the size; two indexes can then be compared as send
    // order.
    const auto at = [&](const char* t) { return std::find(seen.begin(), seen.end(), t) - seen.begin(); };
    ASSERT_LT(at("session_end"), static_cast<std::ptrdiff_t>(seen.size())) << days;
    EXPECT_EQ(seen.back(), "session_end");
    const auto followups = testing::received(dev, "followup");
    if (days == 0) {
      EXPECT_TRUE(followups.empty());
      continue;
    }
    ASSERT_EQ(followups.size(), 1u);
    EXPECT_LT(at("followup"), at("session_end"));
    EXPECT_EQ(followups[0]["days"], 7);
    ASSERT_EQ(followups[0]["items"].size(), 1u);
    EXPECT_EQ(followups[0]["items"][0]["q"]["sq_id"], 1);
    // The open question was closed in memory only: no store mark for it.
    for (const auto& m : w.writer.applied_of<persist::MarkQuestion>()) EXPECT_EQ(m.kind, "open");
  }
}

// The database must learn of the stop: with the writer's queue full, the engine waits for room,
// and what is queued behind the last command is never handled.
TEST(EngineEnd, SuspendAndEndWaitForRoomInAFullStoreQueue) {
  for (const bool suspend : {false, true}) {
    World w(two_question_lesson(), WorldOptions{true, false, {}});
    auto dev = w.device("d");
    // Each ExcludeQuestion puts one operation in the store queue, and the writer applies none
    // until open() is called. The receivers are dropped at once, as nobody reads these replies.
    for (std::size_t i = 0; i < persist_capacity; ++i) {
      auto [tx, rx] = rt::oneshot::channel<Result>();
      w.send(cmd::ExcludeQuestion{1, i % 2 == 0, std::move(tx)});
    }
    // The queue must be full before the last command is sent, or the engine would find room and
    // not have to wait.
    ASSERT_TRUE(testing::eventually([&] { return w.writer.queued() == persist_capacity; }));
    if (suspend)
      w.send(cmd::Suspend{json{{"relay_key", "k"}}});
    else
      w.send(cmd::End{});
    // Queued behind the last command, these are never handled: their replies close.
    auto [tag_tx, tag_rx] = rt::oneshot::channel<Result>();
    auto [pick_tx, pick_rx] = rt::oneshot::channel<std::optional<std::string>>();
    w.send(cmd::QaTag{"tag", 1, std::move(tag_tx)});
    w.send(cmd::Pick{false, std::move(pick_tx)});
    // A blocked engine gives no event to wait for, so a fixed pause gives it the chance to go
    // wrong before the checks that nothing moved.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(w.writer.queued(), persist_capacity) << suspend;
    EXPECT_TRUE(testing::received(dev, suspend ? "session_suspended" : "session_end").empty()) << suspend;
    EXPECT_FALSE(tag_rx.ready());

    w.writer.open();
    // An empty result means that the sender was dropped without a value, which is how an unhandled
    // command shows. ready() turns true for a closed channel too.
    EXPECT_FALSE(tag_rx.recv_blocking(5000ms)) << suspend;
    EXPECT_FALSE(pick_rx.recv_blocking(5000ms)) << suspend;
    EXPECT_TRUE(tag_rx.ready() && pick_rx.ready());
    // The exclusions fill persist_capacity places and the Suspend or End adds one; an operation
    // from the commands queued behind it would break the count.
    ASSERT_TRUE(testing::eventually([&] { return w.writer.applied().size() == persist_capacity + 1; })) << suspend;
    const auto last = w.writer.applied().back();
    if (suspend) {
      ASSERT_TRUE(std::holds_alternative<persist::Suspend>(last));
      EXPECT_EQ(std::get<persist::Suspend>(last).value["relay_key"], "k");
    } else {
      EXPECT_TRUE(std::holds_alternative<persist::End>(last));
    }
    ASSERT_TRUE(testing::eventually([&] {
      return testing::received(dev, suspend ? "session_suspended" : "session_end").size() == 1;
    })) << suspend;
    wait_ended(w);
  }
}

}  // namespace
}  // namespace zv::session
