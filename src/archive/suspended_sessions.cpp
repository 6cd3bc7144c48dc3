// The suspended sessions the resume dialog offers, each with the items it left open or unrevealed.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "archive/archive.hpp"
#include "archive/view_sql.hpp"
#include "store/sql.hpp"

namespace zv::archive {

// Each inner pair starts with a string, so nlohmann reads the outer list as an object with two
// keys and not as an array of arrays.
void to_json(nlohmann::ordered_json& j, const SuspendedPending& p) {
  j = nlohmann::ordered_json{{"playlist_item_id", p.playlist_item_id}, {"state", p.state}};
}

// Keys appear in the order they are assigned, since ordered_json keeps insertion order. Absent
// optionals are written as null, so a reader finds every key in each session.
void to_json(nlohmann::ordered_json& j, const SuspendedSession& s) {
  j = nlohmann::ordered_json::object();
  j["id"] = s.id;
  j["started_at"] = s.started_at;
  j["suspended_at"] = s.suspended_at;
  j["course_name"] = or_null(s.course_name);
  j["course_id"] = or_null(s.course_id);
  j["course_i18n_json"] = or_null(s.course_i18n_json);
  j["playlist_id"] = or_null(s.playlist_id);
  j["playlist_root_id"] = or_null(s.playlist_root_id);
  j["playlist_name"] = or_null(s.playlist_name);
  j["playlist_i18n_json"] = or_null(s.playlist_i18n_json);
  j["join_mode"] = s.join_mode;
  j["participant_count"] = s.participant_count;
  j["question_count"] = s.question_count;
  j["done_count"] = s.done_count;
  j["is_sample"] = s.is_sample;
  j["pending"] = s.pending;
}

// Works in two passes: one query builds the sessions, latest suspension first, then one prepared
// statement runs once per session to fill its pending items.
std::vector<SuspendedSession> suspended_list(SQLite::Database& db) {
  std::vector<SuspendedSession> list;
  // The playlist's current name and translations win, and the copy on the session row serves when
  // the playlist row is gone. The first count takes all questions of the session, the second only
  // those closed or revealed.
  store::sql::for_each_row(
      db,
      std::string("SELECT s.id, s.started_at, s.suspended_at, c.name, s.course_id, c.i18n_json, s.playlist_id, ") +
          kRootPlaylist + ",\n COALESCE(p.name, s.playlist_name), COALESCE(p.i18n_json, s.playlist_i18n_json), " +
          kJoinMode + ",\n " + persons_of_session() +
          ",\n (SELECT count(*) FROM session_questions sq WHERE sq.session_id = s.id),\n"
          " (SELECT count(*) FROM session_questions sq WHERE sq.session_id = s.id\n"
          "     AND (sq.closed_at IS NOT NULL OR sq.revealed_at IS NOT NULL)),\n " +
          sample_session() +
          "\n  FROM sessions s LEFT JOIN courses c ON c.id = s.course_id LEFT JOIN playlists p ON p.id = "
          "s.playlist_id\n"
          " WHERE s.ended_at IS NULL AND s.suspended_at IS NOT NULL\n"
          " ORDER BY s.suspended_at DESC, s.id DESC",
      [&](const SQLite::Statement& r) {
        // Columns are read by position. Each spliced fragment is a single expression and so fills
        // one column: the root playlist is 7, the join mode 10, the persons 11 and the sample flag
        // 14. A new column in the SELECT shifts every number after it.
        SuspendedSession x;
        x.id = col<std::int64_t>(r, 0);
        x.started_at = col<std::string>(r, 1);
        x.suspended_at = col<std::string>(r, 2);
        x.course_name = col<OptText>(r, 3);
        x.course_id = col<OptInt>(r, 4);
        x.course_i18n_json = col<OptText>(r, 5);
        x.playlist_id = col<OptInt>(r, 6);
        x.playlist_root_id = col<OptInt>(r, 7);
        x.playlist_name = col<OptText>(r, 8);
        x.playlist_i18n_json = col<OptText>(r, 9);
        x.join_mode = col<std::string>(r, 10);
        x.participant_count = col<std::int64_t>(r, 11);
        x.question_count = col<std::int64_t>(r, 12);
        x.done_count = col<std::int64_t>(r, 13);
        x.is_sample = col<bool>(r, 14);
        list.push_back(std::move(x));
      });
  // Per interrupted item: still open somewhere, or its last showing closed without the reveal.
  SQLite::Statement pending(db,
                            "SELECT sq.playlist_item_id,\n"
                            "       MAX(sq.closed_at IS NULL AND sq.revealed_at IS NULL),\n"
                            "       (SELECT l.revealed_at IS NULL FROM session_questions l\n"
                            "         WHERE l.session_id = ?1 AND l.playlist_item_id = sq.playlist_item_id\n"
                            "           AND l.opened_at IS NOT NULL ORDER BY l.id DESC LIMIT 1)\n"
                            "  FROM session_questions sq JOIN questions q ON q.id = sq.question_id\n"
                            " WHERE sq.session_id = ?1 AND sq.playlist_item_id IS NOT NULL\n"
                            "   AND sq.opened_at IS NOT NULL AND q.qtype <> 'info'\n"
                            " GROUP BY sq.playlist_item_id ORDER BY MIN(sq.sort_order)");
  for (auto& x : list) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // must come before bind_all. The single id serves both places that use ?1.
    pending.reset();
    store::sql::bind_all(pending, x.id);
    while (pending.executeStep()) {
      const auto item = col<std::int64_t>(pending, 0);
      // Column 1 is 1 if any opened showing is neither closed nor revealed, and it takes
      // precedence over column 2, which looks at the latest opened showing alone. Example: a first
      // showing revealed and a second closed without reveal give 0 and 1, hence "closed". If the
      // second was revealed too, both are 0 and the item is left out.
      if (col<bool>(pending, 1))
        x.pending.push_back({item, "open"});
      else if (col<bool>(pending, 2))
        x.pending.push_back({item, "closed"});
    }
  }
  return list;
}

}  // namespace zv::archive
