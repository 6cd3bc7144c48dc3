#pragma once
// Building long test strings. g++ 12 warns falsely (-Warray-bounds) on `std::string(n, c) + "..."` in
// optimised builds, so pieces are appended instead.
#include <cstddef>
#include <string>

namespace zv::testing {

inline std::string run_of(std::size_t n, char c) { return std::string(n, c); }

template <class... Parts>
inline std::string joined(const Parts&... parts) {
  std::string out;
  (out.append(parts), ...);
  return out;
}

// A content name of 64 equal digits with an extension; the same digit names the same file.
inline std::string ref_of(char digit, const std::string& ext = "pdf") { return joined(run_of(64, digit), ".", ext); }

}  // namespace zv::testing
