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

std::uint64_t mark = 0;

}  // namespace

void restart() { mark = commit().now; }

std::uint64_t peak_growth() {
  const std::uint64_t peak = commit().peak;
  return peak > mark ? peak - mark : 0;
}

void expect_within(std::uint64_t bound) {
  const std::uint64_t grown = peak_growth();
  if (grown > bound)
    throw std::runtime_error("committed memory rose by " + std::to_string(grown) + " bytes, past the bound of " +
                             std::to_string(bound));
}

}  // namespace zv::testing::committed_memory
