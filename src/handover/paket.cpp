/*
 * Turns a root's free-text name, its uid and the run into one file name, keeping path separators
 * out of the name part.
 */
#include "handover/paket.hpp"

#include <charconv>

#include "common/text.hpp"

namespace zv::handover::paket {

namespace text = common::text;

namespace {

// Letters, digits, blanks, "-" and "_" stay; everything else, other white space included, becomes "-".
std::string slug(std::string_view name) {
  std::string erlaubt;
  for (std::size_t i = 0; i < name.size();) {
    const char32_t cp = text::next_code_point(name, i);
    const bool bleibt = cp == U' ' || cp == U'-' || cp == U'_' || text::is_alphabetic(cp) || text::is_numeric(cp);
    text::append_utf8(erlaubt, bleibt ? cp : U'-');
  }
  // "Bio/Chemie: 1" arrives here as "Bio-Chemie- 1"; an empty name takes the fixed word below.
  const std::string gefasst = text::collapse_white_space(erlaubt);
  if (gefasst.empty()) return "Paket";
  return std::string(text::first_code_points(gefasst, 60));
}

}  // namespace

std::string paket_dateiname(std::string_view name, std::string_view uid, std::int64_t lauf) {
  // An int64 needs at most 20 characters, sign included, so the conversion always fits.
  char zahl[24];
  const auto ende = std::to_chars(zahl, zahl + sizeof zahl, lauf).ptr;
  return slug(name) + "-" + std::string(uid.substr(0, 8)) + "-" + std::string(zahl, ende) + ".zvx";
}

}  // namespace zv::handover::paket
