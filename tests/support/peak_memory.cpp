/*
 * Measures memory growth by resetting the kernel's peak mark, noting the resident size and later
 * comparing the peak with it.
 */
#include "support/peak_memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace zv::testing {

std::uint64_t status_bytes(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1)) * 1024;
  ADD_FAILURE() << "no " << field;
  return 0;
}

void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

PeakGrowth::PeakGrowth(pid_t pid) : pid_(pid) {
  reset_peak(pid_);
  before_ = status_bytes(pid_, "VmRSS");
}

std::uint64_t PeakGrowth::bytes() const {
  const std::uint64_t peak = status_bytes(pid_, "VmHWM");
  // Subtracting the smaller value keeps the unsigned result at 0 when the peak lies below before_.
  return peak - std::min(peak, before_);
}

}  // namespace zv::testing
