/*
 * Brings the content of a second database file into the open one in two stages. The preparation
 * copies, checks and migrates the file and collects its media names without touching the open
 * database. The merge then attaches that copy as "zweit" and works inside a savepoint, with a
 * second savepoint nested in it for removing duplicate samples. Errors leave as exceptions, while
 * rollbacks and a destructor restore the connection on the way out.
 */
#include "datenordner/zusammenfuehren.hpp"

#include <fmt/format.h>

#include <set>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "media/media.hpp"
#include "store/lift.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "datenordner/zusammenfuehren_pruefung.hpp"

namespace zv::datenordner::zusammenfuehren {
namespace {

// Runs a clean-up statement whose failure must not hide the error that led to it.
void versuchen(SQLite::Database& db, const char* statement) noexcept {
  // Nothing may escape from here: the function also runs in a destructor while another exception
  // may be under way, and a second one would end the program.
  try {
    db.exec(statement);
  } catch (...) {
  }
}

// Detaches on every way out of fuehre_zusammen. The savepoint must be closed by then, because
// SQLite does not detach a database that an open transaction still uses.
struct Abhaengen {
  SQLite::Database& db;
  ~Abhaengen() { versuchen(db, "DETACH DATABASE zweit"); }
};

// A schema name cannot be bound as a parameter, so it becomes part of the statement; the callers
// here pass fixed names.
std::uint32_t version_von(SQLite::Database& db, const std::string& schema) {
  return static_cast<std::uint32_t>(store::sql::one<std::int64_t>(db, "PRAGMA " + schema + ".user_version"));
}

// The media names in the texts of the attached database's tables.
std::set<std::string> medien_von(SQLite::Database& db, const std::string& schema) {
  // The columns come from the schema itself instead of a fixed list, so a column added later is
  // searched without a change here. Virtual tables are left out.
  std::set<std::string> namen;
  std::vector<std::pair<std::string, std::string>> spalten;
  store::sql::for_each_row(db,
                           "SELECT m.name, p.name FROM " + schema + ".sqlite_master m, pragma_table_info(m.name, '" +
                               schema + "') p WHERE m.type = 'table' AND m.sql NOT LIKE 'CREATE VIRTUAL%'",
                           [&](const SQLite::Statement& st) {
                             spalten.emplace_back(st.getColumn(0).getString(), st.getColumn(1).getString());
                           });
  for (const auto& [tabelle, spalte] : spalten) {
    const auto s = store::sql::quote_identifier(spalte);
    // typeof skips numbers and blobs, and instr passes on only texts that contain "media/", which
    // keeps the parsing in refs_in to the rows that need it.
    store::sql::for_each_row(db,
                             "SELECT " + s + " FROM " + schema + "." + store::sql::quote_identifier(tabelle) +
                                 " WHERE typeof(" + s + ") = 'text' AND instr(" + s + ", 'media/') > 0",
                             [&](const SQLite::Statement& st) {
                               for (auto& n : media::refs_in(st.getColumn(0).getString())) namen.insert(std::move(n));
                             });
  }
  return namen;
}

// Sample sets that arrive with the other database alone bring the record of their version from
// there: without one, the start page would call them outdated although they are as shipped. A set
// this database held already keeps its own record, or its lack of one.
void stand_der_neuen_saetze(SQLite::Database& db, const std::set<std::string>& hier_schon) {
  std::vector<std::string> neu;
  // The merge has already run, so sets missing from `hier_schon` came with the other file. With
  // {A} before and {A, B} now, only B gets its record copied.
  store::sql::for_each_row(db, "SELECT DISTINCT set_name FROM main.sample_sets", [&](const SQLite::Statement& st) {
    if (!hier_schon.contains(st.getColumn(0).getString())) neu.push_back(st.getColumn(0).getString());
  });
  for (const auto& satz : neu)
    store::sql::execute(db,
                        "INSERT OR IGNORE INTO main.sample_stand (set_name, stand, lang)"
                        " SELECT set_name, stand, lang FROM zweit.sample_stand WHERE set_name = ?1",
                        satz);
}

Bericht in_sicherungspunkt(SQLite::Database& db) {
  db.exec("SAVEPOINT zusammenfuehren");
  try {
    // This has to be read before uebernehmen adds rows; afterwards the sets of both databases can
    // no longer be told apart.
    std::set<std::string> saetze_vorher;
    store::sql::for_each_row(db, "SELECT DISTINCT set_name FROM main.sample_sets",
                             [&](const SQLite::Statement& st) { saetze_vorher.insert(st.getColumn(0).getString()); });
    // The other file was opened, so its rows carry the German versions every open adds; rows made
    // here since this file's open do not yet. Lifted alike, equal rows are found equal.
    store::lift::run(db);
    Bericht bericht = uebernehmen(db);
    // The inner savepoint lets a failed de-duplication be undone without losing the rows
    // uebernehmen has just copied.
    db.exec("SAVEPOINT entdoppeln");
    std::uint64_t entdoppelt = 0;
    bool entdoppelt_ok = true;
    try {
      entdoppelt = beispiele_entdoppeln(db);
    } catch (...) {
      entdoppelt_ok = false;
    }
    if (entdoppelt_ok) {
      db.exec("RELEASE entdoppeln");
      bericht.entdoppelt = entdoppelt;
    } else {
      // The copied rows stand without de-duplication.
      versuchen(db, "ROLLBACK TO entdoppeln; RELEASE entdoppeln");
    }
    // Runs after de-duplication, so a set whose marks were all removed there brings no record, and
    // before the release, so a failure here still undoes the whole merge.
    stand_der_neuen_saetze(db, saetze_vorher);
    db.exec("RELEASE zusammenfuehren");
    return bericht;
  } catch (...) {
    // ROLLBACK TO undoes the changes but leaves the savepoint open. Without the RELEASE behind it
    // the transaction would go on and "zweit" could not be detached.
    versuchen(db, "ROLLBACK TO zusammenfuehren; RELEASE zusammenfuehren");
    throw;
  }
}

}  // namespace

std::int64_t eigene_inhalte(SQLite::Database& db) {
  // A topic below a sample topic counts as sample even without the flag itself: with topic 1
  // flagged, 2 below it and 3 on its own, only 3 is counted. UNION drops ids already found, so the
  // recursion ends even if parent links form a circle.
  return store::sql::one<std::int64_t>(db,
                                       "WITH RECURSIVE probe(id) AS ("
                                       "  SELECT id FROM topics WHERE is_sample = 1"
                                       "  UNION SELECT t.id FROM topics t JOIN probe p ON t.parent_id = p.id) "
                                       "SELECT (SELECT COUNT(*) FROM topics WHERE id NOT IN (SELECT id FROM probe))"
                                       " + (SELECT COUNT(*) FROM courses WHERE is_sample = 0)"
                                       " + (SELECT COUNT(*) FROM playlists WHERE is_sample = 0 AND parent_id IS NULL)");
}

Vorbereitet Vorbereitet::vorbereiten(const std::filesystem::path& pfad) {
  Vorbereitet v(datenordner::zusammenfuehren_pruefung::Arbeitskopie::anlegen(pfad));
  // The check comes before the open below, which migrates the copy and so changes it.
  datenordner::zusammenfuehren_pruefung::pruefen(v.datei());
  { const auto migriert = store::Store::open(v.datei()); }
  SQLite::Database kopie(v.datei(), SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX);
  // Keeps the schema stored in the file from calling SQL functions and virtual tables that are not
  // marked as harmless while its texts are read.
  kopie.exec("PRAGMA trusted_schema = OFF");
  v.medien_ = medien_von(kopie, "main");
  return v;
}

Bericht fuehre_zusammen(SQLite::Database& db, const Vorbereitet& datei) {
  const auto hier = version_von(db, "main");
  store::sql::execute(db, "ATTACH DATABASE ?1 AS zweit", datei.datei().string());
  // Declared directly after the attach, so the version error below detaches as well.
  const Abhaengen abhaengen{db};
  const auto dort = version_von(db, "zweit");
  if (dort != hier)
    throw AppError::invalid(fmt::format("{} ({} \u2260 {})",
                                        tr("Die andere Datenbank stammt aus einer neueren ZentaVio-Fassung",
                                           "The other database comes from a newer ZentaVio version"),
                                        dort, hier));
  auto bericht = in_sicherungspunkt(db);
  bericht.medien = datei.medien();
  return bericht;
}

Bericht fuehre_zusammen(store::Store& store, const Vorbereitet& datei, const std::filesystem::path& davor) {
  try {
    return store.with([&](SQLite::Database& db) { return fuehre_zusammen(db, datei); });
  } catch (...) {
    // The error code overload keeps a failing removal from replacing the exception that is passed
    // on.
    std::error_code ec;
    std::filesystem::remove(davor, ec);
    throw;
  }
}

}  // namespace zv::datenordner::zusammenfuehren
