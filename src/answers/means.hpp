#pragma once
// The mean every screen shows of a set of numbers: summed in ascending order, so that the same
// answers give the same figure in whatever order they came in, and rounded once, half away from
// zero, to the decimals shown. A mean whose exact decimal value lies on a half (9.835) rounds up
// in size even when its binary value lies a hair below (9.83499…).
#include <optional>
#include <span>

namespace zv::answers::means {

// Decimals of every shown mean.
inline constexpr int kDecimals = 2;

// `value` rounded half away from zero to `decimals` places; noise below 1e-9 of a unit in the last
// place does not move a half. Non-finite values come back unchanged.
double rounded(double value, int decimals = kDecimals);

// The rounded mean of the values; none for no values or a non-finite sum.
std::optional<double> mean_of(std::span<const double> values);

}  // namespace zv::answers::means
