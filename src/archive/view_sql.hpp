#pragma once
// The pieces the archive's views of sessions share: SQL fragments over the session row `s` and
// the reading and writing of nullable columns.
#include <SQLiteCpp/Statement.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "store/sql.hpp"

namespace zv::archive {

// Pieces of the view statements; `s` is the session row.
constexpr const char* kPersons = "sp.client_id <> 'plenum' AND sp.client_id NOT LIKE 'group-%'";
constexpr const char* kJoinMode = "CASE WHEN s.join_verified = 1 THEN 'verified' ELSE s.join_mode END";
constexpr const char* kAsked =
    "(sq.opened_at IS NOT NULL OR EXISTS (SELECT 1 FROM answers a WHERE a.session_question_id = sq.id))";
constexpr const char* kRootPlaylist =
    "(WITH RECURSIVE up(id, parent_id) AS (\n"
    "    SELECT id, parent_id FROM playlists WHERE id = s.playlist_id\n"
    "    UNION ALL SELECT p.id, p.parent_id FROM playlists p JOIN up ON p.id = up.parent_id)\n"
    "  SELECT id FROM up WHERE parent_id IS NULL)";

inline std::string persons_of_session() {
  return std::string("(SELECT count(*) FROM session_participants sp WHERE sp.session_id = s.id AND ") + kPersons + ")";
}

// A suspended session counts as a sample when it belongs to sample content and no real device
// took part: every participant row is a pseudo participant or a simulated sample identity.
inline std::string sample_session() {
  return std::string("((COALESCE(c.is_sample, 0) = 1 OR COALESCE((SELECT is_sample FROM playlists WHERE id = ") +
         kRootPlaylist +
         "), 0) = 1)\n"
         " AND NOT EXISTS (SELECT 1 FROM session_participants sp WHERE sp.session_id = s.id AND " +
         kPersons + "\n AND sp.client_id NOT GLOB 'demo-[0-9]*-[0-9]*' AND sp.client_id NOT GLOB 'pl-[0-9]*-[0-9]*'))";
}

template <class T>
T col(const SQLite::Statement& r, int i) {
  return store::sql::get<T>(r.getColumn(i));
}

using OptInt = std::optional<std::int64_t>;
using OptText = std::optional<std::string>;

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
}

}  // namespace zv::archive
