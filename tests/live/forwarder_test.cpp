/*
 * Checks how a session's events reach the cockpit: the throttle is driven with made-up times, the
 * payload builders are compared as JSON, and the forwarder runs on a real channel and timer.
 * SnapshotThrottle answers an offer with the snapshot to send now or with nothing, and a held one
 * comes out later through fire or flush. The last test follows the same rule through the whole
 * path, with snapshots thinned to one per 150 ms while answers and presence pass straight through.
 */
#include "live/forwarder.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "live_fixture.hpp"

namespace zv::live {
namespace {

using namespace std::chrono_literals;
using Clock = SnapshotThrottle::Clock;

Snapshot snap(int n) { return std::make_shared<const nlohmann::json>(nlohmann::json{{"n", n}}); }
// -1 stands for no snapshot, so a held-back one cannot be mistaken for snap(0), which the burst
// test uses.
int n_of(const std::optional<Snapshot>& s) { return s ? (*s)->at("n").get<int>() : -1; }

TEST(SnapshotThrottle, FirstSnapshotAfterQuietGoesOutAtOnce) {
  const auto t0 = Clock::now();
  SnapshotThrottle t(t0);
  EXPECT_EQ(n_of(t.offer(snap(1), t0)), 1);
  EXPECT_EQ(t.due(), std::nullopt);
  EXPECT_EQ(n_of(t.offer(snap(2), t0 + 400ms)), 2);  // quiet again
}

TEST(SnapshotThrottle, ABurstGivesTheNewestAtTheOldDeadline) {
  const auto t0 = Clock::now();
  SnapshotThrottle t(t0);
  ASSERT_EQ(n_of(t.offer(snap(0), t0)), 0);
  EXPECT_EQ(t.offer(snap(1), t0 + 10ms), std::nullopt);
  EXPECT_EQ(t.due(), t0 + 150ms);
  EXPECT_EQ(t.offer(snap(2), t0 + 20ms), std::nullopt);
  EXPECT_EQ(t.offer(snap(3), t0 + 30ms), std::nullopt);
  EXPECT_EQ(t.due(), t0 + 150ms);  // replacing keeps the deadline
  EXPECT_EQ(n_of(t.fire(t0 + 150ms)), 3);
  EXPECT_EQ(t.due(), std::nullopt);
  EXPECT_EQ(t.fire(t0 + 160ms), std::nullopt);
  // After the timed emission the next one waits a whole interval again.
  EXPECT_EQ(t.offer(snap(4), t0 + 200ms), std::nullopt);
  // The interval counts from the emission at 150 ms, not from the offer at 200 ms: 150 + 150 =
  // 300.
  EXPECT_EQ(t.due(), t0 + 300ms);
}

TEST(SnapshotThrottle, ClosingFlushesThePendingSnapshot) {
  const auto t0 = Clock::now();
  SnapshotThrottle t(t0);
  (void)t.offer(snap(1), t0);
  (void)t.offer(snap(2), t0 + 1ms);
  EXPECT_EQ(n_of(t.flush()), 2);
  EXPECT_EQ(t.flush(), std::nullopt);
}

TEST(ForwarderPayloads, PresenceAndAnswers) {
  EXPECT_EQ(presence_payload({"dev-1", "Anna", true}), (nlohmann::json{{"connected", true}, {"label", "Anna"}}));
  struct Row {
    std::optional<double> taken;
    nlohmann::json expected;
  };
  // A missing time and one JSON cannot express, infinity or NaN, both come out as null; 2.5 passes
  // unchanged.
  for (const auto& row : {Row{std::nullopt, nullptr}, Row{std::numeric_limits<double>::infinity(), nullptr},
                          Row{std::nan(""), nullptr}, Row{2.5, 2.5}}) {
    session::event::AnswerIn a{row.taken, "dev-1", "Anna", {{"choice", 1}}, 7, true};
    // No holder was given here, so the device's own id stands in as holder.
    EXPECT_EQ(answer_in_payload(a), (nlohmann::json{{"client_id", "dev-1"},
                                                    {"label", "Anna"},
                                                    {"sq_id", 7},
                                                    {"time_taken_s", row.expected},
                                                    {"payload", {{"choice", 1}}},
                                                    {"variant", true},
                                                    {"holder", "dev-1"}}));
  }
  // A member's answer for the group names the slot it stands under beside the member's device.
  session::event::AnswerIn group{std::nullopt, "dev-2", "Gruppe 1", {{"choice", 0}}, 7, false, "group-r1-g1"};
  EXPECT_EQ(answer_in_payload(group)["client_id"], "dev-2");
  EXPECT_EQ(answer_in_payload(group)["holder"], "group-r1-g1");
}

TEST(Forwarder, ThrottlesOnARealTimer) {
  std::mutex m;
  std::vector<std::pair<std::string, nlohmann::json>> seen;
  std::vector<Clock::time_point> at;
  std::atomic<bool> ended{false};
  auto [tx, rx] = rt::broadcast::channel<session::Event>(8192);
  spawn_forwarder(
      [&](std::string_view name, const nlohmann::json& payload) {
        std::lock_guard lock(m);
        seen.emplace_back(std::string(name), payload);
        at.push_back(Clock::now());
      },
      std::move(rx), [&] { ended = true; });
  // Takes the mutex itself, so it must not be called while the test holds m, which is not
  // recursive.
  auto count = [&] {
    std::lock_guard lock(m);
    return seen.size();
  };
  const auto t0 = Clock::now();
  tx.send(session::Event(session::event::Cockpit{snap(1)}));
  ASSERT_TRUE(testing::eventually([&] { return count() == 1; }));
  tx.send(session::Event(session::event::Cockpit{snap(2)}));
  tx.send(session::Event(session::event::Cockpit{snap(3)}));
  tx.send(session::Event(session::event::AnswerIn{std::nullopt, "d", "Anna", {{"x", 1}}, 2, false}));
  tx.send(session::Event(session::event::Presence{"d", "Anna", false}));
  tx.send(session::to_all(session::protocol::ServerMsg(session::protocol::msg::Dismiss{})));
  // Six events make four calls: snapshots 2 and 3 merge, and the dismiss message to the devices is
  // not forwarded.
  ASSERT_TRUE(testing::eventually([&] { return count() == 4; }));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(seen[1].first, "session://answer_in");  // before the pending snapshot
    EXPECT_EQ(seen[2].first, "session://presence");
    EXPECT_EQ(seen[3].first, "session://state");
    EXPECT_EQ(seen[3].second.at("n"), 3);
    // The times are taken inside the callback and may differ a little from the throttle's own,
    // hence 140 rather than 150 ms.
    EXPECT_GE(at[3] - at[0], 140ms);
    EXPECT_LT(at[1] - t0, 140ms);
  }
  tx.send(session::Event(session::event::Cockpit{snap(4)}));  // pending when the engine goes
  { auto gone = std::move(tx); }
  ASSERT_TRUE(testing::eventually([&] { return ended.load(); }));
  std::lock_guard lock(m);
  // Read without waiting, so the flushed snapshot must have been delivered before the end callback
  // ran.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[4].second.at("n"), 4);
}

}  // namespace
}  // namespace zv::live
