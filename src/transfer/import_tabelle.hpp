#pragma once
// The question spreadsheet as the importer reads it: separator, column names, type names, number
// forms, and one data row turned into a candidate question.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transfer/import_record.hpp"

namespace zv::transfer::import_tabelle {

enum class Art { Typ, Titel, Frage, Antwort, Loesung, Toleranz, Einheit, Musterloesung, Zeit, Schlagwoerter };

// A column kind; answer columns carry their number minus one (0 … 11).
struct Spalte {
  Art art = Art::Frage;
  std::size_t antwort = 0;
  bool operator==(const Spalte&) const = default;
};

inline constexpr std::size_t answer_columns = 12;

// Tab, "," or ";" by the counts in the line; ties go to ";", then ",".
char trenner(std::string_view line);
std::optional<Spalte> spalte_von(std::string_view header_cell);
// One of the 14 importable type tags.
std::optional<std::string_view> typ_von(std::string_view name);
// A finite decimal number; a decimal comma is read as a point.
std::optional<double> zahl(std::string_view cell);

// Whether the line names at least two different column kinds split at its separator, one of them
// the type or the question column: the test by which a text is taken for a spreadsheet.
bool ist_kopfzeile(std::string_view line);

// One data row, each cell trimmed; answers (number minus one, text) ordered by number.
struct Zeile {
  std::string typ, titel, frage, loesung, toleranz, einheit, musterloesung, zeit, schlagwoerter;
  std::vector<std::pair<std::size_t, std::string>> antworten;
};

// Exactly one candidate per row; a refused row is an invalid candidate whose message names the row.
import_record::ParsedQuestion zeile_zu_frage(Zeile zeile, std::uint64_t row);

}  // namespace zv::transfer::import_tabelle
