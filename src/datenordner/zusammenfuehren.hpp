#pragma once
// Merging another database file of the application into the open one, and what merging and the
// data folder need to know of a database's content.
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <filesystem>

#include "datenordner/zusammenfuehren_beispiele.hpp"
#include "datenordner/zusammenfuehren_katalog.hpp"
#include "datenordner/zusammenfuehren_kopie.hpp"

namespace zv::datenordner::zusammenfuehren {

using datenordner::zusammenfuehren_beispiele::beispiel_umfang;
using datenordner::zusammenfuehren_beispiele::beispiele_entdoppeln;
using datenordner::zusammenfuehren_beispiele::Umfang;
using datenordner::zusammenfuehren_katalog::Bericht;
using datenordner::zusammenfuehren_katalog::bericht_json;
using datenordner::zusammenfuehren_katalog::reihenfolge;
using datenordner::zusammenfuehren_katalog::Tabelle;
using datenordner::zusammenfuehren_katalog::tabellen;
using datenordner::zusammenfuehren_katalog::Zahlen;
using datenordner::zusammenfuehren_kopie::uebernehmen;

// The teacher's own content: topics outside every sample subtree, courses that are no samples,
// and top-level playlists that are no samples. Throws the database error (e.g. a schema without
// the sample flags).
std::int64_t eigene_inhalte(SQLite::Database& db);

// Merges the database file at `pfad` into "main" as one unit and returns the report. The file is
// only read: a private working copy is vetted, migrated and attached as "zweit". Afterwards no
// savepoint is open, "zweit" is detached and the working files are gone, also on failure (then
// "main" is as before). A failing de-duplication of sample content leaves the merge standing.
// The caller holds the store's lock (Store::with) for the whole call.
Bericht fuehre_zusammen(SQLite::Database& db, const std::filesystem::path& pfad);

}  // namespace zv::datenordner::zusammenfuehren
