#include "store/stats.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "store/einstellungen.hpp"

namespace zv::store::stats {
namespace {

constexpr std::string_view mindestgroesse_schluessel = "auswertung.mindestgroesse";
constexpr std::int64_t mindestgroesse_standard = 5;
constexpr std::int64_t mindestgroesse_min = 1;
constexpr std::int64_t mindestgroesse_max = 100;

bool im_bereich(std::int64_t n) { return n >= mindestgroesse_min && n <= mindestgroesse_max; }

// An optional sign and decimal digits, nothing else; from_chars alone refuses "+".
std::optional<std::int64_t> ganzzahl(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

std::int64_t mindestgroesse(SQLite::Database& db) noexcept {
  try {
    // A null value reads as the empty text, which does not read as a number.
    const auto wert = einstellungen::lesen(db, mindestgroesse_schluessel);
    if (!wert) return mindestgroesse_standard;
    const auto n = ganzzahl(common::text::trim(*wert));
    return n && im_bereich(*n) ? *n : mindestgroesse_standard;
  } catch (...) {
    return mindestgroesse_standard;
  }
}

std::int64_t mindestgroesse_setzen(SQLite::Database& db, std::int64_t n) {
  if (!im_bereich(n))
    throw AppError::invalid(std::string(tr("Die Mindestgröße muss zwischen 1 und 100 Personen liegen",
                               "The minimum group size must be between 1 and 100 people")));
  einstellungen::schreiben(db, mindestgroesse_schluessel, n);
  return n;
}

}  // namespace zv::store::stats
