// The self-test on the real participant ports 8712-8715, beside a participant server.
#include <gtest/gtest.h>

#include "server/selftest.hpp"
#include "server_harness.hpp"

namespace zv::server::testing {
namespace {

// Tries for about two seconds, 100 times with 20 ms between, and then gives nullptr, so the caller
// has to check the result.
std::unique_ptr<tcp::acceptor> hold(asio::io_context& io, std::uint16_t port) {
  // The self-test's server closes a moment after its stop.
  for (int i = 0; i < 100; ++i) {
    try {
      return std::make_unique<tcp::acceptor>(io, tcp::endpoint(asio::ip::address_v4::any(), port));
    } catch (const std::exception&) {
      std::this_thread::sleep_for(20ms);
    }
  }
  return nullptr;
}

TEST(SelftestPorts, SkipsThePortsThatAreTaken) {
  ScriptedEngine engine;
  auto o = quick_options();
  // Pins the participant server to 8712, so the self-test has to move on to 8713.
  o.ports = {8712};
  auto args = Fixture::default_args();
  args.lan = true;
  auto participants = start_with(args, engine.handle, o);
  ASSERT_TRUE(participants) << participants.error().message();

  selftest::ProbeManager mgr;
  const auto url = selftest::reachability_start(mgr, std::nullopt)["url"].get<std::string>();
  const auto colon = url.rfind(':');
  EXPECT_EQ(url.substr(colon + 1, 5), "8713/") << url;
  // ":8713" is five characters long, so the path begins at the slash behind it.
  const auto path = url.substr(colon + 5);
  EXPECT_EQ(get(8713, path).body.size(), 316u);
  // Frees 8713 with a delay, which is why the loop below goes through hold instead of binding
  // directly.
  selftest::reachability_stop(mgr);

  asio::io_context io;
  std::vector<std::unique_ptr<tcp::acceptor>> taken;
  // 8712 is left out because the participant server still has it; with these three the whole range
  // is busy.
  for (std::uint16_t port : {8713, 8714, 8715}) {
    taken.push_back(hold(io, port));
    ASSERT_TRUE(taken.back()) << port;
  }
  try {
    selftest::reachability_start(mgr, std::nullopt);
    ADD_FAILURE() << "started without a free port";
  } catch (const AppError& e) {
    EXPECT_EQ(e.to_json(), R"({"code":"invalid","message":"Kein Port aus 8712–8715 frei"})");
  }
  // The failed start leaves the manager idle, with no url from the attempt or from the earlier
  // run.
  EXPECT_EQ(selftest::reachability_status(mgr).dump(), R"({"running":false,"seen":false})");
  participants->stop();
}

}  // namespace
}  // namespace zv::server::testing
