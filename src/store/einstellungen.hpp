#pragma once
// The settings table `einstellungen`: one text value per key of the form area.key
// ("papierkorb.frist_tage", "auswertung.mindestgroesse", "austausch.ordner", …). Integers are
// stored as their decimal text. Every function runs on the borrowed connection inside Store::with.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace SQLite {
class Database;
}

namespace zv::store::einstellungen {

std::optional<std::string> lesen(SQLite::Database& db, std::string_view schluessel);
// Inserts the key or replaces its value.
void schreiben(SQLite::Database& db, std::string_view schluessel, std::string_view wert);
void schreiben(SQLite::Database& db, std::string_view schluessel, std::int64_t wert);
void entfernen(SQLite::Database& db, std::string_view schluessel);
bool vorhanden(SQLite::Database& db, std::string_view schluessel);
// Stores "1" unless the key exists; true when this call stored it.
bool einmal_markieren(SQLite::Database& db, std::string_view schluessel);

// Stores "relay_reserve_tage" (the caller has checked the range 1 to 366) and returns it.
std::int64_t relay_reserve_tage_setzen(SQLite::Database& db, std::int64_t tage);

}  // namespace zv::store::einstellungen
