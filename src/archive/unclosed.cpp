/*
 * Keeps the ids of improperly ended sessions as a JSON array under one settings key, which is the
 * only state the functions share. end_and_note extends that array at startup, noted joins it with
 * the session rows for display, and acknowledge drops the entry. Only ids are stored, so names and
 * times are read fresh on each call.
 */
#include "archive/unclosed.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <nlohmann/json.hpp>

#include "archive/archive.hpp"
#include "archive/view_sql.hpp"
#include "common/json/strict.hpp"
#include "store/einstellungen.hpp"
#include "store/sql.hpp"

namespace zv::archive::unclosed {

namespace {

constexpr std::string_view kKey = "sitzung.nicht_beendet";

// A stored value that does not parse to an array counts as nothing noted, and elements that are
// not integers are skipped, so a damaged entry does not stop the caller.
std::vector<std::int64_t> noted_ids(SQLite::Database& db) {
  std::vector<std::int64_t> ids;
  const auto list = common::json::parse_or_null(store::einstellungen::lesen(db, kKey).value_or(""));
  if (!list.is_array()) return ids;
  for (const auto& id : list)
    if (id.is_number_integer()) ids.push_back(id.get<std::int64_t>());
  return ids;
}

}  // namespace

std::int64_t end_and_note(SQLite::Database& db) {
  std::int64_t ended = 0;
  store::sql::in_savepoint(db, "nicht_beendet", [&] {
    // Earlier ids stay in front, so sessions from several starts pile up until they are
    // acknowledged. Example: with 4 and 7 noted and 9 still running, before is 2 and the list
    // written is 4, 7, 9.
    auto ids = noted_ids(db);
    const auto before = ids.size();
    store::sql::for_each_row(db, "SELECT id FROM sessions WHERE ended_at IS NULL AND suspended_at IS NULL ORDER BY id",
                             [&](const SQLite::Statement& r) { ids.push_back(r.getColumn(0).getInt64()); });
    // Leaves only the lambda: nothing was running, so the entry stays untouched and the function
    // returns 0.
    if (ids.size() == before) return;
    // Must follow the query above, which finds the sessions by their missing ended_at; once they
    // are ended it would no longer match them.
    ended = end_orphan_sessions(db);
    store::einstellungen::schreiben(db, kKey, nlohmann::json(ids).dump());
  });
  return ended;
}

void to_json(nlohmann::ordered_json& j, const Session& s) {
  j = nlohmann::ordered_json::object();
  j["id"] = s.id;
  j["started_at"] = s.started_at;
  j["ended_at"] = or_null(s.ended_at);
  j["course_name"] = or_null(s.course_name);
  j["course_i18n_json"] = or_null(s.course_i18n_json);
  j["playlist_name"] = or_null(s.playlist_name);
  j["playlist_i18n_json"] = or_null(s.playlist_i18n_json);
}

// The ids travel as one JSON parameter that json_each expands, so the statement text is the same
// for any number of them. An id whose session row is gone matches nothing, and a repeated id still
// gives one row.
std::vector<Session> noted(SQLite::Database& db) {
  std::vector<Session> list;
  const auto ids = noted_ids(db);
  if (ids.empty()) return list;
  store::sql::for_each_row(
      db,
      "SELECT s.id, s.started_at, s.ended_at, c.name, c.i18n_json, COALESCE(p.name, s.playlist_name),\n"
      "       COALESCE(p.i18n_json, s.playlist_i18n_json)\n"
      "  FROM sessions s LEFT JOIN courses c ON c.id = s.course_id LEFT JOIN playlists p ON p.id = s.playlist_id\n"
      " WHERE s.id IN (SELECT value FROM json_each(?1))\n"
      " ORDER BY s.started_at DESC, s.id DESC",
      [&](const SQLite::Statement& r) {
        Session s;
        s.id = col<std::int64_t>(r, 0);
        s.started_at = col<std::string>(r, 1);
        s.ended_at = col<OptText>(r, 2);
        s.course_name = col<OptText>(r, 3);
        s.course_i18n_json = col<OptText>(r, 4);
        s.playlist_name = col<OptText>(r, 5);
        s.playlist_i18n_json = col<OptText>(r, 6);
        list.push_back(std::move(s));
      },
      nlohmann::json(ids).dump());
  return list;
}

void acknowledge(SQLite::Database& db) { store::einstellungen::entfernen(db, kKey); }

}  // namespace zv::archive::unclosed
