// The door every listener opens its connections through: its rules alone, then the participant
// server's listener behind it driven from separate loopback addresses.
#include "server/door.hpp"
#include "server/fernbedienung.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <thread>

#include "server/participant_server.hpp"
#include "server/transfer_slots.hpp"
#include "server_harness.hpp"

namespace zv::server::testing {
namespace {

TEST(Door, AdmitsPerAddressAndKeepsTheReserveOfDescriptors) {
  // 1000 descriptors keep an eighth (125) back; a connection on descriptor 874 leaves exactly that.
  struct Case {
    const char* what;
    std::string address;
    int fd;
    bool admitted;
  };
  door::Door d(door::Rules{.per_address = 2}, 1000);
  std::vector<door::Pass> held;
  const std::vector<Case> cases = {
      {"first of its address", "10.0.0.1", 10, true},
      {"second of its address", "10.0.0.1", 11, true},
      {"third of its address", "10.0.0.1", 12, false},
      {"another address", "10.0.0.2", 13, true},
      {"the last descriptor before the reserve", "10.0.0.3", 874, true},
      {"inside the reserve", "10.0.0.4", 875, false},
      {"no descriptor", "10.0.0.5", -1, false},
  };
  for (const auto& c : cases) {
    auto pass = d.admit(c.address, c.fd);
    EXPECT_EQ(pass.has_value(), c.admitted) << c.what;
    if (pass) pass->busy();  // each with its request
    if (pass) held.push_back(std::move(*pass));
  }
  held.erase(held.begin());
  EXPECT_TRUE(d.admit("10.0.0.1", 12)) << "a pass that went gives its place back";
  EXPECT_EQ(door::reserved_descriptors(100), 64u) << "a small limit keeps at least 64";
}

TEST(Door, UploadSlotsHaveAShareForEachAddress) {
  auto slots = std::make_shared<transfer_slots::Slots>(4, 1);
  auto a = slots->take("10.0.0.1");
  ASSERT_TRUE(a);
  EXPECT_FALSE(slots->take("10.0.0.1")) << "one address holds one slot";
  std::vector<transfer_slots::Slots::Slot> others;
  for (int i = 2; i <= 4; ++i) others.push_back(std::move(*slots->take("10.0.0." + std::to_string(i))));
  EXPECT_FALSE(slots->take("10.0.0.5")) << "all four taken";
  a.reset();
  EXPECT_TRUE(slots->take("10.0.0.5"));

  // Places kept for short transfers: taken only when every other slot is, by a transfer of a short
  // declared length, whatever its address's share.
  auto kept = std::make_shared<transfer_slots::Slots>(1, 1, 1);
  auto long_one = kept->take("10.0.0.1", 50u << 20);
  ASSERT_TRUE(long_one);
  struct Case {
    const char* what;
    std::optional<std::uint64_t> declared;
    bool taken;
  };
  const Case cases[] = {
      {"a long one waits", 1u << 20, false},
      {"one of no declared length waits", std::nullopt, false},
      {"a photo of the same address gets the kept place", 100'000, true},
  };
  std::vector<transfer_slots::Slots::Slot> held;
  for (const auto& c : cases) {
    auto slot = kept->take("10.0.0.1", c.declared);
    EXPECT_EQ(slot.has_value(), c.taken) << c.what;
    if (slot) held.push_back(std::move(*slot));
  }
  EXPECT_FALSE(kept->take("10.0.0.2", transfer_slots::kShortTransfer)) << "the kept place is taken";
  held.clear();
  EXPECT_TRUE(kept->take("10.0.0.2", transfer_slots::kShortTransfer)) << "a kept place given back";
  long_one.reset();
  EXPECT_TRUE(kept->take("10.0.0.2", 50u << 20)) << "the slot given back";
}

TEST(Door, UploadPaceAfterItsGrace) {
  using namespace std::chrono;
  struct Case {
    std::uint64_t received;
    steady_clock::duration elapsed;
    bool keeps;
  };
  const std::vector<Case> cases = {
      {0, transfer_slots::kPaceGrace, true},
      {0, transfer_slots::kPaceGrace + 1s, false},
      {16 * 1024, transfer_slots::kPaceGrace + 1s, true},
      {16 * 1024 * 10 - 1, transfer_slots::kPaceGrace + 10s, false},
  };
  for (const auto& c : cases) EXPECT_EQ(transfer_slots::keeps_pace(c.received, c.elapsed), c.keeps) << c.received;

  // With its length declared, a body must keep the rate that brings all of it within the limit.
  struct Declared {
    const char* what;
    std::uint64_t declared;
    std::uint64_t received;
    steady_clock::duration elapsed;
    bool keeps;
  };
  constexpr std::uint64_t kMiB = 1 << 20;
  const std::vector<Declared> declared = {
      {"50 MiB at 20 KB/s", 50 * kMiB, 20'000 * 15, 15s, false},
      {"50 MiB on its way to arrive in time", 50 * kMiB, 50 * kMiB / 2, transfer_slots::kPaceGrace + 57s, true},
      {"a 100 KB photo at 20 KB/s", 100'000, 20'000 * 5, 6s, true},
      {"a photo slower than the floor", 100'000, 16 * 1024 * 5, transfer_slots::kPaceGrace + 6s, false},
  };
  for (const auto& c : declared)
    EXPECT_EQ(transfer_slots::keeps_pace(c.received, c.elapsed, c.declared, 120s), c.keeps) << c.what;
}

// Sockets from `source` that connect and never send a byte.
std::vector<std::unique_ptr<tcp::socket>> silent_sockets(asio::io_context& io, const asio::ip::address& source,
                                                         std::uint16_t port, std::size_t n) {
  std::vector<std::unique_ptr<tcp::socket>> out;
  for (std::size_t i = 0; i < n; ++i) {
    auto socket = std::make_unique<tcp::socket>(io);
    socket->open(tcp::v4());
    socket->bind(tcp::endpoint(source, 0));
    boost::system::error_code ec;
    socket->connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) out.push_back(std::move(socket));
  }
  return out;
}

// How many of the sockets the server has closed by now.
std::size_t closed_by_server(std::vector<std::unique_ptr<tcp::socket>>& sockets) {
  std::size_t closed = 0;
  for (auto& socket : sockets) {
    socket->non_blocking(true);
    std::array<char, 1> byte{};
    boost::system::error_code ec;
    socket->read_some(asio::buffer(byte), ec);
    closed += ec == asio::error::eof || ec == asio::error::connection_reset;
  }
  return closed;
}

TEST(ParticipantDoor, SilentConnectionsAreClosedAfterTheFirstRequestLimit) {
  auto options = quick_options();
  options.first_request_timeout = 400ms;
  options.request_timeout = 30s;
  Fixture f(Fixture::default_args(), options);
  asio::io_context io;
  auto silent = silent_sockets(io, asio::ip::make_address("127.0.0.4"), f.port(), 10);
  ASSERT_EQ(silent.size(), 10u);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(closed_by_server(silent), 0u) << "inside the limit they stay";
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(closed_by_server(silent), 10u) << "past it, though the request limit is far off";
  EXPECT_EQ(request(f.port(), http::verb::get, "/meta", {}, {}, asio::ip::make_address("127.0.0.4")).status, 200);
}

TEST(ParticipantDoor, RemoteControlLetsTheTeachersPhoneInBehindTheGuessersAddress) {
  auto now = std::make_shared<std::atomic<std::uint64_t>>(1'000'000);
  fernbedienung::Zugang zugang([now] { return now->load(); });
  const auto code = zugang.code_neu();
  const std::string wrong = code == "999999" ? "999998" : "999999";
  auto options = quick_options();
  options.zugang = &zugang;
  Fixture f(Fixture::default_args(), options);
  const auto school = asio::ip::make_address("127.0.0.5");
  auto login = [&](const std::string& c) {
    return request(f.port(), http::verb::post, "/fernbedienung/anmelden", nlohmann::json{{"code", c}}.dump(),
                   {{"Content-Type", "application/json"}}, school);
  };
  // Twenty wrong codes from the teacher's own address: each is answered, none locks anything.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(login(wrong).status, 403) << i;
  const auto teacher = login(zugang.status().code);
  EXPECT_EQ(teacher.status, 200) << "the teacher's first try with the code the cockpit shows: " << teacher.body;
  EXPECT_NE(teacher.body.find("token"), std::string::npos);
  EXPECT_NE(login(code).status, 200) << "the guessed-at short code is gone";
}

// A door at its listener's share makes room for a newcomer by closing the connection that has
// waited longest for its next request; with none waiting the newcomer is refused, and another
// door's share is untouched. 200 descriptors keep 64 back; a half share is 68 places.
TEST(Door, AtItsShareADoorClosesTheLongestWaitingForANewcomer) {
  door::Door d(door::Rules{.per_address = 1000, .share = 0.5}, 200);
  door::Door other(door::Rules{.per_address = 1000, .share = 0.25}, 200);
  std::vector<door::Pass> held;
  for (int i = 0; i < 68; ++i) {
    auto pass = d.admit("10.0.0." + std::to_string(i % 200), 10);
    ASSERT_TRUE(pass) << i;
    pass->busy();
    held.push_back(std::move(*pass));
  }
  EXPECT_FALSE(d.admit("10.0.1.1", 10)) << "at its share with every connection busy";
  EXPECT_TRUE(other.admit("10.0.1.1", 10)) << "another listener's share";
  std::vector<int> closed;
  held[5].idle([&] { closed.push_back(5); });
  held[9].idle([&] { closed.push_back(9); });
  held[7].idle([&] { closed.push_back(7); });
  held[7].busy();
  struct Step {
    const char* what;
    int fd;
    bool admitted;
    std::vector<int> closed;
  };
  const Step steps[] = {
      {"a newcomer: the longest waiting goes", 10, true, {5}},
      {"the next: the other waiting one", 10, true, {5, 9}},
      {"none waits any more", 10, false, {5, 9}},
  };
  for (const auto& step : steps) {
    auto pass = d.admit("10.0.2.1", step.fd);
    EXPECT_EQ(pass.has_value(), step.admitted) << step.what;
    EXPECT_EQ(closed, step.closed) << step.what;
    if (pass) pass->busy();
    if (pass) held.push_back(std::move(*pass));
  }
  // The process short of descriptors: a waiting connection still makes room.
  held[20].idle([&] { closed.push_back(20); });
  EXPECT_TRUE(d.admit("10.0.3.1", 190)) << "a waiting connection closes for a newcomer on a high descriptor";
  EXPECT_EQ(closed.back(), 20);
}

// What has proved nothing goes first: at its address's share a newcomer closes that address's
// oldest connection that has sent no request, then its longest-waiting keep-alive one, then the
// one longest not joined since its request, never a busy one nor another address's; at the
// listener's share the same order holds over every address. A door past three quarters of a share gives newcomers the
// short first-byte time.
TEST(Door, WhatHasProvedNothingMakesRoomFirstAtEveryShare) {
  door::Door d(door::Rules{.per_address = 4, .first_request = 10s, .crowded_first_request = 2s, .grace = 0ms}, 1000);
  std::vector<door::Pass> held;
  std::vector<std::string> closed;
  const auto admit = [&](const std::string& address) {
    auto pass = d.admit(address, 10);
    if (pass) pass->busy();  // until marked otherwise below
    if (pass) held.push_back(std::move(*pass));
    return pass.has_value();
  };
  const auto mark = [&](std::size_t i, const char* as, const std::string& name) {
    const auto close = [&closed, name] { closed.push_back(name); };
    if (std::string(as) == "unproven") held[i].unproven(close);
    if (std::string(as) == "unjoined") held[i].unjoined(close);
    if (std::string(as) == "idle") held[i].idle(close);
    if (std::string(as) == "busy") held[i].busy();
  };
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(admit("school"));
  EXPECT_EQ(held[0].first_request(), 10s) << "an empty door gives the whole first-byte time";
  EXPECT_EQ(held[3].first_request(), 2s) << "the address past three quarters of its share";
  mark(0, "idle", "keep-alive");
  // Busy with its upgrade request, then a WebSocket not yet joined.
  mark(1, "unproven", "ws-not-joined");
  mark(1, "busy", "");
  mark(1, "unjoined", "ws-not-joined");
  mark(2, "unproven", "silent");
  mark(3, "busy", "");  // a joined phone
  ASSERT_TRUE(admit("elsewhere"));
  mark(4, "unproven", "elsewhere");
  struct Step {
    const char* what;
    std::string address;
    bool admitted;
    std::vector<std::string> closed;
  };
  const Step steps[] = {
      {"the address's silent one first, though it came after the one that asked", "school", true, {"silent"}},
      {"then its keep-alive one", "school", true, {"silent", "keep-alive"}},
      {"then the one that asked and has not joined", "school", true, {"silent", "keep-alive", "ws-not-joined"}},
      {"a busy one and another address's stay", "school", false, {"silent", "keep-alive", "ws-not-joined"}},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(admit(step.address), step.admitted) << step.what;
    EXPECT_EQ(closed, step.closed) << step.what;
  }
  EXPECT_EQ(held.back().first_request(), 2s) << "a newcomer that closed another came in crowded";
  // The listener's share: 1000 descriptors keep 125, and the share is all of the other 875; every
  // connection past its grace.
  door::Door full(door::Rules{.per_address = 1000, .grace = 0ms}, 1000);
  std::vector<door::Pass> many;
  for (int i = 0; i < 875; ++i) {
    auto pass = full.admit("10.0.0." + std::to_string(i % 250), 10);
    ASSERT_TRUE(pass) << i;
    pass->busy();
    many.push_back(std::move(*pass));
  }
  closed.clear();
  many[10].idle([&] { closed.push_back("keep-alive"); });
  many[500].unproven([&] { closed.push_back("silent"); });
  many[700].unjoined([&] { closed.push_back("asked first"); });
  many[800].unjoined([&] { closed.push_back("asked later"); });
  many[600].unproven([&] { closed.push_back("handshake"); });
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(full.admit("10.0.9." + std::to_string(i), 10)) << i;
  EXPECT_EQ(closed, (std::vector<std::string>{"silent", "handshake", "keep-alive", "asked first", "asked later"}))
      << "the silent before the waiting keep-alive before the unjoined";
  EXPECT_FALSE(full.admit("10.0.9.9", 10)) << "none left that may go";
  // A pass's proof, from another thread, after the pass is gone: nothing happens.
  const auto before = full.held();
  auto proof = many[20].proved();
  many.erase(many.begin() + 20);
  proof();
  EXPECT_EQ(full.held(), before - 1);
}

// A phone's request waits in its socket before the server has read it: of the connections that
// have sent no request, the door closes one with nothing to read, though it came later, before
// the one whose request is there; with every one of them holding bytes, the oldest goes.
TEST(Door, AnUnreadRequestKeepsItsConnectionBeforeASilentOne) {
  std::array<int, 2> phone{}, silent{}, other{};
  for (auto* pair : {&phone, &silent, &other}) ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair->data()), 0);
  ASSERT_EQ(::write(phone[1], "GET /ws", 7), 7);
  door::Door d(door::Rules{.per_address = 2}, 1000);
  std::vector<door::Pass> held;
  std::vector<std::string> closed;
  const auto admit = [&](int fd, const char* name) {
    auto pass = d.admit("school", fd);
    if (!pass) return false;
    pass->unproven([&closed, name] { closed.push_back(name); });
    held.push_back(std::move(*pass));
    return true;
  };
  ASSERT_TRUE(admit(phone[0], "phone"));
  ASSERT_TRUE(admit(silent[0], "silent"));
  ASSERT_TRUE(admit(other[0], "newcomer"));
  EXPECT_EQ(closed, std::vector<std::string>{"silent"}) << "the older connection had its request waiting";
  ASSERT_EQ(::write(other[1], "GET /ws", 7), 7);
  ASSERT_TRUE(d.admit("school", 11));
  EXPECT_EQ(closed, (std::vector<std::string>{"silent", "phone"})) << "each with bytes waiting: the oldest";
  for (auto* pair : {&phone, &silent, &other}) {
    ::close((*pair)[0]);
    ::close((*pair)[1]);
  }
}

// A burst of new connections admitted faster than their serve tasks start: each stands as one that
// has sent nothing from its admission, so at the listener's share a newcomer closes the oldest of
// them past its grace, not refused; the one closed before it gave its close is closed the moment it gives one,
// while its neighbour, admitted next and not chosen, keeps its place and is closed by nobody.
TEST(Door, ConnectionsJustAdmittedMakeRoomBeforeTheyAreServed) {
  door::Door d(door::Rules{.per_address = 1000, .grace = 0ms}, 1000);  // 875 places
  std::vector<door::Pass> burst;
  for (int i = 0; i < 875; ++i) {
    auto pass = d.admit("10.0.0." + std::to_string(i % 250), 10);
    ASSERT_TRUE(pass) << i;
    burst.push_back(std::move(*pass));
  }
  auto phone = d.admit("10.0.9.1", 10);
  ASSERT_TRUE(phone) << "refused with every held connection admitted and none served yet";
  std::vector<std::string> closed;
  burst[0].unproven([&] { closed.push_back("oldest"); });
  burst[1].unproven([&] { closed.push_back("next"); });
  EXPECT_EQ(closed, std::vector<std::string>{"oldest"}) << "the one chosen closes as its serve task starts";
  burst[0].unproven([&] { closed.push_back("oldest again"); });
  EXPECT_EQ(closed, (std::vector<std::string>{"oldest", "oldest again"})) << "a chosen one never comes back";
  phone->busy();
  EXPECT_TRUE(d.admit("10.0.9.2", 10));
  EXPECT_EQ(closed, (std::vector<std::string>{"oldest", "oldest again", "next"}))
      << "then the next, now with its close";
  EXPECT_EQ(d.held(), 876u) << "the closed ones hold their places until they are gone";
}

// Within its grace a connection just admitted may be a phone whose request is on its way: while
// none past its grace has sent nothing, an idle keep-alive one goes first, then the youngest silent
// one (a burst closes its own tail), never one whose request waits in its socket.
TEST(Door, WithinTheirGraceTheYoungestSilentConnectionGoesAfterAnIdleOne) {
  std::array<int, 2> asked{}, quiet{};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, asked.data()), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, quiet.data()), 0);
  ASSERT_EQ(::write(asked[1], "GET /ws", 7), 7);
  door::Door d(door::Rules{.per_address = 4, .grace = 3600s}, 1000);
  std::vector<door::Pass> held;
  std::vector<std::string> closed;
  const auto admit = [&](const std::string& name, int fd) {
    auto pass = d.admit("school", fd);
    if (!pass) return false;
    pass->unproven([&closed, name] { closed.push_back(name); });
    held.push_back(std::move(*pass));
    return true;
  };
  ASSERT_TRUE(admit("head of the burst", quiet[0]));
  ASSERT_TRUE(admit("keep-alive", quiet[0]));
  held.back().busy();
  held.back().idle([&closed] { closed.push_back("keep-alive"); });
  ASSERT_TRUE(admit("next in the burst", quiet[0]));
  ASSERT_TRUE(admit("request waiting", asked[0]));
  struct Step {
    const char* what;
    const char* newcomer;
    int fd;
    std::vector<std::string> closed;
  };
  const Step steps[] = {
      {"the idle keep-alive one, not the head", "tail 1 asked", asked[0], {"keep-alive"}},
      {"the youngest with nothing to read", "tail 2", quiet[0], {"keep-alive", "next in the burst"}},
      {"then the burst's own tail", "tail 3", quiet[0], {"keep-alive", "next in the burst", "tail 2"}},
  };
  for (const auto& step : steps) {
    EXPECT_TRUE(admit(step.newcomer, step.fd)) << step.what;
    EXPECT_EQ(closed, step.closed) << step.what;
  }
  for (auto* pair : {&asked, &quiet}) {
    ::close((*pair)[0]);
    ::close((*pair)[1]);
  }
}

// Options under which only the door closes connections while a check runs.
ServerOptions patient_options() {
  auto options = quick_options();
  options.first_request_timeout = 10s;
  options.join_timeout = 10s;
  options.request_timeout = 30s;
  options.ping_period = 10s;
  options.silence_limit = 30s;
  return options;
}

// A class of `n` phones, each on an address of its own, joined.
std::vector<std::unique_ptr<Device>> joined_class(std::uint16_t port, int n) {
  std::vector<std::unique_ptr<Device>> klass;
  for (int i = 0; i < n; ++i) {
    klass.push_back(std::make_unique<Device>(port, std::map<std::string, std::string>{}, another_phone_address()));
    if (!klass.back()->open()) ADD_FAILURE() << "class phone " << i << " not let in";
    klass.back()->join("class-" + std::to_string(i), "123456");
    if (!klass.back()->read_until("state")) ADD_FAILURE() << "class phone " << i << " not joined";
  }
  return klass;
}

// Keep-alive connections that ask for the page now and then hold the participant server's every
// place; a new phone is still served, the longest waiting of them closed for it.
TEST(ParticipantDoor, HeldKeepAliveConnectionsKeepNoNewPhoneOut) {
  auto options = quick_options();
  options.request_timeout = 30s;
  options.descriptors = 200;  // 136 for listeners, 95 of them the participant server's
  Fixture f(Fixture::default_args(), options);
  asio::io_context io;
  std::vector<std::unique_ptr<beast::tcp_stream>> held;
  const auto ask = [&](beast::tcp_stream& s) {
    http::request<http::empty_body> req{http::verb::get, "/meta", 11};
    req.set(http::field::host, "127.0.0.1");
    req.keep_alive(true);
    http::write(s, req);
    beast::flat_buffer b;
    http::response<http::string_body> res;
    boost::system::error_code ec;
    http::read(s, b, res, ec);
    return ec ? 0 : res.result_int();
  };
  int refused = 0;
  for (int i = 0; i < 120 && refused == 0; ++i) {
    auto s = std::make_unique<beast::tcp_stream>(io);
    s->socket().open(tcp::v4());
    s->socket().bind(tcp::endpoint(asio::ip::make_address("127.0.1." + std::to_string(1 + i / 4)), 0));
    s->connect(tcp::endpoint(asio::ip::address_v4::loopback(), f.port()));
    if (ask(*s) == 200)
      held.push_back(std::move(s));
    else
      ++refused;
  }
  EXPECT_GE(held.size(), 95u) << "the held connections did not reach the listener's share";
  const auto phone = request(f.port(), http::verb::get, "/meta", {}, {}, asio::ip::make_address("127.0.0.9"));
  EXPECT_EQ(phone.status, 200) << "a new phone was refused behind the held connections";
  std::size_t closed = 0;
  for (auto& s : held) closed += ask(*s) != 200;
  EXPECT_GE(closed, 1u) << "no held connection made room";
}

// Three devices each hold their address's share of the hall server (256) with connections that
// never send a byte and WebSockets that never join, past the listener's share, beside a joined
// class: new phones join within 5 s each, from new addresses and from a flooding device's own, and
// no phone of the class is closed for them.
TEST(ParticipantDoor, SilentAndUnjoinedConnectionsAtEveryShareKeepNoNewPhoneOut) {
  auto options = patient_options();
  options.descriptors = 1000;  // 875 for listeners, 612 of them the participant server's
  Fixture f(Fixture::default_args(), options);
  const auto klass = joined_class(f.port(), 40);
  ASSERT_FALSE(::testing::Test::HasFailure());
  asio::io_context io;
  const std::vector<asio::ip::address> flooders = {
      asio::ip::make_address("127.0.3.1"), asio::ip::make_address("127.0.3.2"), asio::ip::make_address("127.0.3.3")};
  std::vector<std::unique_ptr<Device>> unjoined;
  std::vector<std::unique_ptr<tcp::socket>> silent;
  for (const auto& source : flooders) {
    for (int i = 0; i < 40; ++i)
      unjoined.push_back(std::make_unique<Device>(f.port(), std::map<std::string, std::string>{}, source));
    for (auto& s : silent_sockets(io, source, f.port(), 216)) silent.push_back(std::move(s));
  }
  const auto phone_joins = [&](const asio::ip::address& source, const std::string& id) -> std::string {
    const auto started = std::chrono::steady_clock::now();
    Device phone(f.port(), {}, source);
    if (!phone.open()) return "closed during its handshake";
    phone.join(id, "123456");
    if (!phone.read_until("state", 5s)) return "no state: " + phone.closed_with().message();
    if (std::chrono::steady_clock::now() - started > 5s) return "joined after more than 5 s";
    return "";
  };
  for (int i = 0; i < 35; ++i) EXPECT_EQ(phone_joins(another_phone_address(), "new-" + std::to_string(i)), "") << i;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(phone_joins(flooders[0], "beside-" + std::to_string(i)), "") << i;
  for (int i = 0; i < 40; ++i) EXPECT_EQ(f.engine.count("leave:class-" + std::to_string(i)), 0u) << i;
  for (auto& device : klass) {
    device->send(R"({"v":2,"t":"answer_submit","d":{"sq_id":1,"submit_id":"still","payload":{}}})");
    EXPECT_TRUE(device->read_until("answer_ack")) << "a phone of the class was closed";
  }
  EXPECT_GE(closed_by_server(silent), 1u) << "the new phones came in past the shares";
}

// A device tops its silent connections up faster than a phone joins: between the phone's upgrade
// and its join, as many new silent connections come from the phone's own address as the address
// holds. They close the silent ones before them (past their grace) and one another, never the phone
// that has asked; its join still comes through.
TEST(ParticipantDoor, SilentConnectionsToppedUpFasterThanAJoinCloseEachOtherNotThePhone) {
  constexpr int kShare = 16;
  auto options = patient_options();
  options.max_open_per_address = kShare;
  options.crowded_first_request_timeout = 10s;
  options.admission_grace = 100ms;
  Fixture f(Fixture::default_args(), options);
  asio::io_context io;
  const auto school = asio::ip::make_address("127.0.4.1");
  auto before = silent_sockets(io, school, f.port(), kShare - 1);
  Device phone(f.port(), {}, school);
  ASSERT_TRUE(phone.open()) << "the phone was refused beside the silent connections";
  std::this_thread::sleep_for(2 * options.admission_grace);  // the ones before it past their grace
  auto after = silent_sockets(io, school, f.port(), kShare);
  ASSERT_EQ(after.size(), static_cast<std::size_t>(kShare));
  // The last of them makes room by closing one of its own burst.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while ((closed_by_server(before) < before.size() || closed_by_server(after) == 0) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(closed_by_server(before), static_cast<std::size_t>(kShare - 1)) << "the silent ones before the phone";
  EXPECT_EQ(closed_by_server(after), 1u) << "one of the burst after the phone";
  phone.join("on-its-way", "123456");
  EXPECT_TRUE(phone.read_until("state", 5s))
      << "the phone that had asked was closed: " << phone.closed_with().message();
}

// A device's silent connections at its address's share, past their grace, beside a joined class;
// a phone of the same address connects, its request lagging (its browser busy), and the device
// opens a burst of more silent ones than it held: they close the old ones, then their own tail,
// not the phone that came in at the burst's head, whose upgrade and join then come through.
TEST(ParticipantDoor, ABurstOfSilentConnectionsClosesItsOwnTailNotThePhoneAtItsHead) {
  constexpr int kShare = 16;
  auto options = patient_options();
  options.max_open_per_address = kShare;
  options.first_request_timeout = options.crowded_first_request_timeout = 30s;
  options.admission_grace = 2s;
  Fixture f(Fixture::default_args(), options);
  const auto klass = joined_class(f.port(), 5);
  ASSERT_FALSE(::testing::Test::HasFailure());
  asio::io_context io;
  const auto school = asio::ip::make_address("127.0.4.2");
  auto old = silent_sockets(io, school, f.port(), kShare);
  ASSERT_EQ(old.size(), static_cast<std::size_t>(kShare));
  // The server admits them in order; one request behind them shows they are in.
  EXPECT_EQ(request(f.port(), http::verb::get, "/meta", {}, {}, another_phone_address()).status, 200);
  std::this_thread::sleep_for(options.admission_grace + 200ms);
  Device phone(f.port(), {}, school, false);
  auto burst = silent_sockets(io, school, f.port(), kShare + 4);
  ASSERT_EQ(burst.size(), static_cast<std::size_t>(kShare + 4));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while ((closed_by_server(old) < old.size() || closed_by_server(burst) < 5) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(closed_by_server(old), old.size()) << "the old silent ones past their grace go first";
  EXPECT_EQ(closed_by_server(burst), 5u) << "then the burst's own tail (the phone took an old one's place)";
  ASSERT_TRUE(phone.upgrade()) << "the phone at the burst's head was closed: " << phone.closed_with().message();
  phone.join("at-the-head", "123456");
  EXPECT_TRUE(phone.read_until("state", 5s)) << "the phone did not join: " << phone.closed_with().message();
  for (auto& device : klass) {
    device->send(R"({"v":2,"t":"answer_submit","d":{"sq_id":1,"submit_id":"still","payload":{}}})");
    EXPECT_TRUE(device->read_until("answer_ack")) << "a phone of the class was closed";
  }
}

}  // namespace
}  // namespace zv::server::testing
