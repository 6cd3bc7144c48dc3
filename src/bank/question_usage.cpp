/*
 * Finds the sessions and playlists that hold a question and performs the writes on whole
 * questions. question_usage collects counts and display names, and question_delete relies on those
 * counts to decide whether a row may go. The other writes do not consult usage. Checks that can
 * refuse a request run before the first UPDATE or DELETE, because no function here opens a
 * transaction of its own.
 */
#include "bank/question_usage.hpp"

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "store/sql.hpp"
#include "store/topic_walk.hpp"

namespace zv::bank::question_usage {

void to_json(nlohmann::ordered_json& j, const SessionBezug& s) {
  j = nlohmann::ordered_json::object();
  j["id"] = s.id;
  j["titel"] = s.titel;
}

void to_json(nlohmann::ordered_json& j, const QuestionUsage& u) {
  j = nlohmann::ordered_json::object();
  j["sessions"] = u.sessions;
  j["playlists"] = u.playlists;
  j["session_list"] = nlohmann::ordered_json::array();
  for (const auto& s : u.session_list) j["session_list"].push_back(s);
  j["playlist_names"] = u.playlist_names;
}

// Only one of two fixed subqueries is spliced into the text; the ids themselves are bound as a
// JSON array. The title takes the first name present, in the order playlist, copy on the session,
// course, then the word Session. The local start time is cut to 16 characters, which drops the
// seconds.
std::vector<SessionBezug> sessions_mit_fragen(SQLite::Database& db, Auswahl auswahl,
                                              const std::vector<std::int64_t>& ids) {
  const std::string fragen = auswahl == Auswahl::Fragen
                                 ? "SELECT value FROM json_each(?1)"
                                 : "SELECT id FROM questions WHERE topic_id IN (SELECT value FROM json_each(?1))";
  std::vector<SessionBezug> out;
  store::sql::for_each_row(
      db,
      "SELECT s.id, COALESCE(p.name, s.playlist_name, c.name, 'Session') || ' · ' || "
      "substr(datetime(s.started_at, 'localtime'), 1, 16) "
      "FROM sessions s LEFT JOIN playlists p ON p.id = s.playlist_id LEFT JOIN courses c ON c.id = s.course_id "
      "WHERE s.id IN (SELECT session_id FROM session_questions WHERE question_id IN (" +
          fragen +
          ")) "
          "ORDER BY s.started_at DESC, s.id DESC",
      [&](const SQLite::Statement& r) {
        out.push_back({store::sql::get<std::int64_t>(r.getColumn(0)), store::sql::get<std::string>(r.getColumn(1))});
      },
      store::topic_walk::ids_json(ids));
  return out;
}

// The playlist count and the playlist names measure different things: the count takes the
// playlists that hold the question directly, the names are those of their roots. Example: a
// question in two sub-playlists of one root gives a count of 2 and a single name. Two different
// roots both called Algebra share one entry, "Algebra (2×)".
QuestionUsage question_usage(SQLite::Database& db, std::int64_t id) {
  QuestionUsage u;
  u.sessions = store::sql::one<std::int64_t>(
      db, "SELECT COUNT(DISTINCT session_id) FROM session_questions WHERE question_id = ?1", id);
  u.playlists = store::sql::one<std::int64_t>(
      db, "SELECT COUNT(DISTINCT playlist_id) FROM playlist_items WHERE question_id = ?1", id);
  u.session_list = sessions_mit_fragen(db, Auswahl::Fragen, {id});
  // UNION drops repeated (id, parent) pairs, so every main playlist is reached once, and a
  // looping tree ends as soon as no new pair turns up.
  store::sql::for_each_row(
      db,
      "WITH RECURSIVE up(id, parent_id) AS ("
      " SELECT p.id, p.parent_id FROM playlist_items i JOIN playlists p ON p.id = i.playlist_id WHERE i.question_id = "
      "?1"
      " UNION SELECT p.id, p.parent_id FROM playlists p JOIN up ON p.id = up.parent_id) "
      "SELECT CASE WHEN count(*) = 1 THEN p.name ELSE p.name || ' (' || count(*) || '×)' END "
      "FROM (SELECT DISTINCT id FROM up WHERE parent_id IS NULL) r JOIN playlists p ON p.id = r.id "
      "GROUP BY p.name ORDER BY p.name COLLATE ZV_NAME",
      [&](const SQLite::Statement& r) { u.playlist_names.push_back(store::sql::get<std::string>(r.getColumn(0))); },
      id);
  return u;
}

void question_delete(SQLite::Database& db, std::int64_t id) {
  const QuestionUsage u = question_usage(db, id);
  // A use in either place is enough to refuse. An unused id without a row passes this test and is
  // reported as not found by the DELETE, which then changes nothing.
  if (u.sessions + u.playlists > 0)
    throw AppError::invalid(std::string(common::i18n::tr_in(
        common::i18n::locale(), "Die Frage wird in Sessions oder Playlists verwendet und kann nur archiviert werden",
        "The question is used in sessions or playlists and can only be archived")));
  if (store::sql::execute(db, "DELETE FROM questions WHERE id = ?1", id) == 0) throw AppError::not_found();
}

void question_archive(SQLite::Database& db, std::int64_t id, bool archived) {
  if (store::sql::execute(db, "UPDATE questions SET archived = ?2, updated_at = datetime('now') WHERE id = ?1", id,
                          archived) == 0)
    throw AppError::not_found();
}

// Without a scenario id the existence check is skipped and NULL is written, which detaches the
// questions. Ids without a row add 0 and do not stop the loop, while a repeated id counts each
// time: 5, 5 and a missing 9 return 2.
std::int64_t questions_set_scenario(SQLite::Database& db, const std::vector<std::int64_t>& ids,
                                    std::optional<std::int64_t> scenario_id) {
  if (scenario_id &&
      store::sql::one<std::int64_t>(db, "SELECT count(*) FROM scenarios WHERE id = ?1", *scenario_id) == 0)
    throw AppError::not_found();
  std::int64_t changed = 0;
  for (const std::int64_t id : ids)
    changed += store::sql::execute(
        db, "UPDATE questions SET scenario_id = ?1, updated_at = datetime('now') WHERE id = ?2", scenario_id, id);
  return changed;
}

void question_swap_order(SQLite::Database& db, std::int64_t a, std::int64_t b) {
  struct Place {
    std::optional<std::int64_t> topic;
    std::int64_t sort_order = 0;
  };
  // Throws for an unknown id. Both places are read before the first write, so a missing second
  // question leaves the first one unchanged.
  auto place = [&](std::int64_t id) {
    auto st = store::sql::prepare(db, "SELECT topic_id, sort_order FROM questions WHERE id = ?1", id);
    if (!st.executeStep()) throw AppError::not_found();
    return Place{store::sql::get<std::optional<std::int64_t>>(st.getColumn(0)),
                 store::sql::get<std::int64_t>(st.getColumn(1))};
  };
  const Place pa = place(a);
  const Place pb = place(b);
  // Two empty optionals compare equal, so questions without a topic can be swapped with each
  // other, but not with one that has a topic.
  if (pa.topic != pb.topic)
    throw AppError::invalid(std::string(common::i18n::tr_in(
        common::i18n::locale(), "Die Fragen liegen nicht im selben Thema", "The questions are not in the same topic")));
  // Both updates use the values read earlier, so the second is not affected by the first:
  // positions 3 and 7 become 7 and 3. Equal positions stay as they are, and the swap has no
  // visible effect.
  store::sql::execute(db, "UPDATE questions SET sort_order = ?2 WHERE id = ?1", a, pb.sort_order);
  store::sql::execute(db, "UPDATE questions SET sort_order = ?2 WHERE id = ?1", b, pa.sort_order);
}

}  // namespace zv::bank::question_usage
