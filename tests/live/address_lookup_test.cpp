// The commands that show the computer's own address ask the Wi-Fi client, a subprocess that may
// take seconds (or never end while the program is stopped and continued): the window's thread that
// delivers the call, and whoever asks the session manager meanwhile, must not wait for it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>

#include "commands/handouts.hpp"
#include "commands/live_start.hpp"
#include "commands/netz.hpp"
#include "live/session_manager.hpp"
#include "live_fixture.hpp"
#include "platform/wifi.hpp"
#include "server/fernbedienung.hpp"
#include "store/store.hpp"
#include "support/command_bench.hpp"
#include "support/held_wifi.hpp"

namespace zv::live {
namespace {

using namespace std::chrono_literals;

ActiveSession local_lesson() {
  ActiveSession s;
  s.code = "123456";
  s.join_url = "http://10.0.0.1:8714/j/123456";
  s.server.port = 8714;
  return s;
}

TEST(AddressLookup, TheCallersThreadAndTheManagerStayFreeWhileTheWifiClientAnswers) {
  struct Case {
    const char* name;
    const char* shown;  // a key of the answer's object, or none for a list
  };
  const Case cases[] = {
      {"session_current", "join_url"},
      {"fern_code_neu", "url"},
      {"net_adapters", nullptr},
  };
  const auto dir = testing::fresh_dir("address-lookup");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zv::testing::Bench bench;
    zv::commands::live_start::bind(bench.registry);
    zv::commands::handouts::bind(bench.registry);
    zv::commands::netz::bind(bench.registry);
    bench.state.store = std::make_shared<store::Store>(store::Store::open(dir / (std::string(c.name) + ".db")));
    bench.state.session_manager = std::make_shared<SessionManager>();
    bench.state.session_manager->install(local_lesson());
    auto wifi = std::make_shared<zv::testing::HeldWifi>();
    platform::wifi::set_client(wifi);
    const zv::testing::ReleaseAtEnd release{wifi};

    // The test thread stands for the window's: a call it delivers returns before the lookup ends.
    auto delivered = std::async(std::launch::async, [&] { return bench.start(c.name); });
    ASSERT_TRUE(wifi->wait_entered()) << "the lookup never began";
    const bool returned = delivered.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the delivering thread waits for the Wi-Fi client";
    // The other thread: the overlay asks whether a session runs while the lookup still waits.
    auto asked = std::async(std::launch::async, [&] { return bench.state.session_manager->is_active(); });
    EXPECT_EQ(asked.wait_for(10s), std::future_status::ready) << "the manager's lock is held across the lookup";

    wifi->release();
    auto answer = delivered.get();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->wait_for(20s), std::future_status::ready);
    const auto a = answer->get();
    ASSERT_TRUE(a.ok) << a.json;
    const auto value = a.value();
    if (c.shown)
      EXPECT_TRUE(value.at(c.shown).get<std::string>().starts_with("http://")) << a.json;
    else
      EXPECT_TRUE(value.is_array()) << a.json;
    EXPECT_TRUE(asked.get());
    platform::wifi::set_client(nullptr);
    server::fernbedienung::beenden();
    (void)bench.state.session_manager->take();
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace zv::live
