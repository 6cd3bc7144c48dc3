#include "support/committed_memory.hpp"

#include <stdexcept>
#include <string>

#ifdef ZV_MIMALLOC
#include <mimalloc.h>
#endif

namespace zv::testing::committed_memory {

namespace {

struct Commit {
  std::uint64_t now = 0;
  std::uint64_t peak = 0;
};

Commit commit() {
  Commit c;
#ifdef ZV_MIMALLOC
  std::size_t now = 0, peak = 0;
  mi_process_info(nullptr, nullptr, nullptr, nullptr, nullptr, &now, &peak, nullptr);
  c.now = now;
  c.peak = peak;
#endif
  return c;
}

}  // namespace

// The allocator's figures start again from zero here: its peak is the process's whole life, which a
// forked child inherits from a parent that has run other work (every earlier row of a table).
void restart() {
#ifdef ZV_MIMALLOC
  mi_stats_reset();
#endif
}

std::uint64_t peak_growth() { return commit().peak; }

void expect_within(std::uint64_t bound) {
  const std::uint64_t grown = peak_growth();
  if (grown > bound)
    throw std::runtime_error("committed memory rose by " + std::to_string(grown) + " bytes, past the bound of " +
                             std::to_string(bound));
}

}  // namespace zv::testing::committed_memory
