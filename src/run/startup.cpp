#include "run/startup.hpp"

#include <filesystem>
#include <system_error>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "datenordner/datenordner.hpp"
#include "live/session_manager.hpp"
#include "store/papierkorb.hpp"
#include "store/store.hpp"

namespace zv::run {

namespace {

// Clean-up of old data, first instance only; each step's failure is ignored.
void clean_up(store::Store& store) {
  try {
    store.with([](SQLite::Database& db) { store::papierkorb::alte_leeren(db); });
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
void datenordner_starten(AppState& state, std::unique_ptr<datenordner::Datenordner> vorbereitet) {
  std::shared_ptr<datenordner::Datenordner> ordner = std::move(vorbereitet);
  ordner->gestartet(*state.store);
  ordner->nach_start(*state.store);
  const bool an = ordner->status().lage != datenordner::Lage::aus;
  if (an && state.store->neu_oder_migriert()) {
    ordner->ungesichert_merken(ordner->arbeit());
    ordner->ungesichert_offen_setzen();
  }
  state.datenordner = ordner;
  if (an) ordner->hintergrund_starten(state.store);
}

}  // namespace

std::expected<void, StartFailure> start_backend(AppState& state, App& app, const StartOptions& options) {
  auto dir = app.data_dir();
  if (!dir) return std::unexpected(StartFailure{StartFailure::Kind::fatal, "App-Datenverzeichnis unbekannt: " + dir.error()});
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec)
    return std::unexpected(StartFailure{StartFailure::Kind::fatal,
                                        "App-Datenverzeichnis nicht angelegt: " + dir->string() + ": " + ec.message()});

  auto ordner = datenordner_vorbereiten(*dir);
  const auto db_path = *dir / "zentavio.db";
  try {
    state.store = std::make_shared<store::Store>(store::Store::open(db_path));
  } catch (...) {
    const AppError e = AppError::from_current_exception();
    return std::unexpected(StartFailure{
        StartFailure::Kind::database,
        std::string(tr("Datenbank konnte nicht geöffnet werden", "Could not open the database")) + ": " + e.detail()});
  }
  datenordner_starten(state, std::move(ordner));
  if (options.first_instance) clean_up(*state.store);
  if (!state.session_manager) state.session_manager = std::make_shared<live::SessionManager>();
  return {};
}

void stop_backend(AppState& state) {
  if (state.datenordner && state.store) state.datenordner->beenden(*state.store);
  if (state.store) state.store->abschliessen();
}

}  // namespace zv::run
