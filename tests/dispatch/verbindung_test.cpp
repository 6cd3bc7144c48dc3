// The connection commands: relay check, reservation days, self-test and Wi-Fi, through the dispatcher.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <filesystem>
#include <mutex>

#include "../relay/relay_harness.hpp"
#include "commands/verbindung.hpp"
#include "common/error.hpp"
#include "live/relay_reserve.hpp"
#include "platform/wifi.hpp"
#include "server/selftest.hpp"
#include "store/einstellungen.hpp"
#include "store/store.hpp"
#include "support/command_bench.hpp"
#include "support/loopback.hpp"

namespace zv::commands {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// These texts are compared whole with the answers, so a new wording in the relay check has to be
// carried over here.
const std::string kScheme = "Die Relay-Adresse muss mit http:// oder https:// beginnen";
const std::string kNoRelay = "Unter dieser Adresse antwortet kein ZentaVio-Relay";
const std::string kPlainHttp =
    "Achtung: Das Relay ist nur über http:// erreichbar. Telefone laden ihre Seite dann ohne sichere Verbindung, "
    "können "
    "nicht verschlüsseln und zeigen statt der Session einen Hinweis. Bieten Sie das Relay mit Zertifikat über https:// "
    "an.";

std::string error_of(const std::string& message) { return json{{"code", "invalid"}, {"message", message}}.dump(); }

// The failure text of a relay check, or none when it passed; a passed check's warning goes to `warning`.
std::optional<std::string> check(const std::string& url, std::chrono::milliseconds limit = 8s,
                                 std::optional<std::string>* warning = nullptr) {
  try {
    const auto warned = verbindung::relay_check(url, limit);
    // Written only when the check passed; after a failure the caller's optional keeps what it
    // held, so callers hand in an empty one.
    if (warning) *warning = warned;
    return std::nullopt;
  } catch (const AppError& e) {
    return e.message();
  }
}

// A fake relay that answers every request alike and keeps the heads it got.
struct Fake {
  explicit Fake(std::string answer)
      : server([this, answer = std::move(answer)](const std::string& head) {
          std::lock_guard lock(mutex);
          heads.push_back(head);
          return answer;
        }) {}
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return heads;
  }
  std::mutex mutex;
  std::vector<std::string> heads;
  // Must stay the last member: members are built in order and destroyed in reverse, so `mutex` and
  // `heads` exist for as long as the server may call the handler that uses them.
  zv::testing::RawServer server;
};

// A relay is recognised by status 200 and a body that is `ok` once surrounding whitespace is cut
// off. So " \tok\r\n" passes, while "OK", "ok!", an empty body or an "ok" sent with status 404
// does not.
TEST(RelayCheck, AnswersOfTheServer) {
  const std::tuple<std::string, std::optional<std::string>> cases[] = {
      {zv::testing::http_answer(200, "ok"), std::nullopt},
      {zv::testing::http_answer(200, "ok\n"), std::nullopt},
      {zv::testing::http_answer(200, " \tok\r\n"), std::nullopt},
      {zv::testing::http_answer(200, "OK"), kNoRelay},
      {zv::testing::http_answer(200, "ok!"), kNoRelay},
      {zv::testing::http_answer(200, ""), kNoRelay},
      {zv::testing::http_answer(404, "ok"), kNoRelay},
      {zv::testing::http_answer(500, "ok"), kNoRelay},
      {zv::testing::http_answer(200, std::string(5000, 'o')), kNoRelay},
  };
  for (const auto& [answer, want] : cases) {
    Fake fake(answer);
    EXPECT_EQ(check(fake.server.url()), want) << answer.substr(0, 60);
    ASSERT_EQ(fake.seen().size(), 1u);
    EXPECT_TRUE(fake.seen()[0].starts_with("GET /healthz HTTP/1.1\r\n")) << fake.seen()[0];
  }
}

// Each case gives the address as typed, the failure text, the start of the request and the
// warning. Outer spaces and trailing slashes are dropped and a path is kept: `/relay/` asks for
// `/relay/healthz`. A query, a percent sign, an inner space or a scheme other than http is
// refused.
TEST(RelayCheck, AddressForms) {
  Fake fake(zv::testing::http_answer(200, "ok\n"));
  const auto port = std::to_string(fake.server.port());
  const std::tuple<std::string, std::optional<std::string>, std::string, std::optional<std::string>> cases[] = {
      {"  http://127.0.0.1:" + port + "/// ", std::nullopt, "GET /healthz ", std::nullopt},
      {"HTTP://127.0.0.1:" + port, std::nullopt, "GET /healthz ", std::nullopt},
      {"http://127.0.0.1:" + port + "/relay/", std::nullopt, "GET /relay/healthz ", std::nullopt},
      {"http://localhost:" + port, std::nullopt, "GET /healthz ", std::nullopt},
      // Plain http gives phones a secure context only on the device itself: a working relay
      // elsewhere passes with the warning (0.0.0.0 reaches this host, but no browser trusts it).
      {"http://0.0.0.0:" + port, std::nullopt, "GET /healthz ", kPlainHttp},
      {"HTTP://0.0.0.0:" + port + "/", std::nullopt, "GET /healthz ", kPlainHttp},
      {"http://127.0.0.1:" + port + "/?a=1&b=2", kScheme, "", std::nullopt},
      {"http://127.0.0.1:" + port + "/%2e", kScheme, "", std::nullopt},
      {"http://127.0.0.1:" + port + "/a b", kScheme, "", std::nullopt},
      {"ftp://127.0.0.1:" + port, kScheme, "", std::nullopt},
      {"127.0.0.1:" + port, kScheme, "", std::nullopt},
      {"", kScheme, "", std::nullopt},
  };
  for (const auto& [address, want, head, warning] : cases) {
    // The one server collects heads across all cases, so each case counts from where the last one
    // ended.
    const auto before = fake.seen().size();
    std::optional<std::string> warned;
    EXPECT_EQ(check(address, 8s, &warned), want) << address;
    EXPECT_EQ(warned, warning) << address;
    const auto heads = fake.seen();
    // An empty `head` marks an address that must be refused before anything is sent.
    if (head.empty()) {
      EXPECT_EQ(heads.size(), before) << "sent for " << address;
    } else {
      ASSERT_EQ(heads.size(), before + 1) << address;
      EXPECT_TRUE(heads.back().starts_with(head)) << heads.back();
    }
  }
}

// With a relay behind it this address would pass with the http warning, as `AddressForms` shows.
// The 404 makes the check fail, and then the failure is all the caller gets.
TEST(RelayCheck, PlainHttpThatAnswersNoRelayFailsWithoutAWarning) {
  Fake fake(zv::testing::http_answer(404, "not here"));
  std::optional<std::string> warned;
  EXPECT_EQ(check("http://0.0.0.0:" + std::to_string(fake.server.port()), 8s, &warned), kNoRelay);
  EXPECT_EQ(warned, std::nullopt);
}

TEST(RelayCheck, NetworkFailuresAndTheRealRelay) {
  zv::testing::SilentServer silent;
  const auto timeout = check("http://127.0.0.1:" + std::to_string(silent.port()), 500ms);
  EXPECT_EQ(timeout, "Zeitüberschreitung — der Server antwortet nicht");
  const auto refused = check("http://127.0.0.1:" + std::to_string(zv::testing::closed_port()));
  EXPECT_EQ(refused, "Die Verbindung wurde abgelehnt — unter dieser Adresse läuft kein Dienst");

  const auto data = std::filesystem::temp_directory_path() / ("zv-check-relay-" + std::to_string(::getpid()));
  {
    // The block ends the relay object's life before the folder it was given is removed.
    zv::testing::relay::RelayProcess relay(data);
    EXPECT_EQ(check("http://127.0.0.1:" + std::to_string(relay.port) + "/"), std::nullopt);
  }
  std::filesystem::remove_all(data);
  // The log lies beside the data folder, not in it, so it needs a removal of its own.
  std::filesystem::remove(data.parent_path() / (data.filename().string() + ".log"));
}

// Every test gets its own store in memory, probe manager and registered commands, so no setting or
// running probe passes from one test to the next.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    b.state.store = std::make_shared<store::Store>(store::Store::open_in_memory());
    server::selftest::Options o;
    // Port 0 lets the system pick a free port, and the bind address keeps the probe on the
    // loopback interface.
    o.ports = {0};
    o.bind_address = "127.0.0.1";
    b.state.probe_manager = std::make_shared<server::selftest::ProbeManager>(o);
    verbindung::bind(b.registry);
  }
  // The Wi-Fi client is set through a free function, outside the bench, so a fake would otherwise
  // outlast its test.
  void TearDown() override { platform::wifi::set_client(nullptr); }
  zv::testing::Answer call(const std::string& name, std::string_view args = "{}") { return *b.call(name, args); }
  // Writes the row directly, past the range check of `relay_reserve_days_set`, so values that
  // command refuses can be stored too. Without a value the row is removed, which is a different
  // case from an empty text.
  void store_value(const std::optional<std::string>& wert) {
    b.state.store->with([&](SQLite::Database& db) {
      if (wert)
        store::einstellungen::schreiben(db, "relay_reserve_tage", *wert);
      else
        store::einstellungen::entfernen(db, "relay_reserve_tage");
    });
  }
  std::optional<std::string> stored() {
    return b.state.store->with(
        [](SQLite::Database& db) { return store::einstellungen::lesen(db, "relay_reserve_tage"); });
  }
  zv::testing::Bench b;
};

// Surrounding whitespace and one leading plus are accepted, the rest must be digits, and the
// number must lie from 1 to 366; otherwise the answer is 180. So "+30" gives 30, while "++3", "3
// 0" and a twenty-digit number too large for 64 bits give 180.
TEST_F(Commands, ReserveDaysReadingRule) {
  const std::tuple<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "180"}, {" 30 ", "30"}, {"+30", "30"},  {"0", "180"},
      {"367", "180"},        {"-5", "180"},  {"abc", "180"}, {"1", "1"},
      {"366", "366"},        {"", "180"},    {"+-5", "180"}, {"++3", "180"},
      {"+", "180"},          {"30x", "180"}, {"3 0", "180"}, {"99999999999999999999", "180"},
      {"\t42\n", "42"},
  };
  for (const auto& [wert, want] : cases) {
    store_value(wert);
    const auto a = call("relay_reserve_days");
    EXPECT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, want) << (wert ? *wert : "(no row)");
    const auto direct = b.state.store->with([](SQLite::Database& db) { return live::relay_reserve_tage(db); });
    EXPECT_EQ(std::to_string(direct), want);
  }
}

// The steps build on each other: `after` is the stored text once the step is done. A refused step
// keeps the earlier one, so 0, 367 and -1 all leave the 366 written before them.
TEST_F(Commands, ReserveDaysSet) {
  const std::string range = error_of("Zwischen 1 und 366 Tagen");
  const std::tuple<std::string, bool, std::string, std::optional<std::string>> steps[] = {
      {R"({"tage":1})", true, "1", "1"},       {R"({"tage":366})", true, "366", "366"},
      {R"({"tage":0})", false, range, "366"},  {R"({"tage":367})", false, range, "366"},
      {R"({"tage":-1})", false, range, "366"}, {R"({"tage":30})", true, "30", "30"},
  };
  for (const auto& [args, ok, answer, after] : steps) {
    const auto a = call("relay_reserve_days_set", args);
    EXPECT_EQ(a.ok, ok) << args;
    EXPECT_EQ(a.json, answer) << args;
    EXPECT_EQ(stored(), after) << args;
  }
  // A fraction, a text, a missing and a null `tage` do not get as far as the range check: the
  // refusal is a plain JSON string, not an object with `code` and `message`.
  for (const auto* refused : {R"({"tage":1.5})", R"({"tage":"30"})", R"({})", R"({"tage":null})"}) {
    const auto a = call("relay_reserve_days_set", refused);
    EXPECT_FALSE(a.ok) << refused;
    EXPECT_TRUE(a.value().is_string()) << refused << " " << a.json;  // the dispatcher's refusal
  }
  EXPECT_EQ(stored(), "30");
  EXPECT_EQ(call("relay_reserve_days").json, "30");
}

TEST_F(Commands, RelayCheckCommand) {
  Fake fake(zv::testing::http_answer(200, "ok\n"));
  const auto ok = call("relay_check", json{{"url", fake.server.url()}}.dump());
  EXPECT_TRUE(ok.ok);
  // A pass without a warning answers null, a pass with one answers an object holding `warnung`;
  // both count as ok.
  EXPECT_EQ(ok.json, "null");
  const auto plain = call("relay_check", json{{"url", "http://0.0.0.0:" + std::to_string(fake.server.port())}}.dump());
  EXPECT_TRUE(plain.ok) << plain.json;
  EXPECT_EQ(plain.value(), json({{"warnung", kPlainHttp}}));
  // There is no scheme, so the address is refused without a request and the test needs no network.
  const auto bad = call("relay_check", R"({"url":"www.example.org"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.json, error_of(kScheme));
}

TEST_F(Commands, ReachabilityCommands) {
  EXPECT_EQ(call("reachability_status").json, R"({"running":false,"seen":false})");
  const auto started = call("reachability_start", R"({"relayUrl":null})");
  ASSERT_TRUE(started.ok) << started.json;
  const auto url = started.value()["url"].get<std::string>();
  EXPECT_NE(url.find("/selftest/"), std::string::npos);
  EXPECT_TRUE(started.value()["qr_svg"].get<std::string>().starts_with("<"));
  EXPECT_EQ(call("reachability_status").value()["url"], url);

  // Started again without a stop in between. The slash and the space at the end of the address are
  // cut off before `/selftest/` is added, and a single stop afterwards is enough.
  const auto relay = call("reachability_start", R"({"relayUrl":"https://relay.example/ "})");
  ASSERT_TRUE(relay.ok) << relay.json;
  EXPECT_TRUE(relay.value()["url"].get<std::string>().starts_with("https://relay.example/selftest/"));
  EXPECT_EQ(call("reachability_stop").json, "null");
  EXPECT_EQ(call("reachability_status").json, R"({"running":false,"seen":false})");
}

TEST_F(Commands, WifiCommands) {
  auto fake = std::make_shared<platform::wifi::FakeClient>();
  platform::wifi::set_client(fake);
  fake->with([](auto& d) {
    d.adapter = "wlan0";
    d.ssid = "Hörsaal";
    // "Mensa" and " Mensa" count as one network once trimmed, and the stronger sighting wins: -75,
    // not -80. The signals expected below fit twice the distance from -100: 2 * (100 - 75) = 50
    // and 2 * (100 - 60) = 80. The strongest network comes first.
    d.cached = std::vector<platform::wifi::Sichtung>{{"Mensa", -80}, {"Hörsaal", -60}, {" Mensa", -75}};
  });
  EXPECT_EQ(call("wifi_ssid").value(), json({{"status", "ok"}, {"ssid", "Hörsaal"}}));
  EXPECT_EQ(call("wifi_networks", R"({"scan":false})").json,
            R"([{"ssid":"Hörsaal","signal":80},{"ssid":"Mensa","signal":50}])");
  // With `scan` false the answer comes from the cached list and no scan is started.
  EXPECT_EQ(fake->with([](auto& d) { return d.scans; }), 0);
  EXPECT_FALSE(call("wifi_networks", "{}").ok);
  EXPECT_FALSE(call("wifi_networks", R"({"scan":"yes"})").ok);
  EXPECT_EQ(call("wifi_own_hotspot").json, "null");
  fake->with([](auto& d) { d.hotspot = platform::wifi::Hotspot{"ZV", "pw", true}; });
  EXPECT_EQ(call("wifi_own_hotspot").json, R"({"ssid":"ZV","pass":"pw","on":true})");
}

}  // namespace
}  // namespace zv::commands
