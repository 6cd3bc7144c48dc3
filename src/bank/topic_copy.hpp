#pragma once
// Whole topic subtrees: duplicating, listing, what refers to them, deleting them.
// Every function runs inside one `Store::with` of its caller.
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bank/question_usage.hpp"

namespace zv::bank::topic_copy {

// What refers to a topic's subtree (the topic with all its descendants).
struct TopicUsage {
  std::int64_t subtopics = 0;
  std::int64_t questions = 0;
  std::int64_t scenarios = 0;
  std::int64_t playlist_refs = 0;
  std::int64_t session_refs = 0;
  std::int64_t external_refs = 0;
  std::vector<std::string> playlist_names;
  std::vector<bank::question_usage::SessionBezug> session_list;
};

void to_json(nlohmann::ordered_json& j, const TopicUsage& u);

// Copies the subtree next to the topic (first among the siblings); returns the copy's id.
std::int64_t topic_duplicate(SQLite::Database& db, std::int64_t id, const std::optional<std::string>& new_name);
// Copies one topic with its questions and, depth first, its subtopics.
std::int64_t duplicate_rec(SQLite::Database& db, std::int64_t source, std::optional<std::int64_t> parent,
                           std::string_view name, std::int64_t archived, std::int64_t depth = 0);
// The topic first, then its descendants; not_found for a missing topic.
std::vector<std::int64_t> subtree_ids(SQLite::Database& db, std::int64_t id);
TopicUsage topic_usage(SQLite::Database& db, std::int64_t id);
// Refuses a subtree that playlists, sessions or outside questions refer to; otherwise deletes its
// questions, scenarios, topics and sample marks, all or nothing (a savepoint), and returns the usage
// read before.
TopicUsage topic_delete_deep(SQLite::Database& db, std::int64_t id);

}  // namespace zv::bank::topic_copy
