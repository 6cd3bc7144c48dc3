/*
 * Installs, restores, removes and checks the bundled sample sets, with their images, for the
 * commands and for program start. Each path resolves a shipped database file below the resource
 * directory and then does its database work inside store.with. Installation, whether from a
 * restore or from the first start, goes through einspielen, which copies images before it touches
 * the database. Removal and restoring first ask the session manager whether a running session uses
 * the chosen sets. Refusals and copy failures travel as AppError, while the start-up step catches
 * them and writes to standard error.
 */
#include "commands/samples.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "commands/bind.hpp"
#include "commands/media.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "live/session_manager.hpp"
#include "media/media.hpp"
#include "store/lift.hpp"
#include "store/store.hpp"

namespace zv::commands::samples {

namespace {

// Throws when the resource directory is unknown, with its error text appended. The joined path
// itself is not tested, so a missing file shows up only where it is opened.
std::filesystem::path ressource(const app::App& app, std::string_view relativ) {
  const auto dir = app.resource_dir();
  if (!dir)
    throw AppError::invalid(
        std::string(tr("Mitgelieferte Beispieldaten nicht gefunden", "Bundled sample data not found")) + ": " +
        dir.error());
  return *dir / relativ;
}

AppError nicht_kopiert(const std::string& name, const std::string& ursache) {
  return AppError::io(std::string(tr("Beispiel-Bilder nicht kopiert", "Sample images not copied")) + ": " + name +
                      ": " + ursache);
}

}  // namespace

std::filesystem::path samples_source(const app::App& app, std::string_view lang) {
  return ressource(app, lang == "en" ? "beispieldaten/zentavio.en.db" : "beispieldaten/zentavio.db");
}

// Works file by file and stops at the first failure by throwing. Images copied before that stay,
// and a repeated call skips them because their names then exist.
void bilder_kopieren(const std::filesystem::path& quelle, const std::filesystem::path& media) {
  std::error_code ec;
  std::filesystem::directory_iterator it(quelle, ec);
  // A source folder that cannot be opened counts as having no images, so the installation goes on
  // without them.
  if (ec) return;
  // The error code is not read here: if the folder could not be made, the first copy into it fails
  // and reports the cause.
  std::filesystem::create_directories(media, ec);
  for (const auto& eintrag : it) {
    std::error_code e;
    if (!eintrag.is_regular_file(e)) continue;
    const auto name = eintrag.path().filename();
    const auto ziel = media / name;
    if (std::filesystem::exists(ziel, e)) continue;
    auto neu = ziel;
    neu += ".neu";
    // Overwriting applies to the temporary name only, so a leftover from an interrupted run does
    // not block the copy.
    std::filesystem::copy_file(eintrag.path(), neu, std::filesystem::copy_options::overwrite_existing, e);
    // The rename runs only after a complete copy, and both steps share e, so one branch below
    // handles either failure.
    if (!e) std::filesystem::rename(neu, ziel, e);
    if (e) {
      // A separate code for the clean-up keeps e intact, since its message becomes the cause in
      // the exception.
      std::error_code weg;
      std::filesystem::remove(neu, weg);
      throw nicht_kopiert(name.string(), e.message());
    }
  }
}

// Without a set name all sets are installed, as at the first start. The file path is resolved
// first, so a missing resource directory throws before any image is copied.
zv::archive::samples::Status einspielen(const app::App& app, store::Store& store, std::string_view lang,
                                        const std::optional<std::string>& set_name, std::chrono::sys_days heute) {
  const auto datei = samples_source(app, lang);
  // For "beispieldaten/zentavio.db" the parent is "beispieldaten", so the images come from
  // "beispieldaten/media", whichever language was chosen.
  if (datei.has_parent_path()) bilder_kopieren(datei.parent_path() / "media", zv::media::media_dir(app));
  return store.with([&](SQLite::Database& db) {
    // The lifting step is handed in as a callback, so it works on the database handle that the
    // installation gives it.
    return zv::archive::sample_install::install(db, datei, set_name, heute,
                                                [](SQLite::Database& d) { store::lift::run(d); });
  });
}

void bilder_richten(const app::App& app, const std::optional<std::filesystem::path>& datenordner) {
  std::filesystem::path quelle;
  try {
    quelle = ressource(app, "beispieldaten/media");
  } catch (const AppError&) {
    // Without resources there is nothing to compare with or copy from, so the repair is skipped
    // and start-up is not disturbed.
    return;
  }
  std::vector<std::filesystem::path> ziele;
  // An unavailable media folder only drops out of the list; the data folder's copy is still
  // checked if one was given.
  try {
    ziele.push_back(zv::media::media_dir(app));
  } catch (const AppError&) {
  }
  if (datenordner) ziele.push_back(*datenordner / "media");
  for (const auto& ziel : ziele) {
    const auto ersetzt = zv::media::beispielbilder_richten(quelle, ziel);
    if (!ersetzt.empty())
      std::cerr << ersetzt.size() << " Beispiel-Bilder in " << ziel.string()
                << " ersetzt (Inhalt passte nicht zum Namen)\n";
  }
}

// Must run before the database changes. It returns quietly when no session is active or when the
// active one does not use the selected sets.
void keine_laufende_beispiel_session(store::Store& store, const live::SessionManager& mgr,
                                     const std::optional<std::string>& set_name) {
  const auto aktiv = mgr.active_session_id();
  if (!aktiv) return;
  const bool betroffen =
      store.with([&](SQLite::Database& db) { return zv::archive::samples::betrifft_session(db, set_name, *aktiv); });
  if (!betroffen) return;
  throw AppError::invalid(std::string(
      tr("Gerade läuft eine Session mit diesen Beispielen. Entfernen oder Wiederherstellen würde ihre Antworten "
         "mitten in der Stunde löschen. Beenden oder unterbrechen Sie die Session zuerst (Live-Session → „Beenden“ "
         "oder „Unterbrechen“) und versuchen Sie es dann erneut.",
         "A session using these samples is running right now. Removing or restoring them would delete its answers "
         "in the middle of the lesson. End or pause the session first (Live session → “End” or “Pause session”), "
         "then try again.")));
}

// The shipped file whose uids name the samples' own questions; none when the resources lack it.
std::filesystem::path shipped_file(const app::App& app) {
  try {
    return samples_source(app, "de");
  } catch (const AppError&) {
    // An empty path stands for no shipped file, which lets status and removal go on without the
    // resources.
    return {};
  }
}

zv::archive::samples::Status samples_remove(const app::App& app, store::Store& store, const live::SessionManager& mgr,
                                            const std::optional<std::string>& set_name) {
  keine_laufende_beispiel_session(store, mgr, set_name);
  const auto datei = shipped_file(app);
  return store.with([&](SQLite::Database& db) {
    return zv::archive::samples::with_shipped(
        db, datei, [&](SQLite::Database& d) { return zv::archive::samples::remove(d, set_name); });
  });
}

zv::archive::samples::Status samples_restore(const app::App& app, store::Store& store, const live::SessionManager& mgr,
                                             std::string_view lang, const std::optional<std::string>& set_name) {
  keine_laufende_beispiel_session(store, mgr, set_name);
  return einspielen(app, store, lang, set_name);
}

std::string startsprache(std::optional<std::string_view> locale) {
  // The length test guards the two index accesses below. "C" therefore gives "en", while
  // "de_DE.UTF-8" and "DE" give "de".
  if (!locale || locale->size() < 2) return "en";
  // The cast matters because std::tolower is undefined for negative char values other than EOF.
  const auto klein = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  return klein((*locale)[0]) == 'd' && klein((*locale)[1]) == 'e' ? "de" : "en";
}

std::optional<std::string> systemsprache() {
  // An empty variable counts as unset: with LC_ALL="" and LANG="de_DE" the result is "de_DE".
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* v = std::getenv(name); v && *v) return std::string(v);
  return std::nullopt;
}

void beim_start(const app::App& app, store::Store& store, bool datei_war_da, std::optional<std::string_view> locale) {
  bool faellig = false;
  try {
    // If this check throws, the fill counts as not due: an existing file is then left alone, while
    // a new one is still filled.
    faellig = store.with([](SQLite::Database& db) { return zv::archive::samples::erstbefuellung_faellig(db); });
  } catch (...) {
  }
  // Swallows its own errors, so a flag that could not be written is not reported below as a failed
  // installation.
  const auto vermerken = [&] {
    try {
      store.with([](SQLite::Database& db) { zv::archive::samples::erstbefuellung_vermerken(db); });
    } catch (...) {
    }
  };
  // Only an existing file that is not due skips the installation. A new file is filled whatever
  // the check said.
  if (datei_war_da && !faellig) {
    vermerken();
    return;
  }
  try {
    einspielen(app, store, startsprache(locale), std::nullopt);
    vermerken();
  } catch (...) {
    // The message is taken from the exception in flight, so this call has to stay inside the catch
    // block.
    std::cerr << "Beispiele beim ersten Start nicht eingespielt: " << AppError::from_current_exception().message()
              << "\n";
  }
}

void bind(Registry& registry) {
  using zv::archive::samples::Status;
  commands::bind(registry, "samples_status", [](app::App& app, store::Store& store, std::optional<std::string> set) {
    const auto datei = shipped_file(app);
    return nlohmann::ordered_json(store.with([&](SQLite::Database& db) {
      return zv::archive::samples::with_shipped(
          db, datei, [&](SQLite::Database& d) { return zv::archive::samples::status(d, set); });
    }));
  });
  commands::bind(registry, "samples_sets", [](store::Store& store) {
    return nlohmann::ordered_json(store.with([](SQLite::Database& db) { return zv::archive::samples::saetze(db); }));
  });
  commands::bind(registry, "samples_remove",
                 [](app::App& app, store::Store& store, live::SessionManager& mgr, std::optional<std::string> set) {
                   return nlohmann::ordered_json(samples_remove(app, store, mgr, set));
                 });
  commands::bind(registry, "samples_restore",
                 [](app::App& app, store::Store& store, live::SessionManager& mgr, std::string lang,
                    std::optional<std::string> set) {
                   return nlohmann::ordered_json(samples_restore(app, store, mgr, lang, set));
                 });
  commands::bind(registry, "samples_outdated", [](app::App& app, store::Store& store, std::string lang) {
    // Unlike samples_status, this resolves the file directly, so a missing resource directory is
    // an error for the caller.
    const auto datei = samples_source(app, lang);
    return nlohmann::ordered_json(
        store.with([&](SQLite::Database& db) { return zv::archive::samples::veraltete_saetze(db, datei); }));
  });
  commands::bind(
      registry, "samples_acknowledge",
      [](app::App& app, store::Store& store, std::string lang, std::vector<std::string> sets) {
        const auto datei = samples_source(app, lang);
        store.with([&](SQLite::Database& db) { zv::archive::samples::stand_quittieren(db, datei, sets, lang); });
      });
}

}  // namespace zv::commands::samples
