// One hostile phone against a real engine behind the real participant server, through sockets on
// loopback: 127.0.0.1 is the hostile device, 127.0.0.2 another device of the room.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/participant_server.hpp"
#include "server_harness.hpp"
#include "session/engine.hpp"

namespace zv::server::testing {
namespace {

using nlohmann::json;

const auto kHostile = asio::ip::make_address("127.0.0.1");
const auto kOther = asio::ip::make_address("127.0.0.2");


// The real engine over a session state, and the participant server in front of it.
struct Room {
  explicit Room(session::state::SessionState s, std::string mode = "pseudonym") : engine(session::spawn(std::move(s))) {
    auto args = Fixture::default_args();
    args.mode = std::move(mode);
    // Devices of these tests stay quiet for a while: no ping rounds get in their way.
    auto options = quick_options();
    options.join_timeout = 5s;
    options.ping_period = 10s;
    options.silence_limit = 30s;
    auto started = start_with(std::move(args), engine, std::move(options));
    if (!started) throw std::runtime_error(started.error().message());
    server = std::move(*started);
  }
  ~Room() {
    server.stop();
    engine.cmd.try_send(session::EngineCmd(session::cmd::End{}));
  }

  // A device that connects from `source` and joins; its first answer (the state or a refusal).
  std::pair<std::unique_ptr<Device>, std::optional<json>> join(asio::ip::address source, json d) {
    auto dev = std::make_unique<Device>(server.port, std::map<std::string, std::string>{}, source);
    if (!dev->open()) return {std::move(dev), std::nullopt};
    d["session_code"] = "123456";
    dev->send(json{{"v", 2}, {"t", "join"}, {"d", d}}.dump());
    auto first = dev->read(5s);
    std::optional<json> got;
    if (first) got = json::parse(*first, nullptr, false);
    return {std::move(dev), got};
  }
  std::size_t persons() {
    auto [tx, rx] = rt::oneshot::channel<std::vector<session::PersonEntry>>();
    engine.send_blocking(session::cmd::People{std::move(tx)});
    const auto people = rx.recv_blocking(5000ms);
    return people ? people->size() : 0;
  }
  template <class Command>
  void ask(Command c) {
    auto [tx, rx] = rt::oneshot::channel<session::Result>();
    c.reply = std::move(tx);
    engine.send_blocking(session::EngineCmd(std::move(c)));
    ASSERT_TRUE(rx.recv_blocking(5000ms));
  }

  session::EngineHandle engine;
  ServerHandle server;
};

std::string type_of(const std::optional<json>& m) { return m && m->is_object() ? m->value("t", "") : ""; }
std::string code_of(const std::optional<json>& m) {
  return m && m->is_object() && m->contains("d") ? (*m)["d"].value("code", "") : "";
}

TEST(HostilePhone, TwoThousandInventedIdentitiesLeaveRoomForAStudentOfAnotherAddress) {
  Room room(session::state::SessionState("123456", {}));
  std::size_t admitted = 0, limited = 0;
  const auto flood_began = std::chrono::steady_clock::now();
  for (int i = 0; i < 2000; ++i) {
    auto [dev, first] = room.join(kHostile, {{"client_id", "fake-" + std::to_string(i)}, {"name", "F" + std::to_string(i)}});
    if (type_of(first) == "state") ++admitted;
    if (code_of(first) == "rate_limited") ++limited;
  }
  const session::RateLimits figures;
  // The budget refills slowly while the flood lasts: on a slow machine a few more get in.
  const std::chrono::duration<double, std::ratio<60>> flood_minutes = std::chrono::steady_clock::now() - flood_began;
  EXPECT_GE(admitted, static_cast<std::size_t>(figures.lan_identities));
  EXPECT_LE(admitted, static_cast<std::size_t>(figures.lan_identities + figures.lan_identities_per_min * flood_minutes.count() + 1));
  EXPECT_EQ(admitted + limited, 2000u);
  // The roster the cockpit lists, and with it the memory, stop at the address's budget.
  EXPECT_EQ(room.persons(), admitted);

  const auto started = std::chrono::steady_clock::now();
  auto [student, state] = room.join(kOther, {{"client_id", "student"}, {"name", "Mia"}});
  EXPECT_EQ(type_of(state), "state");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(room.persons(), admitted + 1);
}

TEST(HostilePhone, RepeatedChoicesCountOncePerAnswer) {
  session::state::PlaylistItem poll;
  poll.sq_id = 1;
  poll.question_id = 1;
  poll.qtype = "poll_multi";
  poll.title = "Farbe";
  poll.options = json::parse(R"({"choices":[{"id":"rot","text":"Rot"},{"id":"blau","text":"Blau"}]})");
  Room room(session::state::SessionState("123456", {poll}));
  auto [evil, s1] = room.join(kHostile, {{"client_id", "evil"}, {"name", "E"}});
  auto [a, s2] = room.join(kOther, {{"client_id", "a"}, {"name", "A"}});
  auto [b, s3] = room.join(kOther, {{"client_id", "b"}, {"name", "B"}});
  ASSERT_EQ(type_of(s1) + type_of(s2) + type_of(s3), "statestatestate");
  room.ask(session::cmd::OpenQuestion{std::nullopt, 1, {}});
  json flood = json::array();
  for (int i = 0; i < 3000; ++i) flood.push_back("rot");
  const auto submit = [](Device& d, json choices, const std::string& id) {
    d.send(json{{"v", 2}, {"t", "answer_submit"},
                {"d", {{"sq_id", 1}, {"submit_id", id}, {"payload", {{"choices", std::move(choices)}}}}}}
               .dump());
    ASSERT_TRUE(d.read_until("answer_ack", 5s)) << id;
  };
  submit(*evil, flood, "e1");
  submit(*a, json::array({"blau"}), "a1");
  submit(*b, json::array({"blau", "blau"}), "b1");
  room.ask(session::cmd::CloseQuestion{1, {}});
  room.ask(session::cmd::Reveal{1, {}});
  for (Device* d : {evil.get(), a.get(), b.get()}) {
    const auto reveal = d->read_until("reveal", 5s);
    ASSERT_TRUE(reveal);
    const auto& chart = (*reveal)["d"]["chart"];
    EXPECT_EQ(chart["counts"], json::parse("[1, 2]")) << chart.dump();
    EXPECT_EQ(chart["respondents"], 3);
  }
}

TEST(HostilePhone, GuessesWithInventedIdsLockNoStudentOut) {
  session::state::SessionState s("123456", {});
  s.verified = true;
  s.name_required = true;
  s.verified_roster = {{"Schmidt Anna", 1, "1001"}, {"Schulz Ben", 2, "1002"}, {"Schneider Cem", 3, "1003"}};
  Room room(std::move(s), "verified");
  for (int i = 0; i < 5; ++i) {
    auto [dev, first] =
        room.join(kHostile, {{"client_id", "guess-" + std::to_string(i)}, {"name", "Sch"}, {"matrikel", "999" + std::to_string(i)}});
    EXPECT_EQ(code_of(first), "verify_failed") << i;
  }
  struct Case {
    asio::ip::address source;
    std::string id, name, matrikel;
  };
  for (const auto& c : std::vector<Case>{{kOther, "anna", "Schmidt", "1001"},
                                         {kOther, "ben", "Schulz", "1002"},
                                         {kHostile, "cem", "Schneider", "1003"}}) {
    auto [dev, first] = room.join(c.source, {{"client_id", c.id}, {"name", c.name}, {"matrikel", c.matrikel}});
    EXPECT_EQ(type_of(first), "state") << c.name << " " << (first ? first->dump() : "");
  }
}

}  // namespace
}  // namespace zv::server::testing
