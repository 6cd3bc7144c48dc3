#pragma once
// Scenarios: case texts under a topic that frame several questions and question blocks, with
// versions (a new version is a new row; the old one is archived unchanged).
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::bank::scenarios {

struct ScenarioMeta {
  std::int64_t id = 0;
  std::int64_t topic_id = 0;
  std::string title;
  std::string body_md;
  bool archived = false;
  std::int64_t sort_order = 0;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::string i18n_json;
  bool has_en = false;
  std::int64_t question_count = 0;  // questions referring to it, archived ones included
  std::int64_t playlist_count = 0;  // playlist nodes referring to it, archived ones included
};

void to_json(nlohmann::ordered_json& j, const ScenarioMeta& s);

// The variants have an "en" title that is a string with more than white space.
bool hat_en(std::string_view i18n_json);
// Columns: id, topic_id, title, body_md, archived, sort_order, created_at, updated_at, question
// count, playlist count, i18n_json.
ScenarioMeta meta_from_row(const SQLite::Statement& row);

// The scenarios of the topic's subtree, level by level, then those of its ancestors, nearest first.
std::vector<ScenarioMeta> scenario_list(SQLite::Database& db, std::int64_t topic_id, bool include_archived);
ScenarioMeta scenario_get(SQLite::Database& db, std::int64_t id);
// Placed last in the topic.
std::int64_t scenario_create(SQLite::Database& db, std::int64_t topic_id, std::string_view title,
                             std::string_view body_md, std::string_view i18n_json);
void scenario_update(SQLite::Database& db, std::int64_t id, std::string_view title, std::string_view body_md,
                     std::string_view i18n_json);
// A new row in the same topic; the old one is archived and, with `move_refs`, its questions and
// playlist nodes follow the new one. All or nothing (a savepoint, so it may run inside a caller's
// transaction as well).
std::int64_t scenario_new_version(SQLite::Database& db, std::int64_t id, std::string_view title,
                                  std::string_view body_md, std::string_view i18n_json, bool move_refs);
// Last among the scenarios of the target topic.
void scenario_move(SQLite::Database& db, std::int64_t id, std::int64_t topic_id);
// (questions, playlist nodes) referring to the scenario; 0 and 0 for an unknown id.
std::pair<std::int64_t, std::int64_t> scenario_usage(SQLite::Database& db, std::int64_t id);
// Titles of the trash entries whose restore still needs the scenario.
std::vector<std::string> scenario_trash_refs(SQLite::Database& db, std::int64_t id);
// Refused while anything refers to the scenario, a trash entry included.
void scenario_delete(SQLite::Database& db, std::int64_t id);
void scenario_set_archived(SQLite::Database& db, std::int64_t id, bool archived);

}  // namespace zv::bank::scenarios
