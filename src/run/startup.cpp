#include "run/startup.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "api/dienst.hpp"
#include "api/server.hpp"
#include "common/error.hpp"
#include "handover/geoeffnete_dateien.hpp"
#include "common/i18n.hpp"
#include "commands/media.hpp"
#include "media/media.hpp"
#include "commands/samples.hpp"
#include "datenordner/datenordner.hpp"
#include "live/session_manager.hpp"
#include "server/selftest.hpp"
#include "media/upload.hpp"
#include "server/fernbedienung.hpp"
#include "shell/overlay.hpp"
#include "archive/archive.hpp"
#include "archive/unclosed.hpp"
#include "playlists/playlists.hpp"
#include "courses/courses.hpp"
#include "store/papierkorb.hpp"
#include "store/store.hpp"

namespace zv::run {

namespace {

// A small file beside the database says that a database has lived in this data directory. A start
// that finds it but no database stops instead of beginning afresh with the samples: the file was
// deleted or moved away (a sync tool, a careless clean-up), and a new one in its place would hide
// that. A first start on a new machine has no marker and seeds the samples.
constexpr const char* kDatabaseMarker = "datenbank-vorhanden.txt";

bool database_marker_present(const std::filesystem::path& dir) {
  std::error_code ec;
  return std::filesystem::exists(dir / kDatabaseMarker, ec);
}

// Placed once the database opened; a failure goes to standard error only, since the marker only
// guards a later start.
void place_database_marker(const std::filesystem::path& dir) {
  if (database_marker_present(dir)) return;
  const auto file = dir / kDatabaseMarker;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "ZentaVio: In diesem Ordner liegt die Datenbank zentavio.db. Fehlt sie beim Start, legt ZentaVio\n"
           "keine neue an. Wer neu beginnen will, loescht diese Datei.\n"
           "ZentaVio: this folder holds the database zentavio.db. When it is missing at start-up, ZentaVio\n"
           "does not make a new one. To begin afresh, delete this file.\n";
    out.flush();
    if (out) return;
  }
  std::error_code ec;
  std::filesystem::remove(file, ec);
  std::cerr << "Datenbank-Vermerk nicht geschrieben: " << file.string() << "\n";
}

StartFailure database_missing(const std::filesystem::path& dir, const std::filesystem::path& db_path) {
  return StartFailure{
      StartFailure::Kind::database,
      std::string(tr("Die Datenbank fehlt: ", "The database is missing: ")) + db_path.string() + ". " +
          std::string(tr("Hier lag bereits eine Datenbank; ZentaVio legt keine neue an, damit nichts unbemerkt "
                         "verloren geht. Legen Sie die Datei aus einer Sicherung zurück, oder löschen Sie ",
                         "A database was kept here before; ZentaVio does not make a new one, so that nothing is "
                         "lost unnoticed. Put the file back from a backup, or delete ")) +
          (dir / kDatabaseMarker).string() +
          std::string(tr(", um mit einer neuen Datenbank und den Beispielen zu beginnen.",
                         " to begin with a new database and the samples."))};
}

// Clean-up of old data, first instance only; each step's failure is ignored.
void clean_up(store::Store& store) {
  try {
    store.with([](SQLite::Database& db) {
      store::papierkorb::alte_leeren(db);
      courses::uebernommene_kurse_aufraeumen(db);
    });
  } catch (...) {
  }
}

// Data folder, before the store opens: decides its situation and prepares the working copy.
std::unique_ptr<datenordner::Datenordner> datenordner_vorbereiten(const std::filesystem::path& dir) {
  const auto wahl = datenordner::wahl::ordner_bestimmen(dir);
  if (!wahl) return datenordner::Datenordner::vorbereiten(std::nullopt, std::nullopt, dir);
  return datenordner::Datenordner::vorbereiten(wahl->first, wahl->second, dir);
}

// Data folder, once the store is open and before the clean-up (whose changes count as this run's):
// the change baseline, a pending set-up, the mark for a new or migrated file, the background rhythm.
void datenordner_starten(commands::AppState& state, std::unique_ptr<datenordner::Datenordner> vorbereitet,
                         const std::optional<std::chrono::milliseconds>& blick) {
  std::shared_ptr<datenordner::Datenordner> ordner = std::move(vorbereitet);
  ordner->gestartet(*state.store);
  ordner->nach_start(*state.store);
  const bool an = ordner->status().lage != datenordner::Lage::aus;
  if (an && state.store->neu_oder_migriert()) {
    ordner->ungesichert_merken(ordner->arbeit());
    ordner->ungesichert_offen_setzen();
  }
  state.datenordner = ordner;
  datenordner::Rhythmus rhythmus;
  if (blick) rhythmus = {*blick, *blick * 10};
  if (an) ordner->hintergrund_starten(state.store, rhythmus);
}

// The register of uploads: unused ones go (first instance, before loading), the rest become known,
// and every new upload lands in the table.
void prepare_uploads(const std::shared_ptr<store::Store>& store, const app::App& app, bool first_instance) {
  if (first_instance) {
    try {
      const auto folder = zv::media::media_dir(app);
      store->with([&](SQLite::Database& db) { media::upload::aufraeumen(db, folder); });
    } catch (...) {
    }
  }
  try {
    store->with([](SQLite::Database& db) { media::upload::bekannte_laden(db); });
  } catch (...) {
    std::cerr << "Uploads nicht gelesen: " << AppError::from_current_exception().detail() << "\n";
  }
  media::upload::merker_setzen([weak = std::weak_ptr<store::Store>(store)](const std::string& ref) {
    auto s = weak.lock();
    if (!s) return;
    try {
      s->with([&](SQLite::Database& db) { media::upload::registrieren_in(db, ref); });
    } catch (...) {
    }
  });
}

// First instance, after the uploads clean-up: leftover test runs go before running sessions are
// ended, so a crashed test run never turns into an archive entry. Failures wait for the next start.
void end_leftover_sessions(store::Store& store) {
  try {
    store.with([](SQLite::Database& db) { archive::probe_aufraeumen(db); });
  } catch (...) {
  }
  try {
    store.with([](SQLite::Database& db) { archive::unclosed::end_and_note(db); });
  } catch (...) {
  }
  // With every session ended, no time-log row can belong to a running lesson any more.
  try {
    store.with([](SQLite::Database& db) { playlists::time_close_orphans(db); });
  } catch (...) {
  }
}

// Sample images damaged in the media folder (and in a connected data folder) are replaced.
void repair_sample_images(const commands::AppState& state, const app::App& app) {
  std::optional<std::filesystem::path> folder;
  if (state.datenordner) {
    const auto st = state.datenordner->status();
    if (st.lage == datenordner::Lage::verbunden && st.ordner) folder = std::filesystem::path(*st.ordner);
  }
  commands::samples::bilder_richten(app, folder);
}

}  // namespace

void place_early_objects(commands::AppState& state) {
  if (!state.geoeffnete_dateien) state.geoeffnete_dateien = std::make_shared<handover::GeoeffneteDateien>();
}

// Every host runs these steps, in this order; a subsystem's start step goes here, its exit step
// into stop_backend.
std::expected<void, StartFailure> start_backend(commands::AppState& state, app::App& app, const StartOptions& options) {
  place_early_objects(state);
  auto dir = app.data_dir();
  if (!dir)
    return std::unexpected(StartFailure{StartFailure::Kind::fatal, "App-Datenverzeichnis unbekannt: " + dir.error()});
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec)
    return std::unexpected(StartFailure{StartFailure::Kind::fatal,
                                        "App-Datenverzeichnis nicht angelegt: " + dir->string() + ": " + ec.message()});

  auto ordner = datenordner_vorbereiten(*dir);
  const auto db_path = *dir / "zentavio.db";
  std::error_code exists_ec;
  const bool db_existed = std::filesystem::exists(db_path, exists_ec);
  if (!db_existed && database_marker_present(*dir)) return std::unexpected(database_missing(*dir, db_path));
  try {
    state.store = std::make_shared<store::Store>(store::Store::open(db_path));
  } catch (...) {
    const AppError e = AppError::from_current_exception();
    return std::unexpected(
        StartFailure{StartFailure::Kind::database,
                     std::string(tr("Datenbank konnte nicht geöffnet werden", "Could not open the database")) + ": " +
                         db_path.string() + ": " + e.detail()});
  }
  place_database_marker(*dir);
  datenordner_starten(state, std::move(ordner), options.datenordner_blick);
  repair_sample_images(state, app);
  if (options.first_instance) clean_up(*state.store);
  prepare_uploads(state.store, app, options.first_instance);
  if (options.first_instance) end_leftover_sessions(*state.store);
  commands::samples::beim_start(app, *state.store, db_existed, commands::samples::systemsprache());
  // The API's settings load on the store's connection; a broken file only yields the defaults.
  if (!state.dienst) state.dienst = api::erstellen(*dir, *state.store);
  if (!state.session_manager) state.session_manager = std::make_shared<live::SessionManager>();
  if (!state.overlay) state.overlay = std::make_shared<shell::overlay::Overlay>();
  if (!state.probe_manager) state.probe_manager = std::make_shared<server::selftest::ProbeManager>();
  server::fernbedienung::melder_setzen(app);
  api::erster_abgleich(state.dienst, &app);
  return {};
}

void stop_backend(commands::AppState& state) {
  if (state.datenordner && state.store) state.datenordner->beenden(*state.store);
  if (state.store) state.store->abschliessen();
}

std::vector<std::string> managed_objects(const commands::AppState& state) {
  const std::pair<const char*, bool> slots[] = {
      {"st", state.geoeffnete_dateien != nullptr},
      {"store", state.store != nullptr},
      {"ordner", state.datenordner != nullptr},
      {"dienst", state.dienst != nullptr},
      {"mgr", state.session_manager != nullptr},
      {"probe_mgr", state.probe_manager != nullptr},
      {"ov", state.overlay != nullptr},
  };
  std::vector<std::string> names;
  for (const auto& [name, placed] : slots)
    if (placed) names.emplace_back(name);
  return names;
}

}  // namespace zv::run
