/*
 * Loads all topics with one query and walks them depth-first from the parentless ones, using its
 * own stack instead of recursion. Siblings come in sort_order, then by id. Names and parents are
 * kept for archived topics too, so chain and root_of, which read parents alone, work for ids that
 * order leaves out. Topics on a parent cycle are never reached from the top and so are missing
 * from order.
 */
#include "stats/topic_tree.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>
#include <utility>

#include "store/sql.hpp"

namespace zv::stats {

std::optional<std::int64_t> TopicTree::root_of(std::int64_t id) const {
  const auto c = chain(id);
  if (c.empty()) return std::nullopt;
  return c.back();
}

std::vector<std::int64_t> TopicTree::chain(std::int64_t id) const {
  std::vector<std::int64_t> out;
  if (!parents.contains(id)) return out;
  std::unordered_set<std::int64_t> seen;
  std::optional<std::int64_t> next = id;
  while (next && seen.insert(*next).second) {
    out.push_back(*next);
    const auto it = parents.find(*next);
    next = it == parents.end() ? std::nullopt : it->second;
  }
  return out;
}

TopicTree topic_tree(SQLite::Database& db) {
  TopicTree tree;
  std::map<std::optional<std::int64_t>, std::vector<std::pair<std::int64_t, std::int64_t>>> groups;
  std::unordered_set<std::int64_t> archived;
  auto st = store::sql::prepare(db, "SELECT id, parent_id, name, sort_order, archived FROM topics");
  while (st.executeStep()) {
    const auto id = st.getColumn(0).getInt64();
    const auto parent = store::sql::get<std::optional<std::int64_t>>(st.getColumn(1));
    tree.names[id] = store::sql::get<std::string>(st.getColumn(2));
    tree.parents[id] = parent;
    groups[parent].emplace_back(st.getColumn(3).getInt64(), id);
    if (st.getColumn(4).getInt64() != 0) archived.insert(id);
  }
  for (auto& [parent, g] : groups) std::sort(g.begin(), g.end());
  std::vector<TopicTree::Besuch> stack;
  std::unordered_set<std::int64_t> visited;  // a parent cycle is never walked twice
  const auto push_children = [&](std::optional<std::int64_t> parent, std::uint32_t depth) {
    const auto it = groups.find(parent);
    if (it == groups.end()) return;
    // Pushed in reverse because the stack hands out the last entry first: children sorted as 7, 4
    // go on as 4, 7, and 7 is visited first.
    for (auto c = it->second.rbegin(); c != it->second.rend(); ++c) stack.push_back({c->second, depth});
  };
  push_children(std::nullopt, 0);
  while (!stack.empty()) {
    const auto b = stack.back();
    stack.pop_back();
    // Skipping an archived topic before its children are pushed drops its whole branch.
    if (archived.contains(b.id) || !visited.insert(b.id).second) continue;
    tree.order.push_back(b);
    push_children(b.id, b.depth + 1);
  }
  return tree;
}

}  // namespace zv::stats
