#include "store/dateiwache.hpp"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <cstring>
#include <string_view>
#include <tuple>
#include <utility>

#include "common/i18n.hpp"
#include "common/text.hpp"
#include "store/sql.hpp"

namespace zv::store {
namespace {

constexpr const char* kTabelle = "datei_kennung";
// SQLite's own threshold for the automatic checkpoint, which the log hook below takes over.
constexpr int kCheckpointAbFrames = 1000;

std::int64_t zeit_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// What other connections have committed, as this connection counts it; -1 when it cannot be read.
std::int64_t datenstand(SQLite::Database& db) noexcept {
  try {
    return sql::one<std::int64_t>(db, "PRAGMA data_version");
  } catch (...) {
    return -1;
  }
}

// The connection's synchronous setting (0..3); -1 when it cannot be read.
int sql_sync_lesen(sqlite3* h) noexcept {
  int wert = -1;
  (void)sqlite3_exec(
      h, "PRAGMA synchronous",
      [](void* ziel, int n, char** werte, char**) {
        if (n == 1 && werte[0] != nullptr) *static_cast<int*>(ziel) = werte[0][0] - '0';
        return 0;
      },
      &wert, nullptr);
  return wert >= 0 && wert <= 3 ? wert : -1;
}

std::string path_text(const std::filesystem::path& p) { return common::text::valid_utf8(p.string()); }

}  // namespace

void Dateiwache::tabelle_anlegen(SQLite::Database& db) {
  db.exec(std::string("CREATE TABLE IF NOT EXISTS ") + kTabelle +
          " (id INTEGER PRIMARY KEY CHECK (id = 1), zaehler INTEGER NOT NULL, kennung BLOB NOT NULL)");
  sql::execute(
      db, std::string("INSERT OR IGNORE INTO ") + kTabelle + " (id, zaehler, kennung) VALUES (1, 0, randomblob(16))");
}

std::unique_ptr<Dateiwache> Dateiwache::anlegen(SQLite::Database& db, const std::filesystem::path& pfad) {
  tabelle_anlegen(db);
  struct stat st {};
  if (::stat(pfad.c_str(), &st) != 0) return nullptr;
  std::unique_ptr<Dateiwache> wache(
      new Dateiwache(db, pfad, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)));
  // The mark the file holds from the last run first, then a new one for this run (on a full
  // disk at the next access that can write it).
  wache->datei_stand_uebernehmen(db);
  if (!wache->kennung_schreiben(db)) wache->log_neu_ = true;
  return wache;
}

Dateiwache::Dateiwache(SQLite::Database& db, std::filesystem::path pfad, std::uint64_t geraet, std::uint64_t knoten)
    : db_(db), pfad_(std::move(pfad)), geraet_(geraet), knoten_(knoten) {
  (void)ort_lesen(db);
  datenstand_ = datenstand(db);
  sqlite3_wal_hook(db.getHandle(), &Dateiwache::log_geschrieben, this);
}

Dateiwache::~Dateiwache() { sqlite3_wal_hook(db_.getHandle(), nullptr, nullptr); }

int Dateiwache::log_geschrieben(void* wache, sqlite3* db, const char* name, int frames) {
  if (std::string_view(name) == "main") {
    auto& w = *static_cast<Dateiwache*>(wache);
    // A commit adds frames; fewer than before means it began the log anew.
    if (frames <= w.frames_) w.log_neu_ = true;
    w.frames_ = frames;
  }
  if (frames >= kCheckpointAbFrames) (void)sqlite3_wal_checkpoint(db, name);
  return SQLITE_OK;
}

bool Dateiwache::kennung_aus(SQLite::Statement& st) {
  if (!st.executeStep()) return false;
  const auto zaehler = st.getColumn(0).getInt64();
  const auto blob = st.getColumn(1);
  if (blob.getBytes() != static_cast<int>(sicht_.size())) return false;
  std::memcpy(sicht_.data(), blob.getBlob(), sicht_.size());
  zaehler_ = zaehler;
  return !st.executeStep();
}

bool Dateiwache::ort_lesen(SQLite::Database& db) {
  seite_nr_ = sql::one<std::int64_t>(db, "SELECT rootpage FROM main.sqlite_master WHERE type = 'table' AND name = ?1",
                                     std::string(kTabelle));
  seitengroesse_ = sql::one<std::int64_t>(db, "PRAGMA main.page_size");
  const auto bisher = zaehler_;
  auto st = sql::prepare(db, std::string("SELECT zaehler, kennung FROM ") + kTabelle + " WHERE id = 1");
  return kennung_aus(st) && zaehler_ >= bisher;
}

bool Dateiwache::kennung_schreiben(SQLite::Database& db) noexcept {
  // Without a sync of its own: the next commit or checkpoint syncs it, and a mark lost with the
  // power only leaves the one before (a new run writes its own at the start).
  sqlite3* h = db.getHandle();
  const int sync = sql_sync_lesen(h);
  (void)sqlite3_exec(h, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  const bool ok = kennung_eintragen(db);
  static constexpr const char* zurueck[] = {"PRAGMA synchronous = 0", "PRAGMA synchronous = 1",
                                            "PRAGMA synchronous = 2", "PRAGMA synchronous = 3"};
  if (sync >= 0) (void)sqlite3_exec(h, zurueck[sync], nullptr, nullptr, nullptr);
  return ok;
}

bool Dateiwache::kennung_eintragen(SQLite::Database& db) noexcept {
  try {
    auto st = sql::prepare(db, std::string("UPDATE ") + kTabelle +
                                   " SET zaehler = zaehler + 1, kennung = randomblob(16) WHERE id = 1"
                                   " RETURNING zaehler, kennung");
    const auto bisher = std::pair(zaehler_, sicht_);
    if (!kennung_aus(st)) {
      std::tie(zaehler_, sicht_) = bisher;
      return false;
    }
    log_neu_ = false;
    return true;
  } catch (...) {
    return false;
  }
}

std::optional<std::string> Dateiwache::seite_in_datei(SQLite::Database& db) const noexcept {
  // Read through the connection's own handle: a descriptor of our own, once closed, would take
  // every lock SQLite holds on the file with it.
  sqlite3_file* f = nullptr;
  if (seite_nr_ < 1 || seitengroesse_ < 512 ||
      sqlite3_file_control(db.getHandle(), "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f || !f->pMethods)
    return std::nullopt;
  try {
    std::string seite(static_cast<std::size_t>(seitengroesse_), '\0');
    if (f->pMethods->xRead(f, seite.data(), static_cast<int>(seitengroesse_), (seite_nr_ - 1) * seitengroesse_) !=
        SQLITE_OK)
      return std::nullopt;
    return seite;
  } catch (...) {
    return std::nullopt;
  }
}

bool Dateiwache::log_leer() const noexcept {
  auto log = pfad_;
  log += "-wal";
  struct stat st {};
  return ::stat(log.c_str(), &st) != 0 || st.st_size == 0;
}

std::optional<Dateiwache::Kennung> Dateiwache::in_datei_gefunden(
    const std::optional<std::string>& seite) const noexcept {
  if (!seite) return std::nullopt;
  const auto enthaelt = [&](const Kennung& k) {
    return std::string_view(*seite).find(std::string_view(reinterpret_cast<const char*>(k.data()), k.size())) !=
           std::string_view::npos;
  };
  if (enthaelt(sicht_)) return sicht_;
  if (in_datei_ && enthaelt(*in_datei_)) return in_datei_;
  return std::nullopt;
}

void Dateiwache::datei_stand_uebernehmen(SQLite::Database& db) noexcept {
  struct stat st {};
  if (::stat(pfad_.c_str(), &st) != 0) return;
  zeit_ns_ = zeit_ns(st);
  groesse_ = st.st_size;
  in_datei_ = in_datei_gefunden(seite_in_datei(db));
}

bool Dateiwache::merken(SQLite::Database& db) noexcept {
  if (fremd_) return true;
  struct stat st {};
  if (::stat(pfad_.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_ino) != knoten_) return true;
  const bool geschrieben = !log_neu_ || kennung_schreiben(db);
  datenstand_ = datenstand(db);
  // Changed by this access (a checkpoint): what the file holds now is this program's.
  if (::stat(pfad_.c_str(), &st) == 0 && (zeit_ns(st) != zeit_ns_ || st.st_size != groesse_))
    datei_stand_uebernehmen(db);
  return geschrieben;
}

void Dateiwache::pruefen(SQLite::Database& db) {
  struct stat st {};
  const bool da = ::stat(pfad_.c_str(), &st) == 0;
  if (!da || st.st_nlink == 0 || static_cast<std::uint64_t>(st.st_dev) != geraet_ ||
      static_cast<std::uint64_t>(st.st_ino) != knoten_)
    throw SQLite::Exception(
        fmt::format("{}: {}",
                    tr(da ? "Die Datenbankdatei wurde durch eine andere ersetzt, während ZentaVio lief; nichts wird "
                            "mehr gespeichert, bis ZentaVio neu startet"
                          : "Die Datenbankdatei wurde gelöscht, während ZentaVio lief; nichts wird mehr gespeichert, "
                            "bis sie zurück ist und ZentaVio neu startet",
                       da ? "The database file was replaced by another while ZentaVio was running; nothing is saved "
                            "until ZentaVio restarts"
                          : "The database file was deleted while ZentaVio was running; nothing is saved until it is "
                            "back and ZentaVio restarts"),
                    path_text(pfad_)),
        SQLITE_CANTOPEN);
  if (fremd_) fremd_melden();
  if (zeit_ns(st) == zeit_ns_ && st.st_size == groesse_) return;
  if (datenstand(db) != datenstand_) {
    // Another connection committed (a second instance of the program) or began the log anew
    // after writing it back; this connection now reads what the file and log hold. Its mark
    // must be this program's latest or a later one: an older means an older copy in place.
    bool spaeter = false;
    try {
      spaeter = ort_lesen(db);
    } catch (...) {
    }
    if (!spaeter) {
      fremd_ = true;
      fremd_melden();
    }
    datenstand_ = datenstand(db);
  }
  const auto seite = seite_in_datei(db);
  const auto gefunden = in_datei_gefunden(seite);
  // With frames waiting in the log the file may lag behind (a file merely touched, a checkpoint
  // still to come); with none it holds everything this connection sees, its mark included.
  const bool stimmt = gefunden == sicht_ || (!log_leer() && (gefunden || !in_datei_));
  if (!stimmt) {
    fremd_ = true;
    fremd_melden();
  }
  zeit_ns_ = zeit_ns(st);
  groesse_ = st.st_size;
  in_datei_ = gefunden;
}

void Dateiwache::fremd_melden() {
  throw SQLite::Exception(
      fmt::format("{}: {}",
                  tr("Die Datenbankdatei wurde von einem anderen Programm überschrieben, während ZentaVio lief (etwa "
                     "mit einer älteren Kopie); damit nichts davon unbemerkt überschrieben wird, speichert ZentaVio "
                     "nichts mehr, bis es neu startet",
                     "The database file was overwritten by another program while ZentaVio was running (with an older "
                     "copy, say); so that none of it is overwritten unseen, ZentaVio saves nothing until it restarts"),
                  path_text(pfad_)),
      SQLITE_CANTOPEN);
}

}  // namespace zv::store
