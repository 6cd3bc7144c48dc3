#include <gtest/gtest.h>

#include <cstdint>

#include "server/replay_window.hpp"
#include "session/host_clock.hpp"

namespace zv::server::replay_window {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kBegan = 1'767'225'600'000;  // the memory's start, ms since the epoch
constexpr std::uint64_t kW = 120'000;
constexpr std::uint64_t kMargin = 5'000;

// One memory, judged in order: a stamp is taken once, only inside the window around the host's
// clock and not before the memory began, and two stamps of one millisecond are told apart.
TEST(ReplayWindow, TakesAStampOnceInsideItsWindow) {
  ReplayWindow memory(kBegan);
  const std::uint64_t now = kBegan + 30'000;
  struct Case {
    const char* what;
    std::uint64_t ms;
    std::uint64_t random;
    Verdict verdict;
  };
  const Case cases[] = {
      {"a payload of now", now, 1, Verdict::Fresh},
      {"its copy", now, 1, Verdict::Copy},
      {"another device in the same millisecond", now, 2, Verdict::Fresh},
      {"the same random part a millisecond later", now + 1, 1, Verdict::Fresh},
      {"sealed before the memory began, past its margin", kBegan - kMargin - 1, 3, Verdict::Untimely},
      {"sealed within the margin", kBegan - kMargin, 3, Verdict::Fresh},
      {"as far ahead as the window reaches", now + kW, 4, Verdict::Fresh},
      {"further ahead", now + kW + 1, 4, Verdict::Untimely},
      {"an hour behind", now - 3'600'000, 5, Verdict::Untimely},
      {"a random nonce's time", 0xA1B2C3D4E5F6, 6, Verdict::Untimely},
  };
  for (const auto& c : cases) EXPECT_EQ(memory.admit({c.ms, c.random}, now), c.verdict) << c.what;
  EXPECT_EQ(memory.remembered(), 5u);

  // Long after the memory began the window alone bounds the past.
  const std::uint64_t later = kBegan + 3'600'000;
  EXPECT_EQ(memory.admit({later - kW - 1, 7}, later), Verdict::Untimely);
  EXPECT_EQ(memory.admit({later - kW, 7}, later), Verdict::Fresh);
}

// 300,000 distinct real payloads in 21 s (a class's worth of traffic for hours, at once) do not
// push a payload out: its copy stays refused, and once the window has passed, the memory is empty.
TEST(ReplayWindow, AFloodNeitherWrapsTheMemoryNorOutlastsTheWindow) {
  ReplayWindow memory(kBegan);
  const std::uint64_t start = kBegan + 10'000;
  ASSERT_EQ(memory.admit({start, 0xABCDEF}, start), Verdict::Fresh);
  const std::uint64_t flood = 300'000;
  for (std::uint64_t i = 0; i < flood; ++i) {
    const auto at = start + i * 21'000 / flood;
    ASSERT_EQ(memory.admit({at, i * 0x9E3779B97F4Aull + 1}, at), Verdict::Fresh) << i;
  }
  const std::uint64_t end = start + 21'000;
  EXPECT_EQ(memory.admit({start, 0xABCDEF}, end), Verdict::Copy);
  EXPECT_EQ(memory.remembered(), flood + 1);
  const auto busy = memory.bytes();
  EXPECT_GT(busy, flood * sizeof(std::uint64_t));

  // A quiet room's tick gives the memory back; the copy stays refused by its age.
  const std::uint64_t after = end + kW + 1'000;
  memory.tidy(after);
  EXPECT_EQ(memory.remembered(), 0u);
  EXPECT_LT(memory.bytes(), 1024u);
  EXPECT_EQ(memory.admit({start, 0xABCDEF}, after), Verdict::Untimely);
}

// At its ceiling the memory refuses what is new and forgets nothing early; copies are still
// known as copies, and new payloads are taken again once the window has passed.
TEST(ReplayWindow, AtItsCeilingItFailsClosed) {
  ReplayWindow memory(kBegan, Rule{.ceiling = 100});
  const std::uint64_t now = kBegan + 1'000;
  for (std::uint64_t i = 1; i <= 100; ++i) ASSERT_EQ(memory.admit({now, i}, now), Verdict::Fresh);
  EXPECT_EQ(memory.admit({now, 101}, now), Verdict::Full);
  EXPECT_EQ(memory.admit({now, 1}, now), Verdict::Copy);
  const std::uint64_t after = now + kW + 1'000;
  EXPECT_EQ(memory.admit({after, 101}, after), Verdict::Fresh);
  EXPECT_EQ(memory.remembered(), 1u);
}

// A host clock set back reopens no stamp whose memory was dropped.
TEST(ReplayWindow, AClockSetBackReopensNothingForgotten) {
  ReplayWindow memory(kBegan);
  const std::uint64_t now = kBegan + 10'000;
  ASSERT_EQ(memory.admit({now, 9}, now), Verdict::Fresh);
  const std::uint64_t after = now + kW + 2'000;
  ASSERT_EQ(memory.admit({after, 10}, after), Verdict::Fresh);
  EXPECT_EQ(memory.admit({now, 9}, now + 30'000), Verdict::Untimely);
}

// One source's flood fills only its own share: it is refused alone while every other source's
// payloads are still taken, a connection not yet in the room may only greet, and a share comes
// back as its payloads are forgotten. Copies stay copies whatever the share.
TEST(ReplayWindow, AFloodingSourceIsRefusedAloneAndGetsItsShareBackByTime) {
  ReplayWindow memory(kBegan, Rule{.ceiling = 1000, .share_floor = 10, .newcomer_share = 2});
  const std::uint64_t now = kBegan + 1'000;
  std::uint64_t n = 1;
  // Alone, the pupil may fill half the ceiling; then with mia beside it, each gets a quarter.
  ASSERT_EQ(memory.admit({now, n++}, now, {"mia"}), Verdict::Fresh);
  std::size_t taken = 0;
  while (memory.admit({now, n++}, now, {"pupil"}) == Verdict::Fresh) ++taken;
  EXPECT_EQ(taken, 250u);
  struct Case {
    const char* what;
    Source source;
    Verdict verdict;
  };
  const Case cases[] = {
      {"the pupil again", {"pupil"}, Verdict::OverShare},
      {"mia", {"mia"}, Verdict::Fresh},
      {"a third phone", {"tom"}, Verdict::Fresh},
      {"a connection not yet in the room", {"new", true}, Verdict::Fresh},
      {"its second greeting", {"new", true}, Verdict::Fresh},
      {"its third", {"new", true}, Verdict::OverShare},
  };
  for (const auto& c : cases) EXPECT_EQ(memory.admit({now + 10, n++}, now + 10, c.source), c.verdict) << c.what;
  EXPECT_EQ(memory.admit({now, 1}, now + 10, {"pupil"}), Verdict::Copy)
      << "a copy of mia's payload on the pupil's connection";
  EXPECT_EQ(memory.remembered_of("pupil"), 250u);
  EXPECT_EQ(memory.remembered_of("mia"), 2u);

  const std::uint64_t after = now + kW + 1'000;
  EXPECT_EQ(memory.admit({after, n++}, after, {"pupil"}), Verdict::Fresh) << "the pupil's share came back with time";
  EXPECT_EQ(memory.remembered_of("pupil"), 1u);
  EXPECT_EQ(memory.remembered_of("mia"), 0u);
  EXPECT_EQ(memory.remembered(), 1u);
}

// The host's clock for windows and budgets runs on its steady clock from the wall clock's first
// reading: the wall clock set back 300 s or forward an hour moves it by nothing.
TEST(HostClock, AWallClockSetBackOrForwardMovesNothing) {
  std::uint64_t wall = kBegan;
  std::uint64_t steady = 50'000;
  const session::HostClock clock([&] { return wall; }, [&] { return steady; });
  EXPECT_EQ(clock.now(), kBegan);
  ReplayWindow memory(clock.now());
  steady += 1'000;
  wall -= 300'000;
  EXPECT_EQ(clock.now(), kBegan + 1'000);
  // A phone stamps with the host's clock as the host told it: its payload is taken.
  EXPECT_EQ(memory.admit({kBegan + 1'000, 1}, clock.now()), Verdict::Fresh);
  steady += 2'000;
  wall += 3'600'000;
  EXPECT_EQ(clock.now(), kBegan + 3'000);
  EXPECT_EQ(memory.admit({kBegan + 3'000, 2}, clock.now()), Verdict::Fresh);
}

// The older pages' memory holds the most recent half to all of its slots: a payload stays known
// while fewer than half the slots' worth came after it, and a repeat is never taken twice then.
TEST(SeenNonces, RemembersTheMostRecentPayloadsByCount) {
  constexpr std::size_t kSlots = 64;
  SeenNonces seen(kSlots);
  ASSERT_TRUE(seen.first_time(0));
  EXPECT_FALSE(seen.first_time(0)) << "a mark of 0 is remembered too";
  for (std::uint64_t m = 1; m < kSlots / 2; ++m) ASSERT_TRUE(seen.first_time(m * 0x9E3779B97F4A7C15ull));
  EXPECT_FALSE(seen.first_time(0x9E3779B97F4A7C15ull)) << "forgotten within half the slots";
  for (std::uint64_t m = kSlots; m < 2 * kSlots; ++m) ASSERT_TRUE(seen.first_time(m * 0x9E3779B97F4A7C15ull));
  EXPECT_TRUE(seen.first_time(0x9E3779B97F4A7C15ull)) << "two generations later the mark is gone";
}

// The mark of a stamp is the nonce's first eight bytes: its time and the top of its random part.
TEST(SeenNonces, MarksAreTheNoncesFirstEightBytes) {
  EXPECT_EQ(SeenNonces::mark_of({0x010203040506, 0x0708090A0B0C}), 0x0102030405060708ull);
  EXPECT_NE(SeenNonces::mark_of({1, 0x0001'0000'0000}), SeenNonces::mark_of({1, 0x0002'0000'0000}));
}

}  // namespace
}  // namespace zv::server::replay_window
