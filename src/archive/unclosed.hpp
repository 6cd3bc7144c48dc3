#pragma once
// Sessions the program did not close itself: still running when it was ended (a signal, a kill, a
// crash, the end record lost to a failing disk). The next start ends them as `end_orphan_sessions`
// does and notes them, so that the teacher is told which lessons were not closed properly until
// the teacher has seen it. Every function runs on a borrowed connection inside `Store::with`.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace zv::archive::unclosed {

// Ends the sessions left running and adds them to the noted ones, all or nothing; how many.
std::int64_t end_and_note(SQLite::Database& db);

struct Session {
  std::int64_t id = 0;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::optional<std::string> course_name;
  std::optional<std::string> course_i18n_json;
  std::optional<std::string> playlist_name;
  std::optional<std::string> playlist_i18n_json;
};
void to_json(nlohmann::ordered_json& j, const Session& s);

// The noted sessions that still exist, the latest start first.
std::vector<Session> noted(SQLite::Database& db);
// The teacher has seen the notice: nothing is noted any more.
void acknowledge(SQLite::Database& db);

}  // namespace zv::archive::unclosed
