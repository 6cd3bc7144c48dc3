#include "common/keyed_hash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zv::common {
namespace {

// The reference key 00 01 .. 0f and messages 00 01 .. (n-1) of the SipHash paper.
TEST(KeyedHash, SipHashReferenceVectors) {
  constexpr std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  const auto message = [](std::size_t n) {
    std::string m;
    for (std::size_t i = 0; i < n; ++i) m.push_back(static_cast<char>(i));
    return m;
  };
  const std::pair<std::size_t, std::uint64_t> cases[] = {
      {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL}, {8, 0x93f5f5799a932462ULL}, {15, 0xa129ca6149be45e5ULL}};
  for (const auto& [n, want] : cases) EXPECT_EQ(siphash24(k0, k1, message(n)), want) << n;
}

TEST(KeyedHash, EveryHasherHasItsOwnKeyAndACopyKeepsIt) {
  const KeyedHash a, b;
  const KeyedHash copy = a;
  EXPECT_NE(a("client-7"), b("client-7"));  // equal only by a 2^-64 chance
  EXPECT_EQ(a("client-7"), copy("client-7"));
  KeyedMap<int> map;
  map["x"] = 1;
  EXPECT_TRUE(map.contains(std::string_view("x")));
}

}  // namespace
}  // namespace zv::common
