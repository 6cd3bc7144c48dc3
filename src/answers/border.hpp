#pragma once
// Comparisons with a tolerance or a range where the border counts as inside. Answers, targets
// and tolerances are decimals as written, rounded to binary: 9.81 − 9.76 is 0.05000000000000071.
// A value on the border as written is inside, so each comparison allows a few units in the last
// place of the largest magnitude involved; anything further out stays outside.

namespace zv::answers::border {

// Whether |value − target| ≤ tolerance. A negative or non-finite tolerance, or a non-finite
// value or target, compares exactly (NaN is never inside).
bool within_tolerance(double value, double target, double tolerance) noexcept;

// Whether low ≤ x ≤ low + span, both borders included.
bool within_span(double x, double low, double span) noexcept;

}  // namespace zv::answers::border
