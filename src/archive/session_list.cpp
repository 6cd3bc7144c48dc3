// The archive's session list and one session's detail with its asked questions and their texts.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "archive/archive.hpp"
#include "archive/view_sql.hpp"
#include "common/error.hpp"
#include "stats/stats.hpp"
#include "store/loc.hpp"
#include "store/sql.hpp"

namespace zv::archive {

// Each key is written even when its value is absent, so readers get the same set of keys for every
// session. The order of the assignments is the order in the output, because ordered_json keeps
// insertion order.
void to_json(nlohmann::ordered_json& j, const SessionSummary& s) {
  j = nlohmann::ordered_json::object();
  j["id"] = s.id;
  j["course_id"] = or_null(s.course_id);
  j["course_name"] = or_null(s.course_name);
  j["playlist_name"] = or_null(s.playlist_name);
  j["playlist_i18n_json"] = or_null(s.playlist_i18n_json);
  j["playlist_root_id"] = or_null(s.playlist_root_id);
  j["join_mode"] = s.join_mode;
  j["join_code"] = s.join_code;
  j["started_at"] = s.started_at;
  j["ended_at"] = or_null(s.ended_at);
  j["suspended_at"] = or_null(s.suspended_at);
  j["question_count"] = s.question_count;
  j["participant_count"] = s.participant_count;
  j["answer_count"] = s.answer_count;
}

// A filter left empty is bound as NULL and switches its condition off. Both day limits are
// inclusive: date() drops the time, so a session started at 18:30 on the `to` day is still listed.
// Test runs never appear.
std::vector<SessionSummary> session_list(SQLite::Database& db, std::optional<std::int64_t> course_id,
                                         const ListFilter& more) {
  // Bound like the statistics' filter: ?1 from, ?2 to, ?3 course, ?4 topic.
  static const std::string picked = std::string(
                                        "s.probe = 0 AND (?3 IS NULL OR s.course_id = ?3)"
                                        " AND (?1 IS NULL OR date(s.started_at) >= date(?1))"
                                        " AND (?2 IS NULL OR date(s.started_at) <= date(?2)) AND ") +
                                    std::string(stats::sitzungs_thema_bedingung);
  // The counts come from one grouped pass per table over the listed sessions: `session_questions`
  // has no index on its session, so a count per session row would scan it once for every session.
  static const std::string listed = "(SELECT s.id FROM sessions s WHERE " + picked + ")";
  // The filter text occurs four times in the statement, once for the rows and once in each count,
  // yet the numbered parameters are bound only once. Changing `picked` therefore changes the
  // listed sessions and the counted ones together.
  std::vector<SessionSummary> list;
  // The counts are grouped apart and joined by session, as joining participants and answers
  // directly would multiply the rows. A session without a group gets 0 through COALESCE. Example:
  // three asked questions with 10, 9 and 5 answers, the last question excluded and one answer of
  // the second excluded, give a question count of 2 and an answer count of 18. Playlist name and
  // translations come from the playlist while it exists, then from the copy kept on the session.
  store::sql::for_each_row(
      db,
      std::string(stats::baum_definitionen) +
          std::string("SELECT s.id, s.course_id, c.name, COALESCE(p.name, s.playlist_name),\n"
                      "       COALESCE(p.i18n_json, s.playlist_i18n_json), ") +
          kRootPlaylist + ",\n " + kJoinMode +
          ", s.join_code, s.started_at, s.ended_at, s.suspended_at,\n"
          " COALESCE(q.n, 0), COALESCE(pc.n, 0), COALESCE(ac.n, 0)\n"
          "  FROM sessions s LEFT JOIN courses c ON c.id = s.course_id LEFT JOIN playlists p ON p.id = s.playlist_id\n"
          "  LEFT JOIN (SELECT sq.session_id AS sid, count(*) AS n FROM session_questions sq\n"
          "              WHERE sq.session_id IN " +
          listed + " AND sq.excluded_at IS NULL AND " + kAsked +
          "\n"
          "              GROUP BY sq.session_id) q ON q.sid = s.id\n"
          "  LEFT JOIN (SELECT sp.session_id AS sid, count(*) AS n FROM session_participants sp\n"
          "              WHERE sp.session_id IN " +
          listed + " AND " + kPersons +
          "\n"
          "              GROUP BY sp.session_id) pc ON pc.sid = s.id\n"
          "  LEFT JOIN (SELECT sq.session_id AS sid, count(*) AS n FROM session_questions sq\n"
          "               JOIN answers a ON a.session_question_id = sq.id\n"
          "              WHERE sq.session_id IN " +
          listed +
          " AND sq.excluded_at IS NULL AND a.excluded_at IS NULL\n"
          "              GROUP BY sq.session_id) ac ON ac.sid = s.id\n"
          " WHERE " +
          picked +
          "\n"
          " ORDER BY s.started_at DESC, s.id DESC",
      [&](const SQLite::Statement& r) {
        // Columns are read by position, with the root playlist at 5 and the join mode at 6. A
        // column added in the middle of the SELECT shifts all the later numbers.
        SessionSummary x;
        x.id = col<std::int64_t>(r, 0);
        x.course_id = col<OptInt>(r, 1);
        x.course_name = col<OptText>(r, 2);
        x.playlist_name = col<OptText>(r, 3);
        x.playlist_i18n_json = col<OptText>(r, 4);
        x.playlist_root_id = col<OptInt>(r, 5);
        x.join_mode = col<std::string>(r, 6);
        x.join_code = col<std::string>(r, 7);
        x.started_at = col<std::string>(r, 8);
        x.ended_at = col<OptText>(r, 9);
        x.suspended_at = col<OptText>(r, 10);
        x.question_count = col<std::int64_t>(r, 11);
        x.participant_count = col<std::int64_t>(r, 12);
        x.answer_count = col<std::int64_t>(r, 13);
        list.push_back(std::move(x));
      },
      more.from, more.to, course_id, more.topic_id);
  return list;
}

// The two answer counts don't overlap: of 12 answers with 2 excluded, `answer_count` is 10 and
// `excluded_answers` is 2.
void to_json(nlohmann::ordered_json& j, const ArchiveQuestion& q) {
  j = nlohmann::ordered_json::object();
  j["session_question_id"] = q.session_question_id;
  j["question_id"] = q.question_id;
  j["title"] = q.title;
  j["body_md"] = q.body_md;
  j["qtype"] = q.qtype;
  j["sort_order"] = q.sort_order;
  j["round"] = q.round;
  j["opened_at"] = or_null(q.opened_at);
  j["closed_at"] = or_null(q.closed_at);
  j["revealed_at"] = or_null(q.revealed_at);
  j["answer_count"] = q.answer_count;
  j["excluded"] = q.excluded;
  j["excluded_answers"] = q.excluded_answers;
}

// The questions go through the ArchiveQuestion conversion above, one object each. Empty lists are
// written as [] and not as null.
void to_json(nlohmann::ordered_json& j, const SessionDetail& d) {
  j = nlohmann::ordered_json::object();
  j["id"] = d.id;
  j["course_id"] = or_null(d.course_id);
  j["course_name"] = or_null(d.course_name);
  j["join_mode"] = d.join_mode;
  j["join_code"] = d.join_code;
  j["started_at"] = d.started_at;
  j["ended_at"] = or_null(d.ended_at);
  j["participant_count"] = d.participant_count;
  j["participant_ids"] = d.participant_ids;
  j["questions"] = d.questions;
}

// Reads the session's own row first, then its questions, then its participants. Unlike the list it
// doesn't test `probe`, so the id of a test run gives a detail too.
SessionDetail session_detail(SQLite::Database& db, std::int64_t session_id) {
  SessionDetail d;
  bool found = false;
  store::sql::for_each_row(
      db,
      std::string("SELECT s.id, s.course_id, c.name, ") + kJoinMode + ", s.join_code, s.started_at, s.ended_at, " +
          persons_of_session() + "\n  FROM sessions s LEFT JOIN courses c ON c.id = s.course_id WHERE s.id = ?1",
      [&](const SQLite::Statement& r) {
        found = true;
        d.id = col<std::int64_t>(r, 0);
        d.course_id = col<OptInt>(r, 1);
        d.course_name = col<OptText>(r, 2);
        d.join_mode = col<std::string>(r, 3);
        d.join_code = col<std::string>(r, 4);
        d.started_at = col<std::string>(r, 5);
        d.ended_at = col<OptText>(r, 6);
        d.participant_count = col<std::int64_t>(r, 7);
      },
      session_id);
  // Without this check an unknown id would return a default detail with empty lists,
  // indistinguishable from a session in which nothing happened.
  if (!found) throw AppError::not_found();
  // Excluded questions are kept here and carry a flag, whereas the list's question count leaves
  // them out; the number of entries can thus be higher than that count.
  store::sql::for_each_row(
      db,
      std::string(
          "SELECT sq.id, sq.question_id, q.title, q.body_md, q.qtype, sq.sort_order, sq.round,\n"
          "       sq.opened_at, sq.closed_at, sq.revealed_at,\n"
          "       (SELECT count(*) FROM answers a WHERE a.session_question_id = sq.id AND a.excluded_at IS NULL),\n"
          "       sq.excluded_at IS NOT NULL,\n"
          "       (SELECT count(*) FROM answers a WHERE a.session_question_id = sq.id AND a.excluded_at IS NOT NULL)\n"
          "  FROM session_questions sq JOIN questions q ON q.id = sq.question_id\n"
          " WHERE sq.session_id = ?1 AND ") +
          kAsked + "\n ORDER BY sq.sort_order, sq.id",
      [&](const SQLite::Statement& r) {
        // Filled by position, so the SELECT's order must match the member order of
        // ArchiveQuestion. Swapping two columns of the same type, such as the opening and closing
        // times, would still compile.
        d.questions.push_back({col<std::int64_t>(r, 0), col<std::int64_t>(r, 1), col<std::string>(r, 2),
                               col<std::string>(r, 3), col<std::string>(r, 4), col<std::int64_t>(r, 5),
                               col<std::int64_t>(r, 6), col<OptText>(r, 7), col<OptText>(r, 8), col<OptText>(r, 9),
                               col<std::int64_t>(r, 10), col<bool>(r, 11), col<std::int64_t>(r, 12)});
      },
      session_id);
  // Takes every participant row of the session, in order of joining with the id as tie-breaker.
  // `participant_count` comes from `persons_of_session()` instead, so it need not equal the length
  // of this list.
  store::sql::for_each_row(
      db, "SELECT id FROM session_participants WHERE session_id = ?1 ORDER BY joined_at, id",
      [&](const SQLite::Statement& r) { d.participant_ids.push_back(col<std::int64_t>(r, 0)); }, session_id);
  return d;
}

// Overwrites title and body in place, using one Loc for all the questions; the course name and the
// other fields stay as they were read.
void translate_detail(SQLite::Database& db, SessionDetail& detail, std::optional<std::string_view> lang) {
  store::loc::Loc loc(db, lang);
  for (auto& q : detail.questions) {
    loc.titel(q.question_id, q.title);
    loc.fragetext(q.question_id, q.qtype, q.body_md);
  }
}

// An unknown row gives nothing, while a question without usable answers gives a source with an
// empty payload list. Callers can tell the two apart.
std::optional<ReviewSource> question_review_source(SQLite::Database& db, std::int64_t sq_row) {
  std::optional<ReviewSource> source;
  store::sql::for_each_row(
      db,
      "SELECT q.qtype, q.title, q.body_md, q.options_json, q.solution_md\n"
      "  FROM session_questions sq JOIN questions q ON q.id = sq.question_id WHERE sq.id = ?1",
      [&](const SQLite::Statement& r) {
        // The closing empty braces are the payload list, which the second query fills.
        source = ReviewSource{col<std::string>(r, 0), col<std::string>(r, 1), col<std::string>(r, 2),
                              col<OptText>(r, 3),     col<std::string>(r, 4), {}};
      },
      sq_row);
  if (!source) return std::nullopt;
  // Answers of the client 'plenum' and excluded ones are left out. Preparing happens outside the
  // try block, so a failure there reaches the caller, unlike one while stepping.
  auto st =
      store::sql::prepare(db,
                          "SELECT a.payload_json FROM answers a\n"
                          "  JOIN session_participants sp ON sp.id = a.session_participant_id\n"
                          " WHERE a.session_question_id = ?1 AND sp.client_id != 'plenum' AND a.excluded_at IS NULL",
                          sq_row);
  try {
    while (st.executeStep()) {
      // A payload that is not stored as text is skipped, and so is text that yields no value
      // below. The list can therefore be shorter than the number of answers.
      if (!st.getColumn(0).isText()) continue;
      auto payload = json_text_to_value(st.getColumn(0).getString());
      if (payload) source->payloads.push_back(std::move(*payload));
    }
  } catch (const SQLite::Exception&) {
    // A failure while stepping ends the list; what was read counts.
  }
  return source;
}

// A session without a course, or whose course row is gone, makes the inner SELECT yield NULL;
// COALESCE turns that into 0, so it counts as the teacher's own. Sessions in sample courses and
// test runs don't count. The session need not have ended.
bool own_session_ran(SQLite::Database& db) {
  return store::sql::one<bool>(db,
                               "SELECT EXISTS (SELECT 1 FROM sessions s WHERE s.probe = 0"
                               " AND COALESCE((SELECT c.is_sample FROM courses c WHERE c.id = s.course_id), 0) = 0)");
}

}  // namespace zv::archive
