#include "common/keyed_hash.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The address space the process takes now, from the kernel's own count.
rlim_t address_space_now() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word)
    if (word == "VmSize:") {
      rlim_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
  return 0;
}

// A hasher made on a thread that has not allocated yet, when no more address space can be had (a
// lesson's engine starting under a limit), and one made on a thread that has: both are made, and
// the process goes on.
TEST(KeyedHash, AHasherIsMadeOnAFreshThreadWhenNoMoreMemoryCanBeHad) {
  for (const bool thread_allocated_before : {false, true}) {
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      int go[2];
      if (::pipe(go) != 0) ::_exit(2);
      std::uint64_t made = 0;
      std::thread worker([&] {
        if (thread_allocated_before) delete new std::string(64, 'x');
        char c = 0;
        if (::read(go[0], &c, 1) != 1) ::_exit(3);
        made = KeyedHash()("client-7") | 1;
      });
      const rlim_t now = address_space_now();
      const rlimit limit{now, now};
      if (now == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(4);
      if (::write(go[1], "x", 1) != 1) ::_exit(5);
      worker.join();
      ::_exit(made != 0 ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "allocated before: " << thread_allocated_before << ", status " << status;
  }
}

}  // namespace
}  // namespace zv::common
