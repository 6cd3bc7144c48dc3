// The teacher interface's API commands through the dispatcher: key issue and revoke, switches,
// the lock, the example address and the one-time browser view with a fake browser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "api/pruefen.hpp"
#include "api_server.hpp"
#include "commands/api.hpp"
#include "common/http_client.hpp"
#include "server/adapters.hpp"
#include "support/command_bench.hpp"
#include "support/held_wifi.hpp"

namespace zv::api {
namespace {

using nlohmann::json;

// Binds the API commands to a test bench whose service starts without a key and switched off. Each
// test therefore issues its own key and switches the API on itself.
struct Befehle : ::testing::Test {
  Befehle() {
    store::Store::open(tmp / "zentavio.db").abschliessen();
    bench.app.dir = tmp.path();
    bench.state.dienst = std::make_shared<Dienst>(tmp.path(), Zugang{});
    // Port 0 lets the system pick a free port; tests read the real one back through
    // laufender_port.
    bench.state.dienst->betrieb.ports = {0};
    commands::api::bind(bench.registry);
  }
  // The server is stopped here because this body runs before the members, and with them the folder
  // of its database, are destroyed.
  ~Befehle() override { anhalten(*bench.state.dienst); }

  // Returns the decoded value of a command that must succeed. On failure it records the error and
  // returns null JSON, so a following at() throws and ends the test.
  json ok(const std::string& name, const std::string& args = "{}") {
    const auto a = bench.call(name, args);
    EXPECT_TRUE(a && a->ok) << name << " " << args << ": " << (a ? a->json : "unknown");
    return a && a->ok ? a->value() : json();
  }
  // An unknown command fails here too, so a misspelt name cannot pass for a refusal.
  json abgelehnt(const std::string& name, const std::string& args = "{}") {
    const auto a = bench.call(name, args);
    EXPECT_TRUE(a && !a->ok) << name << " " << args;
    return a ? a->value() : json();
  }
  // The extra text is spliced into the inner object after the last field, so it must begin with a
  // comma.
  static std::string wahl(bool aktiv, const std::string& extra = "") {
    return std::string(R"({"wahl":{"aktiv":)") + (aktiv ? "true" : "false") +
           R"(,"im_netz":false,"anonym":true,"nutzer_anonym":false,"beispiele":false)" + extra + "}}";
  }
  // Gives the HTTP status for a key, or 0 when no response arrives.
  long abruf(const std::string& schluessel) {
    common::http::Request r;
    r.url = "http://127.0.0.1:" + std::to_string(laufender_port(*bench.state.dienst).value_or(0)) + "/api/v1";
    r.headers = {{"Authorization", "Bearer " + schluessel}};
    r.fail_on_status = false;
    const auto got = common::http::fetch(r);
    return got ? got->status : 0;
  }
  // Reads the stored file afresh, so the checks see what was written to disk and not what the
  // service holds in memory.
  json datei() {
    std::ifstream in(tmp / "api-zugang.json");
    return json::parse(in);
  }

  // Declared before the bench and so destroyed after it.
  store::testing::TempDir tmp;
  zv::testing::Bench bench;
};

TEST_F(Befehle, KeyValidityMustLieBetweenOneAndNinetyDays) {
  for (const char* tage : {"0", "-1", "91"}) {
    SCOPED_TRACE(tage);
    const auto e = abgelehnt("api_schluessel_neu", std::string(R"({"tage":)") + tage + "}");
    EXPECT_EQ(e, (json{{"code", "invalid"}, {"message", "Die Gültigkeit liegt zwischen 1 und 90 Tagen"}}));
  }
  // The refused calls must not have left a key behind.
  EXPECT_FALSE(bench.state.dienst->zugang().hash);
  // A fraction, a string and a missing value are refused as well.
  for (const char* falsch : {R"({"tage":1.5})", R"({"tage":"7"})", "{}"}) abgelehnt("api_schluessel_neu", falsch);
  for (const int tage : {1, 90}) {
    SCOPED_TRACE(tage);
    const auto vorher = jetzt();
    const auto a = ok("api_schluessel_neu", R"({"tage":)" + std::to_string(tage) + "}");
    const auto bis = a.at("status").at("gueltig_bis").get<std::int64_t>();
    // The command reads the clock somewhere between the two readings of the test, so the expiry is
    // checked against a range; an exact comparison would fail whenever a second ticks over.
    EXPECT_GE(bis, vorher + tage * 86400);
    EXPECT_LE(bis, jetzt() + tage * 86400);
    const std::string key = a.at("schluessel");
    // The prefix "zv_" and 43 further characters.
    EXPECT_EQ(key.size(), 46u);
    EXPECT_TRUE(key.starts_with("zv_"));
    EXPECT_EQ(a.at("status").at("hat_schluessel"), true);
    EXPECT_EQ(a.at("status").at("laeuft"), false) << "issuing a key does not switch the API on";
    EXPECT_EQ(a.at("status").at("abgelaufen"), false);
    EXPECT_EQ(bench.state.dienst->zugang().hash, hash_von(key));
  }
}

TEST_F(Befehle, SwitchingOnServesTheNewKeyOnlyAndRevokingStops) {
  const auto erster = ok("api_schluessel_neu", R"({"tage":1})").at("schluessel").get<std::string>();
  auto s = ok("api_set", wahl(true));
  EXPECT_EQ(s.at("laeuft"), true);
  // With im_netz false just the one address is listed.
  ASSERT_EQ(s.at("adressen").size(), 1u);
  EXPECT_EQ(abruf(erster), 200);
  const auto zweiter = ok("api_schluessel_neu", R"({"tage":2})").at("schluessel").get<std::string>();
  // There is no api_set in between: the running server must take over the new key, and drop the
  // old one, by itself.
  EXPECT_EQ(abruf(erster), 401);
  EXPECT_EQ(abruf(zweiter), 200);

  // Revoking both stops the server and clears the key with its date. Having no key is not the same
  // as having an expired one, so abgelaufen stays false.
  s = ok("api_schluessel_widerrufen");
  EXPECT_EQ(s.at("laeuft"), false);
  EXPECT_EQ(s.at("hat_schluessel"), false);
  EXPECT_EQ(s.at("gueltig_bis"), nullptr);
  EXPECT_EQ(s.at("abgelaufen"), false);
  EXPECT_EQ(datei().at("hash"), nullptr);
  EXPECT_EQ(datei().at("gueltig_bis"), nullptr);
  EXPECT_EQ(ok("api_beispiel"), "");
}

TEST_F(Befehle, TheChoiceIsStoredWithItsDefaultsAndRefusedWhenIncomplete) {
  auto s = ok("api_set", wahl(false, R"(,"rundung":"tag","mindestgroesse":true)"));
  EXPECT_EQ(s.at("rundung"), "tag");
  EXPECT_EQ(datei().at("mindestgroesse"), true);
  // Each call replaces the whole choice. The two optional fields left out here fall back to their
  // defaults instead of keeping "tag" and true from the call before.
  s = ok("api_set", wahl(false));
  EXPECT_EQ(s.at("rundung"), "keine");
  EXPECT_EQ(s.at("mindestgroesse"), false);
  EXPECT_EQ(datei().at("rundung"), "keine");
  // The first choice lacks beispiele, the second gives a number where a boolean is required.
  abgelehnt("api_set", R"({"wahl":{"aktiv":true,"im_netz":false,"anonym":true,"nutzer_anonym":false}})");
  abgelehnt("api_set", R"({"wahl":{"aktiv":1,"im_netz":false,"anonym":true,"nutzer_anonym":false,"beispiele":false}})");
}

TEST_F(Befehle, TheLockRefusesSwitchingOnOnly) {
  ::setenv("ZENTAVIO_API_SPERRE", "1", 1);
  // The three answers are collected first and checked after the variable is removed, since a
  // failing ASSERT would leave the test early and the lock would stay set for the whole process.
  const auto e = abgelehnt("api_set", wahl(true));
  const auto aus = bench.call("api_set", wahl(false, R"(,"rundung":"stunde")"));
  const auto status = ok("api_status");
  ::unsetenv("ZENTAVIO_API_SPERRE");
  EXPECT_EQ(e, (json{{"code", "invalid"}, {"message", "Die Schnittstelle ist auf diesem Rechner gesperrt"}}));
  ASSERT_TRUE(aus && aus->ok);
  // A choice that leaves the API off is stored under the lock, its other fields included.
  EXPECT_EQ(datei().at("rundung"), "stunde");
  EXPECT_EQ(datei().at("aktiv"), false);
  EXPECT_EQ(status.at("gesperrt"), true);
}

// The expired key's server keeps its port (its key check answers 401); the status says the key expired.
TEST_F(Befehle, StatusReportsTheExpiredKeyOfAServerThatKeepsItsPort) {
  // Atomic, so that the test can move the clock while server threads may be reading it.
  std::atomic<std::int64_t> uhr{jetzt()};
  bench.state.dienst->betrieb.uhr = [&] { return uhr.load(); };
  ok("api_schluessel_neu", R"({"tage":1})");
  const auto vorher = ok("api_set", wahl(true));
  ASSERT_EQ(vorher.at("laeuft"), true);
  // Moves time on by the whole life of the one-day key without waiting.
  uhr = uhr.load() + 86400;
  const auto s = ok("api_status");
  EXPECT_EQ(s.at("laeuft"), true);
  EXPECT_EQ(s.at("abgelaufen"), true);
  // The port is part of the address, so equal lists show that it was kept.
  EXPECT_EQ(s.at("adressen"), vorher.at("adressen"));
}

TEST_F(Befehle, ExampleAndOneTimeViewOpenTheLoopbackAddress) {
  EXPECT_EQ(ok("api_beispiel"), "");
  EXPECT_EQ(abgelehnt("api_probe_oeffnen"), (json{{"code", "invalid"}, {"message", "Die Schnittstelle läuft nicht"}}));

  ok("api_schluessel_neu", R"({"tage":1})");
  ok("api_set", wahl(true));
  const auto port = std::to_string(*laufender_port(*bench.state.dienst));
  EXPECT_EQ(ok("api_beispiel"), "http://127.0.0.1:" + port + "/api/v1/antworten?session_id=letzte");

  // The fake browser notes the address it was handed.
  const auto bin = tmp / "bin";
  std::filesystem::create_directories(bin);
  const auto notiz = tmp / "geoeffnet";
  {
    std::ofstream skript(bin / "xdg-open");
    // The script appends its first argument to the note file, one address per line, so the second
    // call does not overwrite the first.
    skript << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << notiz.string() << "'\n";
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  // The script's folder goes in front of the old path so that it is found before a real xdg-open;
  // the old value is put back once the notes are read.
  const std::string alter_pfad = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + alter_pfad).c_str(), 1);
  EXPECT_EQ(ok("api_probe_oeffnen"), nullptr);
  EXPECT_EQ(ok("api_probe_oeffnen"), nullptr);
  std::vector<std::string> adressen;
  // The notes may arrive after the commands have answered, so the file is polled, 100 times 50 ms
  // or about five seconds at most. The list is cleared on each pass because the file is read from
  // its start again.
  for (int i = 0; i < 100 && adressen.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    adressen.clear();
    std::ifstream in(notiz);
    for (std::string zeile; std::getline(in, zeile);) adressen.push_back(zeile);
  }
  ::setenv("PATH", alter_pfad.c_str(), 1);
  ASSERT_EQ(adressen.size(), 2u);
  const std::string anfang = "http://127.0.0.1:" + port + "/api/v1/antworten?session_id=letzte&probe=";
  for (const auto& a : adressen) {
    ASSERT_TRUE(a.starts_with(anfang)) << a;
    const auto einmal = a.substr(anfang.size());
    EXPECT_EQ(einmal.size(), 43u);
    // The one-time key lacks the prefix of an issued key.
    EXPECT_FALSE(einmal.starts_with("zv_"));
  }
  // Sends no Authorization header, so the key in the address is all that can admit the request.
  auto abrufen = [](const std::string& url) {
    common::http::Request r;
    r.url = url;
    r.fail_on_status = false;
    const auto got = common::http::fetch(r);
    return got ? got->status : 0;
  };
  // The browsers may have noted the two addresses in either order.
  const auto gilt = bench.state.dienst->mit_einmal([](std::optional<Einmal>& slot) { return slot->schluessel; });
  // The key now held by the service tells which of the two noted addresses is the current one.
  const bool zweite_gilt = adressen[1].ends_with(gilt);
  ASSERT_TRUE(zweite_gilt || adressen[0].ends_with(gilt));
  const auto& ersetzt = adressen[zweite_gilt ? 0 : 1];
  const auto& aktuell = adressen[zweite_gilt ? 1 : 0];
  // The replaced address is tried first: its refusal must not use up the current key, which then
  // works exactly once.
  EXPECT_EQ(abrufen(ersetzt), 401) << "the second call replaced the first key";
  EXPECT_EQ(abrufen(aktuell), 200);
  EXPECT_EQ(abrufen(aktuell), 401);
}

TEST_F(Befehle, TheExampleAnswersWhileTheStatusWaitsForTheNetworkAddress) {
  using namespace std::chrono_literals;
  ok("api_schluessel_neu", R"({"tage":1})");
  ok("api_set", R"({"wahl":{"aktiv":true,"im_netz":true,"anonym":true,"nutzer_anonym":false,"beispiele":false}})");
  const auto port = std::to_string(*laufender_port(*bench.state.dienst));
  auto wifi = std::make_shared<zv::testing::HeldWifi>();
  // Installed only now, so the api_set above runs without the held client.
  platform::wifi::set_client(wifi);
  const zv::testing::ReleaseAtEnd release{wifi};

  auto status = bench.start("api_status");
  ASSERT_TRUE(status);
  // Waits until the status is really inside the lookup; otherwise the example could answer before
  // it and the test would prove nothing.
  ASSERT_TRUE(wifi->wait_entered()) << "the status never asked for the network address";
  // The other thread: the window asks for the example address while the status's lookup waits.
  auto beispiel = std::async(std::launch::async, [&] { return bench.call("api_beispiel"); });
  // An EXPECT and not an ASSERT, so that a timeout still reaches the release below. A lock kept
  // during the lookup would show up here.
  EXPECT_EQ(beispiel.wait_for(10s), std::future_status::ready) << "the example waits for the Wi-Fi client";

  wifi->release();
  ASSERT_EQ(status->wait_for(20s), std::future_status::ready);
  const auto s = status->get();
  ASSERT_TRUE(s.ok) << s.json;
  // The network address as the held client's interface picks it (none on a machine without one).
  json adressen = {"http://127.0.0.1:" + port + "/api/v1"};
  if (const auto ip = server::waehle_adresse(server::interface_addresses(), std::string("wlan0"), std::nullopt))
    adressen.push_back("http://" + *ip + ":" + port + "/api/v1");
  EXPECT_EQ(s.value().at("adressen"), adressen);
  const auto b = beispiel.get();
  ASSERT_TRUE(b && b->ok);
  EXPECT_EQ(b->value(), "http://127.0.0.1:" + port + "/api/v1/antworten?session_id=letzte");
  platform::wifi::set_client(nullptr);
}

}  // namespace
}  // namespace zv::api
