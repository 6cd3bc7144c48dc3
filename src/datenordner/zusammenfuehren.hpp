#pragma once
// Merging another database file of the application into the open one, and what merging and the
// data folder need to know of a database's content.
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "datenordner/zusammenfuehren_beispiele.hpp"
#include "datenordner/zusammenfuehren_katalog.hpp"
#include "datenordner/zusammenfuehren_kopie.hpp"
#include "datenordner/zusammenfuehren_pruefung.hpp"

namespace zv::store {
class Store;
}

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

// The picked database file made ready to merge, without the open database: a private working
// copy, vetted and migrated, and the media names its texts hold. That is the larger part of a
// merge's work, and it needs no store lock, so the program answers meanwhile. The picked file is
// only read; the working files go with the object.
class Vorbereitet {
 public:
  // Throws the refusal (a file that is no database of the application, damaged, of a newer
  // version, too large) or the copy's failure; nothing stays behind.
  static Vorbereitet vorbereiten(const std::filesystem::path& pfad);

  const std::filesystem::path& datei() const { return kopie_.datei(); }
  const std::set<std::string>& medien() const { return medien_; }

 private:
  explicit Vorbereitet(datenordner::zusammenfuehren_pruefung::Arbeitskopie kopie) : kopie_(std::move(kopie)) {}
  datenordner::zusammenfuehren_pruefung::Arbeitskopie kopie_;
  std::set<std::string> medien_;
};

// Merges the prepared file into "main" as one unit and returns the report: the copy is attached
// as "zweit" and copied in one savepoint. Afterwards no savepoint is open and "zweit" is detached,
// also on failure (then "main" is as before). A failing de-duplication of sample content leaves
// the merge standing. The caller holds the store's lock (Store::with) for this call; only the
// writes into "main" run here.
Bericht fuehre_zusammen(SQLite::Database& db, const Vorbereitet& datei);

// The same under the store's lock, after the copy from before the merge was written to `davor`:
// a merge that fails left the database as it was, so that copy would only take space and goes.
Bericht fuehre_zusammen(store::Store& store, const Vorbereitet& datei, const std::filesystem::path& davor);

}  // namespace zv::datenordner::zusammenfuehren
