#pragma once
// The topic tree as the statistics views read it, once per view.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace SQLite {
class Database;
}

namespace zv::stats {

// The topics in memory: the visible ones in visiting order with depths, names and parents of all.
class TopicTree {
 public:
  struct Besuch {
    std::int64_t id = 0;
    std::uint32_t depth = 0;
  };
  std::vector<Besuch> order;  // pre-order, archived branches left out
  std::unordered_map<std::int64_t, std::string> names;
  std::unordered_map<std::int64_t, std::optional<std::int64_t>> parents;

  // The top-level topic above the id (the id itself without parent); none for an unknown id.
  std::optional<std::int64_t> root_of(std::int64_t id) const;
  // The id, its parent, grandparent ... up to the top; empty for an unknown id. A damaged file
  // may hold a parent cycle: the walk stops before the first id it has already seen.
  std::vector<std::int64_t> chain(std::int64_t id) const;
};
TopicTree topic_tree(SQLite::Database& db);

}  // namespace zv::stats
