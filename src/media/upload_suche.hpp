#pragma once
// The live upload entries in answers and question-and-answer messages, and the teacher's two
// read-only views of them: files per session (overview) and the count of one session.
// Entries marked "deleted" and entries without a text "ref" are passed over everywhere.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace SQLite {
class Database;
}

namespace zv::media::upload_suche {

// One live entry; `document` is the row's own parsed text (the whole answer payload, or the
// message's entry), a copy per finding.
struct Fundstelle {
  std::int64_t row_id = 0;
  std::int64_t session_id = 0;
  std::string ref;
  std::uint64_t size = 0;  // the entry's "size" when a non-negative integer, else 0
  nlohmann::json document;
};

// One row of the overview.
struct SessionDateien {
  std::int64_t session_id = 0;
  std::string started_at;
  std::string titel;
  std::string kurs;
  bool laufend = false;
  std::uint64_t dateien = 0;
  std::uint64_t bytes = 0;
};

// {"session_id","started_at","titel","kurs","laufend","dateien","bytes"} in this order.
nlohmann::ordered_json to_json(const SessionDateien& row);

// The recorded size of an entry: "size" when it is a non-negative integer, else 0.
std::uint64_t erfasste_groesse(const nlohmann::json& entry);

// Whether the entry's "deleted" member is the value true.
bool geloescht(const nlohmann::json& entry);

// Every live entry of every answer ("file", then "more_files"). Database failures throw.
std::vector<Fundstelle> antworten_mit_datei(SQLite::Database& db);

// Every live entry of every message.
std::vector<Fundstelle> nachrichten_mit_datei(SQLite::Database& db);

// Sessions with at least one live entry, by id: distinct references, and their bytes (the file's
// size on disk where it is a stored file, else the first recorded size).
std::vector<SessionDateien> uebersicht(SQLite::Database& db, const std::filesystem::path& media_folder);

// The number of live files handed in during one session (each answer's and message's own); 0 for an
// unknown one.
std::uint64_t anzahl(SQLite::Database& db, std::int64_t session_id);

}  // namespace zv::media::upload_suche
