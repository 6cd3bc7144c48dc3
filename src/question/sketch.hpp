#pragma once
// Sketch answers: freehand strokes on a fixed 1000 x 700 canvas, checked strictly and drawn as SVG.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::question::sketch {

struct Strich {
  unsigned farbe = 0;                 // colour index 0..2
  std::vector<std::uint32_t> punkte;  // x0, y0, x1, y1, ...

  bool operator==(const Strich&) const = default;
};

// The strokes of a valid sketch value (possibly none); nothing when any rule is broken.
std::optional<std::vector<Strich>> striche(const nlohmann::json& sketch);
bool gueltig(const nlohmann::json& sketch);
// The answer payload's "sketch" when it is valid and has at least one stroke; else null.
const nlohmann::json* von(const nlohmann::json& payload);
// A standalone SVG document, or nothing for an invalid or empty sketch.
std::optional<std::string> svg(const nlohmann::json& sketch);

}  // namespace zv::question::sketch
