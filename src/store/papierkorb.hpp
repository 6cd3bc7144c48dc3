#pragma once
// The trash: every deletion of content is captured as one restorable entry; later deletions
// of rows an entry refers to are noted in that entry.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "store/row_ref.hpp"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite
struct sqlite3_value;

namespace zv::store::papierkorb {

using Json = nlohmann::json;

struct RowRefHash {
  std::size_t operator()(const RowRef& r) const noexcept {
    return std::hash<std::string>{}(r.tabelle) ^ (std::hash<std::int64_t>{}(r.rowid) * 0x9e3779b97f4a7c15ULL);
  }
};
using RowRefSet = std::unordered_set<RowRef, RowRefHash>;

struct GeloeschteZeile {
  std::int64_t rowid = 0;
  std::vector<Json> werte;  // one per column of `spalten`
};

struct GeaenderteZeile {
  std::int64_t rowid = 0;
  std::map<std::string, std::pair<Json, Json>> spalten;  // column -> (before, after)
};

struct Tabelle {
  std::vector<std::string> spalten;
  std::vector<GeloeschteZeile> geloescht;
  std::vector<GeaenderteZeile> geaendert;
};

struct Inhalt {
  std::map<std::string, Tabelle> tabellen;
  std::vector<RowRef> tot;
};

struct Geladen {
  std::int64_t id = 0;
  std::string titel;
  Inhalt inhalt;
};

struct Fremdschluessel {
  std::string ziel;
  bool set_null = false;
  bool cascade = false;
};
using FremdschluesselMap = std::map<std::string, Fremdschluessel>;

// (table, old rowid) -> new rowid
using IdMap = std::map<std::pair<std::string, std::int64_t>, std::int64_t>;

// --- content format ---
Inhalt lese_inhalt(std::string_view text);  // throws std::invalid_argument with the reader's text
std::string schreibe_inhalt(const Inhalt& inhalt);

// --- values ---
Json wert(SQLite::Statement& row, int column);
Json wert(sqlite3_value* value);
void binde_sql_wert(SQLite::Statement& statement, int index, const Json& value);
// Same kind (non-negative integer, negative integer, real, …) and same value.
bool gleich(const Json& a, const Json& b);
std::optional<std::int64_t> als_rowid(const Json& value);

// --- capture ---
// First column of a one-row query with ?1 = id, or "" for no row, NULL, non-text or failure.
std::string titel(SQLite::Database& db, const char* query, std::int64_t id);

// Watches every row change from its construction on, inside a savepoint, keeping the old values of
// each row it sees changed or deleted; `abschliessen` compares those rows with what they hold now and
// stores the difference as one entry. Its cost follows the rows the deletion touches, not the size of
// the database. Destroyed without `abschliessen`, it rolls everything back.
class Aufnahme {
 public:
  explicit Aufnahme(SQLite::Database& db);
  ~Aufnahme();
  Aufnahme(const Aufnahme&) = delete;
  Aufnahme& operator=(const Aufnahme&) = delete;
  void abschliessen(std::string_view art, std::string_view titel);

  struct Bild;  // what the capture saw

 private:
  void zuschauen_beenden() noexcept;
  SQLite::Database& db_;
  std::unique_ptr<Bild> vorher_;
  bool offen_ = false;
};

// Runs `operation(db)` as one captured deletion and hands back its value. The operation may use
// savepoints of its own but must not BEGIN a transaction. Any failure undoes everything.
template <typename Operation>
auto mit_papierkorb(SQLite::Database& db, std::string_view art, std::string_view titel, Operation&& operation) {
  Aufnahme aufnahme(db);
  if constexpr (std::is_void_v<std::invoke_result_t<Operation, SQLite::Database&>>) {
    std::forward<Operation>(operation)(db);
    aufnahme.abschliessen(art, titel);
  } else {
    auto result = std::forward<Operation>(operation)(db);
    aufnahme.abschliessen(art, titel);
    return result;
  }
}

// "playlist", "section" or "block" for a playlist node.
std::string playlist_art(SQLite::Database& db, std::int64_t id);
// Title of a session entry: playlist, stored playlist name, course or "Session", " · ", local start.
std::string session_titel(SQLite::Database& db, std::int64_t id);

void speichern(SQLite::Database& db, std::int64_t id, const Inhalt& inhalt);
std::vector<Geladen> eintraege(SQLite::Database& db, std::optional<std::int64_t> ausser = std::nullopt);

// --- references ---
FremdschluesselMap fremdschluessel(SQLite::Database& db, const std::string& table);
bool vorhanden(SQLite::Database& db, const std::string& table, std::int64_t rowid);
RowRefSet eigene(const Inhalt& inhalt);
RowRefSet bezuege(SQLite::Database& db, const Inhalt& inhalt);
std::vector<std::int64_t> bezuege_auf(SQLite::Database& db, const std::string& table);
// Titles of the entries (ascending id) whose restore still needs the row.
std::vector<std::string> eintraege_mit_bezug(SQLite::Database& db, const std::string& table, std::int64_t rowid);
// The entries that hold the course, its participants or its sessions (ascending id), and their
// removal for good, as the purge of its names does.
std::vector<std::int64_t> kurs_eintraege(SQLite::Database& db, std::int64_t course_id);
std::int64_t kurs_bereinigen(SQLite::Database& db, std::int64_t course_id);
namespace gruppenplan_umschreiben {
void gehe(Json& value, const IdMap& ids);
}

// --- restore ---
void wiederherstellen(SQLite::Database& db, std::int64_t id);
void verweise_umschreiben(SQLite::Database& db, Inhalt& inhalt, const IdMap& ids);

// --- list and retention ---
struct Eintrag {
  std::int64_t id = 0;
  std::string art, titel, geloescht_am, endet_am;
  std::int64_t zeilen = 0;
};
nlohmann::ordered_json to_json(const Eintrag& e);
std::vector<Eintrag> liste(SQLite::Database& db);
std::int64_t frist_tage(SQLite::Database& db);
std::int64_t frist_setzen(SQLite::Database& db, std::int64_t tage);
std::int64_t alte_leeren(SQLite::Database& db);
// Drops the entry for good (an unknown id changes nothing), then the courses only it still held.
void eintrag_loeschen(SQLite::Database& db, std::int64_t id);
// Drops every entry for good, then the courses only they still held.
void leeren(SQLite::Database& db);

}  // namespace zv::store::papierkorb
