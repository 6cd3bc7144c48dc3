// The door every listener opens its connections through: its rules alone, then the participant
// server's listener behind it driven from separate loopback addresses.
#include "server/door.hpp"
#include "server/fernbedienung.hpp"

#include <gtest/gtest.h>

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
  for (const auto& c : cases)
    EXPECT_EQ(transfer_slots::keeps_pace(c.received, c.elapsed), c.keeps) << c.received;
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
  for (int i = 0; i < 6; ++i) EXPECT_NE(login(wrong).status, 200) << i;
  EXPECT_EQ(login(code).status, 429) << "right after the pupil's guesses the source waits";
  *now += fernbedienung::kNachschubMs;
  const auto teacher = login(code);
  EXPECT_EQ(teacher.status, 200) << teacher.body;
  EXPECT_NE(teacher.body.find("token"), std::string::npos);
}

}  // namespace
}  // namespace zv::server::testing
