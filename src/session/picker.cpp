#include "session/picker.hpp"

#include <cmath>

namespace zv::session::picker {

std::optional<std::size_t> weighted_pick(std::span<const std::uint32_t> counts, const RandomSource& random) {
  if (counts.empty()) return std::nullopt;
  const auto weight = [](std::uint32_t count) { return 1.0 / (static_cast<double>(count) + 1.0); };
  double total = 0;
  for (const std::uint32_t c : counts) total += weight(c);
  // The top 53 bits give a uniform double in [0, 1).
  double r = static_cast<double>(random() >> 11) * std::ldexp(1.0, -53) * total;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    r -= weight(counts[i]);
    if (r <= 0) return i;
  }
  return counts.size() - 1;  // rounding left a rest
}

}  // namespace zv::session::picker
