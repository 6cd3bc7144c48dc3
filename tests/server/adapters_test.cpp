/*
 * Checks how network interfaces are scored, how one IPv4 address is picked from them and how they
 * are listed. The scoring test feeds single name and address pairs to bewerte; the next two pass a
 * made-up interface list to waehle_adresse and adapters_of, which must agree on the automatic
 * choice. The last test goes through net_adapter_select, whose selection outlives the call, and
 * compares local_ipv4 with a value read before anything was selected, so it must start with no
 * choice set.
 */
#include "server/adapters.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zv::server {
namespace {

// The first octet lands in the highest byte: ip(10, 0, 0, 5) is 0x0A000005. Nothing is masked, so
// each octet must stay within 255.
std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

// An empty expected means the address is no candidate at all, unlike a negative score, which only
// ranks it low. wifi is the interface reported as Wi-Fi, empty when none is known.
struct ScoreCase {
  const char* name;
  std::uint32_t address;
  std::optional<std::string> wifi;
  std::optional<Bewertung> expected;
};

TEST(Bewerte, ScoresAndKindsOfInterfaceAddresses) {
  const std::vector<ScoreCase> cases = {
      {"lo0", ip(127, 0, 0, 1), std::nullopt, std::nullopt},
      {"en5", ip(169, 254, 12, 7), std::nullopt, std::nullopt},
      {"en0", ip(192, 168, 1, 23), "en0", Bewertung{1, "wlan"}},
      {"en7", ip(192, 168, 1, 23), "en0", Bewertung{0, "cable"}},
      {"wlan0", ip(10, 0, 0, 5), std::nullopt, Bewertung{1, "wlan"}},
      {"Wi-Fi", ip(10, 0, 0, 5), std::nullopt, Bewertung{1, "wlan"}},
      {"wifi2", ip(10, 0, 0, 5), "en0", Bewertung{0, "wlan"}},  // named Wi-Fi, but not the reported one
      {"bridge100", ip(192, 168, 2, 1), std::nullopt, Bewertung{6, "hotspot"}},
      {"ap1", ip(172, 20, 10, 1), std::nullopt, Bewertung{6, "hotspot"}},
      {"AP1", ip(172, 20, 10, 2), std::nullopt, Bewertung{0, "other"}},
      {"ap", ip(172, 20, 10, 2), std::nullopt, Bewertung{0, "other"}},
      {"en0", ip(192, 168, 137, 1), "en1", Bewertung{6, "hotspot"}},
      {"eth0", ip(192, 168, 137, 1), std::nullopt, Bewertung{6, "cable"}},
      {"Ethernet 2", ip(10, 1, 2, 3), std::nullopt, Bewertung{0, "cable"}},
      {"utun3", ip(10, 8, 0, 1), std::nullopt, Bewertung{-1, "tunnel"}},
      {"vboxnet0", ip(192, 168, 56, 1), std::nullopt, Bewertung{-1, "virtual"}},
      {"en3", ip(192, 168, 56, 20), std::nullopt, Bewertung{-3, "virtual"}},
      {"docker0", ip(172, 17, 0, 1), std::nullopt, Bewertung{-1, "virtual"}},
      {"tailscale0", ip(100, 64, 0, 7), std::nullopt, Bewertung{-3, "tunnel"}},
      {"wg0", ip(10, 9, 0, 2), std::nullopt, Bewertung{-3, "tunnel"}},
  };
  for (const auto& c : cases) {
    // The address is part of the trace because en0 stands in the table twice.
    SCOPED_TRACE(std::string(c.name) + " " + dotted(c.address));
    EXPECT_EQ(bewerte(c.name, c.address, c.wifi), c.expected);
  }
}

TEST(Adressen, AutomaticChoiceAndTeacherChoice) {
  const std::vector<InterfaceAddress> list = {
      {"lo", ip(127, 0, 0, 1)},    {"utun0", ip(10, 8, 0, 2)},   {"eth0", ip(10, 0, 0, 7)},
      {"en1", ip(192, 168, 0, 9)}, {"en1", ip(192, 168, 0, 10)}, {"en2", ip(169, 254, 1, 1)},
  };
  struct Case {
    std::optional<std::string> choice;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "10.0.0.7"},  // eth0 and en1 tie at 0: the first listed wins
      {"en1", "192.168.0.9"},      // the first address of the chosen interface
      {"utun0", "10.8.0.2"},       // a chosen tunnel is taken whatever its score
      {"en2", "10.0.0.7"},         // only a link-local address: the automatic choice
      {" en1", "10.0.0.7"},        // no trimming
      {"lo", "10.0.0.7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice.value_or("(auto)"));
    EXPECT_EQ(waehle_adresse(list, std::nullopt, c.choice), c.expected);
  }
  // A negative score only ranks: with no better candidate the tunnel is still used.
  EXPECT_EQ(waehle_adresse({{"utun0", ip(10, 8, 0, 2)}}, std::nullopt, std::nullopt), "10.8.0.2");
  EXPECT_EQ(waehle_adresse({{"lo", ip(127, 0, 0, 1)}, {"en0", ip(169, 254, 3, 3)}}, std::nullopt, std::nullopt),
            std::nullopt);
}

TEST(Adressen, ListIsSortedStablyWithTheAutomaticRowMarked) {
  // The scores are -1, 0, none, 0 and 6, so lo drops out and eth0 stays ahead of en1 as in the
  // input.
  const std::vector<InterfaceAddress> list = {{"docker0", ip(172, 17, 0, 1)},
                                              {"eth0", ip(10, 0, 0, 7)},
                                              {"lo", ip(127, 0, 0, 1)},
                                              {"en1", ip(192, 168, 0, 9)},
                                              {"bridge0", ip(192, 168, 2, 1)}};
  const auto rows = adapters_of(list, std::nullopt);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].name, "bridge0");
  EXPECT_EQ(rows[1].name, "eth0");
  EXPECT_EQ(rows[2].name, "en1");
  EXPECT_EQ(rows[3].name, "docker0");
  EXPECT_TRUE(rows[0].automatic);
  EXPECT_FALSE(rows[1].automatic || rows[2].automatic || rows[3].automatic);
  EXPECT_EQ(waehle_adresse(list, std::nullopt, std::nullopt), rows[0].ip);
  // The text is compared exactly, key order included; nlohmann's default object would sort auto to
  // the front.
  EXPECT_EQ(to_json(rows[0]).dump(), R"({"name":"bridge0","ip":"192.168.2.1","kind":"hotspot","auto":true})");
  EXPECT_TRUE(adapters_of({}, std::nullopt).empty());
}

TEST(Adressen, BlankOrMissingChoiceRestoresTheAutomaticChoice) {
  const auto automatic = local_ipv4();
  for (const std::optional<std::string>& blank :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("  \t")}) {
    net_adapter_select("lo");
    net_adapter_select(blank);
    EXPECT_EQ(local_ipv4(), automatic);
  }
  // The loopback interface is never taken, even when chosen.
  net_adapter_select("lo");
  EXPECT_EQ(local_ipv4(), automatic);
  // The selection is cleared so that it does not carry over into later tests.
  net_adapter_select(std::nullopt);
  EXPECT_EQ(link_address(), automatic.value_or("127.0.0.1"));
}

}  // namespace
}  // namespace zv::server
