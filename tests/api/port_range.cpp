// The API server on its real ports 8716-8719: the first free one is taken, none free is reported,
// the tool server finds the port by itself, and the test host starts and stops the server.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <thread>
#include <nlohmann/json.hpp>

#include "api/mcp.hpp"
#include "api_server.hpp"
#include "common/i18n.hpp"
#include "support/testhost_process.hpp"

namespace zv::api {
namespace {

using testing::ApiServer;
using testing::PortHalter;

// Holding 8716 and 8717 leaves 8718 as the first candidate. The holders sit in unique_ptrs so that
// they can be released while the server keeps running.
TEST(ApiPorts, TheFirstFreePortIsTakenAndTheToolServerFindsIt) {
  auto a = std::make_unique<PortHalter>(8716);
  auto b = std::make_unique<PortHalter>(8717);
  ASSERT_TRUE(a->gehalten() && b->gehalten()) << "ports 8716/8717 are in use elsewhere";
  ApiServer api({8716, 8717, 8718, 8719});
  ASSERT_EQ(api.port(), 8718) << status(*api.dienst).fehler.value_or("");
  EXPECT_EQ(status(*api.dienst).adressen, std::vector<std::string>{"http://127.0.0.1:8718/api/v1"});
  // Released, the lower ports refuse connections, and the tool server goes on to 8718.
  a.reset();
  b.reset();

  // The configuration passes the key and an empty second member, so the call has to find 8718 by
  // itself.
  const auto r = mcp::werkzeug_aufrufen(nlohmann::json{{"name", "info"}}, mcp::Konfiguration{api.schluessel, {}});
  EXPECT_EQ(r.at("isError"), false) << r.dump();
}

TEST(ApiPorts, NoFreePortIsReportedInTheInterfaceLanguageAndClearedBySwitchingOff) {
  PortHalter a(8716), b(8717), c(8718), d(8719);
  ASSERT_TRUE(a.gehalten() && b.gehalten() && c.gehalten() && d.gehalten());
  for (const auto& [sprache, text] :
       {std::pair{"de", "Kein Port aus 8716–8719 frei"}, std::pair{"en", "No free port in 8716–8719"}}) {
    SCOPED_TRACE(sprache);
    // The locale applies while the start fails and is put back before the status is read, so the
    // English text must have been fixed at the failure, not at the query.
    common::i18n::set_locale(sprache);
    ApiServer api({8716, 8717, 8718, 8719});
    common::i18n::set_locale("de");
    auto s = status(*api.dienst);
    EXPECT_FALSE(s.laeuft);
    EXPECT_EQ(s.fehler, text);
    api.dienst->zugang_aendern([](Zugang& z) { z.aktiv = false; });
    // Reconciling after the switch-off must drop the old error altogether: nullopt, not an empty
    // string.
    abgleichen(api.dienst, nullptr);
    EXPECT_EQ(status(*api.dienst).fehler, std::nullopt);
  }
}

TEST(ApiPorts, NoServerAnywhereEndsWithTheLastPortsFailure) {
  // A listener on one of these ports would change the outcome of the call, so the test stops here
  // if it finds one.
  for (const std::uint16_t p : {8716, 8717, 8718, 8719}) ASSERT_FALSE(testing::hoert(p)) << p;
  const auto r = mcp::werkzeug_aufrufen(nlohmann::json{{"name", "info"}}, mcp::Konfiguration{"k", {}});
  const std::string text = r.at("content").at(0).at("text");
  EXPECT_TRUE(
      text.starts_with("Die HTTP-Schnittstelle ist nicht erreichbar. Läuft ZentaVio, und ist die Schnittstelle "
                       "unter Einstellungen eingeschaltet? (http://127.0.0.1:8719/api/v1: "))
      << text;
}

TEST(ApiPorts, TheTestHostStartsTheServerFromItsSettingsAndStopsItOnTerm) {
  store::testing::TempDir tmp;
  const auto key = neuer_schluessel();
  auto z = testing::eingeschaltet(key, jetzt() + 3600);
  // The settings must be on disk before the process starts, because it is given nothing but the
  // directory.
  speichern(tmp.path(), z);
  zv::testing::TestHostProcess host(ZV_TESTHOST, tmp.path());
  std::optional<std::uint16_t> port;
  // Up to 100 polls with 50 ms pauses give the process about five seconds to come up.
  for (int i = 0; i < 100 && !port; ++i) {
    const auto s = host.ok("api_status");
    if (s.at("laeuft") == true) {
      const std::string adresse = s.at("adressen").at(0);
      port = static_cast<std::uint16_t>(std::stoi(adresse.substr(adresse.rfind(':') + 1)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ASSERT_TRUE(port);
  const auto info = mcp::werkzeug_aufrufen(nlohmann::json{{"name", "info"}}, mcp::Konfiguration{key, {}});
  EXPECT_EQ(info.at("isError"), false) << info.dump();
  // The info call counts as one access; the status polls before it add nothing.
  EXPECT_EQ(host.ok("api_status").at("abrufe"), 1);
  EXPECT_TRUE(host.terminate());
  EXPECT_FALSE(testing::hoert(*port));
}

}  // namespace
}  // namespace zv::api
