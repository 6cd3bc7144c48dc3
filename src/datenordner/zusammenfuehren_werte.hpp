#pragma once
// Column values of a merge, kept with their storage class: read from one schema, bound in the
// other unchanged, and written into comparison keys.
#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace zv::datenordner::zusammenfuehren_werte {

struct Blob {
  std::string bytes;
  friend bool operator==(const Blob&, const Blob&) = default;
};

// null, integer, real, text, blob
using Wert = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

Wert lesen(const SQLite::Column& c);
void binden(SQLite::Statement& st, int index, const Wert& w);

inline bool ist_zahl(const Wert& w) { return std::holds_alternative<std::int64_t>(w); }
inline std::int64_t zahl(const Wert& w) { return std::get<std::int64_t>(w); }

// Appends the value with its storage class and length, so that no two different values (nor
// values of different classes) give the same text. With `wie_sql` an integral real is written as
// the integer, as SQL's "IS" finds 1 and 1.0 equal.
void an_schluessel(std::string& schluessel, const Wert& w, bool wie_sql);

// As an_schluessel (as SQL compares), but a JSON text (`json`) that reads is written as its compact
// form with sorted keys: two texts of the same JSON value give the same key.
void inhalt_an_schluessel(std::string& schluessel, const Wert& w, bool json);

// "a", "b", "c": the names quoted and joined with ", ".
std::string spaltenliste(const std::vector<std::string>& spalten);
// Decimal ids joined with ", ".
std::string id_liste(const std::unordered_set<std::int64_t>& ids);

}  // namespace zv::datenordner::zusammenfuehren_werte
