// One hostile phone against a real engine behind the real participant server, through sockets on
// loopback: 127.0.0.1 is the hostile device, 127.0.0.2 another device of the room.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "server/participant_server.hpp"
#include "server_harness.hpp"
#include "session/engine.hpp"

namespace zv::server::testing {
namespace {

using nlohmann::json;

// Limits are counted per source address, so each role has its own loopback address. The idle
// connections come from a third one, so that they do not use up the share of the hostile phone.
const auto kHostile = asio::ip::make_address("127.0.0.1");
const auto kOther = asio::ip::make_address("127.0.0.2");
const auto kIdler = asio::ip::make_address("127.0.0.3");

// The real engine over a session state, and the participant server in front of it.
struct Room {
  // The engine is started in the initializer list because the server needs its handle. Limits left
  // at their default equal the RateLimits{} that the flood tests read their expected figures from.
  // A failed start throws, as a constructor cannot use the fatal gtest assertions.
  explicit Room(session::state::SessionState s, std::string mode = "pseudonym", session::RateLimits limits = {})
      : engine(session::spawn(std::move(s), std::nullopt, options_with(limits))) {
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
    // The server goes first, so no device can still send to an engine that is ending. try_send
    // does not wait, so the destructor does not hang on a full command queue.
    server.stop();
    engine.cmd.try_send(session::EngineCmd(session::cmd::End{}));
  }

  // A device that connects from `source` and joins; its first answer (the state or a refusal).
  std::pair<std::unique_ptr<Device>, std::optional<json>> join(asio::ip::address source, json d) {
    // The device is returned with the answer, so the caller decides how long the connection stays
    // open: kept, it holds its place; dropped at the end of a loop round, it leaves.
    auto dev = std::make_unique<Device>(server.port, std::map<std::string, std::string>{}, source);
    if (!dev->open()) return {std::move(dev), std::nullopt};
    d["session_code"] = "123456";
    dev->send(json{{"v", 2}, {"t", "join"}, {"d", d}}.dump());
    auto first = dev->read(5s);
    std::optional<json> got;
    // Parsing without exceptions turns a malformed answer into a discarded value; type_of and
    // code_of read that, like a missing answer, as an empty string.
    if (first) got = json::parse(*first, nullptr, false);
    return {std::move(dev), got};
  }
  static session::EngineOptions options_with(session::RateLimits limits) {
    session::EngineOptions o;
    o.limits = limits;
    return o;
  }
  // Counts the persons the engine itself lists, not the connections. Without a reply within five
  // seconds the count is 0, so a test that expects people fails and does not hang.
  std::size_t persons() {
    auto [tx, rx] = rt::oneshot::channel<std::vector<session::PersonEntry>>();
    engine.send_blocking(session::cmd::People{std::move(tx)});
    const auto people = rx.recv_blocking(5000ms);
    return people ? people->size() : 0;
  }
  // Sends a command and waits for the engine's reply, so what a test does next comes after the
  // command was handled. The reply field is filled in here, which is why callers leave it as {}.
  // Only the arrival of a reply is checked, not whether the result reports success.
  template <class Command>
  void ask(Command c) {
    auto [tx, rx] = rt::oneshot::channel<session::Result>();
    c.reply = std::move(tx);
    engine.send_blocking(session::EngineCmd(std::move(c)));
    ASSERT_TRUE(rx.recv_blocking(5000ms));
  }

  // The order of the two members matters: engine is built first because the constructor passes it
  // to start_with, and it is destroyed last.
  session::EngineHandle engine;
  ServerHandle server;
};

// A question with two choices. Their order, rot then blau, is the order of the counts in the
// chart, so [1, 2] means one vote for rot and two for blau.
session::state::PlaylistItem colour_poll() {
  session::state::PlaylistItem poll;
  poll.sq_id = 1;
  poll.question_id = 1;
  poll.qtype = "poll_multi";
  poll.title = "Farbe";
  poll.options = json::parse(R"({"choices":[{"id":"rot","text":"Rot"},{"id":"blau","text":"Blau"}]})");
  return poll;
}

// The message type, or an empty string for no answer, for one that is not a JSON object and for
// one without a type, so comparisons need no check beforehand.
std::string type_of(const std::optional<json>& m) { return m && m->is_object() ? m->value("t", "") : ""; }

// An honest device of another address joins, and within a second.
void honest_device_joins(Room& room, const std::string& id, json d = {{"name", "Mia"}}) {
  // The id is set last and so replaces any client_id in d. The default d only supplies a name; a
  // caller that passes its own d must add one if the mode needs it.
  d["client_id"] = id;
  const auto started = std::chrono::steady_clock::now();
  auto [device, state] = room.join(kOther, d);
  EXPECT_EQ(state ? (*state)["t"].get<std::string>() : "", "state") << (state ? state->dump() : "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}
// The code inside the message body, empty when there is none; a state message therefore never
// passes for a refusal in these tests.
std::string code_of(const std::optional<json>& m) {
  return m && m->is_object() && m->contains("d") ? (*m)["d"].value("code", "") : "";
}

TEST(HostilePhone, TwoThousandInventedIdentitiesLeaveRoomForAStudentOfAnotherAddress) {
  Room room(session::state::SessionState("123456", {}));
  std::size_t admitted = 0, limited = 0;
  const auto flood_began = std::chrono::steady_clock::now();
  // The device leaves at the end of each round, so the phone does not pile up connections: it is
  // the budget for new identities that stops it, not the number of places held.
  for (int i = 0; i < 2000; ++i) {
    auto [dev, first] =
        room.join(kHostile, {{"client_id", "fake-" + std::to_string(i)}, {"name", "F" + std::to_string(i)}});
    if (type_of(first) == "state") ++admitted;
    if (code_of(first) == "rate_limited") ++limited;
  }
  const session::RateLimits figures;
  // The budget refills slowly while the flood lasts: on a slow machine a few more get in.
  const std::chrono::duration<double, std::ratio<60>> flood_minutes = std::chrono::steady_clock::now() - flood_began;
  EXPECT_GE(admitted, static_cast<std::size_t>(figures.lan_identities));
  EXPECT_LE(admitted, static_cast<std::size_t>(figures.lan_identities +
                                               figures.lan_identities_per_min * flood_minutes.count() + 1));
  // Each of the 2000 joins ended in one of the two answers; a connection left without a reply, or
  // refused for another reason, would make the sum fall short.
  EXPECT_EQ(admitted + limited, 2000u);
  // The roster the cockpit lists, and with it the memory, stop at the address's budget.
  EXPECT_EQ(room.persons(), admitted);

  const auto started = std::chrono::steady_clock::now();
  auto [student, state] = room.join(kOther, {{"client_id", "student"}, {"name", "Mia"}});
  EXPECT_EQ(type_of(state), "state");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(room.persons(), admitted + 1);
}

// Guards the chart against an answer that repeats a choice: a voter adds at most one to each
// choice, however often the list names it.
TEST(HostilePhone, RepeatedChoicesCountOncePerAnswer) {
  const auto poll = colour_poll();
  Room room(session::state::SessionState("123456", {poll}));
  auto [evil, s1] = room.join(kHostile, {{"client_id", "evil"}, {"name", "E"}});
  auto [a, s2] = room.join(kOther, {{"client_id", "a"}, {"name", "A"}});
  auto [b, s3] = room.join(kOther, {{"client_id", "b"}, {"name", "B"}});
  // Joining the three types into one string checks all three logins in a single assertion.
  ASSERT_EQ(type_of(s1) + type_of(s2) + type_of(s3), "statestatestate");
  room.ask(session::cmd::OpenQuestion{std::nullopt, 1, {}});
  json flood = json::array();
  for (int i = 0; i < 3000; ++i) flood.push_back("rot");
  const auto submit = [](Device& d, json choices, const std::string& id) {
    d.send(json{{"v", 2},
                {"t", "answer_submit"},
                {"d", {{"sq_id", 1}, {"submit_id", id}, {"payload", {{"choices", std::move(choices)}}}}}}
               .dump());
    // Waiting for the acknowledgement makes sure the answer has been dealt with before the
    // question is closed; otherwise a late one could miss the count. The assertion leaves only the
    // lambda, not the test.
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
    // The 3000 entries of rot count once; blau gets one vote from a and one from b, whose list
    // names it twice. That makes [1, 2] from three respondents.
    EXPECT_EQ(chart["counts"], json::parse("[1, 2]")) << chart.dump();
    EXPECT_EQ(chart["respondents"], 3);
  }
}

// One address of the hall network leaves and takes its places again under new ids, voting each
// time; the class's phones, each on an address of its own, vote once each.
TEST(HostilePhone, AnAddressCyclingItsPlacesVotesOnlyWithinItsIdentityBudget) {
  Room room(session::state::SessionState("123456", {colour_poll()}));
  room.ask(session::cmd::OpenQuestion{std::nullopt, 1, {}});
  const auto vote = [](Device& d, const std::string& choice, const std::string& id) {
    d.send(json{{"v", 2},
                {"t", "answer_submit"},
                {"d", {{"sq_id", 1}, {"submit_id", id}, {"payload", {{"choices", json::array({choice})}}}}}}
               .dump());
    // True only once the answer is acknowledged, so a vote is counted by the test after the server
    // has replied to it and before the device can leave.
    return d.read_until("answer_ack", 5s).has_value();
  };
  constexpr int kClass = 12;
  std::vector<std::unique_ptr<Device>> class_phones;
  for (int i = 0; i < kClass; ++i) {
    const auto address = asio::ip::make_address("127.0.1." + std::to_string(10 + i));
    auto [phone, state] =
        room.join(address, {{"client_id", "pupil-" + std::to_string(i)}, {"name", "P" + std::to_string(i)}});
    ASSERT_EQ(type_of(state), "state") << i;
    EXPECT_TRUE(vote(*phone, "blau", "p" + std::to_string(i))) << i;
    class_phones.push_back(std::move(phone));
  }
  const auto began = std::chrono::steady_clock::now();
  std::size_t stuffed = 0, limited = 0;
  for (int round = 0; round < 6; ++round) {
    // Holds the connections of one round, up to twenty at a time. The vector ends with the round
    // and closes them, which frees the places for the next twenty ids.
    std::vector<std::unique_ptr<Device>> places;
    for (int i = 0; i < 20; ++i) {
      const auto id = "cycle-" + std::to_string(round) + "-" + std::to_string(i);
      auto [dev, first] = room.join(kHostile, {{"client_id", id}, {"name", id}});
      limited += code_of(first) == "rate_limited";
      if (type_of(first) == "state" && vote(*dev, "rot", id)) ++stuffed;
      places.push_back(std::move(dev));
    }
  }
  const session::RateLimits figures;
  const std::chrono::duration<double, std::ratio<60>> minutes = std::chrono::steady_clock::now() - began;
  EXPECT_GE(stuffed, static_cast<std::size_t>(figures.lan_identities));
  EXPECT_LE(stuffed,
            static_cast<std::size_t>(figures.lan_identities + figures.lan_identities_per_min * minutes.count()));
  // Six rounds of twenty make 120 joins: each one either voted and was acknowledged, or was
  // refused by the identity budget.
  EXPECT_EQ(stuffed + limited, 120u);
  room.ask(session::cmd::CloseQuestion{1, {}});
  room.ask(session::cmd::Reveal{1, {}});
  const auto reveal = class_phones.front()->read_until("reveal", 5s);
  ASSERT_TRUE(reveal);
  const auto& chart = (*reveal)["d"]["chart"];
  // The chart holds all admitted votes, also those of devices that have left: rot has the cycling
  // address's votes, blau the twelve of the class.
  EXPECT_EQ(chart["counts"], json::array({stuffed, kClass})) << chart.dump();
  // A late pupil on an address of her own still gets in.
  auto [late, state] = room.join(asio::ip::make_address("127.0.1.200"), {{"client_id", "late"}, {"name", "Late"}});
  EXPECT_EQ(type_of(state), "state");
}

TEST(HostilePhone, GuessesWithInventedIdsLockNoStudentOut) {
  session::state::SessionState s("123456", {});
  s.verified = true;
  s.name_required = true;
  s.verified_roster = {{"Schmidt Anna", 1, "1001"}, {"Schulz Ben", 2, "1002"}, {"Schneider Cem", 3, "1003"}};
  Room room(std::move(s), "verified");
  for (int i = 0; i < 5; ++i) {
    // The name "Sch" begins all three listed names, while the ids 9990 to 9994 belong to nobody.
    // Five failures from one address must not lock any of the three.
    auto [dev, first] = room.join(
        kHostile,
        {{"client_id", "guess-" + std::to_string(i)}, {"name", "Sch"}, {"matrikel", "999" + std::to_string(i)}});
    EXPECT_EQ(code_of(first), "verify_failed") << i;
  }
  struct Case {
    asio::ip::address source;
    std::string id, name, matrikel;
  };
  // The surname alone is enough beside the right id. The third case comes from the guessing
  // address itself, which shows that five failures do not lock the address either.
  for (const auto& c : std::vector<Case>{{kOther, "anna", "Schmidt", "1001"},
                                         {kOther, "ben", "Schulz", "1002"},
                                         {kHostile, "cem", "Schneider", "1003"}}) {
    auto [dev, first] = room.join(c.source, {{"client_id", c.id}, {"name", c.name}, {"matrikel", c.matrikel}});
    EXPECT_EQ(type_of(first), "state") << c.name << " " << (first ? first->dump() : "");
  }
}

TEST(HostilePhone, OneAddressNeverTakesEveryPlaceNorEveryDescriptor) {
  // Identities as many as places: the places alone bound this address.
  session::RateLimits many_identities;
  many_identities.lan_identities = 1000;
  Room room(session::state::SessionState("123456", {}), "pseudonym", many_identities);
  // The default options supply the expected limits, so the counts below hold only while the room's
  // quick options keep the same two values.
  const ServerOptions figures;
  // Devices that join and stay: past its tenth of the places the address is refused.
  std::vector<std::unique_ptr<Device>> held;
  std::size_t admitted = 0, full = 0;
  for (std::uint32_t i = 0; i < figures.max_joined_per_address + 10; ++i) {
    auto [dev, first] =
        room.join(kHostile, {{"client_id", "hold-" + std::to_string(i)}, {"name", "H" + std::to_string(i)}});
    admitted += type_of(first) == "state";
    full += code_of(first) == "full";
    // Refused devices are kept along with the admitted ones: a connection dropped here could free
    // a place, and a later join would then succeed.
    held.push_back(std::move(dev));
  }
  EXPECT_EQ(admitted, figures.max_joined_per_address);
  EXPECT_EQ(full, 10u);
  // Connections that never send a byte: past the address's share they are closed at once.
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> idle;
  for (std::uint32_t i = 0; i < figures.max_open_per_address + 20; ++i) {
    auto socket = std::make_unique<tcp::socket>(io);
    socket->open(tcp::v4());
    // Binding before connecting sets the source address the server sees; port 0 leaves the choice
    // of the local port to the system.
    socket->bind(tcp::endpoint(kIdler, 0));
    boost::system::error_code ec;
    socket->connect(tcp::endpoint(asio::ip::address_v4::loopback(), room.server.port), ec);
    if (!ec) idle.push_back(std::move(socket));
  }
  // Well inside the request time limit: what is closed now was closed for its address.
  std::this_thread::sleep_for(300ms);
  std::size_t closed_at_once = 0;
  for (auto& socket : idle) {
    // On a connection that is still open and silent a blocking read would wait. Non-blocking, it
    // returns at once with another error, and only an end of stream or a reset counts as closed by
    // the server.
    socket->non_blocking(true);
    std::array<char, 1> byte{};
    boost::system::error_code ec;
    socket->read_some(asio::buffer(byte), ec);
    closed_at_once += ec == asio::error::eof || ec == asio::error::connection_reset;
  }
  EXPECT_EQ(closed_at_once, 20u);
  // Joins while the held devices and the idle connections are still there, which is the point of
  // both limits; the second honest join below comes after they are released.
  honest_device_joins(room, "mia");
  // The roster the cockpit shows holds the admitted ones only.
  EXPECT_EQ(room.persons(), admitted + 1);
  held.clear();
  idle.clear();
  honest_device_joins(room, "leo", {{"name", "Leo"}});
}

TEST(HostilePhone, ASecondDeviceForAPresentPersonIsRefusedAndLearnsNoCode) {
  session::state::SessionState s("123456", {});
  s.course_codes["A1B2C"] = {1, "Anna Schmidt"};
  Room room(std::move(s), "named");
  auto [anna, state] = room.join(kOther, {{"client_id", "anna-phone"}, {"participant_id", 1}});
  ASSERT_EQ(type_of(state), "state");
  // The state message tells the person her own code, so the refusal further down must be searched
  // for it.
  EXPECT_EQ((*state)["d"]["my_code"], "A1B2C");
  auto [copy, refused] = room.join(kHostile, {{"client_id", "not-anna"}, {"participant_id", 1}});
  EXPECT_EQ(code_of(refused), "name_taken");
  // Without any answer the expression gives 0, which differs from npos, so a missing refusal fails
  // here and does not pass as one that gave nothing away.
  EXPECT_EQ(refused ? refused->dump().find("A1B2C") : 0, std::string::npos);
  EXPECT_EQ(room.persons(), 1u);
  honest_device_joins(room, "ben", {{"participant_id", 2}});
}

TEST(HostilePhone, WrongRejoinCodesLockTheGuesserNotTheRoom) {
  Room room(session::state::SessionState("123456", {}));
  std::string code;
  {
    // The block ends Mia's connection, while her record and her code stay in the engine.
    auto [mia, state] = room.join(kOther, {{"client_id", "mia-1"}, {"name", "Mia"}});
    ASSERT_EQ(type_of(state), "state");
    code = (*state)["d"]["my_code"];
  }
  // Taken from the engine's own constant, so the test follows a changed limit: that many wrong
  // codes are answered code_unknown, and the five after them verify_locked.
  const auto limit = session::state::lan_source_failures_before_lock;
  std::size_t unknown = 0, locked = 0;
  for (std::uint32_t i = 0; i < limit + 5; ++i) {
    auto [dev, first] =
        room.join(kHostile, {{"client_id", "guess-" + std::to_string(i)}, {"rejoin_code", "ZZ" + std::to_string(i)}});
    unknown += code_of(first) == "code_unknown";
    locked += code_of(first) == "verify_locked";
  }
  EXPECT_EQ(unknown, limit);
  EXPECT_EQ(locked, 5u);
  // Mia's new phone brings her code: once her old connection is gone the code takes her record.
  std::optional<json> state;
  const auto until = std::chrono::steady_clock::now() + 3s;
  // The server may not yet have noticed that the old connection is gone, and until then the code
  // is refused. So the join is tried again for up to three seconds.
  while (type_of(state) != "state" && std::chrono::steady_clock::now() < until) {
    auto [dev, first] = room.join(kOther, {{"client_id", "mia-2"}, {"rejoin_code", code}});
    state = first;
  }
  EXPECT_EQ(type_of(state), "state");
  EXPECT_EQ((*state)["d"]["my_code"], code);
  // Still one person: the new device took over the existing record under another client id, and
  // the guesses created none.
  EXPECT_EQ(room.persons(), 1u);
}

TEST(HostilePhone, InvisibleCharactersMakeNoNewName) {
  Room room(session::state::SessionState("123456", {}));
  auto [anna, state] = room.join(kOther, {{"client_id", "anna"}, {"name", "Anna"}});
  ASSERT_EQ(type_of(state), "state");
  struct Case {
    std::string name, outcome;
  };
  // JSON escapes, as a device sends them.
  std::string mirrored;
  // In a raw string the backslash stays, so this is 80 times the text of an escape, which becomes
  // the right-to-left override only when the JSON is parsed.
  for (int i = 0; i < 80; ++i) mirrored += R"(\u202e)";
  // The order counts, as each name that gets in blocks later ones. With the override in front,
  // "annA" is displayed as "Anna" and is refused. "Ben" with a control character is a new name,
  // and a name made only of overrides is let in without one.
  const std::vector<Case> cases = {
      {R"(Anna\u200b)", "name_taken"},
      {R"(\ufeffAnna)", "name_taken"},
      {R"(\u202eannA)", "name_taken"},
      {R"(An\u00adna)", "name_taken"},
      {R"(An\u0000na)", "name_taken"},
      {R"(Ben\u0007)", "state"},
      {mirrored, "state"},
      // One normal form: the decomposed name first, then the same name composed.
      {R"(Zoe\u0308)", "state"},
      {R"(Zo\u00eb)", "name_taken"},
  };
  std::vector<std::unique_ptr<Device>> kept;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The request is put together as text so that the parser decodes the escapes; assigning the
    // names to a json object would keep the backslashes as plain characters.
    auto d = json::parse(R"({"client_id":"dev-)" + std::to_string(i) + R"(","name":")" + cases[i].name + R"("})");
    auto [dev, first] = room.join(kHostile, d);
    EXPECT_EQ(type_of(first) == "state" ? "state" : code_of(first), cases[i].outcome) << i;
    // The admitted devices stay connected, so their names remain in use when the later cases
    // arrive.
    kept.push_back(std::move(dev));
  }
  // The labels the cockpit lists carry no invisible or control characters.
  auto [tx, rx] = rt::oneshot::channel<std::vector<session::PersonEntry>>();
  room.engine.send_blocking(session::cmd::People{std::move(tx)});
  const auto people = rx.recv_blocking(5000ms);
  ASSERT_TRUE(people);
  std::set<std::string> labels;
  for (const auto& p : *people) labels.insert(p.label);
  // Four persons for nine cases and Anna: the refused joins add nobody. The phone whose name was
  // only overrides appears under the first anonymous label, and the decomposed Zoe is listed in
  // composed form.
  EXPECT_EQ(labels, (std::set<std::string>{"Anna", "Ben", session::state::anon_label(1), "Zo\u00eb"}));
}

TEST(HostilePhone, AnAnswerTimeOutOfAnySaneRangeIsKeptAsUnknown) {
  const auto poll = colour_poll();
  Room room(session::state::SessionState("123456", {poll}));
  room.ask(session::cmd::OpenQuestion{std::nullopt, 1, {}});
  // Subscribed before the first answer is sent, so that its AnswerIn event cannot slip by.
  auto events = room.engine.subscribe();
  struct Case {
    std::string sent;
    std::optional<double> recorded;
  };
  // A day has 86,400 seconds, so 86401 lies just outside the range. Zero is a real time and must
  // be told apart from unknown, which is recorded as an empty optional.
  const std::vector<Case> cases = {
      {"1e300", std::nullopt}, {"-3", std::nullopt}, {"86401", std::nullopt}, {"12.5", 12.5}, {"0", 0.0}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto id = "timer-" + std::to_string(i);
    auto [dev, first] = room.join(asio::ip::make_address("127.0.1." + std::to_string(i + 1)), {{"client_id", id}});
    ASSERT_EQ(type_of(first), "state");
    // Written as text so that each number reaches the server exactly as the case spells it.
    dev->send(
        R"({"v":2,"t":"answer_submit","d":{"sq_id":1,"submit_id":"s","payload":{"choices":["rot"]},"client_time_taken_s":)" +
        cases[i].sent + "}}");
    ASSERT_TRUE(dev->read_until("answer_ack", 5s)) << i;
    std::optional<session::event::AnswerIn> in;
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (!in && std::chrono::steady_clock::now() < until) {
      // try_recv does not wait, so the deadline is kept even if nothing arrives. Other events, and
      // answers from other devices, are read and dropped.
      auto got = events.try_recv();
      if (auto* item = std::get_if<rt::broadcast::Item<session::Event>>(&got)) {
        if (const auto* a = std::get_if<session::event::AnswerIn>(&**item); a && a->client_id == id) in = *a;
      } else {
        std::this_thread::sleep_for(2ms);
      }
    }
    ASSERT_TRUE(in) << i;
    EXPECT_EQ(in->time_taken_s, cases[i].recorded) << cases[i].sent;
  }
}

TEST(HostilePhone, GuessesAtOneListedPersonStopAtItsCeilingAndSheStillVerifies) {
  session::state::SessionState s("123456", {});
  s.verified = true;
  s.name_required = true;
  s.verified_roster = {{"Anna Schmidt", 1, "1001"}, {"Ben Schulz", 2, "1002"}};
  Room room(std::move(s), "verified");
  const auto ceiling = static_cast<int>(session::state::person_guesses);
  // The two guesses past the ceiling are still answered verify_failed, so a wrong id does not
  // reveal that the ceiling has been reached.
  for (int i = 0; i < ceiling + 2; ++i) {
    auto [dev, first] = room.join(
        kHostile,
        {{"client_id", "g-" + std::to_string(i)}, {"name", "Schmidt"}, {"matrikel", "9" + std::to_string(i)}});
    EXPECT_EQ(code_of(first), "verify_failed") << i;
  }
  // Her right id guessed now from that address finds nothing ...
  auto [guess, locked] = room.join(kHostile, {{"client_id", "g-right"}, {"name", "Schmidt"}, {"matrikel", "1001"}});
  // The right id is refused as well, so the guesser cannot tell from a login that he has found it.
  EXPECT_EQ(code_of(locked), "verify_locked");
  // ... while she, from her own address, and the others verify.
  honest_device_joins(room, "anna", {{"name", "Schmidt"}, {"matrikel", "1001"}});
  // The guessing address itself still verifies another listed person: the ceiling belongs to the
  // pair of address and person, not to the address as a whole.
  auto [ben, state] = room.join(kHostile, {{"client_id", "ben"}, {"name", "Schulz"}, {"matrikel", "1002"}});
  EXPECT_EQ(type_of(state), "state");
}

// An answer whose "order" is no whole number from 0 to 2^64 - 1 is refused with a reply, not left
// unanswered; beside it, an answer without one (an older page) and one with the largest order count.
TEST(HostilePhone, AnAnswerWithAMalformedOrderIsRefusedWithAReply) {
  Room room(session::state::SessionState("123456", {colour_poll()}));
  auto [device, state] = room.join(kHostile, {{"client_id", "orders"}, {"name", "O"}});
  ASSERT_EQ(type_of(state), "state");
  room.ask(session::cmd::OpenQuestion{std::nullopt, 1, {}});
  struct Case {
    std::string order;  // the JSON text after "order": (empty: no order at all)
    std::string reply;
  };
  // 18446744073709551616 is 2^64, one more than fits in 64 unsigned bits, and the value one below
  // it is the largest accepted. A number in quotes is refused, while null counts like no order at
  // all.
  const Case cases[] = {
      {"-1", "error"},        {"18446744073709551616", "error"},
      {"6.5", "error"},       {"\"9\"", "error"},
      {"1e300", "error"},     {"[1]", "error"},
      {"", "answer_ack"},     {"18446744073709551615", "answer_ack"},
      {"null", "answer_ack"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new submit id for each case, s1 to s9, so that a refusal can be matched to the answer it
    // belongs to.
    const auto submit = "s" + std::to_string(++n);
    const std::string order = c.order.empty() ? "" : R"(,"order":)" + c.order;
    // Sent as text, since a json object would have no integer type for 2^64 and could not carry
    // the malformed values as written.
    device->send(R"({"v":2,"t":"answer_submit","d":{"sq_id":1,"submit_id":")" + submit +
                 R"(","payload":{"choices":["rot"]})" + order + "}}");
    std::optional<json> reply;
    while (const auto text = device->read(5s)) {
      reply = json::parse(*text, nullptr, false);
      if (type_of(reply) == "error" || type_of(reply) == "answer_ack") break;
      // Other messages may come before the reply. Clearing a skipped one makes sure that, if the
      // read then times out, it is not taken for the reply.
      reply.reset();
    }
    ASSERT_TRUE(reply) << c.order << ": no reply";
    EXPECT_EQ(type_of(reply), c.reply) << c.order << ": " << reply->dump();
    if (c.reply == "error") {
      EXPECT_EQ((*reply)["d"]["code"], "answer_rejected") << c.order;
      EXPECT_EQ((*reply)["d"]["submit_id"], submit) << c.order;
    }
  }
}

}  // namespace
}  // namespace zv::server::testing
