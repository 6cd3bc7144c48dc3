#pragma once
// The tables of the local HTTP API as text, and the whole work of one table request: open the
// database read-only, resolve the query, build the table, write it as JSON or CSV. That work
// blocks and runs on the blocking pool.
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "api/wunsch.hpp"
#include "api/zugang.hpp"
#include "transfer/raw_data.hpp"

namespace zv::api {

// The value of one cell: text, integer, number (null when not finite) or null.
nlohmann::json zelle_json(const transfer::raw_data::Cell& cell);
// Compact JSON array of one object per row, members sorted by name (the later of two equal
// column names wins); "[]" for no rows.
std::string als_json(const transfer::raw_data::Table& table);
// The header record and one record per row, "," between fields, each record ending in a line
// feed, fields quoted only when they need it.
std::string als_csv(const transfer::raw_data::Table& table);

enum class Format { Json, Csv };

// Everything a table request hands to its blocking work.
struct Auftrag {
  Wunsch wunsch;
  std::filesystem::path datenbank;
  transfer::raw_data::Exporter exporter;
  std::string tabelle;                  // "sessions", "fragen" or "antworten" when `kennzahl` is none
  std::optional<std::string> kennzahl;  // "fragen-kennzahlen", "themen" or "bilanz"
  Format format = Format::Json;
  bool probe = false;  // the one-time browser view: JSON pretty-printed
  bool anonym = true;
  bool beispiele = false;
  bool mindestgroesse = false;
  Rundung rundung = Rundung::Keine;
};

// The body of the answer. Throws AppError: "invalid" for a refused query (status 400),
// "not_found" for a session that does not exist (404), "db" and others (500).
std::string tabelle_bauen(const Auftrag& auftrag);

}  // namespace zv::api
