#pragma once
// The schema versions of the database file ("PRAGMA user_version") and the scripts that lead from
// one to the next. Script k turns version k-1 into version k; an empty file runs all of them, so old
// and new files end in the same structure.
#include <cstdint>
#include <string>

namespace SQLite {
class Database;
}

namespace zv::store::migrations {

inline constexpr std::uint32_t aktuelle_version = 57;

// The SQL text of script k (1 <= k <= aktuelle_version).
const std::string& script(std::uint32_t k);

// The schema version of the main database; a negative stored value fails (out of range).
std::uint32_t version(SQLite::Database& db);

// Throws the refusal of a file written by a newer program when v is above the current version.
void pruefe_nicht_neuer(std::uint32_t v);

// Brings the main database to the current version, or refuses a newer file (nothing changed).
void migrate(SQLite::Database& db);

// Brings the main database up to version `ziel` (used by tests to make files of older versions).
// Each script commits together with its version number; foreign keys are off while the scripts
// run. The last script of the run commits only after the foreign-key check found nothing; when it
// finds violations that script is rolled back, so every later open meets the same outcome.
void migrate_to(SQLite::Database& db, std::uint32_t ziel);

// The look-up indexes that the scripts never made: a deletion's cascades, a session's rows and a
// topic's next place would otherwise scan their whole table. Created in one transaction when any is
// missing; they change no table and leave user_version as it is, so files of the same version,
// samples, merges and older copies of the program read the file as before. Throws (nothing
// changed) when the file cannot take them.
void indexes_anlegen(SQLite::Database& db);

}  // namespace zv::store::migrations
