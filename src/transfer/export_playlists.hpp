#pragma once
// Exporting playlists (with the smallest topic trees that hold their questions and scenarios) and
// courses with their participants. Read only; every function throws AppError on failure.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "transfer/export.hpp"

namespace zv::transfer {

// The questions that exported items point to, each once, in the order first met; question i has
// the key "q<i+1>".
class QuestionList {
 public:
  // The question's key, adding it when new.
  std::string add(std::int64_t question_id);
  const std::vector<std::int64_t>& ids() const { return ids_; }
  std::string key_of(std::int64_t question_id) const;

 private:
  std::vector<std::int64_t> ids_;
  std::unordered_map<std::int64_t, std::size_t> positions_;
};

struct PlaylistExportState {
  QuestionList questions;
  std::map<std::int64_t, std::optional<std::int64_t>> question_topics;
  std::set<std::int64_t> needed_topics;
  // Scenario id to the topic it is exported under; none means loose.
  std::map<std::int64_t, std::optional<std::int64_t>> scenario_places;
};

PlaylistX playlist_node(SQLite::Database& db, std::int64_t id, KeyMap& keys, QuestionList& questions);
TopicX minimal_node(SQLite::Database& db, std::int64_t topic_id, const PlaylistExportState& state, KeyMap& keys);

// `ids` in the order the trees stand in the bundle; an empty list is refused.
Bundle export_playlists(SQLite::Database& db, const std::vector<std::int64_t>& ids);
Bundle export_all_playlists(SQLite::Database& db);
Bundle export_course(SQLite::Database& db, std::int64_t course_id);
Bundle export_all_courses(SQLite::Database& db);

}  // namespace zv::transfer
