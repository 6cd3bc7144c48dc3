#pragma once
// What a merge reads about the tables of the open database: which take part, their columns and
// references, the order of copying (referenced tables first), and the report of a merge.
#include <SQLiteCpp/Database.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zv::datenordner::zusammenfuehren_katalog {

struct Tabelle {
  std::string name;
  // Every column in definition order, without "id" when that is the primary key.
  std::vector<std::string> spalten;
  // The columns of `spalten` declared NOT NULL.
  std::set<std::string> pflicht;
  // Foreign-key column -> referenced table (always taken to point at its "id").
  std::map<std::string, std::string> fremd;
  bool hat_id = false;
};

struct Zahlen {
  std::uint64_t neu = 0;
  std::uint64_t gleich = 0;
  std::uint64_t uebersprungen = 0;
  friend bool operator==(const Zahlen&, const Zahlen&) = default;
};

struct Bericht {
  std::map<std::string, Zahlen> tabellen;
  std::uint64_t entdoppelt = 0;
  // Set only when the media beside the merged file could not be completed.
  std::optional<std::string> medien_fehler;
  // The media files that the rows of the merged database name; only these come along.
  std::set<std::string> medien;
};

// {"tabellen":{name:{"neu","gleich","uebersprungen"}},"entdoppelt":n[,"medien_fehler":text]},
// members in this order, tables by byte order of their names.
nlohmann::ordered_json bericht_json(const Bericht& b);

// The tables of "main" that take part, by name. Left out: SQLite's own tables, the full-text
// index, virtual tables, and what belongs to this database alone (trash, settings, sample
// edition, handover records).
std::vector<Tabelle> tabellen(SQLite::Database& db);

// Positions into `liste` in copy order: a table after the tables it refers to; a cycle is broken
// by the table with the fewest open required references.
std::vector<std::size_t> reihenfolge(const std::vector<Tabelle>& liste);

}  // namespace zv::datenordner::zusammenfuehren_katalog
