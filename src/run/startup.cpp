#include "run/startup.hpp"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "commands/media.hpp"
#include "live/session_manager.hpp"
#include "media/upload.hpp"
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

// The register of uploads: unused ones go (first instance, before loading), the rest become known,
// and every new upload lands in the table.
void prepare_uploads(const std::shared_ptr<store::Store>& store, const App& app, bool first_instance) {
  if (first_instance) {
    try {
      const auto folder = commands::media::media_dir(app);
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

}  // namespace

std::expected<void, StartFailure> start_backend(AppState& state, App& app, const StartOptions& options) {
  auto dir = app.data_dir();
  if (!dir) return std::unexpected(StartFailure{StartFailure::Kind::fatal, "App-Datenverzeichnis unbekannt: " + dir.error()});
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec)
    return std::unexpected(StartFailure{StartFailure::Kind::fatal,
                                        "App-Datenverzeichnis nicht angelegt: " + dir->string() + ": " + ec.message()});

  const auto db_path = *dir / "zentavio.db";
  try {
    state.store = std::make_shared<store::Store>(store::Store::open(db_path));
  } catch (...) {
    const AppError e = AppError::from_current_exception();
    return std::unexpected(StartFailure{
        StartFailure::Kind::database,
        std::string(tr("Datenbank konnte nicht geöffnet werden", "Could not open the database")) + ": " + e.detail()});
  }
  if (options.first_instance) clean_up(*state.store);
  prepare_uploads(state.store, app, options.first_instance);
  if (!state.session_manager) state.session_manager = std::make_shared<live::SessionManager>();
  return {};
}

void stop_backend(AppState& state) {
  if (state.store) state.store->abschliessen();
}

}  // namespace zv::run
