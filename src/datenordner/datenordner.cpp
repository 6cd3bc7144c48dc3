/*
 * Keeps a SQLite working copy on this computer in step with a database in a shared folder. At
 * start, vorbereitung compares the folder's version record with the local one, then keeps or
 * replaces the working copy, or leaves a state that awaits a decision. While connected, the
 * background thread and direct calls enter through sichern_mutex_ and reach protokoll, which
 * copies media, renews the folder's lock, writes the database and then both records. Separate
 * mutexes guard the status, the local record and the change baseline; where the last two are held
 * together, lokal_mutex_ is taken first.
 */
#include "datenordner/datenordner.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <fmt/core.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "datenordner/dateien.hpp"
#include "store/migrations.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "datenordner/zusammenfuehren.hpp"

namespace zv::datenordner {

namespace fs = std::filesystem;
using akten::Lokal;
using akten::Sperre;
using akten::Stand;
using akten::Wahl;
using nlohmann::ordered_json;

namespace {

constexpr const char* kDb = "zentavio.db";
constexpr const char* kLiesmich = "LIESMICH-ZentaVio.txt";
constexpr const char* kSuffixe[] = {"-wal", "-shm", ""};  // the log first: it must never outlive its database

std::string ui_text(std::string_view de, std::string_view en) {
  return std::string(common::i18n::tr_in(common::i18n::locale(), de, en));
}

std::string uebertragung_unvollstaendig() {
  return ui_text("Die Datenbank im Datenordner ist noch nicht vollständig übertragen",
                 "The database in the data folder has not been fully transferred yet");
}

// Random rather than counted, so computers that cannot see each other may each name a new version
// without agreeing on a number.
std::string neue_id() { return boost::uuids::to_string(boost::uuids::random_generator()()); }

// Looks at the entry itself and does not follow symbolic links, so a dangling link still counts as
// present.
bool existiert(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Appends to the whole name and adds no separator: "zentavio.db" with "-wal" gives
// "zentavio.db-wal", the name under which SQLite looks for the log.
fs::path mit_suffix(const fs::path& p, std::string_view suffix) {
  fs::path out = p;
  out += std::string(suffix);
  return out;
}

Lokal lokal_oder_leer(const fs::path& arbeit) {
  return akten::lies_json<Lokal>(arbeit / akten::kLokalDatei).value_or(Lokal{});
}

// Writes a database's log back into it, so that moving the file aside moves every committed row.
void log_einfalten(const fs::path& db) {
  std::error_code ec;
  // Without a log beside it the database already holds every committed row. A failed checkpoint
  // below may be ignored, because arbeitskopie_beiseite moves the log under the matching name,
  // where SQLite finds it again.
  if (!fs::is_regular_file(db, ec) || !existiert(mit_suffix(db, "-wal"))) return;
  try {
    SQLite::Database d(db.string(), SQLite::OPEN_READWRITE);
    d.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const std::exception&) {
  }
}

// A copy taken from the folder must be a sound database before it may replace anything.
std::expected<void, std::string> schnellpruefung(const fs::path& db) {
  try {
    SQLite::Database d(db.string(), SQLite::OPEN_READWRITE);
    // quick_check leaves out the comparison of indexes with their tables that integrity_check
    // makes, which keeps start-up short on large files.
    const auto ergebnis = store::sql::one<std::string>(d, "PRAGMA quick_check");
    if (ergebnis == "ok") return {};
    return std::unexpected(
        ui_text("Die Datenbank im Datenordner ist beschädigt: ", "The database in the data folder is damaged: ") +
        ergebnis);
  } catch (const std::exception& e) {
    return std::unexpected(
        ui_text("Die Datenbank im Datenordner ist beschädigt: ", "The database in the data folder is damaged: ") +
        e.what());
  }
}

std::expected<void, std::string> schema_pruefung(const fs::path& db) {
  std::int64_t version = 0;
  try {
    SQLite::Database d(db.string(), SQLite::OPEN_READONLY);
    version = store::sql::one<std::int64_t>(d, "PRAGMA user_version");
  } catch (const std::exception& e) {
    return std::unexpected(
        ui_text("Die Datenbank im Datenordner ist beschädigt: ", "The database in the data folder is damaged: ") +
        e.what());
  }
  // The same or an older schema passes, since the store can bring it up to date. If the current
  // version were 12, then 9 and 12 would pass and 13 would be refused.
  if (version <= static_cast<std::int64_t>(store::migrations::aktuelle_version)) return {};
  return std::unexpected(ui_text("Die Datenbank im Datenordner stammt von einer neueren ZentaVio-Version (Schema ",
                                 "The database in the data folder comes from a newer ZentaVio version (schema ") +
                         std::to_string(version) +
                         ui_text(") und wurde nicht übernommen; ZentaVio arbeitet mit der eigenen Kopie weiter.",
                                 ") and was not taken over; ZentaVio goes on with its own copy."));
}

std::string liesmich_text(std::string_view sprache) {
  return std::string(
      common::i18n::tr_in(sprache,
                          "Dieser Ordner ist der Datenordner von ZentaVio (Datenbank, Bilder).\r\n"
                          "Bitte nicht von Hand ändern. ZentaVio arbeitet mit einer lokalen Kopie und\r\n"
                          "sichert hierher beim Beenden und alle fünf Minuten.\r\n",
                          "This folder is the ZentaVio data folder (database, images).\r\n"
                          "Please do not change it by hand. ZentaVio works on a local copy and\r\n"
                          "saves here on exit and every five minutes.\r\n"));
}

}  // namespace

// Decides whether another computer's lock still counts. With no usable clock (0) it does, so a
// lock is respected rather than overwritten. The age must stay below kSperreGueltigSekunden: with
// a limit of 600, an age of 599 is fresh and 600 is not.
bool sperre_frisch(std::uint64_t zuletzt, std::uint64_t jetzt) {
  if (jetzt == 0) return true;
  // A stamp ahead of this clock is handled first, because the unsigned subtraction below would
  // wrap to a huge age. With zuletzt 1030 and jetzt 1000 the lead is 30, and the lock is fresh if
  // kUhrAbweichungSekunden is at least 30.
  if (zuletzt >= jetzt) return zuletzt - jetzt <= kUhrAbweichungSekunden;
  return jetzt - zuletzt < kSperreGueltigSekunden;
}

std::string_view lage_text(Lage l) {
  switch (l) {
    case Lage::aus: return "aus";
    case Lage::verbunden: return "verbunden";
    case Lage::unerreichbar: return "unerreichbar";
    case Lage::leer: return "leer";
    case Lage::unvollstaendig: return "unvollstaendig";
    case Lage::gesperrt: return "gesperrt";
    case Lage::konflikt: return "konflikt";
    case Lage::zwei_staende: return "zwei_staende";
  }
  // Reached for a value that none of the cases names; it then reads as switched off.
  return "aus";
}

std::string_view quelle_text(Quelle q) { return q == Quelle::it ? "it" : "eigen"; }

// Writes each key even when its value is absent, as null, so a reader can rely on the keys being
// there; ordered_json keeps them in this order.
ordered_json status_json(const Status& s) {
  auto oder_null = [](const auto& v) { return v ? ordered_json(*v) : ordered_json(nullptr); };
  ordered_json j;
  j["lage"] = lage_text(s.lage);
  j["ordner"] = oder_null(s.ordner);
  j["quelle"] = s.quelle ? ordered_json(quelle_text(*s.quelle)) : ordered_json(nullptr);
  j["arbeit"] = s.arbeit;
  j["sperre"] = s.sperre ? akten::sperre_json(*s.sperre) : ordered_json(nullptr);
  j["gesichert"] = oder_null(s.gesichert);
  j["konfliktkopie"] = oder_null(s.konfliktkopie);
  j["fehler"] = oder_null(s.fehler);
  return j;
}

Datenordner::Datenordner(fs::path arbeit, std::string rechner, std::string benutzer, std::optional<fs::path> ordner)
    : arbeit_(std::move(arbeit)),
      rechner_(std::move(rechner)),
      benutzer_(std::move(benutzer)),
      ordner_(std::move(ordner)) {
  // Reads the members, not the parameters, which have already been moved from.
  status_.ordner = ordner_ ? std::optional(dateien::als_text(*ordner_)) : std::nullopt;
  status_.arbeit = dateien::als_text(arbeit_);
}

Datenordner::~Datenordner() {
  {
    // The flag changes under the mutex the thread waits with, or the wake-up could fall between
    // its check and its sleep and be missed. A round already running is finished before the join
    // returns. No save happens here; that is the task of beenden.
    std::lock_guard l(schlaf_mutex_);
    aufhoeren_ = true;
  }
  schlaf_.notify_all();
  if (hintergrund_.joinable()) hintergrund_.join();
}

// --- start-up -------------------------------------------------------------------------------------

std::unique_ptr<Datenordner> Datenordner::vorbereiten(const std::optional<fs::path>& ordner,
                                                      std::optional<Quelle> quelle, const fs::path& arbeit) {
  auto d = vorbereiten_als(ordner, arbeit, dateien::rechnername(), dateien::benutzername());
  std::lock_guard l(d->status_mutex_);
  // Set only here and only with a folder, so an object made directly by vorbereiten_als has no
  // source, and verlassen refuses it.
  d->status_.quelle = ordner ? quelle : std::nullopt;
  return d;
}

std::unique_ptr<Datenordner> Datenordner::vorbereiten_als(const std::optional<fs::path>& ordner, const fs::path& arbeit,
                                                          std::string rechner, std::string benutzer) {
  auto d = std::make_unique<Datenordner>(arbeit, std::move(rechner), std::move(benutzer), ordner);
  Status s = d->status();
  d->vorbereitung(s);
  d->status_setzen(std::move(s));
  return d;
}

void Datenordner::vorbereitung(Status& s) {
  if (!ordner_) {
    s.lage = Lage::aus;
    return;
  }
  const fs::path& F = *ordner_;
  const std::string f = dateien::als_text(F);
  std::error_code ec;
  if (fs::is_regular_file(F / kDb, ec)) {
    const auto S = akten::lies_json<Stand>(F / akten::kStandDatei);
    const Lokal L = lokal_oder_leer(arbeit_);
    const bool hier = L.ordner == f;
    // Same folder and same version: the working copy builds on what lies there. Changes left over
    // from the last run must be remembered separately, since gestartet takes the present counter
    // as its baseline and protokoll would otherwise see nothing to save.
    if (hier && S && L.stand == S->id) {
      if (L.ungesichert) ungesichert_offen_.exchange(true);
    } else if (!(hier && !L.ungesichert) && zwei_staende_pruefen(hier)) {
      // A failure here is only reported, because the choice between the two versions must be
      // offered all the same.
      if (auto r = dateien::medien_ergaenzen(F / "media", arbeit_ / "media"); !r) {
        s.fehler = r.error();
        fmt::print(stderr, "Medien des Datenordners nicht übernommen: {}\n", r.error());
      }
      s.lage = Lage::zwei_staende;
      return;
    }
    uebernehmen_oder_behalten(s);
    return;
  }
  // einrichten writes the readme before the first database, so a readme alone means a folder
  // already set up whose database has not arrived; calling it empty would let einrichten start it
  // afresh. A folder not made yet counts as empty if its parent exists, since einrichten can
  // create it.
  if (existiert(F / kLiesmich))
    s.lage = Lage::unvollstaendig;
  else if (fs::is_directory(F, ec) || (F.has_parent_path() && fs::is_directory(F.parent_path(), ec)))
    s.lage = Lage::leer;
  else
    s.lage = Lage::unerreichbar;
}

// Whether the working copy holds content of its own that taking the folder's version would set aside.
bool Datenordner::zwei_staende_pruefen(bool ungesichert_hier) {
  const fs::path db = arbeit_ / kDb;
  if (!existiert(db)) return false;
  // Unsaved work on another version of this same folder is never set aside, whatever it holds.
  if (ungesichert_hier) return true;
  std::error_code ec;
  // What cannot be opened or judged counts as content of its own, so it leads to a decision and is
  // not silently set aside.
  if (!fs::is_regular_file(db, ec)) return true;
  try {
    SQLite::Database d(db.string(), SQLite::OPEN_READWRITE);
    return datenordner::zusammenfuehren::eigene_inhalte(d) > 0;
  } catch (const std::exception&) {
    return true;
  }
}

void Datenordner::uebernehmen_oder_behalten(Status& s) {
  const fs::path& F = *ordner_;
  // Every failure ends in unerreichbar. In that state sichern_ohne_sperre writes nothing to the
  // folder, so work goes on with the local copy alone.
  auto scheitern = [&](std::string text) {
    s.fehler = std::move(text);
    s.lage = Lage::unerreichbar;
  };
  const auto S = akten::lies_json<Stand>(F / akten::kStandDatei);
  const Lokal L = lokal_oder_leer(arbeit_);
  if (!(L.ordner == dateien::als_text(F) && S && L.stand == S->id)) {
    // A synced folder may receive the record before the whole database. If the record says 40960
    // bytes and the file has 32768, the copy is refused before any work is done. A recorded size
    // of 0 means there is nothing to compare; an unreadable file size becomes 0 and so does not
    // match.
    if (S && S->groesse != 0) {
      std::error_code ec;
      auto groesse = fs::file_size(F / kDb, ec);
      if (ec) groesse = 0;
      if (groesse != S->groesse) return scheitern(uebertragung_unvollstaendig());
    }
    if (auto r = arbeitskopie_ersetzen(S); !r) return scheitern(r.error());
  }
  if (auto r = dateien::medien_ergaenzen(F / "media", arbeit_ / "media"); !r) return scheitern(r.error());
  // The lock is looked at only after database and media have been fetched. In the state gesperrt
  // the working copy is therefore already current, and uebernehmen has only to write the lock.
  if (const auto P = akten::lies_json<Sperre>(F / akten::kSperreDatei); fremd(P)) {
    const std::uint64_t jetzt = dateien::jetzt();
    if (sperre_frisch(P->zuletzt, jetzt)) {
      s.sperre = P;
      s.lage = Lage::gesperrt;
      return;
    }
  }
  if (auto r = sperre_setzen(F, std::nullopt); !r) return scheitern(r.error());
  s.lage = Lage::verbunden;
}

// The folder's database replaces the working copy. Each step leaves a state from which the next
// start finds every row: the new copy is checked before anything moves, the log leaves before its
// database, and the new copy comes in last.
Datenordner::Ergebnis Datenordner::arbeitskopie_ersetzen(const std::optional<Stand>& S) {
  const fs::path& F = *ordner_;
  const fs::path neu = arbeit_ / "zentavio.db.neu";
  std::error_code ec;
  // Clears what an interrupted earlier start may have left under this name.
  fs::remove(neu, ec);
  if (auto r = dateien::kopieren_dauerhaft(F / kDb, neu); !r) return r;
  // Measured again on the copy, because the folder's file may have changed after the first look or
  // while it was being read.
  if (S && S->groesse != 0 && fs::file_size(neu, ec) != S->groesse) {
    fs::remove(neu, ec);
    return std::unexpected(uebertragung_unvollstaendig());
  }
  if (auto r = schnellpruefung(neu); !r) {
    fs::remove(neu, ec);
    return r;
  }
  // A copy this version cannot open must not take the place of the one it can.
  if (auto r = schema_pruefung(neu); !r) {
    fs::remove(neu, ec);
    return r;
  }
  // If the process stops between this step and the rename, there is no working database; the next
  // start then finds nothing to protect and fetches the folder's copy again.
  if (auto r = arbeitskopie_beiseite(); !r) return r;
  if (auto r = dateien::umbenennen(neu, arbeit_ / kDb); !r) return r;
  dateien::auf_platte(arbeit_);
  // Written last, so the record names a version only once it is in place. If the folder has no
  // version record, stand stays empty, which protokoll accepts as long as the folder still has
  // none.
  return lokal_schreiben(Lokal{dateien::als_text(F), S ? std::optional(S->id) : std::nullopt, false});
}

// Moves "zentavio.db" with its companions to the first free safety-copy name of this second or a
// later one, so that an earlier safety copy is never overwritten.
Datenordner::Ergebnis Datenordner::arbeitskopie_beiseite() {
  const fs::path db = arbeit_ / kDb;
  bool etwas_da = false;
  for (const char* suffix : kSuffixe) etwas_da = etwas_da || existiert(mit_suffix(db, suffix));
  if (!etwas_da) return {};
  // The files move one at a time, so a stop between two moves could part committed rows in the log
  // from their database; folding the log in first prevents that.
  log_einfalten(db);
  auto ziel_fuer = [&](std::uint64_t s) { return arbeit_ / ("zentavio.vor-datenordner-" + std::to_string(s) + ".db"); };
  std::uint64_t s = dateien::jetzt();
  // A name counts as free only if all three files are absent, since SQLite would take a stray log
  // beside the moved database for its own. If 1700000000 is taken, 1700000001 is tried next.
  for (;; ++s) {
    bool frei = true;
    for (const char* suffix : kSuffixe) frei = frei && !existiert(mit_suffix(ziel_fuer(s), suffix));
    if (frei) break;
  }
  for (const char* suffix : kSuffixe) {
    const fs::path von = mit_suffix(db, suffix);
    if (!existiert(von)) continue;
    if (auto r = dateien::umbenennen(von, mit_suffix(ziel_fuer(s), suffix)); !r) return r;
    // Flushed after each rename, so that the order of the moves also holds on disk after a power
    // cut.
    dateien::auf_platte(arbeit_);
  }
  return {};
}

// To be called when the store is open and before the first change of this run: the counter read
// here is what later counts are compared with. Until then geaendert_seit_basis reports a change.
void Datenordner::gestartet(store::Store& store) {
  const auto n = zaehler(store);
  std::lock_guard l(basis_mutex_);
  aenderungen_basis_ = n;
}

void Datenordner::nach_start(store::Store& store) {
  auto w = akten::lies_json<Wahl>(arbeit_ / akten::kWahlDatei);
  if (!w || !w->einrichten) return;
  const Status s = status();
  // The wish to set up the folder stays on record, so a later start can still fulfil it once the
  // folder is reachable.
  if (s.lage == Lage::unerreichbar) return;
  // Withdrawn before the attempt and whatever the state, so a failed set-up is not repeated at
  // each start.
  w->einrichten = false;
  (void)akten::schreib_json(arbeit_ / akten::kWahlDatei, *w);
  if (s.quelle == Quelle::eigen && s.lage == Lage::leer) (void)einrichten(store, w->sprache);
}

std::expected<Status, std::string> Datenordner::einrichten(store::Store& store, std::optional<std::string> sprache) {
  if (!ordner_ || lage() != Lage::leer) return status();
  std::error_code ec;
  fs::create_directories(*ordner_, ec);
  if (ec) return std::unexpected(ec.message());
  if (auto r =
          dateien::schreiben_dauerhaft(*ordner_ / kLiesmich, liesmich_text(sprache.value_or(common::i18n::locale())));
      !r)
    return std::unexpected(r.error());
  // An old local record would name a version that the new folder lacks, and protokoll would take
  // that for a conflict. With no record on either side the first save passes.
  fs::remove(arbeit_ / akten::kLokalDatei, ec);
  {
    std::lock_guard l(status_mutex_);
    // Must come before the save, because sichern_ohne_sperre does nothing in the state leer.
    status_.lage = Lage::verbunden;
  }
  if (auto r = sichern(store); !r) return std::unexpected(r.error());
  return status();
}

// --- decisions ------------------------------------------------------------------------------------

std::expected<Status, std::string> Datenordner::uebernehmen() {
  if (!ordner_ || lage() != Lage::gesperrt) return status();
  // Replaces the other computer's lock even if it is fresh. That computer finds a foreign lock at
  // its next save and writes a conflict copy instead of overwriting the folder.
  if (auto r = sperre_setzen(*ordner_, std::nullopt); !r) return std::unexpected(r.error());
  std::lock_guard l(status_mutex_);
  status_.lage = Lage::verbunden;
  status_.sperre = std::nullopt;
  return status_;
}

std::expected<Status, std::string> Datenordner::anschliessen(const fs::path& ordner, store::Store& store) {
  // Declares the folder's present version to be the base of the working copy without fetching it,
  // so that the save at the end passes the version check and replaces it. Callers must therefore
  // have merged the folder's content or copied it aside first. The lock and the state are set
  // before the save because protokoll and sichern_ohne_sperre check them.
  const auto S = akten::lies_json<Stand>(ordner / akten::kStandDatei);
  if (auto r = lokal_schreiben(Lokal{dateien::als_text(ordner), S ? std::optional(S->id) : std::nullopt, false}); !r)
    return std::unexpected(r.error());
  if (auto r = sperre_setzen(ordner, std::nullopt); !r) return std::unexpected(r.error());
  {
    std::lock_guard l(status_mutex_);
    status_.lage = Lage::verbunden;
    status_.sperre = std::nullopt;
    status_.konfliktkopie = std::nullopt;
  }
  if (auto r = sichern(store); !r) return std::unexpected(r.error());
  return status();
}

std::optional<fs::path> Datenordner::entscheidbar() const {
  // The common gate of the three decisions: a folder comes back only while a decision is open and
  // its database is there to be merged, copied or taken.
  if (!ordner_) return std::nullopt;
  const Lage l = lage();
  if (l != Lage::konflikt && l != Lage::zwei_staende) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(*ordner_ / kDb, ec)) return std::nullopt;
  return ordner_;
}

std::expected<std::pair<Status, datenordner::zusammenfuehren::Bericht>, std::string> Datenordner::zusammenfuehren(
    store::Store& store) {
  const auto F = entscheidbar();
  if (!F) return std::unexpected(ui_text("Nichts zusammenzuführen", "Nothing to merge"));
  namespace zf = datenordner::zusammenfuehren;
  zf::Bericht bericht;
  try {
    // Vetted before the copy from before is made: a file refused leaves nothing behind.
    const auto vorbereitet = zf::Vorbereitet::vorbereiten(*F / kDb);
    const fs::path sicherung = arbeit_ / ("zentavio.vor-zusammenfuehren-" + std::to_string(dateien::jetzt()) + ".db");
    if (auto r = sichern_nach(store, sicherung); !r) return std::unexpected(r.error());
    bericht = zf::fuehre_zusammen(store, vorbereitet, sicherung);
  } catch (...) {
    return std::unexpected(AppError::from_current_exception().message());
  }
  // If this fails the folder has not been joined yet: the state is unchanged and the decision can
  // be made again.
  if (auto r = dateien::medien_ergaenzen(*F / "media", arbeit_ / "media"); !r) return std::unexpected(r.error());
  auto s = anschliessen(*F, store);
  if (!s) return std::unexpected(s.error());
  return std::pair{std::move(*s), std::move(bericht)};
}

std::expected<Status, std::string> Datenordner::diesen_stand_nehmen(store::Store& store) {
  const auto F = entscheidbar();
  if (!F) return std::unexpected(std::string("Nichts zu entscheiden"));
  const std::string name =
      "zentavio-ersetzt-" + dateien::namensteil(rechner_) + "-" + std::to_string(dateien::jetzt()) + ".db";
  // The folder's version is kept under a name of its own before anschliessen overwrites it; if
  // that copy fails, nothing is replaced. Computer "PC/1" at 1700000000 gives
  // "zentavio-ersetzt-PC_1-1700000000.db".
  if (auto r = dateien::kopieren_dauerhaft(*F / kDb, *F / name); !r) return std::unexpected(r.error());
  return anschliessen(*F, store);
}

Datenordner::Ergebnis Datenordner::ordner_stand_nehmen() {
  const auto F = entscheidbar();
  if (!F) return std::unexpected(std::string("Nichts zu entscheiden"));
  // A record for this folder without a version and without unsaved work makes the next start
  // replace the working copy without asking. It has to be fixed, or the background could mark it
  // unsaved again and bring the question back.
  auto r = lokal_festschreiben([&] {
    return akten::schreib_json(arbeit_ / akten::kLokalDatei, Lokal{dateien::als_text(*F), std::nullopt, false});
  });
  if (!r) return r;
  // The working copy is set aside at the next start: nothing of it may go into the folder now.
  beendet_.exchange(true);
  hintergrund_anhalten();
  return {};
}

Datenordner::Ergebnis Datenordner::verlassen() {
  if (status().quelle != Quelle::eigen)
    return std::unexpected(ui_text("Dieser Datenordner ist von der IT vorgegeben", "This data folder is set by IT"));
  // Both files go under the record's lock and the record is then fixed, so vormerken cannot create
  // it anew.
  return lokal_festschreiben([&]() -> Ergebnis {
    std::error_code ec;
    fs::remove(arbeit_ / akten::kWahlDatei, ec);
    fs::remove(arbeit_ / akten::kLokalDatei, ec);
    return {};
  });
}

// --- saving ---------------------------------------------------------------------------------------

Datenordner::Ergebnis Datenordner::sichern(store::Store& store) {
  // Held for the whole save, so a call from outside and a background round never write to the
  // folder at once. The true forces a write even when nothing has changed.
  std::lock_guard l(sichern_mutex_);
  return sichern_ohne_sperre(store, true);
}

// The caller must hold sichern_mutex_; the name means that mutex, not the lock file in the folder.
Datenordner::Ergebnis Datenordner::sichern_ohne_sperre(store::Store& store, bool erzwingen) {
  if (!ordner_) return {};
  {
    std::lock_guard l(status_mutex_);
    // Without a connection this is a success that writes nothing. A folder lost during this run is
    // the exception: verschwunden_ lets each later call look whether it has come back.
    if (status_.lage != Lage::verbunden && !verschwunden_) return {};
  }
  if (ordner_weg(lokal_oder_leer(arbeit_))) {
    const std::string text =
        ui_text("Der Datenordner ist nicht mehr erreichbar: ", "The data folder can no longer be reached: ") +
        dateien::als_text(*ordner_);
    std::lock_guard l(status_mutex_);
    status_.lage = Lage::unerreichbar;
    status_.fehler = text;
    verschwunden_ = true;
    return std::unexpected(text);
  }
  {
    std::lock_guard l(status_mutex_);
    if (verschwunden_) status_.lage = Lage::verbunden;
    verschwunden_ = false;
  }
  auto ergebnis = protokoll(store, erzwingen);
  std::lock_guard l(status_mutex_);
  if (!ergebnis) {
    status_.fehler = ergebnis.error();
    return std::unexpected(ergebnis.error());
  }
  // An empty inner value means no write was needed, so the time of the earlier save stays.
  if (*ergebnis) status_.gesichert = **ergebnis;
  status_.fehler = std::nullopt;
  return {};
}

std::expected<std::optional<std::uint64_t>, std::string> Datenordner::protokoll(store::Store& store, bool erzwingen) {
  const fs::path& F = *ordner_;
  const Lokal L = lokal_oder_leer(arbeit_);
  const auto S = akten::lies_json<Stand>(F / akten::kStandDatei);
  // Both sides without a version also match, as in the first save; a version on one side only does
  // not. Local "a" against "b" in the folder means someone else has saved since.
  const bool stand_passt = S ? (L.stand && *L.stand == S->id) : !L.stand;
  if (fremd_gesperrt(F) || !stand_passt) return konflikt(store);
  // Media go ahead of the database, so that a database arriving in the folder finds its images
  // there.
  if (auto r = dateien::medien_ergaenzen(arbeit_ / "media", F / "media"); !r) return std::unexpected(r.error());
  // Another computer may have taken the folder over while the media were copied: its lock is
  // never overwritten, or its own save next would meet this one's lock and fail.
  const auto P2 = akten::lies_json<Sperre>(F / akten::kSperreDatei);
  if (fremd(P2)) return konflikt(store);
  // The lock keeps its start time and gets a new last-seen time. This happens even when the
  // database turns out unchanged, or an idle computer's lock would go stale.
  if (auto r = sperre_setzen(F, P2 ? std::optional(P2->seit) : std::nullopt); !r) return std::unexpected(r.error());
  // Read before the copy is made. If the count is 40 here and a change during the copy makes it
  // 41, the baseline becomes 40 and the next round saves again.
  const std::int64_t n = zaehler(store);
  std::error_code ec;
  if (!erzwingen && !ungesichert_offen_.load() && !geaendert_seit_basis(n) && fs::is_regular_file(F / kDb, ec))
    return std::optional<std::uint64_t>{};
  const fs::path neu = neue_kopie();
  fs::remove(neu, ec);
  if (auto r = sichern_nach(store, neu); !r) return std::unexpected(r.error());
  // The same for a take-over during the copy: the other computer's version stays in place.
  if (fremd_gesperrt(F)) {
    fs::remove(neu, ec);
    return konflikt(store);
  }
  const auto groesse = fs::file_size(neu, ec);
  if (ec) return std::unexpected(ec.message());
  // The database first, then its record: after a stop between the two, both records still carry
  // the old id, and the next start here recognises the folder as its own.
  if (auto r = dateien::umbenennen(neu, F / kDb); !r) return std::unexpected(r.error());
  dateien::auf_platte(F);
  const Stand neuer{neue_id(), rechner_, dateien::jetzt(), groesse};
  if (auto r = akten::schreib_json(F / akten::kStandDatei, neuer); !r) return std::unexpected(r.error());
  {
    // The record and the baseline change together: a look of the background between the two
    // would mark this save's own changes as unsaved, and that mark would outlive the run.
    std::lock_guard l(lokal_mutex_);
    if (auto r = akten::schreib_json(arbeit_ / akten::kLokalDatei, Lokal{dateien::als_text(F), neuer.id, false}); !r)
      return std::unexpected(r.error());
    std::lock_guard b(basis_mutex_);
    aenderungen_basis_ = n;
  }
  // Reached only after a complete save; on an error or a conflict the mark stays and the next
  // attempt writes again.
  ungesichert_offen_.exchange(false);
  return std::optional(neuer.zeit);
}

// Two computers may copy at once in a take-over: each into a name of its own.
fs::path Datenordner::neue_kopie() const {
  return dateien::eigener_neu_name(*ordner_ / kDb, rechner_ + "-" + benutzer_);
}

bool Datenordner::ordner_weg(const Lokal& L) const {
  const fs::path& F = *ordner_;
  std::error_code ec;
  if (!fs::is_directory(F, ec)) return true;
  // A share not mounted or a folder a sync tool made anew holds neither the database nor the
  // version record this copy was saved with: that is no other version, only no folder.
  return L.stand && !fs::exists(F / akten::kStandDatei, ec) && !fs::exists(F / kDb, ec);
}

std::unexpected<std::string> Datenordner::konflikt(store::Store& store) {
  // A conflict is an error even when its copy was written, so no caller takes it for a finished
  // save.
  auto r = konflikt_kopie(store);
  return std::unexpected(r ? std::string("Konflikt") : r.error());
}

bool Datenordner::fremd(const std::optional<Sperre>& P) const {
  // Computer and user must both match: another user on the same computer is foreign too. No lock
  // at all is not foreign.
  return P && (P->rechner != rechner_ || P->benutzer != benutzer_);
}

bool Datenordner::fremd_gesperrt(const fs::path& ordner) const {
  return fremd(akten::lies_json<Sperre>(ordner / akten::kSperreDatei));
}

Datenordner::Ergebnis Datenordner::konflikt_kopie(store::Store& store) {
  const std::string name =
      "zentavio-konflikt-" + dateien::namensteil(rechner_) + "-" + std::to_string(dateien::jetzt()) + ".db";
  const fs::path ziel = *ordner_ / name;
  std::error_code ec;
  fs::remove(ziel, ec);
  if (auto r = sichern_nach(store, ziel); !r) return r;
  // Takes lokal_mutex_ itself, so it must not be held here. The mark keeps this work from being
  // replaced at the next start: if the folder's version differs, vorbereitung reports
  // zwei_staende.
  ungesichert_merken(arbeit_);
  std::lock_guard l(status_mutex_);
  status_.lage = Lage::konflikt;
  status_.konfliktkopie = name;
  return {};
}

Datenordner::Ergebnis Datenordner::sichern_nach(store::Store& store, const fs::path& ziel) {
  try {
    store.backup_to(ziel);
  } catch (...) {
    return std::unexpected(AppError::from_current_exception().message());
  }
  // The content must reach the disk before protokoll renames the file into place, or a power cut
  // could leave the final name with incomplete content.
  dateien::auf_platte(ziel);
  dateien::schritt("sichern_nach");
  return {};
}

Datenordner::Ergebnis Datenordner::sperre_setzen(const fs::path& ordner, std::optional<std::uint64_t> seit) {
  const std::uint64_t jetzt = dateien::jetzt();
  // With seit 1000 at time 1300 the lock reads 1000 and 1300; without seit both are 1300.
  // sperre_frisch judges by the second.
  return akten::schreib_json(ordner / akten::kSperreDatei, Sperre{rechner_, benutzer_, seit.value_or(jetzt), jetzt});
}

void Datenordner::takt(store::Store& store) {
  std::lock_guard l(sichern_mutex_);
  // Asked only once the mutex is held: beenden may have saved and removed the lock file while this
  // round waited, and another save would put the lock back.
  if (beendet_.load()) return;
  // Marked before the save, so if the save fails or the process dies the record still says that
  // work is unsaved.
  vormerken(store);
  (void)sichern_ohne_sperre(store, false);
}

void Datenordner::vormerken(store::Store& store) {
  if (lage() == Lage::aus) return;
  // Counted and compared under the record's lock, so that a save of another thread is seen whole.
  std::lock_guard l(lokal_mutex_);
  if (geaendert_seit_basis(zaehler(store))) ungesichert_vermerken(arbeit_);
}

void Datenordner::beenden(store::Store& store) {
  if (beendet_.exchange(true)) return;
  hintergrund_anhalten();
  // Waits for a round already in progress; later ones see beendet_ and leave.
  std::lock_guard l(sichern_mutex_);
  vormerken(store);
  // The lock is given up only after a successful save in the state verbunden. After a failure it
  // stays until it goes stale, and in a conflict it may belong to another computer.
  if (sichern_ohne_sperre(store, false) && ordner_ && lage() == Lage::verbunden) {
    std::error_code ec;
    fs::remove(*ordner_ / akten::kSperreDatei, ec);
  }
}

void Datenordner::ungesichert_merken(const fs::path& arbeit) {
  std::lock_guard l(lokal_mutex_);
  ungesichert_vermerken(arbeit);
}

void Datenordner::ungesichert_vermerken(const fs::path& arbeit) {
  // The caller must hold lokal_mutex_. After lokal_festschreiben has succeeded the record no
  // longer takes this mark.
  if (lokal_fest_) return;
  Lokal L = lokal_oder_leer(arbeit);
  if (L.ungesichert) return;
  L.ungesichert = true;
  (void)akten::schreib_json(arbeit / akten::kLokalDatei, L);
}

Datenordner::Ergebnis Datenordner::lokal_schreiben(const Lokal& L) {
  std::lock_guard l(lokal_mutex_);
  return akten::schreib_json(arbeit_ / akten::kLokalDatei, L);
}

Datenordner::Ergebnis Datenordner::lokal_festschreiben(const std::function<Ergebnis()>& aenderung) {
  std::lock_guard l(lokal_mutex_);
  // Runs with lokal_mutex_ held, so the change must not call lokal_schreiben or
  // ungesichert_merken. Changing and fixing under one hold leaves no gap for the background; a
  // failed change leaves the record open.
  auto r = aenderung();
  if (r) lokal_fest_ = true;
  return r;
}

void Datenordner::hintergrund_anhalten() {
  {
    // Only asks the thread to stop; the destructor waits for it.
    std::lock_guard l(schlaf_mutex_);
    aufhoeren_ = true;
  }
  schlaf_.notify_all();
}

std::int64_t Datenordner::zaehler(store::Store& store) {
  try {
    return store.aenderungszaehler();
  } catch (const std::exception&) {
    // Differs from any other baseline, so an unreadable counter leads to a save rather than to a
    // skipped one.
    return 0;
  }
}

bool Datenordner::geaendert_seit_basis(std::int64_t n) {
  std::lock_guard l(basis_mutex_);
  // Compares for difference, not for growth, so a counter that starts again lower also counts as
  // changed.
  return !aenderungen_basis_ || *aenderungen_basis_ != n;
}

// --- background and status -------------------------------------------------------------------------

void Datenordner::hintergrund_starten(std::shared_ptr<store::Store> store, Rhythmus rhythmus) {
  if (hintergrund_.joinable()) return;
  try {
    // The thread shares ownership of the store; this object outlives it because the destructor
    // joins.
    hintergrund_ = std::thread([this, store = std::move(store), rhythmus] {
      std::chrono::milliseconds vergangen{0};
      for (;;) {
        {
          std::unique_lock l(schlaf_mutex_);
          if (schlaf_.wait_for(l, rhythmus.blick, [&] { return aufhoeren_; })) return;
        }
        if (beendet_.load()) return;
        // Counts waits, not clock time: with a look every 5 seconds and a save every 300, the
        // first 59 looks only mark changes and the 60th saves. The time a save takes is not
        // counted.
        vergangen += rhythmus.blick;
        if (vergangen >= rhythmus.sichern) {
          takt(*store);
          vergangen = std::chrono::milliseconds{0};
        } else {
          vormerken(*store);
        }
      }
    });
  } catch (const std::system_error& e) {
    fmt::print(stderr, "Hintergrund des Datenordners nicht gestartet: {}\n", e.what());
    std::exit(1);
  }
}

Status Datenordner::status() const {
  std::lock_guard l(status_mutex_);
  return status_;
}

Lage Datenordner::lage() const {
  std::lock_guard l(status_mutex_);
  return status_.lage;
}

void Datenordner::status_setzen(Status s) {
  std::lock_guard l(status_mutex_);
  status_ = std::move(s);
}

}  // namespace zv::datenordner
