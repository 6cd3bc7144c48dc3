#pragma once
// Chart builders of the question types with structured answers: scale, hotspot, ranking, point
// budget, grid and formula, and the option readers they share with answer validation. Each builder
// is a pure function of the question's options and the payloads of the answers that count, so the
// live session and the statistics over stored answers draw the same charts. Options and payloads
// of any JSON shape are read tolerantly: what is missing or of another kind contributes nothing.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "answers/border.hpp"

namespace zv::answers::charts {

// The payloads of the counted answers, in the order the caller walked them.
using Payloads = std::span<const nlohmann::json* const>;

// Scale bounds that count: beyond them a bound is treated as absent, so a range can never ask for
// a huge count array or overflow its span. Option validation admits −10 … 10 only.
inline constexpr std::int64_t kScaleBound = 1000;

// (min, max) of a scale: the options' integers when min < max, else (1, 5).
std::pair<std::int64_t, std::int64_t> scale_range(const nlohmann::json& options);
// The string ids of the options' "statements", in order.
std::vector<std::string> scale_statements(const nlohmann::json& options);
nlohmann::json scale_chart(const nlohmann::json& options, Payloads payloads);

nlohmann::json hotspot_chart(const nlohmann::json& options, Payloads payloads);

// The string ids of the options' "items", in order.
std::vector<std::string> item_ids(const nlohmann::json& options);
// The options' "total" when it is a non-negative integer that fits 32 bits, else 100.
std::uint32_t budget_total(const nlohmann::json& options);
nlohmann::json ranking_chart(const nlohmann::json& options, Payloads payloads);
nlohmann::json budget_chart(const nlohmann::json& options, Payloads payloads);

// The item ids of a grid question, or the single key "p" when it has none.
std::vector<std::string> grid_keys(const nlohmann::json& options);
nlohmann::json grid_chart(const nlohmann::json& options, Payloads payloads);

nlohmann::json formula_chart(const nlohmann::json& options, Payloads payloads);

// Longest own text a participant may add next to a free choice, in characters.
inline constexpr std::size_t kMaxOtherText = 200;
// Whether the payload's "other_text" is admissible: absent, or a text of at most 200 characters
// next to a chosen id whose choice has "free_text" true.
bool freitext_ok(const nlohmann::json& options, const nlohmann::json& payload);

// A point on the image, both coordinates fractions of its width and height (0..1).
struct Point {
  double x = 0;
  double y = 0;
};

// A target rectangle covering x .. x + w and y .. y + h, edges included (as written: a click on
// 0.8 is inside y 0.7, h 0.1 although 0.7 + 0.1 is 0.7999999999999999).
struct HotspotRegion {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool contains(const Point& p) const noexcept {
    return border::within_span(p.x, x, w) && border::within_span(p.y, y, h);
  }
};

// "x" and "y" of the payload when both are finite numbers within 0..1.
std::optional<Point> hotspot_point(const nlohmann::json& payload);
// "regions" of the options; empty when it is missing, not a list, or any entry lacks a number.
std::vector<HotspotRegion> hotspot_regions(const nlohmann::json& options);

}  // namespace zv::answers::charts
