/*
 * Reads a day count from a settings row and falls back to the standard value on every doubtful
 * outcome: no row, unreadable text, a number outside 1 to 366, or a database error, so a caller
 * needs no error path of its own.
 */
#include "live/relay_reserve.hpp"

#include <charconv>
#include <string>

#include "common/text.hpp"
#include "store/einstellungen.hpp"

namespace zv::live {

std::int64_t relay_reserve_tage_aus(const std::optional<std::string_view>& wert) {
  if (!wert) return kRelayReserveStandard;
  auto text = common::text::trim(*wert);
  // from_chars takes a "-" but no "+"; a "+" must be followed by a digit.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return kRelayReserveStandard;
  }
  std::int64_t days = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), days);
  // The number must fill the whole text: "30 days" stops at the blank and gives 180, as does a
  // value beyond 64 bits, which from_chars reports in ec.
  if (text.empty() || r.ec != std::errc{} || r.ptr != text.data() + text.size()) return kRelayReserveStandard;
  return days >= 1 && days <= 366 ? days : kRelayReserveStandard;
}

std::int64_t relay_reserve_tage(SQLite::Database& db) {
  try {
    const auto wert = store::einstellungen::lesen(db, "relay_reserve_tage");
    if (!wert) return kRelayReserveStandard;
    return relay_reserve_tage_aus(std::string_view(*wert));
  } catch (const std::exception&) {
    return kRelayReserveStandard;
  }
}

}  // namespace zv::live
