/*
 * Copies a picked SQLite file and its write-ahead log into a private temporary folder, and decides
 * whether a database file may be merged. The decision rests on a comparison: the migrations are
 * run on an empty database in memory up to the version the file claims, and the schema they build
 * is set against the one found in the file. The checks go from the file's structure over row size,
 * version and schema to the number of questions, and later ones rely on earlier ones having
 * passed. Each refusal is an AppError carrying a text for the user.
 */
#include "datenordner/zusammenfuehren_pruefung.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "datenordner/dateien.hpp"
#include "question/cloze.hpp"
#include "store/migrations.hpp"
#include "store/namen.hpp"
#include "store/sql.hpp"
#include "transfer/import_record.hpp"

namespace zv::datenordner::zusammenfuehren_pruefung {
namespace fs = std::filesystem;
namespace {

const std::string kPraefix = "zentavio-zusammenfuehren-";

[[noreturn]] void keine_datenbank_der_anwendung(std::string_view grund = {}) {
  std::string text(
      tr("Die gewählte Datei ist keine ZentaVio-Datenbank", "The selected file is not a ZentaVio database"));
  if (!grund.empty()) text += " (" + std::string(grund) + ")";
  throw AppError::invalid(text);
}

// Narrows the copy to owner read and write whatever mode it arrived with. When this throws, a
// half-finished target may remain; anlegen relies on the Arbeitskopie it already holds to remove
// it.
void kopieren(const fs::path& von, const fs::path& nach) {
  if (auto r = dateien::kopieren_dauerhaft(von, nach); !r) throw AppError::invalid(r.error());
  std::error_code ec;
  fs::permissions(nach, fs::perms::owner_read | fs::perms::owner_write, ec);
  if (ec) throw AppError::invalid(ec.message());
}

// Schema objects that run code: (type, name, sql).
using Objekte = std::set<std::tuple<std::string, std::string, std::string>>;
// (table, column) of every generated column.
using Erzeugt = std::set<std::pair<std::string, std::string>>;

// What two schemas are compared by. Objects are held with their full SQL text, so a trigger with a
// known name but a different body counts as a different object.
struct Aufbau {
  std::set<std::string> tabellen;
  Objekte objekte;
  Erzeugt erzeugt;
};

Aufbau aufbau_lesen(SQLite::Database& db) {
  Aufbau a;
  std::vector<std::string> echte;
  store::sql::for_each_row(db, "SELECT type, name, tbl_name, coalesce(sql, '') FROM main.sqlite_master",
                           [&](const SQLite::Statement& st) {
                             const auto typ = st.getColumn(0).getString(), name = st.getColumn(1).getString(),
                                        text = st.getColumn(3).getString();
                             if (typ == "table") {
                               a.tabellen.insert(name);
                               // A virtual table goes into both sets: its name counts as a table,
                               // its SQL as an object that runs code. It stays out of `echte`,
                               // because asking for its columns would make SQLite load its module.
                               // SQLite stores the leading keywords in upper case, so the prefix
                               // test is enough.
                               if (text.starts_with("CREATE VIRTUAL"))
                                 a.objekte.emplace(typ, name, text);
                               else
                                 echte.push_back(name);
                             } else if (typ == "trigger" || typ == "view") {
                               a.objekte.emplace(typ, name, text);
                             }
                           });
  for (const auto& t : echte)
    store::sql::for_each_row(db, "PRAGMA main.table_xinfo(" + store::sql::quote_identifier(t) + ")",
                             [&](const SQLite::Statement& st) {
                               // Column 6 of table_xinfo is "hidden": 2 marks a virtual generated
                               // column, 3 a stored one. An ordinary column has 0 and is not
                               // recorded.
                               const auto versteckt = st.getColumn(6).getInt64();
                               if (versteckt == 2 || versteckt == 3) a.erzeugt.emplace(t, st.getColumn(1).getString());
                             });
  return a;
}

// What the migrations build up to version v, on an empty database in memory.
Aufbau vorbild(std::uint32_t v) {
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // The functions and the collation belong to the connection, so they are registered before the
  // migrations run and could need them.
  question::cloze::register_sql(db.getHandle());
  store::namen::register_collation(db.getHandle());
  store::migrations::migrate_to(db, v);
  return aufbau_lesen(db);
}

// The schema objects are all ones that a later version of this program builds: the version
// number is what is wrong, not the schema.
bool passt_zu_neuerer_version(const Aufbau& ist) {
  const auto neu = vorbild(store::migrations::aktuelle_version);
  for (const auto& o : ist.objekte)
    if (!neu.objekte.contains(o)) return false;
  for (const auto& e : ist.erzeugt)
    if (!neu.erzeugt.contains(e)) return false;
  return true;
}

}  // namespace

Arbeitskopie::Arbeitskopie(fs::path ordner, fs::path datei) : ordner_(std::move(ordner)), datei_(std::move(datei)) {}

Arbeitskopie::Arbeitskopie(Arbeitskopie&& other) noexcept
    : ordner_(std::move(other.ordner_)), datei_(std::move(other.datei_)) {
  // A moved-from path has no guaranteed value, so it is emptied explicitly. An empty `ordner_`
  // tells the destructor that it owns nothing; otherwise the source object would delete the folder
  // still used by the new one.
  other.ordner_.clear();
}

Arbeitskopie::~Arbeitskopie() {
  if (ordner_.empty()) return;
  std::error_code ignored;
  // The error_code overload is used because a destructor must not throw; if removal fails, the
  // remains stay in the temporary directory.
  fs::remove_all(ordner_, ignored);
}

Arbeitskopie Arbeitskopie::anlegen(const fs::path& quelle) {
  const auto name = kPraefix + boost::uuids::to_string(boost::uuids::random_generator()());
  std::error_code ec;
  const auto tmp = fs::temp_directory_path(ec);
  if (ec) throw AppError::invalid(ec.message());
  const auto ordner = tmp / name;
  // mkdir fails when the name already exists, even as a symbolic link, so the folder is always one
  // newly created here with mode 0700.
  if (::mkdir(ordner.c_str(), 0700) != 0) throw AppError::invalid(std::strerror(errno));
  // Takes ownership of the folder before anything is copied: if a copy below throws, the
  // destructor removes the folder with whatever was written.
  Arbeitskopie kopie(ordner, ordner / (name + ".db"));
  kopieren(quelle, kopie.datei_);
  auto wal = quelle;
  // SQLite finds the log by the database's name plus "-wal", so the copy's log must follow the
  // copy's new name. Without it, transactions committed but not yet checkpointed would be absent.
  // A source with no log gives false here, not an exception.
  wal += "-wal";
  if (fs::is_regular_file(wal, ec)) {
    auto ziel = kopie.datei_;
    ziel += "-wal";
    kopieren(wal, ziel);
  }
  return kopie;
}

void pruefen(const fs::path& datei) {
  SQLite::Database db(datei, SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX);
  // Set before any table is read, so that SQL inside the file's schema cannot call functions or
  // virtual tables that SQLite does not mark as harmless.
  db.exec("PRAGMA trusted_schema = OFF");
  const auto beschaedigt = [](const std::string& text) {
    return AppError::invalid(
        std::string(tr("Die gewählte Datenbank ist beschädigt", "The selected database is damaged")) + ": " + text);
  };
  try {
    auto st = store::sql::prepare(db, "PRAGMA integrity_check");
    std::string antwort;
    if (st.executeStep()) antwort = st.getColumn(0).getString();
    // An intact file answers with exactly one row, "ok". The second step catches further rows, and
    // no answer at all leaves `antwort` empty, which is refused too.
    if (antwort != "ok" || st.executeStep()) throw beschaedigt(antwort);
  } catch (const SQLite::Exception& e) {
    // The mask reduces an extended code to its primary one: 267 (SQLITE_CORRUPT_VTAB) & 0xff is
    // 11, SQLITE_CORRUPT. Errors that are neither, such as a locked file, pass on unchanged.
    if ((e.getErrorCode() & 0xff) == SQLITE_NOTADB) keine_datenbank_der_anwendung(e.what());
    if ((e.getErrorCode() & 0xff) != SQLITE_CORRUPT) throw;
    throw beschaedigt(e.what());
  }
  // Every row is copied whole: one far larger than any this program writes is refused before.
  const auto groesste = store::sql::one<std::int64_t>(db, "SELECT coalesce(max(mx_payload), 0) FROM dbstat");
  // mx_payload is the largest payload on each page, so the maximum over dbstat finds the largest
  // entry without reading rows. An entry of exactly 32 MiB still passes.
  if (groesste > static_cast<std::int64_t>(kZeileHoechstens))
    throw AppError::invalid(fmt::format("{} ({} MiB)",
                                        tr("Die gewählte Datenbank enthält einen Eintrag, der größer ist als erlaubt",
                                           "The selected database holds an entry larger than allowed"),
                                        kZeileHoechstens >> 20));
  const auto v = store::migrations::version(db);
  // Has to come before vorbild(v), which can only build versions that this program has migrations
  // for.
  store::migrations::pruefe_nicht_neuer(v);
  if (v == 0) keine_datenbank_der_anwendung();
  const auto soll = vorbild(v);
  const auto ist = aufbau_lesen(db);
  // Works in one direction: a missing table refuses the file, while an additional ordinary table
  // is let through.
  for (const auto& t : soll.tabellen)
    if (!ist.tabellen.contains(t)) keine_datenbank_der_anwendung();
  bool fremd = false;
  // Also one-directional: an object the file lacks is no reason to refuse, one that the migrations
  // do not build is.
  for (const auto& o : ist.objekte) fremd |= !soll.objekte.contains(o);
  for (const auto& e : ist.erzeugt) fremd |= !soll.erzeugt.contains(e);
  // Tried before the general refusal to give the more exact cause. For example, a file marked
  // version 5 with a trigger that first appears in version 7 is foreign to 5 but known to the
  // current schema, provided that still has it.
  if (fremd && passt_zu_neuerer_version(ist))
    throw AppError::invalid(fmt::format("{} ({})",
                                        tr("Die Versionsnummer der gewählten Datenbank passt nicht zu ihren Tabellen",
                                           "The version number of the selected database does not match its tables"),
                                        v));
  if (fremd)
    throw AppError::invalid(
        std::string(tr("Die gewählte Datenbank enthält Trigger, Sichten oder berechnete Spalten, "
                       "die ZentaVio nicht anlegt",
                       "The selected database holds triggers, views or generated columns that "
                       "ZentaVio does not create")));
  // The merge runs under the store's lock: it takes no more questions than one import may bring.
  const auto fragen = store::sql::one<std::int64_t>(db, "SELECT count(*) FROM questions");
  if (fragen > static_cast<std::int64_t>(transfer::import_record::max_questions))
    throw AppError::invalid(fmt::format(
        fmt::runtime(tr("Die gewählte Datenbank enthält mehr als {} Fragen; so viele werden nicht auf einmal "
                        "zusammengeführt",
                        "The selected database holds more than {} questions; that many are not merged at once")),
        transfer::import_record::max_questions));
}

}  // namespace zv::datenordner::zusammenfuehren_pruefung
