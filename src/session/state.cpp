#include "session/state.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace zv::session::state {
namespace {

std::optional<double> number_at(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace

std::optional<Point> hotspot_point(const nlohmann::json& payload) {
  const auto x = number_at(payload, "x");
  const auto y = number_at(payload, "y");
  if (!x || !y) return std::nullopt;
  const auto inside = [](double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; };
  if (!inside(*x) || !inside(*y)) return std::nullopt;
  return Point{*x, *y};
}

std::vector<HotspotRegion> hotspot_regions(const nlohmann::json& options) {
  if (!options.is_object()) return {};
  const auto it = options.find("regions");
  if (it == options.end() || !it->is_array()) return {};
  std::vector<HotspotRegion> regions;
  regions.reserve(it->size());
  for (const auto& entry : *it) {
    const auto x = number_at(entry, "x");
    const auto y = number_at(entry, "y");
    const auto w = number_at(entry, "w");
    const auto h = number_at(entry, "h");
    if (!x || !y || !w || !h) return {};
    regions.push_back({*x, *y, *w, *h});
  }
  return regions;
}

}  // namespace zv::session::state
