#pragma once
// Every stored answer of one played question as the teacher reads it after the lesson: who, the
// answer as text, the verdicts, drawing and files, grade, cluster and times. Excluded answers and
// the plenum's are listed too.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace SQLite {
class Database;
}

namespace zv::stats::played_answers {

// The answers by display label, then by answer id; a played question that does not exist is the
// "not_found" AppError.
nlohmann::ordered_json question_answers(SQLite::Database& db, std::int64_t sq_id, std::optional<std::string_view> lang);

}  // namespace zv::stats::played_answers
