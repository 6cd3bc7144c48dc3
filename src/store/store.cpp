#include "store/store.hpp"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "question/cloze.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "store/lift.hpp"
#include "store/migrations.hpp"
#include "store/namen.hpp"
#include "store/sql.hpp"
#include "common/text.hpp"

namespace zv::store {
namespace {

constexpr int busy_timeout_ms = 5000;

bool recorded_table(std::string_view table) { return table != "papierkorb" && !table.starts_with("questions_fts"); }

void deletion_hook(void* list, int op, const char* database, const char* table, sqlite3_int64 rowid) {
  if (op != SQLITE_DELETE || std::string_view(database) != "main" || !recorded_table(table)) return;
  auto& liste = *static_cast<Loeschliste*>(list);
  try {
    std::lock_guard lock(liste.mutex);
    liste.zeilen.push_back({std::string(table), rowid});
  } catch (...) {
    // Never throw into SQLite; a lost entry only weakens the trash's bookkeeping.
  }
}

// SQLite empties a table by a DELETE without WHERE in one step that the update hook never sees.
// Answering SQLITE_IGNORE for the DELETE action keeps the statement but makes it delete row by
// row. Where a DROP asks for the same action, IGNORE would silently skip the DROP instead: schema
// tables are left alone, and so is the table that the DROP just announced.
int deletion_authorizer(void* list, int action, const char* arg1, const char*, const char* database, const char*) {
  auto& dropping = static_cast<Loeschliste*>(list)->drop_in_arbeit;
  const std::string_view name = arg1 != nullptr ? arg1 : "";
  switch (action) {
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_DROP_VTABLE: dropping.assign(name); return SQLITE_OK;
    case SQLITE_DELETE:
      if (!dropping.empty() && name == dropping) {
        dropping.clear();
        return SQLITE_OK;
      }
      if (database == nullptr || std::string_view(database) != "main" || name.starts_with("sqlite_") ||
          !recorded_table(name))
        return SQLITE_OK;
      return SQLITE_IGNORE;
    default: return SQLITE_OK;
  }
}

// What every connection the store opens carries: extended result codes, the busy timeout, the
// SQL function of cloze bodies and the name collation.
void prepare_connection(SQLite::Database& db) {
  sqlite3_extended_result_codes(db.getHandle(), 1);
  db.setBusyTimeout(busy_timeout_ms);
  question::cloze::register_sql(db.getHandle());
  namen::register_collation(db.getHandle());
}

void check_linked_sqlite() {
  pruefe_sqlite(sqlite3_libversion_number(), sqlite3_compileoption_used("ENABLE_FTS5") != 0,
                sqlite3_compileoption_used("OMIT_JSON") == 0);
}

// Paths go to SQLite as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& p) { return common::text::valid_utf8(p.string()); }

void vacuum_into(SQLite::Database& db, const std::filesystem::path& ziel) {
  auto st = sql::prepare(db, "VACUUM INTO ?1", path_text(ziel));
  st.exec();
}

// The program's mark in the file header ("ZVIO"). Databases of versions before it carry none and
// are known by their tables.
constexpr std::int64_t kApplicationId = 0x5A56494F;

// A database of another program (copied in under our name, picked by mistake) is refused before
// anything is written to it: taken over, it would be filled with our tables and sample content.
void pruefe_eigene(SQLite::Database& db, std::uint32_t v) {
  const auto id = sql::one<std::int64_t>(db, "PRAGMA application_id");
  if (id == kApplicationId) return;
  bool eigene = false;
  if (id == 0) {
    const auto tabellen = sql::one<std::int64_t>(db, "SELECT count(*) FROM sqlite_master");
    const auto unsere = sql::one<std::int64_t>(
        db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('topics', 'questions', 'sessions')");
    eigene = v == 0 ? tabellen == 0 : unsere == 3;
  }
  if (!eigene)
    throw SQLite::Exception(std::string(tr("Die Datei ist keine Datenbank von ZentaVio (sie gehört zu einem anderen "
                                           "Programm) und wird nicht verwendet",
                                           "The file is not a ZentaVio database (it belongs to another program) and "
                                           "is not used")),
                            SQLITE_MISMATCH);
}

// One transaction around the lift at opening: thousands of rows cost one commit, not one each.
void lift_at_opening(SQLite::Database& db) {
  SQLite::Transaction transaction(db);
  lift::run(db);
  transaction.commit();
}

// Best effort: without the indexes every look-up still answers, only slower; the next open tries again.
void indexes_at_opening(SQLite::Database& db) {
  try {
    migrations::indexes_anlegen(db);
  } catch (const std::exception& e) {
    fmt::print(stderr, "Indizes nicht angelegt: {}\n", e.what());
  }
}

// Best effort: a file that cannot be copied is still migrated.
void safety_copy(SQLite::Database& db, const std::filesystem::path& path, std::uint32_t v) {
  std::string extension = "v";
  extension += std::to_string(v);
  extension += ".backup.db";
  auto copy = path;
  copy.replace_extension(extension);
  std::error_code ignored;
  std::filesystem::remove(copy, ignored);
  try {
    vacuum_into(db, copy);
  } catch (const std::exception&) {
  }
}

}  // namespace

std::vector<RowRef> Loeschliste::nehmen() {
  std::vector<RowRef> taken;
  std::lock_guard lock(mutex);
  taken.swap(zeilen);
  return taken;
}

std::shared_ptr<Loeschliste> loeschungen_mitschreiben(SQLite::Database& db) {
  auto liste = std::make_shared<Loeschliste>();
  sqlite3_set_authorizer(db.getHandle(), &deletion_authorizer, liste.get());
  sqlite3_update_hook(db.getHandle(), &deletion_hook, liste.get());
  return liste;
}

void pruefe_sqlite(int version_number, bool fts5, bool json) {
  if (version_number >= 3040000 && fts5 && json) return;
  const int major = version_number / 1000000, minor = version_number / 1000 % 1000, patch = version_number % 1000;
  throw SQLite::Exception(
      fmt::format("{} ({}.{}.{}{}{})",
                  tr("Die SQLite-Bibliothek ist zu alt oder ohne FTS5 und JSON gebaut; nötig ist 3.40 oder neuer",
                     "The SQLite library is too old or built without FTS5 and JSON; 3.40 or newer is needed"),
                  major, minor, patch, fts5 ? "" : ", -FTS5", json ? "" : ", -JSON"),
      SQLITE_ERROR);
}

void ensure_topic_exists(SQLite::Database& db, std::int64_t topic_id) {
  if (sql::one<std::int64_t>(db, "SELECT count(*) FROM topics WHERE id = ?1", topic_id) == 0)
    throw AppError::not_found();
}

Store::Store(std::shared_ptr<Loeschliste> loeschungen, std::unique_ptr<SQLite::Database> conn,
             std::unique_ptr<Dateiwache> wache, bool neu_oder_migriert, std::filesystem::path pfad)
    : loeschungen_(std::move(loeschungen)),
      conn_mutex_(std::make_unique<std::mutex>()),
      conn_(std::move(conn)),
      wache_(std::move(wache)),
      neu_oder_migriert_(neu_oder_migriert),
      pfad_(std::move(pfad)),
      lesepool_(std::make_unique<Lesepool>()) {}

void Store::stand_merken() noexcept {
  if (!wache_ || wache_->merken(*conn_)) return;
  (void)offene_transaktion_zurueckrollen();
  fehler_abholen();
}

void Store::datei_pruefen() {
  if (wache_) wache_->pruefen(*conn_);
}

Store Store::open(const std::filesystem::path& path) {
  check_linked_sqlite();
  auto db = std::make_unique<SQLite::Database>(
      path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX);
  prepare_connection(*db);
  // SQLite falls back to reading alone where the file or its folder cannot be written; a store
  // whose every write fails is no store to start with.
  if (sqlite3_db_readonly(db->getHandle(), "main") == 1)
    throw SQLite::Exception(std::string(tr("Die Datenbankdatei lässt sich nur lesen, nicht schreiben",
                                           "The database file can be read but not written")),
                            SQLITE_READONLY);
  // A file of a newer program is refused before anything could write to it: even the switch to
  // WAL rewrites the file header.
  const std::uint32_t v = migrations::version(*db);
  pruefe_eigene(*db, v);
  migrations::pruefe_nicht_neuer(v);
  db->exec("PRAGMA journal_mode = WAL");
  db->exec("PRAGMA foreign_keys = ON");
  if (v >= 1 && v < migrations::aktuelle_version) safety_copy(*db, path, v);
  migrations::migrate(*db);
  if (sql::one<std::int64_t>(*db, "PRAGMA application_id") != kApplicationId)
    db->exec("PRAGMA application_id = " + std::to_string(kApplicationId));
  indexes_at_opening(*db);
  lift_at_opening(*db);
  const auto pfad = std::filesystem::absolute(path);
  auto wache = Dateiwache::anlegen(*db, pfad);
  auto liste = loeschungen_mitschreiben(*db);
  return Store(std::move(liste), std::move(db), std::move(wache), v < migrations::aktuelle_version, pfad);
}

Store Store::open_in_memory() {
  check_linked_sqlite();
  auto db = std::make_unique<SQLite::Database>(
      ":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX);
  prepare_connection(*db);
  db->exec("PRAGMA foreign_keys = ON");
  migrations::migrate(*db);
  db->exec("PRAGMA application_id = " + std::to_string(kApplicationId));
  indexes_at_opening(*db);
  lift_at_opening(*db);
  Dateiwache::tabelle_anlegen(*db);
  auto liste = loeschungen_mitschreiben(*db);
  return Store(std::move(liste), std::move(db), nullptr, false, {});
}

SQLite::Database Store::nur_lesend(const std::filesystem::path& path) {
  SQLite::Database db(path, SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX);
  db.exec("PRAGMA query_only = ON");
  prepare_connection(db);
  return db;
}

std::unique_ptr<SQLite::Database> Store::lesend_beginnen() {
  std::unique_ptr<SQLite::Database> db;
  {
    std::lock_guard lock(lesepool_->mutex);
    if (!lesepool_->frei.empty()) {
      db = std::move(lesepool_->frei.back());
      lesepool_->frei.pop_back();
    }
  }
  if (!db) db = std::make_unique<SQLite::Database>(nur_lesend(pfad_));
  db->exec("BEGIN");
  return db;
}

void Store::lesend_beenden(std::unique_ptr<SQLite::Database> db) noexcept {
  if (!db) return;
  // A connection whose transaction cannot end is dropped rather than pooled with a stale snapshot.
  if (sqlite3_get_autocommit(db->getHandle()) == 0 &&
      sqlite3_exec(db->getHandle(), "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK)
    return;
  try {
    std::lock_guard lock(lesepool_->mutex);
    lesepool_->frei.push_back(std::move(db));
  } catch (...) {
  }
}

void Store::loeschungen_uebergeben(bool failed) noexcept {
  try {
    const auto rows = loeschungen_->nehmen();
    if (!rows.empty()) uebergabe_(*conn_, rows, failed);
  } catch (...) {
    // The trash bookkeeping never changes the outcome of the access.
  }
  (void)offene_transaktion_zurueckrollen();
}

std::optional<Store::OffeneTransaktion> Store::offene_transaktion_zurueckrollen() noexcept {
  sqlite3* handle = conn_->getHandle();
  if (sqlite3_get_autocommit(handle) != 0) {
    sql::reset_statements(*conn_);
    return std::nullopt;
  }
  OffeneTransaktion offen{sqlite3_extended_errcode(handle), {}};
  try {
    offen.text = sqlite3_errmsg(handle);
  } catch (...) {
  }
  // A statement still in progress would hold the transaction (and every later one) open.
  sql::reset_statements(*conn_);
  (void)sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
  return offen;
}

void Store::fehler_abholen() noexcept {
  (void)sqlite3_exec(conn_->getHandle(), "PRAGMA schema_version", nullptr, nullptr, nullptr);
}

void Store::nach_fehlschlag() noexcept {
  (void)offene_transaktion_zurueckrollen();
  fehler_abholen();
  loeschungen_uebergeben(true);
}

void Store::offen_gebliebenes_pruefen() {
  const auto offen = offene_transaktion_zurueckrollen();
  if (!offen) return;
  fehler_abholen();
  loeschungen_uebergeben(true);
  transaktion_blieb_offen(*offen);
}

void Store::transaktion_blieb_offen(const OffeneTransaktion& offen) {
  std::string text(tr("Die Änderung wurde nicht gespeichert, die Transaktion wurde zurückgerollt",
                      "The change was not saved; the transaction was rolled back"));
  const bool failed = offen.code != SQLITE_OK && offen.code != SQLITE_DONE && offen.code != SQLITE_ROW;
  if (failed) text += ": " + offen.text;
  throw SQLite::Exception(text, failed ? offen.code : SQLITE_ERROR);
}

void Store::abschliessen() {
  try {
    datei_pruefen();
  } catch (const std::exception& e) {
    fmt::print(stderr, "WAL-Checkpoint beim Beenden ausgelassen: {}\n", e.what());
    return;
  }
  with([](SQLite::Database& db) {
    try {
      auto st = sql::prepare(db, "PRAGMA wal_checkpoint(TRUNCATE)");
      if (!st.executeStep()) throw sql::NoRow();
      const auto busy = sql::get<std::int64_t>(st.getColumn(0));
      const auto log = sql::get<std::int64_t>(st.getColumn(1));
      const auto written = sql::get<std::int64_t>(st.getColumn(2));
      if (busy != 0)
        fmt::print(stderr,
                   "WAL-Checkpoint beim Beenden unvollständig (busy={}, Seiten im WAL={}, zurückgeschrieben={})\n",
                   busy, log, written);
    } catch (const std::exception& e) {
      fmt::print(stderr, "WAL-Checkpoint beim Beenden fehlgeschlagen: {}\n", e.what());
    }
  });
}

void Store::backup_to(const std::filesystem::path& ziel) {
  std::lock_guard lock(*conn_mutex_);
  const detail::ZugriffMarke marke;
  std::error_code ec;
  const bool da = std::filesystem::exists(std::filesystem::symlink_status(ziel, ec));
  try {
    vacuum_into(*conn_, ziel);
  } catch (...) {
    // A copy that failed halfway (a full disk) is no copy: nothing of it stays.
    if (!da) std::filesystem::remove(ziel, ec);
    throw;
  }
}

std::int64_t Store::aenderungszaehler() {
  return with([](SQLite::Database& db) -> std::int64_t { return sqlite3_total_changes64(db.getHandle()); });
}

}  // namespace zv::store
