#include "answers/border.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace zv::answers::border {
namespace {

// Rounding each decimal input costs half a unit in the last place, a subtraction or sum one more;
// eight units of the largest magnitude cover any such chain with room to spare, while a value one
// written digit beyond the border (10.5000001 for 10 ± 0.5) stays far outside.
constexpr double kUnitsInLastPlace = 8;

double margin(std::initializer_list<double> magnitudes) noexcept {
  double largest = 0;
  for (const double m : magnitudes) largest = std::max(largest, std::fabs(m));
  return kUnitsInLastPlace * std::numeric_limits<double>::epsilon() * largest;
}

}  // namespace

bool within_tolerance(double value, double target, double tolerance) noexcept {
  const double distance = std::fabs(value - target);
  if (!std::isfinite(distance) || !std::isfinite(tolerance) || tolerance < 0) return tolerance >= distance;
  return distance <= tolerance + margin({value, target, tolerance});
}

bool within_span(double x, double low, double span) noexcept {
  const double high = low + span;
  if (!std::isfinite(x) || !std::isfinite(high) || !std::isfinite(low)) return low <= x && x <= high;
  const double m = margin({x, low, span, high});
  return low - m <= x && x <= high + m;
}

}  // namespace zv::answers::border
