/*
 * Serves the commands for the data folder: its status, setting it up, choosing or leaving it,
 * deciding between its database and this computer's, and backing up or merging databases. Failures
 * that the folder's operations return as text become "invalid" errors through oder_ungueltig, so a
 * handler either answers or throws. Commands that change the folder in use check their conditions
 * first, then end the live session, run the final save and restart the application, in that order.
 * A merge from a file does its slow preparation before it touches the open database.
 */
#include "commands/datenordner.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <nlohmann/json.hpp>
#include <system_error>
#include <type_traits>

#include "commands/bind.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/regular_file.hpp"
#include "datenordner/dateien.hpp"
#include "datenordner/datenordner.hpp"
#include "datenordner/sicherung.hpp"
#include "live/exit.hpp"
#include "live/session_manager.hpp"
#include "shell/neustart.hpp"
#include "datenordner/bestand.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "datenordner/zusammenfuehren.hpp"

namespace zv::commands::datenordner {

namespace dn = zv::datenordner;
namespace fs = std::filesystem;

namespace {

// The same file by its resolved path, or by its identity on disk (a hard link).
bool dieselbe_datei(const fs::path& a, const fs::path& b) {
  // canonical fails for a path that does not exist, so its result counts only when both calls
  // succeeded. A hard link has a different resolved path but the same identity, which equivalent
  // detects. If that fails too, the answer is false, meaning "not known to be the same".
  std::error_code ec1, ec2, ec3;
  const auto ka = fs::canonical(a, ec1), kb = fs::canonical(b, ec2);
  if (!ec1 && !ec2 && ka == kb) return true;
  return fs::equivalent(a, b, ec3) && !ec3;
}

// The content of the database lying in the data folder, read without changing it, so that the
// teacher can compare it with this computer's before deciding between the two.
nlohmann::ordered_json bestand_im_ordner(dn::Datenordner& ordner) {
  const auto s = ordner.status();
  if (!s.ordner)
    throw AppError::invalid(
        std::string(common::i18n::tr("Es ist kein Datenordner eingerichtet.", "No data folder is set up.")));
  const fs::path db = fs::path(*s.ordner) / "zentavio.db";
  std::error_code ec;
  // With an error code this call does not throw: a missing file and an unreachable folder both
  // give false and end in the message with the path.
  if (!fs::is_regular_file(db, ec))
    throw AppError::io(
        std::string(common::i18n::tr("Im Datenordner liegt keine Datenbank: ", "The data folder holds no database: ")) +
        db.string());
  try {
    // Read-only mode neither creates nor alters the file. Opening and counting share one try block
    // because either can throw, and from_current_exception works only inside the handler, while
    // the exception is still active.
    SQLite::Database lesend(db.string(), SQLite::OPEN_READONLY);
    return zv::datenordner::bestand::zaehlung_json(zv::datenordner::bestand::zaehlen(lesend));
  } catch (const SQLite::Exception&) {
    throw AppError::from_current_exception();
  }
}

std::string live_text() {
  return std::string(
      tr("Gerade läuft eine Session. Der Datenordner lässt sich erst ändern, wenn sie beendet oder "
         "unterbrochen ist (Live-Session → „Beenden“ oder „Unterbrechen“).",
         "A session is running right now. The data folder can only be changed once it has been ended "
         "or paused (Live session → “End” or “Pause session”)."));
}

std::string it_text() {
  return std::string(tr("Dieser Datenordner ist von der IT vorgegeben", "This data folder is set by IT"));
}

std::string nicht_verbunden_text() {
  return std::string(
      tr("Der Datenordner ist gerade nicht verbunden — der Stand dieses Rechners ließe sich nicht mehr hineinsichern. "
         "Klären Sie zuerst die Lage über den Knopf „Datenordner“ oder sichern Sie den Bestand.",
         "The data folder is not connected right now — this computer's state could not be saved into it. Resolve "
         "the status via the \"Data folder\" button first, or back up the database."));
}

// The value, or the operation's text as the error "invalid".
template <class T>
T oder_ungueltig(std::expected<T, std::string> r) {
  // Throws with the operation's own text, moved out of the result. For a result without a value
  // only this check remains, as the if constexpr below drops the return, so callers can use the
  // function purely to stop on failure.
  if (!r) throw AppError::invalid(std::move(r.error()));
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

nlohmann::ordered_json status_antwort(std::expected<dn::Status, std::string> r) {
  return dn::status_json(oder_ungueltig(std::move(r)));
}

// Used by choosing and leaving the folder, where a running session is a reason to refuse. The
// plain restart does not call it and ends the session instead.
void live_zuerst(live::SessionManager& mgr) {
  if (mgr.active_session_id()) throw AppError::invalid(live_text());
}

// The live session ends as at exit, then the final save (once per process).
void abschliessen(live::SessionManager& mgr, store::Store& store, dn::Datenordner& ordner) {
  // What was not stored is said on standard error; the folder's final save goes on regardless.
  (void)live::end_session_on_exit(mgr, store);
  // Comes after the session has ended, so that what ending it wrote to the store is part of the
  // final save.
  ordner.beenden(store);
}

}  // namespace

// Does not return: the process is replaced or ended by ausfuehren, so anything that must be kept
// has to be stored before this call.
void datenordner_neustart(live::SessionManager& mgr, store::Store& store, dn::Datenordner& ordner) {
  abschliessen(mgr, store, ordner);
  shell::neustart::ausfuehren();
}

// All refusals come before the first lasting step: a running session, then a folder set by IT,
// then a choice that cannot be stored. Only after that are the session and the folder closed.
void datenordner_waehlen(live::SessionManager& mgr, store::Store& store, dn::Datenordner& ordner,
                         const std::string& pfad, bool einrichten) {
  live_zuerst(mgr);
  if (ordner.status().quelle == dn::Quelle::it) throw AppError::invalid(it_text());
  // Stored before anything ends, so that a choice that cannot be kept refuses instead of
  // restarting silently into the old folder.
  (void)oder_ungueltig(dn::wahl::waehlen(ordner.arbeit(), fs::path(pfad), einrichten));
  datenordner_neustart(mgr, store, ordner);
}

// Both conditions on the folder are checked before anything is closed, because abschliessen cannot
// be undone and the final save needs a connected folder.
void datenordner_verlassen(live::SessionManager& mgr, store::Store& store, dn::Datenordner& ordner) {
  live_zuerst(mgr);
  const auto s = ordner.status();
  // Comparing with eigen instead of it also refuses when no folder is set up.
  if (s.quelle != dn::Quelle::eigen) throw AppError::invalid(it_text());
  if (s.lage != dn::Lage::verbunden) throw AppError::invalid(nicht_verbunden_text());
  abschliessen(mgr, store, ordner);
  // The status is read again because s dates from before the final save. The folder is given up
  // only if that save left no error and the connection still stands; otherwise it stays set, so
  // that a state not yet saved is not cut off from it.
  const auto nach = ordner.status();
  if (!nach.fehler && nach.lage == dn::Lage::verbunden) (void)ordner.verlassen();
  // Restarts in either case, since the session has ended and the final save, which runs once per
  // process, has been used up.
  shell::neustart::ausfuehren();
}

std::string bestand_sichern(dn::Datenordner& ordner, store::Store& store, const std::string& ziel) {
  const auto pfad =
      oder_ungueltig(dn::sicherung::bestand_sichern(store, fs::path(ordner.status().arbeit), fs::path(ziel)));
  return dn::dateien::als_text(pfad);
}

// The order protects the open database: check the file, prepare it, write the safety copy, merge,
// then add media. A failure in any step before the merge leaves the open database unchanged.
nlohmann::ordered_json bestand_zusammenfuehren(dn::Datenordner& ordner, store::Store& store, const std::string& pfad) {
  const fs::path datei(pfad);
  if (!common::regular_file::check(datei))
    throw AppError::invalid(std::string(tr("Die gewählte Datei gibt es nicht", "The selected file does not exist")));
  const fs::path& arbeit = ordner.arbeit();
  // Catches the open database also when it is reached by another path or a hard link; otherwise it
  // would be merged into itself.
  if (dieselbe_datei(datei, arbeit / "zentavio.db"))
    throw AppError::invalid(
        std::string(tr("Das ist die geöffnete Datenbank selbst", "This is the open database itself")));
  namespace zf = zv::datenordner::zusammenfuehren;
  // Copied, vetted and migrated outside the store's lock, and before the copy from before is
  // made: a file refused leaves nothing behind.
  const auto vorbereitet = zf::Vorbereitet::vorbereiten(datei);
  // A second merge within the same second gets a name of its own.
  const auto sekunde = dn::dateien::jetzt();
  auto sicherung = arbeit / fmt::format("zentavio.vor-zusammenfuehren-{}.db", sekunde);
  // For a time S the names tried are "…-S.db", "…-S-2.db", "…-S-3.db" and so on. symlink_status
  // looks at the entry itself, so even a link whose target is gone counts as taken.
  for (unsigned n = 2; fs::exists(fs::symlink_status(sicherung)); ++n)
    sicherung = arbeit / fmt::format("zentavio.vor-zusammenfuehren-{}-{}.db", sekunde, n);
  // A failed copy ends the command here, so no merge runs without a way back.
  try {
    store.backup_to(sicherung);
  } catch (const SQLite::Exception&) {
    throw AppError::from_current_exception();
  }
  // Only the writes hold the store's lock.
  auto bericht = zf::fuehre_zusammen(store, vorbereitet, sicherung);
  // By now the merge is written, so missing media do not turn it into a failure: the error goes to
  // standard error and into the report. A bare file name has no parent path and skips this step;
  // for "D/kurs.db" the media are looked for in "D/media".
  if (datei.has_parent_path())
    if (auto r = dn::dateien::medien_ergaenzen(datei.parent_path() / "media", arbeit / "media", &bericht.medien); !r) {
      fmt::print(stderr, "Medien nicht ergänzt: {}\n", r.error());
      bericht.medien_fehler = r.error();
    }
  return zv::datenordner::zusammenfuehren::bericht_json(bericht);
}

void bind(Registry& reg) {
  commands::bind(reg, "datenordner_status", [](dn::Datenordner& ordner) { return dn::status_json(ordner.status()); });
  commands::bind(reg, "datenordner_einrichten",
                 [](dn::Datenordner& ordner, store::Store& store) { return status_antwort(ordner.einrichten(store)); });
  commands::bind(reg, "datenordner_uebernehmen",
                 [](dn::Datenordner& ordner) { return status_antwort(ordner.uebernehmen()); });
  commands::bind(reg, "datenordner_diesen_stand", [](dn::Datenordner& ordner, store::Store& store) {
    return status_antwort(ordner.diesen_stand_nehmen(store));
  });
  // Answers two things at once, the folder's new status and the merge report, whereas
  // bestand_zusammenfuehren answers the report alone.
  commands::bind(reg, "datenordner_zusammenfuehren", [](dn::Datenordner& ordner, store::Store& store) {
    auto [status, bericht] = oder_ungueltig(ordner.zusammenfuehren(store));
    nlohmann::ordered_json j;
    j["status"] = dn::status_json(status);
    j["bericht"] = zv::datenordner::zusammenfuehren::bericht_json(bericht);
    return j;
  });
  commands::bind(reg, "datenordner_ordner_stand",
                 [](dn::Datenordner& ordner, live::SessionManager& mgr, store::Store& store) {
                   // Has to succeed before the restart: a refusal throws here, and the session and
                   // the application go on running.
                   oder_ungueltig(ordner.ordner_stand_nehmen());
                   datenordner_neustart(mgr, store, ordner);
                 });
  commands::bind(reg, "datenordner_waehlen",
                 [](dn::Datenordner& ordner, live::SessionManager& mgr, store::Store& store, std::string pfad,
                    bool einrichten) { datenordner_waehlen(mgr, store, ordner, pfad, einrichten); });
  commands::bind(reg, "datenordner_verlassen",
                 [](dn::Datenordner& ordner, live::SessionManager& mgr, store::Store& store) {
                   datenordner_verlassen(mgr, store, ordner);
                 });
  commands::bind(reg, "datenordner_neustart",
                 [](live::SessionManager& mgr, store::Store& store, dn::Datenordner& ordner) {
                   datenordner_neustart(mgr, store, ordner);
                 });
  // im_ordner chooses which database is counted; left out, it means false and counts the open one.
  // Both branches give the same JSON form, so the two answers can be compared directly.
  commands::bind(reg, "datenordner_bestand",
                 [](store::Store& store, dn::Datenordner& ordner, std::optional<bool> im_ordner) {
                   if (im_ordner.value_or(false)) return bestand_im_ordner(ordner);
                   return store.with([](SQLite::Database& db) {
                     return zv::datenordner::bestand::zaehlung_json(zv::datenordner::bestand::zaehlen(db));
                   });
                 });
  commands::bind(reg, "bestand_sichern", [](dn::Datenordner& ordner, store::Store& store, std::string ziel) {
    return bestand_sichern(ordner, store, ziel);
  });
  commands::bind(reg, "bestand_zusammenfuehren",
                 [](app::App&, dn::Datenordner& ordner, store::Store& store, std::string pfad) {
                   return bestand_zusammenfuehren(ordner, store, pfad);
                 });
}

}  // namespace zv::commands::datenordner
