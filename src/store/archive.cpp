/*
 * Writes a session's life to SQLite: its creation with its questions, participants, answers,
 * gradings, questions from the audience, its end and its deletion. A session marked as probe
 * stores the highest content ids at its start, and end_record uses them to delete the session
 * together with the content added since. Updates that name one answer or one question for
 * exclusion, grading or clustering report a missing row as not found. Savepoints bracket the steps
 * that must succeed or fail as a whole.
 */
#include "store/archive.hpp"

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/json/strict.hpp"
#include "common/text.hpp"
#include "media/upload.hpp"
#include "session/qa.hpp"
#include "store/sql.hpp"

namespace zv::store::archive {

namespace {

constexpr std::size_t kNameLimit = 60;

// Measures the name as clean_name would leave it, so surplus blanks do not count, and in code
// points, not bytes: 60 umlauts fit although they take 120 bytes in UTF-8.
void name_fits(std::string_view name) {
  if (common::text::code_points(clean_name(name)) > kNameLimit)
    throw AppError::invalid(std::string(tr("Ein Gruppenname hat höchstens 60 Zeichen", "A group name has at most 60 characters")));
}

// SQLite counts the rows an UPDATE matches even when their values stay the same, so repeating a
// change is not taken for a missing row.
void changed_or_not_found(int rows) {
  if (rows == 0) throw AppError::not_found();
}

// An empty table gives 0, so that every row added later has a higher id. The table name is joined
// into the text because SQL cannot bind one; the callers here pass literals.
std::int64_t highest(SQLite::Database& db, const char* table) {
  return sql::one<std::int64_t>(db, std::string("SELECT COALESCE(MAX(id), 0) FROM ") + table);
}

// A missing or non-integer entry becomes the largest id, so the later "id > ?" matches nothing and
// no content is deleted on a guess.
std::int64_t basis_of(const nlohmann::json& basis, const char* key) {
  const auto it = basis.find(key);
  return it != basis.end() && it->is_number_integer() ? it->get<std::int64_t>() : INT64_MAX;
}

}  // namespace

// Trims the name and turns each inner run of white space into one space: "  Team   A " becomes
// "Team A". The other characters are copied byte for byte.
std::string clean_name(std::string_view name) {
  std::string out;
  bool blank = false;
  std::size_t i = 0;
  while (i < name.size()) {
    const std::size_t start = i;
    const char32_t cp = common::text::next_code_point(name, i);
    if (common::text::is_white_space(cp)) {
      // The space is only remembered here and written before the next visible character. Leading
      // white space is dropped as out is still empty, and trailing white space never gets written.
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out.append(name.substr(start, i - start));
  }
  return out;
}

std::int64_t create_session(SQLite::Database& db, std::optional<std::int64_t> course_id, std::string_view join_mode,
                            std::string_view join_code) {
  // The mode "verified" is not stored under that name: it is saved as "named" with join_verified
  // set, so a reader needs both columns to tell the two apart.
  const bool verified = join_mode == "verified";
  sql::execute(db,
               "INSERT INTO sessions (course_id, join_mode, join_code, started_at, join_verified)\n"
               "         VALUES (?1, ?2, ?3, datetime('now'), ?4)",
               course_id, verified ? std::string_view("named") : join_mode, join_code, verified);
  return db.getLastInsertRowid();
}

// Must run before the session adds content. If the highest question id is 40 now, session_delete
// later considers only questions from 41 on.
void probe_beginnen(SQLite::Database& db, std::int64_t session_id) {
  const nlohmann::json basis = {{"items", highest(db, "playlist_items")},
                                {"nodes", highest(db, "playlists")},
                                {"questions", highest(db, "questions")}};
  sql::execute(db, "UPDATE sessions SET probe = 1, probe_basis = ?2 WHERE id = ?1", session_id, basis.dump());
}

// A missing session or a failed query counts as no probe, so in doubt end_record keeps the
// session.
bool is_probe(SQLite::Database& db, std::int64_t session_id) noexcept {
  try {
    return sql::maybe_one<bool>(db, "SELECT probe FROM sessions WHERE id = ?1", session_id).value_or(false);
  } catch (...) {
    return false;
  }
}

void session_delete(SQLite::Database& db, std::int64_t session_id, bool probe) {
  sql::execute(db, "DELETE FROM playlist_time_log WHERE session_id = ?1", session_id);
  nlohmann::json basis;
  if (probe) {
    // Read before the session row is deleted, since the basis is stored in that row.
    basis = common::json::parse_or_null(
        sql::maybe_one<std::optional<std::string>>(db, "SELECT probe_basis FROM sessions WHERE id = ?1", session_id)
            .value_or(std::nullopt)
            .value_or(""));
    sql::execute(db, "DELETE FROM course_group_sets WHERE session_id = ?1", session_id);
  }
  // The session's own rows go first: its questions refer to the content deleted below.
  sql::execute(db, "DELETE FROM sessions WHERE id = ?1", session_id);
  // Without a readable basis the session is still gone, but its added content stays.
  if (!probe || !basis.is_object()) return;
  // The playlist items go before the questions, as the last statement spares any question that an
  // item still refers to.
  sql::execute(db, "DELETE FROM playlist_items WHERE id > ?1", basis_of(basis, "items"));
  sql::execute(db, "DELETE FROM playlists WHERE id > ?1", basis_of(basis, "nodes"));
  // Only questions without topic (the run's instant questions) that nothing else uses.
  sql::execute(db,
               "DELETE FROM questions WHERE id > ?1 AND topic_id IS NULL\n"
               "   AND id NOT IN (SELECT question_id FROM session_questions)\n"
               "   AND id NOT IN (SELECT question_id FROM playlist_items)",
               basis_of(basis, "questions"));
}

// Entries that already have an end keep it; only the open ones are closed.
void close_time_log(SQLite::Database& db, std::int64_t session_id) {
  sql::execute(db,
               "UPDATE playlist_time_log SET ended_at = datetime('now')\n"
               "      WHERE session_id = ?1 AND ended_at IS NULL",
               session_id);
}

EndOutcome end_record(SQLite::Database& db, std::int64_t session_id) {
  sql::execute(db, "UPDATE sessions SET ended_at = datetime('now') WHERE id = ?1", session_id);
  // A question reopened after its close would otherwise keep the older close and a negative duration.
  sql::execute(db,
               "UPDATE session_questions SET closed_at = datetime('now')\n"
               " WHERE session_id = ?1 AND opened_at IS NOT NULL AND (closed_at IS NULL OR closed_at < opened_at)",
               session_id);
  // A failure in the time log is swallowed, so it does not keep the session from ending. The
  // savepoint confines it to this step.
  try {
    sql::in_savepoint(db, "zeitlog", [&] { close_time_log(db, session_id); });
  } catch (...) {
  }
  EndOutcome out;
  if (!is_probe(db, session_id)) return out;
  try {
    // The deletion has a savepoint of its own: if it fails, the end recorded above remains and the
    // caller finds the reason in delete_failure.
    sql::in_savepoint(db, "probe_weg", [&] { session_delete(db, session_id, true); });
    out.probe_deleted = true;
  } catch (const std::exception& e) {
    out.delete_failure = e.what();
  }
  return out;
}

// A client that is already in the session gets its existing row back unchanged; the participant id
// and label passed this time are then ignored.
std::int64_t upsert_participant(SQLite::Database& db, std::int64_t session_id, std::string_view client_id,
                                std::optional<std::int64_t> participant_id, std::string_view label) {
  if (const auto id = sql::maybe_one<std::int64_t>(
          db, "SELECT id FROM session_participants WHERE session_id = ?1 AND client_id = ?2", session_id, client_id))
    return *id;
  sql::execute(db,
               "INSERT INTO session_participants (session_id, participant_id, display_label, client_id, joined_at)\n"
               "     VALUES (?1, ?2, ?3, ?4, datetime('now'))",
               session_id, participant_id, label, client_id);
  return db.getLastInsertRowid();
}

// Keeps one answer per question and participant. Sending again replaces the payload, the time
// taken and the submitter, and also lifts an exclusion and clears grade and comment, since those
// judged the old answer. submitted_at stays that of the first answer, and the cluster is left as
// it was.
void record_answer(SQLite::Database& db, std::int64_t sq_row, std::int64_t sp_row, std::string_view payload_json,
                   std::optional<double> time_taken_s, std::optional<std::int64_t> submitted_by) {
  media::upload::merken(db, payload_json);
  sql::execute(db,
               "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at,\n"
               "                     updated_at, time_taken_s, submitted_by_sp_id)\n"
               "     VALUES (?1, ?2, ?3, datetime('now'), datetime('now'), ?4, ?5)\n"
               "ON CONFLICT (session_question_id, session_participant_id) DO UPDATE SET\n"
               "     payload_json = excluded.payload_json, time_taken_s = excluded.time_taken_s,\n"
               "     submitted_by_sp_id = excluded.submitted_by_sp_id, updated_at = datetime('now'),\n"
               "     excluded_at = NULL, grade = NULL, graded_at = NULL, grade_comment = ''",
               sq_row, sp_row, payload_json, time_taken_s, submitted_by);
}

// Excluding twice keeps the first time, through COALESCE. When excluded is false the CASE has no
// branch left and yields NULL, which takes the answer back in.
void exclude_answer(SQLite::Database& db, std::int64_t sq_row, std::int64_t sp_row, bool excluded) {
  changed_or_not_found(sql::execute(db,
                                    "UPDATE answers\n"
                                    "            SET excluded_at = CASE WHEN ?3 THEN COALESCE(excluded_at, datetime('now')) END\n"
                                    "          WHERE session_question_id = ?1 AND session_participant_id = ?2",
                                    sq_row, sp_row, excluded));
}

void grade_answer(SQLite::Database& db, std::int64_t sq_row, std::int64_t sp_row, std::optional<std::int64_t> grade,
                  std::string_view comment) {
  if (grade && (*grade < 0 || *grade > 100))
    throw AppError::invalid(std::string(tr("Die Wertung liegt zwischen 0 und 100 %", "The grade is between 0 and 100%")));
  const std::string text(common::text::trim(comment));
  // A grade of 0 is a grade, and a comment alone also counts as graded. Only no grade with a blank
  // comment clears graded_at.
  const bool cleared = !grade && text.empty();
  changed_or_not_found(sql::execute(
      db,
      "UPDATE answers SET grade = ?3, grade_comment = ?4, graded_at = CASE WHEN ?5 THEN NULL ELSE datetime('now') END\n"
      " WHERE session_question_id = ?1 AND session_participant_id = ?2",
      sq_row, sp_row, grade, text, cleared));
}

// Accepts either one group name or a JSON array of names. Every name is checked before the update,
// so one bad entry leaves the stored cluster as it was.
void cluster_answer(SQLite::Database& db, std::int64_t sq_row, std::int64_t sp_row, std::string_view cluster) {
  std::string stored;
  const auto parsed = common::json::parse_or_null(cluster);
  // The text must itself start with the bracket: an array after a leading blank is treated as a
  // plain name, and so is a text such as "[draft" that does not parse.
  if (parsed.is_array() && !cluster.empty() && cluster.front() == '[') {
    for (const auto& name : parsed) {
      if (!name.is_string()) throw AppError::invalid(std::string(tr("Ungültige Gruppenliste", "Invalid group list")));
      name_fits(name.get_ref<const std::string&>());
    }
    // The list is stored as sent, its names keeping their spacing, whereas a single name is stored
    // cleaned.
    stored = std::string(cluster);
  } else {
    name_fits(cluster);
    stored = clean_name(cluster);
  }
  changed_or_not_found(sql::execute(
      db, "UPDATE answers SET cluster = ?3 WHERE session_question_id = ?1 AND session_participant_id = ?2", sq_row,
      sp_row, stored));
}

void exclude_question(SQLite::Database& db, std::int64_t sq_row, bool excluded) {
  changed_or_not_found(sql::execute(db,
                                    "UPDATE session_questions\n"
                                    "            SET excluded_at = CASE WHEN ?2 THEN COALESCE(excluded_at, datetime('now')) END\n"
                                    "          WHERE id = ?1",
                                    sq_row, excluded));
}

void mark_question(SQLite::Database& db, std::int64_t sq_row, std::string_view event) {
  // The column name goes into the SQL text, so it comes only from these literals; an unknown event
  // changes nothing. Reopening overwrites opened_at but leaves an older closed_at, which
  // end_record evens out.
  const char* column = event == "open" ? "opened_at" : event == "closed" ? "closed_at" : event == "revealed" ? "revealed_at" : nullptr;
  if (!column) return;
  sql::execute(db, std::string("UPDATE session_questions SET ") + column + " = datetime('now') WHERE id = ?1", sq_row);
}

// The first call for a number inserts the entry. Later ones update only votes, downvotes, status
// and tag, so text, author, reach, group and file stay as first stored.
void upsert_qa(SQLite::Database& db, std::int64_t session_id, const session::qa::QaItem& item) {
  std::optional<std::string> file_json;
  if (item.file) {
    file_json = common::json::dump(*item.file);
    const auto ref = item.file->find("ref");
    if (ref != item.file->end() && ref->is_string()) media::upload::registrieren_in(db, ref->get<std::string>());
  }
  sql::execute(db,
               "INSERT INTO session_qa (session_id, qa_no, author_label, text, votes, status, created_at, reach,\n"
               "                        group_name, file_json, downvotes, tag)\n"
               "     VALUES (?1, ?2, ?3, ?4, ?5, ?6, datetime('now'), ?7, ?8, ?9, ?10, ?11)\n"
               "ON CONFLICT (session_id, qa_no) DO UPDATE SET votes = excluded.votes, status = excluded.status,\n"
               "     downvotes = excluded.downvotes, tag = excluded.tag",
               session_id, item.id, item.label, item.text, static_cast<std::int64_t>(item.voters.size()),
               session::qa::to_string(item.status), session::qa::to_string(item.reach), item.group_name, file_json,
               static_cast<std::int64_t>(item.downvoters.size()), item.tag);
}

namespace {

// sort_order counts from 0, so sq_id 1 gets 0. The shuffle setting is copied from the question at
// this moment, and later edits to the question do not reach the row; an option that is missing or
// not true gives 0.
std::int64_t insert_session_question_row(SQLite::Database& db, std::int64_t session_id, std::int64_t question_id,
                                         std::int64_t round, std::int64_t sq_id) {
  sql::execute(db,
               "INSERT INTO session_questions (session_id, question_id, round, sort_order, shuffle)\n"
               "         VALUES (?1, ?2, ?3, ?4,\n"
               "                 (SELECT coalesce(json_extract(options_json, '$.shuffle') = 1, 0)\n"
               "                    FROM questions WHERE id = ?2))",
               session_id, question_id, round, sq_id - 1);
  return db.getLastInsertRowid();
}

}  // namespace

// For a question added singly, which starts in round 1; the batch below takes the round from each
// item.
std::int64_t insert_session_question(SQLite::Database& db, std::int64_t session_id, std::int64_t question_id,
                                     std::int64_t sq_id) {
  return insert_session_question_row(db, session_id, question_id, 1, sq_id);
}

void link_session_question_item(SQLite::Database& db, std::int64_t row, std::int64_t playlist_item_id) {
  sql::execute(db, "UPDATE session_questions SET playlist_item_id = ?2 WHERE id = ?1", row, playlist_item_id);
}

// Fills sq_rows from each sq_id to its new row id; should an sq_id occur twice, the later row
// replaces the earlier one in the map.
void insert_session_questions(SQLite::Database& db, std::map<std::int64_t, std::int64_t>& sq_rows,
                              std::span<const SessionQuestionRow> items, std::int64_t session_id) {
  for (const auto& item : items) {
    const auto row = insert_session_question_row(db, session_id, item.question_id, item.round, item.sq_id);
    if (item.playlist_item_id) link_session_question_item(db, row, *item.playlist_item_id);
    sq_rows[item.sq_id] = row;
  }
}

std::int64_t prepare_session_rows(SQLite::Database& db, const NewSession& session,
                                  std::span<const SessionQuestionRow> items,
                                  std::map<std::int64_t, std::int64_t>& sq_rows) {
  // Collected apart from the caller's map, so that an exception in the savepoint leaves sq_rows
  // without ids of rows that were rolled back.
  std::map<std::int64_t, std::int64_t> rows;
  const auto id = sql::in_savepoint(db, "vorbereitung", [&] {
    const auto session_id = create_session(db, session.course_id, session.join_mode, session.join_code);
    sql::execute(db, "UPDATE sessions SET question_lang = ?2 WHERE id = ?1", session_id, session.question_lang);
    if (session.playlist_id)
      sql::execute(db, "UPDATE sessions SET playlist_id = ?2 WHERE id = ?1", session_id, *session.playlist_id);
    if (session.probe) probe_beginnen(db, session_id);
    insert_session_questions(db, rows, items, session_id);
    return session_id;
  });
  // merge keeps entries already present: if sq_rows holds a key beforehand, its old row id stays,
  // so the caller should pass a map without these keys.
  sq_rows.merge(rows);
  return id;
}

}  // namespace zv::store::archive
