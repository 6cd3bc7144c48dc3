#pragma once
// The handle to the one database file: its single writer connection behind a mutex, the rows
// deleted since the last access, and whether this open created or migrated the file.
//
// Every store function of every module takes a borrowed `SQLite::Database&` and runs inside
// `Store::with`; nothing else holds a writer connection. `with` is not re-entrant.
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/dateiwache.hpp"
#include "store/row_ref.hpp"

namespace zv::store {

using papierkorb::RowRef;

// Rows deleted on the writer connection since the last hand-over to the trash. The deletion
// hook appends under `mutex` while the deleting thread holds the connection.
struct Loeschliste {
  std::mutex mutex;
  std::vector<RowRef> zeilen;
  // The table a DROP statement being prepared has announced (the connection's authorizer tracks
  // it; only touched on the thread that holds the connection).
  std::string drop_in_arbeit;

  // The whole content, leaving the list empty.
  std::vector<RowRef> nehmen();
};

// Registers the deletion hook on the connection and returns the list it fills: deletions in the
// database "main", except in `papierkorb` and the `questions_fts*` tables. Also makes SQLite report
// the rows of a DELETE without WHERE one by one (it would otherwise empty such a table silently).
// The list must outlive the connection; a Store keeps both.
std::shared_ptr<Loeschliste> loeschungen_mitschreiben(SQLite::Database& db);

// Throws, with a bilingual text, when the linked SQLite is older than 3.40 or lacks FTS5 or JSON.
void pruefe_sqlite(int version_number, bool fts5, bool json);

// Fails with the not-found AppError when no topic has this id.
void ensure_topic_exists(SQLite::Database& db, std::int64_t topic_id);

class Store {
 public:
  // Opens or creates the file, refuses a file of a newer schema without touching it, keeps a
  // safety copy "<name>.v<K>.backup.db" before migrating a file at version K (1..55), migrates it to
  // the current version, lifts the German language versions and installs the deletion hook.
  static Store open(const std::filesystem::path& path);
  // An empty database of the current schema in memory.
  static Store open_in_memory();
  // A separate read-only connection to the file; every write fails ("query_only").
  static SQLite::Database nur_lesend(const std::filesystem::path& path);

  // Runs f(connection) on a pooled read-only connection to the file inside one read transaction,
  // so that f sees one snapshot while the writer connection stays free for live writes. The
  // in-memory store has no second connection: there f runs inside `with`.
  template <class F>
  std::invoke_result_t<F&, SQLite::Database&> lesen(F&& f);

  Store(Store&&) noexcept = default;
  Store& operator=(Store&&) noexcept = default;
  ~Store() = default;

  // Runs f(connection) under the store's lock and returns its result. First it makes sure that the
  // file under the store's path is still the one it opened: one deleted or replaced under the
  // running program (a sync tool, a careless copy) would take every later write with it unseen,
  // so the access fails instead (SQLITE_CANTOPEN, saying so). Afterwards, still under the
  // lock, the rows deleted during the access go to the trash bookkeeping, flagged as failed when f
  // threw (the exception then propagates) or returned an unexpected std::expected. An access that
  // leaves a transaction open is rolled back and fails with a SQLite::Exception, whatever f returned.
  template <class F>
  std::invoke_result_t<F&, SQLite::Database&> with(F&& f);

  // Shutdown checkpoint: writes the log back and truncates it; reports only on standard error.
  void abschliessen();
  // A complete, compacted copy of the database at `ziel` ("VACUUM INTO"; the file must not exist
  // or be empty). Also once the file was deleted or replaced: the copy is what can still be saved.
  void backup_to(const std::filesystem::path& ziel);
  // Rows inserted, changed or deleted through the writer connection since it was opened.
  std::int64_t aenderungszaehler();

  // True when the file was new or migrated by this open; false for the in-memory store.
  bool neu_oder_migriert() const noexcept { return neu_oder_migriert_; }

  // Who receives the rows deleted during an access; papierkorb::geloeschtes_vermerken unless a
  // test replaces it to watch the hand-over.
  using Uebergabe = std::function<void(SQLite::Database&, const std::vector<RowRef>&, bool failed)>;
  void uebergabe_ersetzen(Uebergabe uebergabe) { uebergabe_ = std::move(uebergabe); }

 private:
  Store(std::shared_ptr<Loeschliste> loeschungen, std::unique_ptr<SQLite::Database> conn,
        std::unique_ptr<Dateiwache> wache, bool neu_oder_migriert, std::filesystem::path pfad);
  // Idle read-only connections for `lesen`, opened on demand.
  struct Lesepool {
    std::mutex mutex;
    std::vector<std::unique_ptr<SQLite::Database>> frei;
  };
  // A pooled connection with its read transaction begun, and its return after the transaction ends.
  std::unique_ptr<SQLite::Database> lesend_beginnen();
  void lesend_beenden(std::unique_ptr<SQLite::Database> db) noexcept;
  // Hands the caught deletions to the trash; its failures never change the access's outcome.
  void loeschungen_uebergeben(bool failed) noexcept;
  // An access must end with no transaction open: a commit that failed (a full disk, an I/O error)
  // and was swallowed would otherwise leave one, every later write would nest into it, seem to
  // succeed, and never be committed. Resets every statement still in progress (a kept statement
  // whose step failed, say on a locked file, would otherwise refuse every later transaction), rolls
  // an open transaction back and returns the connection's last failure (code and text) as it was
  // before; nothing when none was open.
  struct OffeneTransaktion {
    int code;
    std::string text;
  };
  std::optional<OffeneTransaktion> offene_transaktion_zurueckrollen() noexcept;
  // After a failed write (a full disk) SQLite keeps the failure for the next read to report, and a
  // statement that meets it rolls back the whole transaction it runs in: the next access would
  // fail, or worse, go on writing outside its transaction. One read at once takes that failure.
  void fehler_abholen() noexcept;
  // Fails the access whose transaction stayed open ("db", with the cause).
  [[noreturn]] static void transaktion_blieb_offen(const OffeneTransaktion& offen);
  // After f threw: undoes what it left open, takes SQLite's kept failure and hands the access's
  // deletions over as failed.
  void nach_fehlschlag() noexcept;
  // After f returned: an access that left a transaction open is rolled back and fails.
  void offen_gebliebenes_pruefen();
  // Fails when the file under `pfad_` is gone or another than the one opened, or when its bytes
  // were changed past SQLite (an older copy copied over it): this connection would go on from
  // pages it still holds and overwrite what the copy brought, unseen.
  void datei_pruefen();
  // After an access: how the file looks now that this program has used it.
  void stand_merken() noexcept;

  // Declared before the connection so that it is destroyed after it (the hook points at it).
  std::shared_ptr<Loeschliste> loeschungen_;
  std::unique_ptr<std::mutex> conn_mutex_;
  std::unique_ptr<SQLite::Database> conn_;
  // Declared after the connection so that it is destroyed before it (it hooks into it). None in memory.
  std::unique_ptr<Dateiwache> wache_;
  bool neu_oder_migriert_ = false;
  // Empty for the in-memory store.
  std::filesystem::path pfad_;
  std::unique_ptr<Lesepool> lesepool_;
  Uebergabe uebergabe_ = &papierkorb::geloeschtes_vermerken;
};

namespace detail {
// How deep this thread is inside Store::with (work that takes the store's lock itself must not run there).
inline thread_local int zugriffe_dieses_threads = 0;
struct ZugriffMarke {
  ZugriffMarke() noexcept { ++zugriffe_dieses_threads; }
  ~ZugriffMarke() { --zugriffe_dieses_threads; }
  ZugriffMarke(const ZugriffMarke&) = delete;
  ZugriffMarke& operator=(const ZugriffMarke&) = delete;
};

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <class R>
bool ist_fehlschlag(const R& r) {
  if constexpr (is_expected<std::remove_cvref_t<R>>::value)
    return !r.has_value();
  else
    return false;
}
}  // namespace detail

// True while the calling thread runs inside Store::with.
inline bool im_zugriff() noexcept { return detail::zugriffe_dieses_threads > 0; }

template <class F>
std::invoke_result_t<F&, SQLite::Database&> Store::with(F&& f) {
  using R = std::invoke_result_t<F&, SQLite::Database&>;
  std::lock_guard lock(*conn_mutex_);
  const detail::ZugriffMarke marke;
  datei_pruefen();
  struct Nachher {
    Store& store;
    ~Nachher() { store.stand_merken(); }
  } nachher{*this};
  if constexpr (std::is_void_v<R>) {
    try {
      std::invoke(f, *conn_);
    } catch (...) {
      nach_fehlschlag();
      throw;
    }
    offen_gebliebenes_pruefen();
    loeschungen_uebergeben(false);
  } else {
    auto run = [&]() -> R {
      try {
        return std::invoke(f, *conn_);
      } catch (...) {
        nach_fehlschlag();
        throw;
      }
    };
    R result = run();
    offen_gebliebenes_pruefen();
    loeschungen_uebergeben(detail::ist_fehlschlag(result));
    if constexpr (std::is_reference_v<R>)
      return std::forward<R>(result);
    else
      return result;
  }
}

template <class F>
std::invoke_result_t<F&, SQLite::Database&> Store::lesen(F&& f) {
  if (pfad_.empty()) return with(std::forward<F>(f));
  auto db = lesend_beginnen();
  struct Rueckgabe {
    Store& store;
    std::unique_ptr<SQLite::Database>& db;
    ~Rueckgabe() { store.lesend_beenden(std::move(db)); }
  } rueckgabe{*this, db};
  return std::invoke(f, *db);
}

}  // namespace zv::store
