// The statement over a scope's answers and the rows it gives: what a reader of the raw data sees of each answer.
#include "transfer/raw_rows.hpp"

#include "common/error.hpp"
#include "stats/filter_statement.hpp"
#include "store/sql.hpp"
#include "transfer/export.hpp"

namespace zv::transfer::raw_data {

namespace col = transfer::column;

namespace {

bool filtered(const Scope& scope) { return !std::holds_alternative<Scope::Session>(scope.art); }

// What the scope asks of a row's session `s` and question `q`, each condition after " AND ".
std::string scope_conditions(const Scope& scope) {
  std::string out;
  if (filtered(scope)) {
    out += " AND ";
    out += stats::sitzungs_bedingung;
    out += " AND ";
    out += stats::frage_bedingung;
  }
  if (std::holds_alternative<Scope::FilterSession>(scope.art)) out += " AND s.id = ?6";
  if (std::holds_alternative<Scope::Session>(scope.art)) out += " AND s.id = ?1";
  return out;
}

// The statement's SELECT over the scope's rows with the given columns, without its order; a
// column list of "%ROW%" is the full row of `zeilen`.
std::string rows_select(const Scope& scope, Zeilen zeilen, std::string_view columns) {
  std::string query = "SELECT ";
  query += columns == "%ROW%" ? "s.id, s.started_at, s.course_id, co.name, %S%,\n"
                                "       %SP%, sq.id, %Q%,\n"
                                "       %A1%, %L%,\n"
                                "       %A2%, %SH%, %A3%\n"
                              : std::string(columns) + "\n";
  query +=
      "%FROM%"
      "  JOIN sessions s ON s.id = sq.session_id\n"
      "  JOIN questions q ON q.id = sq.question_id\n"
      "%SPJOIN%"
      "  LEFT JOIN courses co ON co.id = s.course_id\n"
      "  LEFT JOIN playlists pl ON pl.id = s.playlist_id\n"
      " WHERE %PLENUM%";
  query += scope_conditions(scope);
  const auto put = [&](std::string_view mark, std::string_view answers, std::string_view played,
                       std::string_view people) {
    if (const auto at = query.find(mark); at != std::string::npos)
      query.replace(at, mark.size(), zeilen == Zeilen::answers ? answers : zeilen == Zeilen::played ? played : people);
  };
  const std::string_view session_more =
      "co.semester, s.playlist_id,\n"
      "       COALESCE(pl.name, s.playlist_name),\n"
      "       CASE WHEN s.join_verified = 1 THEN 'verified' ELSE s.join_mode END";
  // Only cloze grading reads the merged body; the function is not worth a call per other row.
  const std::string_view question =
      "sq.sort_order, sq.round,\n"
      "       q.id, q.qtype, q.title, q.topic_id, q.options_json,\n"
      "       CASE WHEN q.qtype = 'cloze' THEN zv_cloze_body(q.body_md, q.i18n_json) ELSE '' END";
  const std::string_view languages =
      "s.question_lang,\n"
      "       COALESCE(pl.name, s.playlist_name), COALESCE(pl.i18n_json, s.playlist_i18n_json)";
  put("%S%", session_more, session_more, "NULL, NULL, NULL, NULL");
  put("%SP%", "sp.id, sp.participant_id, sp.display_label, sp.client_id", "NULL, NULL, NULL, NULL",
      "sp.id, sp.participant_id, sp.display_label, sp.client_id");
  put("%Q%", question, question, "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL");
  put("%A1%", "a.payload_json, a.time_taken_s, a.submitted_at", "NULL, NULL, NULL", "NULL, NULL, NULL");
  put("%L%", languages, languages, "NULL, NULL, NULL");
  put("%A2%", "sq.excluded_at IS NOT NULL OR a.excluded_at IS NOT NULL,\n       a.grade, a.grade_comment",
      "NULL, NULL, NULL", "NULL, NULL, NULL");
  put("%SH%", "sq.shuffle", "sq.shuffle", "NULL");
  put("%A3%", "a.cluster", "NULL", "NULL");
  const std::string_view from_answers =
      "  FROM answers a\n"
      "  JOIN session_questions sq ON sq.id = a.session_question_id\n";
  put("%FROM%", from_answers, "  FROM session_questions sq\n", from_answers);
  const std::string_view sp_join = "  JOIN session_participants sp ON sp.id = a.session_participant_id\n";
  put("%SPJOIN%", sp_join, "", sp_join);
  // A played question is listed when someone answered it or when it was asked and not set aside:
  // the sessions sheet counts the same questions.
  put("%PLENUM%", "sp.client_id <> 'plenum'",
      "(EXISTS (SELECT 1 FROM answers a JOIN session_participants sp ON sp.id = a.session_participant_id"
      " WHERE a.session_question_id = sq.id AND sp.client_id <> 'plenum')"
      " OR (sq.excluded_at IS NULL AND sq.opened_at IS NOT NULL))",
      "sp.client_id <> 'plenum'");
  return query;
}

SQLite::Statement prepare_scoped(SQLite::Database& db, const Scope& scope, const std::string& query) {
  if (const auto* f = std::get_if<Scope::Filter>(&scope.art)) return stats::filter_statement(db, query, f->filter);
  if (const auto* fs = std::get_if<Scope::FilterSession>(&scope.art))
    return stats::filter_statement(db, query, fs->filter, fs->id);
  return store::sql::prepare(db, query, std::get<Scope::Session>(scope.art).id);
}

}  // namespace

std::string rows_query(const Scope& scope, Zeilen zeilen) {
  std::string query(filtered(scope) ? stats::baum_definitionen : "");
  query += rows_select(scope, zeilen, "%ROW%");
  query += zeilen == Zeilen::played ? "\n ORDER BY s.started_at, s.id, sq.sort_order, sq.id"
                                    : "\n ORDER BY s.started_at, s.id, sq.sort_order, sq.id, sp.id";
  return query;
}

std::string answer_query(const Scope& scope) { return rows_query(scope, Zeilen::answers); }

SQLite::Statement prepare_answers(SQLite::Database& db, const Scope& scope, Zeilen zeilen) {
  return prepare_scoped(db, scope, rows_query(scope, zeilen));
}

std::size_t answer_rows(SQLite::Database& db, const Scope& scope, std::optional<std::int64_t> minimum) {
  // The answers are counted per session question first, the scope's conditions then asked once
  // per session question instead of once per answer. A session question's rows stay when that many
  // people answered it, told apart as the answer sheet's participant column does (a linked course
  // participant is one person).
  std::string query(filtered(scope) ? stats::baum_definitionen : "");
  query +=
      "SELECT COALESCE(SUM(x.n), 0) FROM (\n"
      "  SELECT a.session_question_id AS sq_id, COUNT(*) AS n,\n"
      "         COUNT(DISTINCT COALESCE('P' || sp.participant_id, 'S' || sp.id)) AS d\n"
      "    FROM answers a JOIN session_participants sp ON sp.id = a.session_participant_id\n"
      "   WHERE sp.client_id <> 'plenum'";
  // One session: only its questions' answers are read.
  if (std::holds_alternative<Scope::Session>(scope.art))
    query += " AND a.session_question_id IN (SELECT id FROM session_questions WHERE session_id = ?1)";
  if (std::holds_alternative<Scope::FilterSession>(scope.art))
    query += " AND a.session_question_id IN (SELECT id FROM session_questions WHERE session_id = ?6)";
  query +=
      "\n   GROUP BY a.session_question_id) x\n"
      "  JOIN session_questions sq ON sq.id = x.sq_id\n"
      "  JOIN sessions s ON s.id = sq.session_id\n"
      "  JOIN questions q ON q.id = sq.question_id\n"
      " WHERE ";
  query += minimum && *minimum >= 2 ? "x.d >= " + std::to_string(*minimum) : std::string("1");
  query += scope_conditions(scope);
  auto st = prepare_scoped(db, scope, query);
  st.executeStep();
  return static_cast<std::size_t>(st.getColumn(0).getInt64());
}

std::int64_t AnswerRow::session_id() const { return col::integer(st_.getColumn(S_ID)); }
std::string AnswerRow::session_start() const { return col::text(st_.getColumn(S_START)); }
std::optional<std::int64_t> AnswerRow::course_id() const { return col::optional_integer(st_.getColumn(S_COURSE)); }
std::optional<std::string> AnswerRow::course_name() const { return col::optional_text(st_.getColumn(CO_NAME)); }
std::int64_t AnswerRow::session_participant_id() const { return col::integer(st_.getColumn(SP_ID)); }
std::optional<std::int64_t> AnswerRow::participant_id() const {
  return col::optional_integer(st_.getColumn(SP_PARTICIPANT));
}
std::string AnswerRow::participant_label() const { return col::text(st_.getColumn(SP_LABEL)); }
std::string AnswerRow::client_id() const {
  const auto client = st_.getColumn(SP_CLIENT);
  if (!client.isText()) throw AppError::db("column client_id holds no text");
  return client.getText();
}
bool AnswerRow::is_group_device() const { return client_id().starts_with("group-"); }
std::int64_t AnswerRow::session_question_id() const { return col::integer(st_.getColumn(SQ_ID)); }

void for_each_answer_row(SQLite::Database& db, const Scope& scope, const std::function<void(const AnswerRow&)>& visit) {
  auto st = prepare_answers(db, scope, Zeilen::people);
  const AnswerRow row(st);
  while (st.executeStep()) visit(row);
}

}  // namespace zv::transfer::raw_data
