// The host's memory of relayed payloads at a flood: the bytes its tables hold at the peak and
// once the window has passed, and the time per payload, beside the former memory (two
// generations of a fixed table of 131,072 eight-byte marks each, which still judges older
// pages' payloads) in the same run. Time is simulated: payloads arrive evenly over the flood's
// length.
//
// "first copy": the flood's first payload sent again at its end, refused or taken.
// Rows: the flood the relay's operator sent (283,500 payloads in 21 s), a class of 500 phones at
// a busy pace (one payload a second each for 5 minutes), and a flood at the ceiling's rate
// (1,000,000 payloads in 120 s).
//
// Measured 2026-12-27 16:20 (bench build, Release -O2, a fifteen-core machine shared with other
// builds and test runs), three runs alike:
//   operator's flood:   window 5.25 MiB at the peak, 0 after the window (1.31x the former 4.00 MiB);
//                       the first payload's copy refused (the former table had wrapped: taken)
//   500 phones, 5 min:  window 0.95 MiB (0.24x), 0 after; copy refused (former: refused)
//   ceiling's rate:     window 15.01 MiB (3.75x), 0 after; copy refused (former: taken)
//   time per payload 67-114 ns (former 47-118 ns)
// Measured again 2026-12-27 20:33, the former now the shared class with its lock: the same bytes
// and verdicts; time per payload 90-100 ns (former 123-138 ns).
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "server/replay_window.hpp"

namespace {

namespace rw = zv::server::replay_window;
using crypto_stamp = zv::server::crypto::NonceStamp;
using Clock = std::chrono::steady_clock;

struct Flood {
  const char* name;
  std::uint64_t payloads;
  std::uint64_t seconds;
  std::uint64_t sources;  // relay connections the payloads come from, in turn
};

std::string source_name(std::uint64_t i) { return "c" + std::to_string(i); }

struct Result {
  std::size_t peak_bytes = 0;
  std::size_t after_bytes = 0;
  double ns_per_payload = 0;
  std::uint64_t refused = 0;
  bool first_copy_refused = false;  // the flood's first payload, sent again at its end
};

Result run_window(const Flood& f) {
  const std::uint64_t began = 1'767'225'600'000;
  rw::ReplayWindow memory(began);
  std::mt19937_64 random(7);
  Result r;
  const crypto_stamp first{began + 1'000, random()};
  const auto t0 = Clock::now();
  for (std::uint64_t i = 0; i < f.payloads; ++i) {
    const auto at = began + 1'000 + i * f.seconds * 1000 / f.payloads;
    const auto source = source_name(i % f.sources);
    if (memory.admit(i == 0 ? first : crypto_stamp{at, random()}, at, {source}) != rw::Verdict::Fresh) ++r.refused;
    if ((i & 4095) == 0) r.peak_bytes = std::max(r.peak_bytes, memory.bytes());
  }
  r.ns_per_payload =
      std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(f.payloads);
  r.peak_bytes = std::max(r.peak_bytes, memory.bytes());
  const auto end = began + 1'000 + f.seconds * 1000;
  r.first_copy_refused = memory.admit(first, end, {"c0"}) != rw::Verdict::Fresh;
  const auto after = began + 1'000 + f.seconds * 1000 + 121'000;
  memory.admit({after, random()}, after);
  r.after_bytes = memory.bytes();
  return r;
}

Result run_generations(const Flood& f) {
  rw::SeenNonces memory;
  std::mt19937_64 random(7);
  Result r;
  const auto first = random();
  const auto t0 = Clock::now();
  for (std::uint64_t i = 0; i < f.payloads; ++i)
    if (!memory.first_time(i == 0 ? first : random())) ++r.refused;
  r.ns_per_payload =
      std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(f.payloads);
  r.peak_bytes = r.after_bytes = memory.bytes();
  r.first_copy_refused = !memory.first_time(first);
  return r;
}

// 500 phones answer once a second each for two minutes; beside them, or not, 200 connections of
// one pupil send as fast as the bridge's pace lets them (10 a second each) stamped 110 s ahead.
// The figures: the phones' payloads refused, and the time the memory takes per phone payload.
struct Beside {
  std::uint64_t refused = 0;
  double ns_per_honest = 0;
  std::size_t peak_bytes = 0;
};

Beside run_beside(bool flood) {
  const std::uint64_t began = 1'767'225'600'000;
  rw::ReplayWindow memory(began);
  std::mt19937_64 random(11);
  std::vector<std::string> phones, pupil;
  for (int i = 0; i < 500; ++i) phones.push_back("phone-" + std::to_string(i));
  for (int i = 0; i < 200; ++i) pupil.push_back("pupil-" + std::to_string(i));
  Beside r;
  Clock::duration honest{};
  std::uint64_t honest_count = 0;
  for (std::uint64_t ms = 0; ms < 120'000; ms += 100) {
    const auto now = began + 1'000 + ms;
    if (flood)
      for (const auto& c : pupil) memory.admit({now + 110'000, random()}, now, {c});
    // Each phone answers once a second: a tenth of them in each tenth of a second.
    const auto t0 = Clock::now();
    for (std::size_t p = (ms / 100) % 10; p < phones.size(); p += 10) {
      if (memory.admit({now, random()}, now, {phones[p]}) != rw::Verdict::Fresh) ++r.refused;
      ++honest_count;
    }
    honest += Clock::now() - t0;
    if (ms % 10'000 == 0) r.peak_bytes = std::max(r.peak_bytes, memory.bytes());
  }
  r.ns_per_honest = std::chrono::duration<double, std::nano>(honest).count() / static_cast<double>(honest_count);
  return r;
}

std::string mib(std::size_t bytes) { return fmt::format("{:.2f} MiB", static_cast<double>(bytes) / (1024.0 * 1024.0)); }

}  // namespace

int main() {
  const Flood floods[] = {
      {"operator's flood, 283,500 in 21 s", 283'500, 21, 200},
      {"500 phones, 1/s each for 5 min", 150'000, 300, 500},
      {"ceiling's rate, 1,000,000 in 120 s", 1'000'000, 120, 1000},
  };
  fmt::print("{:<38} {:<26} {:>12} {:>12} {:>10} {:>9} {:>10} {:>11}\n", "flood", "memory", "peak", "after W",
             "ns/payload", "refused", "peak ratio", "first copy");
  for (const auto& f : floods) {
    const auto window = run_window(f);
    const auto generations = run_generations(f);
    const auto copy = [](const Result& r) { return r.first_copy_refused ? "refused" : "TAKEN"; };
    fmt::print("{:<38} {:<26} {:>12} {:>12} {:>10.1f} {:>9} {:>10.2f} {:>11}\n", f.name, "time window (production)",
               mib(window.peak_bytes), mib(window.after_bytes), window.ns_per_payload, window.refused,
               static_cast<double>(window.peak_bytes) / static_cast<double>(generations.peak_bytes), copy(window));
    fmt::print("{:<38} {:<26} {:>12} {:>12} {:>10.1f} {:>9} {:>10.2f} {:>11}\n", "", "two generations (former)",
               mib(generations.peak_bytes), mib(generations.after_bytes), generations.ns_per_payload,
               generations.refused, 1.0, copy(generations));
  }
  const auto quiet = run_beside(false);
  const auto flooded = run_beside(true);
  fmt::print("\n500 phones for 2 min          {:>14} {:>14} {:>12}\n", "phones refused", "ns per answer", "peak");
  fmt::print("  alone                       {:>14} {:>14.1f} {:>12}\n", quiet.refused, quiet.ns_per_honest,
             mib(quiet.peak_bytes));
  fmt::print("  beside 200 paced floods     {:>14} {:>14.1f} {:>12}   ratio {:.2f}\n", flooded.refused,
             flooded.ns_per_honest, mib(flooded.peak_bytes), flooded.ns_per_honest / quiet.ns_per_honest);
}
