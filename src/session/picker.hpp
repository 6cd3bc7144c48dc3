#pragma once
// Weighted random choice that prefers those picked less often: an entry picked k times has the
// weight 1 / (k + 1). The random source is passed in, so tests can script it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace zv::session::picker {

// One uniformly distributed 64-bit value per call.
using RandomSource = std::function<std::uint64_t()>;

// The index chosen among the counts, drawing one value; none for an empty list.
std::optional<std::size_t> weighted_pick(std::span<const std::uint32_t> counts, const RandomSource& random);

}  // namespace zv::session::picker
