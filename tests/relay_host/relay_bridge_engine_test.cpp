// The bridge in front of the real session engine, through the real relay process: what the
// browsers get back depends on the engine's own replies (refusals, acknowledgements, the
// question_open it sends to every device, the end of the session).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "relay/relay_harness.hpp"
#include "relay_host/browser.hpp"
#include "relay_host/fakes.hpp"
#include "server/fernbedienung.hpp"
#include "server/relay_bridge.hpp"
#include "server/relay_files.hpp"
#include "session/relay_state.hpp"
#include "session/device_world.hpp"

namespace zv::server::relay_bridge {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using relay_testing::Browser;
using relay_testing::test_key;
namespace rtest = zv::testing::relay;
namespace stest = zv::session::testing;
namespace state = session::state;

const json kChoices = json::parse(R"({"choices":[{"id":"a","text":"A"},{"id":"b","text":"B"}]})");

// A lesson on the real engine (fake clock, instant store writer) whose devices come only
// through the relay process; the host side runs the supervisor as a relayed session does.
class RelayedLesson {
 public:
  RelayedLesson(std::vector<state::PlaylistItem> items, session::RateLimits limits = {},
                std::size_t fetch_body_max = 1 << 20)
      : RelayedLesson(state::SessionState("K7Q2", std::move(items)), {}, limits, fetch_body_max) {}
  // A lesson of this session state on a relay started with `relay_args`.
  // `nonces`: the host's memory of payloads, a small one to show what pushes a payload out.
  // `idle_place`: how long a device that does nothing keeps its place in a full room.
  RelayedLesson(state::SessionState s, std::vector<std::string> relay_args, session::RateLimits limits = {},
                std::size_t fetch_body_max = 1 << 20, std::shared_ptr<replay_window::ReplayWindow> nonces = nullptr,
                std::chrono::milliseconds idle_place = relay_host::Options{}.idle_place)
      : base_(std::filesystem::temp_directory_path() /
              ("zv-relay-engine-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        world_(std::move(s), stest::WorldOptions{true, true, limits}) {
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(base_ / "media");
    relay_ = std::make_unique<rtest::RelayProcess>(base_ / "relay", std::move(relay_args));
    const auto address = "ws://127.0.0.1:" + std::to_string(relay_->port) + "/relay?role=host";
    relay_host::Options o;
    o.tick = 200ms;
    o.idle_place = idle_place;
    o.files.fetch_body_max = fetch_body_max;
    o.payloads = limits;
    relay_host::Ctx ctx{address,
                        "K7Q2",
                        {},
                        base_ / "media",
                        {},
                        {},
                        world_.handle,
                        test_key(),
                        std::make_shared<relay_host::CountedQuestions>(),
                        o,
                        std::make_shared<relay_host::FetchGate>(4)};
    ctx.auth.host_token = "host-token-1";
    if (nonces) ctx.nonces = std::move(nonces);
    auto first = relay_testing::run_on_runtime(
        relay_host::connect_once(address, "K7Q2", std::string("host-token-1"), std::nullopt, o));
    if (!first) throw std::runtime_error(first.error().shown());
    boost::asio::co_spawn(rt::io(),
                          relay_host::supervise(std::move(ctx), std::move(*first), {base_ / "media", {}, {}, 0}),
                          [ended = ended_](std::exception_ptr) { *ended = true; });
  }
  ~RelayedLesson() {
    world_.handle.cmd.try_send(session::EngineCmd(session::cmd::End{}));
    wait_for_end();
    relay_.reset();
    std::filesystem::remove_all(base_);
    session::relay_state::SPUR_STAND = 0;
  }

  bool wait_for_end(std::chrono::milliseconds limit = 5s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!*ended_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return *ended_;
  }
  void open(std::int64_t sq_id) {
    const auto r = world_.result([&](session::ResultReply tx) {
      return session::cmd::OpenQuestion{{}, sq_id, std::move(tx)};
    });
    ASSERT_TRUE(r.has_value());
  }
  void close(std::int64_t sq_id) {
    const auto r = world_.result([&](session::ResultReply tx) {
      return session::cmd::CloseQuestion{sq_id, std::move(tx)};
    });
    ASSERT_TRUE(r.has_value());
  }
  std::vector<session::PersonEntry> people() {
    auto p = world_.ask<std::vector<session::PersonEntry>>([](auto tx) { return session::cmd::People{std::move(tx)}; });
    return p.value_or(std::vector<session::PersonEntry>{});
  }
  Browser browser(const std::string& page, const std::string& source = "127.0.0.1") {
    return Browser(relay_->port, "K7Q2", page, source);
  }

  stest::World& world() { return world_; }
  rtest::RelayProcess& relay() { return *relay_; }

 private:
  std::filesystem::path base_;
  stest::World world_;
  std::unique_ptr<rtest::RelayProcess> relay_;
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
};

state::PlaylistItem open_item(std::int64_t sq_id, std::string qtype, json options) {
  auto i = stest::item(sq_id, std::move(qtype), std::move(options));
  i.state = state::ItemState::Open;
  return i;
}

bool any_with_submit(const std::vector<json>& messages, const std::string& submit_id) {
  for (const auto& m : messages)
    if (const auto d = m.find("d"); d != m.end() && d->is_object() && d->value("submit_id", "") == submit_id)
      return true;
  return false;
}

// Ids the engine keeps for the plenum and for groups are refused; such a connection stays
// unjoined, so nothing it sends afterwards speaks for the plenum or a group.
TEST(RelayBridgeEngine, ReservedIdsAreRefusedAndTheConnectionStaysUnjoined) {
  RelayedLesson lesson({open_item(1, "mc_single", kChoices)});
  for (const std::string id : {"plenum", "group-r1-g1", "group-free-A"}) {
    SCOPED_TRACE(id);
    auto b = lesson.browser("page-" + id);
    b.join(id);
    const auto refusal = b.next("error");
    ASSERT_TRUE(refusal);
    EXPECT_EQ((*refusal)["d"]["code"], "client_id_reserved");
    b.answer(1, "as-" + id, {{"choice", "a"}});
    // A proper join on the same connection afterwards: its acknowledgement comes after whatever
    // the engine would have said to the refused id's answer.
    b.join("dev-" + id);
    ASSERT_TRUE(b.next("state"));
    b.answer(1, "ok-" + id, {{"choice", "b"}});
    const auto ack = b.next("answer_ack");
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)["d"]["submit_id"], "ok-" + id);
    EXPECT_FALSE(any_with_submit(b.seen, "as-" + id)) << "the refused id's answer reached the engine";
  }
  std::vector<std::string> ids;
  for (const auto& p : lesson.people()) ids.push_back(p.client_id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"dev-group-free-A", "dev-group-r1-g1", "dev-plenum"}));
}

// A refused join changes no routing: neither that of another device with the same client id,
// nor the binding the refused connection already had.
TEST(RelayBridgeEngine, RefusedJoinTakesOverNoRouting) {
  session::RateLimits one_join;
  one_join.joins = 1;  // a second join of the same id within the window is refused
  RelayedLesson lesson({open_item(1, "mc_single", kChoices)}, one_join);
  auto a = lesson.browser("page-a");
  a.join("dev1");
  ASSERT_TRUE(a.next("state"));

  auto b = lesson.browser("page-b");
  b.join("dev1");
  const auto refusal = b.next("error");
  ASSERT_TRUE(refusal);
  EXPECT_EQ((*refusal)["d"]["code"], "rate_limited");
  b.answer(1, "from-b", {{"choice", "b"}});

  // dev1's acknowledgement and its rejected answer still go to the first connection only.
  a.answer(1, "from-a", {{"choice", "a"}});
  const auto ack = a.next("answer_ack");
  ASSERT_TRUE(ack);
  EXPECT_EQ((*ack)["d"]["submit_id"], "from-a");
  a.answer(1, "bad-a", {{"choice", "zzz"}});
  const auto rejected = a.next("error");
  ASSERT_TRUE(rejected);
  EXPECT_EQ((*rejected)["d"]["code"], "answer_rejected");
  EXPECT_EQ((*rejected)["d"]["submit_id"], "bad-a");
  EXPECT_TRUE(a.seen_of("replaced").empty());
  EXPECT_FALSE(b.next("answer_ack", 300ms));
  EXPECT_FALSE(any_with_submit(b.seen, "from-a"));
  EXPECT_FALSE(any_with_submit(a.seen, "from-b")) << "the refused connection's answer was taken as dev1's";

  // The joined connection tries an id the engine refuses: it stays dev1, and dev1 does not leave.
  a.join("plenum");
  const auto reserved = a.next("error");
  ASSERT_TRUE(reserved);
  EXPECT_EQ((*reserved)["d"]["code"], "client_id_reserved");
  a.answer(1, "again-a", {{"choice", "b"}});
  const auto again = a.next("answer_ack");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["d"]["submit_id"], "again-a");
  const auto people = lesson.people();
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people[0].client_id, "dev1");
  EXPECT_TRUE(people[0].connected);
}

// The engine sends question_open to every device one by one: the relay still hears one "stat"
// per question, a reopened question included; the session's end releases the room.
TEST(RelayBridgeEngine, OneStatPerQuestionAndTheEndReleasesTheRoom) {
  RelayedLesson lesson({stest::item(1, "mc_single", kChoices), stest::item(2, "mc_single", kChoices)});
  std::deque<Browser> devices;
  for (int i = 0; i < 3; ++i) {
    devices.emplace_back(lesson.relay().port, "K7Q2", "page-" + std::to_string(i));
    devices.back().join("dev" + std::to_string(i));
    ASSERT_TRUE(devices.back().next("state"));
  }
  for (const std::int64_t sq : {1, 1, 2}) {
    lesson.open(sq);
    for (auto& d : devices) {
      const auto open = d.next("question_open");
      ASSERT_TRUE(open);
      EXPECT_EQ((*open)["d"]["sq_id"], sq);
    }
    lesson.close(sq);
    for (auto& d : devices) ASSERT_TRUE(d.next("question_close"));
  }
  lesson.world().send(session::cmd::End{});
  for (auto& d : devices) {
    ASSERT_TRUE(d.next("session_end"));
    EXPECT_TRUE(d.closed_within(3s));
  }
  EXPECT_TRUE(lesson.wait_for_end()) << "the supervisor reconnected after the end";
  const auto log = lesson.relay().log_text();
  EXPECT_NE(log.find("room K7Q2 released after 2 questions"), std::string::npos) << log;
  // Released, the room takes no browser any more.
  rtest::Ws late(lesson.relay().port);
  late.send(rtest::browser_hello("K7Q2"));
  const auto refused = late.read();
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["t"], "error");
  EXPECT_EQ((*refused)["d"]["code"], "no_host");
}

// A burst of the teacher's own events outruns the relay link (more than the event ring holds, as
// hiding hundreds of wall items at once does): the relayed devices keep their connections, get
// what the wall shows anew, and hear the next question.
TEST(RelayBridgeEngine, ABurstPastTheEventRingResynchronisesTheDevicesWithoutClosingThem) {
  RelayedLesson lesson({stest::item(1, "mc_single", kChoices)});
  std::deque<Browser> devices;
  for (int i = 0; i < 3; ++i) {
    devices.emplace_back(lesson.relay().port, "K7Q2", "page-" + std::to_string(i));
    devices.back().join("dev" + std::to_string(i));
    ASSERT_TRUE(devices.back().next("state"));
  }
  for (std::size_t i = 0; i < 3 * session::event_capacity; ++i)
    lesson.world().handle.events.send(session::to_all(session::protocol::msg::Ping{}));
  lesson.open(1);
  for (auto& d : devices) {
    const auto open = d.next("question_open", 10s);
    ASSERT_TRUE(open) << "a device was closed by the burst";
    EXPECT_EQ((*open)["d"]["sq_id"], 1);
    EXPECT_EQ(std::count(d.frames.begin(), d.frames.end(), "host_gone"), 0);
  }
}

// A burst from many devices at once is read, opened and handled in batches: each device gets its
// own acknowledgements, in the order it sent its answers.
TEST(RelayBridgeEngine, BurstOfAnswersIsAcknowledgedInOrderToEachDevice) {
  RelayedLesson lesson({open_item(1, "mc_single", kChoices), open_item(2, "mc_single", kChoices)},
                       session::RateLimits::lifted());
  constexpr int kDevices = 48;
  std::deque<Browser> devices;
  for (int i = 0; i < kDevices; ++i) {
    devices.emplace_back(lesson.relay().port, "K7Q2", "page-" + std::to_string(i));
    devices.back().join("dev" + std::to_string(i));
    ASSERT_TRUE(devices.back().next("state"));
  }
  for (int i = 0; i < kDevices; ++i)
    for (const std::int64_t sq : {1, 2})
      devices[i].answer(sq, "s" + std::to_string(i) + "-" + std::to_string(sq), {{"choice", "a"}});
  for (int i = 0; i < kDevices; ++i)
    for (const std::int64_t sq : {1, 2}) {
      const auto ack = devices[i].next("answer_ack");
      ASSERT_TRUE(ack) << "device " << i << " question " << sq;
      EXPECT_EQ((*ack)["d"]["submit_id"], "s" + std::to_string(i) + "-" + std::to_string(sq));
    }
}

// Uploads fetched from the relay's store: a good file reaches the engine as a stored upload and is
// acknowledged; a failed fetch tells the device why, and the engine still gets the answer (and,
// its file never stored, refuses it).
TEST(RelayBridgeEngine, UploadFetchOutcomesAndTheEnginesReply) {
  struct Case {
    const char* what;
    std::string content;
    std::optional<std::string> reason;
  };
  const std::string pdf = "%PDF-1.4\n1 0 obj<<>>endobj\n%%EOF\n";
  const Case cases[] = {
      {"stored", pdf, std::nullopt},
      {"too big to fetch", pdf + std::string(6000, ' '), "big"},
      {"not what it claims", "plain words, no document", "type"},
  };
  RelayedLesson lesson({open_item(3, "open", {{"upload", true}})}, {}, 4000);
  auto b = lesson.browser("page-up");
  b.join("dev-up", {"media_table", "media_files"});
  ASSERT_TRUE(b.next("state"));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = std::string(31, 'a' + static_cast<char>(n)) + std::to_string(n);
    const std::string submit = "up-" + std::to_string(n++);
    const auto put = rtest::request(lesson.relay().port, rtest::http::verb::put, "/d/K7Q2/" + id,
                                    test_key().seal_bytes(c.content), "Bearer " + b.up);
    ASSERT_TRUE(put.status == 200 || put.status == 201) << put.status << " " << put.body;
    const json file = {{"up", id}, {"name", "a.pdf"}, {"mime", "application/pdf"}, {"size", c.content.size()}};
    b.answer(3, submit, {{"text", "see the file"}, {"file", file}});
    if (!c.reason) {
      const auto ack = b.next("answer_ack");
      ASSERT_TRUE(ack);
      EXPECT_EQ((*ack)["d"]["submit_id"], submit);
      EXPECT_TRUE(b.seen_of("upload_rejected").empty());
      continue;
    }
    const auto rejected = b.next("upload_rejected");
    ASSERT_TRUE(rejected);
    EXPECT_EQ((*rejected)["d"]["reason"], *c.reason);
    EXPECT_EQ((*rejected)["d"]["sq_id"], 3);
    const auto refused = b.next("error");
    ASSERT_TRUE(refused) << "the answer did not reach the engine";
    EXPECT_EQ((*refused)["d"]["code"], "answer_rejected");
    EXPECT_EQ((*refused)["d"]["submit_id"], submit);
  }
}

// Wrong names and student ids from the school's address, five over each of 21 connections (more
// than an address of the hall network may fail): they lock those connections, each after its five,
// and a pupil behind the same address verifies at once.
TEST(RelayBridgeEngine, WrongStudentIdsLockTheGuessersConnectionsNotTheSchool) {
  state::SessionState s("K7Q2", {});
  s.verified = true;
  s.name_required = true;
  s.verified_roster = {{"Anna Schmidt", 1, "1001"}, {"Ben Schulz", 2, "1002"}};
  RelayedLesson lesson(std::move(s), {});
  const auto per_connection = state::relay_source_failures_before_lock;
  const std::uint32_t connections = state::lan_source_failures_before_lock / per_connection + 1;
  std::size_t failed = 0, locked = 0;
  const auto join = [](const std::string& n, const std::string& name, const std::string& id) {
    return json{{"v", 2},
                {"t", "join"},
                {"d", {{"client_id", "g" + n}, {"session_code", "K7Q2"}, {"name", name}, {"matrikel", id}}}};
  };
  for (std::uint32_t c = 0; c < connections; ++c) {
    auto guesser = lesson.browser("guess-" + std::to_string(c));
    // Another name each time: no person's guesses are what stops it.
    for (std::uint32_t i = 0; i <= per_connection; ++i) {
      const auto n = std::to_string(c * 10 + i);
      guesser.send(join(n, "Nobody" + n, "X" + n));
      const auto refusal = guesser.next("error");
      ASSERT_TRUE(refusal) << n;
      failed += (*refusal)["d"]["code"] == "verify_failed";
      locked += (*refusal)["d"]["code"] == "verify_locked";
    }
  }
  EXPECT_EQ(failed, connections * per_connection);
  EXPECT_EQ(locked, connections) << "each guessing connection is locked after its five";
  auto anna = lesson.browser("anna");
  anna.send({{"v", 2},
             {"t", "join"},
             {"d", {{"client_id", "anna"}, {"session_code", "K7Q2"}, {"name", "Schmidt"}, {"matrikel", "1001"}}}});
  EXPECT_TRUE(anna.next("state")) << (anna.seen_of("error").empty() ? "" : anna.seen_of("error").back().dump());
}

// A room full of joined devices that do nothing: a newcomer gets the place of one of them once
// they have done nothing for the host's idle time, and the room stays at its size.
TEST(RelayBridgeEngine, ANewcomerTakesTheSeatOfADeviceThatDidNothing) {
  RelayedLesson lesson(state::SessionState("K7Q2", {}), {"--room-limit", "2"}, {}, 1 << 20, nullptr, 600ms);
  const auto port = lesson.relay().port;
  std::vector<std::unique_ptr<Browser>> idle;
  for (const std::string id : {"idle-1", "idle-2"}) {
    idle.push_back(std::make_unique<Browser>(port, "K7Q2", id));
    idle.back()->join(id);
    ASSERT_TRUE(idle.back()->next("state")) << id;
  }
  std::size_t turned_away = 0;
  std::unique_ptr<Browser> newcomer;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!newcomer && std::chrono::steady_clock::now() < until) {
    try {
      newcomer = std::make_unique<Browser>(port, "K7Q2", "new");
    } catch (const std::runtime_error&) {
      ++turned_away;  // the room is full until the host calls its devices idle
      std::this_thread::sleep_for(100ms);
    }
  }
  ASSERT_TRUE(newcomer) << "turned away " << turned_away << " times";
  newcomer->join("new");
  EXPECT_TRUE(newcomer->next("state"));
  EXPECT_TRUE(idle[0]->closed_within(5s) || idle[1]->closed_within(5s)) << "one idle device gave its place";
  const auto present = [&] {
    std::size_t n = 0;
    for (const auto& p : lesson.people()) n += p.connected;
    return n;
  };
  const auto settled = std::chrono::steady_clock::now() + 10s;
  while (present() != 2 && std::chrono::steady_clock::now() < settled) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(present(), 2u);
}

// A phone retrying a full room is one device turned away, however often it knocks; another page
// knocking once is a second.
TEST(RelayBridgeEngine, APageRetryingAFullRoomCountsOnce) {
  RelayedLesson lesson(state::SessionState("K7Q2", {}), {"--room-limit", "2"});
  auto cockpit = lesson.world().subscriber();
  std::vector<std::unique_ptr<Browser>> seated;
  for (const std::string id : {"seated-1", "seated-2"}) {
    seated.push_back(std::make_unique<Browser>(lesson.relay().port, "K7Q2", id));
    seated.back()->join(id);
    ASSERT_TRUE(seated.back()->next("state")) << id;
  }
  std::size_t turned_away = 0;
  for (const std::string page : {"retrying", "retrying", "retrying", "other"}) {
    try {
      lesson.browser(page);
    } catch (const std::runtime_error&) {
      ++turned_away;
    }
  }
  ASSERT_EQ(turned_away, 4u);
  // The host hears a leave after the refusals: once it is counted, so are they.
  seated.front().reset();
  const auto settled = std::chrono::steady_clock::now() + 10s;
  const auto present = [&] {
    std::size_t n = 0;
    for (const auto& p : lesson.people()) n += p.connected;
    return n;
  };
  while (present() != 1 && std::chrono::steady_clock::now() < settled) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(present(), 1u);
  std::uint64_t most = 0;
  for (const auto& snap : cockpit.snapshots()) most = std::max(most, snap.value("rejected_devices", std::uint64_t{0}));
  EXPECT_EQ(most, 2u) << "each knock counted as a device";
}

// Thirty wrong rejoin codes from the school's address, over connections of their own: they lock
// those connections, and a pupil behind the same address takes her record back with her code.
TEST(RelayBridgeEngine, WrongRejoinCodesLockTheGuessersConnectionsNotTheSchool) {
  state::SessionState s("K7Q2", {});
  s.participants["old"] = state::Participant{"old", "Old", {}, "B012", false, {}, false, 0, {}, {}, {}, {}};
  RelayedLesson lesson(std::move(s), {});
  std::size_t refused = 0, locked = 0;
  for (int connection = 0; connection < 6; ++connection) {
    auto guesser = lesson.browser("guess-" + std::to_string(connection));
    for (int i = 0; i < 5; ++i) {
      const auto n = std::to_string(connection * 5 + i);
      guesser.send({{"v", 2},
                    {"t", "join"},
                    {"d", {{"client_id", "g" + n}, {"session_code", "K7Q2"}, {"rejoin_code", "Z" + n}}}});
      const auto refusal = guesser.next("error");
      ASSERT_TRUE(refusal) << n;
      refused += (*refusal)["d"]["code"] == "code_unknown";
    }
    guesser.send(
        {{"v", 2},
         {"t", "join"},
         {"d",
          {{"client_id", "g-more-" + std::to_string(connection)}, {"session_code", "K7Q2"}, {"rejoin_code", "B012"}}}});
    const auto more = guesser.next("error");
    ASSERT_TRUE(more) << "the guessing connection went on guessing";
    locked += (*more)["d"]["code"] == "verify_locked";
  }
  EXPECT_EQ(refused, 30u);
  EXPECT_EQ(locked, 6u) << "each guessing connection is locked after its five";
  auto pupil = lesson.browser("pupil");
  pupil.send(
      {{"v", 2}, {"t", "join"}, {"d", {{"client_id", "pupil"}, {"session_code", "K7Q2"}, {"rejoin_code", "B012"}}}});
  const auto back = pupil.next("state");
  EXPECT_TRUE(back) << (pupil.seen_of("error").empty() ? "" : pupil.seen_of("error").back().dump());
}

// Whoever runs the relay sees the sealed payloads: one sent again from another connection is
// refused, and the device it came from is not replaced.
TEST(RelayBridgeEngine, AReplayedPayloadIsRefused) {
  RelayedLesson lesson({open_item(1, "mc_single", kChoices)});
  auto mia = lesson.browser("mia");
  mia.join("mia");
  ASSERT_TRUE(mia.next("state"));
  auto copy = lesson.browser("copy", "127.0.0.2");
  copy.send_sealed(mia.last_sealed);
  EXPECT_FALSE(copy.next("state", 1s));
  EXPECT_TRUE(mia.seen_of("replaced").empty());
  mia.answer(1, "s1", {{"choice", "a"}});
  EXPECT_TRUE(mia.next("answer_ack"));
  EXPECT_TRUE(mia.seen_of("replaced").empty());
}

// A memory of payloads that begins now, and a lesson of one open single choice whose host keeps it.
std::shared_ptr<replay_window::ReplayWindow> memory_from_now(replay_window::Rule rule) {
  return std::make_shared<replay_window::ReplayWindow>(session::now_ms(), rule);
}
RelayedLesson lesson_remembering(std::shared_ptr<replay_window::ReplayWindow> memory) {
  return RelayedLesson(state::SessionState("K7Q2", {open_item(1, "mc_single", kChoices)}), {}, {}, 1 << 20,
                       std::move(memory));
}
// A window short enough for a check to wait it out.
replay_window::Rule short_window() {
  replay_window::Rule rule;
  rule.window = 1500ms;
  rule.bucket = 100ms;
  return rule;
}

json mia_join() {
  return {{"v", 2}, {"t", "join"}, {"d", {{"client_id", "mia"}, {"session_code", "K7Q2"}, {"caps", {"nonce_time"}}}}};
}
json answer_of(const std::string& submit_id, const std::string& choice) {
  return {{"v", 2},
          {"t", "answer_submit"},
          {"d", {{"sq_id", 1}, {"submit_id", submit_id}, {"payload", {{"choice", choice}}}}}};
}
// The answer the engine stored last for a device.
json stored_answer(RelayedLesson& lesson, const std::string& client_id) {
  json last;
  for (const auto& r : lesson.world().writer.applied_of<session::persist::RecordAnswer>())
    if (r.client_id == client_id) last = r.payload;
  return last;
}

// Whoever runs the relay kept a phone's sealed join and first answer; the host process restarts
// and the session resumes (a memory that begins after those payloads were sealed), the phone joins
// and answers again. The copies are refused for their age: the phone stays, its answer stays.
TEST(RelayBridgeEngine, CopiesSealedBeforeARestartAreRefused) {
  const auto sealed_at = session::now_ms();
  const auto old_join = test_key().seal_stamped(mia_join().dump(), sealed_at);
  const auto old_answer = test_key().seal_stamped(answer_of("s1", "a").dump(), sealed_at);
  std::this_thread::sleep_for(400ms);
  replay_window::Rule rule;
  rule.margin = 200ms;
  auto memory = memory_from_now(rule);
  RelayedLesson lesson = lesson_remembering(memory);
  auto mia = lesson.browser("mia");
  mia.send(mia_join());
  ASSERT_TRUE(mia.next("state"));
  mia.send(answer_of("s2", "b"));
  ASSERT_TRUE(mia.next("answer_ack"));
  const auto before = memory->remembered();

  auto copy = lesson.browser("copy", "127.0.0.2");
  copy.send_sealed(old_join);
  copy.send_sealed(old_answer);
  const auto clock = copy.next("clock");
  ASSERT_TRUE(clock) << "the host names its time to the sender of a payload it refused for its age";
  EXPECT_EQ((*clock)["d"]["nonce"], old_join.substr(0, crypto::kNonceTextSize));
  EXPECT_FALSE(copy.next("state", 1s));
  EXPECT_FALSE(mia.next("replaced", 300ms));
  EXPECT_EQ(stored_answer(lesson, "mia"), json({{"choice", "b"}}));
  EXPECT_EQ(memory->remembered(), before) << "a refused copy is not remembered";
  mia.send(answer_of("s3", "a"));
  EXPECT_TRUE(mia.next("answer_ack"));
}

// A phone answers "a", then "b" 0.8 s later; whoever runs the relay holds "a" back and delivers it
// after "b". "b" stands; "a" is dropped without a reply, so the phone never hears its answer was
// lost, and its next answer is taken as ever.
TEST(RelayBridgeEngine, AnAnswerTheRelayHeldBackNeverReplacesTheNewerOne) {
  RelayedLesson lesson({open_item(1, "mc_single", kChoices)});
  auto mia = lesson.browser("mia");
  mia.join("mia");
  ASSERT_TRUE(mia.next("state"));
  const auto at = session::now_ms();
  const auto ordered = [](const std::string& submit_id, const std::string& choice, std::uint64_t order) {
    auto a = answer_of(submit_id, choice);
    a["d"]["order"] = order;
    return a;
  };
  const auto first = test_key().seal_stamped(ordered("c1", "a", at).dump(), at);
  const auto second = test_key().seal_stamped(ordered("c2", "b", at + 800).dump(), at + 800);
  mia.send_sealed(second);
  ASSERT_TRUE(mia.next("answer_ack"));
  mia.send_sealed(first);
  mia.send(ordered("c3", "a", at + 1600));
  ASSERT_TRUE(mia.next("answer_ack"));
  std::vector<std::string> acked;
  for (const auto& m : mia.seen_of("answer_ack")) acked.push_back(m["d"]["submit_id"]);
  EXPECT_EQ(acked, (std::vector<std::string>{"c2", "c3"}));
  EXPECT_TRUE(mia.seen_of("error").empty());
  std::vector<json> kept;
  for (const auto& r : lesson.world().writer.applied_of<session::persist::RecordAnswer>())
    if (r.client_id == "mia") kept.push_back(r.payload);
  EXPECT_EQ(kept, (std::vector<json>{{{"choice", "b"}}, {{"choice", "a"}}})) << "the answer held back was stored";
}

// A copy older than the window is refused although its original is no longer remembered, and
// once the window has passed the memory holds nothing of it.
TEST(RelayBridgeEngine, ACopyOlderThanTheWindowIsRefusedAndForgotten) {
  auto memory = memory_from_now(short_window());
  RelayedLesson lesson = lesson_remembering(memory);
  auto mia = lesson.browser("mia");
  mia.send(mia_join());
  ASSERT_TRUE(mia.next("state"));
  const auto join = mia.last_sealed;
  mia.send(answer_of("s1", "a"));
  ASSERT_TRUE(mia.next("answer_ack"));
  const auto first = mia.last_sealed;
  mia.send(answer_of("s2", "b"));
  ASSERT_TRUE(mia.next("answer_ack"));
  EXPECT_EQ(memory->remembered(), 3u);
  std::this_thread::sleep_for(1800ms);
  EXPECT_EQ(memory->remembered(), 0u) << "a quiet room gives its memory back at the run's tick";

  auto copy = lesson.browser("copy", "127.0.0.2");
  copy.send_sealed(join);
  copy.send_sealed(first);
  EXPECT_TRUE(copy.next("clock"));
  EXPECT_FALSE(copy.next("state", 1s));
  EXPECT_FALSE(mia.next("replaced", 300ms));
  EXPECT_EQ(stored_answer(lesson, "mia"), json({{"choice", "b"}}));
  EXPECT_EQ(memory->remembered(), 0u);
}

// A phone that believes the host's clock an hour behind (another computer took the session over,
// or it joined without the host's time): its join is refused with the host's time, and sent again
// with it the phone joins and answers. The refused payload, copied, gets only the same answer.
TEST(RelayBridgeEngine, APhoneWithItsClockAnHourOffJoinsAfterTheHostsTime) {
  RelayedLesson lesson({open_item(1, "mc_single", kChoices)});
  auto mia = lesson.browser("mia");
  mia.clock_off_ms = -3'600'000;
  mia.send(mia_join());
  const auto refused = mia.last_sealed;
  const auto clock = mia.next("clock");
  ASSERT_TRUE(clock);
  EXPECT_EQ((*clock)["d"]["nonce"], refused.substr(0, crypto::kNonceTextSize));
  EXPECT_TRUE(mia.seen_of("state").empty());
  const auto host_ms = (*clock)["d"]["server_now_ms"].get<std::int64_t>();
  EXPECT_LE(std::abs(host_ms - static_cast<std::int64_t>(session::now_ms())), 2000);
  mia.clock_off_ms = host_ms - static_cast<std::int64_t>(session::now_ms());
  mia.send(mia_join());
  ASSERT_TRUE(mia.next("state"));
  mia.send(answer_of("s1", "b"));
  EXPECT_TRUE(mia.next("answer_ack"));

  auto copy = lesson.browser("copy", "127.0.0.2");
  copy.send_sealed(refused);
  EXPECT_TRUE(copy.next("clock"));
  EXPECT_FALSE(copy.next("state", 500ms));
  EXPECT_FALSE(mia.next("replaced", 300ms));
}

// The host's answer to a page's greeting carries its clock.
TEST(RelayBridgeEngine, TheMetaAnswerCarriesTheHostsClock) {
  RelayedLesson lesson({});
  auto page = lesson.browser("page");
  const auto asked = static_cast<std::int64_t>(session::now_ms());
  page.send({{"v", 2}, {"t", "meta_request"}});
  const auto meta = page.next("meta");
  ASSERT_TRUE(meta);
  const auto host_ms = (*meta)["d"]["server_now_ms"].get<std::int64_t>();
  EXPECT_GE(host_ms, asked);
  EXPECT_LE(host_ms, static_cast<std::int64_t>(session::now_ms()));
}

// A page served by a relay of an older build seals with a fully random nonce and announces no
// stamps: the host takes its join and answers once each, remembered by their marks, and never
// answers it with its clock, which it could not use. Copies of its payloads stay refused.
TEST(RelayBridgeEngine, AnOlderPageJoinsAndAnswersAndItsCopiesAreRefused) {
  RelayedLesson lesson({open_item(1, "mc_single", kChoices)});
  auto old = lesson.browser("old");
  old.older_page = true;
  old.join("old", {"media_table"});
  ASSERT_TRUE(old.next("state")) << "the older page joins";
  const auto join = old.last_sealed;
  old.answer(1, "s1", {{"choice", "a"}});
  ASSERT_TRUE(old.next("answer_ack"));
  const auto first = old.last_sealed;
  old.answer(1, "s2", {{"choice", "b"}});
  ASSERT_TRUE(old.next("answer_ack"));
  EXPECT_EQ(stored_answer(lesson, "old"), json({{"choice", "b"}}));

  // The relay's operator sends the join and the first answer again, on the page's own connection
  // and on another.
  auto copy = lesson.browser("copy", "127.0.0.2");
  copy.send_sealed(join);
  copy.send_sealed(first);
  EXPECT_FALSE(copy.next("state", 1s)) << "a copy of the older page's join was taken";
  old.send_sealed(first);
  EXPECT_FALSE(old.next("answer_ack", 500ms)) << "a copy of the older page's answer was taken";
  EXPECT_TRUE(old.seen_of("replaced").empty());
  EXPECT_EQ(stored_answer(lesson, "old"), json({{"choice", "b"}}));
  EXPECT_TRUE(old.seen_of("clock").empty()) << "the older page got the host's clock";
}

// An older page's random nonce may happen to read as a time near the host's clock (about one
// payload in 54,000 within 30 days): such payloads are still taken once, and their copies refused.
TEST(RelayBridgeEngine, AnOlderPagesNonceThatReadsAsANearTimeIsTaken) {
  RelayedLesson lesson({open_item(1, "mc_single", kChoices)});
  auto old = lesson.browser("old");
  old.older_page = true;
  old.join("old");
  ASSERT_TRUE(old.next("state"));
  const auto now = static_cast<std::int64_t>(session::now_ms());
  const std::int64_t day = 86'400'000;
  const std::int64_t offsets[] = {-10 * day, 20 * day, -200'000, 125'000};
  int n = 0;
  for (const auto off : offsets) {
    SCOPED_TRACE(off);
    const auto id = "near-" + std::to_string(n++);
    const auto sealed =
        test_key().seal_stamped(answer_of(id, n % 2 ? "a" : "b").dump(), static_cast<std::uint64_t>(now + off));
    old.send_sealed(sealed);
    const auto ack = old.next("answer_ack");
    ASSERT_TRUE(ack) << "the older page's payload was lost";
    EXPECT_EQ((*ack)["d"]["submit_id"], id);
    old.send_sealed(sealed);
    EXPECT_FALSE(old.next("answer_ack", 300ms)) << "its copy was taken";
  }
  EXPECT_TRUE(old.seen_of("clock").empty());
}

// A newer page's stamped answer, copied and slipped onto an older page's connection once past the
// window, is refused by its stamp: it lies near the host's clock, where a random nonce's rarely does.
TEST(RelayBridgeEngine, ANewerPagesCopyOnAnOlderPagesConnectionIsRefused) {
  auto memory = memory_from_now(short_window());
  RelayedLesson lesson = lesson_remembering(memory);
  auto old = lesson.browser("old");
  old.older_page = true;
  old.join("old");
  ASSERT_TRUE(old.next("state"));
  old.answer(1, "s1", {{"choice", "b"}});
  ASSERT_TRUE(old.next("answer_ack"));
  auto mia = lesson.browser("mia", "127.0.0.2");
  mia.join("mia");
  ASSERT_TRUE(mia.next("state"));
  mia.answer(1, "s2", {{"choice", "a"}});
  ASSERT_TRUE(mia.next("answer_ack"));
  const auto copied = mia.last_sealed;
  std::this_thread::sleep_for(1800ms);

  old.send_sealed(copied);
  EXPECT_FALSE(old.next("answer_ack", 1s)) << "a newer page's copy was taken as the older page's";
  EXPECT_EQ(stored_answer(lesson, "old"), json({{"choice", "b"}}));
  EXPECT_TRUE(old.seen_of("clock").empty());
  old.answer(1, "s3", {{"choice", "a"}});
  EXPECT_TRUE(old.next("answer_ack")) << "the older page still answers";
}

// An older remote-control page logs in with a random nonce; a newer one announces its stamps.
TEST(RelayBridgeEngine, AnOlderRemotePageLogsIn) {
  RelayedLesson lesson({});
  const auto code = fernbedienung::code_neu();
  auto phone = lesson.browser("teacher-phone");
  phone.older_page = true;
  phone.send({{"v", 2}, {"t", "fern_anmelden"}, {"d", {{"code", code}}}});
  const auto access = phone.next("fern_zugang");
  ASSERT_TRUE(access) << "the older remote page got no answer";
  EXPECT_EQ((*access)["d"]["ok"], true);
  const auto token = (*access)["d"]["token"].get<std::string>();
  const auto logged_in = fernbedienung::status().zuletzt_ms;
  std::this_thread::sleep_for(20ms);
  phone.send({{"v", 2}, {"t", "fern_taste"}, {"d", {{"t", token}, {"taste", "vor"}}}});
  phone.next("never", 300ms);
  EXPECT_GT(fernbedienung::status().zuletzt_ms, logged_in) << "the older remote page's key was not taken";
  EXPECT_TRUE(phone.seen_of("clock").empty());
  fernbedienung::beenden();
}

// Greetings and remote-status requests change nothing: a flood of them from several connections
// is not remembered, so it cannot push a real payload out of the host's memory and let its copy in.
TEST(RelayBridgeEngine, AFloodOfMessagesThatChangeNothingLeavesACopiedJoinRefused) {
  constexpr std::size_t kSlots = 64;
  RelayedLesson lesson = lesson_remembering(memory_from_now(replay_window::Rule{.ceiling = kSlots}));
  auto mia = lesson.browser("mia");
  mia.join("mia");
  ASSERT_TRUE(mia.next("state"));
  const auto join = mia.last_sealed;
  std::vector<std::unique_ptr<Browser>> flood;
  for (int c = 0; c < 4; ++c) {
    auto& b = *flood.emplace_back(std::make_unique<Browser>(lesson.relay().port, "K7Q2", "flood-" + std::to_string(c),
                                                            "127.0.0." + std::to_string(10 + c)));
    for (std::size_t i = 0; i < kSlots / 2; ++i) {
      b.send({{"v", 2}, {"t", "meta_request"}});
      b.send({{"v", 2}, {"t", "fern_stand"}, {"d", {{"t", "no-token"}}}});
    }
  }
  // Once the host has answered the last greeting it can, the flood is behind it.
  for (auto& b : flood) {
    ASSERT_TRUE(b->next("meta"));
    while (b->next("meta", 300ms)) {
    }
  }
  auto copy = lesson.browser("copy", "127.0.0.2");
  copy.send_sealed(join);
  EXPECT_FALSE(copy.next("state", 1s));
  EXPECT_TRUE(mia.seen_of("replaced").empty());
  mia.answer(1, "s1", {{"choice", "a"}});
  EXPECT_TRUE(mia.next("answer_ack"));
}

// Two pupils with the join link, each joined, send a flood of sealed answers stamped 110 s ahead
// (more than the whole memory holds, at the relay's pace for a connection). Each connection is
// paced before its payloads are remembered, so the memory never fills: the class beside them is
// acknowledged and a new phone joins, while the pupils' floods were cut to the engine's pace.
TEST(RelayBridgeEngine, AFloodingConnectionLeavesTheMemoryOpenForTheClass) {
  constexpr std::size_t kCeiling = 400;
  auto memory = memory_from_now(replay_window::Rule{.ceiling = kCeiling});
  RelayedLesson lesson = lesson_remembering(memory);
  // Joined browsers named `who`-0, -1, … from their own addresses, the first at 127.0.0.`first`.
  const auto joined = [&](const std::string& who, int n, int first) {
    std::vector<std::unique_ptr<Browser>> out;
    for (int i = 0; i < n; ++i) {
      auto& b = *out.emplace_back(std::make_unique<Browser>(lesson.relay().port, "K7Q2", who + std::to_string(i),
                                                            "127.0.0." + std::to_string(first + i)));
      b.join(who + std::to_string(i));
      EXPECT_TRUE(b.next("state")) << who << i;
    }
    return out;
  };
  auto class_ = joined("phone-", 3, 20);
  auto pupils = joined("pupil-", 2, 40);
  for (auto& b : pupils) b->clock_off_ms = 110'000;
  // Each pupil at the relay's most for a connection (50 a second), 450 payloads in all.
  for (int second = 0; second < 5; ++second) {
    for (auto& b : pupils)
      for (int i = 0; i < 45; ++i)
        b->answer(1, "flood-" + std::to_string(second) + "-" + std::to_string(i), {{"choice", "a"}});
    std::this_thread::sleep_for(1050ms);
  }
  // Once the host has answered a greeting sent after the flood, the flood is behind it.
  for (auto& b : pupils) {
    b->send({{"v", 2}, {"t", "meta_request"}});
    ASSERT_TRUE(b->next("meta", 10s));
  }
  EXPECT_LT(memory->remembered(), kCeiling / 2) << "the floods were remembered before they were paced";
  for (std::size_t i = 0; i < class_.size(); ++i) {
    class_[i]->answer(1, "honest-" + std::to_string(i), {{"choice", "b"}});
    EXPECT_TRUE(class_[i]->next("answer_ack")) << "phone " << i << " got no acknowledgement beside the flood";
  }
  auto late = lesson.browser("late", "127.0.0.30");
  late.join("late");
  EXPECT_TRUE(late.next("state")) << "a new phone could not join beside the flood";
}

// A joined pupil sends thirty large sealed answers (120 KB each, a refusal each when opened): what
// a connection sends is paced by its bytes, so most are dropped unopened, while a phone beside it
// is acknowledged.
TEST(RelayBridgeEngine, LargeFramesArePacedByTheirBytes) {
  RelayedLesson lesson({open_item(1, "mc_single", kChoices)});
  auto mia = lesson.browser("mia", "127.0.0.2");
  mia.join("mia");
  ASSERT_TRUE(mia.next("state"));
  auto pupil = lesson.browser("pupil", "127.0.0.3");
  pupil.join("pupil");
  ASSERT_TRUE(pupil.next("state"));
  const std::string filler(88'000, 'x');
  for (int i = 0; i < 30; ++i) pupil.answer(1, "big-" + std::to_string(i), {{"choice", "a"}, {"text", filler}});
  mia.answer(1, "honest", {{"choice", "b"}});
  const auto ack = mia.next("answer_ack", 5s);
  ASSERT_TRUE(ack);
  EXPECT_EQ((*ack)["d"]["submit_id"], "honest");
  while (pupil.next("never", 1s)) {
  }
  const auto opened = pupil.seen_of("error").size() + pupil.seen_of("answer_ack").size();
  EXPECT_GT(opened, 0u);
  EXPECT_LE(opened, 12u) << "every large frame was opened";
}

// Browsers with only the room's code, which never send a payload the host can open, take no
// place: the room stays open for the class.
TEST(RelayBridgeEngine, KeylessBrowsersDoNotFillTheRoom) {
  RelayedLesson lesson(state::SessionState("K7Q2", {}), {"--room-limit", "3"});
  std::vector<std::unique_ptr<Browser>> keyless;
  for (int i = 0; i < 12; ++i)
    keyless.push_back(std::make_unique<Browser>(lesson.relay().port, "K7Q2", "keyless-" + std::to_string(i)));
  for (int i = 0; i < 3; ++i) {
    const auto started = std::chrono::steady_clock::now();
    auto student = lesson.browser("student-" + std::to_string(i), "127.0.0.2");
    student.join("student-" + std::to_string(i));
    EXPECT_TRUE(student.next("state")) << i;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  }
}

// Connections that hold the key but never join (a sealed pong each) hold no place either: the
// class of other addresses gets in, also after the hello timeout has dropped them.
TEST(RelayBridgeEngine, PongsWithoutAJoinHoldNoPlace) {
  RelayedLesson lesson(state::SessionState("K7Q2", {}), {"--room-limit", "3"});
  std::vector<std::unique_ptr<Browser>> silent;
  for (int i = 0; i < 12; ++i) {
    silent.push_back(std::make_unique<Browser>(lesson.relay().port, "K7Q2", "pong-" + std::to_string(i)));
    silent.back()->send(json{{"v", 2}, {"t", "pong"}, {"d", json::object()}});
  }
  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < 3; ++i) {
    auto student = lesson.browser("student-" + std::to_string(i), "127.0.0.2");
    student.join("student-" + std::to_string(i));
    EXPECT_TRUE(student.next("state")) << i;
  }
}

// The remote never joins: its accepted login holds its connection at the relay, so its status
// requests are still answered past the relay's hello timeout (10 s) and the relay drops nothing.
TEST(RelayBridgeEngine, ALoggedInRemoteOutlastsTheHelloTimeout) {
  RelayedLesson lesson({});
  fernbedienung::stand_setzen(json{{"session", false}});
  const auto code = fernbedienung::code_neu();
  auto phone = lesson.browser("teacher-phone");
  phone.send({{"v", 2}, {"t", "fern_anmelden"}, {"d", {{"code", code}, {"caps", {"nonce_time"}}}}});
  const auto access = phone.next("fern_zugang");
  ASSERT_TRUE(access);
  ASSERT_EQ((*access)["d"]["ok"], true);
  const auto token = (*access)["d"]["token"].get<std::string>();
  const auto until = std::chrono::steady_clock::now() + 13s;
  int answered = 0;
  while (std::chrono::steady_clock::now() < until) {
    phone.send({{"v", 2}, {"t", "fern_stand"}, {"d", {{"t", token}}}});
    if (phone.next("fern_stand", 2s)) ++answered;
    std::this_thread::sleep_for(1s);
  }
  EXPECT_GE(answered, 11) << "the remote's status requests stopped being answered";
  EXPECT_EQ(std::count(phone.frames.begin(), phone.frames.end(), "hello_timeout"), 0) << "the relay dropped the remote";
  EXPECT_FALSE(phone.closed_within(100ms));
  fernbedienung::beenden();
}

// A pupil guesses remote-control codes from the teacher's own address: every guess is answered, and
// the teacher's phone behind the same address logs in at its first try with the code the cockpit
// shows (a long one, once the guesses replaced the short code).
TEST(RelayBridgeEngine, RemoteControlGuessesNeverKeepTheTeacherOut) {
  RelayedLesson lesson({});
  fernbedienung::code_neu();
  auto guesser = lesson.browser("pupil");
  for (int i = 0; i < 15; ++i) guesser.send({{"v", 2}, {"t", "fern_anmelden"}, {"d", {{"code", "000000"}}}});
  for (int i = 0; i < 15; ++i) {
    const auto refused = guesser.next("fern_zugang");
    ASSERT_TRUE(refused) << i;
    EXPECT_EQ((*refused)["d"]["fehler"], "falsch");
  }
  auto phone = lesson.browser("teacher-phone");
  phone.send({{"v", 2}, {"t", "fern_anmelden"}, {"d", {{"code", fernbedienung::status().code}}}});
  const auto access = phone.next("fern_zugang");
  ASSERT_TRUE(access);
  EXPECT_EQ((*access)["d"]["ok"], true);
  fernbedienung::beenden();
}

}  // namespace
}  // namespace zv::server::relay_bridge
