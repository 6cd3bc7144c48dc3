#include <gtest/gtest.h>

#include <limits>

#include "common/error.hpp"
#include "rt/runtime.hpp"
#include "session/cockpit.hpp"
#include "engine_harness.hpp"

namespace zv::session {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Harness;

state::Participant participant(std::string id, std::string label, bool connected) {
  state::Participant p;
  p.client_id = std::move(id);
  p.label = std::move(label);
  p.connected = connected;
  return p;
}

TEST(Engine, SnapshotHasTheRosterKeysOfTheState) {
  Harness h;
  auto sub = h.subscriber();
  h.start();
  h.send(cmd::RequestState{});
  const auto snap = sub.snapshot_where([](const json&) { return true; });
  ASSERT_TRUE(snap);
  const auto roster = json::parse(R"({"phase":"lobby","join_code":"ABC123","join_closed":false,"max_devices":500,)"
                                  R"("rejected_devices":0})");
  for (const auto& [key, value] : roster.items()) EXPECT_EQ(snap->at(key), value) << key;
  EXPECT_EQ(snap->at("server_now_ms"), h.clock.now.load()) << "the engine's own clock";
}

TEST(Engine, ACommandBeforeAnySubscriberStillChangesTheState) {
  Harness h;
  h.start();
  ASSERT_TRUE(h.ack([](AckReply r) { return cmd::SetJoinClosed{true, std::move(r)}; }));
  ASSERT_TRUE(h.ack([](AckReply r) { return cmd::SetJoinCode{"XYZ", std::move(r)}; }));
  h.send(cmd::SetMaxDevices{42});
  auto sub = h.subscriber();
  h.send(cmd::RequestState{});
  // The snapshot closing the earlier burst may still reach the new subscriber: wait for the last.
  const auto snap = sub.snapshot_where([](const json& s) { return s["max_devices"] == 42; });
  ASSERT_TRUE(snap);
  EXPECT_EQ((*snap)["join_closed"], true);
  EXPECT_EQ((*snap)["join_code"], "XYZ");
  EXPECT_EQ((*snap)["max_devices"], 42);
}

TEST(Engine, CommandsInOrderAndOneSnapshotPerBurstOrSixtyFourCommands) {
  Harness h;
  auto a = h.subscriber();
  auto b = h.subscriber();
  // Queued before the engine runs: one burst of 200 commands and a final request.
  for (std::uint64_t i = 0; i < 200; ++i) h.send(cmd::SetMaxDevices{i});
  h.send(cmd::RequestState{});
  h.start();
  ASSERT_TRUE(a.snapshot_where([](const json& s) { return s["max_devices"] == 199; }));
  ASSERT_TRUE(b.snapshot_where([](const json& s) { return s["max_devices"] == 199; }));
  const auto values = [](testing::Subscriber& s) {
    std::vector<std::uint64_t> out;
    for (const auto& snap : s.snapshots()) out.push_back(snap["max_devices"]);
    return out;
  };
  EXPECT_EQ(values(a), (std::vector<std::uint64_t>{63, 127, 191, 199}));
  EXPECT_EQ(values(b), values(a));
}

TEST(Engine, RepliesArriveInCommandOrderAndReadTheStateAtThatPoint) {
  state::SessionState s("C", {});
  s.next_participant_no = 7;
  Harness h(std::move(s));
  h.start();
  EXPECT_EQ(h.ask<std::uint32_t>([](auto r) { return cmd::NextParticipantNo{std::move(r)}; }), 7u);
  ASSERT_TRUE(h.ack([](AckReply r) { return cmd::SetJoinCode{"NEW", std::move(r)}; }));
  auto sub = h.subscriber();
  h.send(cmd::DeviceRejected{});
  h.send(cmd::DeviceRejected{});
  EXPECT_TRUE(sub.snapshot_where([](const json& s) { return s["rejected_devices"] == 2 && s["join_code"] == "NEW"; }));
}

TEST(Engine, PeopleListsPersonsOnly) {
  state::SessionState s("C", {});
  for (auto p : {participant("dev-1", "Anna", true), participant("dev-2", "Ben", false),
                 participant("plenum", "Plenum", true), participant("group-r1-g1", "Gruppe 1", true),
                 participant("groupie", "Groupie", true), participant("plenum2", "P2", false)})
    s.participants.emplace(p.client_id, p);
  Harness h(std::move(s));
  h.start();
  auto people = h.ask<std::vector<PersonEntry>>([](auto r) { return cmd::People{std::move(r)}; });
  ASSERT_TRUE(people);
  std::map<std::string, std::pair<std::string, bool>> got;
  for (const auto& p : *people) got[p.client_id] = {p.label, p.connected};
  EXPECT_EQ(got, (std::map<std::string, std::pair<std::string, bool>>{{"dev-1", {"Anna", true}},
                                                                      {"dev-2", {"Ben", false}},
                                                                      {"groupie", {"Groupie", true}},
                                                                      {"plenum2", {"P2", false}}}));
}

TEST(Engine, RejectedDevicesStayAtTheirMaximum) {
  state::SessionState s("C", {});
  s.rejected_devices = std::numeric_limits<std::uint32_t>::max() - 1;
  Harness h(std::move(s));
  auto sub = h.subscriber();
  h.start();
  for (int i = 0; i < 3; ++i) h.send(cmd::DeviceRejected{});
  h.send(cmd::RequestState{});
  EXPECT_TRUE(sub.snapshot_where([](const json& s) { return s["rejected_devices"] == 4294967295u; }));
  for (const auto& snap : sub.snapshots()) EXPECT_GE(snap["rejected_devices"], 4294967294u);
}

TEST(Engine, The257thCommandWaitsForRoom) {
  Harness h;  // not started: nothing is taken from the queue
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(h.handle.cmd.try_send(EngineCmd(cmd::RequestState{})), rt::mpsc::TrySend::Sent);
  EXPECT_EQ(h.handle.cmd.try_send(EngineCmd(cmd::RequestState{})), rt::mpsc::TrySend::Full);
  EXPECT_FALSE(h.handle.send_blocking(cmd::RequestState{}, 20ms));
  h.start();
  EXPECT_TRUE(h.handle.send_blocking(cmd::RequestState{}, 5000ms));
}

TEST(Engine, CommandsQueuedBehindTheEndCloseTheirReply) {
  Harness h;  // not started: everything below is queued before the engine takes the first
  auto [tag_tx, tag_rx] = rt::oneshot::channel<Result>();
  auto [pick_tx, pick_rx] = rt::oneshot::channel<std::optional<std::string>>();
  h.send(cmd::End{});
  h.send(cmd::QaTag{"tag", 1, std::move(tag_tx)});
  h.send(cmd::Pick{false, std::move(pick_tx)});
  h.start();
  EXPECT_FALSE(tag_rx.recv_blocking(5000ms));
  EXPECT_FALSE(pick_rx.recv_blocking(5000ms));
  EXPECT_TRUE(tag_rx.ready() && pick_rx.ready());
  EXPECT_TRUE(testing::eventually([&] { return h.handle.cmd.is_closed(); }));
}

TEST(Engine, AThrowingHandlerIsReportedAndTheLoopGoesOn) {
  Harness h(state::SessionState("C", {}), true, [](const EngineCmd& c) {
    if (const auto* code = std::get_if<cmd::SetJoinCode>(&c)) {
      if (code->code == "json") (void)json("text").get<int>();
      if (code->code == "app") throw AppError::invalid("kaputt");
    }
  });
  auto sub = h.subscriber();
  h.start();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(h.ack([](AckReply r) { return cmd::SetJoinCode{"json", std::move(r)}; }));
  EXPECT_FALSE(h.ack([](AckReply r) { return cmd::SetJoinCode{"app", std::move(r)}; }));
  EXPECT_TRUE(h.ack([](AckReply r) { return cmd::SetJoinCode{"fine", std::move(r)}; }));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Engine: [json.exception.type_error.302] type must be number, but is string\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("Engine: kaputt\n"), std::string::npos) << err;
  // The failed commands changed nothing the snapshot shows.
  const auto snap = sub.snapshot_where([](const json& s) { return s["join_code"] == "fine"; });
  EXPECT_TRUE(snap);
  for (const auto& s : sub.snapshots()) EXPECT_EQ(s["join_code"], "fine");
}

TEST(Engine, SuspendEndsTheTaskAndLaterCommandsAreNeverHandled) {
  Harness h;
  auto sub = h.subscriber();
  auto [tx, rx] = rt::oneshot::channel<std::uint32_t>();
  h.send(cmd::SetMaxDevices{9});
  h.send(cmd::Suspend{json::object()});
  h.send(cmd::NextParticipantNo{std::move(tx)});
  h.start();
  EXPECT_FALSE(rx.recv_blocking(5000ms));
  EXPECT_TRUE(rx.ready());
  const auto snaps = sub.snapshots();
  ASSERT_EQ(snaps.size(), 1u);  // the final state, once
  EXPECT_EQ(snaps[0]["max_devices"], 9);
  EXPECT_TRUE(testing::eventually([&] { return h.handle.cmd.is_closed(); }));
}

TEST(Engine, DroppingEverySenderEndsTheLoopSilently) {
  std::optional<testing::Subscriber> sub;
  {
    Harness h;
    sub.emplace(h.subscriber());
    h.start();
    ASSERT_TRUE(h.ask<std::uint32_t>([](auto r) { return cmd::NextParticipantNo{std::move(r)}; }));
    h.handle = EngineHandle{};
    EXPECT_TRUE(testing::eventually([&] { return sub->pump(); }));
  }
  EXPECT_TRUE(sub->closed);
  EXPECT_TRUE(sub->events.empty());
}

TEST(Engine, SubscribersFallingBehindLearnHowManyEventsTheyLost) {
  Harness h;
  auto reader = h.subscriber();
  auto idle = h.subscriber();
  h.start();
  // One command at a time, each its own burst with its own snapshot; `idle` reads nothing.
  for (std::uint64_t i = 0; i < 8192 + 5; ++i) {
    h.send(cmd::SetMaxDevices{i});
    while (reader.pump(), reader.events.size() < i + 1) std::this_thread::yield();
  }
  idle.pump();
  EXPECT_EQ(idle.lagged, 5u);
  ASSERT_EQ(idle.events.size(), 8192u);
  EXPECT_EQ(std::get<event::Cockpit>(*idle.events.front()).snapshot->at("max_devices"), 5);
}

// A room whose snapshot takes milliseconds to build, so the engine paces its snapshots.
state::SessionState crowded_room(int people) {
  state::SessionState s("C", {});
  for (int i = 0; i < people; ++i) {
    auto p = participant("dev-" + std::to_string(i), "Person " + std::to_string(i), true);
    s.participants.emplace(p.client_id, p);
  }
  return s;
}

std::size_t connected_in(const json& snapshot) {
  std::size_t n = 0;
  for (const auto& p : snapshot.at("participants")) n += p.value("connected", false) ? 1 : 0;
  return n;
}

TEST(Engine, InALargeRoomCommandsOneAtATimeShareSnapshotsAndTheLastShowsTheFinalState) {
  constexpr int kPresent = 4000;
  constexpr int kJoins = 200;
  Harness h(crowded_room(kPresent));
  auto sub = h.subscriber();
  h.start();
  // As the relay bridge joins: each join waits for its reply before the next goes out.
  for (int i = 0; i < kJoins; ++i) {
    auto reply = h.ask<JoinOutcome>([i](auto r) {
      return cmd::Join{
          "new-" + std::to_string(i), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::move(r), {}};
    });
    ASSERT_TRUE(reply && reply->has_value()) << i;
  }
  // The final state arrives without a further command.
  ASSERT_TRUE(sub.snapshot_where([](const json& s) { return connected_in(s) == kPresent + kJoins; }));
  const auto snaps = sub.snapshots();
  EXPECT_LT(snaps.size(), static_cast<std::size_t>(kJoins / 2)) << "joins share snapshots";
  for (std::size_t i = 1; i < snaps.size(); ++i) EXPECT_LE(connected_in(snaps[i - 1]), connected_in(snaps[i]));
}

// Costly snapshots at most a second apart: a loaded machine handles a burst within that.
EngineOptions slow_paced_options() {
  EngineOptions options;
  options.snapshot_quiet = 100ms;  // a burst sent without pauses stays one burst
  options.costly_snapshot_period = 1s;
  return options;
}

TEST(Engine, InALargeRoomAFloodOfCommandsWaitsForTheSnapshotPause) {
  Harness h(crowded_room(4000), slow_paced_options());
  auto sub = h.subscriber();
  for (std::uint64_t i = 0; i < 200; ++i) h.send(cmd::SetMaxDevices{i});
  h.start();
  ASSERT_TRUE(sub.snapshot_where([](const json& s) { return s["max_devices"] == 199; }));
  std::vector<std::uint64_t> values;
  for (const auto& snap : sub.snapshots()) values.push_back(snap["max_devices"]);
  // The first after 64 commands, the burst's end after the pause; fewer than one per 64 between.
  EXPECT_EQ(values.front(), 63u);
  EXPECT_EQ(values.back(), 199u);
  EXPECT_LT(values.size(), 4u);
}

TEST(Engine, InALargeRoomACostlySnapshotWaitsForTheBurstItShows) {
  Harness h(crowded_room(4000), slow_paced_options());
  auto sub = h.subscriber();
  h.start();
  // Two snapshots on their own: the engine now knows its snapshots to be costly.
  for (std::uint64_t i : {1u, 2u}) {
    h.send(cmd::SetMaxDevices{i});
    ASSERT_TRUE(sub.snapshot_where([i](const json& s) { return s["max_devices"] == i; }));
  }
  std::this_thread::sleep_for(1100ms);  // the pause after the last one is over
  const auto before = sub.snapshots().size();
  for (std::uint64_t i = 100; i < 200; ++i) h.send(cmd::SetMaxDevices{i});
  ASSERT_TRUE(sub.snapshot_where([](const json& s) { return s["max_devices"] == 199; }));
  // Not one built at the burst's first command while the rest were still coming.
  const auto snaps = sub.snapshots();
  ASSERT_EQ(snaps.size(), before + 1);
  EXPECT_EQ(snaps.back()["max_devices"], 199);
}

// What building the room's snapshot costs in computing time, the engine's own measure.
std::chrono::nanoseconds snapshot_cost(const state::SessionState& room) {
  auto cheapest = std::chrono::nanoseconds::max();
  for (int i = 0; i < 3; ++i) {
    const auto started = rt::thread_cpu_time() + rt::helpers_cpu_time();
    const auto snapshot = cockpit_snapshot(room);
    cheapest = std::min(cheapest, rt::thread_cpu_time() + rt::helpers_cpu_time() - started);
  }
  return cheapest;
}

TEST(Engine, InALargeRoomABurstWithoutAPauseGetsACostlySnapshotAfterTwentyBuildsTime) {
  EngineOptions options;
  options.snapshot_quiet = 300ms;        // the burst below never pauses that long
  options.costly_snapshot_period = 5ms;  // alone it would allow one every few milliseconds
  const auto cost = snapshot_cost(crowded_room(4000));
  Harness h(crowded_room(4000), std::move(options));
  auto sub = h.subscriber();
  h.start();
  for (std::uint64_t i : {1u, 2u}) {
    h.send(cmd::SetMaxDevices{i});
    ASSERT_TRUE(sub.snapshot_where([i](const json& s) { return s["max_devices"] == i; }));
  }
  sub.pump();
  auto read = sub.events.size();
  std::vector<std::chrono::steady_clock::time_point> arrived;  // snapshots amid the burst, as they came
  std::uint64_t value = 100;
  // Long enough for snapshots amid it on a machine that builds slowly too.
  const auto burst = std::clamp<std::chrono::nanoseconds>(50 * cost, 500ms, 2500ms);
  for (const auto until = std::chrono::steady_clock::now() + burst; std::chrono::steady_clock::now() < until;) {
    h.send(cmd::SetMaxDevices{value++});
    std::this_thread::sleep_for(2ms);
    sub.pump();
    for (; read < sub.events.size(); ++read)
      if (std::holds_alternative<event::Cockpit>(*sub.events[read]))
        arrived.push_back(std::chrono::steady_clock::now());
  }
  const auto last = value - 1;
  ASSERT_TRUE(sub.snapshot_where([last](const json& s) { return s["max_devices"] == last; }));
  ASSERT_FALSE(arrived.empty()) << "the counts move while the burst goes on";
  // Half of twenty builds' cost between two (room for a build that costs less than measured
  // here), or half the longest wait on a machine that builds slowly.
  const auto least_gap = std::min<std::chrono::nanoseconds>(10 * cost, costly_snapshot_longest_wait / 2);
  for (std::size_t i = 1; i < arrived.size(); ++i)
    EXPECT_GE(arrived[i] - arrived[i - 1], least_gap) << i << " of " << arrived.size();
}

TEST(Engine, ErrorMessageHasNoQuestionOrSubmission) {
  EXPECT_EQ(engine_error_msg("full", "voll").to_envelope_json(),
            R"({"v":2,"t":"error","d":{"code":"full","message":"voll"}})");
  const Event e = to_client("dev", engine_error_msg("x", "y"));
  EXPECT_EQ(std::get<event::ToClient>(e).wire, R"({"v":2,"t":"error","d":{"code":"x","message":"y"}})");
}

}  // namespace
}  // namespace zv::session
