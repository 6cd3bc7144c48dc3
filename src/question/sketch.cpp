/*
 * Reads a sketch from JSON into strokes and draws those strokes as SVG. A single strict parse
 * returns the strokes or nothing, and the validity check, the payload lookup and the drawing build
 * on its result. A valid sketch may have no strokes, which the lookup and the drawing treat like
 * an invalid one.
 */
#include "question/sketch.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <limits>

namespace zv::question::sketch {

namespace {

constexpr std::int64_t kVersion = 1;
constexpr std::int64_t kBreite = 1000;
constexpr std::int64_t kHoehe = 700;
constexpr std::size_t kMaxStriche = 600;
constexpr std::size_t kMaxPunkte = 8000;
// A stroke stores its colour as an index into this list, so reordering the entries recolours
// existing sketches.
constexpr std::array<const char*, 3> kFarben = {"#111111", "#1565c0", "#c62828"};

// A number written without fraction or exponent that fits a signed 64-bit value.
std::optional<std::int64_t> ganzzahl(const nlohmann::json& v) {
  // Unsigned comes first because is_number_integer is also true for unsigned values, and one above
  // the signed maximum would wrap when read as signed.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> vorzeichenlos(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

bool feld_ist(const nlohmann::json& o, const char* key, std::int64_t soll) {
  const auto it = o.find(key);
  // An empty result never equals a number, so "v": 1.0 or "v": "1" fails like a wrong version.
  return it != o.end() && ganzzahl(*it) == soll;
}

}  // namespace

std::optional<std::vector<Strich>> striche(const nlohmann::json& sketch) {
  if (!sketch.is_object()) return std::nullopt;
  if (!feld_ist(sketch, "v", kVersion) || !feld_ist(sketch, "w", kBreite) || !feld_ist(sketch, "h", kHoehe))
    return std::nullopt;
  const auto s = sketch.find("s");
  if (s == sketch.end() || !s->is_array() || s->size() > kMaxStriche) return std::nullopt;

  std::vector<Strich> out;
  std::size_t punkte_gesamt = 0;
  for (const auto& strich : *s) {
    if (!strich.is_object()) return std::nullopt;
    std::uint64_t farbe = 0;
    // A missing, negative or non-integer "c" reads as colour 0, while an integer past the list,
    // such as 3, rejects the sketch below.
    if (const auto c = strich.find("c"); c != strich.end()) farbe = vorzeichenlos(*c).value_or(0);
    const auto p = strich.find("p");
    if (p == strich.end() || !p->is_array()) return std::nullopt;
    if (farbe >= kFarben.size()) return std::nullopt;
    if (p->size() % 2 != 0 || p->size() < 2) return std::nullopt;
    punkte_gesamt += p->size() / 2;
    // The total runs across the strokes, and stopping here also bounds the reserve below.
    if (punkte_gesamt > kMaxPunkte) return std::nullopt;

    Strich neu{static_cast<unsigned>(farbe), {}};
    neu.punkte.reserve(p->size());
    for (std::size_t i = 0; i < p->size(); ++i) {
      const auto wert = ganzzahl((*p)[i]);
      // Even positions are x, odd ones y, and both borders are allowed: 1000,700 passes, 700,1000
      // does not.
      const std::int64_t grenze = (i % 2 == 0) ? kBreite : kHoehe;
      if (!wert || *wert < 0 || *wert > grenze) return std::nullopt;
      neu.punkte.push_back(static_cast<std::uint32_t>(*wert));
    }
    out.push_back(std::move(neu));
  }
  return out;
}

bool gueltig(const nlohmann::json& sketch) { return striche(sketch).has_value(); }

const nlohmann::json* von(const nlohmann::json& payload) {
  if (!payload.is_object()) return nullptr;
  const auto it = payload.find("sketch");
  if (it == payload.end()) return nullptr;
  const auto s = striche(*it);
  // The pointer refers into the payload, so it is good only while the payload lives unchanged.
  return (s && !s->empty()) ? &*it : nullptr;
}

std::optional<std::string> svg(const nlohmann::json& sketch) {
  const auto s = striche(sketch);
  if (!s || s->empty()) return std::nullopt;
  std::string out = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1000 700" fill="none" stroke-width="4")"
                    R"( stroke-linecap="round" stroke-linejoin="round">)";
  for (const auto& strich : *s) {
    std::string punkte;
    for (std::size_t i = 0; i + 1 < strich.punkte.size(); i += 2) {
      if (i > 0) punkte += ' ';
      punkte += fmt::format("{},{}", strich.punkte[i], strich.punkte[i + 1]);
    }
    // Repeating the point, 5,7 to 5,7 5,7, gives a zero-length segment for the round line caps to
    // show.
    if (strich.punkte.size() == 2) punkte += ' ' + punkte;  // a single point draws as a dot
    out += fmt::format(R"(<polyline stroke="{}" points="{}"/>)", kFarben[strich.farbe], punkte);
  }
  out += "</svg>";
  return out;
}

}  // namespace zv::question::sketch
