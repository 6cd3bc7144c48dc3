#pragma once
// Where a question is used (sessions, playlists), and the writes that respect it: deletion only of
// unused questions, archiving, scenarios for several questions, swapping two places.
// Every function runs inside one `Store::with` of its caller and opens no transaction.
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zv::bank::question_usage {

// One session that asked a question.
struct SessionBezug {
  std::int64_t id = 0;
  std::string titel;
};

struct QuestionUsage {
  std::int64_t sessions = 0;
  std::int64_t playlists = 0;
  std::vector<SessionBezug> session_list;
  std::vector<std::string> playlist_names;
};

void to_json(nlohmann::ordered_json& j, const SessionBezug& s);
void to_json(nlohmann::ordered_json& j, const QuestionUsage& u);

// Which questions a session list is about; the ids are bound as parameters, never spliced.
enum class Auswahl {
  Fragen,        // the ids are question ids
  FragenThemen,  // the questions whose topic is one of the ids
};

// The sessions that asked one of the questions, each once, newest first (ties: higher id first).
std::vector<SessionBezug> sessions_mit_fragen(SQLite::Database& db, Auswahl auswahl,
                                              const std::vector<std::int64_t>& ids);

QuestionUsage question_usage(SQLite::Database& db, std::int64_t id);
// Refuses a question that is used in a session or playlist; not_found when there is no row.
void question_delete(SQLite::Database& db, std::int64_t id);
void question_archive(SQLite::Database& db, std::int64_t id, bool archived);
// Rows changed; not_found for a scenario id without a row, before anything is written.
std::int64_t questions_set_scenario(SQLite::Database& db, const std::vector<std::int64_t>& ids,
                                    std::optional<std::int64_t> scenario_id);
// Both questions must lie in the same topic (no topic counts as one).
void question_swap_order(SQLite::Database& db, std::int64_t a, std::int64_t b);

}  // namespace zv::bank::question_usage
