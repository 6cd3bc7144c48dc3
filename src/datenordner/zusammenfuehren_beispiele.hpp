#pragma once
// Sample content after a merge: the rows of a schema that belong to sample content, and the
// removal of sample rows that a merge brought in a second time.
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace zv::datenordner::zusammenfuehren_beispiele {

// Table name -> ids of its rows that belong to sample content (every set counts).
using Umfang = std::unordered_map<std::string, std::unordered_set<std::int64_t>>;

// The sample scope of the schema ("main" or an attached alias). Leaves the selection tables of
// archive::samples::auswahl_anlegen on the connection.
Umfang beispiel_umfang(SQLite::Database& db, std::string_view schema);

// Removes sample rows of "main" that copy a row which stays, after pointing every reference at
// the row that stays; returns the number of removed rows. Runs inside the caller's savepoint;
// on a failure the caller rolls back (rows already changed are not restored here).
std::uint64_t beispiele_entdoppeln(SQLite::Database& db);

}  // namespace zv::datenordner::zusammenfuehren_beispiele
