// The rows a live session writes: the session and its end, test runs, participants, answers and
// their moderation, question marks, the question-and-answer wall and the played questions.
#include "archive/archive.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/json/strict.hpp"
#include "common/text.hpp"
#include "media/upload.hpp"
#include "session/qa.hpp"
#include "store/sql.hpp"

namespace zv::archive {

namespace {

// Counted in code points, not bytes: 60 umlauts fit although they take 120 bytes in UTF-8.
constexpr std::size_t kNameLimit = 60;

// Measures the cleaned name, the form that is stored, so surplus white space does not count
// towards the limit.
void name_fits(std::string_view name) {
  if (common::text::code_points(clean_name(name)) > kNameLimit)
    throw AppError::invalid(
        std::string(tr("Ein Gruppenname hat höchstens 60 Zeichen", "A group name has at most 60 characters")));
}

// SQLite counts a matched row as changed even when its values stay the same. Zero therefore means
// that no row has the given keys, not that there was nothing to do.
void changed_or_not_found(int rows) {
  if (rows == 0) throw AppError::not_found();
}

// A table name cannot be bound as a parameter, so it is joined into the query; pass only fixed
// names from the code. An empty table gives 0.
std::int64_t highest(SQLite::Database& db, const char* table) {
  return store::sql::one<std::int64_t>(db, std::string("SELECT COALESCE(MAX(id), 0) FROM ") + table);
}

// An idea-wall answer's cluster is a JSON array of group names, one per idea: each name is cleaned
// and limited on its own and the array stored compactly ('' when no idea has a group). Any other
// text is one group name.
std::string cluster_text(std::string_view cluster) {
  auto parsed = common::json::parse_or_null(cluster);
  // `[1]` is an array but not of texts, so it is taken as a single group name. An empty array
  // passes the test and ends as ''.
  const bool names =
      parsed.is_array() && std::all_of(parsed.begin(), parsed.end(), [](const auto& n) { return n.is_string(); });
  if (!names) {
    name_fits(cluster);
    return clean_name(cluster);
  }
  // Empty names stay in the array as long as one idea has a group, because the position links a
  // name to its idea: `["", " Obst "]` is stored as `["","Obst"]`, while `["", " "]` becomes ''.
  // One name over the limit refuses the whole array.
  bool any = false;
  for (auto& name : parsed) {
    name_fits(name.template get_ref<const std::string&>());
    name = clean_name(name.template get_ref<const std::string&>());
    any = any || !name.template get_ref<const std::string&>().empty();
  }
  return any ? common::json::dump(parsed) : std::string();
}

}  // namespace

std::string clean_name(std::string_view name) { return common::text::collapse_white_space(name); }

std::int64_t create_session(SQLite::Database& db, std::optional<std::int64_t> course_id, std::string_view join_mode,
                            std::string_view join_code) {
  // "verified" is not stored as a mode of its own: the row gets "named" with `join_verified` set.
  // Code that reads only `join_mode` cannot tell the two apart.
  const bool verified = join_mode == "verified";
  store::sql::execute(db,
                      "INSERT INTO sessions (course_id, join_mode, join_code, started_at, join_verified)\n"
                      "         VALUES (?1, ?2, ?3, datetime('now'), ?4)",
                      course_id, verified ? std::string_view("named") : join_mode, join_code, verified);
  // Has to be read before any other insert on this connection, which would replace the value.
  return db.getLastInsertRowid();
}

// Marks the session as a probe and notes the highest ids of three tables as they are now. If the
// newest question has id 41, the basis holds 41 for questions, and one added during the probe
// normally gets a higher id.
void probe_beginnen(SQLite::Database& db, std::int64_t session_id) {
  const nlohmann::json basis = {{"items", highest(db, "playlist_items")},
                                {"nodes", highest(db, "playlists")},
                                {"questions", highest(db, "questions")}};
  store::sql::execute(db, "UPDATE sessions SET probe = 1, probe_basis = ?2 WHERE id = ?1", session_id, basis.dump());
}

// An unknown session and a database error both count as no probe. end_record deletes the session
// when this is true, so in doubt the rows are kept.
bool is_probe(SQLite::Database& db, std::int64_t session_id) noexcept {
  try {
    return store::sql::maybe_one<bool>(db, "SELECT probe FROM sessions WHERE id = ?1", session_id).value_or(false);
  } catch (...) {
    return false;
  }
}

// Gives sessions left open the time of their last trace as their end: the latest answer, or the
// latest question time, where revealed goes before closed and closed before opened. With an answer
// at 10:05 and a question closed at 10:07 the session ends at 10:07; without any trace it ends at
// its start. Suspended sessions stay open. Since every other open session is ended, it must not
// run while one is live. Returns the number of sessions ended.
std::int64_t end_orphan_sessions(SQLite::Database& db) {
  return store::sql::execute(
      db,
      "UPDATE sessions SET ended_at = COALESCE((SELECT MAX(t) FROM (\n"
      "         SELECT MAX(COALESCE(a.updated_at, a.submitted_at)) AS t FROM answers a\n"
      "           JOIN session_questions sq ON sq.id = a.session_question_id\n"
      "          WHERE sq.session_id = sessions.id\n"
      "         UNION ALL\n"
      "         SELECT MAX(COALESCE(sq.revealed_at, sq.closed_at, sq.opened_at)) FROM session_questions sq\n"
      "          WHERE sq.session_id = sessions.id)), started_at)\n"
      " WHERE ended_at IS NULL AND suspended_at IS NULL");
}

void close_time_log(SQLite::Database& db, std::int64_t session_id) {
  store::sql::execute(db,
                      "UPDATE playlist_time_log SET ended_at = datetime('now')\n"
                      "      WHERE session_id = ?1 AND ended_at IS NULL",
                      session_id);
}

// The end of the session and of its questions is written first, and an error there reaches the
// caller. The time log and the removal of a probe come afterwards in savepoints of their own, so
// their failure cannot undo the end.
EndOutcome end_record(SQLite::Database& db, std::int64_t session_id) {
  store::sql::execute(db, "UPDATE sessions SET ended_at = datetime('now') WHERE id = ?1", session_id);
  // A question reopened after its close would otherwise keep the older close and a negative duration.
  store::sql::execute(
      db,
      "UPDATE session_questions SET closed_at = datetime('now')\n"
      " WHERE session_id = ?1 AND opened_at IS NOT NULL AND (closed_at IS NULL OR closed_at < opened_at)",
      session_id);
  // A failure here is rolled back to the savepoint and dropped; open log entries then stay open,
  // but the session still counts as ended.
  try {
    store::sql::in_savepoint(db, "zeitlog", [&] { close_time_log(db, session_id); });
  } catch (...) {
  }
  EndOutcome out;
  // An ordinary session is finished here; only a probe goes on to be deleted.
  if (!is_probe(db, session_id)) return out;
  try {
    // The savepoint removes the probe entirely or not at all. On failure the ended session stays
    // in the archive and the caller gets the reason as text, not as an exception.
    store::sql::in_savepoint(db, "probe_weg", [&] { session_delete(db, session_id, true); });
    out.probe_deleted = true;
  } catch (const std::exception& e) {
    out.delete_failure = e.what();
  }
  return out;
}

// Prepares the query on the first call and reuses the statement afterwards. Once the slot is
// filled `query` is ignored, so each slot must always be used with the same text. The returned
// reference is ready for binding.
SQLite::Statement& LiveRows::statement(std::optional<SQLite::Statement>& slot, const char* query) {
  if (!slot) slot.emplace(*db_, query);
  // A failed last run leaves its error to the reset; it is that run's, already reported.
  (void)slot->tryReset();
  // A reset keeps the old bindings; without this line a parameter left unbound would carry over
  // the value of the previous call.
  slot->clearBindings();
  return *slot;
}

// A client that joins the same session again gets its existing row back. Its label and participant
// id are not updated in that case; they are written only with the first insert.
std::int64_t LiveRows::upsert_participant(std::int64_t session_id, std::string_view client_id, std::string_view label,
                                          std::optional<std::int64_t> participant_id) {
  auto& find =
      statement(find_participant_, "SELECT id FROM session_participants WHERE session_id = ?1 AND client_id = ?2");
  store::sql::bind_all(find, session_id, client_id);
  const bool found = find.executeStep();
  // The id has to be copied before the reset, which ends access to the current row.
  const std::int64_t id = found ? find.getColumn(0).getInt64() : 0;
  (void)find.tryReset();  // no read left open past the row
  if (found) return id;
  auto& insert =
      statement(insert_participant_,
                "INSERT INTO session_participants (session_id, participant_id, display_label, client_id, joined_at)\n"
                "     VALUES (?1, ?2, ?3, ?4, datetime('now'))");
  // Follows the numbering ?1 to ?4 of the insert, which differs from the parameter order of this
  // method.
  store::sql::bind_all(insert, session_id, participant_id, label, client_id);
  insert.exec();
  return db_->getLastInsertRowid();
}

// Keeps one row per question and participant. A later submission replaces the payload and removes
// exclusion, grade and comment, since they judged the earlier answer. `submitted_at` keeps the
// time of the first submission, while `updated_at` moves on. The conflict clause relies on a
// unique index over both key columns.
void LiveRows::record_answer(std::int64_t sq_row, std::int64_t sp_row, std::string_view payload_json,
                             std::optional<double> time_taken_s, std::optional<std::int64_t> submitted_by) {
  // Runs before the answer is written, so an exception here leaves the answer row as it was.
  media::upload::merken(*db_, payload_json);
  auto& upsert =
      statement(upsert_answer_,
                "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at,\n"
                "                     updated_at, time_taken_s, submitted_by_sp_id)\n"
                "     VALUES (?1, ?2, ?3, datetime('now'), datetime('now'), ?4, ?5)\n"
                "ON CONFLICT (session_question_id, session_participant_id) DO UPDATE SET\n"
                "     payload_json = excluded.payload_json, time_taken_s = excluded.time_taken_s,\n"
                "     submitted_by_sp_id = excluded.submitted_by_sp_id, updated_at = datetime('now'),\n"
                "     excluded_at = NULL, grade = NULL, graded_at = NULL, grade_comment = ''");
  store::sql::bind_all(upsert, sq_row, sp_row, payload_json, time_taken_s, submitted_by);
  upsert.exec();
}

// Prepares its statements for this one call and discards them. Code that writes many rows should
// keep a LiveRows instead, which reuses them.
std::int64_t upsert_participant(SQLite::Database& db, std::int64_t session_id, std::string_view client_id,
                                std::string_view label, std::optional<std::int64_t> participant_id) {
  return LiveRows(db).upsert_participant(session_id, client_id, label, participant_id);
}

void record_answer(SQLite::Database& db, std::int64_t sq_row, std::int64_t sp_row, std::string_view payload_json,
                   std::optional<double> time_taken_s, std::optional<std::int64_t> submitted_by) {
  LiveRows(db).record_answer(sq_row, sp_row, payload_json, time_taken_s, submitted_by);
}

// Excluding an answer twice keeps the time of the first exclusion. With `excluded` false the CASE
// has no matching branch and yields NULL, which takes the answer back in.
void exclude_answer(SQLite::Database& db, std::int64_t sq_row, std::int64_t sp_row, bool excluded) {
  changed_or_not_found(
      store::sql::execute(db,
                          "UPDATE answers\n"
                          "            SET excluded_at = CASE WHEN ?3 THEN COALESCE(excluded_at, datetime('now')) END\n"
                          "          WHERE session_question_id = ?1 AND session_participant_id = ?2",
                          sq_row, sp_row, excluded));
}

void grade_answer(SQLite::Database& db, std::int64_t sq_row, std::int64_t sp_row, std::optional<std::int64_t> grade,
                  std::string_view comment) {
  // Both limits are valid grades: 0 and 100 pass, -1 and 101 are refused before anything is
  // written. No grade at all is allowed too.
  if (grade && (*grade < 0 || *grade > 100))
    throw AppError::invalid(
        std::string(tr("Die Wertung liegt zwischen 0 und 100 %", "The grade is between 0 and 100%")));
  const std::string text(common::text::trim(comment));
  // A comment without a grade still counts as graded and gets a time. Only when both are missing,
  // a comment of blanks included, does `graded_at` return to NULL.
  const bool cleared = !grade && text.empty();
  changed_or_not_found(store::sql::execute(
      db,
      "UPDATE answers SET grade = ?3, grade_comment = ?4, graded_at = CASE WHEN ?5 THEN NULL ELSE datetime('now') END\n"
      " WHERE session_question_id = ?1 AND session_participant_id = ?2",
      sq_row, sp_row, grade, text, cleared));
}

// cluster_text is evaluated before the statement runs, so a name that is too long is refused with
// the old cluster intact.
void cluster_answer(SQLite::Database& db, std::int64_t sq_row, std::int64_t sp_row, std::string_view cluster) {
  changed_or_not_found(store::sql::execute(
      db, "UPDATE answers SET cluster = ?3 WHERE session_question_id = ?1 AND session_participant_id = ?2", sq_row,
      sp_row, cluster_text(cluster)));
}

// Follows the same rule as exclude_answer: the first time is kept, and taking the question back in
// sets NULL.
void exclude_question(SQLite::Database& db, std::int64_t sq_row, bool excluded) {
  changed_or_not_found(
      store::sql::execute(db,
                          "UPDATE session_questions\n"
                          "            SET excluded_at = CASE WHEN ?2 THEN COALESCE(excluded_at, datetime('now')) END\n"
                          "          WHERE id = ?1",
                          sq_row, excluded));
}

void mark_question(SQLite::Database& db, std::int64_t sq_row, std::string_view event) {
  // The column comes from this fixed list and the event text never enters the query, because a
  // column name cannot be bound as a parameter.
  const char* column = event == "open"       ? "opened_at"
                       : event == "closed"   ? "closed_at"
                       : event == "revealed" ? "revealed_at"
                                             : nullptr;
  // Other events are ignored without an error, so callers may pass on every event of a question.
  if (!column) return;
  // A repeated event overwrites the earlier time. Reopening a question thus leaves `closed_at`
  // before `opened_at`, which end_record evens out when the session ends. A missing row is not
  // reported here.
  store::sql::execute(db, std::string("UPDATE session_questions SET ") + column + " = datetime('now') WHERE id = ?1",
                      sq_row);
}

// Missing text and text that is not valid JSON both give none, which to_json writes as null; one
// damaged entry does not spoil the whole list.
std::optional<nlohmann::json> json_text_to_value(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto value = common::json::parse(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// An ordered document keeps the order of insertion, so the order of these assignments is the order
// of the members in the output.
void to_json(nlohmann::ordered_json& j, const QaRow& r) {
  j = nlohmann::ordered_json::object();
  j["qa_no"] = r.qa_no;
  j["author_label"] = r.author_label;
  j["text"] = r.text;
  j["votes"] = r.votes;
  j["status"] = r.status;
  j["created_at"] = r.created_at;
  j["reach"] = r.reach;
  j["group_name"] = r.group_name ? nlohmann::ordered_json(*r.group_name) : nlohmann::ordered_json();
  const auto file = json_text_to_value(r.file_json);
  j["file"] = file ? nlohmann::ordered_json(*file) : nlohmann::ordered_json();
  j["downvotes"] = r.downvotes;
  j["tag"] = r.tag;
}

// Open entries come first, then answered ones, then the rest. Within each group the balance of
// votes decides, not their number: 3 votes without downvotes rank before 5 votes with 3 downvotes.
// Ties go to the lower number.
std::vector<QaRow> list_qa(SQLite::Database& db, std::int64_t session_id) {
  std::vector<QaRow> rows;
  store::sql::for_each_row(
      db,
      "SELECT qa_no, author_label, text, votes, status, created_at, reach, group_name, file_json, downvotes, tag\n"
      "  FROM session_qa WHERE session_id = ?1\n"
      " ORDER BY CASE status WHEN 'open' THEN 0 WHEN 'answered' THEN 1 ELSE 2 END, votes - downvotes DESC, qa_no",
      [&](const SQLite::Statement& r) {
        // Filled by position: the column numbers follow the SELECT list and the values follow the
        // members of QaRow, so all three have to change together.
        rows.push_back({store::sql::get<std::int64_t>(r.getColumn(0)), store::sql::get<std::string>(r.getColumn(1)),
                        store::sql::get<std::string>(r.getColumn(2)), store::sql::get<std::int64_t>(r.getColumn(3)),
                        store::sql::get<std::string>(r.getColumn(4)), store::sql::get<std::string>(r.getColumn(5)),
                        store::sql::get<std::string>(r.getColumn(6)),
                        store::sql::get<std::optional<std::string>>(r.getColumn(7)),
                        store::sql::get<std::optional<std::string>>(r.getColumn(8)),
                        store::sql::get<std::int64_t>(r.getColumn(9)), store::sql::get<std::string>(r.getColumn(10))});
      },
      session_id);
  return rows;
}

// The first call inserts the entry; later ones update only votes, downvotes, status and tag. Text,
// label, file and creation time stay as first written, even if the item now holds others.
void upsert_qa(SQLite::Database& db, std::int64_t session_id, const session::qa::QaItem& item) {
  const auto file_json = item.file ? std::optional<std::string>(common::json::dump(*item.file)) : std::nullopt;
  // The wall row and its file's upload row together, or neither.
  store::sql::in_savepoint(db, "wand_eintrag", [&] {
    store::sql::execute(
        db,
        "INSERT INTO session_qa (session_id, qa_no, author_label, text, votes, status, created_at, reach,\n"
        "                        group_name, file_json, downvotes, tag)\n"
        "     VALUES (?1, ?2, ?3, ?4, ?5, ?6, datetime('now'), ?7, ?8, ?9, ?10, ?11)\n"
        "ON CONFLICT (session_id, qa_no) DO UPDATE SET votes = excluded.votes, status = excluded.status,\n"
        "     downvotes = excluded.downvotes, tag = excluded.tag",
        session_id, item.id, item.label, item.text, static_cast<std::int64_t>(item.voters.size()),
        session::qa::to_string(item.status), session::qa::to_string(item.reach), item.group_name, file_json,
        static_cast<std::int64_t>(item.downvoters.size()), item.tag);
    // Leaves only the lambda; the savepoint is still completed with the row just written.
    if (!item.file) return;
    const auto ref = item.file->find("ref");
    if (ref != item.file->end() && ref->is_string()) media::upload::registrieren_in(db, ref->get<std::string>());
  });
}

namespace {

// Copies the question's shuffle option into the row, so a later change to the question does not
// alter a session already prepared. A missing option or question gives 0. The sort order is one
// below the session's own question id: id 1 is stored as 0.
std::int64_t insert_session_question_row(SQLite::Database& db, std::int64_t session_id, std::int64_t question_id,
                                         std::int64_t round, std::int64_t sq_id) {
  store::sql::execute(db,
                      "INSERT INTO session_questions (session_id, question_id, round, sort_order, shuffle)\n"
                      "         VALUES (?1, ?2, ?3, ?4,\n"
                      "                 (SELECT coalesce(json_extract(options_json, '$.shuffle') = 1, 0)\n"
                      "                    FROM questions WHERE id = ?2))",
                      session_id, question_id, round, sq_id - 1);
  return db.getLastInsertRowid();
}

}  // namespace

std::int64_t insert_session_question(SQLite::Database& db, std::int64_t session_id, std::int64_t question_id,
                                     std::int64_t sq_id) {
  return insert_session_question_row(db, session_id, question_id, 1, sq_id);
}

void link_session_question_item(SQLite::Database& db, std::int64_t row, std::int64_t playlist_item_id) {
  store::sql::execute(db, "UPDATE session_questions SET playlist_item_id = ?2 WHERE id = ?1", row, playlist_item_id);
}

// Records for each session question id the database row it was given. If an insert throws midway,
// the entries made so far stay in the map although their rows may be rolled back, so a caller that
// wants all or nothing passes a map of its own.
void insert_session_questions(SQLite::Database& db, std::map<std::int64_t, std::int64_t>& sq_rows,
                              std::span<const SessionQuestionRow> items, std::int64_t session_id) {
  for (const auto& item : items) {
    const auto row = insert_session_question_row(db, session_id, item.question_id, item.round, item.sq_id);
    if (item.playlist_item_id) link_session_question_item(db, row, *item.playlist_item_id);
    sq_rows[item.sq_id] = row;
  }
}

// Creates the session, its settings and all its question rows in one savepoint, so a failure
// leaves no half-prepared session. The session row comes first because the later steps need its
// id.
std::int64_t prepare_session_rows(SQLite::Database& db, const NewSession& session,
                                  std::span<const SessionQuestionRow> items,
                                  std::map<std::int64_t, std::int64_t>& sq_rows) {
  // Collects the row ids apart from the caller's map, which stays untouched if the savepoint
  // fails.
  std::map<std::int64_t, std::int64_t> rows;
  const auto id = store::sql::in_savepoint(db, "vorbereitung", [&] {
    const auto session_id = create_session(db, session.course_id, session.join_mode, session.join_code);
    store::sql::execute(db, "UPDATE sessions SET question_lang = ?2 WHERE id = ?1", session_id, session.question_lang);
    if (session.playlist_id)
      store::sql::execute(db, "UPDATE sessions SET playlist_id = ?2 WHERE id = ?1", session_id, *session.playlist_id);
    if (session.probe) probe_beginnen(db, session_id);
    insert_session_questions(db, rows, items, session_id);
    return session_id;
  });
  // Reached only after success. merge does not overwrite: an entry already present under the same
  // id keeps its old row, so the caller's map should not hold ids from another session.
  sq_rows.merge(rows);
  return id;
}

}  // namespace zv::archive
