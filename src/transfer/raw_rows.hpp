#pragma once
// The statement over a scope's answers: its columns, which rows it gives, and the prepared statement.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <optional>
#include <string>

#include "transfer/raw_data.hpp"

namespace zv::transfer::raw_data {

// The answer query's columns, in order.
enum Spalte : int {
  S_ID,
  S_START,
  S_COURSE,
  CO_NAME,
  CO_SEMESTER,
  S_PLAYLIST,
  PL_NAME,
  JOIN_MODE,
  SP_ID,
  SP_PARTICIPANT,
  SP_LABEL,
  SP_CLIENT,
  SQ_ID,
  SQ_SORT,
  SQ_ROUND,
  Q_ID,
  Q_TYPE,
  Q_TITLE,
  Q_TOPIC,
  Q_OPTIONS,
  Q_GRADING_BODY,
  A_PAYLOAD,
  A_TIME,
  A_SUBMITTED,
  S_LANG,
  PL_NAME_AGAIN,
  PL_I18N,
  EXCLUDED,
  A_GRADE,
  A_COMMENT,
  SQ_SHUFFLE,
  A_CLUSTER
};

// Which rows the statement gives: every answer with all its columns; one row per played question
// that has an answer row (its answer and participant columns NULL), which is what the sessions and
// questions sheets list, found through the played questions instead of a pass over every answer;
// or every answer with only the columns of `AnswerRow` (the others NULL), so that the sort holds
// little per row.
enum class Zeilen { answers, played, people };

std::string rows_query(const Scope& scope, Zeilen zeilen);
// The statement of the scope's rows with its values bound, ready to step.
SQLite::Statement prepare_answers(SQLite::Database& db, const Scope& scope, Zeilen zeilen = Zeilen::answers);
// How many answer rows the export keeps: the statement's rows, less those of session questions
// that fewer than `minimum` people answered (none below 2). Counted without making a row.
std::size_t answer_rows(SQLite::Database& db, const Scope& scope, std::optional<std::int64_t> minimum);

}  // namespace zv::transfer::raw_data
