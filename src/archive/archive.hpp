#pragma once
// The rows a live session leaves in the database: the session row and its end, participants,
// answers and their moderation, question marks and the question-and-answer wall. Every function
// runs on a borrowed connection inside `Store::with`; SQLite failures throw. The code: archive.cpp
// (the rows a session writes), session_deletion.cpp, suspended_sessions.cpp, session_list.cpp.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::session::qa {
struct QaItem;
}

namespace zv::archive {

// A new `sessions` row; the mode "verified" is stored as "named" with `join_verified` 1.
std::int64_t create_session(SQLite::Database& db, std::optional<std::int64_t> course_id, std::string_view join_mode,
                            std::string_view join_code);
// Marks the session as a test run with the highest ids of items, nodes and questions at this moment.
void probe_beginnen(SQLite::Database& db, std::int64_t session_id);
// The session's test-run flag; a missing row or any failure counts as false.
bool is_probe(SQLite::Database& db, std::int64_t session_id) noexcept;
// Deletes the session with its time log, all or nothing; a test run also takes its group sets and
// the playlist items, emptied nodes and instant questions created after its basis.
void session_delete(SQLite::Database& db, std::int64_t session_id, bool probe);
// Deletes every leftover test run, each on its own; the number deleted.
std::int64_t probe_aufraeumen(SQLite::Database& db);
// Gives every running session the time of its last answer or question mark (else its start) as
// its end; suspended ones stay. The number of sessions changed.
std::int64_t end_orphan_sessions(SQLite::Database& db);
// The teacher's deletion from the archive, as one trash entry; refused while it runs or is suspended.
void delete_into_trash(SQLite::Database& db, std::int64_t session_id);

// The end of a session: `ended_at`, every opened question closed (also one whose close predates a
// reopening), the open time log closed, a test run deleted. Shared by the store writer, the exit
// and failed starts. Throws when `ended_at` cannot be written; a failed deletion of a test run
// leaves the ended session and is reported in the outcome.
struct EndOutcome {
  bool probe_deleted = false;
  std::optional<std::string> delete_failure;
};
EndOutcome end_record(SQLite::Database& db, std::int64_t session_id);
// Closes the session's open time-log rows.
void close_time_log(SQLite::Database& db, std::int64_t session_id);

// The row of (session, client id): an existing one unchanged, else a new one.
std::int64_t upsert_participant(SQLite::Database& db, std::int64_t session_id, std::string_view client_id,
                                std::string_view label, std::optional<std::int64_t> participant_id);
// Stores an answer (a new submission replaces payload, time and submitter and counts again);
// the payload's files are registered first.
void record_answer(SQLite::Database& db, std::int64_t sq_row, std::int64_t sp_row, std::string_view payload_json,
                   std::optional<double> time_taken_s, std::optional<std::int64_t> submitted_by);
// The two writes a running session repeats thousands of times, as above, each statement prepared
// once for the connection instead of per call: for a writer of many rows in a row.
class LiveRows {
 public:
  explicit LiveRows(SQLite::Database& db) : db_(&db) {}
  const SQLite::Database& db() const { return *db_; }
  std::int64_t upsert_participant(std::int64_t session_id, std::string_view client_id, std::string_view label,
                                  std::optional<std::int64_t> participant_id);
  void record_answer(std::int64_t sq_row, std::int64_t sp_row, std::string_view payload_json,
                     std::optional<double> time_taken_s, std::optional<std::int64_t> submitted_by);

 private:
  SQLite::Statement& statement(std::optional<SQLite::Statement>& slot, const char* query);
  SQLite::Database* db_;
  std::optional<SQLite::Statement> find_participant_, insert_participant_, upsert_answer_;
};
// Excluding keeps the first exclusion time; not_found when no answer row changed.
void exclude_answer(SQLite::Database& db, std::int64_t sq_row, std::int64_t sp_row, bool excluded);
// invalid outside 0..100, not_found when no answer row changed.
void grade_answer(SQLite::Database& db, std::int64_t sq_row, std::int64_t sp_row, std::optional<std::int64_t> grade,
                  std::string_view comment);
// A group name, or for an idea-wall answer a JSON array of names; each name cleaned and at most
// 60 characters (invalid), not_found when no answer row changed.
void cluster_answer(SQLite::Database& db, std::int64_t sq_row, std::int64_t sp_row, std::string_view cluster);
// not_found when the question row did not change.
void exclude_question(SQLite::Database& db, std::int64_t sq_row, bool excluded);
// "open", "closed", "revealed" stamp their column with now; any other word does nothing.
void mark_question(SQLite::Database& db, std::int64_t sq_row, std::string_view event);
// Inserts the wall item or updates its votes, status, down-votes and tag.
void upsert_qa(SQLite::Database& db, std::int64_t session_id, const session::qa::QaItem& item);

// The value of a stored JSON text; nothing for no text or one that does not parse.
std::optional<nlohmann::json> json_text_to_value(const std::optional<std::string>& text);

// One item of a session's question-and-answer wall.
struct QaRow {
  std::int64_t qa_no = 0;
  std::string author_label, text;
  std::int64_t votes = 0;
  std::string status, created_at, reach;
  std::optional<std::string> group_name;
  std::optional<std::string> file_json;  // as stored; written as its JSON value or null
  std::int64_t downvotes = 0;
  std::string tag;
};
void to_json(nlohmann::ordered_json& j, const QaRow& r);
// Open items first, then answered ones, then the rest; by net votes, then number.
std::vector<QaRow> list_qa(SQLite::Database& db, std::int64_t session_id);

// --- archive views ---

struct SuspendedPending {
  std::int64_t playlist_item_id = 0;
  std::string state;  // "open" or "closed"
};
struct SuspendedSession {
  std::int64_t id = 0;
  std::string started_at, suspended_at;
  std::optional<std::string> course_name;
  std::optional<std::int64_t> course_id;
  std::optional<std::string> course_i18n_json;
  std::optional<std::int64_t> playlist_id, playlist_root_id;
  std::optional<std::string> playlist_name, playlist_i18n_json;
  std::string join_mode;
  std::int64_t participant_count = 0, question_count = 0, done_count = 0;
  bool is_sample = false;
  std::vector<SuspendedPending> pending;
};
void to_json(nlohmann::ordered_json& j, const SuspendedPending& p);
void to_json(nlohmann::ordered_json& j, const SuspendedSession& s);
// The resumable sessions, most recently suspended first.
std::vector<SuspendedSession> suspended_list(SQLite::Database& db);

struct SessionSummary {
  std::int64_t id = 0;
  std::optional<std::int64_t> course_id;
  std::optional<std::string> course_name, playlist_name, playlist_i18n_json;
  std::optional<std::int64_t> playlist_root_id;
  std::string join_mode, join_code, started_at;
  std::optional<std::string> ended_at, suspended_at;
  std::int64_t question_count = 0, participant_count = 0, answer_count = 0;
};
void to_json(nlohmann::ordered_json& j, const SessionSummary& s);
// What narrows the list besides the course, as the evaluations count their sessions: the day range
// of the start and a topic (with its subtopics) of which the session asked a question.
struct ListFilter {
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::int64_t> topic_id;
};
// Every session but test runs (or those of one course, period and topic), newest first.
std::vector<SessionSummary> session_list(SQLite::Database& db, std::optional<std::int64_t> course_id,
                                         const ListFilter& more = {});
// Whether the teacher ever ran a session of their own: one that is no test run and belongs to no
// sample course. Asks one row, whatever the archive's size.
bool own_session_ran(SQLite::Database& db);

struct ArchiveQuestion {
  std::int64_t session_question_id = 0, question_id = 0;
  std::string title, body_md, qtype;
  std::int64_t sort_order = 0, round = 0;
  std::optional<std::string> opened_at, closed_at, revealed_at;
  std::int64_t answer_count = 0;
  bool excluded = false;
  std::int64_t excluded_answers = 0;
};
struct SessionDetail {
  std::int64_t id = 0;
  std::optional<std::int64_t> course_id;
  std::optional<std::string> course_name;
  std::string join_mode, join_code, started_at;
  std::optional<std::string> ended_at;
  std::int64_t participant_count = 0;
  std::vector<std::int64_t> participant_ids;
  std::vector<ArchiveQuestion> questions;
};
void to_json(nlohmann::ordered_json& j, const ArchiveQuestion& q);
void to_json(nlohmann::ordered_json& j, const SessionDetail& d);
// One session with its asked questions in stored texts; not_found for a missing session.
SessionDetail session_detail(SQLite::Database& db, std::int64_t session_id);
// Titles and texts of the detail's questions in `lang` (trimmed, lower case; none or no language
// code: German) where a translation has text; cloze bodies stay.
void translate_detail(SQLite::Database& db, SessionDetail& detail, std::optional<std::string_view> lang);

// What the review of one asked question replays: stored texts and the counted answer payloads.
struct ReviewSource {
  std::string qtype, title, body_md;
  std::optional<std::string> options_json;
  std::string solution_md;
  std::vector<nlohmann::json> payloads;
};
// Nothing when there is no such session question.
std::optional<ReviewSource> question_review_source(SQLite::Database& db, std::int64_t sq_row);

// Runs of white space become one blank, the ends are trimmed.
std::string clean_name(std::string_view name);

// ---- the rows of a starting session and of questions appended to a running one ----

// One plan item as `session_questions` records it; its `sort_order` is `sq_id` minus 1.
struct SessionQuestionRow {
  std::int64_t sq_id = 0;
  std::int64_t question_id = 0;
  std::int64_t round = 1;
  std::optional<std::int64_t> playlist_item_id;
};

// The session row of a preparation.
struct NewSession {
  std::optional<std::int64_t> course_id;
  std::string join_mode;
  std::string join_code;
  std::string question_lang = "de";
  std::optional<std::int64_t> playlist_id;
  bool probe = false;
};

// A new question row of the session (round 1); the `shuffle` column follows the question's options.
std::int64_t insert_session_question(SQLite::Database& db, std::int64_t session_id, std::int64_t question_id,
                                     std::int64_t sq_id);
void link_session_question_item(SQLite::Database& db, std::int64_t row, std::int64_t playlist_item_id);
// The rows of appended plan items in order, each pair entered into `sq_rows` (the caller holds its
// lock). Stops at the first failure; rows and entries written before it stay.
void insert_session_questions(SQLite::Database& db, std::map<std::int64_t, std::int64_t>& sq_rows,
                              std::span<const SessionQuestionRow> items, std::int64_t session_id);
// The session row with its language, playlist and test-run mark, and one question row per plan
// item, in one savepoint: either all of it is written or nothing. Returns the session id.
std::int64_t prepare_session_rows(SQLite::Database& db, const NewSession& session,
                                  std::span<const SessionQuestionRow> items,
                                  std::map<std::int64_t, std::int64_t>& sq_rows);

}  // namespace zv::archive
