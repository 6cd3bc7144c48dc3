#include "answers/means.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zv::answers::means {

double rounded(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  const double scale = std::pow(10.0, decimals);
  const double scaled = std::fabs(value) * scale;
  double whole = std::floor(scaled);
  // A fraction this close to one half is a half written in decimals and seen through binary.
  constexpr double kNoise = 1e-9;
  if (scaled - whole >= 0.5 - kNoise) whole += 1.0;
  const double result = whole / scale;
  return std::signbit(value) ? -result : result;
}

std::optional<double> mean_of(std::span<const double> values) {
  if (values.empty()) return std::nullopt;
  std::vector<double> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  double sum = 0;
  for (const double v : sorted) sum += v;
  const double mean = sum / static_cast<double>(sorted.size());
  if (!std::isfinite(mean)) return std::nullopt;
  return rounded(mean);
}

}  // namespace zv::answers::means
