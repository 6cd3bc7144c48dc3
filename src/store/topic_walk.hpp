#pragma once
// Walks along the parent links of topics and playlist nodes. The links should form trees, but a
// damaged file may hold a cycle: every walk stops at a depth bound and reports "invalid" instead
// of running on.
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::store::topic_walk {

// More levels than any teacher builds; reaching it means the links loop.
inline constexpr std::int64_t kMaxDepth = 1000;

// One node of a chain towards the root.
struct Glied {
  std::int64_t id = 0;
  std::string kind;  // the playlist node's kind; "topic" for topics
  std::string name;
  std::string i18n_json;
  std::string note;
};

// The topic and its ancestors, the topic first. Empty when the topic does not exist.
std::vector<Glied> topic_chain(SQLite::Database& db, std::int64_t topic_id);
// The playlist node and its ancestors, the node first.
std::vector<Glied> playlist_chain(SQLite::Database& db, std::int64_t node_id);
// The topic first, then its descendants, each after its parent (breadth first). Empty when the
// topic does not exist.
std::vector<std::int64_t> subtree(SQLite::Database& db, std::int64_t topic_id);

// The ids as a JSON array text, for binding to json_each(?n).
std::string ids_json(const std::vector<std::int64_t>& ids);

}  // namespace zv::store::topic_walk
