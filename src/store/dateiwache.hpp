#pragma once
// Watches that the file under the store's path stays the one the writer connection opened and
// that nobody changes its bytes past SQLite (a sync tool copying an older copy in place). Every
// look costs a stat and, when the file changed, one page read: never a read of the whole file.
//
// The mark: a random value in a one-row table, written anew whenever the log begins again (after
// a checkpoint, ours or another connection's), so that every checkpoint that moves the file on
// carries a value that no older copy can hold. When the log is empty the file must hold the
// connection's current value; while frames wait in the log it may still hold the one seen last.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

struct sqlite3;

namespace zv::store {

class Dateiwache {
 public:
  // Creates the table when missing, writes a new mark and takes over the automatic checkpoint of
  // the connection (SQLite's own threshold) to see when the log begins again. None when the file
  // cannot be looked at.
  static std::unique_ptr<Dateiwache> anlegen(SQLite::Database& db, const std::filesystem::path& pfad);
  // The mark's table alone (the in-memory store has it too, so that every database looks alike).
  static void tabelle_anlegen(SQLite::Database& db);

  Dateiwache(const Dateiwache&) = delete;
  Dateiwache& operator=(const Dateiwache&) = delete;
  ~Dateiwache();

  // Before an access: fails (SQLITE_CANTOPEN, saying so) when the file is gone, another one, or
  // its bytes were changed past SQLite; once so, always so.
  void pruefen(SQLite::Database& db);
  // After an access: a new mark when the log began again, and how the file looks now. False when
  // writing the mark failed (the caller clears the connection's kept failure).
  bool merken(SQLite::Database& db) noexcept;

 private:
  using Kennung = std::array<unsigned char, 16>;
  Dateiwache(SQLite::Database& db, std::filesystem::path pfad, std::uint64_t geraet, std::uint64_t knoten);
  static int log_geschrieben(void* wache, sqlite3* db, const char* name, int frames);
  // Where the mark lives in the file, and its current value, as this connection sees them; false
  // when there is none or it is older than the one known so far.
  bool ort_lesen(SQLite::Database& db);
  // Takes (zaehler, kennung) from the one row of a statement; false when it has no such row.
  bool kennung_aus(SQLite::Statement& st);
  bool kennung_schreiben(SQLite::Database& db) noexcept;
  bool kennung_eintragen(SQLite::Database& db) noexcept;
  // The mark's page as the file holds it (not the connection's cache or log); none when unreadable.
  std::optional<std::string> seite_in_datei(SQLite::Database& db) const noexcept;
  bool log_leer() const noexcept;
  // Which known mark the file's page holds now.
  std::optional<Kennung> in_datei_gefunden(const std::optional<std::string>& seite) const noexcept;
  void datei_stand_uebernehmen(SQLite::Database& db) noexcept;
  [[noreturn]] void fremd_melden();

  SQLite::Database& db_;
  std::filesystem::path pfad_;
  std::uint64_t geraet_ = 0;
  std::uint64_t knoten_ = 0;
  std::int64_t zeit_ns_ = -1;
  std::int64_t groesse_ = -1;
  std::int64_t datenstand_ = -1;
  std::int64_t seite_nr_ = 0;
  std::int64_t seitengroesse_ = 0;
  std::int64_t zaehler_ = -1;        // the current mark: a count that only grows ...
  Kennung sicht_{};                  // ... and a random value
  std::optional<Kennung> in_datei_;  // the mark the file held at the last look
  int frames_ = 0;                   // frames in the log after this connection's last commit
  bool log_neu_ = false;             // the log began again since the mark was written
  bool fremd_ = false;               // changed past SQLite: every later access fails
};

}  // namespace zv::store
