#pragma once
// The program's clock for stamps, windows and budgets: the wall clock read once, then run on by
// the boot clock, which counts a suspended laptop's sleep but no setting of the wall clock. A
// clock set back during a lesson refills no budget late and refuses no correctly stamped payload.
#include <cstdint>
#include <functional>

namespace zv::session {

class HostClock {
 public:
  using Reader = std::function<std::uint64_t()>;
  // `wall_ms`: milliseconds since the epoch, read once here; `steady_ms`: any clock that only runs on.
  HostClock(const Reader& wall_ms, Reader steady_ms);
  // Milliseconds since the epoch as the wall clock said at the start, plus the steady time since.
  std::uint64_t now() const;

 private:
  Reader steady_;
  std::uint64_t wall_at_start_;
  std::uint64_t steady_at_start_;
};

// The process's clock (the first call reads the wall clock).
std::uint64_t host_now_ms();

}  // namespace zv::session
