// The Wi-Fi name, networks in range and own hotspot, over the fake Wi-Fi client.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/wifi.hpp"

namespace zv::server::wifi {
namespace {

using platform::wifi::Erlaubnis;
using platform::wifi::FakeClient;
using platform::wifi::Sichtung;
using namespace std::chrono_literals;

// The first argument lands in the highest byte, so ip(192, 168, 1, 23) is 0xC0A80117. Each part
// must be at most 255, or its upper bits run into the part to its left.
constexpr std::uint32_t ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(WifiSignal, FromRssi) {
  // The expected values follow 2 * (rssi + 100), limited to 0..100: -75 gives 50 and -59 gives 82.
  // Without the limits -30 would give 140 and -110 would give -20.
  const std::pair<double, int> cases[] = {{-50, 100}, {-30, 100}, {-75, 50}, {-99, 2}, {-100, 0}, {-110, 0}, {-59, 82}};
  for (const auto& [rssi, signal] : cases) EXPECT_EQ(signal_aus_rssi(rssi), signal) << rssi;
}

TEST(WifiOrdne, CleansMergesAndSorts) {
  // The three spellings of "Mensa" carry 80, 60 and 75 in mixed order, so keeping the first or
  // last value would not be enough in general: the merge has to take the highest.
  const std::vector<Netz> in = {
      {"mensa", 40},         {"Zoo", 70},   {"  ", 90},    {"Mensa ", 80},
      {"Mensa", 60},         {"apfel", 70}, {"Apfel", 70}, {"Ohne", std::nullopt},
      {"aal", std::nullopt}, {"ab", 70},    {"a", 70},     {"Mensa", 75},
  };
  // Order is by falling signal, then by name in lower case, then by input position. Networks
  // without a signal come last, again sorted by name, which puts "aal" before "Ohne".
  const std::vector<Netz> want = {
      {"Mensa", 80},  // " Mensa " merged into the first "Mensa" (stronger signal), blank name dropped
      {"a", 70},
      {"ab", 70},  // prefix first
      {"apfel", 70},
      {"Apfel", 70},  // equal in lower case: order kept
      {"Zoo", 70},
      {"mensa", 40},  // case matters for merging
      {"aal", std::nullopt},
      {"Ohne", std::nullopt},
  };
  EXPECT_EQ(ordne(in), want);
  // A value beats none; equal values change nothing.
  EXPECT_EQ(ordne({{"x", std::nullopt}, {"x", 5}}), (std::vector<Netz>{{"x", 5}}));
  // Names are trimmed before they are compared, so " x" and "x" are one network.
  EXPECT_EQ(ordne({{"x", 5}, {" x", 5}}), (std::vector<Netz>{{"x", 5}}));
}

struct Fake : ::testing::Test {
  std::shared_ptr<FakeClient> c = std::make_shared<FakeClient>();
  // Changes the fake's data in place. Fields that f leaves alone keep their value from the step
  // before, so the steps of a test build on each other and cannot be reordered freely.
  void set(auto f) {
    c->with([&](FakeClient::Data& d) { f(d); });
  }
};

TEST_F(Fake, NetworksCachedAndScanned) {
  // No interface: nothing, and no scan.
  EXPECT_TRUE(imp::netze(*c, true).empty());
  EXPECT_EQ(c->with([](auto& d) { return d.scans; }), 0);

  set([](auto& d) {
    d.adapter = "wlan0";
    // The sighting without a name is dropped. At -40 it would otherwise head the list with a
    // signal of 100.
    d.cached = std::vector<Sichtung>{{"Uni", -60}, {std::nullopt, -40}};
    d.scan = std::vector<Sichtung>{{"Neu", -70}};
  });
  EXPECT_EQ(imp::netze(*c, false), (std::vector<Netz>{{"Uni", 80}}));
  EXPECT_EQ(c->with([](auto& d) { return d.scans; }), 0);
  // A requested scan adds to the cached list rather than replacing it: "Uni" at -60 gives 80,
  // "Neu" at -70 gives 60.
  EXPECT_EQ(imp::netze(*c, true), (std::vector<Netz>{{"Uni", 80}, {"Neu", 60}}));

  // Nothing cached: a scan anyway; a failed scan leaves the cached list.
  set([](auto& d) { d.cached = std::nullopt; });
  EXPECT_EQ(imp::netze(*c, false), (std::vector<Netz>{{"Neu", 60}}));
  // One scan was requested above, the second came from the empty cache although the argument was
  // false.
  EXPECT_EQ(c->with([](auto& d) { return d.scans; }), 2);
  set([](auto& d) {
    d.cached = std::vector<Sichtung>{{"Uni", -60}};
    d.scan = std::unexpected(std::string("busy"));
  });
  EXPECT_EQ(imp::netze(*c, true), (std::vector<Netz>{{"Uni", 80}}));
}

TEST_F(Fake, MemoryKeepsNetworksForTenMinutes) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  // The clock function captures now by reference, so each later addition to now is what the memory
  // sees as the current time.
  Gedaechtnis memory([&] { return now; });
  set([](auto& d) {
    d.adapter = "wlan0";
    d.cached = std::vector<Sichtung>{{"Alt", -60}, {"Hörsaal", -70}};
  });
  EXPECT_EQ(sichtbare_netze(*c, memory, false), (std::vector<Netz>{{"Alt", 80}, {"Hörsaal", 60}}));

  now += 5min;
  set([](auto& d) { d.cached = std::vector<Sichtung>{{"Hörsaal", -55}}; });
  // "Alt" is no longer reported and comes from memory with its last signal, 80. "Hörsaal" takes
  // the new value: -55 gives 90.
  EXPECT_EQ(sichtbare_netze(*c, memory, false), (std::vector<Netz>{{"Hörsaal", 90}, {"Alt", 80}}));

  now += 5min;  // "Alt" was last seen 600 s ago
  // An age of exactly 600 s is already too old. "Hörsaal" is still in the cached list, so this
  // call also renews its time.
  EXPECT_EQ(sichtbare_netze(*c, memory, false), (std::vector<Netz>{{"Hörsaal", 90}}));
  now += 599s;
  set([](auto& d) {
    d.cached = std::vector<Sichtung>{{"Neu", -90}};
    d.scan = std::vector<Sichtung>{};
  });
  // "Hörsaal" was renewed 599 s ago and just stays, which together with the step above fixes the
  // limit at 600 s.
  EXPECT_EQ(sichtbare_netze(*c, memory, false), (std::vector<Netz>{{"Hörsaal", 90}, {"Neu", 20}}));
}

TEST_F(Fake, SsidStatus) {
  // wlan0 has its link-local address (169.254.x.x) first, so taking the first entry for the
  // interface would give the wrong answer.
  const std::vector<InterfaceAddress> addresses = {{"lo", ip(127, 0, 0, 1)},
                                                   {"wlan0", ip(169, 254, 3, 4)},
                                                   {"wlan0", ip(192, 168, 1, 23)},
                                                   {"eth0", ip(10, 0, 0, 2)}};
  const std::vector<InterfaceAddress> link_local_only = {{"wlan0", ip(169, 254, 3, 4)}};

  set([](auto& d) { d.erlaubnis = Erlaubnis::offen; });
  EXPECT_EQ(ssid_status(*c, addresses), nlohmann::json({{"status", "pending"}}));
  // The open permission does not just yield "pending": the same call also asks for it, once.
  EXPECT_EQ(c->with([](auto& d) { return d.anfragen; }), 1);

  set([](auto& d) { d.erlaubnis = Erlaubnis::verweigert; });
  EXPECT_EQ(ssid_status(*c, addresses), nlohmann::json({{"status", "denied"}}));
  set([](auto& d) {
    d.erlaubnis = Erlaubnis::erteilt;
    d.adapter = "wlan0";
  });
  EXPECT_EQ(ssid_status(*c, addresses), nlohmann::json({{"status", "none"}}));

  // A name is answered without asking for the permission.
  set([](auto& d) {
    d.erlaubnis = Erlaubnis::verweigert;
    d.ssid = "Uni:WLAN";
  });
  // dump() compares the exact text. The keys are in alphabetical order, as nlohmann::json sorts
  // them, and the colon in the name is passed on unchanged.
  EXPECT_EQ(ssid_status(*c, addresses).dump(), R"({"ip":"192.168.1.23","ssid":"Uni:WLAN","status":"ok"})");
  // With nothing but a link-local address the "ip" key is left out rather than set to null; a
  // missing adapter below has the same effect.
  EXPECT_EQ(ssid_status(*c, link_local_only), nlohmann::json({{"status", "ok"}, {"ssid", "Uni:WLAN"}}));
  set([](auto& d) { d.adapter = std::nullopt; });
  EXPECT_EQ(ssid_status(*c, addresses), nlohmann::json({{"status", "ok"}, {"ssid", "Uni:WLAN"}}));

  EXPECT_EQ(wlan_ip("eth0", addresses), "10.0.0.2");
  EXPECT_EQ(wlan_ip(std::nullopt, addresses), std::nullopt);
}

TEST_F(Fake, ProcessClientFeedsAdaptersAndHotspot) {
  // The functions called below take no client and use this process-wide one instead.
  platform::wifi::set_client(c);
  set([](auto& d) {
    d.adapter = "en7";
    d.hotspot = platform::wifi::Hotspot{"Lehrer", "geheim", true};
  });
  EXPECT_EQ(imp::adapter(), "en7");
  // The reported interface takes the Wi-Fi point in the scoring.
  EXPECT_EQ(bewerte("en7", ip(192, 168, 1, 23), imp::adapter()), (Bewertung{1, "wlan"}));
  // The keys stand in the order ssid, pass, on and not alphabetically, so comparing the text also
  // fixes their order.
  EXPECT_EQ(to_json(eigener_hotspot()).dump(), R"({"ssid":"Lehrer","pass":"geheim","on":true})");
  set([](auto& d) { d.hotspot = std::nullopt; });
  EXPECT_TRUE(to_json(eigener_hotspot()).is_null());
  // A missing signal is written as null and the key stays, unlike "ip" in the SSID status.
  EXPECT_EQ(to_json(Netz{"a", std::nullopt}).dump(), R"({"ssid":"a","signal":null})");
  // Takes the fake out again so that later tests in this process do not find it. The checks above
  // are EXPECTs, which do not return early, so a failed one still reaches this line.
  platform::wifi::set_client(nullptr);
}

}  // namespace
}  // namespace zv::server::wifi
