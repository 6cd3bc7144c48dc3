// The participant server's real port range; run alone with the other users of these ports.
#include <gtest/gtest.h>

#include "server_harness.hpp"

namespace zv::server::testing {
namespace {

TEST(PortRange, FirstFreePortAndAllTaken) {
  ScriptedEngine engine;
  auto o = quick_options();
  // quick_options asks for port 0, which would let the system choose; the default list brings the
  // fixed range back, so the search through it is what runs here.
  o.ports = ServerOptions{}.ports;
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::acceptor>> taken;
  // Kept in `taken` to the end of the test, so 8712 is busy for both starts.
  taken.push_back(std::make_unique<tcp::acceptor>(io, tcp::endpoint(asio::ip::address_v4::loopback(), 8712)));
  auto second = start_with(Fixture::default_args(), engine.handle, o);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->port, 8713);
  EXPECT_TRUE(second->join_url.ends_with(":8713/j/123456"));
  EXPECT_EQ(get(8713, "/").status, 307);
  second->stop();
  second->shutdown.reset();
  // The acceptor constructor throws on a port still in use, so 8713 has to be released before the
  // loop binds it.
  std::this_thread::sleep_for(200ms);

  for (std::uint16_t port : {8713, 8714, 8715})
    taken.push_back(std::make_unique<tcp::acceptor>(io, tcp::endpoint(asio::ip::address_v4::loopback(), port)));
  const auto none = start_with(Fixture::default_args(), engine.handle, o);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Kein Port aus 8712–8715 frei");
}

}  // namespace
}  // namespace zv::server::testing
