/*
 * Keeps one text value per key in the `einstellungen` table, with one SQL statement per call on
 * the borrowed connection. Numbers take the same path as text: the integer overload hands its
 * decimal digits to the text overload, so reading gives text back in both cases.
 */
#include "store/einstellungen.hpp"

#include <charconv>

#include "store/sql.hpp"

namespace zv::store::einstellungen {

std::optional<std::string> lesen(SQLite::Database& db, std::string_view schluessel) {
  return sql::maybe_one<std::string>(db, "SELECT wert FROM einstellungen WHERE schluessel = ?1", schluessel);
}

void schreiben(SQLite::Database& db, std::string_view schluessel, std::string_view wert) {
  sql::execute(db,
               "INSERT INTO einstellungen (schluessel, wert) VALUES (?1, ?2) "
               "ON CONFLICT(schluessel) DO UPDATE SET wert = excluded.wert",
               schluessel, wert);
}

void schreiben(SQLite::Database& db, std::string_view schluessel, std::int64_t wert) {
  char buffer[24];
  // std::to_chars writes no terminating zero, so the length comes from the end pointer. The
  // longest value, -9223372036854775808, takes 20 of the 24 bytes.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, wert).ptr;
  schreiben(db, schluessel, std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

void entfernen(SQLite::Database& db, std::string_view schluessel) {
  sql::execute(db, "DELETE FROM einstellungen WHERE schluessel = ?1", schluessel);
}

bool vorhanden(SQLite::Database& db, std::string_view schluessel) {
  return sql::one<bool>(db, "SELECT EXISTS (SELECT 1 FROM einstellungen WHERE schluessel = ?1)", schluessel);
}

bool einmal_markieren(SQLite::Database& db, std::string_view schluessel) {
  // An existing key makes the insert change no row: the count is 0 and the stored value stays.
  return sql::execute(db, "INSERT OR IGNORE INTO einstellungen (schluessel, wert) VALUES (?1, '1')", schluessel) == 1;
}

std::int64_t relay_reserve_tage_setzen(SQLite::Database& db, std::int64_t tage) {
  schreiben(db, "relay_reserve_tage", tage);
  return tage;
}

}  // namespace zv::store::einstellungen
