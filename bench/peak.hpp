#pragma once
// The peak resident size of this process while a piece of work runs (Linux: VmHWM, reset by
// writing 5 to clear_refs), for benchmarks that bound what an input may cost in memory.
#include <cstddef>
#include <fstream>
#include <string>

namespace zv::bench {

inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A field of /proc/self/status given in kB ("VmRSS", "VmHWM"), in bytes; 0 when absent.
inline std::size_t status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with(field + ":")) continue;
    std::size_t kb = 0;
    for (const char c : line.substr(field.size() + 1))
      if (c >= '0' && c <= '9') kb = kb * 10 + static_cast<std::size_t>(c - '0');
    return kb * 1024;
  }
  return 0;
}

// How far the resident size rose above what it was when f began, in bytes.
template <class F>
std::size_t peak_growth(F&& f) {
  reset_peak();
  const std::size_t before = status_bytes("VmRSS");
  f();
  const std::size_t peak = status_bytes("VmHWM");
  return peak > before ? peak - before : 0;
}

}  // namespace zv::bench
