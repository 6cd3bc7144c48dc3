/*
 * Gives epoch milliseconds that follow a steady clock from one reading of the wall clock, kept in
 * a single clock for the whole process.
 */
#include "session/host_clock.hpp"

#include <chrono>
#include <ctime>

namespace zv::session {
namespace {

std::uint64_t wall_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

std::uint64_t boot_ms() {
  timespec t{};
  if (::clock_gettime(CLOCK_BOOTTIME, &t) != 0) ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1'000'000;
}

}  // namespace

// `steady_` is declared first and so is ready when it is called for the start value.
HostClock::HostClock(const Reader& wall, Reader steady) : steady_(std::move(steady)), steady_at_start_(steady_()) {
  wall_at_start_ = wall();
}

std::uint64_t HostClock::now() const {
  const auto steady = steady_();
  // A steady reading below the start counts as no time passed, as the unsigned difference would
  // wrap.
  return wall_at_start_ + (steady > steady_at_start_ ? steady - steady_at_start_ : 0);
}

std::uint64_t host_now_ms() {
  static const HostClock clock(wall_ms, boot_ms);
  return clock.now();
}

}  // namespace zv::session
