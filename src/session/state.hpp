#pragma once
// The session state's free functions over hotspot questions: the clicked point of an answer and
// the target regions of a question's options. Pure; also used by the grading outside a session.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

namespace zv::session::state {

// A point on the image, both coordinates fractions of its width and height (0..1).
struct Point {
  double x = 0;
  double y = 0;
};

// A target rectangle covering x .. x + w and y .. y + h, edges included.
struct HotspotRegion {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool contains(const Point& p) const noexcept { return x <= p.x && p.x <= x + w && y <= p.y && p.y <= y + h; }
};

// "x" and "y" of the payload when both are finite numbers within 0..1.
std::optional<Point> hotspot_point(const nlohmann::json& payload);
// "regions" of the options; empty when it is missing, not a list, or any entry lacks a number.
std::vector<HotspotRegion> hotspot_regions(const nlohmann::json& options);

}  // namespace zv::session::state
